// glyph: the outline of one glyph as the atlas draws it, and its
// rasterisation. The font library composes compound TrueType glyphs
// wrongly: it multiplies every component point, and the offset, by the
// length of the matrix's columns, so a component scaled by 0.7 comes out
// at 0.49 and moved. Compound glyphs are composed here instead, as the
// format defines them and with FreeType's rounding; simple outlines come
// from the library as they are, and CFF ones from the run of the
// charstring that checks them, vertex for vertex as the library makes them.
#pragma once

#include "sfnt.hpp"
#include "truetype.hpp"

#include <cstdint>
#include <vector>

// The cost of a glyph (charged when it is rasterised for its atlas entry),
// what making its outline cost, drawn or not: the vertices the
// library and the composer made, and the steps of a CFF glyph's charstring
// run by its check.
struct glyph_cost {
	uint32_t vertices, steps;
};

// The outline of a glyph of a checked font, in font units, into *v (release
// it with glyph_free_shape): its vertex count, or -1 when the glyph is to be
// drawn empty, because its data fails its checks, the library trips on it,
// or a point lies outside the font's bounding box grown by one em on each
// side. t: the font's tables, from sfnt_bound. *cost: what it cost.
int glyph_shape(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, stbtt_vertex **v, glyph_cost *cost);

// glyph_shape, with *metrics the glyph whose advance and bearing the glyph
// takes, sfnt_metrics_glyph's answer, found on the way, when the result
// is not -1.
int glyph_shape_metrics(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, stbtt_vertex **v,
                        glyph_cost *cost, int *metrics);

// A glyph's box in font units, as stbtt_GetGlyphBox gives it (has: it
// gives one).
struct glyph_box {
	int x0, y0, x1, y1;
	bool has;
};

// glyph_shape_metrics, with *box the glyph's box when the result is not
// -1: for a CFF glyph its outline's, found by the same run of its
// charstring as the outline and the check.
int glyph_shape_box(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, stbtt_vertex **v,
                    glyph_cost *cost, int *metrics, glyph_box *box);

// The pixel box of a glyph's box at scale, moved right by shift, as
// stbtt_GetGlyphBitmapBoxSubpixel gives it (no vertical shift): all 0
// without a box.
void glyph_bitmap_box(const glyph_box *b, float scale, float shift, int *x0, int *y0, int *x1, int *y1);

void glyph_free_shape(stbtt_vertex *v);

// The rasteriser's work for n vertices drawn as glyph_rasterise draws
// them, counted until it passes limit: each step of flattening a curve
// into lines, each line, and the rows and columns the library walks for
// each edge, every column of a row where the edge has an end outside the
// image. An outline of few vertices can still ask for a great deal: a
// curve reaching far outside the cell is cut into thousands of lines, a
// thousand lines crossing a large cell are each walked down its rows, and
// a line beside the cell is walked across all of it in every row.
// *edges: the edges the library sorts, the lines that are not horizontal;
// over GLYPH_MAX_EDGES the work is over limit. So is an outline with an
// edge wholly above an image whose top row is row 0 of the glyph's pixel
// box at y0 = 0: the library asserts on it and adds its height above the
// first row to that row's coverage, which a curve cut into thousands of
// such lines takes past what its conversion to int can hold.
// *compares (if not null): the comparisons the library's sort of those
// edges makes, counted until they pass GLYPH_MAX_COMPARES (grown with the
// limit as the square of the edges allowed), past which the work is over
// limit too; 0 when the work is over limit before the sort, or for fewer
// than 256 edges, which sort fast in any order.
// shift: glyph_rasterise's.
// lines (if not null): the lines the count cut the outline into, kept for
// glyph_rasterise_lines, when the work is within limit.
uint32_t glyph_raster_work(const stbtt_vertex *v, int n, int w, int h, float scale, int x0, int y0, uint32_t limit,
                           uint32_t *edges, uint64_t *compares = nullptr, float shift = 0,
                           struct glyph_lines *lines = nullptr);

