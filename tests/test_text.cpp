// The font handles: renderers and fonts a host opens in its own window and
// GL context, text queued and flushed, pixels read back. Each test runs in
// a process of its own.
#include "gl_window.hpp"
#include "glyph.hpp"
#include "renderer.hpp"
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

constexpr int W = 400, H = 300;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The frame's RGB, row 0 at the top.
static std::vector<uint8_t> frame(int w = W, int h = H)
{
	std::vector<uint8_t> rgba((size_t)w * h * 4), rgb((size_t)w * h * 3);
	glFinish();
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			for (int c = 0; c < 3; c++)
				rgb[((size_t)y * w + x) * 3 + c] = rgba[((size_t)(h - 1 - y) * w + x) * 4 + c];
	return rgb;
}

static void clear()
{
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
}

static long lit(const std::vector<uint8_t> &f)
{
	long n = 0;
	for (size_t i = 0; i < f.size(); i += 3)
		n += f[i] > 40 || f[i + 1] > 40 || f[i + 2] > 40;
	return n;
}

static ren_style style(uint8_t r, uint8_t g, uint8_t b, const ren_rect *clip = nullptr)
{
	ren_style s = {};
	s.color = ren_color{r, g, b, 255};
	s.clip = clip;
	return s;
}

// Strings in three fonts and sizes and four colours, one flush: each is
// where its own draw in white puts it, in its colour, and nowhere else.
TEST(Handles, SeveralFontsSizesAndColoursInOneFlush)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	ren_font *fonts[3] = {ren_font_open(r.r, SANS, 14), ren_font_open(r.r, SERIF, 30),
	                      ren_font_open(r.r, MONO_FONT, 20)};
	for (ren_font *f : fonts)
		ASSERT_NE(f, nullptr) << ren_strerror();
	struct Label {
		int font;
		const char *text;
		float x, y;
		ren_color color;
	};
	const Label labels[] = {{0, "Body text, Grüße", 10, 10, {255, 0, 0, 255}},
	                        {1, "Title Ωμέγα", 10, 60, {0, 255, 0, 255}},
	                        {2, "mono() {}", 10, 130, {0, 0, 255, 255}},
	                        {0, "Label in yellow", 200, 200, {255, 255, 0, 255}}};
	std::vector<std::vector<uint8_t>> alone;
	for (const Label &l : labels) {
		clear();
		ASSERT_EQ(ren_draw(fonts[l.font], l.text, l.x, l.y, nullptr), 0) << ren_strerror();
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
		alone.push_back(frame());
		EXPECT_GT(lit(alone.back()), 30) << l.text;
	}
	clear();
	for (const Label &l : labels) {
		ren_style s = {};
		s.color = l.color;
		ASSERT_EQ(ren_draw(fonts[l.font], l.text, l.x, l.y, &s), 0);
	}
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	const std::vector<uint8_t> all = frame();
	int wrong = 0;
	for (size_t p = 0; p < (size_t)W * H; p++) {
		int want[3] = {0, 0, 0};
		for (size_t k = 0; k < std::size(labels); k++) {
			const int cov = alone[k][p * 3]; // white text: red is the coverage
			const uint8_t c[3] = {labels[k].color.r, labels[k].color.g, labels[k].color.b};
			for (int ch = 0; ch < 3; ch++)
				want[ch] += cov * c[ch] / 255;
		}
		for (int ch = 0; ch < 3; ch++)
			if (std::abs(all[p * 3 + ch] - std::min(want[ch], 255)) > 2 && wrong++ < 10)
				ADD_FAILURE() << "pixel " << p % W << "," << p / W << " channel " << ch << " is "
				              << (int)all[p * 3 + ch] << ", want " << want[ch];
	}
	EXPECT_EQ(wrong, 0);
}

