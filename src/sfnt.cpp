#include "sfnt.hpp"

#include "cff.hpp"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

// Font files are big-endian.
static uint16_t u16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static int16_t s16(const uint8_t *p) { return (int16_t)u16(p); }
static uint32_t u32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static constexpr uint32_t tag(const char s[5])
{
	return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 |
	       (uint32_t)(uint8_t)s[2] << 8 | (uint32_t)(uint8_t)s[3];
}

struct sfnt_table {
	const uint8_t *data; // null when the font has no such table
	uint32_t len;
};

struct sfnt_font {
	const uint8_t *file;
	int64_t len;
	uint16_t ntables;
	uint16_t nglyphs; // from maxp, once the required tables are checked
};

// n bytes at off lie inside a table of len bytes.
static bool fits(uint32_t len, uint64_t off, uint64_t n)
{
	return off <= len && n <= len - off;
}

// The first table with this tag, as the library looks it up: a record
// whose offset is 0 counts as missing there, so it does here too.
static sfnt_table find(const sfnt_font *f, uint32_t t)
{
	for (uint16_t i = 0; i < f->ntables; i++) {
		const uint8_t *rec = f->file + 12 + 16 * i;
		if (u32(rec) == t && u32(rec + 8) != 0)
			return {f->file + u32(rec + 8), u32(rec + 12)};
	}
	return {nullptr, 0};
}

// Whole file

// Only single fonts at offset 0: TrueType outlines (1.0 or 'true') or
// CFF outlines ('OTTO'). A collection would be read as if its header
// were a table directory.
static int check_header(const sfnt_font *f)
{
	if (f->len < 12)
		return -1;
	const uint32_t v = u32(f->file);
	return v == 0x00010000 || v == tag("true") || v == tag("OTTO") ? 0 : -1;
}

// The table directory, and every table it lists, lies inside the file,
// so no table lookup or read at a table's start leaves the buffer.
static int check_directory(const sfnt_font *f)
{
	if (f->ntables == 0 || 12 + 16 * (int64_t)f->ntables > f->len)
		return -1;
	for (uint16_t i = 0; i < f->ntables; i++) {
		const uint8_t *rec = f->file + 12 + 16 * i;
		if ((uint64_t)u32(rec + 8) + u32(rec + 12) > (uint64_t)f->len)
			return -1;
	}
	return 0;
}

// The tables the library reads at load and per glyph, each at least as
// long as the fixed fields read from it. glyf selects TrueType outlines
// and then needs loca; without glyf the outlines come from CFF.
static int check_required(const sfnt_font *f)
{
	static constexpr struct {
		uint32_t tag;
		uint32_t min_len;
	} required[] = {
		{tag("cmap"), 4},  // version, number of encoding records
		{tag("head"), 54}, // bounding box at 36, loca format at 50
		{tag("hhea"), 36}, // ascent, descent, number of long metrics at 34
		{tag("hmtx"), 4},  // at least the first long metric
		{tag("maxp"), 6},  // number of glyphs at 4
	};
	for (const auto &r : required) {
		const sfnt_table t = find(f, r.tag);
		if (t.data == nullptr || t.len < r.min_len)
			return -1;
	}
	if (find(f, tag("glyf")).data != nullptr) {
		const sfnt_table loca = find(f, tag("loca"));
		if (loca.data == nullptr || loca.len < 4)
			return -1;
	} else {
		const sfnt_table cff = find(f, tag("CFF "));
		if (cff.data == nullptr || cff.len < 4)
			return -1;
	}
	return 0;
}

// Tables

// Glyph counts and metrics: every glyph index below maxp's count has an
// advance in hmtx, and loca has an entry past the last glyph. The loca
// format must be one the library reads.
static int check_metrics(const sfnt_font *f)
{
	const sfnt_table head = find(f, tag("head")), hhea = find(f, tag("hhea"));
	const sfnt_table hmtx = find(f, tag("hmtx"));
	const uint32_t n = f->nglyphs, long_metrics = u16(hhea.data + 34);
	const uint16_t loca_format = u16(head.data + 50);
	if (n == 0 || long_metrics == 0 || long_metrics > n || loca_format > 1)
		return -1;
	if (!fits(hmtx.len, 0, 4 * (uint64_t)long_metrics + 2 * (uint64_t)(n - long_metrics)))
		return -1;
	const sfnt_table glyf = find(f, tag("glyf"));
	if (glyf.data != nullptr) {
		const sfnt_table loca = find(f, tag("loca"));
		if (!fits(loca.len, 0, ((uint64_t)n + 1) * (loca_format ? 4 : 2)))
			return -1;
	}
	return 0;
}

