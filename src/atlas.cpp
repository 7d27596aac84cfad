#include "atlas.hpp"

#include "glyph.hpp"
#include "renderer.hpp"

#include <algorithm>
#include <cstring>

atlas_info atlas_of(const ren_font *f)
{
	return atlas_info{f->width, f->height, f->texture, f->rasterised, f->placed};
}

int atlas_glyph_size(const ren_font *f, uint32_t index, int *w, int *h)
{
	const auto it = f->by_index.find(index);
	if (it == f->by_index.end() || !f->glyphs[(size_t)it->second].placed)
		return -1;
	*w = f->glyphs[(size_t)it->second].w;
	*h = f->glyphs[(size_t)it->second].h;
	return 0;
}

// The atlas: shelves and their spans

// Takes the glyph's place in the list of placed glyphs, as the newest.
static void list_push(ren_font *f, int32_t i)
{
	atlas_glyph &g = f->glyphs[(size_t)i];
	g.older = f->newest, g.newer = -1;
	if (f->newest >= 0)
		f->glyphs[(size_t)f->newest].newer = i;
	f->newest = i;
	if (f->oldest < 0)
		f->oldest = i;
}

static void list_remove(ren_font *f, int32_t i)
{
	atlas_glyph &g = f->glyphs[(size_t)i];
	if (g.older >= 0)
		f->glyphs[(size_t)g.older].newer = g.newer;
	else
		f->oldest = g.newer;
	if (g.newer >= 0)
		f->glyphs[(size_t)g.newer].older = g.older;
	else
		f->newest = g.older;
	g.older = g.newer = -1;
}

// Gives back a glyph's texels to its shelf, joining the spans beside them.
static void free_place(ren_font *f, const atlas_glyph &g)
{
	std::vector<atlas_span> &spans = f->shelves[(size_t)(g.y / f->shelf_h)];
	const uint16_t x = g.x, w = (uint16_t)(g.w + 1);
	auto at = std::lower_bound(spans.begin(), spans.end(), x, [](const atlas_span &s, uint16_t v) { return s.x < v; });
	at = spans.insert(at, atlas_span{x, w});
	if (at + 1 != spans.end() && at->x + at->w == (at + 1)->x) {
		at->w = (uint16_t)(at->w + (at + 1)->w);
		spans.erase(at + 1);
	}
	if (at != spans.begin() && (at - 1)->x + (at - 1)->w == at->x) {
		(at - 1)->w = (uint16_t)((at - 1)->w + at->w);
		spans.erase(at);
	}
}

// A place of w + 1 texels (a column between neighbours) on a shelf: the
// first span wide enough, on a shelf in use or a new one while the atlas
// has rows for it, growing the atlas as far as its limit. False when none.
static bool find_place(ren_font *f, int w, uint16_t *x, uint16_t *y)
{
	const int need = w + 1;
	for (size_t s = 0; s < f->shelves.size(); s++)
		for (size_t k = 0; k < f->shelves[s].size(); k++) {
			atlas_span &span = f->shelves[s][k];
			if (span.w < need)
				continue;
			*x = span.x, *y = (uint16_t)(s * (size_t)f->shelf_h);
			span.x = (uint16_t)(span.x + need);
			span.w = (uint16_t)(span.w - need);
			if (span.w == 0)
				f->shelves[s].erase(f->shelves[s].begin() + (long)k);
			return true;
		}
	const int top = (int)f->shelves.size() * f->shelf_h;
	if (top + f->shelf_h > f->height) {
		if (top + f->shelf_h > f->max_height)
			return false;
		const int grown = std::min(f->max_height, std::max(f->height * 2, top + f->shelf_h));
		f->atlas.resize((size_t)f->width * (size_t)grown, 0);
		f->height = grown;
	}
	f->shelves.push_back({atlas_span{(uint16_t)need, (uint16_t)(f->width - need)}});
	*x = 0, *y = (uint16_t)top;
	return true;
}

// Draws the queue so far from the atlas as it is, at the flush: the atlas
// is kept as it stands, and every glyph may be reclaimed again.
static void overflow(ren_font *f)
{
	f->segments.push_back(atlas_segment{f->queue.size() / 4, f->atlas, f->height});
	f->mark++;
}

