// Text as the font sets it through the font handles: lines, tabs and
// control characters, the display order of mixed directions against
// ICU's, wrapping at ICU's break opportunities, alignment, the ink a
// measure gives against the pixels a draw lights, shaping's flags,
// language and fallback fonts. A real GL context, one process a test.
#include "gl_window.hpp"
#include "renderer.hpp"
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

constexpr int W = 400, H = 300;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

static ren_style plain()
{
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	return s;
}

// The lines of a layout: each glyph's baseline, in order of appearance.
static std::vector<int> baselines(const std::vector<layout_placed> &p)
{
	std::vector<int> b;
	for (const layout_placed &g : p)
		if (b.empty() || b.back() != g.y)
			b.push_back(g.y);
	return b;
}

TEST(TextLayout, HardLineBreaksStartLinesAtThePensXOneLineHeightApart)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 20);
	ASSERT_NE(f, nullptr);
	ren_metrics m;
	ASSERT_EQ(ren_font_metrics(f, &m), 0);
	EXPECT_NEAR(m.line_height, m.ascent - m.descent + m.line_gap, 1e-4);
	EXPECT_LT(m.descent, 0);
	const ren_style s = plain();
	for (const char *text : {"HH\nHH\nHH", "HH\r\nHH\r\nHH", "HH\xE2\x80\xA8HH\xE2\x80\xA8HH"}) {
		SCOPED_TRACE(text);
		const std::vector<layout_placed> p = layout_glyphs(f, text, 10.0f, 5.0f, &s);
		ASSERT_EQ(p.size(), 6u) << "a line break draws nothing";
		const std::vector<int> b = baselines(p);
		ASSERT_EQ(b.size(), 3u);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(p[2 * (size_t)i].x, 10) << "line " << i << " starts at the pen's x";
			EXPECT_EQ(b[(size_t)i], (int)std::floor(5.0 + m.ascent + i * m.line_height + 0.5));
		}
		ren_extent e;
		ASSERT_EQ(ren_measure(f, text, &s, &e), 0);
		EXPECT_EQ(e.lines, 3);
		EXPECT_NEAR(e.height, 3 * m.line_height, 1e-3);
	}
}

TEST(TextLayout, TabsStopEveryFourSpacesAndControlCharactersDrawNothing)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, MONO_FONT, 20); // every advance a space's
	ASSERT_NE(f, nullptr);
	const ren_style s = plain();
	const float space = layout_glyphs(f, " ", 0, 0, &s)[0].advance;
	struct Case {
		const char *text;
		int glyphs;
		float last_x; // in spaces
	};
	const Case cases[] = {{"a\tb", 2, 4}, {"\tb", 1, 4}, {"abcd\tb", 5, 8}, {"abc\tb", 4, 4},
	                      {"a\x01\x1b\x7f" "b", 2, 1}, {"a\t\tb", 2, 8}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		const std::vector<layout_placed> p = layout_glyphs(f, c.text, 0, 0, &s);
		ASSERT_EQ((int)p.size(), c.glyphs);
		EXPECT_NEAR(p.back().x, c.last_x * space, 1.0);
	}
}

// The clusters of a layout, in display order, against ICU's visual order of
// the same text (every code point one UTF-16 unit and one glyph here).
TEST(TextLayout, MixedDirectionsComeOutInIcusVisualOrder)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const ren_style s = plain();
	for (const char *text : {"abc \xD7\x90\xD7\x91\xD7\x92 123", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world 42!",
	                         "one \xD7\x90\xD7\x91 two \xD7\x92\xD7\x93 three", "(\xD7\x90\xD7\x91) [x]"}) {
		SCOPED_TRACE(text);
		const std::vector<uint32_t> cps = utf8_decode(text);
		std::vector<UChar> u16(cps.begin(), cps.end());
		UErrorCode e = U_ZERO_ERROR;
		UBiDi *bidi = ubidi_open();
		ubidi_setPara(bidi, u16.data(), (int32_t)u16.size(), UBIDI_DEFAULT_LTR, nullptr, &e);
		std::vector<int32_t> visual(u16.size());
		ubidi_getVisualMap(bidi, visual.data(), &e);
		ubidi_close(bidi);
		ASSERT_TRUE(U_SUCCESS(e));
		std::vector<int32_t> got;
		for (const layout_placed &g : layout_glyphs(f, text, 0, 0, &s))
			got.push_back((int32_t)g.cluster);
		EXPECT_EQ(got, visual);
		// Pens go left to right in display order.
		const std::vector<layout_placed> p = layout_glyphs(f, text, 0, 0, &s);
		for (size_t i = 1; i < p.size(); i++)
			EXPECT_GE(p[i].x, p[i - 1].x);
	}
}

