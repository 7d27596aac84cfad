// Text as a person edits it: hit tests back from every caret, carets
// against the pens the draw takes and ICU's visual order, split carets
// where directions meet, moving on screen, carets inside ligatures (the
// font's own carets, else an even split), selections that span their
// carets and tile a line, and the arguments refused. A real GL context
// (the renderer's), one process a test.
#include "gl_window.hpp"
#include "layout.hpp"
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

constexpr int W = 400, H = 300;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const ARABIC = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";

static ren_style style(float wrap = 0, int align = REN_ALIGN_LEFT, int valign = REN_VALIGN_TOP)
{
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = wrap;
	s.align = align;
	s.valign = valign;
	return s;
}

// ICU's grapheme boundaries of a text, as byte offsets.
static std::vector<size_t> boundaries(const std::string &t)
{
	UErrorCode e = U_ZERO_ERROR;
	UText *ut = utext_openUTF8(nullptr, t.data(), (int64_t)t.size(), &e);
	UBreakIterator *it = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &e);
	ubrk_setUText(it, ut, &e);
	std::vector<size_t> b;
	for (int32_t i = ubrk_first(it); i != UBRK_DONE; i = ubrk_next(it))
		b.push_back((size_t)i);
	ubrk_close(it);
	utext_close(ut);
	EXPECT_TRUE(U_SUCCESS(e));
	return b;
}

// The byte each code point of t starts at.
static std::vector<size_t> code_point_bytes(const std::string &t)
{
	std::vector<size_t> at;
	for (int32_t i = 0; i < (int32_t)t.size();) {
		at.push_back((size_t)i);
		UChar32 c;
		U8_NEXT_OR_FFFD(t.data(), i, (int32_t)t.size(), c);
	}
	return at;
}

static ren_caret_info caret(ren_font *f, const std::string &t, const ren_style &s, size_t offset, int trailing)
{
	ren_caret_info c = {};
	EXPECT_EQ(ren_caret(f, t.c_str(), &s, offset, trailing, &c), 0) << ren_strerror() << " at " << offset;
	return c;
}

static ren_hit hit(ren_font *f, const std::string &t, const ren_style &s, double x, double y)
{
	ren_hit h = {};
	EXPECT_EQ(ren_hit_test(f, t.c_str(), &s, (float)x, (float)y, &h), 0) << ren_strerror();
	return h;
}

struct Case {
	const char *font;
	int size;
	std::string text;
	float wrap;
	int align, valign;
};

static std::vector<Case> cases()
{
	const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";        // shalom
	const std::string pointed = "\xD7\xA9\xD6\xB8\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D"; // with points
	const std::string family = utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
	const std::string flag = utf8({0x1F1EB, 0x1F1F7}), thumb = utf8({0x1F44D, 0x1F3FD});
	const std::string arabic = "\xD9\x81\xD9\x84\xD8\xA7\xD9\x86"; // a lam-alef inside
	return {
	    {SANS, 16, "Hello, world! An office of affine fjords.", 0, REN_ALIGN_LEFT, REN_VALIGN_TOP},
	    {SANS, 16, "The quick brown fox jumps over the lazy dog, again and again, until the office closes.", 120,
	     REN_ALIGN_LEFT, REN_VALIGN_TOP},
	    {SANS, 14, "Centred lines of a wrapped paragraph, each about the middle of its box.", 150,
	     REN_ALIGN_CENTER, REN_VALIGN_MIDDLE},
	    {SANS, 18, "right\taligned\ttabs", 0, REN_ALIGN_RIGHT, REN_VALIGN_BASELINE},
	    {SANS, 16, "abc " + hebrew + " 123 def", 0, REN_ALIGN_LEFT, REN_VALIGN_TOP},
	    {SANS, 16, hebrew + " world 42! " + hebrew, 0, REN_ALIGN_LEFT, REN_VALIGN_BOTTOM},
	    {SANS, 16, "mixed " + hebrew + " words " + pointed + " wrapped " + hebrew + " again and " + hebrew, 110,
	     REN_ALIGN_RIGHT, REN_VALIGN_TOP},
	    {SANS, 20, "e\xCC\x81te\xCC\x81 cafe\xCC\x81 " + pointed + " n\xCC\x83o", 0, REN_ALIGN_LEFT, REN_VALIGN_TOP},
	    {SANS, 16, "a" + family + " b " + flag + " " + thumb + "!", 0, REN_ALIGN_CENTER, REN_VALIGN_TOP},
	    {SANS, 16, "one\ntwo\r\nthree\n\nfive", 0, REN_ALIGN_LEFT, REN_VALIGN_TOP},
	    {ARABIC, 24, arabic + " " + arabic + " abc", 0, REN_ALIGN_LEFT, REN_VALIGN_TOP},
	};
}

