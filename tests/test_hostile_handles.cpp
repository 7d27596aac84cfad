// The font handles driven as a hostile host would: long mixed-direction
// runs with tabs at the shaping windows' edges, runs with nowhere safe to
// cut, wrap widths at both ends, a fallback or font closed between a draw
// and its flush, layout limits of a byte, and measures between the draws
// of a batch that overflows its atlas. Each draws what the same text
// draws alone, or at least stays in bounds. A real GL context.
#include "gl_window.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

constexpr int W = 400, H = 300;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const ARABIC = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

static std::vector<uint8_t> frame()
{
	std::vector<uint8_t> px((size_t)W * H * 4);
	glFinish();
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	return px;
}

static void clear()
{
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
}

static std::string utf8(uint32_t cp)
{
	std::string s;
	if (cp < 0x80)
		s += (char)cp;
	else if (cp < 0x800)
		s += (char)(0xC0 | cp >> 6), s += (char)(0x80 | (cp & 63));
	else if (cp < 0x10000)
		s += (char)(0xE0 | cp >> 12), s += (char)(0x80 | (cp >> 6 & 63)), s += (char)(0x80 | (cp & 63));
	else
		s += (char)(0xF0 | cp >> 18), s += (char)(0x80 | (cp >> 12 & 63)), s += (char)(0x80 | (cp >> 6 & 63)),
		    s += (char)(0x80 | (cp & 63));
	return s;
}

// Texts of several windows' length, mixing directions, tabs, marks and
// spaces around the windows' edges (every 4,096 code points, 64 before).
static std::vector<std::string> long_texts()
{
	std::vector<std::string> out;
	const char *pieces[] = {"abc\t", "\xD7\x90\xD7\x91\xD7\x92 ", "\xD8\xA8\xD8\xA8\xD8\xA8", "\t\t",
	                        "e\xCC\x81\xCC\x81", "  ", "\xE4\xB8\x80"};
	for (int k = 0; k < 7; k++) {
		std::string s;
		size_t cps = 0;
		for (size_t i = 0; cps < 3 * 4096 + 100; i++) {
			const char *p = pieces[(i * (size_t)(k + 1) + (cps % 4096 > 4000 ? 3 : 0)) % 7];
			s += p;
			for (const char *c = p; *c; c++)
				cps += ((unsigned char)*c & 0xC0) != 0x80;
		}
		out.push_back(s);
	}
	// One word of joined Arabic letters: nowhere safe to cut.
	std::string joined;
	for (int i = 0; i < 3 * 4096 + 7; i++)
		joined += "\xD8\xA8";
	out.push_back(joined);
	// The same inside an RTL paragraph with tabs at the windows' edges.
	std::string tabs;
	for (int i = 0; i < 3 * 4096 + 7; i++)
		tabs += (i % 4096 == 4095 || i % 4096 == 4032) ? std::string("\t") : std::string("\xD8\xA8");
	out.push_back(tabs);
	return out;
}

TEST(HostileHandles, LongMixedRunsAtEveryWrapAndAlignStayInBounds)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 14);
	ren_font *ar = ren_font_open(fx.r, ARABIC, 14);
	ren_font *cjk = ren_font_open(fx.r, CJK, 14);
	ASSERT_TRUE(f && ar && cjk);
	ASSERT_EQ(ren_font_add_fallback(f, ar), 0);
	ASSERT_EQ(ren_font_add_fallback(f, cjk), 0);
	const float wraps[] = {0, 0.001f, 1, 7, 300, 1e9f, FLT_MAX};
	for (const std::string &t : long_texts())
		for (float wrap : wraps)
			for (int align = REN_ALIGN_LEFT; align <= REN_ALIGN_RIGHT; align++) {
				ren_style s = {};
				s.color = ren_color{255, 255, 255, 255};
				s.wrap_width = wrap;
				s.align = align;
				ren_extent e;
				ASSERT_EQ(ren_measure(f, t.c_str(), &s, &e), 0) << ren_strerror();
				EXPECT_GE(e.lines, 1);
				if (wrap >= 300 && wrap < 1e9f) {
					EXPECT_LE(e.advance, wrap + 0.5f) << "wrap " << wrap << " align " << align;
				}
				ASSERT_EQ(ren_draw(f, t.c_str(), 10, 10, &s), 0) << ren_strerror();
			}
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
}