// Wrapped lines start at ICU's line-break opportunities (or where a word
// wider than the line overflows), fit the width, and could not have taken
// the next word; the measure counts the lines the draw lays out.
TEST(TextLayout, WrappingBreaksAtIcusOpportunitiesAndFits)
{
	GlFixture fx(W, H);
	ren_font *sans = ren_font_open(fx.r, SANS, 16), *cjk = ren_font_open(fx.r, CJK, 16);
	ASSERT_TRUE(sans != nullptr && cjk != nullptr) << ren_strerror();
	struct Case {
		ren_font *font;
		const char *text;
		float width;
	};
	const Case cases[] = {
	    {sans, "The quick brown fox jumps over the lazy dog, well-known and often-quoted.", 150},
	    {sans, "See https://example.org/a/very/long/path?query=value for more.", 120},
	    {sans, "Antidisestablishmentarianism is long", 60},
	    {cjk, "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84\xE6\x96\x87\xE5\xAD\x97\xE5\x8F\xAF\xE4\xBB\xA5\xE5\x9C\xA8"
	          "\xE4\xBB\xBB\xE4\xBD\x95\xE4\xB8\xA4\xE4\xB8\xAA\xE5\xAD\x97\xE4\xB9\x8B\xE9\x97\xB4\xE6\x96\xAD\xE5\xBC\x80",
	     50},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		ren_style s = plain();
		s.wrap_width = c.width;
		const std::vector<uint32_t> cps = utf8_decode(c.text);
		std::vector<UChar> u16;
		std::vector<int32_t> at16;
		for (uint32_t cp : cps) {
			at16.push_back((int32_t)u16.size());
			if (cp > 0xFFFF) {
				u16.push_back((UChar)(0xD7C0 + (cp >> 10)));
				u16.push_back((UChar)(0xDC00 | (cp & 0x3FF)));
			} else {
				u16.push_back((UChar)cp);
			}
		}
		UErrorCode e = U_ZERO_ERROR;
		UBreakIterator *it = ubrk_open(UBRK_LINE, "en", u16.data(), (int32_t)u16.size(), &e);
		ASSERT_TRUE(U_SUCCESS(e));
		const std::vector<layout_placed> p = layout_glyphs(c.font, c.text, 0, 0, &s);
		// Per line: its first cluster, and its glyphs' extent.
		std::vector<std::vector<const layout_placed *>> lines;
		for (const layout_placed &g : p) {
			if (lines.empty() || lines.back().back()->y != g.y)
				lines.emplace_back();
			lines.back().push_back(&g);
		}
		ASSERT_GT(lines.size(), 1u);
		bool last_one_word = false; // the line before was one word's piece, cut
		for (size_t l = 0; l < lines.size(); l++) {
			const uint32_t first = lines[l].front()->cluster;
			float width = 0;
			bool one_word = true;
			for (const layout_placed *g : lines[l]) {
				if (cps[g->cluster] != ' ')
					width = (float)(g->x - lines[l].front()->x) + g->advance;
				if (g != lines[l].front() && ubrk_isBoundary(it, at16[g->cluster]))
					one_word = false;
			}
			if (l > 0 && !ubrk_isBoundary(it, at16[first])) {
				EXPECT_TRUE(last_one_word) << "line " << l << " starts inside a word that fitted";
			}
			last_one_word = one_word;
			EXPECT_LE(width, c.width + 1.0f) << "line " << l;
			// Greedy: the next line's first word would not have fitted here.
			if (l + 1 < lines.size() && ubrk_isBoundary(it, at16[lines[l + 1].front()->cluster])) {
				const std::vector<const layout_placed *> &next = lines[l + 1];
				float word = next.front()->advance;
				for (size_t g = 1; g < next.size() && !ubrk_isBoundary(it, at16[next[g]->cluster]); g++)
					if (cps[next[g]->cluster] != ' ')
						word = (float)(next[g]->x - next.front()->x) + next[g]->advance;
				float with_spaces = 0;
				for (const layout_placed *g : lines[l])
					with_spaces = (float)(g->x - lines[l].front()->x) + g->advance;
				EXPECT_GT(with_spaces + word, c.width - 1.0f) << "line " << l << " could have taken the next word";
			}
		}
		ubrk_close(it);
		ren_extent ext;
		ASSERT_EQ(ren_measure(c.font, c.text, &s, &ext), 0);
		EXPECT_EQ(ext.lines, (int)lines.size());
		EXPECT_LE(ext.advance, c.width + 1.0f);
	}
}