// A clip box per string: nothing outside it, inside it the unclipped draw.
TEST(Handles, ClipBoxPerString)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ren_font *f = ren_font_open(r.r, SANS, 40);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const ren_rect boxes[] = {{20, 15, 60, 30}, {150, 100, 1000, 7}, {0, 0, 0, 0}};
	const float pens[][2] = {{10, 10}, {140, 90}, {10, 200}};
	std::vector<uint8_t> whole;
	clear();
	for (const auto &p : pens)
		ren_draw(f, "Clipped Wg", p[0], p[1], nullptr);
	ASSERT_EQ(ren_flush(r.r), 0);
	whole = frame();
	clear();
	for (size_t k = 0; k < std::size(boxes); k++) {
		const ren_style s = style(255, 255, 255, &boxes[k]);
		ASSERT_EQ(ren_draw(f, "Clipped Wg", pens[k][0], pens[k][1], &s), 0);
	}
	ASSERT_EQ(ren_flush(r.r), 0);
	const std::vector<uint8_t> clipped = frame();
	long inside = 0;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			bool in = false;
			for (const ren_rect &b : boxes)
				in = in || (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h);
			const size_t p = ((size_t)y * W + x) * 3;
			if (in) {
				EXPECT_NEAR(clipped[p], whole[p], 2) << x << "," << y;
				inside += clipped[p] > 40;
			} else {
				ASSERT_EQ(clipped[p], 0) << "ink outside the boxes at " << x << "," << y;
			}
		}
	EXPECT_GT(inside, 50);
	const ren_rect bad = {0, 0, -1, 5};
	const ren_style s = style(255, 255, 255, &bad);
	EXPECT_EQ(ren_draw(f, "x", 0, 0, &s), -1);
	EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
}

// The pen: the font's own advances, accumulated in fractions; each bitmap
// at the pen rounded. DejaVu Sans at 96 px: the second H of "HH" starts
// 62 px after the first (advance 1,716 units of 2,048 over the 2,384-unit
// span).
TEST(Handles, PenAdvancesByTheFontsAdvances)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ren_font *f = ren_font_open(r.r, SANS, 96);
	ASSERT_NE(f, nullptr) << ren_strerror();
	clear();
	ASSERT_EQ(ren_draw(f, "HH", 20.25f, 10, nullptr), 0);
	ASSERT_EQ(ren_flush(r.r), 0);
	const std::vector<uint8_t> img = frame();
	// The stems' left edges along a row through the middle of the H.
	std::vector<int> starts;
	const int y = 10 + 60;
	for (int x = 1; x < W; x++)
		if (img[((size_t)y * W + x) * 3] > 127 && img[((size_t)y * W + x - 1) * 3] <= 127)
			starts.push_back(x);
	ASSERT_EQ(starts.size(), 4u);
	EXPECT_EQ(starts[2] - starts[0], 62);
}

// A second renderer in a second window's context draws on its own.
TEST(Handles, SecondRendererInASecondContext)
{
	GlWindow a(W, H), b(200, 100);
	ASSERT_TRUE(a.ok() && b.ok()) << SDL_GetError();
	a.current();
	Renderer ra;
	ren_font *fa = ren_font_open(ra.r, SANS, 20);
	b.current();
	Renderer rb;
	ren_font *fb = ren_font_open(rb.r, SANS, 20);
	ASSERT_TRUE(fa != nullptr && fb != nullptr) << ren_strerror();
	for (int round = 0; round < 2; round++) {
		a.current();
		clear();
		ASSERT_EQ(ren_draw(fa, "first window", 5, 5, nullptr), 0);
		ASSERT_EQ(ren_flush(ra.r), 0) << ren_strerror();
		const long lit_a = lit(frame());
		b.current();
		clear();
		ASSERT_EQ(ren_draw(fb, "second", 5, 5, nullptr), 0);
		ASSERT_EQ(ren_flush(rb.r), 0) << ren_strerror();
		const long lit_b = lit(frame(200, 100));
		EXPECT_GT(lit_a, lit_b) << "each window has its own text";
		EXPECT_GT(lit_b, 30);
	}
	ren_font_close(fb);
	b.current();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	a.current();
}

