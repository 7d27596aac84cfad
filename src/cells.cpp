#include "cells.hpp"

#include "glyph.hpp"
#include "png.hpp"
#include "sfnt.hpp"
#include "truetype.hpp"
#include "util.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

// Cells larger than this are not a text font at any size we load: the
// largest of Debian's fonts at 12 pixels is 54 pixels tall
// (DejaVuMathTeXGyre). The atlas and its PNG encoding take 1 KiB for each
// pixel of a cell's area, so the area bound keeps them to 32 MiB.
constexpr float FONT_MAX_CELL = 256.0f;
constexpr uint32_t FONT_MAX_CELL_AREA = 1 << 15;

// What the preload may cost in all, counting glyphs drawn empty as well as
// those drawn: outline vertices made, the rasteriser's work
// (glyph_raster_work), the edges it sorts and the sort's comparisons. Printable ASCII of Debian's
// fonts needs at most 7,549 vertices, 40,003 of work and 7,199 edges
// (Isabella); a font needing more is refused rather than kept loading for
// long. At the work budget the preload rasterises in under 10 ms.
constexpr uint32_t FONT_PRELOAD_VERTICES = 1 << 16;
constexpr uint32_t FONT_PRELOAD_RASTER_WORK = 1 << 18;
constexpr uint32_t FONT_PRELOAD_EDGES = 1 << 15;
// The comparisons the sort of those edges may make in all
// (glyph_raster_work): printable ASCII of Debian's fonts makes none that
// are counted. At this budget the sort and its count take about 6 ms, and
// the glyph that passes it up to about 25 ms more (GLYPH_MAX_COMPARES).
constexpr uint64_t FONT_PRELOAD_COMPARES = 1 << 22;
// The charstring steps the checks of a CFF font's preload may run in all,
// as the vertices and work are bounded: each glyph's run is bounded by its
// own budget, and 95 of them at it take about 100 ms. Printable ASCII of
// Debian's CFF fonts runs at most 14,686 steps (lmmonoslant10-regular).
constexpr uint32_t FONT_PRELOAD_STEPS = 1 << 17;

struct font_priv {
	stbtt_fontinfo stb;
	float scale;     // font units to pixels
	int baseline;    // glyph_max_h minus the descent in pixels
	uint8_t *png;    // the atlas's PNG encoding, brought up to date by each dump
	png_rect dirty;  // the cells written since, which the encoding lags
	file_mark png_file; // the file the last dump wrote, as it left it
	sfnt_tables tables; // the tables glyph lookups read
	// The open draw's account (font_draw_begin): what it has spent, its
	// budgets, the bytes moved per new glyph, and the record of a glyph
	// over budget.
	font_draw_cost draw_spent, draw_budget;
	uint64_t draw_bytes;
	font_glyph spent;
};

// What the glyphs rasterised so far have cost, drawn or not.
struct raster_cost {
	uint32_t vertices, work, edges, steps;
	uint64_t compares;
};

static const font_glyph *get_glyph(font_atlas *atlas, uint32_t code, int *updated, raster_cost *cost);

font_atlas *font_init()
{
	font_atlas *atlas = (font_atlas *)emalloc(sizeof *atlas);
	memset(atlas, 0, sizeof *atlas);
	atlas->priv = (font_priv *)emalloc(sizeof *atlas->priv);
	memset(atlas->priv, 0, sizeof *atlas->priv);
	atlas->priv->draw_budget = font_draw_cost{UINT64_MAX, UINT64_MAX}; // no draw open

	return atlas;
}

// A cell dimension before truncation: it must give at least one pixel
// and stay small enough for the 32-bit atlas arithmetic.
static bool cell_ok(float d)
{
	return std::isfinite(d) && d >= 1.0f && d <= FONT_MAX_CELL;
}

int font_load(font_atlas *atlas, const char *path, int size)
{
	if (atlas == nullptr || path == nullptr)
		return -1;
	uint8_t *file;
	int file_size;
	dump_file(path, &file, &file_size);
	return font_load_bytes(atlas, file, file_size, size);
}