TEST(TextLayout, AlignmentWithinTheWrapWidthOrAboutThePen)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	ren_metrics m;
	ren_font_metrics(f, &m);
	const char *text = "short\na somewhat longer line";
	ren_style s = plain();
	ren_extent e;
	ASSERT_EQ(ren_measure(f, "short", &s, &e), 0);
	const float short_w = e.advance;
	for (float wrap : {0.0f, 300.0f}) {
		for (int align : {REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT}) {
			SCOPED_TRACE(std::to_string(wrap) + " " + std::to_string(align));
			s.wrap_width = wrap;
			s.align = align;
			const std::vector<layout_placed> p = layout_glyphs(f, text, 50, 0, &s);
			const double room = wrap - short_w;
			const double want = align == REN_ALIGN_LEFT ? 50 : align == REN_ALIGN_CENTER ? 50 + room / 2 : 50 + room;
			EXPECT_NEAR(p.front().x, want, 1.0);
		}
	}
	s = plain();
	const double top = layout_glyphs(f, text, 0, 100, &s).front().y;
	EXPECT_NEAR(top, 100 + m.ascent, 1.0);
	for (auto [valign, baseline] : {std::pair{REN_VALIGN_BASELINE, 100.0}, {REN_VALIGN_MIDDLE, 100 - m.line_height + m.ascent},
	                                {REN_VALIGN_BOTTOM, 100 - 2 * m.line_height + m.ascent}}) {
		s.valign = valign;
		EXPECT_NEAR(layout_glyphs(f, text, 0, 100, &s).front().y, baseline, 1.0) << valign;
	}
}

// The frame's lit box (red channel above 0) of a white draw on black.
static ren_rect lit_box()
{
	std::vector<uint8_t> px((size_t)W * H * 4);
	glFinish();
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	int x0 = W, y0 = H, x1 = 0, y1 = 0;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++)
			if (px[((size_t)(H - 1 - y) * W + x) * 4] > 0) {
				x0 = std::min(x0, x), y0 = std::min(y0, y);
				x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
			}
	return x0 >= x1 ? ren_rect{0, 0, 0, 0} : ren_rect{x0, y0, x1 - x0, y1 - y0};
}

// The measure's ink is the box of the pixels the draw lights.
TEST(TextLayout, InkIsTheBoxOfThePixelsADrawLights)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 24);
	ASSERT_NE(f, nullptr);
	const float px = 60, py = 40;
	for (const char *text : {"Jg_", "AVATAR", "e\xCC\x81", "", "   ", "ab\ncd\nefgh", "_J"}) {
		SCOPED_TRACE(text);
		const ren_style s = plain();
		ren_extent e;
		ASSERT_EQ(ren_measure(f, text, &s, &e), 0);
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		ASSERT_EQ(ren_draw(f, text, px, py, &s), 0);
		ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
		const ren_rect lit = lit_box();
		if (lit.w == 0) {
			EXPECT_EQ(e.ink.w, 0);
			EXPECT_EQ(e.ink.h, 0);
			EXPECT_EQ(e.ink.x, 0);
			EXPECT_EQ(e.ink.y, 0);
			continue;
		}
		EXPECT_EQ(e.ink.x + (int)px, lit.x);
		EXPECT_EQ(e.ink.y + (int)py, lit.y);
		EXPECT_EQ(e.ink.w, lit.w);
		EXPECT_EQ(e.ink.h, lit.h);
	}
}