// Each boundary's caret, on both sides, hit again just inside the
// character it belongs to, gives that boundary and side back; the hit at
// the caret's very place gives a boundary whose caret is there. A caret
// belongs to the character after it (trailing 0) but at its line's end,
// where there is none, to the one before, and the other way for 1.
TEST(EditQueries, HitTestsAtEveryCaretGiveItsBoundaryBack)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	size_t checked = 0, trips = 0;
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.text);
		ren_font *f = ren_font_open(fx.r, c.font, c.size);
		ASSERT_NE(f, nullptr) << ren_strerror();
		const ren_style s = style(c.wrap, c.align, c.valign);
		const std::vector<size_t> bounds = boundaries(c.text);
		// Each line (by its top) and the boundaries on it.
		std::map<float, std::vector<size_t>> lines;
		for (size_t o : bounds)
			for (int t = 0; t < 2; t++) {
				std::vector<size_t> &on = lines[caret(f, c.text, s, o, t).top];
				if (on.empty() || on.back() != o)
					on.push_back(o);
			}
		// Whether grapheme i (from boundary i) has no width: a space a wrap
		// leaves out.
		const auto empty = [&](size_t i) {
			const ren_caret_info a = caret(f, c.text, s, bounds[i], 0), b = caret(f, c.text, s, bounds[i + 1], 1);
			return a.top == b.top && a.x == b.x;
		};
		for (size_t i = 0; i < bounds.size(); i++) {
			const size_t o = bounds[i];
			checked++;
			for (int t = 0; t < 2; t++) {
				const ren_caret_info k = caret(f, c.text, s, o, t);
				const std::vector<size_t> &on = lines[k.top];
				// The side its character lies on.
				const bool alone = on.size() == 1;
				const bool before = t == 1 ? o != on.front() : o == on.back();
				const bool right = before == (k.rtl != 0);
				const double y = (k.top + k.bottom) / 2;
				if (alone || !empty(before ? i - 1 : i)) {
					const ren_hit h = hit(f, c.text, s, k.x + (right ? 0.05 : -0.05), y);
					EXPECT_EQ(h.offset, o) << "trailing " << t << " x " << k.x;
					if (!alone) {
						EXPECT_EQ(h.trailing, before ? 1 : 0) << o << " trailing " << t;
					}
					trips++;
				}
				const ren_hit at = hit(f, c.text, s, k.x, y);
				bool shown = false;
				for (int u = 0; u < 2; u++) {
					const ren_caret_info there = caret(f, c.text, s, at.offset, u);
					shown = shown || (there.top == k.top && std::fabs(there.x - k.x) < 1e-3);
				}
				EXPECT_TRUE(shown) << o << " trailing " << t << " hit " << at.offset;
			}
		}
		ren_font_close(f);
	}
	std::printf("boundaries checked %zu, round trips %zu\n", checked, trips);
}

// Along a line of left-to-right text the carets never go back, and each
// glyph's cluster's caret is where the draw puts the glyph's pen.
TEST(EditQueries, LeftToRightCaretsRiseAndMeetTheDrawnPens)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	size_t pens = 0;
	for (const char *text : {"Hello, world! An office of affine fjords.", "a\tb\tc AVAWAY To.", "e\xCC\x81te\xCC\x81 x"}) {
		SCOPED_TRACE(text);
		for (const int align : {REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT}) {
			ren_font *f = ren_font_open(fx.r, SANS, 17);
			ASSERT_NE(f, nullptr);
			const ren_style s = style(0, align);
			const std::string t = text;
			float last = -1e9f;
			for (size_t o : boundaries(t)) {
				const ren_caret_info k = caret(f, t, s, o, 0);
				EXPECT_GE(k.x, last) << o;
				EXPECT_EQ(k.split, 0);
				last = k.x;
			}
			const std::vector<size_t> at = code_point_bytes(t);
			const float X = 20, Y = 40;
			uint32_t seen = UINT32_MAX;
			for (const layout_placed &g : layout_glyphs(f, text, X, Y, &s)) {
				if (g.cluster == seen) // a mark on its base
					continue;
				seen = g.cluster;
				const ren_caret_info k = caret(f, t, s, at[g.cluster], 0);
				EXPECT_NEAR(X + k.x, g.x + g.phase / 4.0, 0.125 + 1e-3) << "cluster " << g.cluster;
				EXPECT_NEAR(Y + k.top, g.y - 17.0f, 17.0f); // its line
				pens++;
			}
			ren_font_close(f);
		}
	}
	std::printf("pens checked %zu\n", pens);
}

