// Underline and strikethrough, read back from a real GL context: the
// strokes' rows where the font's post and OS/2 tables put them (read here
// from the font file itself), at 16 and 48 pixels in two fonts, and at
// default places for a font with zeros there; each across its line's run,
// one a line of a wrapped text; in the ren_measure ink box; drawn again
// by a draw of kept quads; in the text's colour, cut to the clip box.
#include "gl_window.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

constexpr int W = 400, H = 240;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

static std::vector<uint8_t> file_bytes(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

static int read16(const std::vector<uint8_t> &b, size_t at)
{
	return (int16_t)(b.at(at) << 8 | b.at(at + 1));
}

// The offset of the table tag in a single font's bytes (not a collection).
static size_t table(const std::vector<uint8_t> &b, const char *tag)
{
	const int n = read16(b, 4);
	for (int i = 0; i < n; i++) {
		const size_t rec = 12 + 16 * (size_t)i;
		if (std::string(b.begin() + (long)rec, b.begin() + (long)rec + 4) == tag)
			return (size_t)b.at(rec + 8) << 24 | b.at(rec + 9) << 16 | b.at(rec + 10) << 8 | b.at(rec + 11);
	}
	ADD_FAILURE() << "no " << tag;
	return 0;
}

// What the font's tables say of its strokes, in font units, y up: post's
// underlinePosition and underlineThickness, OS/2's yStrikeoutPosition
// and yStrikeoutSize (each the stroke's top and its thickness), and its
// em and x-height.
struct font_strokes {
	int upem, underline, underline_size, strikeout, strikeout_size, x_height;
};

static font_strokes strokes_of(const std::vector<uint8_t> &b)
{
	const size_t post = table(b, "post"), os2 = table(b, "OS/2"), head = table(b, "head");
	return font_strokes{(uint16_t)read16(b, head + 18), read16(b, post + 8), read16(b, post + 10),
	                    read16(b, os2 + 28), read16(b, os2 + 26), read16(b, os2) >= 2 ? read16(b, os2 + 86) : 0};
}

// Rows [top, end) from the baseline's row, y down, of a stroke whose top
// lies top_px above the baseline: whole rows, one at least.
struct rows {
	int top, end;
	bool operator==(const rows &o) const { return top == o.top && end == o.end; }
};

static rows rows_at(double top_px, double thickness_px)
{
	const int top = (int)std::floor(-top_px + 0.5);
	return rows{top, top + std::max(1, (int)std::floor(thickness_px + 0.5))};
}

static double px_per_unit(ren_font *f, const font_strokes &t)
{
	ren_metrics m;
	EXPECT_EQ(ren_font_metrics(f, &m), 0);
	return m.em_size / t.upem;
}

// The frame after one draw of text at (x, y) in style s on black: RGBA,
// its top row first.
static std::vector<uint8_t> frame(ren_renderer *r, ren_font *f, const std::string &text, float x, float y,
                                  const ren_style &s)
{
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	EXPECT_EQ(ren_draw(f, text.c_str(), x, y, &s), 0) << ren_strerror();
	EXPECT_EQ(ren_flush(r), 0) << ren_strerror();
	std::vector<uint8_t> px((size_t)W * H * 4), top((size_t)W * H * 4);
	glFinish();
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	for (int row = 0; row < H; row++)
		std::copy_n(&px[(size_t)(H - 1 - row) * W * 4], W * 4, &top[(size_t)row * W * 4]);
	return top;
}

static uint8_t red(const std::vector<uint8_t> &px, int x, int y)
{
	return px[((size_t)y * W + (size_t)x) * 4];
}

// The rows where two frames differ.
static std::set<int> rows_differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	std::set<int> out;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W && out.count(y) == 0; x++)
			if (red(a, x, y) != red(b, x, y))
				out.insert(y);
	return out;
}

static std::set<int> row_set(const std::vector<rows> &all)
{
	std::set<int> out;
	for (const rows &r : all)
		for (int y = r.top; y < r.end; y++)
			out.insert(y);
	return out;
}

// The columns of row y fully lit in the decorated frame and not in the
// plain one, as [first, end); {0, 0} for none. The stroke's run, where it
// crosses no glyph's full ink.
static std::pair<int, int> stroke_span(const std::vector<uint8_t> &decorated, const std::vector<uint8_t> &plain, int y)
{
	int first = -1, end = 0;
	for (int x = 0; x < W; x++)
		if (red(decorated, x, y) == 255 && red(plain, x, y) != 255) {
			first = first < 0 ? x : first;
			end = x + 1;
		}
	return first < 0 ? std::make_pair(0, 0) : std::make_pair(first, end);
}

static int pixel(double v)
{
	return (int)std::floor(v + 0.5);
}