// A glyph drawn at a fraction of a pixel is rasterised at the quarter its
// pen falls on: its coverage's centre follows the pen a quarter pixel at a
// time, a pen a whole pixel on draws the same pixels a column on, and the
// four quarters are four variants in the atlas, rasterised once each;
// REN_PIXEL_SNAP rounds the pen to a pixel, drawing the whole pixel's
// variant. The measure's ink is what a draw at a whole pixel lights.
TEST(TextLayout, GlyphsAtAQuarterPixelTakeItsVariant)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 20);
	ASSERT_NE(f, nullptr);
	const auto draw = [&](float x, unsigned flags) {
		ren_style s = plain();
		s.flags = flags;
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		EXPECT_EQ(ren_draw(f, "n", x, 40, &s), 0);
		EXPECT_EQ(ren_flush(fx.r), 0) << ren_strerror();
		return coverage_frame(W, H);
	};
	const auto centre = [](const std::vector<uint8_t> &px) {
		double sum = 0, weight = 0;
		for (size_t p = 0; p < px.size(); p++)
			sum += (double)(p % W) * px[p], weight += px[p];
		return sum / weight;
	};
	const auto moved = [](const std::vector<uint8_t> &px, int dx) {
		std::vector<uint8_t> out(px.size(), 0);
		for (size_t p = 0; p < px.size(); p++)
			if ((int)(p % W) + dx >= 0 && (int)(p % W) + dx < W)
				out[(size_t)((int)p + dx)] = px[p];
		return out;
	};
	std::vector<std::vector<uint8_t>> at;
	for (int k = 0; k < 8; k++)
		at.push_back(draw(60 + (float)k / 4, 0));
	const double start = centre(at[0]);
	for (int k = 1; k < 8; k++) {
		SCOPED_TRACE(k);
		EXPECT_NEAR(centre(at[(size_t)k]) - start, k / 4.0, 0.03);
		if (k < 4)
			EXPECT_NE(at[(size_t)k], at[0]);
		else
			EXPECT_EQ(at[(size_t)k], moved(at[(size_t)k - 4], 1));
	}
	EXPECT_EQ(atlas_of(f).rasterised, 4u);
	// A pen between quarters goes to the nearest one.
	EXPECT_EQ(draw(60.3f, 0), at[1]);
	EXPECT_EQ(draw(60.9f, 0), at[4]);
	EXPECT_EQ(draw(60.25f, REN_PIXEL_SNAP), at[0]);
	EXPECT_EQ(draw(60.6f, REN_PIXEL_SNAP), at[4]);
	EXPECT_EQ(atlas_of(f).rasterised, 4u);

	// A text whose pens fall on every quarter: its measure's ink against
	// the pixels a draw at a whole pixel lights, and against a draw that
	// snaps, its own ink.
	const char *text = "nnnnnnnnnnnnnnnn";
	for (const unsigned flags : {0u, (unsigned)REN_PIXEL_SNAP}) {
		SCOPED_TRACE(flags);
		ren_style s = plain();
		s.flags = flags;
		ren_extent e;
		ASSERT_EQ(ren_measure(f, text, &s, &e), 0);
		glClear(GL_COLOR_BUFFER_BIT);
		ASSERT_EQ(ren_draw(f, text, 20, 40, &s), 0);
		ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
		const ren_rect lit = lit_box();
		EXPECT_EQ(e.ink.x + 20, lit.x);
		EXPECT_EQ(e.ink.w, lit.w);
	}
	std::set<int> phases;
	for (const layout_placed &g : layout_glyphs(f, text, 0, 0, nullptr))
		phases.insert(g.phase);
	EXPECT_EQ(phases.size(), 4u) << "the text's pens miss some quarter";
}

static std::string ideographs(uint32_t first, int n)
{
	std::vector<uint32_t> cps;
	for (int i = 0; i < n; i++)
		cps.push_back(first + (uint32_t)i);
	return utf8(cps);
}

static bool same_atlas(const atlas_info &a, const atlas_info &b)
{
	return a.width == b.width && a.height == b.height && a.rasterised == b.rasterised && a.placed == b.placed;
}

