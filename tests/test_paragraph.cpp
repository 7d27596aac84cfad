// A paragraph's base direction, its start and end alignment, and lines
// cut to their width with an ellipsis: the display order against ICU's
// for the same base direction, start and end against left and right, and
// each cut line's glyphs, width and cut point. A real GL context, one
// process a test.
#include "gl_window.hpp"
#include "renderer.hpp"
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

constexpr int W = 400, H = 300;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const NOTO = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
static const char *const DEVANAGARI = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
// Full stops but no U+2026.
static const char *const MATH = "/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf";

// Hebrew words: shalom olam zeh tekst arokh.
static const char *const HEBREW = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D "
                                  "\xD7\x96\xD7\x94 \xD7\x98\xD7\xA7\xD7\xA1\xD7\x98 \xD7\x90\xD7\xA8\xD7\x95\xD7\x9A";

static ren_style plain()
{
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	return s;
}

static std::vector<uint32_t> clusters(const std::vector<layout_placed> &p)
{
	std::vector<uint32_t> c;
	for (const layout_placed &g : p)
		c.push_back(g.cluster);
	return c;
}

// ICU's visual order of a text of BMP code points in a paragraph of base
// level level: the logical index shown at each place from the left.
static std::vector<uint32_t> icu_visual(const char *text, UBiDiLevel level)
{
	const std::vector<uint32_t> cps = utf8_decode(text);
	std::vector<UChar> u16(cps.begin(), cps.end());
	UErrorCode e = U_ZERO_ERROR;
	UBiDi *bidi = ubidi_open();
	ubidi_setPara(bidi, u16.data(), (int32_t)u16.size(), level, nullptr, &e);
	std::vector<int32_t> visual(u16.size());
	ubidi_getVisualMap(bidi, visual.data(), &e);
	ubidi_close(bidi);
	EXPECT_TRUE(U_SUCCESS(e));
	return std::vector<uint32_t>(visual.begin(), visual.end());
}

// The left and right of a line's glyphs by their pens.
static double left_of(const std::vector<layout_placed> &p)
{
	double x = p.front().x;
	for (const layout_placed &g : p)
		x = std::min(x, (double)g.x);
	return x;
}

static double right_of(const std::vector<layout_placed> &p)
{
	double x = p.front().x;
	for (const layout_placed &g : p)
		x = std::max(x, (double)g.x + g.advance);
	return x;
}

// A paragraph the style makes right to left is ordered as ICU orders it at
// base level 1, though its first strong character is Latin ("123 abc" has
// its digits at the right), and one made left to right as ICU at level 0,
// though it starts in Hebrew; each glyph's pen is the run of the advances
// to its left. The same texts with the direction from their first strong
// character come out as ICU's default: a layout is kept per direction.
TEST(ParagraphDirection, TheStylesDirectionIsTheBaseOfIcusOrder)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	struct Case {
		const char *text;
		int direction;
		UBiDiLevel level;
	};
	const Case cases[] = {
	    {"123 abc", REN_DIR_RTL, UBIDI_RTL},
	    {"123 abc def", REN_DIR_RTL, UBIDI_RTL},
	    {"abc, 42 \xD7\x90\xD7\x91\xD7\x92 xyz!", REN_DIR_RTL, UBIDI_RTL},
	    {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world 42!", REN_DIR_LTR, UBIDI_LTR},
	    {"\xD7\x90\xD7\x91 (12) cd", REN_DIR_LTR, UBIDI_LTR},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		ren_style s = plain();
		const std::vector<layout_placed> automatic = layout_glyphs(f, c.text, 0, 0, &s);
		EXPECT_EQ(clusters(automatic), icu_visual(c.text, UBIDI_DEFAULT_LTR));
		s.direction = c.direction;
		const std::vector<layout_placed> p = layout_glyphs(f, c.text, 10, 0, &s);
		const std::vector<uint32_t> want = icu_visual(c.text, c.level);
		EXPECT_EQ(clusters(p), want);
		EXPECT_NE(want, icu_visual(c.text, UBIDI_DEFAULT_LTR)) << "a case where the direction matters";
		double pen = 10;
		for (const layout_placed &g : p) {
			EXPECT_NEAR(g.x, pen, 1.0) << "cluster " << g.cluster;
			pen += g.advance;
		}
		ren_extent e;
		ASSERT_EQ(ren_measure(f, c.text, &s, &e), 0);
		EXPECT_NEAR(e.advance, pen - 10, 1.0);
	}
}

