// Fonts made to drive HarfBuzz's work, and fonts the fuzzer found: each
// opens or is refused, and its measure, draw and flush of 1,000
// characters complete with as many glyphs as HarfBuzz's own limits let
// out of shaping. The fixtures' letters are 500 units wide in a font 1,000
// units from descent to ascent: 6 px a glyph at 12 px.
#include "gl_window.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <filesystem>
#include <string>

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