// A measure leaves the atlas as it found it, rasterising nothing into it
// and pinning nothing there: 19 letters in DejaVu Sans, 1,500 ideographs
// at 256 px; its ink is still what a draw lights, before the draw and
// after it.
TEST(TextLayout, MeasureLeavesTheAtlasAsItFoundIt)
{
	GlFixture fx(W, H);
	struct Case {
		const char *font;
		int size;
		std::string text;
	};
	const Case cases[] = {{SANS, 24, "The quick brown fox"}, {CJK, 256, ideographs(0x4E00, 1500)}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.font);
		ren_font *f = ren_font_open(fx.r, c.font, c.size);
		ASSERT_NE(f, nullptr);
		const atlas_info fresh = atlas_of(f);
		ren_extent e;
		ASSERT_EQ(ren_measure(f, c.text.c_str(), nullptr, &e), 0);
		EXPECT_TRUE(same_atlas(atlas_of(f), fresh));
		EXPECT_EQ(atlas_of(f).rasterised, 0u);
		EXPECT_GT(e.ink.w, 0);
		if (c.size > 64) {
			ren_font_close(f);
			continue;
		}
		const float px = 20, py = 40;
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		ASSERT_EQ(ren_draw(f, c.text.c_str(), px, py, nullptr), 0);
		const atlas_info drawn = atlas_of(f);
		ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
		const ren_rect lit = lit_box();
		ren_extent again;
		ASSERT_EQ(ren_measure(f, c.text.c_str(), nullptr, &again), 0);
		EXPECT_TRUE(same_atlas(atlas_of(f), drawn));
		for (const ren_extent &m : {e, again}) {
			EXPECT_EQ(m.ink.x + (int)px, lit.x);
			EXPECT_EQ(m.ink.y + (int)py, lit.y);
			EXPECT_EQ(m.ink.w, lit.w);
			EXPECT_EQ(m.ink.h, lit.h);
		}
		ren_font_close(f);
	}
}

// Each measure has a budget of its own, as a draw has: after 8,000
// distinct ideographs measured at 12 px, and after a draw of 8,000 more
// that spends its budget, U+9F8D still measures with the ink a draw of
// it alone lights in a fresh font.
TEST(TextLayout, EachMeasureHasABudgetOfItsOwn)
{
	GlFixture fx(W, H);
	const char *dragon = "\xE9\xBE\x8D"; // U+9F8D
	const float px = 50, py = 50;
	ren_font *fresh = ren_font_open(fx.r, CJK, 12);
	ASSERT_NE(fresh, nullptr);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	ASSERT_EQ(ren_draw(fresh, dragon, px, py, nullptr), 0);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	const ren_rect lit = lit_box();
	ASSERT_GT(lit.w, 0);
	const ren_rect want = {lit.x - (int)px, lit.y - (int)py, lit.w, lit.h};

	ren_font *f = ren_font_open(fx.r, CJK, 12);
	ASSERT_NE(f, nullptr);
	ren_extent e;
	ASSERT_EQ(ren_measure(f, ideographs(0x4E00, 8000).c_str(), nullptr, &e), 0);
	ASSERT_EQ(ren_measure(f, dragon, nullptr, &e), 0);
	EXPECT_EQ(e.ink.x, want.x);
	EXPECT_EQ(e.ink.y, want.y);
	EXPECT_EQ(e.ink.w, want.w);
	EXPECT_EQ(e.ink.h, want.h);

	ren_font *g = ren_font_open(fx.r, CJK, 12);
	ASSERT_NE(g, nullptr);
	ASSERT_EQ(ren_draw(g, ideographs(0x6000, 8000).c_str(), 0, -100, nullptr), 0);
	ASSERT_EQ(ren_measure(g, dragon, nullptr, &e), 0);
	EXPECT_EQ(e.ink.x, want.x);
	EXPECT_EQ(e.ink.y, want.y);
	EXPECT_EQ(e.ink.w, want.w);
	EXPECT_EQ(e.ink.h, want.h);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
}