TEST(Decorations, StrokesOnTheRowsTheFontsTablesGive)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	const std::string text = "H H H";
	const float x = 20, y = 100;
	for (const char *path : {SANS, LIBERATION})
		for (int size : {16, 48}) {
			SCOPED_TRACE(std::string(path) + " at " + std::to_string(size));
			const font_strokes t = strokes_of(file_bytes(path));
			ren_font *f = ren_font_open(fx.r, path, size);
			ASSERT_NE(f, nullptr);
			const double k = px_per_unit(f, t);
			ren_style s = {};
			s.color = {255, 255, 255, 255};
			s.valign = REN_VALIGN_BASELINE; // the baseline on row 100's top edge
			ren_extent e;
			ASSERT_EQ(ren_measure(f, text.c_str(), &s, &e), 0);
			const std::vector<uint8_t> plain = frame(fx.r, f, text, x, y, s);
			const struct {
				unsigned flag;
				rows want;
			} cases[] = {
			    {REN_UNDERLINE, rows_at(t.underline * k, t.underline_size * k)},
			    {REN_STRIKETHROUGH, rows_at(t.strikeout * k, t.strikeout_size * k)},
			};
			for (const auto &c : cases) {
				SCOPED_TRACE(c.flag == REN_UNDERLINE ? "underline" : "strikethrough");
				s.flags = c.flag;
				const std::vector<uint8_t> decorated = frame(fx.r, f, text, x, y, s);
				const rows want{(int)y + c.want.top, (int)y + c.want.end};
				EXPECT_EQ(rows_differing(plain, decorated), row_set({want}));
				for (int row = want.top; row < want.end; row++)
					EXPECT_EQ(stroke_span(decorated, plain, row), std::make_pair((int)x, pixel(x + e.advance)))
					    << "row " << row;
			}
			ren_font_close(f);
		}
}

// A font whose post and OS/2 tables give zeros: strokes em/14 thick, the
// underline's top a tenth of an em below the baseline, the strikeout
// centred half the x-height above it (OS/2's, from version 2), or a
// quarter em without one.
TEST(Decorations, AFontWithZerosGetsDefaultStrokes)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	const std::string text = "H H H";
	const float x = 20, y = 100;
	for (const char *path : {SANS, LIBERATION}) { // OS/2 version 1, no x-height; version 3
		std::vector<uint8_t> bytes = file_bytes(path);
		const font_strokes t = strokes_of(bytes);
		for (size_t at : {table(bytes, "post") + 8, table(bytes, "post") + 10, table(bytes, "OS/2") + 26,
		                  table(bytes, "OS/2") + 28})
			bytes[at] = bytes[at + 1] = 0;
		for (int size : {16, 48}) {
			SCOPED_TRACE(std::string(path) + " at " + std::to_string(size));
			ren_font *f = ren_font_open_memory(fx.r, bytes.data(), bytes.size(), size);
			ASSERT_NE(f, nullptr);
			ren_metrics m;
			ASSERT_EQ(ren_font_metrics(f, &m), 0);
			const double k = px_per_unit(f, t), thick = m.em_size / 14;
			const double middle = t.x_height > 0 ? t.x_height * k / 2 : m.em_size / 4;
			ren_style s = {};
			s.color = {255, 255, 255, 255};
			s.valign = REN_VALIGN_BASELINE;
			const std::vector<uint8_t> plain = frame(fx.r, f, text, x, y, s);
			const struct {
				unsigned flag;
				rows want;
			} cases[] = {
			    {REN_UNDERLINE, rows_at(-m.em_size / 10, thick)},
			    {REN_STRIKETHROUGH, rows_at(middle + thick / 2, thick)},
			};
			for (const auto &c : cases) {
				s.flags = c.flag;
				const std::vector<uint8_t> decorated = frame(fx.r, f, text, x, y, s);
				EXPECT_EQ(rows_differing(plain, decorated), row_set({{(int)y + c.want.top, (int)y + c.want.end}}))
				    << (c.flag == REN_UNDERLINE ? "underline" : "strikethrough");
			}
			ren_font_close(f);
		}
	}
}

