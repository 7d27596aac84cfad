// Glyph outlines as the atlas draws them: compound glyphs composed as the
// format defines them, checked against outlines the fixture fonts hold
// already composed and against FreeType's reading of real fonts; font
// collections; tables found as the font library finds them; and the
// bounds on the work one compound glyph may ask for.
#include "cells.hpp"
#include "freetype_ref.hpp"
#include "glyph.hpp"
#include "sfnt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

static Bytes read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(f), {});
}

static const std::string fixtures = TEST_FONTS;

// A font file read and checked as the library reads it: its bytes, stb's
// reading of them and the tables' bounds.
struct Checked {
	Bytes file;
	stbtt_fontinfo info;
	sfnt_tables tables;
	explicit Checked(const char *path) : file(read_file(path))
	{
		ok = !file.empty() && sfnt_check(file.data(), (int64_t)file.size()) == 0 &&
		     stbtt_InitFont(&info, file.data(), 0);
		if (ok)
			sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
	}
	bool ok;
};

// An atlas loaded from bytes written to a temporary file. The glyph cache
// is process-wide: one at a time.
struct Loaded {
	font_atlas *atlas = font_init();
	int status;
	explicit Loaded(const Bytes &bytes, int size = 12)
	{
		const std::string path = "/tmp/atlastext-glyph-" + std::to_string(getpid()) + ".ttf";
		std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
		status = font_load(atlas, path.c_str(), size);
		unlink(path.c_str());
	}
	~Loaded() { font_free(atlas); }
	Loaded(const Loaded &) = delete;
	Loaded &operator=(const Loaded &) = delete;

	// The glyph's record and the w x h pixels of its cell.
	std::pair<font_glyph, Bytes> glyph(uint32_t code) const
	{
		const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
		if (g == nullptr)
			return {};
		Bytes px;
		for (uint32_t r = 0; r < g->h; r++)
			for (uint32_t c = 0; c < g->w; c++)
				px.push_back(atlas->atlas[(g->v + r) * atlas->width + g->u + c]);
		return {*g, px};
	}
};

// The pixels of code's cell in the font, loaded alone.
static Bytes cell_in(const Bytes &font, uint32_t code)
{
	Loaded f(font);
	EXPECT_EQ(f.status, 0);
	return f.glyph(code).second;
}

static bool has_ink(const Bytes &px)
{
	for (uint8_t p : px)
		if (p != 0)
			return true;
	return false;
}

// Each compound glyph of the fixture font ("A" to "H") and the simple glyph
// ("a" to "h") that holds the outline it stands for, composed by the
// generator from the format's definition.
struct Compound {
	const char *name;
	char code;
};

static void PrintTo(const Compound &c, std::ostream *os) { *os << c.name; }

static const Compound compounds[] = {
	{"scaled_by_half_and_offset", 'A'},
	{"two_by_two", 'B'},
	{"nested_compound", 'C'},
	{"offset_scaled_on_request", 'D'},
	{"unscaled_offset_wins", 'E'},
	{"implied_points_scaled", 'F'},
	{"implied_points_turned", 'G'},
	{"implied_points_nested", 'H'},
};

class ComposedGlyph : public testing::TestWithParam<Compound> {};

TEST_P(ComposedGlyph, HasTheVerticesOfItsOutline)
{
	const Bytes file = read_file(fixtures + "/compose.ttf");
	stbtt_fontinfo info;
	ASSERT_EQ(sfnt_check(file.data(), (int64_t)file.size()), 0);
	ASSERT_TRUE(stbtt_InitFont(&info, file.data(), 0));
	sfnt_tables tables;
	sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
	stbtt_vertex *got, *want;
	glyph_cost made;
	const int n = glyph_shape(&info, &tables, stbtt_FindGlyphIndex(&info, GetParam().code), &got, &made);
	const int m = glyph_shape(&info, &tables, stbtt_FindGlyphIndex(&info, GetParam().code + 'a' - 'A'), &want, &made);
	ASSERT_GT(m, 0);
	ASSERT_EQ(n, m);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(got[i].type, want[i].type) << "vertex " << i;
		EXPECT_EQ(got[i].x, want[i].x) << "vertex " << i;
		EXPECT_EQ(got[i].y, want[i].y) << "vertex " << i;
		if (want[i].type == STBTT_vcurve) {
			EXPECT_EQ(got[i].cx, want[i].cx) << "vertex " << i;
			EXPECT_EQ(got[i].cy, want[i].cy) << "vertex " << i;
		}
	}
	glyph_free_shape(got);
	glyph_free_shape(want);
}

// At 12 pixels and at a size where one font unit moves coverage visibly.
TEST_P(ComposedGlyph, DrawsTheCellOfItsOutline)
{
	for (int size : {12, 120}) {
		Loaded font(read_file(fixtures + "/compose.ttf"), size);
		ASSERT_EQ(font.status, 0);
		const auto [g, px] = font.glyph((uint32_t)GetParam().code);
		const auto [ref, ref_px] = font.glyph((uint32_t)GetParam().code + 'a' - 'A');
		EXPECT_TRUE(has_ink(ref_px));
		EXPECT_EQ(g.w, ref.w);
		EXPECT_EQ(g.h, ref.h);
		EXPECT_EQ(g.x, ref.x);
		EXPECT_EQ(g.y, ref.y);
		EXPECT_EQ(px, ref_px) << "at " << size << " pixels";
	}
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ComposedGlyph, testing::ValuesIn(compounds),
                         [](const auto &info) { return std::string(info.param.name); });

