// Fonts made to drive HarfBuzz's work, and fonts the fuzzer found: each
// opens or is refused, and its measure, draw and flush of 1,000
// characters complete with as many glyphs as HarfBuzz's own limits let
// out of shaping. The fixtures' letters are 500 units wide in a font 1,000
// units from descent to ascent: 6 px a glyph at 12 px.
#include "gl_window.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

static std::string times(const std::string &unit, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += unit;
	return s;
}

// Measures, draws and flushes s: the advance, or -1 when a call failed.
static float shape(ren_renderer *r, ren_font *f, const std::string &s)
{
	ren_extent e;
	if (ren_measure(f, s.c_str(), nullptr, &e) != 0 || ren_draw(f, s.c_str(), 0, 0, nullptr) != 0 ||
	    ren_flush(r) != 0)
		return -1;
	return e.advance;
}

TEST(HostileShaping, FontsDrivingTheShaperStayInItsLimits)
{
	struct Case {
		const char *font, *unit;
		int count;
		double glyphs, units; // out of shaping, and each one's advance
	} cases[] = {
		// Doubled 16 times: the buffer stops at 64 glyphs a character.
		{"shaping-multiply.ttf", "a", 1000, 64000, 500},
		// Doubled 5 times, under the limit: 32 a character.
		{"shaping-multiply.ttf", "b", 1000, 32000, 500},
		// Lookups nested 70 deep, each applying the one below twice: cut at
		// the nesting limit and the operations budget, the letters unchanged.
		{"shaping-nested.ttf", "c", 1000, 1000, 500},
		// 32,725 lookups a table, past the sanitiser's 16,383 subtables:
		// both tables dropped.
		{"shaping-lookups.ttf", "e", 1000, 1000, 500},
		// 16,383 lookups a table: one character, 32 glyphs from the first
		// five, then as many lookups as the text's budget lets over them
		// (256 x 65 glyphs walked), the GPOS's adding none. 1,000
		// characters take HarfBuzz alone about 20 s (the budget table in
		// docs/budgets.md).
		{"shaping-lookups-16383.ttf", "e", 1, 32, 500},
	};
	GlFixture c(200, 100);
	ASSERT_NE(c.r, nullptr) << SDL_GetError() << ren_strerror();
	for (const Case &k : cases) {
		ren_font *f = ren_font_open(c.r, (std::string(TEST_FONTS "/") + k.font).c_str(), 12);
		ASSERT_NE(f, nullptr) << k.font << ": " << ren_strerror();
		EXPECT_FLOAT_EQ(shape(c.r, f, times(k.unit, k.count)), (float)(k.glyphs * k.units * 0.012))
		    << k.font << " " << k.unit;
		ren_font_close(f);
	}
}