// On lines of both directions each character's place on screen is where
// ICU's visual map puts it, and it runs in the direction of its level.
TEST(EditQueries, MixedLinesKeepIcusVisualOrder)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const ren_style s = style();
	for (const char *text : {"abc \xD7\x90\xD7\x91\xD7\x92 123 def", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world 42!",
	                         "one \xD7\x90\xD7\x91 two \xD7\x92\xD7\x93 three", "(\xD7\x90\xD7\x91) [x] 7.5%"}) {
		SCOPED_TRACE(text);
		const std::string t = text;
		const std::vector<uint32_t> cps = utf8_decode(t);
		std::vector<UChar> u16(cps.begin(), cps.end());
		UErrorCode e = U_ZERO_ERROR;
		UBiDi *bidi = ubidi_open();
		ubidi_setPara(bidi, u16.data(), (int32_t)u16.size(), UBIDI_DEFAULT_LTR, nullptr, &e);
		std::vector<int32_t> visual(u16.size());
		ubidi_getVisualMap(bidi, visual.data(), &e);
		ASSERT_TRUE(U_SUCCESS(e));
		const std::vector<size_t> at = code_point_bytes(t);
		double last = -1e9;
		for (size_t v = 0; v < visual.size(); v++) {
			const size_t k = (size_t)visual[v];
			const size_t end = k + 1 < at.size() ? at[k + 1] : t.size();
			const ren_caret_info a = caret(f, t, s, at[k], 0), b = caret(f, t, s, end, 1);
			const bool rtl = (ubidi_getLevelAt(bidi, (int32_t)k) & 1) != 0;
			EXPECT_EQ(a.rtl, rtl ? 1 : 0) << k;
			EXPECT_EQ(b.rtl, rtl ? 1 : 0) << k;
			// its leading edge on the left when it runs left to right
			EXPECT_EQ(a.x < b.x, !rtl) << k;
			const double mid = (a.x + b.x) / 2;
			EXPECT_GT(mid, last) << "visual " << v << " code point " << k;
			last = mid;
		}
		ubidi_close(bidi);
	}
}

// Where a Hebrew word meets Latin the caret splits: the side trailing
// picks at x, the other at x2; within one direction it does not.
TEST(EditQueries, CaretsSplitWhereAHebrewWordMeetsLatin)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const ren_style s = style();
	const std::string t = "abc \xD7\x90\xD7\x91\xD7\x92 def"; // abc, alef bet gimel, def
	// "abc " then the Hebrew word on its right, read from its right.
	const ren_caret_info before = caret(f, t, s, 4, 1), after = caret(f, t, s, 4, 0);
	EXPECT_EQ(before.split, 1);
	EXPECT_EQ(after.split, 1);
	EXPECT_EQ(before.rtl, 0);
	EXPECT_EQ(after.rtl, 1);
	EXPECT_FLOAT_EQ(before.x, after.x2);
	EXPECT_FLOAT_EQ(after.x, before.x2);
	EXPECT_LT(before.x, after.x) << "the space's end on the left of the word's start";
	const ren_caret_info space = caret(f, t, s, 3, 0);
	EXPECT_FLOAT_EQ(before.x, caret(f, t, s, 4, 1).x);
	EXPECT_GT(before.x, space.x);
	// The word's end, on its left, meets the space after it, on its right.
	const ren_caret_info end = caret(f, t, s, 10, 1), next = caret(f, t, s, 10, 0);
	EXPECT_EQ(end.split, 1);
	EXPECT_EQ(end.rtl, 1);
	EXPECT_EQ(next.rtl, 0);
	EXPECT_FLOAT_EQ(end.x, before.x) << "the word's left edge";
	EXPECT_FLOAT_EQ(next.x, after.x) << "its right edge";
	// Inside either word: one caret.
	for (size_t o : {1, 6, 12}) {
		const ren_caret_info k = caret(f, t, s, o, 0);
		EXPECT_EQ(k.split, 0) << o;
		EXPECT_EQ(k.x, k.x2) << o;
	}
}