// An outline may reach past its glyph's stored box (it is drawn cropped to
// the box), but not past the font's box grown by an em.
TEST(OutlineBound, IsTheFontsBoxGrownByAnEm)
{
	Loaded font(read_file(fixtures + "/compose.ttf"));
	ASSERT_EQ(font.status, 0);
	const auto [stray, stray_px] = font.glyph('y');
	EXPECT_TRUE(has_ink(stray_px));
	const auto [absurd, absurd_px] = font.glyph('z');
	EXPECT_EQ(absurd.w, 0u);
	EXPECT_GT(absurd.a, 0u);
}

// The most any pixel of a glyph, drawn as the atlas draws it, differs from
// FreeType's composition rasterised the same way; -1 when FreeType has no
// outline for it.
static int freetype_difference(const stbtt_fontinfo *info, const sfnt_tables *tables, FT_Face face, int glyph,
                               float scale)
{
	std::vector<stbtt_vertex> ft;
	if (!ft_outline(face, glyph, &ft))
		return -1;
	int x0, y0, x1, y1;
	stbtt_GetGlyphBitmapBoxSubpixel(info, glyph, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
	const int w = x1 - x0, h = y1 - y0;
	if (w <= 0 || h <= 0)
		return 0;
	const Bytes want = ft_raster(ft, w, h, scale, x0, y0);
	Bytes got((size_t)w * h, 0);
	stbtt_vertex *v;
	glyph_cost made;
	const int n = glyph_shape(info, tables, glyph, &v, &made);
	if (n >= 0)
		glyph_rasterise(v, n, got.data(), w, h, scale, x0, y0);
	glyph_free_shape(v);
	int worst = 0;
	for (size_t i = 0; i < got.size(); i++)
		worst = std::max(worst, abs(got[i] - want[i]));
	return worst;
}

// FreeType places the midpoint between two off-curve points after the
// transform and the font library before it, so a few levels of difference
// on edge pixels are expected even for simple glyphs. Every compound glyph
// must stay within what the simple glyphs of the same font need.
static void expect_compounds_within_simple_tolerance(const char *path)
{
	const Bytes file = read_file(path);
	ASSERT_FALSE(file.empty()) << path;
	FreeTypeFont ft(path);
	ASSERT_NE(ft.face, nullptr);
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, (uint8_t *)file.data(), 0));
	sfnt_tables tables;
	sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
	const float scale = stbtt_ScaleForPixelHeight(&info, 12);
	int simple_worst = 0, compound_worst = 0, compound_glyph = -1, compounds = 0;
	for (int g = 0; g < info.numGlyphs; g++) {
		sfnt_compound c;
		const bool compound = sfnt_compound_open(&info, &tables, g, &c) == 0;
		const int d = freetype_difference(&info, &tables, ft.face, g, scale);
		if (!compound) {
			simple_worst = std::max(simple_worst, d);
		} else if (d > compound_worst) {
			compound_worst = d;
			compound_glyph = g;
		}
		compounds += compound;
	}
	EXPECT_GT(compounds, 100) << path;
	EXPECT_LE(simple_worst, 8) << path;
	EXPECT_LE(compound_worst, simple_worst) << path << ": glyph " << compound_glyph;
}

TEST(FreeTypeAgrees, NotoSansRegular)
{
	expect_compounds_within_simple_tolerance("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
}

TEST(FreeTypeAgrees, NotoSansMonoRegular)
{
	expect_compounds_within_simple_tolerance("/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf");
}

TEST(FreeTypeAgrees, DejaVuSansMono)
{
	expect_compounds_within_simple_tolerance(MONO_FONT);
}

// FreeType composes the fixtures' compound glyphs as they are written out
// beside them. It scales an offset marked both scaled and unscaled, so the
// last case is not asked of it.
TEST(FreeTypeAgrees, ComposeFixture)
{
	const std::string path = fixtures + "/compose.ttf";
	const Bytes file = read_file(path);
	FreeTypeFont ft(path.c_str());
	ASSERT_NE(ft.face, nullptr);
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, (uint8_t *)file.data(), 0));
	sfnt_tables tables;
	sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
	for (int size : {12, 120}) {
		const float scale = stbtt_ScaleForPixelHeight(&info, (float)size);
		for (char code : {'A', 'B', 'C', 'D', 'F', 'G', 'H'})
			EXPECT_LE(freetype_difference(&info, &tables, ft.face, stbtt_FindGlyphIndex(&info, code), scale),
			          freetype_difference(&info, &tables, ft.face, stbtt_FindGlyphIndex(&info, code + 'a' - 'A'), scale))
				<< code << " at " << size << " pixels";
	}
}

// Collections: the first face is loaded, and only the first.
TEST(Collection, LoadsItsFirstFace)
{
	const Bytes single = read_file(fixtures + "/compose.ttf"), collection = read_file(fixtures + "/collection.ttc");
	for (uint32_t code : {'A', 'a', 'C'}) {
		const Bytes px = cell_in(collection, code);
		EXPECT_TRUE(has_ink(px));
		EXPECT_EQ(px, cell_in(single, code)) << (char)code;
	}
}

