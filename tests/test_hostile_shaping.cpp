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