// A place for the glyph's w texels, reclaiming the least recently drawn
// glyphs that this batch has not drawn, and at worst the whole atlas once
// the batch so far is set aside to draw from as it was.
static void place(ren_font *f, int w, uint16_t *x, uint16_t *y)
{
	for (;;) {
		if (find_place(f, w, x, y))
			return;
		const int32_t i = f->oldest;
		if (i < 0) { // nothing left to reclaim: the shelves start again
			f->shelves.clear();
			continue;
		}
		if (f->glyphs[(size_t)i].drawn == f->mark) {
			overflow(f);
			continue;
		}
		atlas_glyph &g = f->glyphs[(size_t)i];
		list_remove(f, i);
		free_place(f, g);
		g.placed = false;
		f->placed--;
	}
}

// Glyphs

int atlas_glyph_index(const renderer_face *face, uint32_t cp)
{
	const int idx = sfnt_glyph_index(&face->stb, &face->tables, cp);
	return idx < 0 || idx >= face->stb.numGlyphs ? 0 : idx;
}

// Rasterises glyph g (its index set) and gives it a place: its box at
// the font's scale, its outline within the glyph's budgets (drawn empty
// otherwise, its advance kept), and within the draw's.
static void rasterise(ren_font *f, atlas_glyph *g)
{
	const renderer_face *face = f->face;
	truetype_faults(); // the count is this glyph's from here
	int advance;
	stbtt_GetGlyphHMetrics(&face->stb, sfnt_metrics_glyph(&face->stb, &face->tables, (int)g->index), &advance,
	                       nullptr);
	g->advance = (float)advance * f->scale;
	g->w = g->h = 0;
	g->left = g->top = 0;
	g->placed = true;
	if (f->spent.work >= f->draw_budget.work || f->spent.bytes >= f->draw_budget.bytes) {
		g->placed = false; // tried again by a later draw
		return;
	}

	stbtt_vertex *shape;
	glyph_cost made = {0, 0};
	const int n = glyph_shape(&face->stb, &face->tables, (int)g->index, &shape, &made);
	int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	uint32_t work = 0, edges = 0;
	uint64_t compares = 0;
	if (n >= 0) {
		stbtt_GetGlyphBitmapBoxSubpixel(&face->stb, (int)g->index, f->scale, f->scale, 0, 0, &x0, &y0, &x1, &y1);
		// A box past the shelf is a glyph past the font's own box: cut.
		x1 = std::min(x1, x0 + f->max_w - 1);
		y1 = std::min(y1, y0 + f->shelf_h - 1);
		if (x1 > x0 && y1 > y0)
			work = glyph_raster_work(shape, n, x1 - x0, y1 - y0, f->scale, x0, y0, f->raster_limit, &edges,
			                         &compares);
	}
	const int w = x1 - x0, h = y1 - y0;
	f->spent.work += glyph_charge(&made, work, edges, compares);
	f->rasterised++;
	const bool ink = n >= 0 && w > 0 && h > 0 && work <= f->raster_limit;
	if (ink) {
		f->bitmap.resize((size_t)w * (size_t)h);
		glyph_rasterise(shape, n, f->bitmap.data(), w, h, f->scale, x0, y0);
	}
	glyph_free_shape(shape);
	if (!ink || truetype_faults() != 0)
		return;
	// The box of the texels lit, for measuring; none lit is no ink.
	int ix0 = w, iy0 = h, ix1 = 0, iy1 = 0;
	for (int row = 0; row < h; row++)
		for (int col = 0; col < w; col++)
			if (f->bitmap[(size_t)row * (size_t)w + (size_t)col] != 0) {
				ix0 = std::min(ix0, col), ix1 = std::max(ix1, col + 1);
				iy0 = std::min(iy0, row), iy1 = std::max(iy1, row + 1);
			}
	if (ix0 >= ix1)
		return;
	g->ink_x0 = (uint16_t)ix0, g->ink_y0 = (uint16_t)iy0, g->ink_x1 = (uint16_t)ix1, g->ink_y1 = (uint16_t)iy1;
	f->spent.bytes += (uint64_t)w * (uint64_t)h;

	uint16_t x, y;
	place(f, w, &x, &y);
	for (int row = 0; row < h; row++)
		memcpy(&f->atlas[(size_t)(y + row) * (size_t)f->width + x], &f->bitmap[(size_t)row * (size_t)w], (size_t)w);
	f->dirty_y0 = std::min(f->dirty_y0, (int)y);
	f->dirty_y1 = std::max(f->dirty_y1, (int)y + h);
	g->x = x, g->y = y, g->w = (uint16_t)w, g->h = (uint16_t)h;
	g->left = (int16_t)x0, g->top = (int16_t)y0;
}