TEST(Collection, NotoSansCjkDrawsItsFirstFace)
{
	Loaded font(read_file("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
	ASSERT_EQ(font.status, 0);
	const auto [g, px] = font.glyph(0x4E2D);
	EXPECT_GE(g.w, 8u);
	EXPECT_GE(g.h, 8u);
	EXPECT_TRUE(has_ink(px));
}

// Big-endian edits.
static void put32(Bytes &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}
static uint32_t get32(const Bytes &b, size_t at)
{
	return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}
static uint16_t get16(const Bytes &b, size_t at) { return (uint16_t)(b[at] << 8 | b[at + 1]); }

// A collection header of faces offsets, then font with its table offsets
// moved to count from the start of the file.
static Bytes collection_of(const Bytes &font, uint32_t version, uint32_t faces, uint32_t first)
{
	Bytes b(12 + 4 * (size_t)faces, 0);
	memcpy(b.data(), "ttcf", 4);
	put32(b, 4, version);
	put32(b, 8, faces);
	const uint32_t at = (uint32_t)b.size();
	for (uint32_t i = 0; i < faces; i++)
		put32(b, 12 + 4 * i, i == 0 ? first : at);
	b.insert(b.end(), font.begin(), font.end());
	for (size_t i = 0; i < get16(font, 4); i++)
		put32(b, at + 12 + 16 * i + 8, get32(font, 12 + 16 * i + 8) + at);
	return b;
}

TEST(Collection, MadeOfADirectoryMovedPastItsHeaderLoads)
{
	const Bytes mono = read_file(MONO_FONT);
	EXPECT_EQ(cell_in(collection_of(mono, 0x00010000, 2, 20), 'g'), cell_in(mono, 'g'));
}

struct BadCollection {
	const char *name;
	uint32_t version, faces, first;
};

static void PrintTo(const BadCollection &c, std::ostream *os) { *os << c.name; }

static const BadCollection bad_collections[] = {
	{"version_3", 0x00030000, 1, 16},
	{"no_faces", 0x00010000, 0, 12},
	{"more_faces_than_bytes", 0x00010000, 0x40000000, 16},
	{"face_inside_the_header", 0x00010000, 2, 4},
	{"face_at_the_header", 0x00010000, 1, 0},
	{"face_past_the_end", 0x00020000, 1, 0x7FFFFFF0},
	{"face_offset_wraps", 0x00010000, 1, 0xFFFFFFF8},
};

class NotACollection : public testing::TestWithParam<BadCollection> {};

TEST_P(NotACollection, IsRefused)
{
	const BadCollection &c = GetParam();
	const Bytes mono = read_file(MONO_FONT);
	Bytes b = collection_of(mono, c.version, c.faces > 4 ? 1 : c.faces, c.first);
	if (c.faces > 4)
		put32(b, 8, c.faces);
	EXPECT_EQ(Loaded(b).status, -1);
}

INSTANTIATE_TEST_SUITE_P(Headers, NotACollection, testing::ValuesIn(bad_collections),
                         [](const auto &info) { return std::string(info.param.name); });

// One reading of the table directory: the font with a record put first or
// last, every table moved to make room for it.
static Bytes with_record(const Bytes &font, bool first, const char *tag, uint32_t offset, uint32_t length)
{
	const size_t n = get16(font, 4);
	Bytes b(font.begin(), font.begin() + 12);
	b[4] = (uint8_t)((n + 1) >> 8), b[5] = (uint8_t)(n + 1);
	Bytes rec(16, 0);
	memcpy(rec.data(), tag, 4);
	put32(rec, 8, offset == 0 ? 0 : offset + 16);
	put32(rec, 12, length);
	if (first)
		b.insert(b.end(), rec.begin(), rec.end());
	for (size_t i = 0; i < n; i++) {
		Bytes r(font.begin() + 12 + 16 * i, font.begin() + 28 + 16 * i);
		put32(r, 8, get32(r, 8) + 16);
		b.insert(b.end(), r.begin(), r.end());
	}
	if (!first)
		b.insert(b.end(), rec.begin(), rec.end());
	b.insert(b.end(), font.begin() + 12 + 16 * n, font.end());
	return b;
}

static std::pair<uint32_t, uint32_t> table(const Bytes &font, const char *tag)
{
	for (size_t i = 0; i < get16(font, 4); i++)
		if (memcmp(&font[12 + 16 * i], tag, 4) == 0)
			return {get32(font, 12 + 16 * i + 8), get32(font, 12 + 16 * i + 12)};
	ADD_FAILURE() << "no " << tag;
	return {0, 0};
}

// The CFF font with its name INDEX claiming more entries than the table holds.
static Bytes broken_cff(Bytes b)
{
	const uint32_t cff = table(b, "CFF ").first;
	b[cff + b[cff + 2]] = 0xFF;
	b[cff + b[cff + 2] + 1] = 0xFF;
	return b;
}

// A CFF font that also lists glyf and loca, the first glyf record at
// offset 0: the library reads CFF outlines, and so must the checks.
static Bytes cff_behind_missing_glyf(const Bytes &cff)
{
	const auto [at, len] = table(cff, "CFF ");
	Bytes b = with_record(cff, false, "glyf", at, len);
	b = with_record(b, false, "loca", at + 16, len);
	return with_record(b, true, "glyf", 0, 0);
}

TEST(TableDirectory, FirstGlyfRecordAtOffsetZeroMeansCffOutlines)
{
	const Bytes cff = read_file(CFF_FONT);
	EXPECT_EQ(Loaded(cff_behind_missing_glyf(broken_cff(cff))).status, -1);
	EXPECT_EQ(cell_in(cff_behind_missing_glyf(cff), 'g'), cell_in(cff, 'g'));
}

TEST(TableDirectory, FirstMaxpRecordAtOffsetZeroIsAMissingMaxp)
{
	const Bytes mono = read_file(MONO_FONT);
	EXPECT_EQ(Loaded(with_record(mono, true, "maxp", 0, 0)).status, -1);
}

// Of two records with one tag, the first is the table: here a cmap that
// is in fact the head table.
TEST(TableDirectory, OfTwoRecordsTheFirstIsRead)
{
	const Bytes mono = read_file(MONO_FONT);
	const auto [head, head_len] = table(mono, "head");
	EXPECT_EQ(Loaded(with_record(mono, true, "cmap", head, head_len)).status, -1);
	EXPECT_EQ(cell_in(with_record(mono, false, "cmap", head, head_len), 'g'), cell_in(mono, 'g'));
}

// The work one glyph asks for: a compound glyph whose expansion is over
// the budgets, or an outline the rasteriser would cut into more lines, and
// walk through more rows and columns, than its budget, is drawn empty with
// its advance, and the font's other glyphs still draw.
struct Fanout {
	const char *name;
	const char *file;
	uint32_t code;
	bool drawn;
};

static void PrintTo(const Fanout &c, std::ostream *os) { *os << c.name; }

static const Fanout fanouts[] = {
	{"sixteen_copies_eight_deep", "fanout.ttf", 'A', false},
	{"sixteen_copies", "fanout.ttf", 'B', true},
	{"forty_cubed_copies_of_1000_points", "copies.ttf", 'A', false},
	{"forty_squared_copies_of_1000_points", "copies.ttf", 'C', false},
	{"eight_copies_of_1000_points", "copies.ttf", 'B', true},
	{"sixty_five_zigzags_across_the_em", "zigzag.ttf", 0xC0, false},
	{"eight_zigzags_across_the_em", "zigzag.ttf", 'B', true},
	{"cubics_far_outside_the_cell", "cff-long-curves.otf", 0xC0, false},
	{"eight_cubics_far_outside_the_cell", "cff-long-curves.otf", 'B', true},
	// Lines left of the cell, walked across every column of every row.
	{"two_thousand_lines_beside_the_box", "beside-the-box.ttf", 0xC0, false},
	{"four_lines_beside_the_box", "beside-the-box.ttf", 'B', true},
	// Edges in an order made against the library's sort.
	{"edges_past_their_budget", "against-the-sort.ttf", 0xC0, false},
	{"edges_at_their_budget", "against-the-sort.ttf", 'B', true},
	// A line before the first move joins every contour to the next.
	{"line_before_the_first_move", "cff-lines-before-move.otf", 'L', false},
	{"line_before_contours_beside_the_cell", "cff-lines-before-move.otf", 0xC0, false},
	{"box_beside_them", "cff-lines-before-move.otf", 'A', true},
	// Lines wholly above a box whose top is the first row, y 0. Vertical,
	// they add nothing to the row's coverage in the library.
	{"lines_wholly_above_the_first_row", "lines-above.ttf", 0xC0, false},
	{"box_beside_the_lines_above", "lines-above.ttf", 'A', true},
	// Curves wholly above it: cut into lines, none vertical, each adding
	// its height above the row, past what the row's conversion to int holds.
	{"arches_wholly_above_the_first_row", "arches.ttf", 0xC0, false},
	{"box_beside_the_arches", "arches.ttf", 'A', true},
};

class GlyphWork : public testing::TestWithParam<Fanout> {};

TEST_P(GlyphWork, IsBounded)
{
	Loaded font(read_file(fixtures + "/" + GetParam().file));
	ASSERT_EQ(font.status, 0);
	const auto [g, px] = font.glyph(GetParam().code);
	EXPECT_GT(g.a, 0u);
	EXPECT_EQ(has_ink(px), GetParam().drawn);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GlyphWork, testing::ValuesIn(fanouts),
                         [](const auto &info) { return std::string(info.param.name); });

// Each glyph of the preload inside its own budget, but together more than
// the preload may rasterise: the font is refused.
TEST(CompoundWork, PreloadOverItsBudgetIsRefused)
{
	EXPECT_EQ(Loaded(read_file(fixtures + "/heavy.ttf")).status, -1);
}

// The same for the rasteriser's work: each glyph of the preload inside
// its budget, two of them past the preload's.
TEST(RasterWork, PreloadOverItsBudgetIsRefused)
{
	EXPECT_EQ(Loaded(read_file(fixtures + "/zigzag-preload.ttf")).status, -1);
}

// A curve nearly flat: some of its lines differ in y by a unit but not
// once scaled. They are sorted with the rest and walked down no rows; an
// infinite slope turned into a count put the glyph over its budget.
TEST(RasterWork, EdgeFlatOnceScaledCostsLittle)
{
	stbtt_vertex v[2] = {};
	v[0].type = STBTT_vmove, v[0].x = -15001, v[0].y = 30886;
	v[1].type = STBTT_vcurve, v[1].x = 6249, v[1].y = 30886, v[1].cx = 23633, v[1].cy = 30884;
	uint32_t edges = 0;
	const uint32_t work = glyph_raster_work(v, 2, 256, 40, 0.853869975f, -12809, -26392, GLYPH_MAX_RASTER_WORK, &edges);
	EXPECT_LE(work, (uint32_t)GLYPH_MAX_RASTER_WORK);
	EXPECT_GT(edges, 0u);
}

// The missing glyph of hostile.ttf at both of a glyph's budgets at 12
// pixels, 8,192 edges in an order made against the rasteriser's sort.
// Rasterising it takes about 12 ms (counted, then sorted and walked), where
// the heaviest real fonts' draw of 3,000 new code points takes 60 to 70 ms:
// for a draw at the work budget to take no longer than that, the glyph
// costs at least a fifth of the budget. The same edges shuffled make a
// small part of those comparisons and charge less.
TEST(RasterWork, EdgesAgainstTheSortChargeTheirTime)
{
	const Bytes file = read_file(fixtures + "/hostile.ttf");
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, file.data(), 0));
	sfnt_tables tables;
	sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
	std::vector<uint32_t> checked((size_t)info.numGlyphs);
	tables.checked = checked.data();
	const float scale = stbtt_ScaleForPixelHeight(&info, 12);
	ASSERT_EQ(scale, 1.0f);
	stbtt_vertex *v;
	glyph_cost made;
	const int n = glyph_shape(&info, &tables, 0, &v, &made);
	ASSERT_EQ(n, 3 * 4096);
	int x0, y0, x1, y1;
	stbtt_GetGlyphBitmapBoxSubpixel(&info, 0, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
	ASSERT_EQ(x1 - x0, 128);
	ASSERT_EQ(y1 - y0, 256);
	uint32_t edges;
	uint64_t compares;
	const uint32_t work =
	    glyph_raster_work(v, n, x1 - x0, y1 - y0, scale, x0, y0, GLYPH_MAX_RASTER_WORK, &edges, &compares);
	EXPECT_LE(work, (uint32_t)GLYPH_MAX_RASTER_WORK);
	EXPECT_EQ(edges, (uint32_t)GLYPH_MAX_EDGES);
	EXPECT_LE(compares, (uint64_t)GLYPH_MAX_COMPARES);
	const uint64_t charge = glyph_charge(&made, work, edges, compares);
	EXPECT_GE(charge, FONT_DRAW_WORK / 5) << "work " << work << ", comparisons " << compares;

	// Each contour a move and two lines, shuffled: the same edges in an
	// order the sort is not made against.
	std::vector<stbtt_vertex> shuffled(v, v + n);
	struct contour {
		stbtt_vertex v[3];
	};
	auto *c = (contour *)shuffled.data();
	std::shuffle(c, c + n / 3, std::mt19937(1));
	uint32_t shuffled_edges;
	uint64_t shuffled_compares;
	const uint32_t shuffled_work = glyph_raster_work(shuffled.data(), n, x1 - x0, y1 - y0, scale, x0, y0,
	                                                 GLYPH_MAX_RASTER_WORK, &shuffled_edges, &shuffled_compares);
	EXPECT_EQ(shuffled_work, work);
	EXPECT_EQ(shuffled_edges, edges);
	EXPECT_LT(shuffled_compares * 20, compares) << shuffled_compares;
	EXPECT_LT(glyph_charge(&made, shuffled_work, shuffled_edges, shuffled_compares), FONT_DRAW_WORK / 16);
	glyph_free_shape(v);
}

// Four glyphs of the preload each of 8,192 edges against the sort, within
// the preload's vertices, work and edges: the sort's comparisons put it
// over its budget, and the font is refused.
TEST(RasterWork, PreloadOfEdgesAgainstTheSortIsRefused)
{
	EXPECT_EQ(Loaded(read_file(fixtures + "/hostile-preload.ttf")).status, -1);
}

// The arches in the preload, as the program's start-up meets them: the
// glyph is over its budget, and so is the preload.
TEST(RasterWork, PreloadOfArchesAboveTheFirstRowIsRefused)
{
	EXPECT_EQ(Loaded(read_file(fixtures + "/arches-preload.ttf")).status, -1);
}

// Glyphs drawn empty cost the preload what was spent on them: every
// printable character a compound of 65,065 points, over the rasteriser's
// budget once composed and counted.
TEST(RasterWork, PreloadOfGlyphsDrawnEmptyIsRefused)
{
	EXPECT_EQ(Loaded(read_file(fixtures + "/zigzag-drawn-empty.ttf")).status, -1);
}

// A component's check is kept for the glyphs that share it, and its
// points still count at each use: 65 copies of a 1,000-point outline
// pass, with the outline's check kept from its first copy, and 66 are
// past the points budget, the outline's check kept for every copy.
TEST(CompoundWork, PointsOfAComponentCheckedBeforeCountAtEachUse)
{
	const Bytes file = read_file(fixtures + "/points.ttf");
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, file.data(), 0));
	sfnt_tables tables;
	sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
	std::vector<uint32_t> checked((size_t)info.numGlyphs, 0);
	tables.checked = checked.data();
	uint32_t steps = 0;
	EXPECT_EQ(sfnt_check_glyph(&info, &tables, stbtt_FindGlyphIndex(&info, 'B'), &steps), 0);
	EXPECT_EQ(sfnt_check_glyph(&info, &tables, stbtt_FindGlyphIndex(&info, 'A'), &steps), -1);
	EXPECT_EQ(sfnt_check_glyph(&info, &tables, stbtt_FindGlyphIndex(&info, 'B'), &steps), 0);
}