// Start and end are left and right in a left-to-right paragraph and
// mirror in a right-to-left one, whether it is so by the style or by its
// first strong character, within a wrap width and (no width) about the
// pen's x; left and right stay where they are in either.
TEST(ParagraphDirection, StartAndEndAreTheParagraphsEdges)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const char *const latin = "short\na somewhat longer line";
	const std::string hebrew = std::string(HEBREW) + "\n\xD7\x90\xD7\x91";
	struct Case {
		const char *text;
		int direction;
		bool rtl; // the paragraphs' direction
	};
	const Case cases[] = {{latin, REN_DIR_AUTO, false},         {latin, REN_DIR_LTR, false},
	                      {latin, REN_DIR_RTL, true},           {hebrew.c_str(), REN_DIR_AUTO, true},
	                      {hebrew.c_str(), REN_DIR_RTL, true},  {hebrew.c_str(), REN_DIR_LTR, false}};
	constexpr float X = 150;
	for (const Case &c : cases)
		for (float wrap : {0.0f, 240.0f})
			for (int align : {REN_ALIGN_START, REN_ALIGN_END}) {
				SCOPED_TRACE(std::string(c.text) + " direction " + std::to_string(c.direction) + " wrap " +
				             std::to_string(wrap) + " align " + std::to_string(align));
				const int same = (align == REN_ALIGN_START) != c.rtl ? REN_ALIGN_LEFT : REN_ALIGN_RIGHT;
				ren_style s = plain();
				s.direction = c.direction, s.wrap_width = wrap, s.align = same;
				const std::vector<layout_placed> want = layout_glyphs(f, c.text, X, 0, &s);
				s.align = align;
				const std::vector<layout_placed> got = layout_glyphs(f, c.text, X, 0, &s);
				ASSERT_EQ(got.size(), want.size());
				for (size_t i = 0; i < got.size(); i++) {
					EXPECT_EQ(got[i].x, want[i].x) << "glyph " << i;
					EXPECT_EQ(got[i].cluster, want[i].cluster) << "glyph " << i;
				}
				// The first line's edge: the box's, or the pen's x.
				std::vector<layout_placed> first;
				for (const layout_placed &g : got)
					if (g.y == got.front().y)
						first.push_back(g);
				if (same == REN_ALIGN_LEFT)
					EXPECT_NEAR(left_of(first), X, 1.0);
				else
					EXPECT_NEAR(right_of(first), X + wrap, 1.0);
			}
}

// Every line of a paragraph made right to left runs from the right, an
// empty one too (where a caret in an empty right-to-left field goes): at
// its start edge, the box's right.
TEST(ParagraphDirection, EmptyParagraphsTakeTheStylesDirection)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	for (const char *text : {"", "\n", "abc\n", "\n\xD7\x90"}) {
		SCOPED_TRACE(text);
		ren_style s = plain();
		s.direction = REN_DIR_RTL, s.align = REN_ALIGN_START, s.wrap_width = 100;
		layout_kept unkept;
		const layout_kept &l = layout_get(f, text, &s, &unkept);
		ASSERT_FALSE(l.lines.empty());
		for (const layout_line &line : l.lines) {
			EXPECT_TRUE(line.rtl);
			EXPECT_NEAR(line.x + line.width, 100, 1e-3);
		}
	}
}

// Ellipsis

// A cut line's glyphs: the text's, and the ellipsis's at its end edge (the
// last in display order, or the first in a right-to-left paragraph).
struct Cut {
	std::vector<layout_placed> text, ellipsis;
};

static Cut cut_of(const std::vector<layout_placed> &p, size_t count, bool rtl)
{
	Cut c;
	const size_t n = p.size() < count ? 0 : p.size() - count;
	if (!rtl) {
		c.text.assign(p.begin(), p.begin() + (ptrdiff_t)n);
		c.ellipsis.assign(p.begin() + (ptrdiff_t)n, p.end());
	} else {
		c.ellipsis.assign(p.begin(), p.begin() + (ptrdiff_t)(p.size() - n));
		c.text.assign(p.begin() + (ptrdiff_t)(p.size() - n), p.end());
	}
	return c;
}

static ren_style cut_style(float width)
{
	ren_style s = plain();
	s.flags = REN_ELLIPSIS;
	s.wrap_width = width;
	return s;
}

