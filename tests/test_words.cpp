// The words a font keeps shaped: a text set from them is glyph for glyph
// what shaping its runs whole gives (indices, clusters, places, phases and
// advances), in fonts that kern and form ligatures, join, make conjuncts,
// place marks after a space and mix directions, a font's words kept or
// not as the run's script lets its lookups reach the space; and the words
// stay within their share of the font's layout limit however many distinct
// words go through. A real GL context, one process a test.
#include "gl_window.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

constexpr int W = 200, H = 100;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const ARABIC = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
static const char *const SERIF_DEVANAGARI = "/usr/share/fonts/truetype/noto/NotoSerifDevanagari-Regular.ttf";
static const char *const SANS_DEVANAGARI = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
static const char *const LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Forgets every word f keeps.
static void forget_words(ren_font *f)
{
	layout_words &w = f->layouts.words;
	w.by_hash.clear();
	w.newest = w.oldest = nullptr;
	w.bytes = 0;
}

// The glyphs of text as f lays it out anew, its words kept or not.
static std::vector<layout_placed> laid_out(ren_font *f, const std::string &text, const ren_style &s, bool words)
{
	layout_forget_all(f);
	f->layouts.words.off = !words;
	return layout_glyphs(f, text.c_str(), 0.25f, 0, &s);
}

static void expect_same(const std::vector<layout_placed> &a, const std::vector<layout_placed> &b, const char *what)
{
	ASSERT_EQ(a.size(), b.size()) << what;
	for (size_t i = 0; i < a.size(); i++) {
		EXPECT_EQ(a[i].font, b[i].font) << what << ", glyph " << i;
		EXPECT_EQ(a[i].index, b[i].index) << what << ", glyph " << i;
		EXPECT_EQ(a[i].cluster, b[i].cluster) << what << ", glyph " << i;
		EXPECT_EQ(a[i].x, b[i].x) << what << ", glyph " << i;
		EXPECT_EQ(a[i].y, b[i].y) << what << ", glyph " << i;
		EXPECT_EQ(a[i].phase, b[i].phase) << what << ", glyph " << i;
		EXPECT_EQ(a[i].advance, b[i].advance) << what << ", glyph " << i;
	}
}

// Each text laid out with its font's words (none kept yet, then kept from
// it and the texts before) and with every run shaped whole; whether the
// font keeps its words, as its lookups reach the space in the text's
// scripts or not.
TEST(Words, SetTextsAsShapingTheirRunsWhole)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	struct Case {
		const char *font, *text;
		unsigned flags;
		const char *language;
		float wrap;
		bool kept; // words kept
	};
	const Case cases[] = {
	    {SANS, "AVAWAY office Te To Yo fi fl ffi, the cat and the hat and the office", 0, nullptr, 0, true},
	    {SANS, "AVAWAY office Te To Yo fi fl ffi, the cat and the hat and the office", REN_NO_LIGATURES, nullptr, 0, true},
	    {SANS, "AVAWAY office Te To Yo fi fl ffi, the cat and the hat and the office", REN_NO_KERNING, nullptr, 0, true},
	    {SANS, "office fish AVA office fish AVA", 0, "tr", 0, true},
	    {SANS, "the same words wrapped: the same words wrapped, the same words", 0, nullptr, 90, true},
	    {SANS, "  two  spaces   and three, a\ttab and\x01 a control  ", 0, nullptr, 0, true},
	    // marks on a space, and after spaces, stay with it
	    {SANS, "a \xCC\x81" "b c \xCC\x88\xCC\x81" "d  \xCC\xA3 e\xCC\x81 \xE2\x80\x8D" "f", 0, nullptr, 0, true},
	    // left to right and right to left in one paragraph, and numbers
	    {SANS, "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D 123 def \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ghi", 0, nullptr, 0, true},
	    {SANS, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc def \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D (12 34) \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 0, nullptr, 0, true},
	    // DejaVu Sans's Arabic lookups reach the space: those runs whole
	    {SANS, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85", 0, nullptr, 0, false},
	    {ARABIC, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 "
	             "\xD9\x84\xD8\xA7 \xD8\xA8\xD9\x90\xD8\xB3\xD9\x92\xD9\x85\xD9\x90 \xD8\xA7\xD9\x84\xD9\x84\xD9\x91\xD9\x8E\xD9\x87\xD9\x90",
	     0, nullptr, 0, true},
	    {ARABIC, "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 abc \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85 \xD9\x84\xD8\xA7 \xD9\x84\xD8\xA7", 0,
	     nullptr, 0, true},
	    // conjuncts, reph and matras
	    {SERIF_DEVANAGARI, "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95 \xE0\xA4\x95\xE0\xA4\xBF "
	                       "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 \xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7",
	     0, nullptr, 0, true},
	    // fonts whose lookups reach the space: shaped whole
	    {SANS_DEVANAGARI, "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\x95 \xE0\xA4\x95\xE0\xA4\xBF", 0,
	     nullptr, 0, false},
	    {LIBERATION, "AVAWAY office Te To Yo, \"A\" 'T' A T Y", 0, nullptr, 0, false},
	};
	for (const char *path : {SANS, ARABIC, SERIF_DEVANAGARI, SANS_DEVANAGARI, LIBERATION}) {
		ren_font *f = ren_font_open(fx.r, path, 16);
		ASSERT_NE(f, nullptr) << path << ": " << ren_strerror();
		for (const Case &c : cases) {
			if (c.font != path)
				continue;
			SCOPED_TRACE(c.text);
			ren_style s = {};
			s.color = ren_color{255, 255, 255, 255};
			s.flags = c.flags, s.language = c.language, s.wrap_width = c.wrap;
			const std::vector<layout_placed> whole = laid_out(f, c.text, s, false);
			expect_same(whole, laid_out(f, c.text, s, true), "with the words kept so far");
			expect_same(whole, laid_out(f, c.text, s, true), "with its own words kept");
			forget_words(f);
			expect_same(whole, laid_out(f, c.text, s, true), "with no word kept");
			EXPECT_EQ(f->layouts.words.bytes > 0, c.kept) << "words kept";
		}
		ren_font_close(f);
	}
}

