#include "glyph.hpp"

#include "cff.hpp"
#include "sfnt.hpp"
#include "util.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

// A growing outline in the library's vertex format. implied marks the
// on-curve points the library put between two off-curve points; the marks
// follow the cap vertices in their allocation, so freeing v frees both.
struct outline {
	stbtt_vertex *v;
	uint8_t *implied;
	int n, cap;
};

// Room for n more vertices, and their marks.
static void reserve(outline *o, int n)
{
	if (o->n + n <= o->cap)
		return;
	o->cap = 2 * (o->n + n);
	stbtt_vertex *grown = (stbtt_vertex *)emalloc((sizeof *grown + 1) * (size_t)o->cap);
	uint8_t *marks = (uint8_t *)(grown + o->cap);
	if (o->n > 0) {
		memcpy(grown, o->v, sizeof *grown * (size_t)o->n);
		memcpy(marks, o->implied, (size_t)o->n);
	}
	efree(o->v);
	o->v = grown;
	o->implied = marks;
}

// Appends n vertices; the caller marks them.
static void append(outline *o, const stbtt_vertex *v, int n)
{
	reserve(o, n);
	if (n > 0)
		memcpy(o->v + o->n, v, sizeof *v * (size_t)n);
	o->n += n;
}

// Marks which of the n vertices the library made of a simple glyph's
// points are implied on-curve points, emitting marks in the order it emits
// vertices. None are marked if the counts disagree.
static void mark_implied(sfnt_points *p, uint8_t *implied, int n)
{
	const int points = sfnt_contour_end(p, p->contours - 1) + 1;
	std::vector<uint8_t> on((size_t)points);
	for (auto &o : on)
		o = sfnt_next_on_curve(p);
	int k = 0;
	auto mark = [&](bool m) {
		if (k < n)
			implied[k] = m;
		k++;
	};
	for (int c = 0, s = 0; c < p->contours; s = sfnt_contour_end(p, c++) + 1) {
		const int e = sfnt_contour_end(p, c);
		// A contour that starts off the curve starts at the next point,
		// or midway to it when that is off the curve too.
		const bool start_off = !on[s], next_on = s + 1 < points && on[s + 1];
		const bool move_implied = start_off && !next_on;
		int i = start_off && next_on ? s + 2 : s + 1;
		mark(move_implied);
		bool was_off = false;
		for (; i <= e; i++) {
			if (!on[i] && was_off)
				mark(true);
			else if (on[i])
				mark(false);
			was_off = !on[i];
		}
		if (start_off && was_off)
			mark(true);
		mark(start_off && move_implied);
	}
	if (k != n)
		memset(implied, 0, (size_t)n);
}

// a times the 16.16 fixed-point b, rounded half away from zero, as
// FreeType's FT_MulFix rounds.
static int32_t mulfix(int32_t a, int32_t b)
{
	const int64_t p = (int64_t)a * b;
	const int64_t r = ((p < 0 ? -p : p) + 0x8000) >> 16;
	return (int32_t)(p < 0 ? -r : r);
}

struct placement {
	int32_t xx, yx, xy, yy; // 16.16
	int32_t dx, dy;
	bool moved_only; // the identity matrix: the offset alone
};

// The offset is in the parent's units unless the component asks for it
// to be scaled, by the lengths of the matrix's columns.
static placement placement_of(const sfnt_component *c)
{
	placement p = {4 * c->m[0], 4 * c->m[1], 4 * c->m[2], 4 * c->m[3], c->dx, c->dy, false};
	p.moved_only = p.xx == 0x10000 && p.yx == 0 && p.xy == 0 && p.yy == 0x10000;
	if ((c->flags & SFNT_HAS_SCALE) && (c->flags & SFNT_SCALED_OFFSET) && !(c->flags & SFNT_UNSCALED_OFFSET)) {
		p.dx = mulfix(p.dx, (int32_t)lround(hypot(p.xx, p.yx)));
		p.dy = mulfix(p.dy, (int32_t)lround(hypot(p.xy, p.yy)));
	}
	return p;
}