// The fuzzer's finds: glyph indices HarfBuzz chose whose data runs past the
// file, past their table, or moves a CFF pen past the int range, read by
// the measure's box without the glyph's check before it.
TEST(HostileShaping, FuzzerFindsOpenOrAreRefusedAndDraw)
{
	GlFixture c(200, 100);
	ASSERT_NE(c.r, nullptr) << SDL_GetError() << ren_strerror();
	int found = 0;
	for (const auto &entry : std::filesystem::directory_iterator(TEST_DIR "/fonts")) {
		if (entry.path().filename().string().rfind("measure-", 0) != 0)
			continue;
		found++;
		ren_font *f = ren_font_open(c.r, entry.path().c_str(), 12);
		if (f == nullptr) {
			EXPECT_EQ(ren_strerror(), std::string("Font Error")) << entry.path();
			continue;
		}
		for (const char *s : {"AVATAR To ffi e\xCC\x81", "abc \xD7\x90\xD7\x91 123", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
		                      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7", "\xE4\xB8\xAD\tx\ny"})
			EXPECT_GE(shape(c.r, f, s), 0) << entry.path() << ": " << ren_strerror();
		ren_font_close(f);
	}
	EXPECT_GT(found, 0);
}

// Each run is shaped alone, and HarfBuzz lets each buffer grow to 16,384
// glyphs however short it is: "a" between Hebrew letters, 500 runs of one
// character, came out as 8.2 million glyphs (1.7 s to measure, 3.7 s to
// draw, 1.5 GiB) where one run of 1,000 gives 64,000. The text's glyphs
// out of shaping are bounded as a whole: 64 a character and 16,384.
TEST(HostileShaping, RunsOfOneCharacterStayWithinTheTextsGlyphBudget)
{
	GlFixture c(200, 100);
	ASSERT_NE(c.r, nullptr) << SDL_GetError() << ren_strerror();
	ren_font *f = ren_font_open(c.r, TEST_FONTS "/shaping-multiply.ttf", 12);
	ASSERT_NE(f, nullptr) << ren_strerror();
	ren_extent e;
	ASSERT_EQ(ren_measure(f, times("a\xD7\x90", 500).c_str(), nullptr, &e), 0);
	EXPECT_LE(e.advance, (64 * 1000 + 16384) * 6 + 500 * 12);
	EXPECT_GT(e.advance, 16384 * 6) << "the first runs shaped as the font has them";
	ren_font_close(f);
}

// Lookups by the thousand over a buffer multiplied to its limit: once the
// text's lookup budget is spent, the lookups left are skipped, so 1,000
// characters shape in a fraction of the 20 s HarfBuzz alone takes.
TEST(HostileShaping, LookupsPastTheTextsBudgetAreSkipped)
{
	GlFixture c(200, 100);
	ASSERT_NE(c.r, nullptr) << SDL_GetError() << ren_strerror();
	ren_font *f = ren_font_open(c.r, TEST_FONTS "/shaping-lookups-16383.ttf", 12);
	ASSERT_NE(f, nullptr) << ren_strerror();
	ren_extent e;
	ASSERT_EQ(ren_measure(f, times("e", 1000).c_str(), nullptr, &e), 0);
	EXPECT_GT(e.advance, 0);
	// Every lookup applied would give 32 glyphs a character, each 16,883
	// units wide.
	EXPECT_LT(e.advance, 32000 * 16883 * 0.012);
	ren_font_close(f);
}

// The frame's lit pixels (red above 0) and their box, of a white draw on
// black.
struct Lit {
	long pixels;
	ren_rect box;
};

static Lit lit(int w, int h)
{
	std::vector<uint8_t> px((size_t)w * h * 4);
	glFinish();
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	Lit out = {0, {0, 0, 0, 0}};
	int x0 = w, y0 = h, x1 = 0, y1 = 0;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			if (px[((size_t)(h - 1 - y) * w + x) * 4] > 0) {
				out.pixels++;
				x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
			}
	if (out.pixels > 0)
		out.box = ren_rect{x0, y0, x1 - x0, y1 - y0};
	return out;
}

// A glyph index past the font's glyphs, which its substitutions can choose
// ("a" as glyph 30,000 of 6 here; HarfBuzz does not check), is laid out
// and drawn empty, not as glyph 0's box: "bab" lights what "b" does twice,
// "a" nothing, and the measure's ink is the box the draw lights.
TEST(HostileShaping, AGlyphPastTheFontsGlyphsIsDrawnEmpty)
{
	constexpr int W = 200, H = 100;
	GlFixture c(W, H);
	ASSERT_NE(c.r, nullptr) << SDL_GetError() << ren_strerror();
	ren_font *f = ren_font_open(c.r, TEST_FONTS "/shaping-past-glyphs.ttf", 24);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const std::vector<layout_placed> a = layout_glyphs(f, "a", 0, 0, nullptr);
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].index, 30000u) << "the glyph HarfBuzz chose";
	const auto draw = [&](const char *text, ren_extent *e) {
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		EXPECT_EQ(ren_measure(f, text, nullptr, e), 0) << ren_strerror();
		EXPECT_EQ(ren_draw(f, text, 20, 20, nullptr), 0) << ren_strerror();
		EXPECT_EQ(ren_flush(c.r), 0) << ren_strerror();
		return lit(W, H);
	};
	ren_extent e;
	const Lit b = draw("b", &e);
	ASSERT_GT(b.pixels, 0);
	for (const char *text : {"a", "aaa", "bab"}) {
		SCOPED_TRACE(text);
		const Lit got = draw(text, &e);
		EXPECT_EQ(got.pixels, text[0] == 'b' ? 2 * b.pixels : 0);
		if (got.pixels == 0) {
			EXPECT_EQ(e.ink.w, 0);
			EXPECT_EQ(e.ink.h, 0);
			continue;
		}
		EXPECT_EQ(e.ink.x + 20, got.box.x);
		EXPECT_EQ(e.ink.y + 20, got.box.y);
		EXPECT_EQ(e.ink.w, got.box.w);
		EXPECT_EQ(e.ink.h, got.box.h);
	}
	ren_font_close(f);
}