static std::string greek_cyrillic_latin(size_t n)
{
	std::vector<uint32_t> codes;
	for (uint32_t c = 0x100; c < 0x250 && codes.size() < n; c++)
		codes.push_back(c);
	for (uint32_t c = 0x391; c < 0x3CA && codes.size() < n; c++)
		codes.push_back(c);
	for (uint32_t c = 0x400; c < 0x500 && codes.size() < n; c++)
		codes.push_back(c);
	return utf8(codes);
}

// text in pieces of about bytes bytes each, cut between code points.
static std::vector<std::string> pieces(const std::string &text, size_t bytes)
{
	std::vector<std::string> out;
	for (size_t at = 0; at < text.size();) {
		size_t end = std::min(text.size(), at + bytes);
		while (end < text.size() && ((uint8_t)text[end] & 0xC0) == 0x80)
			end++;
		out.push_back(text.substr(at, end - at));
		at = end;
	}
	return out;
}

// A frame of 400 distinct glyphs drawn again rasterises nothing.
TEST(Handles, RedrawOf400GlyphsRasterisesNothing)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ren_font *f = ren_font_open(r.r, SANS, 16);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const std::string text = greek_cyrillic_latin(400);
	for (int frame_no = 0; frame_no < 3; frame_no++) {
		const uint64_t before = atlas_of(f).rasterised;
		const std::vector<std::string> lines = pieces(text, 200); // about 100 letters each
		for (size_t i = 0; i < lines.size(); i++)
			ASSERT_EQ(ren_draw(f, lines[i].c_str(), 0, (float)i * 20, nullptr), 0);
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
		if (frame_no == 0)
			EXPECT_GE(atlas_of(f).rasterised - before, 390u);
		else
			EXPECT_EQ(atlas_of(f).rasterised, before) << "frame " << frame_no;
	}
}

// 3,000 glyphs of hostile.ttf, each at a glyph's budgets with its edges in
// an order made against the rasteriser's sort: a draw rasterises a few,
// within its work budget and one glyph, and lays the rest out empty with
// their advances; the next draw rasterises more.
TEST(Handles, DrawOfGlyphsAgainstTheSortStopsAtItsBudget)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ren_font *f = ren_font_open(r.r, TEST_FONTS "/hostile.ttf", 12);
	ASSERT_NE(f, nullptr) << ren_strerror();
	std::vector<uint32_t> codes;
	for (uint32_t c = 0x4E00; c < 0x4E00 + 3000; c++)
		codes.push_back(c);
	const std::string text = utf8(codes);
	const uint64_t glyph_most = 65535 + (uint64_t)GLYPH_MAX_RASTER_WORK + (uint64_t)GLYPH_MAX_EDGES * GLYPH_EDGE_COST +
	                            (GLYPH_MAX_COMPARES + 1) / GLYPH_COMPARES_A_UNIT + 1 + GLYPH_COST;
	uint64_t before = atlas_of(f).rasterised;
	for (int draw = 0; draw < 2; draw++) {
		ASSERT_EQ(ren_draw(f, text.c_str(), 0, 20, nullptr), 0) << ren_strerror();
		const uint64_t added = atlas_of(f).rasterised - before;
		EXPECT_GT(added, 0u) << "draw " << draw;
		EXPECT_LT(added, 100u) << "draw " << draw;
		EXPECT_LE(f->spent.work, f->draw_budget.work + glyph_most);
		before = atlas_of(f).rasterised;
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	}
	// Each glyph's advance is 1,000 units, a pixel each, drawn or not.
	ren_extent e;
	ASSERT_EQ(ren_measure(f, text.c_str(), nullptr, &e), 0);
	EXPECT_FLOAT_EQ(e.advance, 3000 * 1000.0f);
}