// One point through the matrix and the offset; false when it leaves the
// 16-bit coordinates.
static bool place(const placement *p, short *x, short *y)
{
	if (p->moved_only) { // mulfix by 1.0 is exact
		const int32_t nx = *x + p->dx, ny = *y + p->dy;
		if (nx < INT16_MIN || nx > INT16_MAX || ny < INT16_MIN || ny > INT16_MAX)
			return false;
		*x = (short)nx, *y = (short)ny;
		return true;
	}
	const int32_t nx = mulfix(*x, p->xx) + mulfix(*y, p->xy) + p->dx;
	const int32_t ny = mulfix(*x, p->yx) + mulfix(*y, p->yy) + p->dy;
	if (nx < INT16_MIN || nx > INT16_MAX || ny < INT16_MIN || ny > INT16_MAX)
		return false;
	*x = (short)nx, *y = (short)ny;
	return true;
}

static bool place_vertex(const placement *p, stbtt_vertex *v)
{
	if (!place(p, &v->x, &v->y))
		return false;
	if ((v->type == STBTT_vcurve || v->type == STBTT_vcubic) && !place(p, &v->cx, &v->cy))
		return false;
	return v->type != STBTT_vcubic || place(p, &v->cx1, &v->cy1);
}

// place_vertex for each of n vertices by a component moved alone: false,
// with the vertices partly moved, when a point leaves the 16-bit
// coordinates. The points are all moved before any is checked.
static bool move_vertices(const placement *p, stbtt_vertex *v, int n)
{
	// Out of range, a coordinate moved lies past 0xFFFF once offset by 32,768.
	auto moved = [](short *c, int32_t d, uint32_t *out) {
		const int32_t m = *c + d;
		*out |= (uint32_t)(m - INT16_MIN);
		*c = (short)m;
	};
	uint32_t out = 0;
	for (int i = 0; i < n; i++) {
		moved(&v[i].x, p->dx, &out), moved(&v[i].y, p->dy, &out);
		if (v[i].type == STBTT_vcurve || v[i].type == STBTT_vcubic)
			moved(&v[i].cx, p->dx, &out), moved(&v[i].cy, p->dy, &out);
		if (v[i].type == STBTT_vcubic)
			moved(&v[i].cx1, p->dx, &out), moved(&v[i].cy1, p->dy, &out);
	}
	return out <= 0xFFFF;
}

static void set_midpoint(const stbtt_vertex *a, const stbtt_vertex *b, stbtt_vertex *p)
{
	p->x = (short)((a->cx + b->cx) >> 1);
	p->y = (short)((a->cy + b->cy) >> 1);
}

// The library adds the on-curve point implied between two off-curve points
// before the component is placed; the format implies it between the placed
// points. So each implied point of the n vertices at v is put midway
// between the placed control points around it, as the library would put
// it in a simple glyph of the placed points. A contour that starts on an
// implied point also ends on it.
static void replace_implied(stbtt_vertex *v, const uint8_t *implied, int n)
{
	for (int s = 0, e; s < n; s = e) {
		for (e = s + 1; e < n && v[e].type != STBTT_vmove; e++) {
		}
		for (int i = s + 1; i + 1 < e; i++)
			if (implied[i])
				set_midpoint(&v[i], &v[i + 1], &v[i]);
		if (implied[s] && e - s > 2) {
			set_midpoint(&v[e - 1], &v[s + 1], &v[s]);
			v[e - 1].x = v[s].x, v[e - 1].y = v[s].y;
		}
	}
}

struct composer {
	const stbtt_fontinfo *info;
	const sfnt_tables *tables;
	outline out;
};

static int compose_parts(composer *c, sfnt_compound *parts, bool marks, int glyph, int *metrics);

