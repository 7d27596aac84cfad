// The font handles' atlas: glyphs on shelves of their height class (their
// height rounded up to 4 rows, or at large sizes to a 32nd of the font's
// box), shelves opened on free rows and their rows freed once empty, the
// least recently drawn glyphs reclaimed. A real GL context; pixels read
// back and set against a fresh font's.
#include "gl_window.hpp"
#include "renderer.hpp"
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <stb_truetype.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

constexpr int W = 400, H = 300;
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The frame's RGB, row 0 at the bottom.
static std::vector<uint8_t> frame()
{
	std::vector<uint8_t> rgb((size_t)W * H * 3);
	glFinish();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
	return rgb;
}

static void clear()
{
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
}

static long lit(const std::vector<uint8_t> &f)
{
	return std::count_if(f.begin(), f.end(), [](uint8_t v) { return v > 40; });
}

static long differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	long n = 0;
	for (size_t i = 0; i < a.size(); i++)
		n += std::abs(a[i] - b[i]) > 2;
	return n;
}

// A line of text drawn at (x, y).
struct Line {
	std::string text;
	float x, y;
};

// The lines drawn by font f, flushed, and the frame they make.
static std::vector<uint8_t> draw(ren_renderer *r, ren_font *f, const std::vector<Line> &lines)
{
	clear();
	for (const Line &l : lines)
		EXPECT_EQ(ren_draw(f, l.text.c_str(), l.x, l.y, nullptr), 0) << ren_strerror();
	EXPECT_EQ(ren_flush(r), 0) << ren_strerror();
	return frame();
}

// The same lines drawn by a font opened afresh at the default atlas
// limit, which holds them all.
static std::vector<uint8_t> draw_fresh(ren_renderer *r, int size, const std::vector<Line> &lines)
{
	EXPECT_EQ(ren_renderer_set_atlas_limit(r, RENDERER_ATLAS_LIMIT), 0);
	ren_font *fresh = ren_font_open(r, CJK, size);
	EXPECT_NE(fresh, nullptr) << ren_strerror();
	if (fresh == nullptr)
		return {};
	const std::vector<uint8_t> f = draw(r, fresh, lines);
	ren_font_close(fresh);
	return f;
}

// The rows of a glyph's shelf: its height rounded up to 4, or to a 32nd
// of the font's box where that is more, at most the font's box.
static int rows_of(const ren_font *f, int h)
{
	const int step = std::max(4, (f->shelf_h / 32 + 3) / 4 * 4);
	return std::min((h + step - 1) / step * step, f->shelf_h);
}

// Every placed glyph sits inside the atlas; glyphs of one y (one shelf)
// are of one height class and apart by a column, and shelves' rows (y to
// y plus the class) do not meet. From the glyphs alone.
static void expect_classes_apart(const ren_font *f)
{
	std::map<int, std::vector<const atlas_glyph *>> by_y;
	for (const atlas_glyph &g : f->glyphs)
		if (g.placed && g.w > 0) {
			EXPECT_LE(g.x + g.w + 1, f->width);
			EXPECT_LE(g.y + g.h, f->height);
			by_y[g.y].push_back(&g);
		}
	int below = 0; // the first row past the shelf before
	for (auto &[y, shelf] : by_y) {
		const int rows = rows_of(f, shelf[0]->h);
		EXPECT_GE(y, below) << "a shelf at " << y << " meets the one below it";
		below = y + rows;
		std::sort(shelf.begin(), shelf.end(), [](const atlas_glyph *a, const atlas_glyph *b) { return a->x < b->x; });
		for (size_t i = 0; i < shelf.size(); i++) {
			EXPECT_EQ(rows_of(f, shelf[i]->h), rows) << "glyph " << shelf[i]->index << " of height " << shelf[i]->h
			                                         << " on a shelf of " << rows << " rows at " << y;
			if (i > 0) {
				EXPECT_GE(shelf[i]->x, shelf[i - 1]->x + shelf[i - 1]->w + 1) << "on the shelf at " << y;
			}
		}
	}
}

// The shelf at row y, or null.
static const atlas_shelf *shelf_at(const ren_font *f, int y)
{
	for (const atlas_shelf &s : f->shelves)
		if (s.y == y)
			return &s;
	return nullptr;
}

// Every placed glyph sits on a shelf of its class or taller, within the
// width, apart from its neighbours by a column.
static void expect_on_shelves(const ren_font *f)
{
	std::map<int, std::vector<std::pair<int, int>>> taken; // y: x, x past the glyph's column
	for (const atlas_glyph &g : f->glyphs)
		if (g.placed && g.w > 0) {
			const atlas_shelf *s = shelf_at(f, g.y);
			ASSERT_NE(s, nullptr) << "glyph " << g.index << " at " << g.y;
			EXPECT_LE(rows_of(f, g.h), s->h);
			EXPECT_LE(g.x + g.w + 1, f->width);
			taken[g.y].emplace_back(g.x, g.x + g.w + 1);
		}
	for (auto &[y, xs] : taken) {
		std::sort(xs.begin(), xs.end());
		for (size_t i = 1; i < xs.size(); i++)
			EXPECT_GE(xs[i].first, xs[i - 1].second) << "on the shelf at " << y;
	}
}

