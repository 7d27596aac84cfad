// libFuzzer target: arbitrary bytes as the string that ren_render_text
// draws, on a real window and GL context started once per process. After
// each input the draw has succeeded, the text stack is empty, and every
// glyph the cache holds for the input's code points lies inside the atlas.
// The bytes after the first four are then shaped and drawn through a font
// handle with fallbacks for Arabic, Hebrew and Devanagari, in a style the
// first four choose: wrap width, alignment, vertical alignment, direction,
// flags and language, and whether to clip; the clip box and the pen come
// from the bytes after that text's first zero byte (fields.hpp), reaching
// either end of the int range, and a box with a negative side is refused.
// The text's hit test at a point from the bytes after the pen, its carets,
// selections and moving on screen follow the draw.
#include "fields.hpp"
#include "glyph_bounds.hpp"
#include "layout.hpp"
#include "ren_sdl.hpp"
#include "shaping.hpp"
#include "rundir.hpp"
#include "util.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static fs::path run_dir;
static ren_renderer *renderer;
static ren_font *font;

static ren_font *open_font(const char *path, int px)
{
	ren_font *f = ren_font_open(renderer, path, px);
	if (f == nullptr) {
		fprintf(stderr, "fuzz_draw: %s: %s\n", path, ren_strerror());
		abort();
	}
	return f;
}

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
	renderer = ren_renderer_create();
	if (renderer == nullptr)
		abort();
	const char *noto = "/usr/share/fonts/truetype/noto/";
	font = open_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14);
	for (const char *name : {"NotoSansArabic-Regular.ttf", "NotoSansHebrew-Regular.ttf",
	                         "NotoSansDevanagari-Regular.ttf"})
		if (ren_font_add_fallback(font, open_font((std::string(noto) + name).c_str(), 14)) != 0)
			abort();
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

// The edit queries on the drawn text: a hit test at (x, y) gives a
// boundary whose caret and moving on screen from it succeed; carets are
// finite, a line's bottom below its top; the whole text's selection and
// one from the hit fill what they count.
static void query(const char *text, const ren_style *st, float x, float y)
{
	const size_t len = strlen(text);
	ren_hit h;
	if (ren_hit_test(font, text, st, x, y, &h) != 0 || h.offset > len || h.line < 0)
		abort();
	const auto caret_ok = [&](size_t offset, int trailing) {
		ren_caret_info c;
		if (ren_caret(font, text, st, offset, trailing, &c) != 0)
			abort();
		if (!std::isfinite(c.x) || !std::isfinite(c.x2) || !(c.bottom > c.top))
			abort();
	};
	caret_ok(h.offset, h.trailing);
	caret_ok(0, 0);
	caret_ok(len, 1);
	size_t o = h.offset;
	int trailing = h.trailing;
	for (int i = 0; i < 16; i++) {
		o = ren_offset_visual(font, text, st, o, trailing, i < 8 ? 1 : -1, &trailing);
		caret_ok(o, trailing);
	}
	ren_rectf rects[8];
	for (const size_t end : {len, (size_t)0}) {
		const int n = ren_selection(font, text, st, h.offset, end, rects, 8);
		if (n < 0 || (h.offset == end && n != 0))
			abort();
		for (int i = 0; i < n && i < 8; i++)
			if (!std::isfinite(rects[i].x) || !(rects[i].w > 0) || !(rects[i].h > 0))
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

	if (size >= 4) {
		// After the text's first zero byte: the clip box, then the pen.
		fuzz_fields fields(data + 4, data + size);
		const ren_rect clip = {fields.next(0), fields.next(0), fields.next(500), fields.next(500)};
		const float x = fields.pen(10), y = fields.pen(10);
		ren_style st = {{255, 255, 255, 255}, data[3] & 0x80 ? &clip : nullptr, 0, 0, 0, 0, nullptr, 0};
		st.wrap_width = data[0] == 255 ? FLT_MAX : data[0] < 128 ? 0 : (float)(data[0] - 127) * 4; // to 508 px, or no bound
		st.align = data[1] % 5;
		st.valign = data[1] / 5 % 4;
		st.direction = data[1] / 20 % 3;
		st.flags = data[2] & LAYOUT_FLAGS;
		st.language = data[2] & 0x40 ? "ar" : data[2] & 0x80 ? "sr" : nullptr;
		const std::string shaped((const char *)data + 4, size - 4);
		if (st.clip != nullptr && (clip.w < 0 || clip.h < 0)) {
			ren_extent e;
			if (ren_draw(font, shaped.c_str(), x, y, &st) != -1 || ren_measure(font, shaped.c_str(), &st, &e) != -1)
				abort(); // a negative side is refused
		} else {
			shaping_draw(font, shaped.c_str(), x, y, &st);
			query(shaped.c_str(), &st, fields.pen(0), fields.pen(0));
		}
		shaping_flush(renderer);
	}
	return 0;
}