// A line that starts or ends against its paragraph's direction splits
// its caret there too: the run's edge at x, the line's edge (where text in
// the paragraph's direction goes) at x2.
TEST(EditQueries, CaretsSplitWhereALineEndsAgainstItsParagraph)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"; // shin lamed vav final mem
	struct Edge {
		const char *name;
		std::string text;
		int direction;
		size_t offset;
		bool end; // the line's end edge, else its start
	};
	const Edge edges[] = {
	    {"Hebrew ending a left-to-right line", "abc " + hebrew, REN_DIR_LTR, 12, true},
	    {"Hebrew starting a left-to-right line", hebrew + " abc", REN_DIR_LTR, 0, false},
	    {"Latin ending a right-to-left line", hebrew + " abc", REN_DIR_RTL, 12, true},
	    {"Latin starting a right-to-left line", "abc " + hebrew, REN_DIR_RTL, 0, false},
	};
	for (const Edge &e : edges) {
		ren_style s = style();
		s.direction = e.direction;
		ren_extent ext;
		ASSERT_EQ(ren_measure(f, e.text.c_str(), &s, &ext), 0);
		const bool rtl = e.direction == REN_DIR_RTL;
		// Without a wrap width a line's left edge is at 0.
		const float edge = (e.end != rtl) ? ext.advance : 0;
		for (int trailing : {0, 1}) {
			const ren_caret_info k = caret(f, e.text, s, e.offset, trailing);
			EXPECT_EQ(k.split, 1) << e.name;
			EXPECT_NEAR(k.x2, edge, 1e-3) << e.name;
			EXPECT_GT(std::fabs(k.x - k.x2), 5) << e.name << ": the run's edge inside the line";
		}
	}
	// A line in its paragraph's direction at both ends: no split there.
	const ren_style s = style();
	for (size_t o : {(size_t)0, (size_t)7})
		EXPECT_EQ(caret(f, "abc def", s, o, 1).split, 0) << o;
}

// Stepping right from a line's left end reaches its right end through
// every boundary of the line once, the carets never going back; stepping
// left comes back the same way. Past a line's end the step goes on to the
// next line; at the text's ends it stays.
TEST(EditQueries, MovingOnScreenVisitsEveryBoundaryOnceInScreenOrder)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const ren_style s = style();
	size_t steps = 0;
	for (const char *text : {"abc \xD7\x90\xD7\x91\xD7\x92 123 def", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world 42!",
	                         "one \xD7\x90\xD7\x91 two \xD7\x92\xD7\x93 three", "(\xD7\x90\xD7\x91) [x]",
	                         "\xD7\x90\xD7\x91 12 \xD7\x92", "plain latin"}) {
		SCOPED_TRACE(text);
		const std::string t = text;
		const ren_hit start = hit(f, t, s, -100, 5);
		std::vector<size_t> seen = {start.offset};
		std::vector<int> sides = {start.trailing};
		size_t o = start.offset;
		int tr = start.trailing;
		for (int i = 0; i < 100; i++) {
			int out = -1;
			const size_t n = ren_offset_visual(f, t.c_str(), &s, o, tr, +1, &out);
			if (n == o && out == tr)
				break;
			o = n, tr = out;
			seen.push_back(o);
			sides.push_back(tr);
		}
		std::vector<size_t> sorted = seen, bounds = boundaries(t);
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(sorted, bounds);
		float last = -1e9f;
		for (size_t i = 0; i < seen.size(); i++) {
			const float x = caret(f, t, s, seen[i], sides[i]).x;
			EXPECT_GE(x, last) << "step " << i;
			last = x;
		}
		// and back
		for (size_t i = seen.size(); i-- > 1;) {
			int out = -1;
			const size_t n = ren_offset_visual(f, t.c_str(), &s, seen[i], sides[i], -1, &out);
			EXPECT_EQ(n, seen[i - 1]) << "back from step " << i;
			EXPECT_FLOAT_EQ(caret(f, t, s, n, out).x, caret(f, t, s, seen[i - 1], sides[i - 1]).x);
			steps++;
		}
		steps += seen.size();
	}
	// Over a wrapped paragraph: line after line, each line's boundaries once.
	const std::string para = "one two three four five six seven";
	const ren_style wrapped = style(60);
	size_t o = 0;
	int tr = 0;
	std::set<std::pair<size_t, float>> visits = {{0, caret(f, para, wrapped, 0, 0).top}};
	for (int i = 0; i < 200; i++) {
		int out = -1;
		const size_t n = ren_offset_visual(f, para.c_str(), &wrapped, o, tr, +1, &out);
		if (n == o && out == tr)
			break;
		o = n, tr = out;
		EXPECT_TRUE(visits.insert({o, caret(f, para, wrapped, o, tr).top}).second) << o;
	}
	EXPECT_EQ(o, para.size()) << "it reaches the end";
	ren_extent e;
	ASSERT_EQ(ren_measure(f, para.c_str(), &wrapped, &e), 0);
	EXPECT_EQ(visits.size(), boundaries(para).size() + (size_t)e.lines - 1) << "a wrap's boundary on both lines";
	int out = -1;
	EXPECT_EQ(ren_offset_visual(f, para.c_str(), &wrapped, 0, 0, -1, &out), 0u);
	EXPECT_EQ(ren_offset_visual(f, para.c_str(), &wrapped, para.size(), 1, +1, &out), para.size());
	std::printf("visual steps checked %zu\n", steps);
}