// A format 4 subtable at o: its segment arrays, the library's binary
// search over them, and every glyph-id array read they point to.
static int check_cmap4(const sfnt_table *cmap, uint32_t o)
{
	const uint8_t *t = cmap->data + o;
	if (!fits(cmap->len, o, 14))
		return -1;
	const uint32_t segs = u16(t + 6) >> 1;
	if (segs == 0 || !fits(cmap->len, o, 16 + 8 * (uint64_t)segs))
		return -1;

	// The search starts at rangeShift and may add each halving of
	// searchRange: it must end on a segment.
	uint32_t range = u16(t + 8) >> 1, reach = u16(t + 12) >> 1;
	for (uint32_t sel = u16(t + 10); sel > 0 && range > 0; sel--) {
		range >>= 1;
		reach += range;
	}
	if (reach >= segs)
		return -1;

	for (uint32_t i = 0; i < segs; i++) {
		const uint32_t end = u16(t + 14 + 2 * i), start = u16(t + 16 + 2 * segs + 2 * i);
		const uint64_t ro_at = 16 + 6 * (uint64_t)segs + 2 * i;
		const uint32_t ro = u16(t + ro_at);
		if (ro != 0 && start <= end && !fits(cmap->len, o + ro_at + ro, 2 * ((uint64_t)end - start) + 2))
			return -1;
	}
	return 0;
}

// The character map subtable the library picks (the last Unicode one) in
// a format it reads, with everything a lookup may touch inside cmap.
static int check_cmap(const sfnt_font *f)
{
	const sfnt_table cmap = find(f, tag("cmap"));
	const uint32_t records = u16(cmap.data + 2);
	if (!fits(cmap.len, 4, 8 * (uint64_t)records))
		return -1;
	int64_t chosen = -1;
	for (uint32_t i = 0; i < records; i++) {
		const uint8_t *rec = cmap.data + 4 + 8 * i;
		const uint16_t platform = u16(rec), encoding = u16(rec + 2);
		if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
			chosen = u32(rec + 4);
	}
	if (chosen < 0 || !fits(cmap.len, (uint64_t)chosen, 4))
		return -1;

	const uint32_t o = (uint32_t)chosen;
	const uint8_t *t = cmap.data + o;
	switch (u16(t)) {
	case 0: // bytes, indexed by code point
		return fits(cmap.len, o, u16(t + 2)) ? 0 : -1;
	case 6: // a dense run
		return fits(cmap.len, o, 10) && fits(cmap.len, o, 10 + 2 * (uint64_t)u16(t + 8)) ? 0 : -1;
	case 4:
		return check_cmap4(&cmap, o);
	case 12:
	case 13: // groups of 12 bytes
		return fits(cmap.len, o, 16) && fits(cmap.len, o, 16 + 12 * (uint64_t)u32(t + 12)) ? 0 : -1;
	default: // formats the library cannot read
		return -1;
	}
}

// The library reads CFF outlines only when there is no glyf.
static int check_cff(const sfnt_font *f)
{
	const sfnt_table c = find(f, tag("CFF "));
	return find(f, tag("glyf")).data != nullptr ? 0 : cff_check(c.data, c.len, f->nglyphs);
}

int sfnt_check(const uint8_t *file, int64_t len)
{
	if (file == nullptr || len < 0)
		return -1;
	sfnt_font f = {file, len, 0, 0};
	if (check_header(&f) != 0)
		return -1;
	f.ntables = u16(file + 4);
	if (check_directory(&f) != 0 || check_required(&f) != 0)
		return -1;
	f.nglyphs = u16(find(&f, tag("maxp")).data + 4);
	if (check_metrics(&f) != 0 || check_cmap(&f) != 0 || check_cff(&f) != 0)
		return -1;
	return 0;
}

void sfnt_bound(stbtt_fontinfo *info, const uint8_t *file, int64_t len)
{
	const sfnt_font f = {file, len, u16(file + 4), 0};
	if (info->cff.size != 0)
		cff_bound(info, find(&f, tag("CFF ")).len);
}

// Glyphs

// The extent of a glyph's points, in font units.
struct extent {
	float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
	void add(float x, float y)
	{
		x0 = fminf(x0, x), y0 = fminf(y0, y), x1 = fmaxf(x1, x), y1 = fmaxf(y1, y);
	}
	bool empty() const { return x0 > x1; }
};

