// CFF outlines against the charstring checks: hand-made fonts whose
// glyphs run into each budget (scripts/make-test-fonts writes them at build
// time) still load, their costly glyphs come out empty with the advance
// kept, and the glyphs beside them, including ones at the budgets' edges,
// draw. The sanitizer build runs the same fonts through the library.
#include "cells.hpp"
#include "glyph.hpp"
#include "sfnt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct GlyphCase {
	const char *name;
	const char *file; // in TEST_FONTS
	uint32_t code;
	bool drawn;
};

static void PrintTo(const GlyphCase &c, std::ostream *os) { *os << c.name; }

// Each cff-*.otf font maps A to the glyph it is named after, S to 96
// stems and a hintmask, D to subroutines nested nine deep around a box, N
// to a box and 15,093 steps of lines, and the rest of printable ASCII to a
// box (Z among them).
static const GlyphCase glyphs[] = {
	{"subroutine_fan_out", "cff-fanout.otf", 'A', false},
	{"fan_out_moves_pen_past_int", "cff-fanout-pen.otf", 'A', false},
	{"pen_past_16_bits", "cff-pen-past-16-bits.otf", 'A', false},
	{"stems_over_limit", "cff-stems-over-limit.otf", 'A', false},
	{"steps_over_budget", "cff-steps-over-budget.otf", 'A', false},
	{"near_step_budget", "cff-fanout.otf", 'N', true},
	{"box_beside_fan_out", "cff-fanout.otf", 'Z', true},
	{"stems_at_limit", "cff-fanout.otf", 'S', true},
	{"subroutines_nine_deep", "cff-fanout.otf", 'D', true},
	{"cid_first_font_dict", "cid.otf", 'A', true},
	{"cid_second_font_dict", "cid.otf", 'C', true},
	{"cid_ranges_first_font_dict", "cid-ranges.otf", 'B', true},
	{"cid_ranges_second_font_dict", "cid-ranges.otf", 'C', true},
	{"cid_font_dict_missing", "cid-missing-font-dict.otf", 'C', false},
	{"cid_beside_missing_font_dict", "cid-missing-font-dict.otf", 'B', true},
	{"cid_two_font_dicts_share_a_private", "cid-two-share-a-private.otf", 'A', true},
};

class CffGlyph : public testing::TestWithParam<GlyphCase> {};

TEST_P(CffGlyph, DrawsOnlyInsideTheBudgets)
{
	const GlyphCase &c = GetParam();
	const std::string path = std::string(TEST_FONTS "/") + c.file;
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, path.c_str(), 12), 0);
	const font_glyph *g = font_get_glyph_texture(atlas, c.code, nullptr);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->w > 0 && g->h > 0, c.drawn) << g->w << "x" << g->h;
	EXPECT_EQ((int32_t)g->a, 8); // 700 units at 12 pixels per 1,000
	font_free(atlas);
}

INSTANTIATE_TEST_SUITE_P(Budgets, CffGlyph, testing::ValuesIn(glyphs),
                         [](const auto &info) { return std::string(info.param.name); });

// Every glyph of the preload inside the step budget, but together more
// vertices than the preload may rasterise: the font is refused.
TEST(CffPreload, OverItsBudgetIsRefused)
{
	font_atlas *atlas = font_init();
	EXPECT_EQ(font_load(atlas, TEST_FONTS "/cff-busy.otf", 12), -1);
	font_free(atlas);
}

// 4,096 font DICTs naming one private dictionary of 256 KiB, which a
// check of each would read 4,096 times: the font is refused.
TEST(CidFont, FontDictsSharingALongPrivateDictAreRefused)
{
	font_atlas *atlas = font_init();
	EXPECT_EQ(font_load(atlas, TEST_FONTS "/cid-shared-private.otf", 12), -1);
	font_free(atlas);
}

// FDSelect, in either format, gives C the second font DICT, whose
// subroutine draws a wider box.
// 30,000 font DICTs, each with a private dictionary of its own, all naming
// one local subroutine INDEX of 30,000 entries, which a check of each
// would walk 30,000 times: its bytes count each time, and the font is
// refused.
TEST(CidFont, FontDictsSharingOneSubroutineIndexAreRefused)
{
	font_atlas *atlas = font_init();
	EXPECT_EQ(font_load(atlas, TEST_FONTS "/cid-shared-subrs.otf", 12), -1);
	font_free(atlas);
}

// Every printable character at 16,364 of a glyph's 16,384 charstring
// steps, and a box of little raster work: together past the steps a
// preload may run.
TEST(CffPreload, StepsOverItsBudgetAreRefused)
{
	font_atlas *atlas = font_init();
	EXPECT_EQ(font_load(atlas, TEST_FONTS "/cff-preload-steps.otf", 12), -1);
	font_free(atlas);
}