static long lit(const std::vector<uint8_t> &px)
{
	long n = 0;
	for (size_t i = 0; i < px.size(); i += 4)
		n += px[i] > 0;
	return n;
}

// Labels of new ideographs, each line its own: enough at 64 px in a 64 KiB
// atlas to overflow it many times in one batch.
static std::vector<std::string> labels(int n, int each, uint32_t base)
{
	std::vector<std::string> out;
	for (int i = 0; i < n; i++) {
		std::string s;
		for (int k = 0; k < each; k++)
			s += utf8(base + (uint32_t)(i * each + k));
		out.push_back(s);
	}
	return out;
}

// Draws label i at its row; measures, a second font's draws and a closed
// fallback in between when asked.
static void draw_labels(ren_font *f, const std::vector<std::string> &ls, bool measure)
{
	for (size_t i = 0; i < ls.size(); i++) {
		const float y = (float)(i % 4) * 70;
		if (measure) {
			ren_extent e;
			ASSERT_EQ(ren_measure(f, ls[(i + 3) % ls.size()].c_str(), nullptr, &e), 0);
		}
		ren_style s = {};
		s.color = ren_color{255, 255, 255, 255};
		ren_rect clip = {0, (int)y, W, 70};
		s.clip = &clip;
		ASSERT_EQ(ren_draw(f, ls[i].c_str(), 5, y, &s), 0) << ren_strerror();
	}
}

TEST(HostileHandles, MeasuresBetweenOverflowingDrawsChangeNoPixel)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ASSERT_EQ(ren_renderer_set_atlas_limit(fx.r, 64 << 10), 0);
	ren_font *f = ren_font_open(fx.r, CJK, 64);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const std::vector<std::string> ls = labels(40, 6, 0x4E00);
	clear();
	draw_labels(f, ls, false);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	const std::vector<uint8_t> want = frame();
	EXPECT_GT(lit(want), 1000);
	ren_font_close(f);
	f = ren_font_open(fx.r, CJK, 64);
	clear();
	draw_labels(f, ls, true);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	EXPECT_TRUE(frame() == want);
	// Again, the atlas as the first batch left it.
	clear();
	draw_labels(f, ls, true);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	EXPECT_TRUE(frame() == want);
}

// A font closed between its overflowing draws and the flush draws nothing
// and frees everything; another font's quads in the same batch draw.
TEST(HostileHandles, FontClosedWithOverflowSegmentsBeforeTheFlush)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ASSERT_EQ(ren_renderer_set_atlas_limit(fx.r, 64 << 10), 0);
	ren_font *keep = ren_font_open(fx.r, CJK, 64);
	ren_font *gone = ren_font_open(fx.r, CJK, 64);
	ASSERT_TRUE(keep && gone);
	const std::vector<std::string> ls = labels(40, 6, 0x4E00);
	clear();
	draw_labels(keep, ls, false);
	ASSERT_EQ(ren_flush(fx.r), 0);
	const std::vector<uint8_t> want = frame();
	clear();
	draw_labels(gone, labels(40, 6, 0x5E00), true);
	draw_labels(keep, ls, false);
	ren_font_close(gone);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	EXPECT_TRUE(frame() == want);
}

// A fallback closed between a draw that took glyphs from it and the flush:
// its quads go with it, the font's draw and later layouts stay right.
TEST(HostileHandles, FallbackClosedBetweenDrawAndFlush)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 20);
	ren_font *cjk = ren_font_open(fx.r, CJK, 20);
	ASSERT_TRUE(f && cjk);
	ASSERT_EQ(ren_font_add_fallback(f, cjk), 0);
	const char *text = "ab\xE4\xB8\x80\xE4\xB8\x81 cd\t\xD7\x90\xD7\x91";
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 30;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(ren_draw(f, text, 10, 10, &s), 0);
	ren_extent before;
	ASSERT_EQ(ren_measure(f, text, &s, &before), 0);
	ren_font_close(cjk);
	ren_extent after;
	ASSERT_EQ(ren_measure(f, text, &s, &after), 0);
	ASSERT_EQ(ren_draw(f, text, 10, 100, &s), 0);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	EXPECT_GE(after.lines, 1);
}