// A batch with more distinct glyphs than the atlas limit holds still draws
// whole and right: the same frame as the same strings flushed one by one.
TEST(Handles, BatchPastTheAtlasLimitDrawsAsSmallBatches)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_EQ(ren_renderer_set_atlas_limit(r.r, 64 << 10), 0);
	ren_font *f = ren_font_open(r.r, SANS, 48);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const std::vector<std::string> lines = pieces(greek_cyrillic_latin(120), 24);
	clear();
	for (size_t i = 0; i < lines.size(); i++) {
		ASSERT_EQ(ren_draw(f, lines[i].c_str(), 0, (float)(i % 5) * 55, nullptr), 0);
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	}
	const std::vector<uint8_t> small = frame();
	clear();
	for (size_t i = 0; i < lines.size(); i++)
		ASSERT_EQ(ren_draw(f, lines[i].c_str(), 0, (float)(i % 5) * 55, nullptr), 0);
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	const std::vector<uint8_t> one = frame();
	EXPECT_GT(lit(one), 1000);
	int wrong = 0;
	for (size_t p = 0; p < one.size(); p++)
		wrong += std::abs(one[p] - small[p]) > 2;
	EXPECT_EQ(wrong, 0);
	const atlas_info a = atlas_of(f);
	EXPECT_LE((size_t)a.width * (size_t)a.height, (size_t)64 << 10);
}

// 80 draws of 200 new ideographs each at 256 px, one flush: the atlas
// overflows again and again, and each label still lights what a draw of
// it alone lights. Each label is clipped to a cell of its own and placed
// so that a different one of its glyphs shows there.
TEST(Handles, EightyOverflowingDrawsInOneBatchDrawRight)
{
	constexpr int FW = 800, FH = 600, COLS = 10, CW = FW / COLS, CH = FH / 8, LABELS = 80, GLYPHS = 200;
	GlWindow w(FW, FH);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ren_font *f = ren_font_open(r.r, CJK, 256);
	ASSERT_NE(f, nullptr) << ren_strerror();
	struct Label {
		std::string text, shown; // the label, and the glyph of it shown
		float x, y;
		ren_rect cell;
	};
	std::vector<Label> labels;
	for (int i = 0; i < LABELS; i++) {
		std::vector<uint32_t> cps;
		for (int k = 0; k < GLYPHS; k++)
			cps.push_back((uint32_t)(0x4E00 + i * GLYPHS + k));
		Label l;
		l.text = utf8(cps);
		const int k = i * 67 % GLYPHS;
		l.shown = utf8({cps[(size_t)k]});
		l.cell = ren_rect{i % COLS * CW, i / COLS * CH, CW, CH};
		// The glyph's middle, about 0.38 em above the baseline, at the cell's.
		const layout_placed g = layout_glyphs(f, l.text.c_str(), 0, 0, nullptr)[(size_t)k];
		l.x = (float)(l.cell.x + CW / 2 - 128 - g.x);
		l.y = (float)(l.cell.y + CH / 2 + 97 - g.y);
		labels.push_back(l);
	}
	clear();
	for (const Label &l : labels) {
		const ren_style s = style(255, 255, 255, &l.cell);
		ASSERT_EQ(ren_draw(f, l.text.c_str(), l.x, l.y, &s), 0);
	}
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	const std::vector<uint8_t> batch = frame(FW, FH);
	clear();
	for (const Label &l : labels) {
		const ren_style s = style(255, 255, 255, &l.cell);
		const int k = (int)(&l - labels.data()) * 67 % GLYPHS;
		const layout_placed g = layout_glyphs(f, l.text.c_str(), l.x, l.y, nullptr)[(size_t)k];
		const layout_placed alone = layout_glyphs(f, l.shown.c_str(), l.x, l.y, nullptr)[0];
		// At the same quarter pixel as in the label.
		ASSERT_EQ(ren_draw(f, l.shown.c_str(), l.x + (float)(g.x - alone.x) + (float)g.phase / 4, l.y, &s), 0);
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	}
	const std::vector<uint8_t> each = frame(FW, FH);
	for (int i = 0; i < LABELS; i++) {
		const ren_rect c = labels[(size_t)i].cell;
		long lit_cell = 0, wrong = 0;
		for (int y = c.y; y < c.y + c.h; y++)
			for (int x = c.x; x < c.x + c.w; x++)
				for (int ch = 0; ch < 3; ch++) {
					const size_t p = ((size_t)y * FW + (size_t)x) * 3 + (size_t)ch;
					lit_cell += ch == 0 && each[p] > 40;
					wrong += std::abs(batch[p] - each[p]) > 2;
				}
		EXPECT_GT(lit_cell, 100) << "label " << i;
		EXPECT_EQ(wrong, 0) << "label " << i;
	}
}