// font_load_bytes's work: 0, or the errno value of its failure.
static int load(font_atlas *atlas, uint8_t *file, int file_size, int size)
{
	if (atlas == nullptr || file == nullptr) {
		efree(file);
		return EINVAL;
	}
	font_priv *priv = atlas->priv;
	atlas->file = file;
	atlas->file_size = file_size;
	if (sfnt_check(atlas->file, atlas->file_size) != 0)
		return EINVAL;
	truetype_faults();
	if (!stbtt_InitFont(&priv->stb, atlas->file, (int)sfnt_face(atlas->file)) || truetype_faults() != 0)
		return EINVAL;
	sfnt_bound(&priv->stb, atlas->file, atlas->file_size, &priv->tables);
	priv->tables.checked = (uint32_t *)emalloc(sizeof(uint32_t) * (size_t)priv->stb.numGlyphs);
	memset(priv->tables.checked, 0, sizeof(uint32_t) * (size_t)priv->stb.numGlyphs);

	// The cell is the font's bounding box at this size, computed in single
	// precision in exactly this order: adding and taking away descent_px
	// rounds, and (y1 - y0) * scale truncates to another pixel count for
	// some fonts. Only this order gives a font the same cell, and so the
	// same atlas.png and layout, that every build before has given it.
	const float scale = stbtt_ScaleForPixelHeight(&priv->stb, (float)size);
	if (!std::isfinite(scale) || scale <= 0.0f)
		return EINVAL;
	int x0, y0, x1, y1;
	stbtt_GetFontBoundingBox(&priv->stb, &x0, &y0, &x1, &y1);
	const float descent = (float)(-y0) * scale;
	if (!(descent >= -2147483648.0f && descent < 2147483648.0f)) // else the conversion is undefined
		return std::isnan(descent) ? EINVAL : ERANGE;
	const int descent_px = (int)descent;
	const float cell_w = (float)x1 * scale - (float)x0 * scale;
	const float cell_h = ((float)y1 * scale + descent_px) - ((float)y0 * scale + descent_px);
	// A unit wider than a cell is no text font; past it, a glyph's advance
	// or box in pixels could leave the int range it is converted to.
	if (cell_w > FONT_MAX_CELL || cell_h > FONT_MAX_CELL || scale > FONT_MAX_CELL)
		return ERANGE;
	if (!cell_ok(cell_w) || !cell_ok(cell_h))
		return EINVAL;
	atlas->glyph_max_w = (uint32_t)cell_w;
	atlas->glyph_max_h = (uint32_t)cell_h;
	if (atlas->glyph_max_w * atlas->glyph_max_h > FONT_MAX_CELL_AREA)
		return ERANGE;

	const uint32_t cell_bytes = atlas->glyph_max_w * atlas->glyph_max_h;
	atlas->atlas = (uint8_t *)emalloc(cell_bytes * CACHE_SLOTS);
	memset(atlas->atlas, 0, cell_bytes * CACHE_SLOTS);
	priv->baseline = (int)atlas->glyph_max_h - descent_px;
	priv->scale = scale;
	atlas->width = atlas->glyph_max_w * CACHE_SLOTS / 4;
	atlas->height = atlas->glyph_max_h * 4;
	atlas->size = size;
	priv->png = (uint8_t *)emalloc(png_size(atlas->width, atlas->height));
	png_encode(priv->png, atlas->atlas, atlas->width, atlas->height);

	cache_init();
	raster_cost cost = {0, 0, 0, 0, 0};
	for (uint32_t code = ' '; code <= '~'; code++)
		if (get_glyph(atlas, code, nullptr, &cost) == nullptr || cost.vertices > FONT_PRELOAD_VERTICES ||
		    cost.work > FONT_PRELOAD_RASTER_WORK || cost.edges > FONT_PRELOAD_EDGES ||
		    cost.compares > FONT_PRELOAD_COMPARES || cost.steps > FONT_PRELOAD_STEPS)
			return EINVAL;
	return 0;
}

int font_load_bytes(font_atlas *atlas, uint8_t *file, int file_size, int size)
{
	const int e = load(atlas, file, file_size, size);
	if (e == 0)
		return 0;
	errno = e;
	return -1;
}

