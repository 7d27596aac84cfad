#include "atlas.hpp"

#include "glyph.hpp"
#include "renderer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

atlas_info atlas_of(const ren_font *f)
{
	return atlas_info{f->width, f->height, f->texture, f->rasterised, f->placed};
}

// A glyph's key in the font's map: its index and phase.
static uint32_t key_of(uint32_t index, int phase)
{
	return index << 2 | (uint32_t)phase;
}
static_assert(ATLAS_PHASES == 4, "a phase takes two bits of the key");

int atlas_glyph_size(const ren_font *f, uint32_t index, int *w, int *h, int phase)
{
	const auto it = f->by_index.find(key_of(index, phase));
	if (it == f->by_index.end() || !f->glyphs[(size_t)it->second].placed)
		return -1;
	*w = f->glyphs[(size_t)it->second].w;
	*h = f->glyphs[(size_t)it->second].h;
	return 0;
}

// The atlas: shelves, their spans and the free rows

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

// Spans of free texels: along a shelf, x; or the atlas's free rows, y.
// The first span of at least n, or spans.size().
static size_t span_find(const std::vector<atlas_span> &spans, int n)
{
	size_t k = 0;
	while (k < spans.size() && spans[k].w < n)
		k++;
	return k;
}

// Takes n from the start of span k: where they begin.
static uint16_t span_take(std::vector<atlas_span> &spans, size_t k, int n)
{
	const uint16_t x = spans[k].x;
	spans[k].x = (uint16_t)(x + n), spans[k].w = (uint16_t)(spans[k].w - n);
	if (spans[k].w == 0)
		spans.erase(spans.begin() + (long)k);
	return x;
}

// Room for one more span: after it, span_free allocates nothing.
static void span_room(std::vector<atlas_span> &spans)
{
	if (spans.size() == spans.capacity())
		spans.reserve(2 * spans.size() + 1);
}