// Every size from 1 to 256 opens, for a table of fonts (TrueType, CFF, a
// collection), and every glyph drawn sits whole in the atlas: its bitmap
// is the rasteriser's box at that size.
TEST(Handles, EverySizeOpensAndNoGlyphIsCut)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	for (const char *path : {SANS, MONO_FONT, CFF_FONT, CJK}) {
		std::ifstream in(path, std::ios::binary);
		std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
		stbtt_fontinfo info;
		ASSERT_TRUE(stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0))) << path;
		for (int size = 1; size <= 256; size += size < 16 ? 1 : size < 64 ? 7 : 24) {
			ren_font *f = ren_font_open(r.r, path, size);
			ASSERT_NE(f, nullptr) << path << " at " << size << ": " << ren_strerror();
			const std::vector<uint32_t> codes = {'H', 'g', 'j', '@', 0xC5, 0x4E2D};
			ASSERT_EQ(ren_draw(f, utf8(codes).c_str(), 0, 0, nullptr), 0);
			const float scale = stbtt_ScaleForPixelHeight(&info, (float)size);
			for (uint32_t c : codes) {
				const int idx = stbtt_FindGlyphIndex(&info, (int)c);
				int x0, y0, x1, y1, gw, gh;
				stbtt_GetGlyphBitmapBoxSubpixel(&info, idx, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
				if (atlas_glyph_size(f, (uint32_t)idx, &gw, &gh) != 0)
					continue; // drawn empty
				EXPECT_EQ(gw, x1 - x0) << path << " U+" << std::hex << c << std::dec << " at " << size;
				EXPECT_EQ(gh, y1 - y0) << path << " U+" << std::hex << c << std::dec << " at " << size;
			}
			ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
			ren_font_close(f);
		}
	}
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A file opened at many sizes is read and checked once; closing a font
// releases its texture; the file goes with the last font on it.
TEST(Handles, OneFileForManySizesAndCloseReleasesTheTexture)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	std::vector<ren_font *> fonts;
	for (int i = 0; i < 10; i++) {
		fonts.push_back(ren_font_open(r.r, SANS, 10 + 4 * i));
		ASSERT_NE(fonts.back(), nullptr);
		ren_draw(fonts.back(), "a", 0, 0, nullptr);
	}
	EXPECT_EQ(renderer_file_bytes(r.r), (size_t)std::ifstream(SANS, std::ios::binary | std::ios::ate).tellg());
	ASSERT_EQ(ren_flush(r.r), 0);
	const GLuint tex = atlas_of(fonts[3]).texture;
	ASSERT_TRUE(glIsTexture(tex));
	ren_font_close(fonts[3]);
	EXPECT_FALSE(glIsTexture(tex));
	for (ren_font *f : fonts)
		if (f != fonts[3])
			ren_font_close(f);
	EXPECT_EQ(renderer_file_bytes(r.r), 0u);
}