// A table directory of 65,535 records, the tables last, and every
// printable character a compound of 1,023 empty components: the tables are
// looked up once, not for each component.
TEST(TableDirectory, SixtyFiveThousandRecordsAreReadOnce)
{
	Loaded font(read_file(fixtures + "/many-records.ttf"));
	ASSERT_EQ(font.status, 0);
	const auto [g, px] = font.glyph('A');
	EXPECT_GT(g.a, 0u);
	EXPECT_FALSE(has_ink(px));
}

// The library's view of a checked file, bounded as the atlas bounds it.
struct Bounded {
	stbtt_fontinfo info;
	sfnt_tables tables;
	explicit Bounded(const Bytes &file)
	{
		EXPECT_TRUE(stbtt_InitFont(&info, file.data(), 0));
		sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
	}
};

// Glyphs and code points the tables do not hold are ones the font lacks,
// and the rest of the font loads: maxp counting a glyph past hmtx and loca
// (mona), a format 4 segment whose glyph ids lie past the table (monofur).
TEST(PastTheTables, GlyphIsOneTheFontLacks)
{
	const Bytes file = read_file(fixtures + "/glyph-past-the-tables.ttf");
	Loaded font(file);
	ASSERT_EQ(font.status, 0);
	const Bounded view(file);
	EXPECT_EQ(view.info.numGlyphs, 2);
	EXPECT_EQ(stbtt_FindGlyphIndex(&view.info, 'X'), 2);
	const auto [x, x_px] = font.glyph('X');
	const auto [absent, absent_px] = font.glyph(0xE9);
	EXPECT_EQ(x.w, absent.w);
	EXPECT_EQ(x.a, absent.a);
	EXPECT_EQ(x_px, absent_px);
	EXPECT_TRUE(has_ink(x_px)); // the font's missing glyph is a box
}