// Layout limits of nothing, a byte and a layout's size: every draw and
// measure as at the default, whichever are kept.
TEST(HostileHandles, TinyLayoutLimitsDrawAsTheDefault)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 200;
	const char *texts[] = {"", "a", "hello world, a few words", "\xD7\x90\xD7\x91 abc\tdef", "x"};
	ren_font *ref = ren_font_open(fx.r, SANS, 16);
	std::vector<std::vector<uint8_t>> want;
	for (const char *t : texts) {
		clear();
		ASSERT_EQ(ren_draw(ref, t, 10, 10, &s), 0);
		ASSERT_EQ(ren_flush(fx.r), 0);
		want.push_back(frame());
	}
	for (size_t limit : {(size_t)0, (size_t)1, (size_t)200, (size_t)400, (size_t)700, (size_t)1000, (size_t)3000}) {
		ASSERT_EQ(ren_renderer_set_layout_limit(fx.r, limit), 0);
		ren_font *f = ren_font_open(fx.r, SANS, 16);
		ASSERT_NE(f, nullptr);
		for (int round = 0; round < 3; round++)
			for (size_t i = 0; i < sizeof texts / sizeof *texts; i++) {
				clear();
				ren_extent e;
				ASSERT_EQ(ren_measure(f, texts[i], &s, &e), 0);
				ASSERT_EQ(ren_draw(f, texts[i], 10, 10, &s), 0);
				ASSERT_EQ(ren_flush(fx.r), 0);
				EXPECT_TRUE(frame() == want[i]) << "limit " << limit << " text " << i;
				EXPECT_LE(f->layouts.bytes, limit);
			}
		ren_font_close(f);
	}
}

// Bytes no encoder writes: lone and paired surrogates, overlong forms,
// bidirectional controls nested past ICU's depth, isolates left open,
// marks with no base, at the windows' edges and across paragraphs.
TEST(HostileHandles, MalformedAndDeeplyNestedTextsDrawAndMeasure)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 12);
	ren_font *ar = ren_font_open(fx.r, ARABIC, 12);
	ASSERT_TRUE(f && ar);
	ASSERT_EQ(ren_font_add_fallback(f, ar), 0);
	std::vector<std::string> texts;
	std::string s;
	for (int i = 0; i < 300; i++)
		s += "\xE2\x80\xAB" "a" "\xE2\x80\xAE" "\xD7\x90" "\xE2\x81\xA7"; // RLE, RLO, RLI
	texts.push_back(s);
	texts.push_back(std::string(5000, '\t') + "\xD7\x90");
	s.clear();
	for (int i = 0; i < 9000; i++)
		s += "\xCC\x81"; // U+0301 with no base
	texts.push_back(s);
	s.clear();
	for (int i = 0; i < 3000; i++)
		s += "\xED\xA0\x80\xED\xB0\x80\xC0\x80\xF4\x90\x80\x80\xFF\xD7\x90 \r\n\r\xE2\x80\xA9";
	texts.push_back(s);
	s.clear();
	for (int i = 0; i < 9000; i++)
		s += i % 2 ? "\xD8\xA8" : "\xE2\x80\x8D"; // joined by ZWJs
	texts.push_back(s);
	for (const std::string &t : texts)
		for (float wrap : {0.0f, 1.0f, 50.0f})
			for (int align = REN_ALIGN_LEFT; align <= REN_ALIGN_RIGHT; align++) {
				ren_style st = {};
				st.color = ren_color{255, 255, 255, 255};
				st.wrap_width = wrap, st.align = align;
				ren_extent e;
				ASSERT_EQ(ren_measure(f, t.c_str(), &st, &e), 0) << ren_strerror();
				ASSERT_EQ(ren_draw(f, t.c_str(), 100, 100, &st), 0) << ren_strerror();
			}
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
}

