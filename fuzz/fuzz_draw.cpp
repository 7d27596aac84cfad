// libFuzzer target: arbitrary bytes as the string that ren_render_text
// draws, on a real window and GL context started once per process. After
// each input the draw has succeeded, the text stack is empty, and every
// glyph the cache holds for the input's code points lies inside the atlas.
#include "glyph_bounds.hpp"
#include "ren_sdl.hpp"
#include "rundir.hpp"
#include "util.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

static fs::path run_dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	run_dir = make_run_dir();
	atexit([] { fs::remove_all(run_dir); });
	fs::current_path(run_dir);

	SDL_Window *win = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED,
	                                   SDL_WINDOWPOS_UNDEFINED, 500, 500, SDL_WINDOW_OPENGL);
	if (ren_init(win) != 0) {
		fprintf(stderr, "fuzz_draw: renderer init error: %s\n", ren_strerror());
		abort();
	}
	// The trace lines would drown libFuzzer's own output.
	if (freopen("/dev/null", "w", stdout) == nullptr)
		abort();
	return 0;
}

static void check_cell(const font_glyph *g)
{
	if (!glyph_in_atlas(ren.font, g)) {
		fprintf(stderr, "U+%04X: cell %u,%u size %ux%u outside the atlas\n", g->codepoint,
		        g->u, g->v, g->w, g->h);
		abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text((const char *)data, size); // drawn up to its first zero byte
	if (ren_render_text(text.c_str(), 0, 0, 500, 500, 12) != 0) {
		fprintf(stderr, "ren_render_text failed: %s\n", ren_strerror());
		abort();
	}
	// The driver frees a draw's command memory once the draw is done, so
	// waiting for it keeps each input's allocations and frees in step:
	// otherwise libFuzzer takes every input for a possible leak and scans
	// the heap after each, 50 times the draw's cost.
	glFinish();
	if (ren.font_stack.idx != 0)
		abort();

	const char *s = text.c_str();
	uint_least32_t cp;
	for (size_t n; (n = grapheme_decode_utf8(s, SIZE_MAX, &cp)) != 0 && cp != 0; s += n)
		if (const font_glyph *g = cache_search(cp))
			check_cell(g);
	return 0;
}