TEST(PastTheTables, SegmentMapsNothing)
{
	const Bytes file = read_file(fixtures + "/segment-past-the-table.ttf");
	Loaded font(file);
	ASSERT_EQ(font.status, 0);
	const Bounded view(file);
	EXPECT_EQ(sfnt_glyph_index(&view.info, &view.tables, 0xFFFF), 0);
	EXPECT_NE(sfnt_glyph_index(&view.info, &view.tables, 'A'), 0);
	const auto [g, px] = font.glyph(0xFFFF);
	EXPECT_TRUE(has_ink(px)); // the font's missing glyph is a box
	EXPECT_EQ(px, font.glyph(0xE9).second);
}

// The whole sweep, for measuring rather than for every run (it takes
// minutes): every glyph of every font under /usr/share/fonts, drawn as the
// atlas draws it, against its correctly composed outline (FreeType's
// composition for TrueType glyphs, FreeType's outline for CFF ones). Run
// with --gtest_also_run_disabled_tests.
TEST(EveryInstalledFont, DISABLED_DrawsEveryGlyphAsComposed)
{
	long fonts = 0, refused = 0, glyphs = 0, compounds = 0, blanked = 0, worst = 0;
	long differ[3] = {}; // simple TrueType, compound, CFF glyphs
	for (const auto &entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts")) {
		const std::string path = entry.path().string(), ext = entry.path().extension().string();
		if (ext != ".ttf" && ext != ".otf" && ext != ".ttc")
			continue;
		fonts++;
		const Bytes file = read_file(path);
		stbtt_fontinfo info;
		if (sfnt_check(file.data(), (int64_t)file.size()) != 0 ||
		    !stbtt_InitFont(&info, (uint8_t *)file.data(), (int)sfnt_face(file.data()))) {
			ADD_FAILURE() << path << " refused";
			refused++;
			continue;
		}
		sfnt_tables tables;
		sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
		FreeTypeFont ft(path.c_str());
		const float scale = stbtt_ScaleForPixelHeight(&info, 12);
		std::vector<stbtt_vertex> ref;
		for (int g = 0; g < info.numGlyphs; g++) {
			const bool tt = info.cff.size == 0;
			if (!(tt ? ft_points_as_simple(ft.face, g, &ref) : ft_outline(ft.face, g, &ref)))
				continue;
			// FreeType moves an outline whose box does not start at its left
			// side bearing to start there, with the bearing and box of the
			// component whose metrics a compound glyph uses, if any.
			int metrics = g, advance, lsb, bx0, by0, bx1, by1;
			for (sfnt_compound c; tt && sfnt_compound_open(&info, &tables, metrics, &c) == 0;) {
				sfnt_component part;
				int next = -1;
				while (sfnt_compound_next(&c, &part) == 0)
					if (part.flags & 0x200)
						next = part.glyph;
				if (next < 0)
					break;
				metrics = next;
			}
			stbtt_GetGlyphHMetrics(&info, metrics, &advance, &lsb);
			if (tt && stbtt_GetGlyphBox(&info, metrics, &bx0, &by0, &bx1, &by1))
				for (auto &e : ref)
					e.x = (short)(e.x + bx0 - lsb), e.cx = (short)(e.cx + bx0 - lsb);
			int x0, y0, x1, y1;
			stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
			const int w = x1 - x0, h = y1 - y0;
			if (w <= 0 || h <= 0)
				continue;
			Bytes got((size_t)w * h, 0);
			stbtt_vertex *v;
			glyph_cost made;
			const int n = glyph_shape(&info, &tables, g, &v, &made);
			if (n >= 0)
				glyph_rasterise(v, n, got.data(), w, h, scale, x0, y0);
			glyph_free_shape(v);
			const Bytes want = ft_raster(ref, w, h, scale, x0, y0);
			sfnt_compound c;
			const bool compound = sfnt_compound_open(&info, &tables, g, &c) == 0;
			compounds += compound;
			glyphs++;
			int d = 0;
			for (size_t i = 0; i < got.size(); i++)
				d = std::max(d, abs(got[i] - want[i]));
			worst = std::max(worst, (long)d);
			differ[tt ? compound : 2] += d > 0;
			if (d > 0 && differ[0] + differ[1] + differ[2] <= 5)
				ADD_FAILURE() << path << ": glyph " << g << " differs by " << d;
			blanked += !has_ink(got) && has_ink(want);
		}
	}
	printf("%ld fonts, %ld refused; %ld glyphs, %ld compound; differ (by at most %ld): %ld simple, "
	       "%ld compound, %ld CFF; %ld blanked\n",
	       fonts, refused, glyphs, compounds, worst, differ[0], differ[1], differ[2], blanked);
	EXPECT_EQ(blanked, 0);
}