// Labels of mixed directions and fonts at 90 px in 64 KiB atlases, each
// drawn alone and flushed, then all in one batch (every atlas overflowing
// many times, most of its glyphs rasterised again at the flush), with
// measures between: the same pixels.
TEST(HostileHandles, MixedLabelsInOverflowingBatchDrawAsAlone)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ASSERT_EQ(ren_renderer_set_atlas_limit(fx.r, 64 << 10), 0);
	ren_font *f = ren_font_open(fx.r, SANS, 90);
	ren_font *cjk = ren_font_open(fx.r, CJK, 90);
	ASSERT_TRUE(f && cjk) << ren_strerror();
	ASSERT_EQ(ren_font_add_fallback(f, cjk), 0);
	std::vector<std::string> ls;
	const char *latin = "AbcdEfghIjklMnopQrstUvwxYz";
	for (int i = 0; i < 24; i++) {
		std::string s;
		for (int k = 0; k < 5; k++)
			s += latin[(i * 5 + k) % 26];
		s += utf8(0x5D0 + (uint32_t)i % 27) + utf8(0x5D0 + (uint32_t)(i + 5) % 27) + "\t" + utf8(0x4E00 + (uint32_t)i * 3) +
		     utf8(0x4E01 + (uint32_t)i * 3) + utf8(0x4E02 + (uint32_t)i * 3);
		ls.push_back(s);
	}
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	ren_rect clip = {0, 0, W, 150};
	s.clip = &clip;
	s.align = REN_ALIGN_RIGHT;
	s.wrap_width = 390;
	ren_style below = s; // the rest below the top's box
	ren_rect under = {0, 150, W, H - 150};
	below.clip = &under;
	// Every label drawn alone at the top, then the whole batch; the top's
	// first label compared each time, in an overflow segment.
	for (size_t last = 0; last < ls.size(); last += 5) {
		clear();
		ASSERT_EQ(ren_draw(f, ls[last].c_str(), 0, 10, &s), 0);
		ASSERT_EQ(ren_flush(fx.r), 0);
		const std::vector<uint8_t> want = frame();
		clear();
		for (size_t i = 0; i < ls.size(); i++) {
			ren_extent e;
			ASSERT_EQ(ren_measure(f, ls[(i * 7) % ls.size()].c_str(), &s, &e), 0);
			const size_t k = (last + i) % ls.size(); // from last on: in the first segment
			ASSERT_EQ(ren_draw(f, ls[k].c_str(), 0, k == last ? 10 : 160, k == last ? &s : &below), 0);
		}
		EXPECT_GT(f->segments.size(), 2u);
		EXPECT_GT(cjk->segments.size(), 2u);
		EXPECT_GT(f->segment_bytes, 0u); // some copied, the rest rasterised again
		ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
		std::vector<uint8_t> got = frame();
		long wrong = 0;
		for (size_t y = 0; y < (size_t)H; y++) // the top 150 rows: GL's rows from the bottom
			for (size_t x = 0; x < (size_t)W; x++)
				if (y >= (size_t)H - 150)
					wrong += got[(y * W + x) * 4] != want[(y * W + x) * 4];
		EXPECT_EQ(wrong, 0) << "label " << last;
	}
}

// Draws clipped away whole that overflow the atlas (rows scrolled out of
// a list's box) set nothing aside: no segment, no copy, nothing for the
// flush to rasterise again; the visible label after them draws right.
TEST(HostileHandles, ClippedAwayOverflowingDrawsKeepNoSegment)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ASSERT_EQ(ren_renderer_set_atlas_limit(fx.r, 64 << 10), 0);
	ren_font *f = ren_font_open(fx.r, CJK, 64);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const std::vector<std::string> ls = labels(40, 6, 0x4E00);
	const std::string shown = utf8(0x6000) + utf8(0x6001) + utf8(0x6002);
	clear();
	ASSERT_EQ(ren_draw(f, shown.c_str(), 5, 5, nullptr), 0);
	ASSERT_EQ(ren_flush(fx.r), 0);
	const std::vector<uint8_t> want = frame();
	ren_rect box = {0, 0, W, H};
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.clip = &box;
	clear();
	for (const std::string &l : ls)
		ASSERT_EQ(ren_draw(f, l.c_str(), 5, (float)H + 10, &s), 0); // below the box
	EXPECT_EQ(f->queue.size(), 0u);
	EXPECT_EQ(f->segments.size(), 0u);
	EXPECT_EQ(f->segment_bytes, 0u);
	ASSERT_EQ(ren_draw(f, shown.c_str(), 5, 5, nullptr), 0);
	ASSERT_EQ(ren_flush(fx.r), 0);
	EXPECT_TRUE(frame() == want);
}
