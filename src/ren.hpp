// ren: the renderer. Owns the GL context, the atlas texture, the text
// program and vertex buffer, the vertex stacks and the font atlas, and
// draws UTF-8 text as one textured rectangle per code point. It links no
// windowing library: ren_init, the program's start-up on an SDL window, is
// ren_sdl's, which reaches the window's library for the renderer.
//
// The functions and failure codes the library offers are declared in its
// public header, include/atlastext/atlastext.hpp; what is here is the
// renderer's own.
#pragma once

#include "cells.hpp"
#include "error.hpp"
#include "gpu.hpp"

#include <atlastext/atlastext.hpp>

#include <GL/glew.h>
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

struct ren_state {
	void *gl;                    // the context the program's start-up made, or null
	void (*gl_delete)(void *gl); // deletes it, through the library that made it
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
	gpu_caps caps;         // what the host's context offers the state handling
	bool gl_error;         // a GL error of a draw's own, read while checking for another
};

extern ren_state ren;

// What the program's start-up needs of the library its window is from.
struct ren_window_ops {
	void *(*create_context)(void *window); // made current; null when it fails
	void (*delete_context)(void *gl);
	void (*window_size)(void *window, int *w, int *h);
	bool (*shown)(); // false for a driver whose windows are shown nowhere
};

// ren_init on a window of any library, reached through ops.
int ren_init_window(void *window, const ren_window_ops *ops);