// FNV-1a, over what a glyph's making and drawing give.
struct Digest {
	uint64_t h = 0xcbf29ce484222325u;
	void add(const void *p, size_t n)
	{
		for (size_t i = 0; i < n; i++)
			h = (h ^ ((const uint8_t *)p)[i]) * 0x100000001b3u;
	}
	template <class T> void add(const T &v) { add(&v, sizeof v); }
};

// What every glyph of a font gives at 12 pixels, as one digest: each
// glyph's outline (the fields its vertex type uses), its cost, the
// rasteriser's work and edges in its box and its pixels rasterised into
// the cell; then, through the atlas, the record of each of the first
// 3,000 code points it maps past printable ASCII, drawn in turn as a
// draw would draw them (with the cache's aging and its map's rebuilds),
// the atlas after them and atlas.png as written.
static std::string font_digest(const std::string &path)
{
	const Bytes file = read_file(path);
	Digest glyphs, atlas;
	font_atlas *a = font_init();
	uint8_t *copy = (uint8_t *)malloc(file.size());
	memcpy(copy, file.data(), file.size());
	if (font_load_bytes(a, copy, (int)file.size(), 12) != 0) {
		font_free(a);
		return "refused";
	}
	stbtt_fontinfo info;
	stbtt_InitFont(&info, a->file, (int)sfnt_face(a->file));
	sfnt_tables tables;
	sfnt_bound(&info, a->file, (int64_t)file.size(), &tables);
	const float scale = stbtt_ScaleForPixelHeight(&info, 12);
	const int cw = (int)a->glyph_max_w, ch = (int)a->glyph_max_h;
	Bytes cell((size_t)cw * ch);
	for (int g = 0; g < info.numGlyphs; g++) {
		stbtt_vertex *v;
		glyph_cost made;
		const int n = glyph_shape(&info, &tables, g, &v, &made);
		glyphs.add(n);
		glyphs.add(made);
		for (int i = 0; i < n; i++) {
			glyphs.add(v[i].type);
			glyphs.add(v[i].x), glyphs.add(v[i].y);
			if (v[i].type == STBTT_vcurve || v[i].type == STBTT_vcubic)
				glyphs.add(v[i].cx), glyphs.add(v[i].cy);
			if (v[i].type == STBTT_vcubic)
				glyphs.add(v[i].cx1), glyphs.add(v[i].cy1);
		}
		if (n >= 0) {
			int x0, y0, x1, y1;
			stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
			uint32_t edges = 0;
			const uint32_t work = glyph_raster_work(v, n, cw, ch, scale, x0, y0, GLYPH_MAX_RASTER_WORK, &edges);
			glyphs.add(work), glyphs.add(edges);
			if (work <= GLYPH_MAX_RASTER_WORK) {
				glyph_rasterise(v, n, cell.data(), cw, ch, scale, x0, y0);
				glyphs.add(cell.data(), cell.size());
			}
		}
		glyph_free_shape(v);
	}
	int mapped = 0;
	for (uint32_t c = 0xA0; c < 0x110000 && mapped < 3000; c++) {
		if (stbtt_FindGlyphIndex(&info, (int)c) == 0)
			continue;
		mapped++;
		int updated;
		const font_glyph *g = font_get_glyph_texture(a, c, &updated);
		atlas.add(updated);
		if (g != nullptr)
			atlas.add(*g);
	}
	atlas.add(a->atlas, (size_t)a->width * a->height);
	const std::string png = testing::TempDir() + "atlastext-digest-" + std::to_string(getpid()) + ".png";
	atlas.add(font_dump(a, png.c_str()));
	const Bytes written = read_file(png);
	atlas.add(written.data(), written.size());
	unlink(png.c_str());
	font_free(a);
	char out[48];
	snprintf(out, sizeof out, "%016llx %016llx", (unsigned long long)glyphs.h, (unsigned long long)atlas.h);
	return out;
}