// Appends glyph's outline: a simple one as the library reads it, a
// compound one as compose_parts makes it. The checks have bounded the
// nesting and the work. marks: whether a component around it has a matrix,
// so that its implied points must be found; moved alone, a midpoint stays
// the midpoint of the moved points (a shift by an even 2d commutes with
// the halving). *metrics: the glyph whose metrics it takes.
static int compose(composer *c, int glyph, bool marks, int *metrics)
{
	sfnt_compound parts;
	if (sfnt_compound_open(c->info, c->tables, glyph, &parts) == 0)
		return compose_parts(c, &parts, marks, glyph, metrics);
	*metrics = glyph;
	const int start = c->out.n, room = truetype_shape_room(c->info, glyph);
	int n;
	if (room > 0) { // read in place
		reserve(&c->out, room);
		n = truetype_shape_into(c->info, glyph, c->out.v + start, room);
		c->out.n += n;
	} else {
		stbtt_vertex *v = nullptr;
		n = stbtt_GetGlyphShape(c->info, glyph, &v);
		append(&c->out, v, n);
		stbtt_FreeShape(c->info, v);
	}
	// Marks are read only under a matrix.
	sfnt_points p;
	if (marks && n > 0) {
		memset(c->out.implied + start, 0, (size_t)n);
		if (sfnt_points_open(c->info, c->tables, glyph, &p) == 0)
			mark_implied(&p, c->out.implied + start, n);
	}
	return 0;
}

// Appends the outline of glyph, a compound, component by component, each
// composed as compose does and then placed. *metrics: the glyph whose
// metrics it takes, that of its last component flagged USE_MY_METRICS or
// its own, as sfnt_metrics_glyph finds it in a glyph that passed its check.
static int compose_parts(composer *c, sfnt_compound *parts, bool marks, int glyph, int *metrics)
{
	*metrics = glyph;
	sfnt_component part;
	while (sfnt_compound_next(parts, &part) == 0) {
		const int start = c->out.n;
		const placement p = placement_of(&part);
		int takes;
		if (compose(c, part.glyph, marks || !p.moved_only, &takes) != 0)
			return -1;
		if (part.flags & SFNT_USE_MY_METRICS)
			*metrics = takes;
		stbtt_vertex *v = c->out.v + start;
		const int n = c->out.n - start;
		if (p.moved_only) {
			if (!move_vertices(&p, v, n))
				return -1;
			continue;
		}
		for (int i = 0; i < n; i++)
			if (!place_vertex(&p, &v[i]))
				return -1;
		replace_implied(v, c->out.implied + start, n);
	}
	return 0;
}

// The font's bounding box grown by one em on each side, in which every
// point and control point of a glyph must lie. Real outlines stray outside
// that box a little (stacked accents, control points, boxes stored too
// small), and outside their own glyph's box by more; one far outside the
// font's is damage.
struct font_box {
	int x0, y0;
	uint32_t xspan, yspan; // past x0 and y0; none when inside out
	bool empty;
};

static font_box font_box_of(const stbtt_fontinfo *info)
{
	int x0, y0, x1, y1;
	stbtt_GetFontBoundingBox(info, &x0, &y0, &x1, &y1);
	const uint8_t *em_at = info->data + info->head + 18;
	const int em = em_at[0] << 8 | em_at[1];
	const bool empty = x1 + em < x0 - em || y1 + em < y0 - em; // a box turned inside out holds no point
	return {x0 - em, y0 - em, (uint32_t)(x1 - x0 + 2 * em), (uint32_t)(y1 - y0 + 2 * em), empty};
}

// One unsigned comparison for each pair of sides.
static bool in_box(const font_box &b, int x, int y)
{
	return !b.empty && (uint32_t)(x - b.x0) <= b.xspan && (uint32_t)(y - b.y0) <= b.yspan;
}

static bool inside_font(const stbtt_fontinfo *info, const stbtt_vertex *v, int n)
{
	const font_box b = font_box_of(info);
	if (b.empty)
		return n == 0;
	for (int i = 0; i < n; i++) {
		if (!in_box(b, v[i].x, v[i].y))
			return false;
		if ((v[i].type == STBTT_vcurve || v[i].type == STBTT_vcubic) && !in_box(b, v[i].cx, v[i].cy))
			return false;
		if (v[i].type == STBTT_vcubic && !in_box(b, v[i].cx1, v[i].cy1))
			return false;
	}
	return true;
}

// The library met no fault making the n vertices at v, the glyph has a
// box if it has an outline, and the outline lies around the font. *box:
// the library's box of the glyph.
static bool drawable(const stbtt_fontinfo *info, int glyph, const stbtt_vertex *v, int n, glyph_box *box)
{
	*box = {0, 0, 0, 0, false};
	box->has = stbtt_GetGlyphBox(info, glyph, &box->x0, &box->y0, &box->x1, &box->y1) != 0;
	return truetype_faults() == 0 && (n == 0 || (box->has && box->x0 <= box->x1 && box->y0 <= box->y1)) &&
	       inside_font(info, v, n);
}

