#include "sfnt.hpp"

#include "cff.hpp"

#include <algorithm>
#include <array>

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
	uint32_t face;    // offset of the table directory: 0 but in a collection
	uint16_t ntables;
	uint16_t nglyphs; // from maxp, once the required tables are checked
};

// n bytes at off lie inside a table of len bytes.
static bool fits(uint32_t len, uint64_t off, uint64_t n)
{
	return off <= len && n <= len - off;
}

// A table as the library looks it up: the first record with the tag, and
// that record alone; an offset of 0 there means the table is missing, even
// when a later record has the same tag. So the checks read every table
// the library reads, and no other.
static sfnt_table find(const sfnt_font *f, uint32_t t)
{
	for (uint16_t i = 0; i < f->ntables; i++) {
		const uint8_t *rec = f->file + f->face + 12 + 16 * i;
		if (u32(rec) == t)
			return u32(rec + 8) == 0 ? sfnt_table{nullptr, 0} : sfnt_table{f->file + u32(rec + 8), u32(rec + 12)};
	}
	return {nullptr, 0};
}

// The font the library was started on: the face at its font start.
static sfnt_font font_of(const stbtt_fontinfo *info, const uint8_t *file, int64_t len)
{
	const uint32_t face = (uint32_t)info->fontstart;
	return {file, len, face, u16(file + face + 4), (uint16_t)info->numGlyphs};
}

// Whole file

// A font's version tag: TrueType outlines (1.0 or 'true') or CFF
// outlines ('OTTO').
static bool font_tag(uint32_t v)
{
	return v == 0x00010000 || v == tag("true") || v == tag("OTTO");
}

uint32_t sfnt_faces(const uint8_t *file, int64_t len)
{
	if (file == nullptr || len < 12)
		return 0;
	if (u32(file) != tag("ttcf"))
		return font_tag(u32(file)) ? 1 : 0;
	// A collection header, version 1 or 2 as the library reads it, must
	// hold its count of offsets.
	const uint32_t version = u32(file + 4), faces = u32(file + 8);
	if ((version != 0x00010000 && version != 0x00020000) || 12 + 4 * (int64_t)faces > len)
		return 0;
	return faces;
}

uint32_t sfnt_face(const uint8_t *file, uint32_t face)
{
	return u32(file) == tag("ttcf") ? u32(file + 12 + 4 * (size_t)face) : 0;
}

// The face asked for, among those the file holds: in a collection its
// table directory must start past the header and the offsets, and its
// version and table count lie inside the file. No other face is read.
static int check_header(sfnt_font *f, uint32_t face)
{
	const uint32_t faces = sfnt_faces(f->file, f->len);
	if (face >= faces)
		return -1;
	f->face = sfnt_face(f->file, face);
	if (u32(f->file) == tag("ttcf") && (f->face < 12 + 4 * (int64_t)faces || (int64_t)f->face + 12 > f->len))
		return -1;
	return font_tag(u32(f->file + f->face)) ? 0 : -1;
}