// Each line of a wrapped text, aligned or right to left, gets its strokes
// on its own baseline's rows, across its own run: from its walk's start
// to its end.
TEST(Decorations, OneStrokeALineAcrossItsRun)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const font_strokes t = strokes_of(file_bytes(SANS));
	const double k = px_per_unit(f, t);
	const struct {
		const char *what, *text;
		int align;
	} cases[] = {
	    {"left", "Underlined text set in lines, each of its own run", REN_ALIGN_LEFT},
	    {"centred", "Underlined text set in lines, each of its own run", REN_ALIGN_CENTER},
	    {"right to left", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D \xD7\x96\xD7\x94 "
	                      "\xD7\x98\xD7\xA7\xD7\xA1\xD7\x98 \xD7\x90\xD7\xA8\xD7\x95\xD7\x9A \xD7\x9E\xD7\x90\xD7\x95\xD7\x93 "
	                      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
	     REN_ALIGN_RIGHT},
	};
	const float x = 30.25f, y = 20;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ren_style s = {};
		s.color = {255, 255, 255, 255};
		s.wrap_width = 110;
		s.align = c.align;
		const std::vector<uint8_t> plain = frame(fx.r, f, c.text, x, y, s);
		s.flags = REN_UNDERLINE;
		const std::vector<uint8_t> decorated = frame(fx.r, f, c.text, x, y, s);
		layout_kept unkept;
		const layout_kept &l = layout_get(f, c.text, &s, &unkept);
		ASSERT_GE(l.lines.size(), 3u);
		const rows stroke = rows_at(t.underline * k, t.underline_size * k);
		std::vector<rows> want;
		for (const layout_line &line : l.lines) {
			const int baseline = pixel(y + line.y);
			want.push_back({baseline + stroke.top, baseline + stroke.end});
			EXPECT_EQ(stroke_span(decorated, plain, baseline + stroke.top),
			          std::make_pair(pixel(x + line.x), pixel(x + line.x + line.width)));
		}
		EXPECT_EQ(rows_differing(plain, decorated), row_set(want));
	}
	ren_font_close(f);
}

// The bounding box of the pixels lit in a frame, from (x, y).
static ren_rect lit_box(const std::vector<uint8_t> &px, int x, int y)
{
	int x0 = W, y0 = H, x1 = 0, y1 = 0;
	for (int row = 0; row < H; row++)
		for (int col = 0; col < W; col++)
			if (red(px, col, row) != 0)
				x0 = std::min(x0, col), y0 = std::min(y0, row), x1 = std::max(x1, col + 1), y1 = std::max(y1, row + 1);
	return x0 < x1 ? ren_rect{x0 - x, y0 - y, x1 - x0, y1 - y0} : ren_rect{0, 0, 0, 0};
}

// The measure's ink box holds the strokes: it is the box a draw lights,
// and past the glyphs' own where a stroke reaches beyond them.
TEST(Decorations, TheMeasuresInkHoldsTheStrokes)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(f, nullptr);
	const struct {
		const char *text;
		unsigned flags;
		float wrap;
	} cases[] = {
	    {"HHH", REN_UNDERLINE, 0},    // below the glyphs
	    {"  ", REN_STRIKETHROUGH, 0}, // spaces: the stroke's ink alone
	    {"..", REN_STRIKETHROUGH, 0}, // above them
	    {"HHH HHH HHH", REN_UNDERLINE | REN_STRIKETHROUGH, 40},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		ren_style s = {};
		s.color = {255, 255, 255, 255};
		s.wrap_width = c.wrap;
		ren_extent bare, e;
		ASSERT_EQ(ren_measure(f, c.text, &s, &bare), 0);
		s.flags = c.flags;
		ASSERT_EQ(ren_measure(f, c.text, &s, &e), 0) << ren_strerror();
		const ren_rect lit = lit_box(frame(fx.r, f, c.text, 20, 30, s), 20, 30);
		EXPECT_EQ(std::vector<int>({e.ink.x, e.ink.y, e.ink.w, e.ink.h}),
		          std::vector<int>({lit.x, lit.y, lit.w, lit.h}));
		EXPECT_FALSE(bare.ink.y == e.ink.y && bare.ink.h == e.ink.h) << "no stroke past the glyphs' ink";
	}
	ren_font_close(f);
}

// A draw that queues a kept layout's quads again queues its strokes too:
// a decorated text drawn twice, and a text drawn plain and then
// decorated (one layout: decorations set no text), light what a fresh
// font's first draw lights.
TEST(Decorations, DrawnAgainFromKeptQuads)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	const std::string text = "Kept quads, drawn again";
	ren_style plain = {};
	plain.color = {255, 255, 255, 255};
	ren_style s = plain;
	s.flags = REN_UNDERLINE | REN_STRIKETHROUGH;
	ren_font *fresh = ren_font_open(fx.r, SANS, 16);
	ASSERT_NE(fresh, nullptr);
	const std::vector<uint8_t> want = frame(fx.r, fresh, text, 20, 40, s);
	for (const ren_style *first : {&s, &plain}) {
		SCOPED_TRACE(first == &s ? "decorated twice" : "plain, then decorated");
		ren_font *f = ren_font_open(fx.r, SANS, 16);
		ASSERT_NE(f, nullptr);
		frame(fx.r, f, text, 20, 40, *first);
		ASSERT_TRUE(f->layouts.newest != nullptr && f->layouts.newest->drawn.made) << "no quads kept";
		const std::vector<uint8_t> again = frame(fx.r, f, text, 20, 40, s);
		EXPECT_EQ(f->layouts.by_hash.size(), 1u);
		EXPECT_TRUE(again == want);
		ren_font_close(f);
	}
	ren_font_close(fresh);
}