int glyph_shape(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, stbtt_vertex **v, glyph_cost *cost)
{
	int metrics;
	glyph_box box;
	return glyph_shape_box(info, t, glyph, v, cost, &metrics, &box);
}

int glyph_shape_metrics(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, stbtt_vertex **v,
                        glyph_cost *cost, int *metrics)
{
	glyph_box box;
	return glyph_shape_box(info, t, glyph, v, cost, metrics, &box);
}

// A CFF glyph's check, outline and box from one run of its charstring, as
// the check, stbtt_GetGlyphShape and stbtt_GetGlyphBox would find them in
// three: the library's box of a CFF glyph is its points' bounds, and
// always given. A glyph of CFF outlines is never a compound.
static int cff_shape(const stbtt_fontinfo *info, int glyph, stbtt_vertex **v, glyph_cost *cost, glyph_box *box)
{
	cff_outline o;
	if (glyph < 0 || glyph >= info->numGlyphs || cff_glyph_shape(info, glyph, &cost->steps, &o) != 0)
		return -1;
	truetype_faults(); // as after the check of a TrueType glyph: the library has not run
	cost->vertices = (uint32_t)o.n;
	// The bounds hold every point and control point: inside the font
	// when two opposite corners are.
	const font_box f = font_box_of(info);
	if (o.n > 0 && !(in_box(f, o.x0, o.y0) && in_box(f, o.x1, o.y1))) {
		efree(o.v);
		return -1;
	}
	*box = {o.x0, o.y0, o.x1, o.y1, true};
	*v = o.v;
	return o.n;
}

int glyph_shape_box(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, stbtt_vertex **v,
                    glyph_cost *cost, int *metrics, glyph_box *box)
{
	*v = nullptr;
	*metrics = glyph;
	*cost = {0, 0};
	*box = {0, 0, 0, 0, false};
	if (info->cff.size != 0)
		return cff_shape(info, glyph, v, cost, box);
	uint32_t made = 0;
	if (sfnt_check_glyph(info, t, glyph, &cost->steps) != 0)
		return -1;
	truetype_faults();
	stbtt_vertex *shape = nullptr;
	int n;
	sfnt_compound parts;
	if (sfnt_compound_open(info, t, glyph, &parts) != 0) {
		n = stbtt_GetGlyphShape(info, glyph, &shape);
	} else {
		composer c = {info, t, {nullptr, nullptr, 0, 0}};
		n = compose_parts(&c, &parts, false, glyph, metrics) == 0 ? c.out.n : -1;
		made = (uint32_t)c.out.n;
		shape = c.out.v;
	}
	cost->vertices = std::max(made, (uint32_t)std::max(n, 0));
	if (n < 0 || !drawable(info, glyph, shape, n, box)) {
		efree(shape);
		return -1;
	}
	*v = shape;
	return n;
}

void glyph_bitmap_box(const glyph_box *b, float scale, float shift, int *x0, int *y0, int *x1, int *y1)
{
	if (!b->has) {
		*x0 = *y0 = *x1 = *y1 = 0;
		return;
	}
	*x0 = (int)std::floor(b->x0 * scale + shift);
	*y0 = (int)std::floor(-b->y1 * scale);
	*x1 = (int)std::ceil(b->x1 * scale + shift);
	*y1 = (int)std::ceil(-b->y0 * scale);
}

void glyph_free_shape(stbtt_vertex *v)
{
	efree(v);
}

