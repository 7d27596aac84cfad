// The layouts a font keeps: within its byte limit, the least recently used
// forgotten first and never the whole set; a layout larger than the limit
// drawn right and not kept; none kept at a limit of 0; closing a font
// forgets only the layouts it took part in as a fallback, and those lay
// out again without it. A real GL context, one process a test.
#include "gl_window.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr int W = 400, H = 300;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// What one draw of text in style s at (10, 10) lights, on black.
static std::vector<uint8_t> drawn(ren_renderer *r, ren_font *f, const std::string &text, const ren_style *s)
{
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	EXPECT_EQ(ren_draw(f, text.c_str(), 10, 10, s), 0) << ren_strerror();
	EXPECT_EQ(ren_flush(r), 0) << ren_strerror();
	std::vector<uint8_t> px((size_t)W * H * 4);
	glFinish();
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	return px;
}

static long lit(const std::vector<uint8_t> &px)
{
	long n = 0;
	for (size_t i = 0; i < px.size(); i += 4)
		n += px[i] > 0;
	return n;
}

// The i-th of many distinct rows of one length, as a file list shows them.
static std::string row(int i)
{
	char buf[64];
	snprintf(buf, sizeof buf, "notes-%04d.txt  %5d KB", i, (i * 37) % 10000);
	return buf;
}

static bool failed_with(REN_ERR code)
{
	return strcmp(ren_strerror(), ren_err_msg[code]) == 0;
}

// The limit is a renderer's setting for the fonts it opens after; a text
// laid out larger than a font's limit (or any at 0) is drawn and measured
// as one kept would be, and not kept, and the layouts kept before it stay.
TEST(KeptLayouts, ALayoutPastTheLimitIsDrawnRightAndNotKept)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	EXPECT_EQ(ren_renderer_set_layout_limit(nullptr, 1 << 20), -1);
	EXPECT_TRUE(failed_with(REN_INVAL));
	ren_font *keeps = ren_font_open(fx.r, SANS, 16); // the default limit
	ASSERT_NE(keeps, nullptr);
	EXPECT_EQ(keeps->layouts.limit, RENDERER_LAYOUT_LIMIT);
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 380;
	// About 1,600 glyphs in 16 lines: 64 KB of glyphs laid out.
	std::string text;
	while (text.size() < 1600)
		text += "Every frame a long log line ";
	const std::string small = "kept";
	const std::vector<uint8_t> want = drawn(fx.r, keeps, text, &s);
	EXPECT_GT(lit(want), 3000);
	EXPECT_TRUE(layout_is_kept(keeps, text.c_str(), &s));
	ren_extent want_e;
	ASSERT_EQ(ren_measure(keeps, text.c_str(), &s, &want_e), 0);

	for (const size_t limit : {(size_t)16 << 10, (size_t)0}) {
		SCOPED_TRACE(limit);
		ASSERT_EQ(ren_renderer_set_layout_limit(fx.r, limit), 0);
		ren_font *f = ren_font_open(fx.r, SANS, 16);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(keeps->layouts.limit, RENDERER_LAYOUT_LIMIT) << "a font open before keeps its own";
		drawn(fx.r, f, small, &s);
		EXPECT_EQ(layout_is_kept(f, small.c_str(), &s), limit > 0);
		for (int pass = 0; pass < 2; pass++) {
			EXPECT_EQ(drawn(fx.r, f, text, &s), want) << "pass " << pass;
			ren_extent e;
			ASSERT_EQ(ren_measure(f, text.c_str(), &s, &e), 0);
			EXPECT_EQ(memcmp(&e, &want_e, sizeof e), 0);
			EXPECT_FALSE(layout_is_kept(f, text.c_str(), &s));
			EXPECT_EQ(layout_is_kept(f, small.c_str(), &s), limit > 0) << "what was kept stays";
			EXPECT_LE(f->layouts.bytes, limit);
		}
		ren_font_close(f);
	}
}