// A centred line wider than the int range, 300 "a" of 8,388,352 px each
// at 256 px: the ink box's width is cut to INT_MAX, its left edge far to
// the pen's left.
TEST(TextLayout, InkOfALineWiderThanTheIntRange)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, TEST_FONTS "/long-advance.ttf", 256);
	ASSERT_NE(f, nullptr) << ren_strerror();
	ren_style s = plain();
	s.align = REN_ALIGN_CENTER;
	ren_extent e;
	ASSERT_EQ(ren_measure(f, std::string(300, 'a').c_str(), &s, &e), 0);
	EXPECT_GT(e.advance, 2.0e9f);
	EXPECT_LT(e.ink.x, -(1 << 29));
	EXPECT_EQ(e.ink.w, INT_MAX);
	EXPECT_GT(e.ink.h, 0);
}

// Kerning and ligatures on by default, off by flag; a language where the
// text cannot say (Serbian Cyrillic forms).
TEST(TextLayout, ShapingFlagsAndLanguage)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 48);
	ASSERT_NE(f, nullptr);
	ren_style s = plain();
	ren_extent kerned, plain_ext;
	ASSERT_EQ(ren_measure(f, "AVAV", &s, &kerned), 0);
	s.flags = REN_NO_KERNING;
	ASSERT_EQ(ren_measure(f, "AVAV", &s, &plain_ext), 0);
	EXPECT_LT(kerned.advance, plain_ext.advance - 2) << "AV kerned closer";

	s = plain();
	const size_t ligated = layout_glyphs(f, "ffi", 0, 0, &s).size();
	s.flags = REN_NO_LIGATURES;
	EXPECT_EQ(layout_glyphs(f, "ffi", 0, 0, &s).size(), 3u);
	EXPECT_LT(ligated, 3u) << "DejaVu Sans sets ffi as fewer glyphs";

	s = plain();
	const uint32_t russian = layout_glyphs(f, "\xD0\xB1", 0, 0, &s).front().index;
	s.language = "sr";
	const uint32_t serbian = layout_glyphs(f, "\xD0\xB1", 0, 0, &s).front().index;
	EXPECT_NE(russian, serbian) << "Serbian б";
}

// A character the font lacks comes from its fallback, at the fallback's
// size; the measure agrees; closing the fallback takes it off.
TEST(TextLayout, FallbackFontsDrawWhatTheFontLacks)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 20), *cjk = ren_font_open(fx.r, CJK, 24);
	ASSERT_TRUE(f != nullptr && cjk != nullptr);
	EXPECT_EQ(ren_font_add_fallback(f, f), -1);
	ASSERT_EQ(ren_font_add_fallback(f, cjk), 0);
	const ren_style s = plain();
	const char *text = "Hi \xE4\xB8\xAD\xE6\x96\x87!";
	const std::vector<layout_placed> p = layout_glyphs(f, text, 0, 0, &s);
	ASSERT_EQ(p.size(), 6u);
	EXPECT_EQ(p[0].font, f);
	EXPECT_EQ(p[3].font, cjk);
	EXPECT_EQ(p[4].font, cjk);
	EXPECT_EQ(p[5].font, f);
	ren_extent e;
	ASSERT_EQ(ren_measure(f, text, &s, &e), 0);
	EXPECT_NEAR(e.advance, (float)(p.back().x - p.front().x) + p.back().advance, 1.0);
	ASSERT_EQ(ren_draw(f, text, 0, 0, &s), 0);
	ASSERT_EQ(ren_flush(fx.r), 0);
	ren_font_close(cjk);
	const std::vector<layout_placed> q = layout_glyphs(f, text, 0, 0, &s);
	EXPECT_EQ(q[3].font, f) << "the missing glyph of f once its fallback is closed";
}

// Each line's glyphs as layout_glyphs gives them, spaces left out: the
// leftmost pen and the rightmost end of an advance.
struct Extent {
	double left, right;
};

static std::vector<Extent> line_extents(const std::vector<layout_placed> &p, const std::vector<uint32_t> &cps)
{
	std::vector<Extent> lines;
	int y = 0;
	for (const layout_placed &g : p) {
		if (lines.empty() || g.y != y)
			lines.push_back(Extent{1e9, -1e9});
		y = g.y;
		if (cps[g.cluster] == ' ')
			continue;
		lines.back().left = std::min(lines.back().left, (double)g.x);
		lines.back().right = std::max(lines.back().right, (double)g.x + g.advance);
	}
	return lines;
}