// The library flattens the outline in font units, halving each curve
// until it is flat to 0.35 pixel and at most 16 times, then turns every
// line of a contour, its closing line too, into an edge in pixels. The
// same arithmetic here gives the same lines, so the count is the
// library's own and not an estimate.
struct raster_count {
	float flat2;         // flatness squared, in font units
	float scale, shift, x0, y0; // font units to image pixels, the outline moved right by shift
	int w, h;
	double hd, right; // h, and w less EDGE_SLACK
	uint64_t work, limit;
	uint32_t edges, max_edges;
	bool open;           // inside a contour
	float first_x, first_y, last_x, last_y;
	// The keys the library sorts the edges by, each edge's top in its
	// pixels, in the library's order: each contour's closing edge first.
	// n of them at keys: in few, a glyph's usual count, and past that in
	// more.
	float *keys;
	size_t n, cap;
	float few[256];
	std::vector<float> more;
	size_t contour_keys; // where the open contour's keys start
	glyph_lines *lines;  // the points, kept for the rasteriser (if not null)
	size_t contour_first; // where the open contour's points start
};

static void push_key(raster_count *r, float key)
{
	if (r->n == r->cap) {
		r->more.resize(2 * r->cap);
		if (r->keys == r->few)
			memcpy(r->more.data(), r->few, sizeof r->few);
		r->keys = r->more.data();
		r->cap = r->more.size();
	}
	r->keys[r->n++] = key;
}

// The edges from which the sort's comparisons are counted and charged.
// The library's sort of n edges makes at most about n * n / 4 of them, at
// about 0.75 ns each; a glyph is charged at least 9 units an edge (its
// lines, its edges' cost), so below 256 edges the comparisons take under
// 6 ns a unit in any order, less than real glyphs take.
constexpr size_t SORT_COUNTED_FROM = 256;

// x within this of the image's sides may, after the library's rounding,
// lie outside it.
constexpr double EDGE_SLACK = 1.0 / 256;

// The rasteriser's walk of one edge. It skips a horizontal edge, takes
// the edge up from the row its top reaches into (the first row when the
// edge starts above the image, where an edge wholly above is still walked
// once) to the row its bottom reaches into, and in each of those rows
// walks the columns the edge's piece in the row spans, one for a vertical
// edge, or, when that piece has an end outside the image, every column of
// the row, through its slow clipped path.
static void edge(raster_count *r, float ax, float ay, float bx, float by)
{
	r->work++;
	if (ay == by)
		return;
	if (++r->edges > r->max_edges)
		r->work = r->limit + 1;
	if (r->work <= r->limit && r->lines == nullptr) // else read from the lines kept, if needed
		push_key(r, std::max(ay, by) * -r->scale);
	const double y0 = (double)(-ay * r->scale) - r->y0, y1 = (double)(-by * r->scale) - r->y0;
	// Sorted with the rest, but flat once scaled: the rasteriser makes no
	// active edge of it, and its slope would be infinite here.
	if (y0 == y1)
		return;
	const double top = std::min(y0, y1), bottom = std::max(y0, y1);
	// Wholly above a box whose top is y 0, the library does not move the
	// edge's end down to the first row as it does for any other top.
	if (bottom < 0 && r->y0 == 0) {
		r->work = r->limit + 1;
		return;
	}
	// The rows max(0, ceil(top) - 1) to min(h - 1, max(that, ceil(bottom) -
	// 1)), with the ceilings taken in int once the values are in range.
	if (top > r->hd)
		return;
	int from = 0;
	if (top > 1) {
		const int t = (int)top;
		from = t + (t < top) - 1;
	}
	int to = from;
	if (bottom >= r->hd) {
		to = r->h - 1;
	} else if (bottom > from + 1) {
		const int b = (int)bottom;
		to = b + (b < bottom) - 1;
	}
	const uint64_t rows = (uint64_t)(to - from + 1);
	if (ax == bx) {
		r->work += rows;
		return;
	}
	const double x0 = (double)(ax * r->scale + r->shift) - r->x0, x1 = (double)(bx * r->scale + r->shift) - r->x0;
	const double dxdy = (x1 - x0) / (y1 - y0);
	// x along the edge is monotone in y, so each row's piece starts where
	// the row above ended: with no piece near the sides, the columns the
	// rows walk add up to the columns between the ends of the walk.
	// The walk's ends, max(top, from) and min(bottom, to + 1), are these.
	const double start = x0 + dxdy * (std::max(top, 0.0) - y0);
	const double end = x0 + dxdy * (std::min(bottom, r->hd) - y0);
	if (std::min(start, end) >= EDGE_SLACK && std::max(start, end) < r->right) {
		// Both ends are inside the image, so truncation is their floor.
		const int a = (int)start, b = (int)end;
		r->work += 2 * rows + (uint64_t)(a < b ? b - a : a - b);
		return;
	}
	for (int row = from; row <= to && r->work <= r->limit; row++) {
		const double xa = x0 + dxdy * (std::max(top, (double)row) - y0);
		const double xb = x0 + dxdy * (std::min(bottom, row + 1.0) - y0);
		const double lo = std::min(xa, xb), hi = std::max(xa, xb);
		if (lo < EDGE_SLACK || hi >= r->right)
			r->work += 1 + (uint64_t)r->w;
		else
			r->work += 1 + (uint64_t)(std::floor(hi) - std::floor(lo)) + 1;
	}
}