// Inside a ligature the caret divides it: at the font's ligature carets
// (Noto Sans Arabic's lam-alef), else evenly by the graphemes it holds
// (DejaVu Sans's "ffi", which has none).
TEST(EditQueries, CaretsInsideLigaturesDivideThem)
{
	GlFixture fx(W, H);
	{
		ren_font *f = ren_font_open(fx.r, SANS, 40);
		ASSERT_NE(f, nullptr);
		const ren_style s = style();
		const std::string t = "office";
		const std::vector<layout_placed> g = layout_glyphs(f, t.c_str(), 0, 0, &s);
		ASSERT_EQ(g.size(), 4u) << "o, the ffi ligature, c, e";
		ASSERT_EQ(g[1].cluster, 1u);
		const float x0 = caret(f, t, s, 1, 0).x, x1 = caret(f, t, s, 4, 0).x;
		EXPECT_NEAR(x1 - x0, g[1].advance, 1e-3);
		EXPECT_NEAR(caret(f, t, s, 2, 0).x, x0 + (x1 - x0) / 3, 1e-3);
		EXPECT_NEAR(caret(f, t, s, 3, 0).x, x0 + 2 * (x1 - x0) / 3, 1e-3);
		EXPECT_EQ(caret(f, t, s, 2, 1).x, caret(f, t, s, 2, 0).x);
		// A selection of one f is a third of it.
		ren_rectf r;
		ASSERT_EQ(ren_selection(f, t.c_str(), &s, 2, 3, &r, 1), 1);
		EXPECT_NEAR(r.w, (x1 - x0) / 3, 1e-3);
		ren_font_close(f);
	}
	{
		const int size = 200; // where the font's carets and the even split are apart
		ren_font *f = ren_font_open(fx.r, ARABIC, size);
		ASSERT_NE(f, nullptr) << ren_strerror();
		const ren_style s = style();
		const std::string t = "\xD9\x81\xD9\x84\xD8\xA7\xD9\x86"; // feh, lam, alef, noon: lam-alef inside
		// The ligature's glyph and its caret, from HarfBuzz on its own.
		hb_blob_t *blob = hb_blob_create_from_file(ARABIC);
		hb_face_t *face = hb_face_create(blob, 0);
		hb_font_t *font = hb_font_create(face);
		hb_buffer_t *buf = hb_buffer_create();
		hb_buffer_add_utf8(buf, t.c_str(), -1, 0, -1);
		hb_buffer_guess_segment_properties(buf);
		hb_shape(font, buf, nullptr, 0);
		unsigned count;
		const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &count);
		const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, nullptr);
		int lig = -1;
		for (unsigned i = 0; i < count; i++)
			if (info[i].cluster == 2) // lam's byte
				lig = (int)i;
		ASSERT_GE(lig, 0);
		hb_position_t carets[2];
		unsigned n = 2;
		ASSERT_EQ(hb_ot_layout_get_ligature_carets(font, HB_DIRECTION_RTL, info[lig].codepoint, 0, &n, carets), 1u);
		const std::vector<layout_placed> g = layout_glyphs(f, t.c_str(), 0, 0, &s);
		float advance = 0;
		for (const layout_placed &p : g)
			if (p.cluster == 1)
				advance = p.advance;
		ASSERT_GT(advance, 0);
		const double scale = advance / pos[lig].x_advance;
		// The ligature runs right to left: lam (its start) on the right,
		// from its left edge, the end of alef.
		const float left = caret(f, t, s, 6, 1).x, right = caret(f, t, s, 2, 0).x;
		EXPECT_NEAR(right - left, advance, 1e-2);
		const double gdef = left + carets[0] * scale, even = left + advance / 2;
		ASSERT_GT(std::fabs(gdef - even), 0.03) << "the font's caret is not the middle";
		EXPECT_NEAR(caret(f, t, s, 4, 0).x, gdef, 5e-3);
		EXPECT_NEAR(caret(f, t, s, 4, 1).x, gdef, 5e-3);
		hb_buffer_destroy(buf);
		hb_font_destroy(font);
		hb_face_destroy(face);
		hb_blob_destroy(blob);
		ren_font_close(f);
	}
}