// The by-hand check that a change to the glyph path changes no result: a
// digest line for every installed font and every fixture, into the file
// ATLASTEXT_DIGESTS names, to compare with the lines of the build before
// (diff). Run with --gtest_also_run_disabled_tests; it takes minutes.
TEST(EveryInstalledFont, DISABLED_WritesTheDigestOfEveryGlyph)
{
	const char *out_path = getenv("ATLASTEXT_DIGESTS");
	ASSERT_NE(out_path, nullptr) << "ATLASTEXT_DIGESTS names the file for the digests";
	std::vector<std::string> paths;
	for (const char *dir : {"/usr/share/fonts", TEST_FONTS})
		for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
			const std::string ext = entry.path().extension().string();
			if (ext == ".ttf" || ext == ".otf" || ext == ".ttc")
				paths.push_back(entry.path().string());
		}
	std::sort(paths.begin(), paths.end());
	std::ofstream out(out_path);
	for (const std::string &p : paths)
		out << p << " " << font_digest(p) << "\n";
	printf("%zu fonts\n", paths.size());
}

// A simple glyph read in place, as compound glyphs read their parts, is
// the library's own outline of it: every glyph of DejaVu Sans and Serif
// that is simple, read into room that is just what truetype_shape_room
// gives, matches stbtt_GetGlyphShape vertex for vertex, and writes
// nothing past that room.
TEST(ShapeInPlace, SimpleGlyphsMatchTheLibrary)
{
	int simple = 0;
	for (const char *path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
	                         "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"}) {
		std::ifstream in(path, std::ios::binary);
		const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
		ASSERT_FALSE(file.empty()) << path;
		stbtt_fontinfo info;
		ASSERT_TRUE(stbtt_InitFont(&info, file.data(), 0));
		for (int g = 0; g < info.numGlyphs; g++) {
			SCOPED_TRACE(std::string(path) + ": glyph " + std::to_string(g));
			stbtt_vertex *want = nullptr;
			const int m = stbtt_GetGlyphShape(&info, g, &want);
			const int room = truetype_shape_room(&info, g);
			if (room == 0) { // a compound or empty glyph
				stbtt_FreeShape(&info, want);
				continue;
			}
			// One vertex past the room, which the read must leave alone.
			std::vector<stbtt_vertex> got((size_t)room + 1);
			got[(size_t)room].x = 12345;
			const int n = truetype_shape_into(&info, g, got.data(), room);
			ASSERT_EQ(n, m);
			ASSERT_LE(n, room);
			EXPECT_EQ(got[(size_t)room].x, 12345);
			for (int i = 0; i < n; i++) {
				const stbtt_vertex &a = got[(size_t)i], &b = want[i];
				ASSERT_TRUE(a.type == b.type && a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy)
				    << "vertex " << i;
			}
			stbtt_FreeShape(&info, want);
			simple++;
		}
	}
	EXPECT_GT(simple, 3000);
}