TEST(CidFont, EachGlyphUsesItsOwnFontDictsSubroutines)
{
	for (const char *file : {TEST_FONTS "/cid.otf", TEST_FONTS "/cid-ranges.otf"}) {
		font_atlas *atlas = font_init();
		ASSERT_EQ(font_load(atlas, file, 12), 0);
		const uint32_t a = font_get_glyph_texture(atlas, 'A', nullptr)->w;
		const uint32_t c = font_get_glyph_texture(atlas, 'C', nullptr)->w;
		EXPECT_GT(c, a) << file;
		font_free(atlas);
	}
}

// Every glyph of every fixture font that passes its check and the
// rasteriser's count runs through the library's own interpreter and the
// rasteriser without an assertion
// (and, in the sanitizer build, without undefined behaviour). Only the
// fixtures made to be refused by the file's check fail it.
TEST(TestFonts, GlyphsThatPassRunCleanInTheLibrary)
{
	const std::set<std::string> refused = {"cid-shared-private.otf", "cid-shared-subrs.otf",
	                                       "cmap-entry-selector.ttf"};
	int files = 0;
	for (const auto &entry : std::filesystem::directory_iterator(TEST_FONTS)) {
		std::ifstream in(entry.path(), std::ios::binary);
		std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
		const bool refuse = refused.count(entry.path().filename().string()) > 0;
		ASSERT_EQ(sfnt_check(file.data(), (int64_t)file.size()), refuse ? -1 : 0) << entry.path();
		if (refuse)
			continue;
		stbtt_fontinfo info;
		ASSERT_TRUE(stbtt_InitFont(&info, file.data(), (int)sfnt_face(file.data())));
		sfnt_tables tables;
		sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
		const float scale = stbtt_ScaleForPixelHeight(&info, 12);
		std::vector<uint8_t> bits(64 * 64);
		truetype_faults();
		for (int g = 0; g < info.numGlyphs; g++) {
			stbtt_vertex *v;
			glyph_cost made;
			const int n = glyph_shape(&info, &tables, g, &v, &made);
			if (n >= 0) {
				uint32_t edges;
				int x0, y0, x1, y1;
				stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
				if (glyph_raster_work(v, n, 64, 64, scale, x0, y0, GLYPH_MAX_RASTER_WORK, &edges) <=
				    GLYPH_MAX_RASTER_WORK)
					glyph_rasterise(v, n, bits.data(), 64, 64, scale, x0, y0);
			}
			glyph_free_shape(v);
			EXPECT_EQ(truetype_faults(), 0) << entry.path() << ": glyph " << g;
		}
		files++;
	}
	EXPECT_GT(files, 0);
}

// The rasteriser's faults are counted for the thread that met them: two
// renderers drawn from two threads (as the header allows) each judge their
// own glyphs, neither a glyph the other's font broke.
TEST(TestFonts, RasteriserFaultsAreCountedPerThread)
{
	std::ifstream in(CFF_FONT, std::ios::binary);
	const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_FALSE(file.empty()) << CFF_FONT;
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, file.data(), (int)sfnt_face(file.data())));
	ASSERT_TRUE(info.cff.size != 0); // a glyph past its charstrings is a fault
	const auto fault = [&] {
		stbtt_vertex *v = nullptr;
		stbtt_GetGlyphShape(&info, info.numGlyphs + 5, &v);
		stbtt_FreeShape(&info, v);
	};
	truetype_faults();
	int theirs = 0;
	std::thread([&] {
		truetype_faults();
		fault();
		theirs = truetype_faults();
		fault(); // left for no one to read
	}).join();
	EXPECT_GT(theirs, 0);
	EXPECT_EQ(truetype_faults(), 0);
	fault();
	EXPECT_GT(truetype_faults(), 0);
}

// A CFF glyph as the library's own calls find it, one run of its charstring
// each: the check, then stbtt_GetGlyphShape for the outline and
// stbtt_GetGlyphBox for the test that it has a box, every point inside the
// font's box grown by an em. -1 when any refuses it.
static int three_runs(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, stbtt_vertex **v, uint32_t *steps)
{
	*v = nullptr;
	if (sfnt_check_glyph(info, t, glyph, steps) != 0)
		return -1;
	truetype_faults();
	const int n = stbtt_GetGlyphShape(info, glyph, v);
	int x0 = 0, y0 = 0, x1 = 0, y1 = 0, fx0, fy0, fx1, fy1;
	const int has_box = stbtt_GetGlyphBox(info, glyph, &x0, &y0, &x1, &y1);
	stbtt_GetFontBoundingBox(info, &fx0, &fy0, &fx1, &fy1);
	const int em = info->data[info->head + 18] << 8 | info->data[info->head + 19];
	bool inside = true;
	auto in = [&](int x, int y) { inside = inside && x >= fx0 - em && x <= fx1 + em && y >= fy0 - em && y <= fy1 + em; };
	for (int i = 0; i < n; i++) {
		in((*v)[i].x, (*v)[i].y);
		if ((*v)[i].type == STBTT_vcubic)
			in((*v)[i].cx, (*v)[i].cy), in((*v)[i].cx1, (*v)[i].cy1);
	}
	if (truetype_faults() != 0 || (n > 0 && !(has_box && x0 <= x1 && y0 <= y1)) || !inside) {
		stbtt_FreeShape(info, *v);
		*v = nullptr;
		return -1;
	}
	return n;
}

