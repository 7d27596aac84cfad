// The font handles' arguments at and past their ranges: clip boxes and pens
// at the int range's ends drawn as they say (read back), style fields
// outside what they define refused by draw and measure alike, and the
// sizes the atlas limit refuses. A real GL context, one process a test.
#include "gl_window.hpp"
#include "layout.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

constexpr int W = 300, H = 120;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The frame's red channel (white text: its coverage), row 0 at the top.
static std::vector<uint8_t> red()
{
	std::vector<uint8_t> rgba((size_t)W * H * 4), r((size_t)W * H);
	glFinish();
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++)
			r[(size_t)y * W + x] = rgba[((size_t)(H - 1 - y) * W + x) * 4];
	return r;
}

static std::vector<uint8_t> drawn(ren_renderer *r, ren_font *f, const char *text, float x, float y,
                                  const ren_style &s)
{
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	EXPECT_EQ(ren_draw(f, text, x, y, &s), 0) << ren_strerror();
	EXPECT_EQ(ren_flush(r), 0) << ren_strerror();
	return red();
}

static long lit(const std::vector<uint8_t> &img)
{
	return std::count_if(img.begin(), img.end(), [](uint8_t v) { return v > 40; });
}

static ren_style white(const ren_rect *clip = nullptr)
{
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.clip = clip;
	return s;
}