// The strokes take the text's colour, and the clip box cuts them.
TEST(Decorations, InTheTextsColourWithinTheClip)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(fx.r, SANS, 48);
	ASSERT_NE(f, nullptr);
	const font_strokes t = strokes_of(file_bytes(SANS));
	const double k = px_per_unit(f, t);
	const rows under = rows_at(t.underline * k, t.underline_size * k);
	const ren_rect clip = {60, 0, 50, H};
	ren_style s = {};
	s.valign = REN_VALIGN_BASELINE;
	s.flags = REN_UNDERLINE;
	const std::string text = "a  b";
	for (const ren_color c : {ren_color{200, 120, 40, 255}, ren_color{30, 220, 140, 255}}) {
		s.color = c;
		s.clip = nullptr;
		const std::vector<uint8_t> px = frame(fx.r, f, text, 20, 100, s);
		int stroke = 0;
		for (int x = 0; x < W; x++) {
			const uint8_t *p = &px[((size_t)(100 + under.top) * W + (size_t)x) * 4];
			if (p[0] == 0 && p[1] == 0 && p[2] == 0)
				continue;
			stroke++;
			EXPECT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({c.r, c.g, c.b})) << "column " << x;
		}
		EXPECT_GT(stroke, 40);
		s.clip = &clip;
		const std::vector<uint8_t> cut = frame(fx.r, f, text, 20, 100, s);
		for (int x = 0; x < W; x++) {
			const bool in = x >= clip.x && x < clip.x + clip.w;
			EXPECT_EQ(cut[((size_t)(100 + under.top) * W + (size_t)x) * 4] != 0, in && red(px, x, 100 + under.top) != 0)
			    << "column " << x;
		}
	}
	ren_font_close(f);
}

// Strokes queued before a batch outgrows its atlas are drawn with the
// quads set aside with them, and those after with the rest: a stroke
// reads no texel of the atlas, whatever it holds then.
TEST(Decorations, InABatchThatOverflowsItsAtlas)
{
	GlFixture fx(W, H);
	ASSERT_NE(fx.r, nullptr) << ren_strerror();
	ASSERT_EQ(ren_renderer_set_atlas_limit(fx.r, 64 << 10), 0);
	const char *const cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
	const std::string label = "\xE6\x96\x87\xE5\xAD\x97 text";
	std::string many; // 800 ideographs at 64 px: past the 64 KiB atlas several times
	for (uint32_t c = 0x4E00; c < 0x4E00 + 800; c++) {
		const char b[4] = {(char)(0xE0 | c >> 12), (char)(0x80 | (c >> 6 & 0x3F)), (char)(0x80 | (c & 0x3F)), 0};
		many += b;
	}
	ren_style s = {};
	s.color = {255, 255, 255, 255};
	s.flags = REN_UNDERLINE | REN_STRIKETHROUGH;
	ren_font *fresh = ren_font_open(fx.r, cjk, 64);
	ASSERT_NE(fresh, nullptr);
	const std::vector<uint8_t> want = frame(fx.r, fresh, label, 10, 20, s);
	ren_font_close(fresh);
	ren_font *f = ren_font_open(fx.r, cjk, 64);
	ASSERT_NE(f, nullptr);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	ASSERT_EQ(ren_draw(f, label.c_str(), 10, 20, &s), 0);
	ASSERT_EQ(ren_draw(f, many.c_str(), 0, 400, &s), 0); // below the window
	ASSERT_FALSE(f->segments.empty()) << "the batch did not overflow";
	ASSERT_EQ(ren_draw(f, label.c_str(), 10, 120, &s), 0);
	ASSERT_EQ(ren_flush(fx.r), 0) << ren_strerror();
	std::vector<uint8_t> px((size_t)W * H * 4);
	glFinish();
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	for (int y0 : {20, 120}) { // rows from the top: the frame read bottom up
		int same = 0, lit = 0;
		for (int y = 0; y < 100; y++)
			for (int x = 0; x < W; x++) {
				const uint8_t got = px[((size_t)(H - 1 - (y0 + y)) * W + (size_t)x) * 4];
				const uint8_t was = red(want, x, 20 + y);
				same += got == was;
				lit += was != 0;
			}
		EXPECT_GT(lit, 500);
		EXPECT_EQ(same, 100 * W) << "the label at " << y0;
	}
	ren_font_close(f);
}