// A CFF glyph's check, outline and box come from one run of its
// charstring: for every glyph of FreeSerif, of the fixture fonts with CFF
// outlines, and one in 16 of Noto Sans CJK's first face, the same verdict,
// charge, vertices, box at each quarter-pixel phase, raster work and
// bitmap as the check and the library's own calls give in three runs.
TEST(CffOneRun, MatchesTheCheckAndTheLibrarysRuns)
{
	struct Font {
		std::string path;
		int stride;
	};
	std::vector<Font> fonts = {{"/usr/share/fonts/opentype/freefont/FreeSerif.otf", 1},
	                           {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 16}};
	for (const auto &entry : std::filesystem::directory_iterator(TEST_FONTS))
		if (entry.path().extension() == ".otf")
			fonts.push_back({entry.path().string(), 1});
	int checked = 0, drawn = 0;
	for (const Font &font : fonts) {
		std::ifstream in(font.path, std::ios::binary);
		std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
		ASSERT_FALSE(file.empty()) << font.path;
		if (sfnt_check(file.data(), (int64_t)file.size()) != 0)
			continue; // the fixtures made to be refused whole
		stbtt_fontinfo info;
		ASSERT_TRUE(stbtt_InitFont(&info, file.data(), (int)sfnt_face(file.data())));
		ASSERT_NE(info.cff.size, 0) << font.path;
		sfnt_tables tables;
		sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
		const float scale = stbtt_ScaleForPixelHeight(&info, 16);
		for (int g = 0; g < info.numGlyphs; g += font.stride) {
			SCOPED_TRACE(font.path + ": glyph " + std::to_string(g));
			stbtt_vertex *want, *got;
			uint32_t want_steps = 0;
			glyph_cost made;
			glyph_box box;
			int metrics;
			const int m = three_runs(&info, &tables, g, &want, &want_steps);
			const int n = glyph_shape_box(&info, &tables, g, &got, &made, &metrics, &box);
			checked++;
			ASSERT_EQ(n, m);
			EXPECT_EQ(made.steps, want_steps);
			EXPECT_EQ(made.vertices, (uint32_t)std::max(m, 0));
			EXPECT_EQ(metrics, g);
			for (int i = 0; i < std::max(n, 0); i++) {
				const stbtt_vertex &a = got[i], &b = want[i];
				ASSERT_TRUE(a.type == b.type && a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy &&
				            a.cx1 == b.cx1 && a.cy1 == b.cy1)
				    << "vertex " << i;
			}
			for (int phase = 0; n >= 0 && phase < 4; phase++) {
				const float shift = phase / 4.0f;
				int w[4], b[4];
				stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, shift, 0, &w[0], &w[1], &w[2], &w[3]);
				glyph_bitmap_box(&box, scale, shift, &b[0], &b[1], &b[2], &b[3]);
				ASSERT_TRUE(std::equal(b, b + 4, w)) << "phase " << phase;
				const int cw = w[2] - w[0], ch = w[3] - w[1];
				if (cw <= 0 || ch <= 0 || cw > 512 || ch > 512 || (g + phase) % 4 != 0)
					continue; // a bitmap at one phase a glyph, in turn
				uint32_t want_edges, got_edges;
				uint64_t want_compares, got_compares;
				const uint32_t want_work = glyph_raster_work(want, m, cw, ch, scale, w[0], w[1], GLYPH_MAX_RASTER_WORK,
				                                             &want_edges, &want_compares, shift);
				const uint32_t got_work = glyph_raster_work(got, n, cw, ch, scale, b[0], b[1], GLYPH_MAX_RASTER_WORK,
				                                            &got_edges, &got_compares, shift);
				ASSERT_EQ(got_work, want_work);
				ASSERT_EQ(got_edges, want_edges);
				ASSERT_EQ(got_compares, want_compares);
				if (got_work > GLYPH_MAX_RASTER_WORK)
					continue;
				std::vector<uint8_t> want_bits((size_t)cw * ch, 1), got_bits((size_t)cw * ch, 2);
				glyph_rasterise(want, m, want_bits.data(), cw, ch, scale, w[0], w[1], shift);
				glyph_rasterise(got, n, got_bits.data(), cw, ch, scale, b[0], b[1], shift);
				ASSERT_EQ(got_bits, want_bits);
				drawn++;
			}
			stbtt_FreeShape(&info, want);
			glyph_free_shape(got);
		}
	}
	EXPECT_GT(checked, 10000);
	EXPECT_GT(drawn, 2000);
}