// The shelves, in order of y, and the free rows tile the atlas's rows;
// each shelf's free spans lie along it, apart. With no shelf every row
// is free, whatever the rows say.
static void expect_rows_tiled(const ren_font *f)
{
	if (f->shelves.empty())
		return;
	std::vector<std::pair<int, int>> taken; // y, rows
	for (const atlas_shelf &s : f->shelves) {
		taken.emplace_back(s.y, s.h);
		int x = 0;
		for (const atlas_span &span : s.spans) {
			EXPECT_GE(span.x, x) << "on the shelf at " << s.y;
			x = span.x + span.w;
		}
		EXPECT_LE(x, f->width);
	}
	for (const atlas_span &r : f->rows)
		taken.emplace_back(r.x, r.w);
	std::sort(taken.begin(), taken.end());
	int y = 0;
	for (const auto &[at, rows] : taken) {
		EXPECT_EQ(at, y) << "rows taken twice or by none";
		y = at + rows;
	}
	EXPECT_EQ(y, f->max_height);
}

static std::vector<uint32_t> ideographs(uint32_t from, size_t n)
{
	std::vector<uint32_t> codes;
	for (uint32_t c = from; codes.size() < n; c++)
		codes.push_back(c);
	return codes;
}

// The font file, read by stb_truetype for the boxes of its glyphs.
struct CjkFile {
	std::vector<uint8_t> file;
	stbtt_fontinfo info;
	CjkFile()
	{
		std::ifstream in(CJK, std::ios::binary);
		file.assign(std::istreambuf_iterator<char>(in), {});
		stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0));
	}
	// The rows of the shelf of code point cp's glyph in font f.
	int rows(const ren_font *f, uint32_t cp) const
	{
		const float scale = stbtt_ScaleForPixelHeight(&info, (float)f->pixel_size);
		int x0, y0, x1, y1;
		stbtt_GetCodepointBitmapBox(&info, (int)cp, scale, scale, &x0, &y0, &x1, &y1);
		return rows_of(f, y1 - y0);
	}
	// Of the first 3,000 ideographs, those of the commonest height class
	// in font f, and in *rows that class.
	std::vector<uint32_t> commonest(const ren_font *f, int *rows) const
	{
		std::map<int, std::vector<uint32_t>> by_class;
		for (uint32_t cp : ideographs(0x4E00, 3000))
			by_class[this->rows(f, cp)].push_back(cp);
		const auto most = std::max_element(by_class.begin(), by_class.end(), [](const auto &a, const auto &b) {
			return a.second.size() < b.second.size();
		});
		*rows = most->first;
		return most->second;
	}
};

// Glyphs of many heights in one draw, dots and marks to ideographs and
// brackets: each on a shelf of its own class.
TEST(Shelves, GlyphsOfEachHeightClassShareShelvesOfTheirOwn)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ren_font *f = ren_font_open(r.r, CJK, 24);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const std::string text = ".-_x" "H" "g|(" "e\xCC\x81\xC3\x85" + utf8(ideographs(0x4E00, 40)) + "[]{}";
	const std::vector<Line> lines = {{text, 0, 30}, {text, 0.25f, 60}, {text, 0.5f, 90}};
	const std::vector<uint8_t> drawn = draw(r.r, f, lines);
	EXPECT_GT(lit(drawn), 1000);
	std::set<int> classes;
	for (const atlas_glyph &g : f->glyphs)
		if (g.placed && g.w > 0)
			classes.insert(rows_of(f, g.h));
	EXPECT_GE(classes.size(), 4u);
	expect_classes_apart(f);
	expect_rows_tiled(f);
	EXPECT_EQ(differing(drawn, draw_fresh(r.r, 24, lines)), 0);
}