// The pixel box the atlas takes from glyph_shape_box is the library's, at
// every quarter-pixel phase: every glyph of DejaVu Sans and DejaVu Sans
// Mono (simple, compound and empty ones) at 12 and 17 pixels.
TEST(BitmapBox, IsTheLibrarysAtEveryPhase)
{
	int boxes = 0;
	for (const char *path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", MONO_FONT}) {
		Checked font(path);
		ASSERT_TRUE(font.ok) << path;
		const stbtt_fontinfo &info = font.info;
		const sfnt_tables &tables = font.tables;
		for (int px : {12, 17}) {
			const float scale = stbtt_ScaleForPixelHeight(&info, (float)px);
			for (int g = 0; g < info.numGlyphs; g++) {
				stbtt_vertex *v;
				glyph_cost made;
				glyph_box box;
				int metrics;
				const int n = glyph_shape_box(&info, &tables, g, &v, &made, &metrics, &box);
				glyph_free_shape(v);
				if (n < 0)
					continue;
				for (int phase = 0; phase < 4; phase++) {
					int want[4], got[4];
					stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, phase / 4.0f, 0, &want[0], &want[1],
					                                &want[2], &want[3]);
					glyph_bitmap_box(&box, scale, phase / 4.0f, &got[0], &got[1], &got[2], &got[3]);
					ASSERT_TRUE(std::equal(got, got + 4, want)) << path << ": glyph " << g << " phase " << phase;
					boxes++;
				}
			}
		}
	}
	EXPECT_GT(boxes, 40000);
}

// The lines the count keeps draw every glyph as the library's own
// flattening does, byte for byte: TrueType and CFF outlines, at each
// phase, at text and display sizes; and give the sort's count of the
// glyphs with many edges.
TEST(CountedLines, RasteriseAsTheLibrarysFlattening)
{
	int drawn = 0, sorted = 0;
	glyph_lines lines{};
	for (const char *path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", CFF_FONT}) {
		Checked font(path);
		ASSERT_TRUE(font.ok) << path;
		const stbtt_fontinfo &info = font.info;
		const sfnt_tables &tables = font.tables;
		for (int px : {11, 40}) {
			const float scale = stbtt_ScaleForPixelHeight(&info, (float)px);
			for (int g = 0; g < info.numGlyphs; g += px > 16 ? 5 : 1) {
				stbtt_vertex *v;
				glyph_cost made;
				glyph_box box;
				int metrics;
				const int n = glyph_shape_box(&info, &tables, g, &v, &made, &metrics, &box);
				for (int phase = 0; phase < 4 && n > 0; phase++) {
					const float shift = phase / 4.0f;
					int x0, y0, x1, y1;
					glyph_bitmap_box(&box, scale, shift, &x0, &y0, &x1, &y1);
					const int w = x1 - x0, h = y1 - y0;
					uint32_t edges, plain_edges;
					uint64_t compares, plain_compares;
					if (w <= 0 || h <= 0 ||
					    glyph_raster_work(v, n, w, h, scale, x0, y0, GLYPH_MAX_RASTER_WORK, &edges, &compares,
					                      shift, &lines) > GLYPH_MAX_RASTER_WORK)
						continue;
					ASSERT_FALSE(lines.contours.empty()) << path << ": glyph " << g;
					// The sort's keys, read from the lines, count as the walk's.
					glyph_raster_work(v, n, w, h, scale, x0, y0, GLYPH_MAX_RASTER_WORK, &plain_edges,
					                  &plain_compares, shift);
					ASSERT_EQ(compares, plain_compares) << path << ": glyph " << g;
					sorted += compares > 0;
					std::vector<uint8_t> want((size_t)w * h, 1), got((size_t)w * h, 2);
					glyph_rasterise(v, n, want.data(), w, h, scale, x0, y0, shift);
					glyph_rasterise_lines(&lines, got.data(), w, h, scale, x0, y0, shift, nullptr);
					ASSERT_EQ(got, want) << path << " at " << px << ": glyph " << g << " phase " << phase;
					drawn++;
				}
				glyph_free_shape(v);
			}
		}
	}
	EXPECT_GT(drawn, 20000);
	EXPECT_GT(sorted, 10);
}