// A wrapped line's trailing spaces take no room and draw nothing in either
// direction (the bidirectional algorithm puts a right-to-left line's at its
// visual left): each line left-aligned starts at the box's left edge,
// right-aligned ends at its right edge, and the pixels the draw lights
// stay in the box.
TEST(TextLayout, WrappedLinesOfEitherDirectionStayInTheirBox)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	constexpr float X = 100, Y = 20, BOX = 130;
	for (const char *text :
	     {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D \xD7\x96\xD7\x94\xD7\x95 "
	      "\xD7\x98\xD7\xA7\xD7\xA1\xD7\x98 \xD7\x90\xD7\xA8\xD7\x95\xD7\x9A \xD7\x91\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA "
	      "\xD7\xA9\xD7\xA0\xD7\xA9\xD7\x91\xD7\xA8 \xD7\x9C\xD7\xA9\xD7\x95\xD7\xA8\xD7\x95\xD7\xAA",
	      "hello world this is a long text in Latin broken into lines",
	      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D   world \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D   again \xD7\x96\xD7\x94\xD7\x95   "
	      "\xD7\x98\xD7\xA7\xD7\xA1\xD7\x98   text",
	      // Letters of two UTF-16 units each among the Hebrew.
	      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9D\x90\x80\xF0\x9D\x90\x81\xF0\x9D\x90\x82 \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D "
	      "\xF0\x9D\x90\x83\xF0\x9D\x90\x84 \xD7\x96\xD7\x94\xD7\x95 \xD7\x98\xD7\xA7\xD7\xA1\xD7\x98 \xF0\x9D\x90\x85"}) {
		const std::vector<uint32_t> cps = utf8_decode(text);
		for (int align : {REN_ALIGN_LEFT, REN_ALIGN_RIGHT}) {
			SCOPED_TRACE(std::string(text) + (align == REN_ALIGN_LEFT ? " left" : " right"));
			ren_style s = plain();
			s.wrap_width = BOX;
			s.align = align;
			const std::vector<Extent> lines = line_extents(layout_glyphs(f, text, X, Y, &s), cps);
			ASSERT_GT(lines.size(), 1u);
			ren_extent e;
			ASSERT_EQ(ren_measure(f, text, &s, &e), 0);
			EXPECT_EQ(e.lines, (int)lines.size());
			for (size_t l = 0; l < lines.size(); l++) {
				if (align == REN_ALIGN_LEFT)
					EXPECT_NEAR(lines[l].left, X, 0.5) << "line " << l;
				else
					EXPECT_NEAR(lines[l].right, X + BOX, 1.0) << "line " << l;
				EXPECT_GE(lines[l].left, X - 0.5) << "line " << l;
				EXPECT_LE(lines[l].right, X + BOX + 1.0) << "line " << l;
				EXPECT_LE(lines[l].right - lines[l].left, e.advance + 1.0) << "line " << l;
			}
			glClearColor(0, 0, 0, 1);
			glClear(GL_COLOR_BUFFER_BIT);
			ASSERT_EQ(ren_draw(f, text, X, Y, &s), 0);
			ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
			const ren_rect lit = lit_box();
			EXPECT_GE(lit.x, X - 1);
			EXPECT_LE(lit.x + lit.w, X + BOX + 1);
		}
	}
}