// The table directory, and every table it lists, lies inside the file,
// so no table lookup or read at a table's start leaves the buffer.
// Offsets count from the start of the file, in a collection too.
static int check_directory(const sfnt_font *f)
{
	if (f->ntables == 0 || (int64_t)f->face + 12 + 16 * (int64_t)f->ntables > f->len)
		return -1;
	for (uint16_t i = 0; i < f->ntables; i++) {
		const uint8_t *rec = f->file + f->face + 12 + 16 * i;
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

// Glyph counts and metrics: the glyphs the font has are those below
// maxp's count that have an advance in hmtx and, with glyf, a loca entry
// after their own. Fonts that FreeType opens count one more in maxp than
// the tables hold (mona); such glyphs are taken as missing, not the font
// as broken. Every long metric must be there, and the loca format must be
// one the library reads. 0 when the font is unusable.
static uint16_t glyphs_held(const sfnt_font *f, uint32_t counted)
{
	const sfnt_table head = find(f, tag("head")), hhea = find(f, tag("hhea"));
	const sfnt_table hmtx = find(f, tag("hmtx"));
	const uint32_t long_metrics = u16(hhea.data + 34);
	const uint16_t loca_format = u16(head.data + 50);
	if (counted == 0 || long_metrics == 0 || long_metrics > counted || loca_format > 1 ||
	    hmtx.len < 4 * (uint64_t)long_metrics)
		return 0;
	uint64_t n = std::min<uint64_t>(counted, long_metrics + (hmtx.len - 4 * (uint64_t)long_metrics) / 2);
	if (find(f, tag("glyf")).data != nullptr) {
		const uint32_t entries = find(f, tag("loca")).len / (loca_format ? 4 : 2);
		n = std::min<uint64_t>(n, entries > 0 ? entries - 1 : 0);
	}
	return (uint16_t)n;
}

// A format 4 subtable at o: its segment arrays and the library's binary
// search over them. A segment whose glyph ids lie outside cmap is left to
// sfnt_glyph_index, which maps none of its code points.
static int check_cmap4(const sfnt_table *cmap, uint32_t o)
{
	const uint8_t *t = cmap->data + o;
	if (!fits(cmap->len, o, 14))
		return -1;
	const uint32_t segs = u16(t + 6) >> 1;
	if (segs == 0 || !fits(cmap->len, o, 16 + 8 * (uint64_t)segs))
		return -1;

	// The library's search takes one step for each count of entrySelector,
	// on every lookup, long after the step has halved to nothing: no more
	// steps than halvings of the segment count are allowed (the format
	// has its log2).
	uint32_t halvings = 0;
	for (uint32_t n = segs; n > 0; n >>= 1)
		halvings++;
	if (u16(t + 10) > halvings)
		return -1;

	// The search starts at rangeShift and may add each halving of
	// searchRange: it must end on a segment.
	uint32_t range = u16(t + 8) >> 1, reach = u16(t + 12) >> 1;
	for (uint32_t sel = u16(t + 10); sel > 0 && range > 0; sel--) {
		range >>= 1;
		reach += range;
	}
	return reach < segs ? 0 : -1;
}

// The segment the library's binary search over a checked format 4
// subtable t ends on for code, with its arithmetic: offsets count from the
// end codes, and the search starts one entry before them.
static uint32_t cmap4_segment(const uint8_t *t, uint32_t code)
{
	uint32_t range = u16(t + 8) >> 1, sel = u16(t + 10);
	const uint32_t shift = u16(t + 12) >> 1;
	int64_t search = code >= u16(t + 14 + 2 * shift) ? 2 * shift : 0;
	search -= 2;
	for (; sel > 0 && range > 0; sel--) { // once range is 0 the search stays put
		range >>= 1;
		if (code > u16(t + 14 + search + 2 * range))
			search += 2 * range;
	}
	return (uint32_t)(search + 2) >> 1;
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

int sfnt_check(const uint8_t *file, int64_t len, uint32_t face)
{
	if (file == nullptr || len < 0)
		return -1;
	sfnt_font f = {file, len, 0, 0, 0};
	if (check_header(&f, face) != 0)
		return -1;
	f.ntables = u16(file + f.face + 4);
	if (check_directory(&f) != 0 || check_required(&f) != 0)
		return -1;
	f.nglyphs = glyphs_held(&f, u16(find(&f, tag("maxp")).data + 4));
	if (f.nglyphs == 0 || check_cmap(&f) != 0 || check_cff(&f) != 0)
		return -1;
	return 0;
}

void sfnt_bound(stbtt_fontinfo *info, const uint8_t *file, int64_t len, sfnt_tables *t)
{
	const sfnt_font f = font_of(info, file, len);
	info->numGlyphs = glyphs_held(&f, (uint32_t)info->numGlyphs);
	*t = {};
	if (info->cff.size != 0) {
		cff_bound(info, find(&f, tag("CFF ")).len);
	} else {
		const sfnt_table loca = find(&f, tag("loca")), glyf = find(&f, tag("glyf"));
		*t = {loca.data, glyf.data, glyf.len, u16(find(&f, tag("head")).data + 50) == 1, nullptr, 0, nullptr};
	}
	const sfnt_table cmap = find(&f, tag("cmap"));
	const uint8_t *sub = file + info->index_map;
	if (u16(sub) == 4) {
		t->cmap4 = sub;
		t->cmap4_len = (uint32_t)(cmap.data + cmap.len - sub);
	}
}

void sfnt_read_vmetrics(const stbtt_fontinfo *info, const uint8_t *file, int64_t len, sfnt_vmetrics *out)
{
	const sfnt_font f = font_of(info, file, len);
	const sfnt_table head = find(&f, tag("head")), hhea = find(&f, tag("hhea"));
	*out = {};
	out->units_per_em = u16(head.data + 18);
	out->hhea_ascent = out->ascent = s16(hhea.data + 4);
	out->hhea_descent = out->descent = s16(hhea.data + 6);
	out->line_gap = s16(hhea.data + 8);
	// OS/2 as HarfBuzz reads it: a table shorter than its version's fields
	// counts as missing. fsSelection is at 62, the typographic metrics at
	// 68 to 73, in every version.
	const sfnt_table os2 = find(&f, tag("OS/2"));
	if (os2.data == nullptr || os2.len < 2)
		return;
	const uint16_t version = u16(os2.data);
	const uint32_t fields = version == 0 ? 78 : version == 1 ? 86 : version < 5 ? 96 : 100;
	if (os2.len < fields || !(u16(os2.data + 62) & 0x80))
		return;
	out->ascent = s16(os2.data + 68);
	out->descent = s16(os2.data + 70);
	out->line_gap = s16(os2.data + 72);
	out->typo = true;
}

int sfnt_glyph_index(const stbtt_fontinfo *info, const sfnt_tables *t, uint32_t code)
{
	if (code > 0x10FFFF) // the library would take it for a negative int
		return 0;
	if (t->cmap4 != nullptr && code <= 0xFFFF) {
		const uint8_t *m = t->cmap4;
		const uint32_t segs = u16(m + 6) >> 1, seg = cmap4_segment(m, code);
		const uint32_t end = u16(m + 14 + 2 * seg), start = u16(m + 16 + 2 * segs + 2 * seg);
		const uint64_t ro_at = 16 + 6 * (uint64_t)segs + 2 * seg;
		const uint32_t ro = u16(m + ro_at);
		if (ro != 0 && start <= code && code <= end &&
		    !fits(t->cmap4_len, ro_at + ro, 2 * ((uint64_t)end - start) + 2))
			return 0;
	}
	return stbtt_FindGlyphIndex(info, (int)code);
}

// Glyphs

// The work one glyph may cost. Real fonts nest compound glyphs at most
// 4 deep (maxp claims 8 in NotoSans-Bold), visit at most 28 components
// for one glyph and expand to at most 1,048 points (NotoNaskhArabic-Bold,
// U+FDFD). The points budget is the most maxp's maxCompositePoints can
// declare, so no valid font exceeds it; the components budget is far
// above real fonts and stops a fan-out of components without outlines.
// Both count repeats: a component used twice is walked and drawn twice.
enum { GLYPH_MAX_DEPTH = 8, GLYPH_MAX_COMPONENTS = 1024, GLYPH_MAX_POINTS = 65535 };

// The coordinate bytes of a point by its flag's low six bits: x's in the
// low half, y's in the high. Short (1 byte), else the same as the last
// point (none) or a 16-bit delta (2).
static constexpr std::array<uint64_t, 64> coordinate_bytes = [] {
	std::array<uint64_t, 64> t{};
	for (uint32_t f = 0; f < 64; f++)
		t[f] = ((f & 2) ? 1 : (f & 16) ? 0 : 2) | (uint64_t)((f & 4) ? 1 : (f & 32) ? 0 : 2) << 32;
	return t;
}();

// A simple TrueType outline: end points that increase, and instructions,
// flags and coordinates inside its len bytes at g. *points is its count.
static int check_simple(const uint8_t *g, uint32_t len, int contours, uint32_t *points)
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
	*points = (uint32_t)last + 1;
	const uint64_t flags_at = 12 + 2 * (uint64_t)contours + u16(g + 10 + 2 * contours);
	if (!fits(len, flags_at, 0))
		return -1;

	// Flags, with their repeats, then the coordinate bytes they call for.
	// A contour that starts off the curve makes the library look at the
	// point after it: the last contour cannot be one off-curve point.
	const uint32_t last_start = contours > 1 ? u16(g + 10 + 2 * (contours - 2)) + 1u : 0u;
	const uint8_t *at = g + flags_at, *const end = g + len;
	uint64_t bytes = 0; // x's in the low half, y's in the high
	uint8_t fl = 0;
	for (uint32_t i = 0; i < *points;) {
		if (at == end)
			return -1;
		fl = *at++;
		if (!(fl & 8)) { // most flags are not repeated
			bytes += coordinate_bytes[fl & 63];
			i++;
			continue;
		}
		if (at == end)
			return -1;
		const uint32_t run = std::min(*at++ + 1u, *points - i);
		bytes += run * coordinate_bytes[fl & 63];
		i += run;
	}
	const uint32_t pos = (uint32_t)(at - g);
	// The last flag is the last point's.
	if (last_start == *points - 1 && !(fl & 1))
		return -1;
	return fits(len, pos, (bytes & 0xFFFFFFFF) + (bytes >> 32)) ? 0 : -1;
}

// The bytes of glyph in glyf, as loca gives them; *len 0 for a glyph
// without outline. -1 when loca points outside glyf.
static int locate(const sfnt_tables *t, int glyph, const uint8_t **g, uint32_t *len)
{
	uint64_t a, b;
	if (t->long_loca)
		a = u32(t->loca + 4 * glyph), b = u32(t->loca + 4 * glyph + 4);
	else
		a = 2 * (uint64_t)u16(t->loca + 2 * glyph), b = 2 * (uint64_t)u16(t->loca + 2 * glyph + 2);
	if (a > b || b > t->glyf_len)
		return -1;
	*g = t->glyf + a;
	*len = (uint32_t)(b - a);
	return 0;
}

int sfnt_compound_next(sfnt_compound *c, sfnt_component *out)
{
	if (!c->more || !fits(c->len, c->pos, 4))
		return -1;
	const uint8_t *p = c->g + c->pos;
	const uint16_t fl = u16(p);
	const uint32_t args = (fl & 1) ? 4 : 2;
	const uint32_t xform = (fl & 8) ? 2 : (fl & 0x40) ? 4 : (fl & 0x80) ? 8 : 0;
	if (!fits(c->len, c->pos, 4 + args + xform))
		return -1;
	*out = {fl, u16(p + 2), 0, 0, {16384, 0, 0, 16384}};
	p += 4;
	out->dx = (fl & 1) ? s16(p) : (int8_t)p[0];
	out->dy = (fl & 1) ? s16(p + 2) : (int8_t)p[1];
	p += args;
	if (fl & 8)
		out->m[0] = out->m[3] = s16(p);
	else if (fl & 0x40)
		out->m[0] = s16(p), out->m[3] = s16(p + 2);
	else if (fl & 0x80)
		for (int i = 0; i < 4; i++)
			out->m[i] = s16(p + 2 * i);
	c->pos += 4 + args + xform;
	c->more = fl & 0x20;
	return 0;
}

// The bytes of a TrueType glyph of a loaded font, as locate gives them.
static int glyph_bytes(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, const uint8_t **g, uint32_t *n)
{
	if (info->cff.size != 0 || glyph < 0 || glyph >= info->numGlyphs)
		return -1;
	return locate(t, glyph, g, n);
}

int sfnt_compound_open(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, sfnt_compound *c)
{
	const uint8_t *g;
	uint32_t n;
	if (glyph_bytes(info, t, glyph, &g, &n) != 0 || n < 10 || s16(g) >= 0)
		return -1;
	*c = {g, n, 10, true};
	return 0;
}

int sfnt_metrics_glyph(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph)
{
	// The nesting and the component records the glyph checks allow, read
	// whether the glyph passed its check or not: the walk stops where the
	// check would, and a glyph whose records run past the budget keeps its
	// own metrics. A cycle stops at the nesting.
	const int own = glyph;
	uint32_t records = 0;
	for (int depth = 0; depth < GLYPH_MAX_DEPTH; depth++) {
		sfnt_compound c;
		if (sfnt_compound_open(info, t, glyph, &c) != 0)
			break;
		int metrics = glyph;
		for (sfnt_component part; sfnt_compound_next(&c, &part) == 0;) {
			if (++records > GLYPH_MAX_COMPONENTS)
				return own;
			if (part.flags & SFNT_USE_MY_METRICS && part.glyph < info->numGlyphs)
				metrics = part.glyph;
		}
		if (metrics == glyph)
			break;
		glyph = metrics;
	}
	return glyph;
}

int sfnt_points_open(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, sfnt_points *p)
{
	const uint8_t *g;
	uint32_t n;
	if (glyph_bytes(info, t, glyph, &g, &n) != 0 || n < 12 || s16(g) <= 0)
		return -1;
	const int contours = s16(g);
	*p = {g + 10, contours, g + 12 + 2 * contours + u16(g + 10 + 2 * contours), 0, 0};
	return 0;
}

int sfnt_contour_end(const sfnt_points *p, int c)
{
	return u16(p->ends + 2 * c);
}

bool sfnt_next_on_curve(sfnt_points *p)
{
	if (p->repeat > 0) {
		p->repeat--;
	} else {
		p->flag = *p->flags++;
		if (p->flag & 8)
			p->repeat = *p->flags++;
	}
	return p->flag & 1;
}

struct glyph_walk {
	const sfnt_tables *t;
	int nglyphs;
	uint32_t components, points; // visited so far, with repeats
	int chain[GLYPH_MAX_DEPTH + 1]; // the compound glyphs being walked
};

static int check_tt_glyph(glyph_walk *w, int glyph, int depth);

// A compound outline: components that place their points by x/y offsets
// (matching points are not supported), inside the data, without cycles,
// within the budgets.
static int check_compound(glyph_walk *w, const uint8_t *g, uint32_t len, int depth)
{
	if (depth >= GLYPH_MAX_DEPTH)
		return -1;
	sfnt_compound c = {g, len, 10, true};
	sfnt_component part;
	while (c.more) {
		if (sfnt_compound_next(&c, &part) != 0 || ++w->components > GLYPH_MAX_COMPONENTS)
			return -1;
		if (!(part.flags & 2) || part.glyph >= w->nglyphs)
			return -1;
		for (int d = 0; d <= depth; d++)
			if (w->chain[d] == part.glyph)
				return -1;
		if (check_tt_glyph(w, part.glyph, depth + 1) != 0)
			return -1;
	}
	return 0;
}

// A glyph without components alone: -1, or 0 with its points.
static int check_outline(const uint8_t *g, uint32_t len, uint32_t *points)
{
	*points = 0;
	if (len == 0)
		return 0; // no outline
	if (len < 10 || s16(g + 2) > s16(g + 6) || s16(g + 4) > s16(g + 8))
		return -1;
	const int contours = s16(g);
	return contours > 0 ? check_simple(g, len, contours, points) : 0;
}

static int check_tt_glyph(glyph_walk *w, int glyph, int depth)
{
	w->chain[depth] = glyph;
	uint32_t points = 0;
	uint32_t *const seen = w->t->checked != nullptr ? &w->t->checked[glyph] : nullptr;
	if (seen != nullptr && *seen != 0) {
		if (*seen == 1)
			return -1;
		points = *seen - 2;
	} else {
		const uint8_t *g;
		uint32_t len;
		if (locate(w->t, glyph, &g, &len) != 0)
			return -1;
		if (len >= 10 && s16(g) < 0) {
			if (s16(g + 2) > s16(g + 6) || s16(g + 4) > s16(g + 8) || check_compound(w, g, len, depth) != 0)
				return -1;
		} else {
			const int ok = check_outline(g, len, &points);
			if (seen != nullptr)
				*seen = ok == 0 ? points + 2 : 1;
			if (ok != 0)
				return -1;
		}
	}
	w->points += points;
	return w->points <= GLYPH_MAX_POINTS ? 0 : -1;
}

int sfnt_check_glyph(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, uint32_t *steps)
{
	if (glyph < 0 || glyph >= info->numGlyphs)
		return -1;
	if (info->cff.size != 0)
		return cff_check_glyph(info, glyph, steps);
	glyph_walk w = {t, info->numGlyphs, 0, 0, {}};
	return check_tt_glyph(&w, glyph, 0);
}