static void keep_point(raster_count *r, float x, float y)
{
	glyph_lines *l = r->lines;
	if (l == nullptr)
		return;
	if (2 * l->points == l->xy.size())
		l->xy.resize(std::max<size_t>(256, 2 * l->xy.size()));
	float *p = l->xy.data() + 2 * l->points++;
	p[0] = x, p[1] = y;
}

// Ends the contour kept last: its points are those since its move.
static void keep_contour(raster_count *r)
{
	glyph_lines *l = r->lines;
	if (l != nullptr && !l->contours.empty())
		l->contours.back() = (int)(l->points - r->contour_first);
}

static void point(raster_count *r, float x, float y)
{
	r->work++;
	keep_point(r, x, y);
	if (r->open)
		edge(r, r->last_x, r->last_y, x, y);
	r->last_x = x, r->last_y = y;
}

// The keys of the edges of the lines kept, in the library's order: each
// contour's closing edge, then the rest in turn.
static void keys_of_lines(raster_count *r)
{
	const glyph_lines &l = *r->lines;
	const float *p = l.xy.data();
	for (const int count : l.contours) {
		for (int k = 0, j = count - 1; k < count; j = k++) {
			const float ay = p[2 * j + 1], by = p[2 * k + 1];
			if (ay != by)
				push_key(r, std::max(ay, by) * -r->scale);
		}
		p += 2 * count;
	}
}

static void close_contour(raster_count *r)
{
	const size_t before = r->n;
	if (r->open)
		edge(r, r->last_x, r->last_y, r->first_x, r->first_y);
	if (r->n > before) // the library takes the closing edge first
		std::rotate(r->keys + r->contour_keys, r->keys + r->n - 1, r->keys + r->n);
	r->open = false;
	r->contour_keys = r->n;
}

// The comparisons the library's edge sort makes of n keys: its quicksort,
// taking the median of the first, middle and last key, down to runs of
// 12, then an insertion sort over all of them. The keys are sorted as it
// sorts the edges, so the count is its own; counted until it passes cap.
static uint64_t sort_compares(float *p, int n, uint64_t cap)
{
	uint64_t c = 0;
	auto less = [&c](float a, float b) {
		c++;
		return a < b;
	};
	// The quicksort, the larger side of each partition left for later and
	// the smaller taken at once, as the library recurses on it: each run
	// taken is under half the one before, so 64 hold those left.
	struct run {
		float *p;
		int n;
	};
	run todo[64] = {{p, n}};
	int runs = 1;
	while (runs > 0 && c <= cap) {
		float *q = todo[runs - 1].p;
		int m = todo[--runs].n;
		while (m > 12 && c <= cap) {
			const int mid = m >> 1;
			const bool c01 = less(q[0], q[mid]), c12 = less(q[mid], q[m - 1]);
			if (c01 != c12) {
				const int z = less(q[0], q[m - 1]) == c12 ? 0 : m - 1;
				std::swap(q[z], q[mid]);
			}
			std::swap(q[0], q[mid]);
			int i = 1, j = m - 1;
			for (;;) {
				while (less(q[i], q[0]))
					i++;
				while (less(q[0], q[j]))
					j--;
				if (i >= j)
					break;
				std::swap(q[i], q[j]);
				i++, j--;
			}
			// Each side is sorted on its own, so the order they are taken
			// in changes no count.
			if (j < m - i) {
				todo[runs++] = {q + i, m - i};
				m = j;
			} else {
				todo[runs++] = {q, j};
				q += i, m -= i;
			}
		}
	}
	for (int i = 1; i < n && c <= cap; i++) {
		const float t = p[i];
		int j = i;
		for (; j > 0 && less(t, p[j - 1]); j--)
			p[j] = p[j - 1];
		p[j] = t;
	}
	return std::min(c, cap + 1);
}