// The UTF-16 offset of each code point of text, and the end.
static std::vector<int32_t> utf16_offsets(const std::vector<uint32_t> &cps, std::vector<UChar> *u16)
{
	std::vector<int32_t> at;
	for (uint32_t cp : cps) {
		at.push_back((int32_t)u16->size());
		if (cp > 0xFFFF) {
			u16->push_back((UChar)(0xD7C0 + (cp >> 10)));
			u16->push_back((UChar)(0xDC00 | (cp & 0x3FF)));
		} else {
			u16->push_back((UChar)cp);
		}
	}
	at.push_back((int32_t)u16->size());
	return at;
}

// A line too wide for its width is one line that ends in the font's
// U+2026 within the width: the glyphs of the text before the cut (every
// code point before it, none after), and no room for the next grapheme.
// The measure is that of the cut line; the draw lights no pixel past the
// width.
TEST(Ellipsis, ACutLineFitsItsWidthAndCouldNotTakeTheNextGrapheme)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const ren_style none = plain();
	const layout_placed ell = layout_glyphs(f, "\xE2\x80\xA6", 0, 0, &none).front();
	constexpr float X = 20;
	for (const char *text : {"The quick brown fox jumps over the lazy dog", "Antidisestablishmentarianism",
	                         "a_very_long_file_name_without_spaces.tar.gz"})
		for (float width : {30.0f, 47.5f, 101.25f, 160.0f}) {
			SCOPED_TRACE(std::string(text) + " in " + std::to_string(width));
			const std::vector<uint32_t> cps = utf8_decode(text);
			ren_extent whole;
			ASSERT_EQ(ren_measure(f, text, &none, &whole), 0);
			ASSERT_GT(whole.advance, width) << "a case that is cut";
			const std::vector<layout_placed> uncut = layout_glyphs(f, text, X, 10, &none);
			const ren_style s = cut_style(width);
			const std::vector<layout_placed> p = layout_glyphs(f, text, X, 10, &s);
			ASSERT_GT(p.size(), 1u);
			for (const layout_placed &g : p)
				EXPECT_EQ(g.y, p.front().y) << "one line";
			const Cut c = cut_of(p, 1, false);
			EXPECT_EQ(c.ellipsis[0].index, ell.index);
			EXPECT_EQ(c.ellipsis[0].font, f);
			const uint32_t at = c.ellipsis[0].cluster;
			ASSERT_LT(at, cps.size());
			// The glyphs of the clusters before the cut, as the whole line set them.
			std::vector<layout_placed> before;
			for (const layout_placed &g : uncut)
				if (g.cluster < at)
					before.push_back(g);
			ASSERT_EQ(c.text.size(), before.size());
			for (size_t i = 0; i < before.size(); i++) {
				EXPECT_EQ(c.text[i].index, before[i].index);
				EXPECT_EQ(c.text[i].cluster, before[i].cluster);
				EXPECT_EQ(c.text[i].x, before[i].x);
			}
			EXPECT_NE(cps[at - 1], (uint32_t)' ');
			const double right = right_of(p);
			EXPECT_LE(right, X + width + 0.01);
			// The next cluster (here each its own grapheme) that ends in no
			// space, and the ellipsis, would not have fitted.
			size_t next = 0;
			for (const layout_placed &g : uncut)
				if (g.cluster > at && cps[g.cluster - 1] != ' ') {
					next = g.cluster;
					break;
				}
			double longer = 0; // the right edge of the clusters before next
			for (const layout_placed &g : uncut)
				if (next == 0 || g.cluster < next)
					longer = std::max(longer, (double)g.x + g.advance);
			EXPECT_GT(longer - X + ell.advance, width - 0.5);
			ren_extent e;
			ASSERT_EQ(ren_measure(f, text, &s, &e), 0);
			EXPECT_EQ(e.lines, 1);
			EXPECT_LE(e.advance, width);
			EXPECT_NEAR(e.advance, right - X, 1.0);
			EXPECT_LE(e.ink.x + e.ink.w, (int)width + 1);
		}
	// The draw's pixels stay in the width.
	const ren_style s = cut_style(101.25f);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	ASSERT_EQ(ren_draw(f, "The quick brown fox jumps over the lazy dog", X, 10, &s), 0);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	const std::vector<uint8_t> red = coverage_frame(W, H);
	int lit_right = 0;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++)
			if (red[(size_t)y * W + x] > 0)
				lit_right = std::max(lit_right, x + 1);
	EXPECT_GT(lit_right, X + 50);
	EXPECT_LE(lit_right, X + 101.25f + 1);
}