// The rectangles of a range: line-high on its lines, each piece's sides
// at carets of the range's boundaries on that line; a range and the rest
// of the text tile each line, neither overlapping the other.
TEST(EditQueries, SelectionsSpanTheirCaretsAndTileEachLine)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr);
	size_t ranges = 0;
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.text);
		ren_font *f = ren_font_open(fx.r, c.font, c.size);
		ASSERT_NE(f, nullptr);
		const ren_style s = style(c.wrap, c.align, c.valign);
		const char *t = c.text.c_str();
		const std::vector<size_t> bounds = boundaries(c.text);
		const auto rects = [&](size_t a, size_t b) {
			const int n = ren_selection(f, t, &s, a, b, nullptr, 0);
			EXPECT_GE(n, 0) << ren_strerror() << " " << a << ".." << b;
			std::vector<ren_rectf> r((size_t)std::max(n, 0));
			EXPECT_EQ(ren_selection(f, t, &s, a, b, r.data(), n), n);
			return r;
		};
		const auto width = [](const std::vector<ren_rectf> &r, float top) {
			double w = 0;
			for (const ren_rectf &k : r)
				w += k.y == top ? k.w : 0;
			return w;
		};
		const std::vector<ren_rectf> all = rects(0, c.text.size());
		ren_metrics m;
		ASSERT_EQ(ren_font_metrics(f, &m), 0);
		for (size_t i = 0; i < bounds.size(); i++)
			for (size_t j = i + 1; j < bounds.size() && j < i + 6; j++) {
				const size_t a = bounds[i], b = bounds[j];
				const std::vector<ren_rectf> r = rects(a, b);
				EXPECT_EQ(rects(b, a).size(), r.size()) << "swapped";
				// Each side at a caret of a boundary in the range, on its line.
				for (const ren_rectf &k : r) {
					EXPECT_NEAR(k.h, m.line_height, 1e-3);
					EXPECT_GT(k.w, 0);
					bool left = false, right = false;
					for (size_t o = i; o <= j; o++)
						for (int u = 0; u < 2; u++) {
							const ren_caret_info e = caret(f, c.text, s, bounds[o], u);
							if (e.top != k.y)
								continue;
							for (float x : {e.x, e.x2}) {
								left = left || std::fabs(x - k.x) < 1e-3;
								right = right || std::fabs(x - (k.x + k.w)) < 1e-3;
							}
						}
					EXPECT_TRUE(left && right) << a << ".." << b << " at " << k.x << " + " << k.w;
				}
				// With the rest: the whole selection, line by line, no overlap.
				const std::vector<ren_rectf> before = rects(0, a), after = rects(b, c.text.size());
				std::set<float> tops;
				for (const ren_rectf &k : all)
					tops.insert(k.y);
				for (float top : tops)
					EXPECT_NEAR(width(before, top) + width(r, top) + width(after, top), width(all, top), 1e-2)
					    << a << ".." << b << " line at " << top;
				for (const ren_rectf &p : r)
					for (const std::vector<ren_rectf> *other : {&before, &after})
						for (const ren_rectf &q : *other)
							if (p.y == q.y) {
								EXPECT_LE(std::min(p.x + p.w, q.x + q.w) - std::max(p.x, q.x), 1e-3)
								    << a << ".." << b << " overlaps";
							}
				ranges++;
			}
		EXPECT_EQ(rects(bounds[1], bounds[1]).size(), 0u) << "an empty range";
		ren_font_close(f);
	}
	std::printf("selections checked %zu\n", ranges);
}