// Boxes whose far edges pass INT_MAX, or lie at either end of the range:
// each cuts the unclipped draw to where it lies, summed without overflow.
// An INT_MAX side is no bound.
TEST(IntRange, ClipBoxesAtTheRangesEndsCutAsTheySay)
{
	GlFixture fx(W, H);
	ASSERT_TRUE(fx.window.ok());
	ren_font *f = ren_font_open(fx.r, SANS, 40);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const char *text = "Wg Hello";
	const float px = 5, py = 5;
	const std::vector<uint8_t> whole = drawn(fx.r, f, text, px, py, white());
	ASSERT_GT(lit(whole), 400);
	const ren_rect boxes[] = {
	    {10, 10, INT_MAX, INT_MAX},
	    {0, 0, INT_MAX, INT_MAX},
	    {64, 64, INT_MAX, 0},
	    {64, 0, 0, INT_MAX},
	    {INT_MAX - 5, INT_MAX - 5, 100, 100},
	    {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
	    {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, // ends at -1, off the window
	    {INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX},
	    {INT_MIN, 20, INT_MAX, 15},
	    {40, 25, INT_MAX, 12},
	    {-30, INT_MIN + 1, 100, INT_MAX},
	};
	for (const ren_rect &b : boxes) {
		SCOPED_TRACE(testing::Message() << "clip " << b.x << ", " << b.y << ", " << b.w << ", " << b.h);
		const ren_style s = white(&b);
		const std::vector<uint8_t> cut = drawn(fx.r, f, text, px, py, s);
		long wrong = 0, inside = 0;
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++) {
				const bool in = x >= b.x && (int64_t)x < (int64_t)b.x + b.w && y >= b.y &&
				                (int64_t)y < (int64_t)b.y + b.h;
				const int want = in ? whole[(size_t)y * W + x] : 0;
				inside += in && want > 40;
				if (std::abs(cut[(size_t)y * W + x] - want) > 2 && wrong++ < 5)
					ADD_FAILURE() << "pixel " << x << "," << y << " is " << (int)cut[(size_t)y * W + x]
					              << ", want " << want;
			}
		EXPECT_EQ(wrong, 0);
		if ((int64_t)b.x + b.w >= W && (int64_t)b.y + b.h >= H && b.x <= 0 && b.y <= 0) {
			EXPECT_EQ(inside, lit(whole)) << "a box past the window cuts nothing";
		}
		ren_extent e;
		EXPECT_EQ(ren_measure(f, text, &s, &e), 0) << ren_strerror();
	}
}

// Pens far past the int range, or at its ends, draw nothing in the window
// and succeed, with or without a box there.
TEST(IntRange, PensPastTheRangeDrawNothing)
{
	GlFixture fx(W, H);
	ASSERT_TRUE(fx.window.ok());
	ren_font *f = ren_font_open(fx.r, SANS, 40);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const float pens[][2] = {{FLT_MAX, 5},  {-FLT_MAX, 5},  {5, FLT_MAX},     {5, -FLT_MAX},
	                         {2.2e9f, 5},   {-2.2e9f, 5},   {5, 2.2e9f},      {5, -2.2e9f},
	                         {1e30f, 1e30f}, {-1e30f, -1e30f}, {(float)INT_MAX, (float)INT_MIN}};
	const ren_rect boxes[] = {{INT_MAX - 5, INT_MAX - 5, 100, 100}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
	                          {0, 0, INT_MAX, INT_MAX}};
	for (const auto &p : pens) {
		SCOPED_TRACE(testing::Message() << "pen " << p[0] << ", " << p[1]);
		EXPECT_EQ(lit(drawn(fx.r, f, "Wg\nHello", p[0], p[1], white())), 0);
		for (const ren_rect &b : boxes)
			EXPECT_EQ(lit(drawn(fx.r, f, "Wg\nHello", p[0], p[1], white(&b))), 0);
	}
}

// Every style field outside what it defines, and a clip side negative, is
// refused by the draw and the measure alike with REN_INVAL, queueing
// nothing; the fields' own ends are taken.
TEST(StyleRange, ValuesOutOfRangeAreRefusedByDrawAndMeasure)
{
	GlFixture fx(W, H);
	ASSERT_TRUE(fx.window.ok());
	ren_font *f = ren_font_open(fx.r, SANS, 20);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const ren_rect narrow = {0, 0, -1, 5}, flat = {0, 0, 5, INT_MIN};
	struct Case {
		const char *what;
		void (*set)(ren_style *);
		bool taken;
	};
	const Case cases[] = {
	    {"align 7", [](ren_style *s) { s->align = 7; }, false},
	    {"align -1", [](ren_style *s) { s->align = -1; }, false},
	    {"align past end", [](ren_style *s) { s->align = REN_ALIGN_END + 1; }, false},
	    {"align INT_MIN", [](ren_style *s) { s->align = INT_MIN; }, false},
	    {"valign 99", [](ren_style *s) { s->valign = 99; }, false},
	    {"valign -1", [](ren_style *s) { s->valign = -1; }, false},
	    {"valign past bottom", [](ren_style *s) { s->valign = REN_VALIGN_BOTTOM + 1; }, false},
	    {"direction past right to left", [](ren_style *s) { s->direction = REN_DIR_RTL + 1; }, false},
	    {"direction -1", [](ren_style *s) { s->direction = -1; }, false},
	    {"direction INT_MIN", [](ren_style *s) { s->direction = INT_MIN; }, false},
	    {"flags 0xFFFFFFFF", [](ren_style *s) { s->flags = 0xFFFFFFFFu; }, false},
	    {"the lowest flag not defined", [](ren_style *s) { s->flags = ~LAYOUT_FLAGS & (LAYOUT_FLAGS + 1); }, false},
	    {"flag 1 << 31", [](ren_style *s) { s->flags = 1u << 31; }, false},
	    {"wrap width -1", [](ren_style *s) { s->wrap_width = -1; }, false},
	    {"wrap width -FLT_MIN", [](ren_style *s) { s->wrap_width = -FLT_MIN; }, false},
	    {"wrap width -inf", [](ren_style *s) { s->wrap_width = -INFINITY; }, false},
	    {"wrap width inf", [](ren_style *s) { s->wrap_width = INFINITY; }, false},
	    {"wrap width nan", [](ren_style *s) { s->wrap_width = NAN; }, false},
	    {"align right", [](ren_style *s) { s->align = REN_ALIGN_RIGHT; }, true},
	    {"align end", [](ren_style *s) { s->align = REN_ALIGN_END; }, true},
	    {"direction right to left", [](ren_style *s) { s->direction = REN_DIR_RTL; }, true},
	    {"valign bottom", [](ren_style *s) { s->valign = REN_VALIGN_BOTTOM; }, true},
	    {"every defined flag", [](ren_style *s) { s->flags = REN_NO_LIGATURES | REN_NO_KERNING; }, true},
	    {"every flag taken", [](ren_style *s) { s->flags = LAYOUT_FLAGS; }, true},
	    {"wrap width -0", [](ren_style *s) { s->wrap_width = -0.0f; }, true},
	    {"wrap width FLT_MAX", [](ren_style *s) { s->wrap_width = FLT_MAX; }, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ren_style s = white();
		c.set(&s);
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		ren_extent e;
		ASSERT_EQ(ren_font_open(fx.r, "/nonexistent/font.ttf", 12), nullptr); // another code first
		EXPECT_EQ(ren_draw(f, "Refused", 20, 20, &s), c.taken ? 0 : -1);
		EXPECT_STREQ(ren_strerror(), c.taken ? "Cannot read font file" : "Invalid or NULL arguments");
		ASSERT_EQ(ren_font_open(fx.r, "/nonexistent/font.ttf", 12), nullptr);
		EXPECT_EQ(ren_measure(f, "Refused", &s, &e), c.taken ? 0 : -1);
		EXPECT_STREQ(ren_strerror(), c.taken ? "Cannot read font file" : "Invalid or NULL arguments");
		ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
		if (c.taken) {
			EXPECT_GT(lit(red()), 20);
		} else {
			EXPECT_EQ(lit(red()), 0) << "a refused draw queues nothing";
		}
	}
	for (const ren_rect *clip : {&narrow, &flat}) {
		SCOPED_TRACE(testing::Message() << "clip " << clip->w << " x " << clip->h);
		const ren_style s = white(clip);
		ren_extent e;
		EXPECT_EQ(ren_draw(f, "x", 0, 0, &s), -1);
		ASSERT_EQ(ren_font_open(fx.r, "/nonexistent/font.ttf", 12), nullptr);
		EXPECT_EQ(ren_measure(f, "x", &s, &e), -1);
		EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
	}
}

// The sizes a 64 KiB atlas limit refuses, as the header gives them:
// DejaVu Sans from 105 pixels, Noto Sans CJK from 94, with REN_FONT_SIZE
// and ERANGE; one pixel less opens.
TEST(AtlasLimit, RefusesSizesWhoseGlyphBoxDoesNotFit)
{
	GlFixture fx(W, H);
	ASSERT_TRUE(fx.window.ok());
	ASSERT_EQ(ren_renderer_set_atlas_limit(fx.r, 64 * 1024), 0);
	struct Case {
		const char *path;
		int first_refused;
	};
	for (const Case &c : {Case{SANS, 105}, Case{CJK, 94}}) {
		SCOPED_TRACE(c.path);
		ren_font *f = ren_font_open(fx.r, c.path, c.first_refused - 1);
		EXPECT_NE(f, nullptr) << ren_strerror();
		ren_font_close(f);
		errno = 0;
		EXPECT_EQ(ren_font_open(fx.r, c.path, c.first_refused), nullptr);
		EXPECT_STREQ(ren_strerror(), "Pixel size too large for this font");
		EXPECT_EQ(errno, ERANGE);
	}
}

// The host entry's box at the int range's ends, in a viewport off the
// window's corner: an INT_MAX side is no bound, a box past either end
// draws nothing, summed without overflow.
TEST(IntRange, HostEntryBoxesAtTheRangesEnds)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok());
	ren_options o;
	o.font_path = MONO_FONT;
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	glViewport(20, 10, W - 20, H - 10);
	const auto draw = [](int x, int y, int bw, int bh) {
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		EXPECT_EQ(ren_render_text("Wg Hello\nsecond line", x, y, bw, bh, 12), 0) << ren_strerror();
		return red();
	};
	const std::vector<uint8_t> whole = draw(10, 10, W, H);
	ASSERT_GT(lit(whole), 100);
	struct Case {
		int x, y, w, h;
		bool drawn;
	};
	const Case cases[] = {
	    {10, 10, INT_MAX, INT_MAX, true},
	    {10, 10, INT_MAX, 0, false},
	    {INT_MAX - 5, INT_MAX - 5, 100, 100, false},
	    {INT_MAX, INT_MAX, INT_MAX, INT_MAX, false},
	    {INT_MIN, INT_MIN, INT_MAX, INT_MAX, false},
	    {INT_MIN, 10, INT_MAX, INT_MAX, false},
	    {10, INT_MIN, INT_MAX, INT_MAX, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "box " << c.x << ", " << c.y << ", " << c.w << " x " << c.h);
		const std::vector<uint8_t> img = draw(c.x, c.y, c.w, c.h);
		if (c.drawn) {
			EXPECT_EQ(img, whole);
		} else {
			EXPECT_EQ(lit(img), 0);
		}
	}
	ren_free();
}
