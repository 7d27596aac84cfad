// atlastext: draws UTF-8 text on the GPU, one textured rectangle per code
// point from an atlas of rasterised glyphs, in an OpenGL context.
//
// The library's whole public interface. A program with a GL context of its
// own (a host) starts the renderer in it with its choice of font, size and
// colour, draws, and releases it:
//
//     ren_options o;
//     o.font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
//     o.pixel_size = 16;
//     if (ren_init_host(&o) != 0)   // in the context current now
//         fprintf(stderr, "atlastext: %s\n", ren_strerror());
//     ren_render_text("hello", 10, 10, 200, 20, 16);
//     ren_free();
//
// ren_init is the atlastext program's own start-up: it makes a context on
// an SDL2 window, reads "./monospace.ttf" (at 12 pixels) and the shader
// sources "./font_vertshader.glsl" and "./font_fragshader.glsl" from the
// working directory (the installed package keeps the shaders in
// share/atlastext/), writes the atlas as "./atlas.png" whenever drawing
// adds a glyph, prints a trace line per glyph drawn, and ends the process
// when an input file is missing. It is defined in libatlastext_sdl.a
// (CMake: atlastext::sdl; pkg-config: atlastext-sdl), which links SDL2;
// everything else is in libatlastext.a (atlastext::atlastext), which
// needs no SDL.
//
// One renderer per process, used from the thread that owns the context.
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
	X(REN_UNIFORM, "Failed to get uniform location")                  \
	/* codes the host entry added; the ones above keep their numbers */ \
	X(REN_NOT_STARTED, "Renderer not started")                        \
	X(REN_STARTED, "Renderer already started")                        \
	X(REN_FONT_FILE, "Cannot read font file")                         \
	X(REN_GL, "OpenGL error")                                         \
	X(REN_GL_VERSION, "OpenGL 3.3 or later needed")                  \
	X(REN_NO_CONTEXT, "No current OpenGL context")                    \
	X(REN_FONT_SIZE, "Pixel size too large for this font")

#define REN_ERR_CODE(code, message) code,
enum REN_ERR : uint32_t { REN_ERRORS(REN_ERR_CODE) REN_ERR_COUNT };
#undef REN_ERR_CODE

// The message of each code, indexed by code.
extern const char *const ren_err_msg[REN_ERR_COUNT];

// What a host chooses. Fields left out keep these defaults.
struct ren_options {
	const char *font_path = nullptr; // the font file: TrueType, OpenType or a collection's first face
	int pixel_size = 12;             // the font's ascent-to-descent span in pixels
	uint8_t color[4] = {255, 255, 255, 255}; // text colour, RGBA, not premultiplied
	bool trace = false;              // a trace line per glyph drawn, on standard output
	const char *atlas_png = nullptr; // the atlas as a PNG, rewritten for every new glyph; null: none
};

// Starts the renderer in the caller's current GL context (3.3 or later,
// core or compatibility profile), with shaders built in; nothing is
// cleared and the GL state is left as found. 0, or -1 with the reason
// kept for ren_strerror: REN_STARTED (already running; nothing changes),
// REN_INVAL (null options or font path, a size below 1), REN_GLEW (no
// current context among them), REN_GL_VERSION, REN_FONT_FILE (errno says
// why: a missing file, EISDIR, ...), REN_FONT (not a font the renderer can
// use; errno EINVAL), REN_FONT_SIZE (the size's cell or atlas too large
// for the font or the GL; errno ERANGE), REN_GL (also while the host's
// transform feedback is active), or the object creation codes. A failed
// start leaves nothing behind. Draws then keep the host's GL state; any
// GL error one raises fails it with REN_GL, and errors pending from the
// host before a draw are cleared at its start, not reported.
int ren_init_host(const ren_options *opts);

// The program's start-up on window w (see above): 0, or non-zero with the
// reason kept for ren_strerror (for a GLEW failure, GLEW's own code;
// REN_STARTED when it is running). A start-up that fails releases what it
// had made, so it may be tried again.
int ren_init(SDL_Window *w);

// Sets the viewport and the shader's view size to w x h pixels; after
// ren_init_host, only the viewport. -1 (REN_NOT_STARTED) before start-up.
int ren_update_viewport(int w, int h);

// Releases the GPU objects, the context (one ren_init made) and the atlas.
// After ren_init_host, the context it was started in must be current.
// Does nothing before start-up. Always 0.
int ren_free();

// The message of the last failure; "Success" before any. A later success
// leaves it as it was, as errno is left.
const char *ren_strerror();

// Draws str (UTF-8) with its pen starting at (x, y), clipped to the w x h
// box whose top-left corner is (x, y), both in pixels from the top-left of
// the viewport, y down. size is not consulted: text is drawn at the
// atlas's size. 0, or -1 with the reason kept for ren_strerror and nothing
// of str left to draw: REN_FONT for a glyph the atlas cannot give,
// REN_TEXTURE for a failed upload, REN_ERRNO (errno says why) when the
// text's vertices cannot grow or the GL cannot store them (ENOMEM),
// REN_NOT_STARTED before start-up, REN_INVAL for a negative w or h (a
// zero one draws nothing and succeeds); after ren_init_host, also
// REN_NO_CONTEXT with no context current and REN_GL for a GL error or
// while the host's transform feedback is active, both refused before any
// GL call. The pen may run any distance: glyphs past the int range are
// placed at its edge, off every screen. A draw adds glyphs to the atlas
// within a budget that no real font meets; past it, its further new
// glyphs are drawn empty with their advances, and the next draw tries
// them again.
int ren_render_text(const char *str, int x, int y, int w, int h, int size);