// Every argument the queries refuse, with REN_INVAL; the moving on
// screen gives the offset back instead.
TEST(EditQueries, RefusedArguments)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const ren_style ok = style();
	ren_style bad_align = style(), bad_wrap = style(-1), bad_flags = style();
	bad_align.align = 99;
	bad_flags.flags = 1u << 30;
	const char *text = "e\xCC\x81 a\r\nb \xC3\xA9";
	const size_t len = strlen(text);
	ren_hit h;
	ren_caret_info k;
	ren_rectf r[4];
	const float nan = NAN, inf = INFINITY;
	struct Refused {
		const char *what;
		std::function<int()> call;
	};
	const Refused cases[] = {
	    {"hit: no font", [&] { return ren_hit_test(nullptr, text, &ok, 0, 0, &h); }},
	    {"hit: no text", [&] { return ren_hit_test(f, nullptr, &ok, 0, 0, &h); }},
	    {"hit: no out", [&] { return ren_hit_test(f, text, &ok, 0, 0, nullptr); }},
	    {"hit: NaN x", [&] { return ren_hit_test(f, text, &ok, nan, 0, &h); }},
	    {"hit: infinite y", [&] { return ren_hit_test(f, text, &ok, 0, -inf, &h); }},
	    {"hit: align out of range", [&] { return ren_hit_test(f, text, &bad_align, 0, 0, &h); }},
	    {"hit: negative wrap", [&] { return ren_hit_test(f, text, &bad_wrap, 0, 0, &h); }},
	    {"hit: unknown flag", [&] { return ren_hit_test(f, text, &bad_flags, 0, 0, &h); }},
	    {"caret: no font", [&] { return ren_caret(nullptr, text, &ok, 0, 0, &k); }},
	    {"caret: no text", [&] { return ren_caret(f, nullptr, &ok, 0, 0, &k); }},
	    {"caret: no out", [&] { return ren_caret(f, text, &ok, 0, 0, nullptr); }},
	    {"caret: past the text", [&] { return ren_caret(f, text, &ok, len + 1, 0, &k); }},
	    {"caret: inside a mark's grapheme", [&] { return ren_caret(f, text, &ok, 1, 0, &k); }},
	    {"caret: inside a code point", [&] { return ren_caret(f, text, &ok, len - 1, 0, &k); }},
	    {"caret: between CR and LF", [&] { return ren_caret(f, text, &ok, 6, 0, &k); }},
	    {"caret: bad style", [&] { return ren_caret(f, text, &bad_align, 0, 0, &k); }},
	    {"selection: no font", [&] { return ren_selection(nullptr, text, &ok, 0, 1, r, 4); }},
	    {"selection: no text", [&] { return ren_selection(f, nullptr, &ok, 0, 3, r, 4); }},
	    {"selection: max below 0", [&] { return ren_selection(f, text, &ok, 0, 3, r, -1); }},
	    {"selection: no rects with max", [&] { return ren_selection(f, text, &ok, 0, 3, nullptr, 1); }},
	    {"selection: end past the text", [&] { return ren_selection(f, text, &ok, 0, len + 1, r, 4); }},
	    {"selection: start inside a grapheme", [&] { return ren_selection(f, text, &ok, 1, 4, r, 4); }},
	    {"selection: end between CR and LF", [&] { return ren_selection(f, text, &ok, 0, 6, r, 4); }},
	    {"selection: empty and past the text", [&] { return ren_selection(f, text, &ok, len + 2, len + 2, r, 4); }},
	    {"selection: bad style", [&] { return ren_selection(f, text, &bad_wrap, 0, 3, r, 4); }},
	};
	for (const Refused &c : cases) {
		ASSERT_EQ(ren_caret(f, text, &ok, 0, 0, &k), 0); // an error to replace
		EXPECT_EQ(c.call(), -1) << c.what;
		EXPECT_STREQ(ren_strerror(), ren_err_msg[REN_INVAL]) << c.what;
	}
	// Taken: the ends, boundaries of a mark's grapheme and of CR LF, no rects with max 0.
	EXPECT_EQ(ren_caret(f, text, &ok, 0, 0, &k), 0);
	EXPECT_EQ(ren_caret(f, text, &ok, len, 1, &k), 0);
	EXPECT_EQ(ren_caret(f, text, &ok, 3, 0, &k), 0);
	EXPECT_EQ(ren_caret(f, text, &ok, 7, 0, &k), 0);
	EXPECT_EQ(ren_selection(f, text, &ok, 0, 3, nullptr, 0), 1);
	EXPECT_EQ(ren_hit_test(f, text, nullptr, -1e30f, -1e30f, &h), 0);
	EXPECT_EQ(h.offset, 0u);
	EXPECT_EQ(ren_hit_test(f, text, nullptr, 1e30f, 1e30f, &h), 0);
	EXPECT_EQ(h.offset, len);
	EXPECT_EQ(h.line, 1);
	// Moving on screen never fails.
	int out = 7;
	EXPECT_EQ(ren_offset_visual(nullptr, text, &ok, 3, 0, 1, &out), 3u);
	EXPECT_EQ(out, 0);
	EXPECT_EQ(ren_offset_visual(f, text, &ok, 1, 1, 1, &out), 1u);
	EXPECT_EQ(out, 1);
	EXPECT_EQ(ren_offset_visual(f, nullptr, &ok, 5, 0, 1, nullptr), 5u);
	ren_font_close(f);
}