// Thousands of distinct words through a font, drawn and measured: its
// words stay within their share of its layout limit, and its layouts
// within the rest, the words used lately kept.
TEST(Words, StayWithinTheirShareOfTheLayoutLimit)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	for (size_t limit : {(size_t)RENDERER_LAYOUT_LIMIT, (size_t)256 << 10, (size_t)4 << 10}) {
		SCOPED_TRACE(limit);
		ASSERT_EQ(ren_renderer_set_layout_limit(fx.r, limit), 0);
		ren_font *f = ren_font_open(fx.r, SANS, 14);
		ASSERT_NE(f, nullptr);
		const layout_words &w = f->layouts.words;
		size_t most = 0;
		std::string last;
		for (int t = 0; t < 300; t++) {
			std::string text;
			for (int i = 0; i < 50; i++) {
				int n = t * 50 + i;
				std::string word;
				for (; n > 0 || word.empty(); n /= 26)
					word += (char)('a' + n % 26);
				last = word + (i % 7 == 6 ? "ed " : "s ");
				text += last;
			}
			ren_extent e;
			if (t % 2 == 0)
				ASSERT_EQ(ren_measure(f, text.c_str(), nullptr, &e), 0);
			else
				ASSERT_EQ(ren_draw(f, text.c_str(), 0, 0, nullptr), 0);
			ASSERT_LE(w.bytes, layout_words_limit(limit));
			ASSERT_LE(w.bytes + f->layouts.bytes, limit);
			most = std::max(most, w.bytes);
		}
		ASSERT_EQ(ren_flush(fx.r), 0);
		size_t bytes = 0, count = 0;
		for (const layout_word *k = w.oldest; k != nullptr; k = k->newer)
			bytes += k->bytes, count++;
		EXPECT_EQ(bytes, w.bytes) << "the sum kept as words go";
		EXPECT_EQ(count, w.by_hash.size());
		if (layout_words_limit(limit) >= 4096) {
			EXPECT_GT(most, layout_words_limit(limit) * 3 / 4) << "the share is used";
			ASSERT_NE(w.newest, nullptr);
			EXPECT_EQ(w.newest->glyphs.size(), last.size()) << "the last word, kept";
		}
		ren_font_close(f);
	}
}