// Failures: a code, errno where a system call failed, and nothing left
// behind (the sanitizer build's leak check sees to that).
TEST(Handles, FailuresGiveACode)
{
	EXPECT_EQ(ren_renderer_create(), nullptr) << "no context current";
	EXPECT_STREQ(ren_strerror(), "GLEW Error");
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr);
	struct Case {
		const char *path;
		int size;
		const char *message;
		int err;
	};
	const std::string dir = testing::TempDir();
	const std::string not_a_font = dir + "/not-a-font.ttf";
	std::ofstream(not_a_font) << "plain text\n";
	const Case cases[] = {
	    {nullptr, 12, "Invalid or NULL arguments", 0},
	    {SANS, 0, "Invalid or NULL arguments", 0},
	    {SANS, 257, "Pixel size too large for this font", ERANGE},
	    {"/nonexistent/font.ttf", 12, "Cannot read font file", ENOENT},
	    {"/usr/share/fonts", 12, "Cannot read font file", EISDIR},
	    {not_a_font.c_str(), 12, "Font Error", EINVAL},
	};
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(ren_font_open(r.r, c.path, c.size), nullptr) << (c.path ? c.path : "null");
		EXPECT_STREQ(ren_strerror(), c.message);
		if (c.err != 0) {
			EXPECT_EQ(errno, c.err) << strerror(errno);
		}
	}
	EXPECT_EQ(ren_font_open_memory(r.r, "x", 1, 12), nullptr);
	EXPECT_STREQ(ren_strerror(), "Font Error");
	EXPECT_EQ(ren_renderer_set_atlas_limit(r.r, 1000), -1);
	EXPECT_EQ(ren_draw(nullptr, "x", 0, 0, nullptr), -1);
	EXPECT_EQ(renderer_file_bytes(r.r), 0u);

	ren_font *f = ren_font_open(r.r, SANS, 12);
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(ren_draw(f, "queued", 0, 0, nullptr), 0);
	SDL_GL_MakeCurrent(w.win, nullptr);
	EXPECT_EQ(ren_flush(r.r), -1);
	EXPECT_STREQ(ren_strerror(), "No current OpenGL context");
	w.current();
	EXPECT_EQ(ren_flush(r.r), 0) << "the queue went with the failed flush";
	unlink(not_a_font.c_str());
}

// By hand: every installed font that the program's start-up loads at 12
// pixels opens at every size from 1 to 256, and "Hg" and its first
// mapped glyph past ASCII are drawn whole there.
TEST(EveryInstalledFont, DISABLED_OpensAtEverySizeAndDrawsWhole)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	long files = 0, opened = 0, skipped = 0;
	for (const auto &entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts")) {
		const std::string path = entry.path().string(), ext = entry.path().extension().string();
		if (ext != ".ttf" && ext != ".otf" && ext != ".ttc")
			continue;
		Renderer r;
		ren_font *probe = ren_font_open(r.r, path.c_str(), 12);
		if (probe == nullptr) {
			skipped++; // not a font the program loads either
			continue;
		}
		ren_font_close(probe);
		files++;
		std::ifstream in(path, std::ios::binary);
		std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
		stbtt_fontinfo info;
		stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0));
		std::vector<uint32_t> codes = {'H', 'g'};
		for (uint32_t c = 0x80; c < 0x30000; c++)
			if (stbtt_FindGlyphIndex(&info, (int)c) != 0) {
				codes.push_back(c);
				break;
			}
		for (int size = 1; size <= 256; size++) {
			ren_font *f = ren_font_open(r.r, path.c_str(), size);
			ASSERT_NE(f, nullptr) << path << " at " << size << ": " << ren_strerror();
			opened++;
			ASSERT_EQ(ren_draw(f, utf8(codes).c_str(), 0, 0, nullptr), 0);
			const float scale = stbtt_ScaleForPixelHeight(&info, (float)size);
			for (uint32_t c : codes) {
				const int idx = stbtt_FindGlyphIndex(&info, (int)c);
				int x0, y0, x1, y1, gw, gh;
				stbtt_GetGlyphBitmapBoxSubpixel(&info, idx, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
				if (atlas_glyph_size(f, (uint32_t)idx, &gw, &gh) == 0 && (x1 > x0 && y1 > y0)) {
					EXPECT_EQ(gw, x1 - x0) << path << " U+" << std::hex << c << std::dec << " at " << size;
					EXPECT_EQ(gh, y1 - y0) << path << " U+" << std::hex << c << std::dec << " at " << size;
				}
			}
			ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
			ren_font_close(f);
		}
	}
	printf("%ld font files, %ld fonts opened and drawn, %ld files refused at 12 px\n", files, opened, skipped);
}