static void flatten_quad(raster_count *r, float x0, float y0, float x1, float y1, float x2, float y2, int n)
{
	r->work++;
	const float mx = (x0 + 2 * x1 + x2) / 4, my = (y0 + 2 * y1 + y2) / 4;
	const float dx = (x0 + x2) / 2 - mx, dy = (y0 + y2) / 2 - my;
	if (n > 16 || r->work > r->limit)
		return;
	if (dx * dx + dy * dy > r->flat2) {
		flatten_quad(r, x0, y0, (x0 + x1) / 2.0f, (y0 + y1) / 2.0f, mx, my, n + 1);
		flatten_quad(r, mx, my, (x1 + x2) / 2.0f, (y1 + y2) / 2.0f, x2, y2, n + 1);
	} else {
		point(r, x2, y2);
	}
}

static void flatten_cubic(raster_count *r, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                          float y3, int n)
{
	r->work++;
	const float dx0 = x1 - x0, dy0 = y1 - y0, dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x3 - x2, dy2 = y3 - y2;
	const float dx = x3 - x0, dy = y3 - y0;
	const float longlen = std::sqrt(dx0 * dx0 + dy0 * dy0) + std::sqrt(dx1 * dx1 + dy1 * dy1) +
	                      std::sqrt(dx2 * dx2 + dy2 * dy2);
	const float shortlen = std::sqrt(dx * dx + dy * dy);
	if (n > 16 || r->work > r->limit)
		return;
	if (longlen * longlen - shortlen * shortlen > r->flat2) {
		const float x01 = (x0 + x1) / 2, y01 = (y0 + y1) / 2, x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2;
		const float x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
		const float xa = (x01 + x12) / 2, ya = (y01 + y12) / 2, xb = (x12 + x23) / 2, yb = (y12 + y23) / 2;
		const float mx = (xa + xb) / 2, my = (ya + yb) / 2;
		flatten_cubic(r, x0, y0, x01, y01, xa, ya, mx, my, n + 1);
		flatten_cubic(r, mx, my, xb, yb, x23, y23, x3, y3, n + 1);
	} else {
		point(r, x3, y3);
	}
}