// Frames of glyphs of varying heights, ideographs, Latin letters, marks
// and punctuation, from a pool far larger than a 64 KiB atlas holds, at
// every quarter pixel: each frame draws from a window that moves along
// the pool, so that the glyphs of earlier frames age together, empty
// their shelves and leave rows for other classes; every sixth frame holds
// more distinct glyphs than the atlas and overflows. Each frame lights
// what a fresh font lights for the same lines, and the atlas stays within
// its limit.
TEST(Shelves, ChurnOfMixedHeightsDrawsAsAFreshFontWithinTheLimit)
{
	constexpr size_t LIMIT = 64 << 10;
	constexpr int SIZE = 16;
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_EQ(ren_renderer_set_atlas_limit(r.r, LIMIT), 0);
	ren_font *f = ren_font_open(r.r, CJK, SIZE);
	ASSERT_NE(f, nullptr) << ren_strerror();
	std::vector<std::string> pool;
	for (uint32_t c : ideographs(0x4E00, 600))
		pool.push_back(utf8({c}));
	for (int twice = 0; twice < 2; twice++) {
		for (uint32_t c = '!'; c <= '~'; c++)
			pool.push_back(utf8({c}));
		for (const char *mark : {"e\xCC\x81", "a\xCC\x88", "n\xCC\x83", "o\xCC\x82", "\xC3\x85", "\xC3\xA7", "\xE3\x80\x82"})
			pool.push_back(mark);
	}
	std::mt19937 rng(7);
	std::shuffle(pool.begin(), pool.end(), rng);
	bool overflowed = false;
	std::map<int, int> before; // y: rows, as the last frame left them
	int reused = 0;              // shelves opened on rows another class had
	for (int frame_no = 0; frame_no < 30; frame_no++) {
		const bool big = frame_no % 6 == 5;
		const size_t from = (size_t)frame_no * 40;
		std::vector<Line> lines;
		for (int i = 0; i < (big ? 16 : 8); i++) {
			Line l{"", (float)(rng() % 40) / 4, 18.0f + 17.0f * (float)i};
			for (int k = 0; k < 30; k++)
				l.text += pool[(from + (big ? rng() % 700 : rng() % 150)) % pool.size()];
			lines.push_back(l);
		}
		clear();
		for (const Line &l : lines)
			ASSERT_EQ(ren_draw(f, l.text.c_str(), l.x, l.y, nullptr), 0) << ren_strerror();
		overflowed = overflowed || !f->segments.empty();
		expect_on_shelves(f);
		expect_rows_tiled(f);
		std::map<int, int> now;
		for (const atlas_shelf &s : f->shelves) {
			now[s.y] = s.h;
			const auto below = before.upper_bound(s.y);
			reused += below != before.begin() && std::prev(below)->first + std::prev(below)->second > s.y &&
			          (std::prev(below)->first != s.y || std::prev(below)->second != s.h);
		}
		before = now;
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
		const std::vector<uint8_t> churned = frame();
		EXPECT_LE((size_t)f->width * (size_t)f->height, LIMIT);
		EXPECT_GT(lit(churned), 500);
		EXPECT_EQ(differing(churned, draw_fresh(r.r, SIZE, lines)), 0) << "frame " << frame_no;
	}
	EXPECT_TRUE(overflowed);
	EXPECT_GT(reused, 0);
	EXPECT_GT(atlas_of(f).rasterised, 2000u); // glyphs reclaimed and rasterised again
}

// The placed record of glyph index (at any phase), or null.
static const atlas_glyph *placed(const ren_font *f, int index)
{
	for (const atlas_glyph &g : f->glyphs)
		if (g.placed && g.w > 0 && g.index == (uint32_t)index)
			return &g;
	return nullptr;
}

// An atlas whose rows all hold shelves of one class, every glyph on them
// free to reclaim, gives a glyph of another class room within the batch,
// reclaiming far from the whole atlas: a taller class a shelf of its own
// once shelves beside each other or free rows have emptied; a shorter one
// a span on a taller shelf, left there or freed by a glyph reclaimed.
TEST(Shelves, AnAtlasFullOfOneClassGivesRoomToAnother)
{
	struct Case {
		int size;
		const char *glyph;
	} const cases[] = {{16, "|"}, {20, "."}};
	const CjkFile cjk;
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.glyph);
		ASSERT_EQ(ren_renderer_set_atlas_limit(r.r, 64 << 10), 0);
		ren_font *f = ren_font_open(r.r, CJK, c.size);
		ASSERT_NE(f, nullptr) << ren_strerror();
		// Ideographs of one class, as many as fill the atlas twice over.
		int fill;
		const std::vector<uint32_t> fillers = cjk.commonest(f, &fill);
		ASSERT_GE(fillers.size(), 1000u);
		for (size_t at = 0; at < 1000; at += 50) {
			const std::vector<uint32_t> line(fillers.begin() + (long)at, fillers.begin() + (long)at + 50);
			ASSERT_EQ(ren_draw(f, utf8(line).c_str(), 0, 20, nullptr), 0) << ren_strerror();
			ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
		}
		// Full: every shelf of the fillers' class, no free rows that
		// would hold the glyph's.
		const int rows = cjk.rows(f, (uint8_t)c.glyph[0]);
		ASSERT_NE(rows, fill);
		ASSERT_EQ(f->height, f->max_height);
		for (const atlas_shelf &s : f->shelves)
			ASSERT_EQ(s.h, fill);
		for (const atlas_span &s : f->rows)
			ASSERT_LT(s.w, rows);
		const int full = atlas_of(f).placed;
		clear();
		ASSERT_EQ(ren_draw(f, c.glyph, 30, 40, nullptr), 0) << ren_strerror();
		EXPECT_TRUE(f->segments.empty()); // room made within the batch
		EXPECT_GT(atlas_of(f).placed, full / 2); // far from the whole atlas reclaimed
		const atlas_glyph *g = placed(f, stbtt_FindGlyphIndex(&cjk.info, c.glyph[0]));
		ASSERT_NE(g, nullptr);
		if (rows > fill) {
			ASSERT_NE(shelf_at(f, g->y), nullptr);
			EXPECT_EQ(shelf_at(f, g->y)->h, rows);
		}
		expect_on_shelves(f);
		expect_rows_tiled(f);
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
		const std::vector<uint8_t> drawn = frame();
		EXPECT_GT(lit(drawn), 3);
		EXPECT_EQ(differing(drawn, draw_fresh(r.r, c.size, {{c.glyph, 30, 40}})), 0);
		ren_font_close(f);
	}
}