// A box extent limited to 0 .. max.
static uint32_t clamp_extent(int d, uint32_t max)
{
	return d <= 0 ? 0 : (uint32_t)d < max ? (uint32_t)d : max;
}

// Makes *r cover c as well; an empty *r becomes c.
static void grow(png_rect *r, png_rect c)
{
	if (r->x0 >= r->x1) {
		*r = c;
		return;
	}
	r->x0 = r->x0 < c.x0 ? r->x0 : c.x0;
	r->y0 = r->y0 < c.y0 ? r->y0 : c.y0;
	r->x1 = r->x1 > c.x1 ? r->x1 : c.x1;
	r->y1 = r->y1 > c.y1 ? r->y1 : c.y1;
}

// The record of a glyph a spent draw does not rasterise: its advance
// alone, at cell 0 with no ink. Valid until the next such glyph.
static const font_glyph *spent_glyph(font_atlas *atlas, uint32_t code)
{
	font_priv *priv = atlas->priv;
	int idx = sfnt_glyph_index(&priv->stb, &priv->tables, code);
	if (idx < 0 || idx >= priv->stb.numGlyphs)
		idx = 0;
	int advance;
	stbtt_GetGlyphHMetrics(&priv->stb, sfnt_metrics_glyph(&priv->stb, &priv->tables, idx), &advance, nullptr);
	priv->spent = font_glyph{};
	priv->spent.codepoint = code;
	priv->spent.a = (uint32_t)(int)((float)advance * priv->scale);
	return &priv->spent;
}

// A glyph as font_get_glyph_texture gives it, adding what rasterising it
// cost to *cost.
static const font_glyph *get_glyph(font_atlas *atlas, uint32_t code, int *updated, raster_cost *cost)
{
	int local;
	if (updated == nullptr)
		updated = &local;
	*updated = 0;
	if (code == 0) // the empty key of the cache's map, never a glyph
		return nullptr;

	const font_glyph *cached = cache_search(code);
	if (cached != nullptr)
		return cached;
	font_priv *priv = atlas->priv;
	if (priv->draw_spent.work >= priv->draw_budget.work || priv->draw_spent.bytes >= priv->draw_budget.bytes)
		return spent_glyph(atlas, code);
	*updated = 1;

	const uint32_t cw = atlas->glyph_max_w, ch = atlas->glyph_max_h;
	// The glyph is rasterised in its cell, the lowest free one.
	const uint32_t spot = cache_get();
	const uint32_t ox = (cw * spot) % atlas->width;
	const uint32_t oy = (cw * spot) / atlas->width * ch;
	uint8_t *const cell = &atlas->atlas[oy * atlas->width + ox];
	// A glyph index past the font's glyphs is as good as none. A glyph
	// whose outline fails its check, or would cost the rasteriser more than
	// its budget, is drawn empty, with its advance.
	int idx = sfnt_glyph_index(&priv->stb, &priv->tables, code);
	if (idx < 0 || idx >= priv->stb.numGlyphs)
		idx = 0;
	stbtt_vertex *shape;
	glyph_cost made;
	uint32_t work = 0, edges = 0;
	uint64_t compares = 0;
	int metrics;
	glyph_box box;
	const int n = glyph_shape_box(&priv->stb, &priv->tables, idx, &shape, &made, &metrics, &box);
	int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	if (n >= 0) {
		glyph_bitmap_box(&box, priv->scale, 0, &x0, &y0, &x1, &y1);
		work = glyph_raster_work(shape, n, (int)cw, (int)ch, priv->scale, x0, y0, GLYPH_MAX_RASTER_WORK, &edges,
		                         &compares);
	}
	// Making and counting the outline cost as much for a glyph then drawn
	// empty as for one drawn.
	cost->vertices += made.vertices;
	cost->steps += made.steps;
	cost->work += work;
	cost->edges += edges;
	cost->compares += compares;
	priv->draw_spent.work += glyph_charge(&made, work, edges, compares);
	priv->draw_spent.bytes += priv->draw_bytes;
	int advance;
	if (n < 0) // drawn empty, but with the advance it takes
		metrics = sfnt_metrics_glyph(&priv->stb, &priv->tables, idx);
	stbtt_GetGlyphHMetrics(&priv->stb, metrics, &advance, nullptr);
	// The box can exceed the cell by a pixel where the font's bounding box
	// truncates below a glyph's rounded-out box; the record stops at the
	// cell so nothing samples a neighbour.
	uint32_t gw = 0, gh = 0;
	if (n >= 0 && work <= GLYPH_MAX_RASTER_WORK) {
		gw = clamp_extent(x1 - x0, cw);
		gh = clamp_extent(y1 - y0, ch);
		// The library rasterises a row from the edges that reach it alone,
		// so the box's rows come out the same without the cell's rows below
		// them, which are cleared instead. Its columns are all kept: which
		// edges it clips depends on the image's width.
		glyph_rasterise_into(shape, n, cell, (int)atlas->width, (int)cw, (int)gh, priv->scale, x0, y0);
	} else {
		x0 = x1 = y0 = y1 = 0;
	}
	glyph_free_shape(shape);
	if (truetype_faults() != 0) { // the rasteriser met what the check missed
		x0 = x1 = y0 = y1 = 0;
		gw = gh = 0;
	}

	// The glyph keeps the pixels of its box, and the rest of the cell is
	// cleared: what the outline drew outside its box, and, for a glyph not
	// rasterised, everything the glyph the cell held before left in it.
	for (uint32_t r = 0; r < ch; r++) {
		const uint32_t ink = r < gh ? gw : 0;
		if (ink < cw)
			memset(cell + r * atlas->width + ink, 0, cw - ink);
	}
	grow(&priv->dirty, png_rect{ox, oy, ox + cw, oy + ch});

	const font_glyph g = {
		.codepoint = code,
		.u = ox,
		.v = oy,
		.w = gw,
		.h = gh,
		.a = (uint32_t)(int)((float)advance * priv->scale),
		// The bitmap's left, as y is its top: the bearing scaled and
		// truncated toward zero lies a pixel right of it for a glyph
		// reaching left of the pen.
		.x = (uint32_t)x0,
		.y = (uint32_t)((int)ch + y0),
	};
	return cache_insert(&g, spot);
}