// Past the limit the least recently used layouts go, one at a time, and
// a layout drawn or measured lately stays; many small texts are all kept.
TEST(KeptLayouts, TheLeastRecentlyUsedGoFirst)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *probe = ren_font_open(fx.r, SANS, 14);
	ASSERT_NE(probe, nullptr);
	const std::vector<layout_placed> glyphs = layout_glyphs(probe, row(0).c_str(), 0, 0, nullptr);
	const size_t one = probe->layouts.bytes;
	EXPECT_GE(one, row(0).size() + glyphs.size() * sizeof(layout_glyph)) << "its text and glyphs at least";
	// A layout drawn keeps its quads too.
	ASSERT_EQ(ren_draw(probe, row(0).c_str(), 0, 0, nullptr), 0);
	const size_t drawn = probe->layouts.bytes;
	EXPECT_GE(drawn, one + glyphs.size() / 2 * sizeof(layout_quad)) << "its quads at least";
	// Every row of the same length lays out in about as many bytes: room
	// for ten, beside the shaped words' share; the quads of drawn ones give
	// way first, a layout only once none are left.
	const size_t room = 10 * one + one / 2;
	size_t limit = room;
	while (limit - layout_words_limit(limit) < room)
		limit++;
	ASSERT_EQ(ren_renderer_set_layout_limit(fx.r, limit), 0);
	ren_font *f = ren_font_open(fx.r, SANS, 14);
	ASSERT_NE(f, nullptr);
	ren_extent e;
	const auto use = [&](int i, bool measure) {
		if (measure)
			ASSERT_EQ(ren_measure(f, row(i).c_str(), nullptr, &e), 0);
		else
			ASSERT_EQ(ren_draw(f, row(i).c_str(), 0, 0, nullptr), 0);
		ASSERT_LE(f->layouts.bytes, f->layouts.limit);
	};
	const auto kept = [&](int i) { return layout_is_kept(f, row(i).c_str(), nullptr); };
	for (int i = 0; i < 10; i++)
		use(i, i % 2 != 0);
	for (int i = 0; i < 10; i++)
		EXPECT_TRUE(kept(i)) << i;
	use(0, false); // 0 and 1 used lately, 2 the least lately
	use(1, true);
	use(10, false);
	EXPECT_FALSE(kept(2));
	for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10})
		EXPECT_TRUE(kept(i)) << i;
	use(11, true);
	use(12, false);
	EXPECT_FALSE(kept(3));
	EXPECT_FALSE(kept(4));
	for (int i : {0, 1, 5, 6, 7, 8, 9, 10, 11, 12})
		EXPECT_TRUE(kept(i)) << i;
	ASSERT_EQ(ren_flush(fx.r), 0);

	// 2,000 rows are far under the default limit: every one stays kept as
	// they are drawn, whatever their count.
	ASSERT_EQ(ren_renderer_set_layout_limit(fx.r, RENDERER_LAYOUT_LIMIT), 0);
	ren_font *list = ren_font_open(fx.r, SANS, 14);
	ASSERT_NE(list, nullptr);
	for (int i = 0; i < 2000; i++)
		ASSERT_EQ(ren_draw(list, row(i).c_str(), 0, 0, nullptr), 0);
	ASSERT_EQ(ren_flush(fx.r), 0);
	int forgotten = 0;
	for (int i = 0; i < 2000; i++)
		forgotten += !layout_is_kept(list, row(i).c_str(), nullptr);
	EXPECT_EQ(forgotten, 0);
	EXPECT_LE(list->layouts.bytes, RENDERER_LAYOUT_LIMIT);
}

// Closing a font forgets only the layouts whose glyphs it gave as a
// fallback: a font that has it as no fallback, or a text that took
// nothing from it, keeps its layouts; what it gave lays out again
// without it, drawn as a font that never had it draws it.
TEST(KeptLayouts, ClosingAFontForgetsOnlyTheLayoutsItTookPartIn)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 20), *cjk = ren_font_open(fx.r, CJK, 20);
	ren_font *other = ren_font_open(fx.r, SERIF, 20), *alone = ren_font_open(fx.r, SANS, 20);
	ASSERT_TRUE(f != nullptr && cjk != nullptr && other != nullptr && alone != nullptr);
	ASSERT_EQ(ren_font_add_fallback(f, cjk), 0);
	ASSERT_EQ(ren_font_add_fallback(other, cjk), 0);
	const std::string mixed = "Hi \xE4\xB8\xAD\xE6\x96\x87!", latin = "Hi there!";
	const std::vector<uint8_t> with_cjk = drawn(fx.r, f, mixed, nullptr);
	drawn(fx.r, f, latin, nullptr);
	drawn(fx.r, other, latin, nullptr);
	drawn(fx.r, cjk, mixed, nullptr);
	const std::vector<uint8_t> without = drawn(fx.r, alone, mixed, nullptr);
	ASSERT_NE(with_cjk, without);

	// A tooltip's font, open for a frame.
	ren_font *tip = ren_font_open(fx.r, SERIF, 12);
	ASSERT_NE(tip, nullptr);
	drawn(fx.r, tip, "tooltip", nullptr);
	ren_font_close(tip);
	EXPECT_TRUE(layout_is_kept(f, mixed.c_str(), nullptr));
	EXPECT_TRUE(layout_is_kept(f, latin.c_str(), nullptr));
	EXPECT_TRUE(layout_is_kept(other, latin.c_str(), nullptr));
	EXPECT_TRUE(layout_is_kept(cjk, mixed.c_str(), nullptr));
	EXPECT_TRUE(layout_is_kept(alone, mixed.c_str(), nullptr));

	// The fallback itself.
	ren_font_close(cjk);
	EXPECT_FALSE(layout_is_kept(f, mixed.c_str(), nullptr)) << "it drew two of its glyphs";
	EXPECT_TRUE(layout_is_kept(f, latin.c_str(), nullptr)) << "it drew none of these";
	EXPECT_TRUE(layout_is_kept(other, latin.c_str(), nullptr));
	EXPECT_TRUE(layout_is_kept(alone, mixed.c_str(), nullptr));
	EXPECT_EQ(drawn(fx.r, f, mixed, nullptr), without);
	for (const layout_placed &g : layout_glyphs(f, mixed.c_str(), 0, 0, nullptr))
		EXPECT_EQ(g.font, f);
	size_t bytes = 0;
	for (const layout_kept *l = f->layouts.oldest; l != nullptr; l = l->newer)
		bytes += l->bytes;
	EXPECT_EQ(bytes, f->layouts.bytes) << "the sum kept as layouts go";
}