// Gives back [x, x + w), joining the spans beside it.
static void span_free(std::vector<atlas_span> &spans, uint16_t x, uint16_t w)
{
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

// The rows of a shelf for glyphs h texels tall: its height class, h
// rounded up to 4, or to a 32nd of the font's box where that is more (at
// large sizes, fewer classes, each a shelf of the atlas's width), and no
// taller than the box, which every glyph is cut to.
static int shelf_rows(const ren_font *f, int h)
{
	const int step = std::max(4, (f->shelf_h / 32 + 3) / 4 * 4);
	return std::min((h + step - 1) / step * step, f->shelf_h);
}

// Gives back a glyph's texels to its shelf, and the shelf's rows to the
// atlas once it is empty, for a shelf of any class. What it allocates
// comes first: out of memory, nothing has changed.
static void free_place(ren_font *f, const atlas_glyph &g)
{
	const auto s = std::lower_bound(f->shelves.begin(), f->shelves.end(), g.y,
	                                [](const atlas_shelf &t, uint16_t y) { return t.y < y; });
	span_room(s->spans);
	span_room(f->rows);
	span_free(s->spans, g.x, (uint16_t)(g.w + 1));
	if (s->spans.size() == 1 && s->spans[0].w == f->width) {
		span_free(f->rows, s->y, s->h);
		f->shelves.erase(s);
	}
}

// A new shelf of rows rows on the lowest free rows that hold it, growing
// the atlas as far as its limit, its first need texels taken at *x, *y.
// False when no free rows hold it.
static bool open_shelf(ren_font *f, int need, int rows, uint16_t *x, uint16_t *y)
{
	if (f->shelves.empty()) // every row free
		f->rows.assign(1, atlas_span{0, (uint16_t)f->max_height});
	const size_t k = span_find(f->rows, rows);
	if (k == f->rows.size())
		return false;
	const uint16_t top = f->rows[k].x;
	if (top + rows > f->height) {
		const int grown = std::min(f->max_height, std::max(f->height * 2, top + rows));
		f->atlas.resize((size_t)f->width * (size_t)grown, 0);
		f->height = grown;
	}
	const auto at = std::lower_bound(f->shelves.begin(), f->shelves.end(), top,
	                                 [](const atlas_shelf &t, uint16_t v) { return t.y < v; });
	std::vector<atlas_span> spans;
	if (need < f->width)
		spans.push_back(atlas_span{(uint16_t)need, (uint16_t)(f->width - need)});
	f->shelves.insert(at, atlas_shelf{top, (uint16_t)rows, std::move(spans)});
	span_take(f->rows, k, rows);
	*x = 0, *y = top;
	return true;
}

// A place of w + 1 texels (a column between neighbours) for a glyph h
// texels tall: the first span wide enough on a shelf of its class, or a
// new shelf; when no free rows hold one, the first span wide enough on the
// shortest taller shelf that has one. False when none.
static bool find_place(ren_font *f, int w, int h, uint16_t *x, uint16_t *y)
{
	const int need = w + 1, rows = shelf_rows(f, h);
	for (atlas_shelf &s : f->shelves) {
		const size_t k = s.h == rows ? span_find(s.spans, need) : s.spans.size();
		if (k < s.spans.size()) {
			*x = span_take(s.spans, k, need), *y = s.y;
			return true;
		}
	}
	if (open_shelf(f, need, rows, x, y))
		return true;
	atlas_shelf *taller = nullptr;
	size_t at = 0;
	for (atlas_shelf &s : f->shelves) {
		if (s.h <= rows || (taller != nullptr && s.h >= taller->h))
			continue;
		const size_t k = span_find(s.spans, need);
		if (k < s.spans.size())
			taller = &s, at = k;
	}
	if (taller == nullptr)
		return false;
	*x = span_take(taller->spans, at, need), *y = taller->y;
	return true;
}

// Sets the queue so far aside to draw, at the flush, from the glyphs this
// batch has drawn where they sit now (the newest of the list, back to the
// first drawn before); every glyph may be reclaimed again. Their texels
// are copied while the batch's copies stay within half the atlas's limit
// (the other half left to the segments' lists of places and the flush),
// and past that rasterised again at the flush.
static void overflow(ren_font *f)
{
	atlas_segment s;
	s.end = f->queue.size() / 4;
	// No quad since the segment before (every draw clipped away): nothing
	// to keep or rasterise again.
	if (s.end == (f->segments.empty() ? 0 : f->segments.back().end)) {
		f->mark++;
		return;
	}
	const size_t most = (size_t)f->width * (size_t)f->max_height / 2;
	size_t bytes = 0;
	for (int32_t i = f->newest; i >= 0 && f->glyphs[(size_t)i].drawn == f->mark; i = f->glyphs[(size_t)i].older) {
		const atlas_glyph &g = f->glyphs[(size_t)i];
		const size_t area = (size_t)g.w * g.h;
		const bool copied = f->segment_bytes + bytes + area <= most;
		s.glyphs.push_back(atlas_place{g.index, g.phase, g.x, g.y, g.w, g.h, copied ? bytes : ATLAS_NO_COPY});
		bytes += copied ? area : 0;
	}
	s.copies.resize(bytes);
	for (const atlas_place &p : s.glyphs)
		if (p.copy != ATLAS_NO_COPY)
			for (int row = 0; row < p.h; row++)
				memcpy(&s.copies[p.copy + (size_t)row * p.w], &f->atlas[(size_t)(p.y + row) * (size_t)f->width + p.x],
				       p.w);
	f->segment_bytes += bytes;
	f->segments.push_back(std::move(s));
	f->mark++;
}

// A place for the glyph's w x h texels, reclaiming the least recently
// drawn glyphs that this batch has not drawn (their shelves' rows too,
// once empty), and at worst the whole atlas once the batch so far is set
// aside to draw from as it was. It ends: a pass places the glyph, or
// reclaims one, or sets the batch aside (once: every glyph may then be
// reclaimed), or finds nothing left and starts the shelves again, after
// which the glyph fits, its box being cut to the font's.
static void place(ren_font *f, int w, int h, uint16_t *x, uint16_t *y)
{
	for (;;) {
		if (find_place(f, w, h, x, y))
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
		free_place(f, g); // first: it may run out of memory, the list left whole
		list_remove(f, i);
		g.placed = false;
		f->placed--;
		f->moves++;
	}
}

// Glyphs

int atlas_glyph_index(const renderer_face *face, uint32_t cp)
{
	const int idx = sfnt_glyph_index(&face->stb, &face->tables, cp);
	return idx < 0 || idx >= face->stb.numGlyphs ? 0 : idx;
}


// A glyph's bitmap at the font's scale and phase, rasterised into the
// font's scratch: its box from the pen's whole pixel, cut to the shelf, and
// the box of its lit texels within it. Its work goes to *spent, and its
// bytes when it has ink. False when it has none: its outline past the
// glyph's budgets (drawn empty), no texel lit or a fault reading it.
struct raster_box {
	int x0, y0, w, h;         // the bitmap from the pen
	int ix0, iy0, ix1, iy1;   // its lit texels
};

// The box of the lit texels of b's w x h bitmap into b, false when none is
// lit: every column's texels OR-ed together into cols (w bytes), and every
// row's, with no branch a texel; the ends are then found among the columns
// and the rows.
static bool ink_box(const uint8_t *__restrict bits, int w, int h, uint8_t *__restrict cols, raster_box *b)
{
	memset(cols, 0, (size_t)w);
	int iy0 = h, iy1 = 0;
	for (int row = 0; row < h; row++) {
		const uint8_t *p = bits + (size_t)row * (size_t)w;
		uint8_t any = 0;
		for (int col = 0; col < w; col++) {
			cols[col] |= p[col];
			any |= p[col];
		}
		if (any != 0)
			iy0 = std::min(iy0, row), iy1 = row + 1;
	}
	if (iy0 >= iy1)
		return false;
	int ix0 = 0, ix1 = w;
	while (cols[ix0] == 0)
		ix0++;
	while (cols[ix1 - 1] == 0)
		ix1--;
	b->ix0 = ix0, b->iy0 = iy0, b->ix1 = ix1, b->iy1 = iy1;
	return true;
}

static bool raster(ren_font *f, uint32_t index, int phase, font_draw_cost *spent, raster_box *b)
{
	const float shift = (float)phase / ATLAS_PHASES;
	const renderer_face *face = f->face;
	truetype_faults(); // the count is this glyph's from here
	stbtt_vertex *shape;
	glyph_cost made = {0, 0};
	int metrics;
	glyph_box box;
	const int n = glyph_shape_box(&face->stb, &face->tables, (int)index, &shape, &made, &metrics, &box);
	// Freed however raster leaves, a bad_alloc below too.
	const std::unique_ptr<stbtt_vertex, void (*)(stbtt_vertex *)> owned(shape, glyph_free_shape);
	int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	uint32_t work = 0, edges = 0;
	uint64_t compares = 0;
	if (n >= 0) {
		glyph_bitmap_box(&box, f->scale, shift, &x0, &y0, &x1, &y1);
		// A box past the shelf is a glyph past the font's own box: cut.
		x1 = std::min(x1, x0 + f->max_w - 1);
		y1 = std::min(y1, y0 + f->shelf_h - 1);
		if (x1 > x0 && y1 > y0)
			work = glyph_raster_work(shape, n, x1 - x0, y1 - y0, f->scale, x0, y0, f->raster_limit, &edges,
			                         &compares, shift, &f->lines);
	}
	const int w = x1 - x0, h = y1 - y0;
	spent->work += glyph_charge(&made, work, edges, compares);
	const bool ink = n >= 0 && w > 0 && h > 0 && work <= f->raster_limit;
	if (ink) {
		// The bitmap, and past it the scratch of ink_box and the
		// rasteriser's, enough for a glyph of a few hundred edges.
		const size_t area = (size_t)w * (size_t)h, scratch = 40 << 10;
		f->bitmap.resize(area + (size_t)w + scratch);
		truetype_scratch s = {f->bitmap.data() + area + w, scratch, 0};
		// The count's lines where it kept them: the library's flattening,
		// done once.
		if (!f->lines.contours.empty())
			glyph_rasterise_lines(&f->lines, f->bitmap.data(), w, h, f->scale, x0, y0, shift, &s);
		else
			glyph_rasterise(shape, n, f->bitmap.data(), w, h, f->scale, x0, y0, shift, &s);
	}
	// A hostile glyph's many lines are not held past it.
	if (f->lines.xy.capacity() > (1u << 16))
		f->lines = glyph_lines{};
	*b = raster_box{x0, y0, w, h, 0, 0, 0, 0};
	if (!ink || truetype_faults() != 0 || !ink_box(f->bitmap.data(), w, h, f->bitmap.data() + (size_t)w * h, b))
		return false;
	spent->bytes += (uint64_t)w * (uint64_t)h;
	return true;
}

static bool over_budget(const font_draw_cost &spent, const font_draw_cost &budget)
{
	return spent.work >= budget.work || spent.bytes >= budget.bytes;
}

// Keeps the box of the glyph's lit texels, from the pen, apart from its
// place in the atlas: a measure reads it whether the glyph is placed or
// not.
static void keep_ink(atlas_glyph *g, bool ink, const raster_box &b)
{
	g->ink = ink ? ATLAS_INK_BOX : ATLAS_INK_NONE;
	if (ink)
		g->ink_x = (int16_t)(b.x0 + b.ix0), g->ink_y = (int16_t)(b.y0 + b.iy0),
		g->ink_w = (uint16_t)(b.ix1 - b.ix0), g->ink_h = (uint16_t)(b.iy1 - b.iy0);
}

// Rasterises glyph g (its index set) and gives it a place: its box at
// the font's scale, its outline within the glyph's budgets (drawn empty
// otherwise, its advance kept), and within the draw's. It is placed only
// once all is done: past the draw's budget, or when memory runs out on
// the way, a later draw tries again.
static void rasterise(ren_font *f, atlas_glyph *g)
{
	const renderer_face *face = f->face;
	int advance;
	stbtt_GetGlyphHMetrics(&face->stb, sfnt_metrics_glyph(&face->stb, &face->tables, (int)g->index), &advance,
	                       nullptr);
	g->advance = (float)advance * f->scale;
	g->w = g->h = 0;
	g->left = g->top = 0;
	g->placed = false;
	if (over_budget(f->spent, f->draw_budget))
		return;
	raster_box b;
	const bool ink = raster(f, g->index, g->phase, &f->spent, &b);
	f->rasterised++;
	keep_ink(g, ink, b);
	if (!ink) {
		g->placed = true; // nothing to draw, for good
		return;
	}
	uint16_t x, y;
	place(f, b.w, b.h, &x, &y);
	for (int row = 0; row < b.h; row++)
		memcpy(&f->atlas[(size_t)(y + row) * (size_t)f->width + x], &f->bitmap[(size_t)row * (size_t)b.w],
		       (size_t)b.w);
	f->dirty_y0 = std::min(f->dirty_y0, (int)y);
	f->dirty_y1 = std::max(f->dirty_y1, (int)y + b.h);
	g->x = x, g->y = y, g->w = (uint16_t)b.w, g->h = (uint16_t)b.h;
	g->left = (int16_t)b.x0, g->top = (int16_t)b.y0;
	g->placed = true;
}

// The record of glyph index at phase, a new one (no place, no ink known)
// when the font has none.
static int32_t record(ren_font *f, uint32_t index, int phase)
{
	const auto it = f->by_index.find(key_of(index, phase));
	if (it != f->by_index.end())
		return it->second;
	const int32_t i = (int32_t)f->glyphs.size();
	f->glyphs.push_back(atlas_glyph{});
	f->glyphs.back().index = index;
	f->glyphs.back().phase = (uint8_t)phase;
	f->glyphs.back().older = f->glyphs.back().newer = -1;
	f->by_index.emplace(key_of(index, phase), i);
	return i;
}

const atlas_glyph *atlas_glyph_of(ren_font *f, uint32_t index, int phase, int32_t *i)
{
	*i = record(f, index, phase);
	atlas_glyph *g = &f->glyphs[(size_t)*i];
	if (!g->placed) {
		rasterise(f, g);
		if (g->placed && g->w > 0) {
			list_push(f, *i);
			f->placed++;
		}
		g->drawn = f->mark;
	} else {
		atlas_touch(f, *i);
	}
	return g;
}

void atlas_touch(ren_font *f, int32_t i)
{
	atlas_glyph &g = f->glyphs[(size_t)i];
	if (g.drawn == f->mark)
		return;
	if (g.w > 0) {
		list_remove(f, i);
		list_push(f, i);
	}
	g.drawn = f->mark;
}

void atlas_draw_begin(ren_font *f)
{
	f->spent = font_draw_cost{}, f->draw_start = f->queue.size();
	for (ren_font *b : f->fallbacks)
		b->spent = font_draw_cost{}, b->draw_start = b->queue.size();
}

void atlas_draw_undo(ren_font *f)
{
	f->queue.resize(std::min(f->draw_start, f->queue.size()));
	for (ren_font *b : f->fallbacks)
		b->queue.resize(std::min(b->draw_start, b->queue.size()));
}

void atlas_measure_begin(ren_font *f)
{
	f->measured = font_draw_cost{};
	for (ren_font *b : f->fallbacks)
		b->measured = font_draw_cost{};
}

// The ink a draw of the glyph lights, from what the atlas knows of it or
// from a bitmap of its own: the atlas is left as it was.
bool atlas_glyph_ink(ren_font *f, uint32_t index, int phase, ren_rect *box)
{
	atlas_glyph *g = &f->glyphs[(size_t)record(f, index, phase)];
	if (g->ink == ATLAS_INK_UNKNOWN) {
		if (over_budget(f->measured, f->draw_budget))
			return false; // found by a later measure
		raster_box b;
		keep_ink(g, raster(f, index, phase, &f->measured, &b), b);
	}
	if (g->ink != ATLAS_INK_BOX)
		return false;
	*box = ren_rect{g->ink_x, g->ink_y, g->ink_w, g->ink_h};
	return true;
}

void atlas_end_batch(ren_font *f)
{
	f->queue.clear();
	f->segments.clear();
	f->segment_bytes = 0;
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

const uint8_t *atlas_place_bitmap(ren_font *f, const atlas_segment *s, const atlas_place *p)
{
	if (p->copy != ATLAS_NO_COPY)
		return &s->copies[p->copy];
	font_draw_cost spent = {0, 0}; // paid for by the draw that placed it
	raster_box b;
	if (!raster(f, p->index, p->phase, &spent, &b) || b.w != p->w || b.h != p->h)
		return nullptr;
	return f->bitmap.data();
}