// Wherever the width falls, the cut is at one of ICU's grapheme
// boundaries: never between a letter and its mark (one the font lacks and
// a fallback draws, a shaping run of its own), nor inside an emoji ZWJ
// sequence or a flag; and nothing from the cut on is shown.
TEST(Ellipsis, TheCutIsAtAGraphemeBoundary)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16), *noto = ren_font_open(fx.r, NOTO, 16),
	         *deva = ren_font_open(fx.r, DEVANAGARI, 16);
	ASSERT_TRUE(f != nullptr && noto != nullptr && deva != nullptr) << ren_strerror();
	ASSERT_EQ(ren_font_add_fallback(f, noto), 0);
	ASSERT_EQ(ren_font_add_fallback(f, deva), 0);
	// Latin letters with Devanagari spacing marks (a grapheme each, whose
	// mark takes room and is shaped apart, in a run of its script and font);
	// e and o with marks DejaVu Sans lacks; woman technologist, family; the
	// flags of France and Germany; a Hangul syllable of three jamo.
	const char *const texts[] = {
	    "xa\xE0\xA4\xBE\xE0\xA4\xBE y ba\xE0\xA4\xBE\xE0\xA4\x83 oo\xE0\xA4\xBE\xE0\xA4\xBE\xE0\xA4\xBE z",
	    "xe\xE1\xB7\x80\xE1\xB7\x81o\xE1\xB7\x80 e\xE1\xB7\x80\xE1\xB7\x80\xE1\xB7\x80 oe\xE1\xB7\x81\xE1\xB7\x81 "
	    "ae\xE1\xB7\x80 x",
	    "ab\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
	    "\xF0\x9F\x91\xA7 cd\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA ef",
	    "ga\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 hi",
	};
	const uint32_t ell = layout_glyphs(f, "\xE2\x80\xA6", 0, 0, nullptr).front().index;
	int cuts = 0;
	for (const char *text : texts) {
		const std::vector<uint32_t> cps = utf8_decode(text);
		std::vector<UChar> u16;
		const std::vector<int32_t> at16 = utf16_offsets(cps, &u16);
		UErrorCode e = U_ZERO_ERROR;
		UBreakIterator *it = ubrk_open(UBRK_CHARACTER, nullptr, u16.data(), (int32_t)u16.size(), &e);
		ASSERT_TRUE(U_SUCCESS(e));
		for (float width = 8; width < 260; width += 1.5f) {
			SCOPED_TRACE(std::string(text) + " in " + std::to_string(width));
			const ren_style s = cut_style(width);
			const std::vector<layout_placed> p = layout_glyphs(f, text, 0, 0, &s);
			ASSERT_FALSE(p.empty());
			if (p.back().index != ell || p.back().font != f)
				continue; // not cut (none of these texts has a U+2026 of its own)
			const uint32_t at = p.back().cluster;
			ASSERT_LT(at, cps.size());
			cuts++;
			EXPECT_TRUE(ubrk_isBoundary(it, at16[at])) << "cut at code point " << at;
			for (size_t i = 0; i + 1 < p.size(); i++)
				EXPECT_LT(p[i].cluster, at) << "nothing from the cut on";
			ren_extent m;
			ASSERT_EQ(ren_measure(f, text, &s, &m), 0);
			if (at > 0) {
				EXPECT_LE(m.advance, width);
			}
		}
		ubrk_close(it);
	}
	EXPECT_GT(cuts, 100);
}