// Tab stops count from a line's start edge, the right one in a
// right-to-left paragraph, and the measured advance ends where the drawn
// pen does: each text right-aligned at x 400 spans the measured advance
// back from 400, and the part after the tab starts one stop from the
// start edge.
TEST(TextLayout, TabStopsCountFromTheParagraphsStartEdge)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	ren_style s = plain();
	ren_extent space;
	ASSERT_EQ(ren_measure(f, " ", &s, &space), 0);
	const double tab = 4 * space.advance;
	struct Case {
		const char *text, *after; // the text, and what follows its tab
		bool rtl;                 // its paragraph's direction
	};
	const Case cases[] = {
	    {"\xD7\x90\xD7\x91\tabcdefgh", "abcdefgh", true},
	    {"ab\t\xD7\x90\xD7\x91\xD7\x92\xD7\x93", "\xD7\x90\xD7\x91\xD7\x92\xD7\x93", false},
	    {"\xD7\x90\xD7\x91\xD7\x92\xD7\x93\xD7\x94\xD7\x95\xD7\x96\xD7\x97\xD7\x98\tab", "ab", true},
	};
	constexpr float X = 400;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		s.align = REN_ALIGN_RIGHT;
		const std::vector<uint32_t> cps = utf8_decode(c.text);
		const size_t tab_at = (size_t)(std::find(cps.begin(), cps.end(), (uint32_t)'\t') - cps.begin());
		ren_extent e, after, before;
		ASSERT_EQ(ren_measure(f, c.text, &s, &e), 0);
		ASSERT_EQ(ren_measure(f, c.after, &s, &after), 0);
		ASSERT_EQ(ren_measure(f, std::string(c.text, strchr(c.text, '\t')).c_str(), &s, &before), 0);
		const double stop = (std::floor(before.advance / tab + 1e-6) + 1) * tab;
		EXPECT_NEAR(e.advance, stop + after.advance, 0.01) << "the pen's run";
		// The drawn run, and the part after the tab.
		double left = 1e9, right = -1e9, after_left = 1e9, after_right = -1e9;
		for (const layout_placed &g : layout_glyphs(f, c.text, X, 50, &s)) {
			left = std::min(left, (double)g.x), right = std::max(right, (double)g.x + g.advance);
			if (g.cluster > tab_at)
				after_left = std::min(after_left, (double)g.x), after_right = std::max(after_right, (double)g.x + g.advance);
		}
		EXPECT_NEAR(right, X, 1.0) << "the line ends at the pen";
		EXPECT_NEAR(right - left, e.advance, 1.0) << "the drawn run is the measured advance";
		if (c.rtl)
			EXPECT_NEAR(after_right, X - stop, 1.0) << "one stop from the right edge";
		else
			EXPECT_NEAR(after_left, X - e.advance + stop, 1.0) << "one stop from the left edge";
	}
}

// Texts of letters of both directions, digits, spaces, tabs, control
// characters and letters of two UTF-16 units, at random (a fixed seed),
// wrapped and aligned every way: every glyph stays in the box, every
// line's drawn run within the measured advance, and the draw completes.
TEST(TextLayout, MixedTextsWrappedStayInTheBoxAndTheMeasure)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const std::vector<std::string> pieces = {"a", "b", "W", "\xD7\x90", "\xD7\xA9", "\xD8\xB3", "\xD9\x84", "1", "23",
	                                         " ", " ", " ", "\t", "\x01", "\xC2\xA0", "\xF0\x9D\x90\x80", "\n"};
	uint32_t seed = 12345;
	const auto next = [&](uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) % n;
	};
	constexpr float X = 100;
	for (int k = 0; k < 300; k++) {
		std::string text;
		for (uint32_t n = 1 + next(60); n > 0; n--)
			text += pieces[next((uint32_t)pieces.size())];
		ren_style s = plain();
		s.wrap_width = (float)(60 + next(3) * 90);
		s.align = (int)next(3);
		SCOPED_TRACE("text " + std::to_string(k) + " wrap " + std::to_string(s.wrap_width) + " align " +
		             std::to_string(s.align));
		const std::vector<uint32_t> cps = utf8_decode(text);
		ren_extent e;
		ASSERT_EQ(ren_measure(f, text.c_str(), &s, &e), 0);
		EXPECT_LE(e.advance, s.wrap_width + 0.01f);
		const std::vector<layout_placed> p = layout_glyphs(f, text.c_str(), X, 20, &s);
		for (const Extent &l : line_extents(p, std::vector<uint32_t>(cps.size(), 'x'))) {
			EXPECT_GE(l.left, X - 1);
			EXPECT_LE(l.right, X + s.wrap_width + 1);
			EXPECT_LE(l.right - l.left, e.advance + 1);
		}
		ASSERT_EQ(ren_draw(f, text.c_str(), X, 20, &s), 0);
		ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	}
}
