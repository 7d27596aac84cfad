// libFuzzer target: arbitrary bytes as the font file, through font_load
// (the checks, the library's start-up and the printable-ASCII preload) and
// a few glyphs beyond it, then as a font handle on a real context, shaped
// by HarfBuzz: strings of several scripts and both directions measured,
// drawn and flushed, and as a collection's second and third faces. Whatever the bytes, the load succeeds or returns -1,
// a loaded font hands out glyphs inside its atlas, and a handle opens or
// is refused and then draws.
#include "cells.hpp"
#include "glyph_bounds.hpp"
#include "layout.hpp"
#include "shaping.hpp"

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static std::string path;
static ren_renderer *renderer;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	path = "/tmp/atlastext-fuzz-font-" + std::to_string(getpid()) + ".ttf";
	atexit([] { unlink(path.c_str()); });
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	SDL_Window *win = SDL_CreateWindow("fuzz font", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 200, 100,
	                                   SDL_WINDOW_OPENGL);
	if (win == nullptr || SDL_GL_CreateContext(win) == nullptr) {
		fprintf(stderr, "fuzz_font: no GL context: %s\n", SDL_GetError());
		abort();
	}
	renderer = ren_renderer_create();
	if (renderer == nullptr) {
		fprintf(stderr, "fuzz_font: %s\n", ren_strerror());
		abort();
	}
	return 0;
}

// Latin with kerning pairs and ligatures, a combining mark, Hebrew and
// digits, Arabic with a Latin word, Devanagari, CJK, a tab and line breaks.
static const char *const STRINGS[] = {
	"AVATAR To ffi e\xCC\x81 \xEF\xAC\x81",
	"abc \xD7\x90\xD7\x91\xD7\x92 123",
	"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 world \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
	"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",
	"\xE4\xB8\xAD\xE6\x96\x87\tx\r\ny\xE2\x80\xA8z",
	// Paragraphs, each ended another way, in both directions.
	("First line of text.\nabc \xD7\x90\xD7\x91\xD7\x92 def\r\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12\xE2\x80\xA9"
	 "\n\nfi\tfl\rlast"),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0)
		abort();

	font_atlas *atlas = font_init();
	if (font_load(atlas, path.c_str(), 12) == 0) {
		for (uint32_t code : {0xE9u, 0xFFFDu, 0x4E2Du})
			if (!glyph_in_atlas(atlas, font_get_glyph_texture(atlas, code, nullptr)))
				abort();
	}
	font_free(atlas);

	ren_font *handle = ren_font_open_memory(renderer, data, size, 12);
	if (handle != nullptr) {
		const ren_rect unbounded = {10, 10, INT_MAX, INT_MAX};
		const ren_style styles[] = {{{255, 255, 255, 255}, nullptr, 0, 0, 0, 0, nullptr, 0},
		                            {{255, 255, 255, 255}, nullptr, 60, REN_ALIGN_CENTER, REN_VALIGN_MIDDLE,
		                             REN_NO_LIGATURES | REN_NO_KERNING, "sr", REN_DIR_RTL},
		                            {{255, 255, 255, 255}, &unbounded, 25, REN_ALIGN_RIGHT, REN_VALIGN_BOTTOM,
		                             LAYOUT_FLAGS, nullptr, 0}};
		for (const char *s : STRINGS)
			for (const ren_style &st : styles)
				shaping_draw(handle, s, 10, 10, &st);
		shaping_flush(renderer);
		ren_font_close(handle);
	}
	// A collection's later faces, each through its own offset and table
	// directory, at a size per em.
	for (int face = 1; face <= 2; face++) {
		ren_font_desc d = {};
		d.data = data, d.size = size, d.face_index = face, d.em_size = 11.5f;
		if (ren_font *later = ren_font_open_desc(renderer, &d)) {
			shaping_draw(later, STRINGS[0], 10.25f, 10, nullptr);
			shaping_flush(renderer);
			ren_font_close(later);
		}
	}
	return 0;
}
