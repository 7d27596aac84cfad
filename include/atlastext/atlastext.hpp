// atlastext: draws UTF-8 text on the GPU, one textured rectangle per code
// point from an atlas of rasterised glyphs, in a window's OpenGL context.
//
// The library's whole public interface. Start the renderer on an SDL2
// window made with SDL_WINDOW_OPENGL, draw strings, and release it:
//
//     if (ren_init(window) != 0)
//         fprintf(stderr, "atlastext: %s\n", ren_strerror());
//     ren_render_text("hello", 10, 10, 200, 20, 12);
//     SDL_GL_SwapWindow(window);
//     ren_free();
//
// ren_init reads the font "./monospace.ttf" (loaded at 12 pixels) and the
// shader sources "./font_vertshader.glsl" and "./font_fragshader.glsl"
// from the working directory (the installed package keeps the shaders in
// share/atlastext/), and writes the atlas as "./atlas.png" there, again
// whenever drawing adds a glyph. Each drawn glyph prints one trace line on
// standard output. A missing input file ends the process with status 1.
// One renderer per process, used from the thread that made the window.
#pragma once

#include <atlastext/version.hpp>

#include <cstdint>

struct SDL_Window;

// The renderer's failure codes with their messages, in code order: the
// enumeration and the library's message table are both made from this
// one list.
#define REN_ERRORS(X)                                                 \
	X(REN_SUCCESS, "Success")                                         \
	X(REN_ERRNO, "Look at errno")                                     \
	X(REN_INVAL, "Invalid or NULL arguments")                         \
	X(REN_VERTEX, "Failed to create opengl vertex shader")            \
	X(REN_FRAGMENT, "Failed to create opengl fragment shader")        \
	X(REN_PROGRAM, "Failed to create opengl program")                 \
	X(REN_COMPILE, "Failed to compile shaders")                       \
	X(REN_LINK, "Failed to link shaders")                             \
	X(REN_TEXTURE, "Failed to create texture")                        \
	X(REN_CONTEXT, "Failed to create SDL OpenGL context")             \
	X(REN_GLEW, "GLEW Error")                                         \
	X(REN_FONT, "Font Error")                                         \
	X(REN_BUFFER, "Failed to create opengl buffer")                   \
	X(REN_UNIFORM, "Failed to get uniform location")

#define REN_ERR_CODE(code, message) code,
enum REN_ERR : uint32_t { REN_ERRORS(REN_ERR_CODE) REN_ERR_COUNT };
#undef REN_ERR_CODE

// The message of each code, indexed by code.
extern const char *const ren_err_msg[REN_ERR_COUNT];

// Starts the renderer on window w: makes its OpenGL context, loads the
// font and builds the atlas, its texture and the text program. 0, or
// non-zero with the reason kept for ren_strerror (for a GLEW failure,
// GLEW's own code). A start-up that fails releases what it had made, so
// it may be tried again.
int ren_init(SDL_Window *w);

// Sets the viewport and the shader's view size to w x h pixels: call it
// when the window's size changes. Always 0.
int ren_update_viewport(int w, int h);

// Releases the GPU objects, the context and the atlas. Always 0.
int ren_free();

// The message of the last failure; "Success" before any. A later success
// leaves it as it was, as errno is left.
const char *ren_strerror();

// Draws str (UTF-8) with its pen starting at (x, y), clipped to the w x h
// box whose top-left corner is (x, y), both in window pixels from the
// top-left, y down. size is not consulted: text is drawn at the atlas's
// size. 0, or -1 with the reason kept for ren_strerror and nothing of str
// left to draw: "Font Error" for a glyph the atlas cannot give, "Failed to
// create texture" for a failed upload, "Look at errno" (errno says why)
// when the text's vertices cannot grow.
int ren_render_text(const char *str, int x, int y, int w, int h, int size);