// A kept layout's draw keeps its quads, and a draw of it again at a pen
// with the same fractions of a pixel queues them moved, in the draw's
// colour and clip box, keeping its glyphs' places for the batch. Each
// case draws a label (a Latin and a CJK fallback glyph among it) one way,
// then another, and the second must light what a fresh font's draw of it
// lights: at the same pen, whole pixels on, a quarter pixel on (laid out
// afresh), in another colour and clip box, after the atlas has given the
// label's places to other glyphs, and in a batch that overflows after it.
TEST(KeptLayouts, QuadsDrawnAgainAsAFreshFontDrawsThem)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ASSERT_EQ(ren_renderer_set_atlas_limit(fx.r, 64 << 10), 0);
	const std::string label = "Quads kept \xE9\xAA\xA8 again"; // U+9AA8 from the fallback
	const ren_rect box = {40, 30, 120, 14};
	struct Case {
		const char *what;
		float x, y;
		ren_color color;
		const ren_rect *clip;
		bool evict, overflow; // between the draws: the label's places taken; after the second: many new glyphs
	};
	const Case cases[] = {
	    {"the same pen", 20, 30, {255, 255, 255, 255}, nullptr, false, false},
	    {"whole pixels on", 57, 71, {255, 255, 255, 255}, nullptr, false, false},
	    {"a quarter pixel on", 20.25f, 30, {255, 255, 255, 255}, nullptr, false, false},
	    {"another colour and clip box", 20, 30, {255, 90, 0, 200}, &box, false, false},
	    {"its places taken", 20, 30, {255, 255, 255, 255}, nullptr, true, false},
	    {"an overflowing batch after it", 20, 30, {255, 255, 255, 255}, nullptr, false, true},
	};
	// 800 ideographs at 64 px: past the 64 KiB atlas several times.
	std::string many;
	for (uint32_t c = 0x4E00; c < 0x4E00 + 800; c++) {
		const char b[4] = {(char)(0xE0 | c >> 12), (char)(0x80 | (c >> 6 & 0x3F)), (char)(0x80 | (c & 0x3F)), 0};
		many += b;
	}
	const auto frame = [&](ren_font *f, ren_font *big, const Case &c) {
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		ren_style s = {};
		s.color = c.color;
		s.clip = c.clip;
		EXPECT_EQ(ren_draw(f, label.c_str(), c.x, c.y, &s), 0) << ren_strerror();
		if (c.overflow) { // drawn off the window, under the label
			EXPECT_EQ(ren_draw(big, many.c_str(), 0, 400, nullptr), 0);
			EXPECT_EQ(ren_draw(f, many.c_str(), 0, 400, nullptr), 0);
		}
		EXPECT_EQ(ren_flush(fx.r), 0) << ren_strerror();
		std::vector<uint8_t> px((size_t)W * H * 4);
		glFinish();
		glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
		return px;
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const auto open = [&] {
			ren_font *f = ren_font_open(fx.r, SANS, 14), *cjk = ren_font_open(fx.r, CJK, 14);
			EXPECT_EQ(ren_font_add_fallback(f, cjk), 0);
			return std::make_pair(f, cjk);
		};
		const auto [f, cjk] = open();
		ren_font *big = ren_font_open(fx.r, CJK, 64);
		ASSERT_NE(big, nullptr);
		frame(f, big, cases[0]); // drawn once, its quads kept
		ASSERT_TRUE(f->layouts.newest != nullptr && f->layouts.newest->drawn.made);
		if (c.evict) {
			const uint64_t moves = f->moves + cjk->moves;
			EXPECT_EQ(ren_draw(f, many.c_str(), 0, 400, nullptr), 0);
			EXPECT_EQ(ren_draw(cjk, many.c_str(), 0, 400, nullptr), 0);
			ASSERT_EQ(ren_flush(fx.r), 0);
			ASSERT_GT(f->moves + cjk->moves, moves) << "no place was taken";
		}
		const std::vector<uint8_t> again = frame(f, big, c);
		ren_font_close(big);
		const auto [g, gcjk] = open();
		ren_font *gbig = ren_font_open(fx.r, CJK, 64);
		const std::vector<uint8_t> fresh = frame(g, gbig, c);
		EXPECT_GT(lit(fresh), 100);
		EXPECT_TRUE(again == fresh);
		for (ren_font *k : {f, cjk, g, gcjk, gbig})
			ren_font_close(k);
	}
}