// With no free rows left for a shelf of its class, a glyph takes a span on
// the shortest taller shelf that has one, and no glyph is reclaimed.
TEST(Shelves, WithNoRowsLeftAShorterGlyphTakesRoomOnATallerShelf)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_EQ(ren_renderer_set_atlas_limit(r.r, 64 << 10), 0);
	ren_font *f = ren_font_open(r.r, CJK, 20);
	ASSERT_NE(f, nullptr) << ren_strerror();
	// Ideographs of one class, a draw each, until shelves hold every row;
	// the last shelf opened has room left.
	const CjkFile cjk;
	int fill;
	const std::vector<uint32_t> fillers = cjk.commonest(f, &fill);
	ASSERT_EQ(f->max_height % fill, 0);
	std::vector<Line> lines;
	while (f->shelves.empty() || !f->rows.empty()) {
		ASSERT_LT(lines.size(), fillers.size());
		const float x = (float)(lines.size() % 20) * 20, y = 20.0f + (float)(lines.size() / 20 % 12) * 24;
		lines.push_back(Line{utf8({fillers[lines.size()]}), x, y});
		ASSERT_EQ(ren_draw(f, lines.back().text.c_str(), x, y, nullptr), 0);
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	}
	ASSERT_GT(f->shelves.size(), 1u);
	const int full = atlas_of(f).placed;
	ASSERT_LT(cjk.rows(f, '.'), fill);
	lines.push_back(Line{".", 300, 280});
	clear();
	for (const Line &l : lines)
		ASSERT_EQ(ren_draw(f, l.text.c_str(), l.x, l.y, nullptr), 0);
	EXPECT_EQ(atlas_of(f).placed, full + 1);
	EXPECT_TRUE(f->segments.empty());
	expect_on_shelves(f);
	expect_rows_tiled(f);
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	const std::vector<uint8_t> drawn = frame();
	EXPECT_EQ(differing(drawn, draw_fresh(r.r, 20, lines)), 0);
}

// At 256 px, printable ASCII and 400 Latin, Greek and Cyrillic letters,
// of heights from a dash's to an accented capital's, in one batch: they
// fit the atlas together, nothing reclaimed and no overflow, on shelves
// of fewer classes than 4-row steps would make.
TEST(Shelves, LargeGlyphsOfManyHeightsFitTheAtlasInOneBatch)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ren_font *f = ren_font_open(r.r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 256);
	ASSERT_NE(f, nullptr) << ren_strerror();
	std::vector<uint32_t> codes;
	for (uint32_t c = '!'; c <= '~'; c++)
		codes.push_back(c);
	for (uint32_t c = 0x100; c < 0x180; c++)
		codes.push_back(c);
	for (uint32_t c = 0x391; c < 0x3CA; c++)
		codes.push_back(c);
	for (uint32_t c = 0x400; codes.size() < 94 + 400; c++)
		codes.push_back(c);
	for (size_t at = 0; at < codes.size(); at += 20) {
		const std::vector<uint32_t> line(codes.begin() + (long)at, codes.begin() + (long)std::min(codes.size(), at + 20));
		ASSERT_EQ(ren_draw(f, utf8(line).c_str(), 0, 200, nullptr), 0) << ren_strerror();
	}
	EXPECT_TRUE(f->segments.empty());
	EXPECT_EQ((uint64_t)atlas_of(f).placed, atlas_of(f).rasterised);
	expect_on_shelves(f);
	expect_rows_tiled(f);
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
}