// The glyph of index as this batch draws it, rasterised if it is not in
// the atlas.
const atlas_glyph *atlas_glyph_of(ren_font *f, uint32_t index)
{
	auto it = f->by_index.find(index);
	int32_t i;
	if (it == f->by_index.end()) {
		i = (int32_t)f->glyphs.size();
		f->glyphs.push_back(atlas_glyph{});
		f->glyphs.back().index = index;
		f->glyphs.back().older = f->glyphs.back().newer = -1;
		f->by_index.emplace(index, i);
	} else {
		i = it->second;
	}
	atlas_glyph *g = &f->glyphs[(size_t)i];
	if (!g->placed) {
		rasterise(f, g);
		if (g->placed && g->w > 0) {
			list_push(f, i);
			f->placed++;
		}
	} else if (g->w > 0 && g->drawn != f->mark) {
		list_remove(f, i);
		list_push(f, i);
	}
	g->drawn = f->mark;
	return g;
}

// Queues the quad of a glyph at (gx, gy), cut to the clip box: the cut is
// whole texels, as the quad's pixels are.
void atlas_push_quad(ren_font *f, const atlas_glyph *g, int gx, int gy, const ren_style *s)
{
	int x0 = gx + g->left, y0 = gy + g->top, x1 = x0 + g->w, y1 = y0 + g->h;
	int u0 = g->x, v0 = g->y;
	if (s->clip != nullptr) {
		const ren_rect &c = *s->clip;
		const int cx0 = std::max(x0, c.x), cy0 = std::max(y0, c.y);
		const int cx1 = std::min(x1, c.x + c.w), cy1 = std::min(y1, c.y + c.h);
		if (cx0 >= cx1 || cy0 >= cy1)
			return;
		u0 += cx0 - x0, v0 += cy0 - y0;
		x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
	}
	const uint16_t u1 = (uint16_t)(u0 + (x1 - x0)), v1 = (uint16_t)(v0 + (y1 - y0));
	const ren_color c = s->color;
	const atlas_vertex corners[4] = {
		{(float)x0, (float)y1, (uint16_t)u0, v1, {c.r, c.g, c.b, c.a}},
		{(float)x1, (float)y1, u1, v1, {c.r, c.g, c.b, c.a}},
		{(float)x1, (float)y0, u1, (uint16_t)v0, {c.r, c.g, c.b, c.a}},
		{(float)x0, (float)y0, (uint16_t)u0, (uint16_t)v0, {c.r, c.g, c.b, c.a}},
	};
	f->queue.insert(f->queue.end(), corners, corners + 4);
}

void atlas_end_batch(ren_font *f)
{
	f->queue.clear();
	f->segments.clear();
	f->mark++;
}

std::vector<uint8_t> atlas_queue(const ren_font *f)
{
	const uint8_t *q = (const uint8_t *)f->queue.data();
	return std::vector<uint8_t>(q, q + f->queue.size() * sizeof(atlas_vertex));
}

void atlas_requeue(ren_font *f, const std::vector<uint8_t> &quads)
{
	f->queue.resize(quads.size() / sizeof(atlas_vertex));
	memcpy(f->queue.data(), quads.data(), f->queue.size() * sizeof(atlas_vertex));
}

bool atlas_glyph_ink(ren_font *f, uint32_t index, ren_rect *box)
{
	const atlas_glyph *c = atlas_glyph_of(f, index);
	if (c->w == 0 || !c->placed)
		return false;
	*box = ren_rect{c->left + c->ink_x0, c->top + c->ink_y0, c->ink_x1 - c->ink_x0, c->ink_y1 - c->ink_y0};
	return true;
}