uint32_t glyph_raster_work(const stbtt_vertex *v, int n, int w, int h, float scale, int x0, int y0, uint32_t limit,
                           uint32_t *edges, uint64_t *compares, float shift, glyph_lines *lines)
{
	const float flat = 0.35f / scale;
	// A larger glyph's curves are cut into more lines, about as the square
	// root of its size; the edges it may have grow so with its work.
	const double edges_for = std::sqrt(std::max(1.0, (double)limit / (double)GLYPH_MAX_RASTER_WORK));
	const uint32_t max_edges = (uint32_t)((double)GLYPH_MAX_EDGES * edges_for);
	const uint64_t max_compares = (uint64_t)((double)GLYPH_MAX_COMPARES * edges_for * edges_for);
	raster_count r; // its few keys left unset, to be written
	r.flat2 = flat * flat, r.scale = scale, r.shift = shift, r.x0 = (float)x0, r.y0 = (float)y0;
	r.w = w, r.h = h, r.hd = (double)h, r.right = w - EDGE_SLACK;
	r.work = 0, r.limit = limit, r.edges = 0, r.max_edges = max_edges, r.open = false;
	r.first_x = r.first_y = r.last_x = r.last_y = 0;
	r.keys = r.few, r.n = 0, r.cap = std::size(r.few), r.contour_keys = 0;
	// The library counts each contour's points from its move: points
	// before the first move it takes for the first contour's, which only
	// its own flattening reproduces.
	r.lines = n > 0 && v[0].type == STBTT_vmove ? lines : nullptr;
	r.contour_first = 0;
	if (lines != nullptr)
		lines->points = 0, lines->contours.clear();
	float x = 0, y = 0;
	for (int i = 0; i < n && r.work <= limit; i++) {
		switch (v[i].type) {
		case STBTT_vmove:
			close_contour(&r);
			r.open = true;
			r.first_x = r.last_x = x = v[i].x;
			r.first_y = r.last_y = y = v[i].y;
			r.work++;
			keep_contour(&r);
			if (r.lines != nullptr)
				r.lines->contours.push_back(0), r.contour_first = r.lines->points;
			keep_point(&r, x, y);
			break;
		case STBTT_vline:
			x = v[i].x, y = v[i].y;
			point(&r, x, y);
			break;
		case STBTT_vcurve:
			flatten_quad(&r, x, y, v[i].cx, v[i].cy, v[i].x, v[i].y, 0);
			x = v[i].x, y = v[i].y;
			break;
		case STBTT_vcubic:
			flatten_cubic(&r, x, y, v[i].cx, v[i].cy, v[i].cx1, v[i].cy1, v[i].x, v[i].y, 0);
			x = v[i].x, y = v[i].y;
			break;
		}
	}
	close_contour(&r);
	keep_contour(&r);
	*edges = r.edges;
	// Below SORT_COUNTED_FROM edges the sort is not counted: in any order it
	// takes less time than the edges' own charge pays for.
	const bool counted = r.work <= limit && r.edges >= SORT_COUNTED_FROM;
	if (counted && r.lines != nullptr)
		keys_of_lines(&r);
	const uint64_t c = counted ? sort_compares(r.keys, (int)r.n, max_compares) : 0;
	if (c > max_compares)
		r.work = (uint64_t)limit + 1;
	if (compares != nullptr)
		*compares = c;
	if (lines != nullptr && (r.lines == nullptr || r.work > limit))
		lines->points = 0, lines->contours.clear();
	return (uint32_t)std::min<uint64_t>(r.work, (uint64_t)limit + 1);
}

uint64_t glyph_charge(const glyph_cost *made, uint32_t work, uint32_t edges, uint64_t compares)
{
	return (uint64_t)made->vertices + made->steps + work + (uint64_t)edges * GLYPH_EDGE_COST +
	       (compares + GLYPH_COMPARES_A_UNIT - 1) / GLYPH_COMPARES_A_UNIT + GLYPH_COST;
}

void glyph_rasterise(stbtt_vertex *v, int n, uint8_t *out, int w, int h, float scale, int x0, int y0, float shift,
                     truetype_scratch *scratch)
{
	glyph_rasterise_into(v, n, out, w, w, h, scale, x0, y0, shift, scratch);
}

void glyph_rasterise_lines(glyph_lines *lines, uint8_t *out, int w, int h, float scale, int x0, int y0, float shift,
                           truetype_scratch *scratch)
{
	if (w <= 0 || h <= 0)
		return;
	if (lines->contours.empty()) { // as glyph_rasterise_into without a move
		memset(out, 0, (size_t)w * (size_t)h);
		return;
	}
	stbtt__bitmap bm = {w, h, w, out};
	truetype_rasterize_lines(&bm, lines->xy.data(), lines->contours.data(), (int)lines->contours.size(), scale,
	                         shift, x0, y0, scratch);
}

void glyph_rasterise_into(stbtt_vertex *v, int n, uint8_t *out, int stride, int w, int h, float scale, int x0,
                          int y0, float shift, truetype_scratch *scratch)
{
	if (w <= 0 || h <= 0)
		return;
	// The library writes every pixel of the image once the outline has a
	// move to a start point, and nothing without one (no vertices, or lines
	// alone): then the image is cleared, or it would show the glyph
	// rasterised before it, or memory never written.
	int moves = 0;
	for (int i = 0; i < n && moves == 0; i++)
		moves += v[i].type == STBTT_vmove;
	if (moves == 0) {
		for (int r = 0; r < h; r++)
			memset(out + (size_t)r * stride, 0, (size_t)w);
		return;
	}
	stbtt__bitmap bm = {w, h, stride, out};
	truetype_rasterize(&bm, v, n, scale, shift, x0, y0, scratch);
}