// In a right-to-left paragraph the ellipsis is at the left edge, after the
// cut text in its order: the text shown is the start of the paragraph,
// right of the ellipsis, and the line ends at the box's right edge when
// aligned to its start.
TEST(Ellipsis, ARightToLeftParagraphIsCutAtItsLeftEdge)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	struct Case {
		const char *text;
		int direction;
	};
	const Case cases[] = {{HEBREW, REN_DIR_AUTO}, {"one two three four five six", REN_DIR_RTL},
	                      {"\xD7\x90\xD7\x91\xD7\x92 abc def ghi jkl \xD7\x93\xD7\x94", REN_DIR_AUTO}};
	const ren_style none = plain();
	const uint32_t ell = layout_glyphs(f, "\xE2\x80\xA6", 0, 0, &none).front().index;
	constexpr float X = 50;
	for (const Case &c : cases)
		for (float width : {40.0f, 75.0f, 110.0f}) {
			SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(width));
			ren_style s = cut_style(width);
			s.direction = c.direction;
			s.align = REN_ALIGN_START;
			const std::vector<layout_placed> p = layout_glyphs(f, c.text, X, 0, &s);
			ASSERT_GT(p.size(), 1u);
			const Cut cut = cut_of(p, 1, true);
			EXPECT_EQ(cut.ellipsis[0].index, ell) << "leftmost";
			const uint32_t at = cut.ellipsis[0].cluster;
			std::vector<uint32_t> shown = clusters(cut.text);
			std::sort(shown.begin(), shown.end());
			std::vector<uint32_t> before;
			for (uint32_t i = 0; i < at; i++)
				before.push_back(i);
			EXPECT_EQ(shown, before) << "the paragraph's start";
			EXPECT_NEAR(cut.ellipsis[0].x, left_of(p), 0.5);
			for (const layout_placed &g : cut.text)
				EXPECT_GE(g.x, cut.ellipsis[0].x + cut.ellipsis[0].advance - 1.0);
			EXPECT_NEAR(right_of(p), X + width, 1.0);
			EXPECT_GE(left_of(p), X - 0.5);
			ren_extent e;
			ASSERT_EQ(ren_measure(f, c.text, &s, &e), 0);
			EXPECT_LE(e.advance, width);
		}
}

// A space before the cut is dropped: the ellipsis follows the last word
// shown directly, its cluster the space's.
TEST(Ellipsis, TheSpaceBeforeTheEllipsisIsDropped)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const ren_style none = plain();
	ren_extent word, spaced, ell;
	ASSERT_EQ(ren_measure(f, "aaaa", &none, &word), 0);
	ASSERT_EQ(ren_measure(f, "aaaa ", &none, &spaced), 0);
	ASSERT_EQ(ren_measure(f, "\xE2\x80\xA6", &none, &ell), 0);
	ASSERT_GT(spaced.advance, word.advance + 2);
	for (const char *text : {"aaaa bbbb cccc", "aaaa   bbbb", "aaaa\xC2\xA0" "bbbb"}) {
		SCOPED_TRACE(text);
		// Room for the space and the ellipsis, not for a b more.
		const ren_style s = cut_style(spaced.advance + ell.advance + 1);
		const std::vector<layout_placed> p = layout_glyphs(f, text, 0, 0, &s);
		ASSERT_EQ(p.size(), 5u);
		EXPECT_EQ(clusters(p), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
		EXPECT_NEAR(p.back().x, word.advance, 1.0) << "no space before the ellipsis";
		ren_extent e;
		ASSERT_EQ(ren_measure(f, text, &s, &e), 0);
		EXPECT_NEAR(e.advance, word.advance + ell.advance, 0.5);
	}
}

// A font with no U+2026, and no fallback that has it, ends a cut line in
// three of its full stops, within the width; a fallback with U+2026 draws
// it instead, a span of its own font.
TEST(Ellipsis, AFontWithoutTheEllipsisEndsInThreeFullStops)
{
	GlFixture fx(W, H);
	ren_font *math = ren_font_open(fx.r, MATH, 16), *sans = ren_font_open(fx.r, SANS, 16);
	ASSERT_TRUE(math != nullptr && sans != nullptr) << ren_strerror();
	const ren_style none = plain();
	const layout_placed stop = layout_glyphs(math, ".", 0, 0, &none).front();
	const char *const text = "Sums and products of many terms";
	const ren_style s = cut_style(90);
	std::vector<layout_placed> p = layout_glyphs(math, text, 0, 0, &s);
	ASSERT_GT(p.size(), 3u);
	Cut c = cut_of(p, 3, false);
	const uint32_t at = c.ellipsis[0].cluster;
	EXPECT_GT(at, 0u);
	EXPECT_LT(at, strlen(text));
	for (const layout_placed &g : c.ellipsis) {
		EXPECT_EQ(g.font, math);
		EXPECT_EQ(g.index, stop.index);
		EXPECT_EQ(g.cluster, at);
	}
	EXPECT_LE(right_of(p), 90.01);
	ASSERT_EQ(ren_font_add_fallback(math, sans), 0);
	p = layout_glyphs(math, text, 0, 0, &s);
	c = cut_of(p, 1, false);
	EXPECT_EQ(c.ellipsis[0].font, sans);
	EXPECT_EQ(c.ellipsis[0].index, layout_glyphs(sans, "\xE2\x80\xA6", 0, 0, &none).front().index);
	EXPECT_LE(right_of(p), 90.01);
	ren_extent e;
	ASSERT_EQ(ren_measure(math, text, &s, &e), 0);
	EXPECT_LE(e.advance, 90);
}

