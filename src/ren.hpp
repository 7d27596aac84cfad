// ren: the renderer. Owns the GL context, the atlas texture, the text
// program and vertex buffer, the vertex stacks and the font atlas, and
// draws UTF-8 text as one textured rectangle per code point.
#pragma once

#include "font.hpp"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Two ints that serve as a position (x, y) or a texel coordinate (u, v).
struct vec2_i {
	union { int32_t x; int32_t u; };
	union { int32_t y; int32_t v; };
};

struct v_text {
	vec2_i pos; // pixel position
	vec2_i uv;  // atlas texel
};

struct v_col {
	vec2_i pos;
	vec2_i col;
};

// The GPU reads these records as four ints each (attributes 0 and 1).
static_assert(sizeof(vec2_i) == 8);
static_assert(sizeof(v_text) == 16 && offsetof(v_text, uv) == 8);
static_assert(sizeof(v_col) == 16 && offsetof(v_col, col) == 8);

// A growable stack of vertices. Storage grows by a fixed step and survives
// clear, so strings of similar length reuse one allocation. A failed
// operation returns -1 with errno set and leaves the stack as it was.
template <typename T>
struct vstack {
	T *items;     // null until storage is added
	int32_t size; // elements the storage holds
	int32_t idx;  // elements in use
};

// The most elements a stack holds: its byte size stays a 32-bit count, as
// the vertex buffer upload takes it.
template <typename T>
constexpr int32_t vstack_max = INT32_MAX / (int32_t)sizeof(T);

template <typename T>
int vstack_grow(vstack<T> *s, int step)
{
	if (s == nullptr || step < 0) {
		errno = EINVAL;
		return -1;
	}
	if (step > vstack_max<T> - s->size) {
		errno = ENOMEM;
		return -1;
	}
	const size_t bytes = (size_t)(s->size + step) * sizeof(T);
	T *items = (T *)realloc(s->items, bytes);
	if (items == nullptr && bytes > 0)
		return -1; // realloc has set errno
	if (step > 0)
		memset(items + s->size, 0, (size_t)step * sizeof(T));
	s->items = items;
	s->size += step;
	return 0;
}

template <typename T>
int vstack_push(vstack<T> *s, const T *e)
{
	if (s == nullptr || e == nullptr) {
		errno = EINVAL;
		return -1;
	}
	if (s->idx >= s->size && vstack_grow(s, 8) != 0)
		return -1;
	s->items[s->idx++] = *e;
	return 0;
}

template <typename T>
T vstack_pop(vstack<T> *s)
{
	if (s == nullptr || s->idx == 0 || s->size == 0)
		return T{};
	return s->items[--s->idx];
}

template <typename T>
int vstack_clear(vstack<T> *s)
{
	if (s == nullptr)
		return -1;
	s->idx = 0;
	return 0;
}

template <typename T>
int vstack_free(vstack<T> *s)
{
	if (s != nullptr) {
		vstack_clear(s);
		free(s->items);
		*s = vstack<T>{};
	}
	return 0;
}

// The two instances, under the names the renderer uses.
#define VSTACK_NAMES(name, T)                                                     \
	using name = vstack<T>;                                                       \
	inline name name##_init() { return name{}; }                                  \
	inline int name##_grow(name *s, int step) { return vstack_grow(s, step); }    \
	inline int name##_push(name *s, const T *e) { return vstack_push(s, e); }     \
	inline T name##_pop(name *s) { return vstack_pop(s); }                        \
	inline int name##_clear(name *s) { return vstack_clear(s); }                  \
	inline int name##_free(name *s) { return vstack_free(s); }
VSTACK_NAMES(vtstack, v_text)
VSTACK_NAMES(vcstack, v_col)
#undef VSTACK_NAMES

// The renderer's failure codes with their messages, in code order: the
// enumeration and the message table are both made from this one list.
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
	X(REN_GL_VERSION, "OpenGL 3.3 or later needed")

#define REN_ERR_CODE(code, message) code,
enum REN_ERR : uint32_t { REN_ERRORS(REN_ERR_CODE) REN_ERR_COUNT };
#undef REN_ERR_CODE

extern const char *const ren_err_msg[REN_ERR_COUNT];

struct ren_state {
	SDL_GLContext gl;
	font_atlas *font;
	GLuint font_texture;
	GLuint font_prog;
	GLuint box_prog; // reserved for coloured boxes; nothing assigns it
	GLuint font_buffer;
	GLint viewsize_loc;
	vtstack font_stack; // four corners per glyph of the string being drawn
	vcstack box_stack;  // reserved for coloured boxes; never filled
	GLuint font_index;     // two triangles over each glyph's four corners
	int font_index_glyphs; // glyphs font_index holds indices for
	bool atlas_png_failing; // the last write of atlas_png failed, and was reported
	// What the entry that started the renderer chose.
	bool host;             // ren_init_host: the caller's context, its GL state kept
	bool trace;            // a trace line per glyph on standard output
	const char *atlas_png; // where the atlas is written as a PNG, or null
	char *atlas_png_copy;  // the host's path, which atlas_png points to
	GLuint vao;            // the host path's own vertex array
	GLint color_loc;       // the host path's text colour uniform
	bool gl_error;         // a GL error of a draw's own, read while checking for another
};

extern ren_state ren;

// Starts the renderer on window w: 0, or non-zero with ren_errno set (for
// a GLEW failure, GLEW's own code; REN_STARTED when it is running). A
// start-up that fails releases what it had made and leaves the record
// zeroed, so it may be tried again.
int ren_init(SDL_Window *w);

// Sets the viewport and the shader's view size to w x h pixels; after
// ren_init_host, only the viewport. -1 (REN_NOT_STARTED) before start-up.
int ren_update_viewport(int w, int h);

// Releases the GPU objects, the context (one ren_init made), the stacks
// and the atlas, and zeroes the record. After ren_init_host, the context
// it was started in must be current. Does nothing before start-up.
int ren_free();

// The message of the last failure; "Success" before any.
const char *ren_strerror();

// Draws str with its pen starting at (x, y), clipped to the w x h box whose
// top-left corner is (x, y), both in window pixels from the top-left.
// size is not consulted: text is drawn at the atlas's size. 0, or -1 with
// ren_errno set and nothing of str left to draw: REN_FONT for a glyph the
// atlas cannot give, REN_TEXTURE for a failed upload, REN_ERRNO (errno
// says why) when the text stack cannot grow or the GL cannot store the
// vertices (ENOMEM), REN_NOT_STARTED before start-up; after ren_init_host,
// also REN_GL. The pen may run any distance: glyphs past the int range of
// window pixels are placed at its edge, off every screen.
int ren_render_text(const char *str, int x, int y, int w, int h, int size);

// The host entry: the renderer started in a program's own GL context, with
// its own font, size and colour, and no side effects it did not ask for.
// Its public part is ren_options, ren_init_host, and with them ren_free,
// ren_render_text, ren_strerror and the codes above.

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
// cleared and the GL state is left as found. 0, or -1 with ren_errno set:
// REN_STARTED (already running; nothing changes), REN_INVAL (null options
// or font path, a size below 1), REN_GLEW (no current context among
// them), REN_GL_VERSION, REN_FONT_FILE (errno says why: a missing file,
// EISDIR, ...), REN_FONT (not a font the renderer can use), REN_GL, or
// the object creation codes. A failed start leaves nothing behind. Draws
// then keep the host's GL state (see the README); any GL error one raises
// fails it with REN_GL, and errors pending from the host before a draw are
// cleared at its start, not reported.
int ren_init_host(const ren_options *opts);