enum { GLYPH_MAX_DEPTH = 8 };

// A simple TrueType outline: end points that increase, and instructions,
// flags and coordinates inside its len bytes at g.
static int check_simple(const uint8_t *g, uint32_t len, int contours, extent *ext)
{
	if (!fits(len, 10, 2 * (uint64_t)contours + 2))
		return -1;
	int32_t last = -1;
	for (int i = 0; i < contours; i++) {
		const int32_t e = u16(g + 10 + 2 * i);
		if (e <= last)
			return -1;
		last = e;
	}
	const uint32_t points = (uint32_t)last + 1;
	const uint64_t flags_at = 12 + 2 * (uint64_t)contours + u16(g + 10 + 2 * contours);
	if (!fits(len, flags_at, 0))
		return -1;

	// Flags, with their repeats, then the coordinate bytes they call for.
	uint32_t pos = (uint32_t)flags_at, xbytes = 0, ybytes = 0;
	for (uint32_t i = 0; i < points;) {
		if (pos >= len)
			return -1;
		const uint8_t fl = g[pos++];
		uint32_t rep = 0;
		if (fl & 8) {
			if (pos >= len)
				return -1;
			rep = g[pos++];
		}
		for (uint32_t k = 0; k <= rep && i < points; k++, i++) {
			xbytes += (fl & 2) ? 1 : (fl & 16) ? 0 : 2;
			ybytes += (fl & 4) ? 1 : (fl & 32) ? 0 : 2;
		}
	}
	if (!fits(len, pos, (uint64_t)xbytes + ybytes))
		return -1;

	// The points, decoded as the library stores them, for the extent. A
	// contour that starts off the curve makes the library look at the
	// point after it: the last contour cannot be one off-curve point.
	const uint32_t last_start = contours > 1 ? u16(g + 10 + 2 * (contours - 2)) + 1u : 0u;
	const uint8_t *flags = g + flags_at;
	const uint8_t *xs = g + pos, *ys = xs + xbytes;
	int32_t x = 0, y = 0;
	uint8_t fl = 0, rep = 0;
	for (uint32_t i = 0; i < points; i++) {
		if (rep == 0) {
			fl = *flags++;
			if (fl & 8)
				rep = *flags++;
		} else {
			rep--;
		}
		if (fl & 2)
			x += (fl & 16) ? *xs : -*xs, xs++;
		else if (!(fl & 16))
			x += s16(xs), xs += 2;
		if (fl & 4)
			y += (fl & 32) ? *ys : -*ys, ys++;
		else if (!(fl & 32))
			y += s16(ys), ys += 2;
		ext->add((int16_t)x, (int16_t)y);
		if (i == points - 1 && i == last_start && !(fl & 1))
			return -1;
	}
	return 0;
}

struct glyph_walk {
	const sfnt_font *f;
	sfnt_table loca, glyf;
	bool long_loca;
	int chain[GLYPH_MAX_DEPTH + 1]; // the compound glyphs being walked
};

static int check_tt_glyph(glyph_walk *w, int glyph, int depth, extent *ext);