// A line that fits is set as without the flag (within a width, its spaces
// at the end left out as a wrapped line's); each paragraph is a line of
// its own, cut or not, where wrapping would break it into more; with no
// width to cut to the flag changes nothing.
TEST(Ellipsis, TextThatFitsIsUntouched)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const ren_style none = plain();
	for (const char *text : {"Short name", "ffi office \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 42", "fits   "}) {
		SCOPED_TRACE(text);
		for (float width : {0.0f, 200.0f}) {
			ren_style s = plain();
			s.wrap_width = width;
			const std::vector<layout_placed> want = layout_glyphs(f, text, 7, 3, &s);
			s.flags = REN_ELLIPSIS;
			const std::vector<layout_placed> got = layout_glyphs(f, text, 7, 3, &s);
			ASSERT_EQ(got.size(), want.size()) << width;
			for (size_t i = 0; i < got.size(); i++) {
				EXPECT_EQ(got[i].index, want[i].index);
				EXPECT_EQ(got[i].cluster, want[i].cluster);
				EXPECT_EQ(got[i].x, want[i].x);
			}
		}
	}
	const char *const two = "a first paragraph far too long for the box\nsecond";
	ren_style s = plain();
	s.wrap_width = 120;
	ren_extent wrapped, cut, unwrapped;
	ASSERT_EQ(ren_measure(f, two, &s, &wrapped), 0);
	EXPECT_GT(wrapped.lines, 2);
	s.flags = REN_ELLIPSIS;
	ASSERT_EQ(ren_measure(f, two, &s, &cut), 0);
	EXPECT_EQ(cut.lines, 2);
	EXPECT_LE(cut.advance, 120);
	const std::vector<layout_placed> p = layout_glyphs(f, two, 0, 0, &s);
	const std::vector<layout_placed> second(p.end() - 6, p.end());
	EXPECT_EQ(clusters(second), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
	EXPECT_NE(p[p.size() - 7].y, second[0].y);
	s.wrap_width = 0;
	ASSERT_EQ(ren_measure(f, two, &s, &cut), 0);
	ASSERT_EQ(ren_measure(f, two, &none, &unwrapped), 0);
	EXPECT_EQ(cut.advance, unwrapped.advance);
	EXPECT_EQ(cut.lines, 2);
}

// The new values are taken; a direction or align past its constants is
// refused by the draw and the measure alike.
TEST(ParagraphDirection, StyleValuesOutOfRangeAreRefused)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	struct Case {
		int direction, align;
		unsigned flags;
		bool ok;
	};
	const Case cases[] = {{REN_DIR_LTR, REN_ALIGN_START, 0, true},  {REN_DIR_RTL, REN_ALIGN_END, REN_ELLIPSIS, true},
	                      {REN_DIR_AUTO, REN_ALIGN_END, 0, true},   {3, REN_ALIGN_LEFT, 0, false},
	                      {-1, REN_ALIGN_LEFT, 0, false},           {REN_DIR_AUTO, 5, 0, false},
	                      {REN_DIR_AUTO, -1, 0, false},             {REN_DIR_RTL, 5, REN_ELLIPSIS, false},
	                      {REN_DIR_AUTO, REN_ALIGN_LEFT, 1u << 6, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE("direction " + std::to_string(c.direction) + " align " + std::to_string(c.align));
		ren_style s = plain();
		s.direction = c.direction, s.align = c.align, s.flags = c.flags, s.wrap_width = 50;
		ren_extent e;
		EXPECT_EQ(ren_draw(f, "123 abc", 0, 0, &s), c.ok ? 0 : -1);
		EXPECT_EQ(ren_measure(f, "123 abc", &s, &e), c.ok ? 0 : -1);
		if (!c.ok) {
			EXPECT_STREQ(ren_strerror(), ren_err_msg[REN_INVAL]);
		}
	}
}