// Read back from a draw: the caret between two letters falls in the gap
// between their ink, a letter's own columns are lit, and the whole text's
// selection holds every pixel the draw lights, for each alignment about
// the pen and each vertical alignment.
TEST(EditQueries, CaretsAndSelectionsMatchWhatTheDrawLights)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 24);
	ASSERT_NE(f, nullptr);
	const std::string t = "HIH HIH"; // letters whose ink stays a pixel or more inside their advance
	const float X = 200, Y = 150;
	for (const int align : {REN_ALIGN_LEFT, REN_ALIGN_CENTER, REN_ALIGN_RIGHT})
		for (const int valign : {REN_VALIGN_TOP, REN_VALIGN_BASELINE, REN_VALIGN_MIDDLE, REN_VALIGN_BOTTOM}) {
			SCOPED_TRACE(std::to_string(align) + " " + std::to_string(valign));
			const ren_style s = style(0, align, valign);
			glClear(GL_COLOR_BUFFER_BIT);
			ASSERT_EQ(ren_draw(f, t.c_str(), X, Y, &s), 0);
			ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
			const std::vector<uint8_t> px = coverage_frame(W, H);
			int x0 = W, y0 = H, x1 = -1, y1 = -1;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
					if (px[(size_t)y * W + x] > 0)
						x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
			ASSERT_GE(x1, x0) << "nothing drawn";
			ren_rectf r;
			ASSERT_EQ(ren_selection(f, t.c_str(), &s, 0, t.size(), &r, 1), 1);
			EXPECT_LE(X + r.x, x0);
			EXPECT_GE(X + r.x + r.w, x1 + 1);
			EXPECT_LE(Y + r.y, y0);
			EXPECT_GE(Y + r.y + r.h, y1 + 1);
			const auto column = [&](int x) {
				int lit = 0;
				for (int y = y0; y <= y1; y++)
					lit = std::max(lit, (int)px[(size_t)y * W + x]);
				return lit;
			};
			for (size_t o = 0; o <= t.size(); o++) {
				const ren_caret_info k = caret(f, t, s, o, 0);
				EXPECT_LT(column((int)std::floor(X + k.x)), 32) << "the gap at " << o;
				if (o < t.size() && t[o] != ' ') { // the letter's middle
					const float mid = (k.x + caret(f, t, s, o + 1, 1).x) / 2;
					EXPECT_GT(column((int)std::floor(X + mid)), 128) << "the letter at " << o;
				}
			}
		}
	ren_font_close(f);
}

// A line break between a space and the mark on it (the line-breaking
// algorithm allows one there) leaves a grapheme in two lines: every hit
// test and every step on screen still gives a boundary of the text.
TEST(EditQueries, HitsAndStepsGiveBoundariesWhereALineBreaksInsideAGrapheme)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const std::string t = "words and \xE0\xA5\x8Dmarks on them"; // a virama after the space
	const size_t mark = t.find('\xE0');
	ren_style s = style(70);
	// The line breaks before the mark.
	ASSERT_NE(caret(f, t, s, mark - 1, 0).top, caret(f, t, s, mark + 3, 1).top);
	const std::vector<size_t> bounds = boundaries(t);
	ASSERT_EQ(std::count(bounds.begin(), bounds.end(), mark), 0) << "no boundary before the mark";
	ren_extent e;
	ASSERT_EQ(ren_measure(f, t.c_str(), &s, &e), 0);
	size_t hits = 0;
	for (float y = -5; y < e.height + 5; y += 2)
		for (float x = -5; x < 80; x += 0.5f) {
			const ren_hit h = hit(f, t, s, x, y);
			ASSERT_TRUE(std::binary_search(bounds.begin(), bounds.end(), h.offset)) << x << ", " << y;
			int tr = -1;
			for (int d : {-1, 1}) {
				const size_t o = ren_offset_visual(f, t.c_str(), &s, h.offset, h.trailing, d, &tr);
				ASSERT_TRUE(std::binary_search(bounds.begin(), bounds.end(), o)) << "step " << d << " from " << h.offset;
			}
			hits++;
		}
	EXPECT_GT(hits, 1000u);
}

// Each boundary the moving functions step to is one the queries take: an
// ill-formed sequence is a cluster of its own there too, a mark after it
// included (ICU alone would join the two, as it reads the sequence as
// U+FFFD).
TEST(EditQueries, TakeEveryBoundaryTheMovingFunctionsGive)
{
	GlFixture fx(W, H);
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const ren_style s = style();
	for (const std::string &t : {std::string("a\xFF\xCC\x81" "b"), std::string("\xF0\x9F\x98\xCC\x81x"),
	                            std::string("x\xC3\x28\xCC\x81"), std::string("\xED\xA0\x80\xCC\x81")}) {
		std::vector<size_t> forward = {0};
		while (forward.back() < t.size())
			forward.push_back(ren_offset_next(t.c_str(), forward.back(), REN_BY_GRAPHEME));
		ASSERT_GT(forward.size(), 3u);
		for (const size_t o : forward) {
			ren_caret_info k;
			EXPECT_EQ(ren_caret(f, t.c_str(), &s, o, 0, &k), 0) << "offset " << o << " of " << t.size();
			ren_rectf r[4];
			EXPECT_GE(ren_selection(f, t.c_str(), &s, 0, o, r, 4), 0) << "offset " << o;
		}
		// And no other: a step from each lands on the next.
		for (size_t i = 0; i + 1 < forward.size(); i++) {
			int side;
			const size_t right = ren_offset_visual(f, t.c_str(), &s, forward[i], 0, +1, &side);
			EXPECT_TRUE(std::find(forward.begin(), forward.end(), right) != forward.end()) << right;
		}
	}
}