font_draw_cost font_draw_budget(int size)
{
	const uint64_t px = size > 12 ? (uint64_t)size : 12;
	return font_draw_cost{FONT_DRAW_WORK * px / 12, FONT_DRAW_BYTES * px * px / 144};
}

void font_draw_begin(font_atlas *atlas, uint64_t bytes)
{
	font_priv *priv = atlas->priv;
	priv->draw_spent = font_draw_cost{};
	priv->draw_budget = font_draw_budget(atlas->size);
	priv->draw_bytes = bytes;
}

void font_draw_end(font_atlas *atlas)
{
	atlas->priv->draw_budget = font_draw_cost{UINT64_MAX, UINT64_MAX};
	atlas->priv->draw_bytes = 0;
}

font_draw_cost font_draw_spent(const font_atlas *atlas)
{
	return atlas->priv->draw_spent;
}

const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int *updated)
{
	raster_cost cost = {0, 0, 0, 0, 0};
	return get_glyph(atlas, code, updated, &cost);
}

// Every glyph that drawing adds rewrites the file, so this is on the path
// of a new glyph: only the cells written since the last dump are encoded
// again, and only their rows written while the file is as that dump left
// it.
int font_dump(const font_atlas *atlas, const char *path)
{
	font_priv *priv = atlas->priv;
	if (priv->png == nullptr || path == nullptr) {
		errno = EINVAL;
		return -1;
	}
	byte_span changed[2];
	png_update(priv->png, atlas->atlas, atlas->width, atlas->height, priv->dirty, changed);
	priv->dirty = png_rect{};
	return overwrite_file(path, priv->png, png_size(atlas->width, atlas->height), &priv->png_file,
	                      changed, 2);
}

int font_free(font_atlas *atlas)
{
	if (atlas != nullptr) {
		efree(atlas->atlas);
		efree(atlas->file);
		if (atlas->priv != nullptr) {
			file_mark_close(&atlas->priv->png_file);
			efree(atlas->priv->tables.checked);
			efree(atlas->priv->png);
		}
		efree(atlas->priv);
		efree(atlas);
	}
	cache_destroy();
	return 0;
}