// The rasteriser's work one glyph may ask for: 11 times the most a glyph
// of Debian's fonts needs at 12 pixels (23,842, Cretan_hint), and under
// 10 ms of rasterising. Over it the glyph is drawn empty.
enum { GLYPH_MAX_RASTER_WORK = 1 << 18 };

// The edges one glyph may have. The library sorts them with a quicksort
// that edges in an order made against it drive to the square of their
// number, so their number is bounded rather than the work counted: under
// twice the most a glyph of Debian's fonts has at 12 pixels (4,589,
// Cretan_hint). 8,192 edges so ordered sort in up to about 7 ms, and
// their comparisons are charged to the draw (glyph_charge). A work limit
// past GLYPH_MAX_RASTER_WORK (a larger size's) allows more edges, as the
// square root of the limits' ratio.
enum { GLYPH_MAX_EDGES = 1 << 13 };

// The comparisons the sort of one glyph's edges may make: 8,192 edges in
// an order made against it make 8.4 million, in about 6 ms, and as long
// again to count; a glyph of Debian's fonts at 12 pixels makes at most
// 20,127 (NotoSansSymbols2, 787 edges). Over it the glyph is drawn empty.
enum { GLYPH_MAX_COMPARES = 1 << 24 };

// What rasterising one glyph charges a draw's work budget, in units of
// about one raster work step: the vertices the outline made and the
// charstring steps it ran (made), the rasteriser's work, its edges
// (GLYPH_EDGE_COST each), the comparisons the sort of them makes
// (GLYPH_COMPARES_A_UNIT to a unit) and a fixed GLYPH_COST. The same for
// the host entry's cells and the font handles' atlases.
uint64_t glyph_charge(const glyph_cost *made, uint32_t work, uint32_t edges, uint64_t compares);

// A comparison of the sort, counted and then made by the library, takes
// about 1.5 ns, a tenth of the time a work unit of real fonts' glyphs
// takes (11 to 20 ns); charged at a quarter of a unit, an outline of edges
// ordered against the sort costs its draw more than it takes, so that a
// draw at the budget takes no longer than the heaviest real font's.
enum : uint32_t {
	GLYPH_EDGE_COST = 8,
	GLYPH_COST = 128,
	GLYPH_COMPARES_A_UNIT = 4,
};

// Rasterises n vertices at scale as stbtt_MakeGlyphBitmapSubpixel does,
// the outline moved right by shift pixels (a pen's fraction): the pixel
// box's top-left (x0, y0), stbtt_GetGlyphBitmapBoxSubpixel's at that shift,
// lands on pixel (0, 0) of the w x h image out (stride w), which is
// clipped to the image. Every byte of out is written, with no vertices too.
void glyph_rasterise(stbtt_vertex *v, int n, uint8_t *out, int w, int h, float scale, int x0, int y0,
                     float shift = 0, truetype_scratch *scratch = nullptr);

// An outline flattened as the library flattens it: each contour's points
// in font units, x and y in turn, its first where its move goes, and the
// number of points of each contour. The count keeps them so that the rasteriser
// takes its lines rather than cutting the curves again.
struct glyph_lines {
	std::vector<float> xy; // points x 2 of them used
	std::vector<int> contours;
	size_t points;
};

// glyph_rasterise of the lines glyph_raster_work kept for the outline.
void glyph_rasterise_lines(glyph_lines *lines, uint8_t *out, int w, int h, float scale, int x0, int y0, float shift,
                           truetype_scratch *scratch);

// glyph_rasterise into a w x h image whose rows lie stride bytes apart,
// such as an atlas cell. scratch (if not null): memory for the library's
// work, which it takes before the heap's.
void glyph_rasterise_into(stbtt_vertex *v, int n, uint8_t *out, int stride, int w, int h, float scale, int x0,
                          int y0, float shift = 0, truetype_scratch *scratch = nullptr);