// A compound outline: components that place their points by x/y offsets
// (matching points are not supported), inside the data, without cycles,
// whose transformed points still fit the 16-bit outline coordinates.
static int check_compound(glyph_walk *w, const uint8_t *g, uint32_t len, int depth, extent *ext)
{
	if (depth >= GLYPH_MAX_DEPTH)
		return -1;
	uint32_t pos = 10;
	for (bool more = true; more;) {
		if (!fits(len, pos, 4))
			return -1;
		const uint16_t fl = u16(g + pos), part = u16(g + pos + 2);
		pos += 4;
		if (!(fl & 2) || part >= w->f->nglyphs)
			return -1;
		float m[6] = {1, 0, 0, 1, 0, 0};
		const uint32_t args = (fl & 1) ? 4 : 2;
		const uint32_t xform = (fl & 8) ? 2 : (fl & 0x40) ? 4 : (fl & 0x80) ? 8 : 0;
		if (!fits(len, pos, args + xform))
			return -1;
		m[4] = (fl & 1) ? s16(g + pos) : (int8_t)g[pos];
		m[5] = (fl & 1) ? s16(g + pos + 2) : (int8_t)g[pos + 1];
		pos += args;
		const uint8_t *t = g + pos;
		if (fl & 8)
			m[0] = m[3] = s16(t) / 16384.0f;
		else if (fl & 0x40)
			m[0] = s16(t) / 16384.0f, m[3] = s16(t + 2) / 16384.0f;
		else if (fl & 0x80)
			m[0] = s16(t) / 16384.0f, m[1] = s16(t + 2) / 16384.0f, m[2] = s16(t + 4) / 16384.0f,
			m[3] = s16(t + 6) / 16384.0f;
		pos += xform;
		more = fl & 0x20;

		for (int d = 0; d <= depth; d++)
			if (w->chain[d] == part)
				return -1;
		extent inner;
		if (check_tt_glyph(w, part, depth + 1, &inner) != 0)
			return -1;
		if (inner.empty())
			continue;

		// The library scales the transformed point by the matrix's column
		// lengths; each corner of the part's extent must stay in 16 bits.
		const float sm = sqrtf(m[0] * m[0] + m[1] * m[1]), sn = sqrtf(m[2] * m[2] + m[3] * m[3]);
		for (float px : {inner.x0, inner.x1})
			for (float py : {inner.y0, inner.y1}) {
				const float x = sm * (m[0] * px + m[2] * py + m[4]);
				const float y = sn * (m[1] * px + m[3] * py + m[5]);
				if (!(fabsf(x) < 32767.0f && fabsf(y) < 32767.0f))
					return -1;
				ext->add(x, y);
			}
	}
	return 0;
}

static int check_tt_glyph(glyph_walk *w, int glyph, int depth, extent *ext)
{
	w->chain[depth] = glyph;
	uint64_t a, b;
	if (w->long_loca)
		a = u32(w->loca.data + 4 * glyph), b = u32(w->loca.data + 4 * glyph + 4);
	else
		a = 2 * (uint64_t)u16(w->loca.data + 2 * glyph), b = 2 * (uint64_t)u16(w->loca.data + 2 * glyph + 2);
	if (a > b || b > w->glyf.len)
		return -1;
	if (a == b)
		return 0; // no outline
	const uint8_t *g = w->glyf.data + a;
	const uint32_t len = (uint32_t)(b - a);
	if (len < 10 || s16(g + 2) > s16(g + 6) || s16(g + 4) > s16(g + 8))
		return -1;
	const int contours = s16(g);
	if (contours > 0)
		return check_simple(g, len, contours, ext);
	if (contours < 0)
		return check_compound(w, g, len, depth, ext);
	return 0;
}

int sfnt_check_glyph(const stbtt_fontinfo *info, const uint8_t *file, int64_t len, int glyph)
{
	const sfnt_font f = {file, len, u16(file + 4), (uint16_t)info->numGlyphs};
	if (glyph < 0 || glyph >= f.nglyphs)
		return -1;
	if (info->cff.size != 0 && cff_check_glyph(info, glyph) != 0)
		return -1;
	if (info->cff.size == 0) {
		glyph_walk w = {&f, find(&f, tag("loca")), find(&f, tag("glyf")),
		                u16(find(&f, tag("head")).data + 50) == 1, {}};
		extent ext;
		if (check_tt_glyph(&w, glyph, 0, &ext) != 0)
			return -1;
	}

	// The rasteriser places the outline by the glyph's box. Real fonts
	// let accents and control points stray a little outside it, so the
	// outline must lie inside the box grown by its own size on each side.
	truetype_faults();
	stbtt_vertex *v = nullptr;
	const int n = stbtt_GetGlyphShape(info, glyph, &v);
	int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	const int has_box = stbtt_GetGlyphBox(info, glyph, &x0, &y0, &x1, &y1);
	int r = truetype_faults() == 0 && (n == 0 || (has_box && x0 <= x1 && y0 <= y1)) ? 0 : -1;
	const int mx = x1 - x0, my = y1 - y0;
	auto inside = [&](int x, int y) {
		return x >= x0 - mx && x <= x1 + mx && y >= y0 - my && y <= y1 + my;
	};
	for (int i = 0; i < n && r == 0; i++) {
		if (!inside(v[i].x, v[i].y))
			r = -1;
		if (v[i].type == STBTT_vcurve || v[i].type == STBTT_vcubic)
			if (!inside(v[i].cx, v[i].cy))
				r = -1;
		if (v[i].type == STBTT_vcubic && !inside(v[i].cx1, v[i].cy1))
			r = -1;
	}
	stbtt_FreeShape(info, v);
	return r;
}
