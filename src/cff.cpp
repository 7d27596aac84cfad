#include "cff.hpp"

#include "util.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

struct cff_table {
	const uint8_t *data;
	uint32_t len;
};

// CFF data is big-endian.
static uint16_t u16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// n bytes at off lie inside a table of len bytes.
static bool fits(uint32_t len, uint64_t off, uint64_t n)
{
	return off <= len && n <= len - off;
}

// Structures: every INDEX, DICT, private dictionary and subroutine INDEX
// that the library reaches lies inside the table. The library's own reads
// are bounded by these structures once they are.

struct cff_index {
	uint32_t end;   // offset just past it
	uint32_t count;
	uint32_t data;  // offset of its data, less one (offsets start at 1)
	uint8_t offsize;
};

static int cff_read_index(const cff_table *c, uint32_t pos, cff_index *ix)
{
	if (!fits(c->len, pos, 2))
		return -1;
	ix->count = u16(c->data + pos);
	if (ix->count == 0) {
		ix->end = pos + 2;
		return 0;
	}
	if (!fits(c->len, pos, 3))
		return -1;
	ix->offsize = c->data[pos + 2];
	if (ix->offsize < 1 || ix->offsize > 4 ||
	    !fits(c->len, pos + 3, ((uint64_t)ix->count + 1) * ix->offsize))
		return -1;
	uint32_t prev = 1;
	for (uint32_t i = 0; i <= ix->count; i++) {
		uint32_t off = 0;
		for (int k = 0; k < ix->offsize; k++)
			off = off << 8 | c->data[pos + 3 + i * ix->offsize + k];
		if (off < prev)
			return -1;
		prev = off;
	}
	ix->data = pos + 2 + (ix->count + 1) * ix->offsize;
	if (!fits(c->len, ix->data, prev))
		return -1;
	ix->end = ix->data + prev;
	return 0;
}

static void cff_entry(const cff_table *c, const cff_index *ix, uint32_t i, uint32_t *start, uint32_t *end)
{
	uint32_t off[2] = {0, 0};
	for (int j = 0; j < 2; j++)
		for (int k = 0; k < ix->offsize; k++)
			off[j] = off[j] << 8 | c->data[ix->data - (ix->count + 1) * ix->offsize + 1 + (i + j) * ix->offsize + k];
	*start = ix->data + off[0];
	*end = ix->data + off[1];
}

// An integer operand at *pos, as the library reads one.
static uint32_t cff_int(const cff_table *c, uint32_t *pos, uint32_t end)
{
	auto get = [&] { return *pos < end ? c->data[(*pos)++] : 0u; };
	const uint32_t b0 = get();
	if (b0 >= 32 && b0 <= 246)
		return b0 - 139;
	if (b0 >= 247 && b0 <= 250)
		return (b0 - 247) * 256 + get() + 108;
	if (b0 >= 251 && b0 <= 254)
		return (uint32_t)(-(int)(b0 - 251) * 256 - (int)get() - 108);
	if (b0 == 28) {
		const uint32_t hi = get();
		return hi << 8 | get();
	}
	if (b0 == 29) {
		uint32_t v = 0;
		for (int k = 0; k < 4; k++)
			v = v << 8 | get();
		return v;
	}
	return 0;
}

// Up to n integer operands of the DICT operator key in [start, end), as the
// library finds them; out is left alone when the key is absent.
static void cff_dict_ints(const cff_table *c, uint32_t start, uint32_t end, uint32_t key, int n, uint32_t *out)
{
	uint32_t pos = start;
	while (pos < end) {
		const uint32_t ops = pos;
		while (pos < end && c->data[pos] >= 28) {
			if (c->data[pos] == 30) { // a real number: nibbles up to an F
				for (pos++; pos < end;) {
					const uint8_t v = c->data[pos++];
					if ((v & 0xF) == 0xF || (v >> 4) == 0xF)
						break;
				}
			} else {
				cff_int(c, &pos, end);
			}
		}
		const uint32_t ops_end = pos;
		uint32_t op = pos < end ? c->data[pos++] : 0;
		if (op == 12)
			op = 0x100 | (pos < end ? c->data[pos++] : 0);
		if (op == key) {
			uint32_t at = ops;
			for (int i = 0; i < n && at < ops_end; i++)
				out[i] = cff_int(c, &at, ops_end);
			return;
		}
	}
}

// Where the local subroutines of the font DICT in [start, end) begin: 1
// with *at set, 0 when it has none, -1 when its private dictionary leaves
// the table. *priv_len: the private dictionary's size, 0 without one.
static int cff_local_subrs(const cff_table *c, uint32_t start, uint32_t end, uint32_t *at, uint32_t *priv_len)
{
	uint32_t priv[2] = {0, 0}; // size, offset
	cff_dict_ints(c, start, end, 18, 2, priv);
	*priv_len = 0;
	if (priv[0] == 0 || priv[1] == 0)
		return 0;
	if (!fits(c->len, priv[1], priv[0]))
		return -1;
	uint32_t subrs = 0;
	cff_dict_ints(c, priv[1], priv[1] + priv[0], 19, 1, &subrs);
	*priv_len = priv[0];
	*at = priv[1] + subrs;
	return subrs != 0;
}

// A font DICT's private dictionary and its local subroutines; the bytes
// read of both, the private dictionary and the offsets of the subroutine
// INDEX, are added to *read.
static int cff_check_private(const cff_table *c, uint32_t start, uint32_t end, uint64_t *read)
{
	uint32_t at, priv_len;
	cff_index ix;
	const int found = cff_local_subrs(c, start, end, &at, &priv_len);
	*read += priv_len;
	if (found != 1)
		return found;
	if (cff_read_index(c, at, &ix) != 0)
		return -1;
	*read += ix.count == 0 ? 2 : 3 + ((uint64_t)ix.count + 1) * ix.offsize;
	return 0;
}

int cff_check(const uint8_t *cff, uint32_t len, uint32_t nglyphs)
{
	const cff_table c = {cff, len};
	if (cff == nullptr || len < 4)
		return -1;
	cff_index name, top, strings, gsubrs, chars;
	if (cff_read_index(&c, c.data[2], &name) != 0 || cff_read_index(&c, name.end, &top) != 0 ||
	    top.count == 0 || cff_read_index(&c, top.end, &strings) != 0 ||
	    cff_read_index(&c, strings.end, &gsubrs) != 0)
		return -1;
	uint32_t ts, te;
	cff_entry(&c, &top, 0, &ts, &te);

	// Font DICTs are entries of one INDEX and cannot overlap, but their
	// private dictionaries can, and so can the subroutine INDEXes those
	// name: 65,535 of them naming one long private dictionary, or one long
	// INDEX, would have it read 65,535 times. A font gives each font DICT
	// its own, so together what they read is no longer than the table.
	uint64_t private_read = 0;
	uint32_t charstrings = 0, cstype = 2, fdarray = 0, fdselect = 0;
	cff_dict_ints(&c, ts, te, 17, 1, &charstrings);
	cff_dict_ints(&c, ts, te, 0x106, 1, &cstype);
	cff_dict_ints(&c, ts, te, 0x124, 1, &fdarray);
	cff_dict_ints(&c, ts, te, 0x125, 1, &fdselect);
	if (cstype != 2 || charstrings == 0 || cff_check_private(&c, ts, te, &private_read) != 0)
		return -1;
	if (cff_read_index(&c, charstrings, &chars) != 0 || chars.count < nglyphs)
		return -1;

	if (fdarray != 0) { // a CID font: every font DICT, and the selector
		cff_index fds;
		if (fdselect == 0 || cff_read_index(&c, fdarray, &fds) != 0)
			return -1;
		for (uint32_t i = 0; i < fds.count; i++) {
			uint32_t s, e;
			cff_entry(&c, &fds, i, &s, &e);
			if (cff_check_private(&c, s, e, &private_read) != 0 || private_read > len)
				return -1;
		}
		if (!fits(c.len, fdselect, 1))
			return -1;
		const uint8_t format = c.data[fdselect];
		if (format == 0 && !fits(c.len, fdselect + 1, nglyphs))
			return -1;
		if (format == 3 && (!fits(c.len, fdselect + 1, 2) ||
		                    !fits(c.len, fdselect + 3, 3 * (uint64_t)u16(c.data + fdselect + 1) + 2)))
			return -1;
	}
	return 0;
}

void cff_bound(stbtt_fontinfo *info, uint32_t len)
{
	info->cff.size = (int)len;
	const uint8_t *end = info->cff.data + len;
	if (info->fdselect.data != nullptr && info->fdselect.data + info->fdselect.size > end)
		info->fdselect.size = info->fdselect.data <= end ? (int)(end - info->fdselect.data) : 0;
}

// Charstrings: the validator runs a glyph's charstring as the library's
// interpreter does, over the library's own view of the table, operator for
// operator and with the same single-precision pen arithmetic, and stops
// where the library would stop or a budget runs out.

// Reads as the library reads: bytes past the end read as 0, and a seek
// outside the buffer is one of its assertions.
static uint8_t get8(stbtt__buf *b) { return b->cursor < b->size ? b->data[b->cursor++] : 0; }

static uint32_t get(stbtt__buf *b, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 8 | get8(b);
	return v;
}

static bool seek(stbtt__buf *b, int o)
{
	const bool ok = o >= 0 && o <= b->size;
	b->cursor = ok ? o : b->size;
	return ok;
}

static stbtt__buf range(const stbtt__buf *b, int o, int s)
{
	if (o < 0 || s < 0 || o > b->size || s > b->size - o)
		return {nullptr, 0, 0};
	return {b->data + o, 0, s};
}

static int index_count(stbtt__buf b)
{
	b.cursor = 0;
	return (int)get(&b, 2);
}

// Entry i of an INDEX that cff_check has read, so i*offsize and the offsets
// stay small.
static stbtt__buf index_get(stbtt__buf b, int i)
{
	b.cursor = 0;
	const int count = (int)get(&b, 2), offsize = get8(&b);
	seek(&b, b.cursor + i * offsize);
	const int start = (int)get(&b, offsize), end = (int)get(&b, offsize);
	return range(&b, 2 + (count + 1) * offsize + start, end - start);
}

// Subroutine n of an INDEX after the bias the format adds to the number.
static stbtt__buf subr(stbtt__buf ix, int n)
{
	const int count = index_count(ix);
	n += count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
	if (n < 0 || n >= count)
		return {nullptr, 0, 0};
	return index_get(ix, n);
}

// The font DICT that FDSelect gives glyph, -1 when it gives none; the
// ranges searched for it are added to *steps.
static int font_dict_of(const stbtt_fontinfo *info, int glyph, int *steps)
{
	stbtt__buf sel = info->fdselect;
	sel.cursor = 0;
	const int format = get8(&sel);
	if (format == 0)
		return seek(&sel, glyph + 1) ? get8(&sel) : -1;
	if (format == 3) {
		const int ranges = (int)get(&sel, 2);
		int start = (int)get(&sel, 2);
		for (int i = 0; i < ranges; i++) {
			const int fd = get8(&sel), end = (int)get(&sel, 2);
			++*steps;
			if (glyph >= start && glyph < end)
				return fd;
			start = end;
		}
	}
	return -1;
}

// An INDEX at the cursor, measured as the library measures one.
static stbtt__buf get_index(stbtt__buf *b)
{
	const int start = b->cursor, count = (int)get(b, 2);
	if (count != 0) {
		const int offsize = get8(b);
		seek(b, b->cursor + offsize * count);
		// The last offset read before the cursor it moves is taken.
		const int last = (int)get(b, offsize);
		seek(b, b->cursor + last - 1);
	}
	return range(b, start, b->cursor - start);
}

// The local subroutines of a CID-keyed glyph, from its font DICT; false
// when FDSelect names none that exists, where the library asserts. The
// library searches FDSelect and reads both dictionaries on every run, so
// their lengths count as steps.
static bool cid_subrs(const stbtt_fontinfo *info, int glyph, stbtt__buf *subrs, int *steps)
{
	const int fd = font_dict_of(info, glyph, steps);
	if (fd < 0 || fd >= index_count(info->fontdicts))
		return false;
	const stbtt__buf dict = index_get(info->fontdicts, fd);
	if (dict.data == nullptr)
		return false;
	const cff_table c = {info->cff.data, (uint32_t)info->cff.size};
	const uint32_t start = (uint32_t)(dict.data - c.data);
	*subrs = {nullptr, 0, 0};
	uint32_t at, priv_len;
	const int found = cff_local_subrs(&c, start, start + (uint32_t)dict.size, &at, &priv_len);
	*steps += (int)std::min<uint64_t>((uint64_t)dict.size + priv_len, CFF_MAX_STEPS + 1);
	if (found == 1) {
		stbtt__buf cff = info->cff;
		cff.cursor = (int)at;
		*subrs = get_index(&cff);
	}
	return true;
}

// The pen, moved as the library moves it. Every value the library turns
// into an integer is checked on the way: a float beyond the int range
// makes that conversion undefined, and one beyond 16 bits is stored
// wrapped into the point. A line or curve before the first move is no
// part of any contour: the library keeps its points ahead of the first
// contour, where its rasteriser reads them as the start of that contour,
// every contour after shifted into the next one. With an outline to make
// (out not null), the pen puts down the vertices the library would, and
// their bounds, only while every value so far is in range.
struct pen {
	float x = 0, y = 0, first_x = 0, first_y = 0;
	bool ok = true, moved = false, started = false; // started: a point is in the bounds
	cff_outline *out = nullptr;

	void at(float v)
	{
		constexpr float max = CFF_MAX_COORD;
		ok = ok && v > -(max + 2.0f) && v < max + 1.0f;
	}
	void track(int px, int py)
	{
		out->x0 = started ? std::min(out->x0, px) : px, out->x1 = started ? std::max(out->x1, px) : px;
		out->y0 = started ? std::min(out->y0, py) : py, out->y1 = started ? std::max(out->y1, py) : py;
		started = true;
	}
	// A vertex as the library sets one: its points kept in 16 bits, which
	// the checks above make exact.
	void vertex(uint8_t type, float px, float py, float cx = 0, float cy = 0, float cx1 = 0, float cy1 = 0)
	{
		if (out == nullptr || !ok)
			return;
		if (out->n == out->cap) {
			out->cap = out->cap == 0 ? 64 : 2 * out->cap;
			stbtt_vertex *grown = (stbtt_vertex *)emalloc(sizeof *grown * (size_t)out->cap);
			if (out->n > 0)
				memcpy(grown, out->v, sizeof *grown * (size_t)out->n);
			efree(out->v);
			out->v = grown;
		}
		track((int)px, (int)py);
		if (type == STBTT_vcubic)
			track((int)cx, (int)cy), track((int)cx1, (int)cy1);
		out->v[out->n++] = stbtt_vertex{(short)(int)px, (short)(int)py, (short)(int)cx, (short)(int)cy,
		                                (short)(int)cx1, (short)(int)cy1, type, 0};
	}
	// The library closes a contour at every move and at endchar.
	void close()
	{
		if (first_x != x || first_y != y)
			vertex(STBTT_vline, first_x, first_y);
	}
	void move(float dx, float dy)
	{
		close();
		first_x = x = x + dx;
		first_y = y = y + dy;
		at(x), at(y);
		moved = true;
		vertex(STBTT_vmove, x, y);
	}
	void line(float dx, float dy)
	{
		x += dx;
		y += dy;
		at(x), at(y);
		ok = ok && moved;
		vertex(STBTT_vline, x, y);
	}
	void curve(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
	{
		const float cx1 = x + dx1, cy1 = y + dy1, cx2 = cx1 + dx2, cy2 = cy1 + dy2;
		x = cx2 + dx3;
		y = cy2 + dy3;
		at(x), at(y), at(cx1), at(cy1), at(cx2), at(cy2);
		ok = ok && moved;
		vertex(STBTT_vcubic, x, y, cx1, cy1, cx2, cy2);
	}
};

enum { CS_STACK = 48, CS_CALLS = 10 }; // the library's own limits

// The run, -1 past a budget; 0 otherwise, with *drawn whether the library
// finishes it (at an endchar) and so keeps the outline it made.
static int run_glyph(const stbtt_fontinfo *info, int glyph, int *steps, cff_outline *out, bool *drawn)
{
	*drawn = false;
	int in_header = 1, maskbits = 0, depth = 0, sp = 0;
	bool has_subrs = false;
	float s[CS_STACK];
	stbtt__buf calls[CS_CALLS], subrs = info->subrs;
	stbtt__buf b = index_get(info->charstrings, glyph);
	pen p;
	p.out = out;

	while (b.cursor < b.size) {
		int i = 0;
		bool clear = true;
		if (++*steps > CFF_MAX_STEPS)
			return -1;
		const int b0 = get8(&b);
		switch (b0) {
		case 0x13: // hintmask
		case 0x14: // cntrmask
			if (in_header)
				maskbits += sp / 2; // stems given before the mask
			in_header = 0;
			if (maskbits > CFF_MAX_HINTS || !seek(&b, b.cursor + (maskbits + 7) / 8))
				return -1;
			break;
		case 0x01: // hstem
		case 0x03: // vstem
		case 0x12: // hstemhm
		case 0x17: // vstemhm
			maskbits += sp / 2;
			if (maskbits > CFF_MAX_HINTS)
				return -1;
			break;

		case 0x15: // rmoveto
			in_header = 0;
			if (sp < 2)
				return 0;
			p.move(s[sp - 2], s[sp - 1]);
			break;
		case 0x04: // vmoveto
			in_header = 0;
			if (sp < 1)
				return 0;
			p.move(0, s[sp - 1]);
			break;
		case 0x16: // hmoveto
			in_header = 0;
			if (sp < 1)
				return 0;
			p.move(s[sp - 1], 0);
			break;

		case 0x05: // rlineto
			if (sp < 2)
				return 0;
			for (; i + 1 < sp; i += 2)
				p.line(s[i], s[i + 1]);
			break;
		case 0x06: // hlineto, then alternating
		case 0x07: // vlineto, then alternating
			if (sp < 1)
				return 0;
			for (bool h = b0 == 0x06; i < sp; i++, h = !h)
				h ? p.line(s[i], 0) : p.line(0, s[i]);
			break;
		case 0x1E: // vhcurveto, then alternating
		case 0x1F: // hvcurveto, then alternating
			if (sp < 4)
				return 0;
			for (bool h = b0 == 0x1F; i + 3 < sp; i += 4, h = !h) {
				const float last = sp - i == 5 ? s[i + 4] : 0.0f;
				if (h)
					p.curve(s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
				else
					p.curve(0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
			}
			break;
		case 0x08: // rrcurveto
			if (sp < 6)
				return 0;
			for (; i + 5 < sp; i += 6)
				p.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
			break;
		case 0x18: // rcurveline
			if (sp < 8)
				return 0;
			for (; i + 5 < sp - 2; i += 6)
				p.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
			if (i + 1 >= sp)
				return 0;
			p.line(s[i], s[i + 1]);
			break;
		case 0x19: // rlinecurve
			if (sp < 8)
				return 0;
			for (; i + 1 < sp - 6; i += 2)
				p.line(s[i], s[i + 1]);
			if (i + 5 >= sp)
				return 0;
			p.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
			break;
		case 0x1A: // vvcurveto
		case 0x1B: { // hhcurveto
			if (sp < 4)
				return 0;
			float f = 0;
			if (sp & 1)
				f = s[i++];
			for (; i + 3 < sp; i += 4, f = 0) {
				if (b0 == 0x1B)
					p.curve(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0);
				else
					p.curve(f, s[i], s[i + 1], s[i + 2], 0, s[i + 3]);
			}
			break;
		}

		case 0x0A: // callsubr
			if (!has_subrs) {
				if (info->fdselect.size && !cid_subrs(info, glyph, &subrs, steps))
					return -1;
				if (*steps > CFF_MAX_STEPS)
					return -1;
				has_subrs = true;
			}
			[[fallthrough]];
		case 0x1D: { // callgsubr
			if (sp < 1)
				return 0;
			const int n = (int)s[--sp];
			if (depth >= CS_CALLS)
				return 0;
			calls[depth++] = b;
			b = subr(b0 == 0x0A ? subrs : info->gsubrs, n);
			if (b.size == 0)
				return 0;
			clear = false;
			break;
		}
		case 0x0B: // return
			if (depth <= 0)
				return 0;
			b = calls[--depth];
			clear = false;
			break;

		case 0x0E: // endchar; the library reads no accent operands
			p.close();
			*drawn = true;
			return 0;

		case 0x0C: { // flex and its short forms; the rest the library refuses
			const int b1 = get8(&b);
			if (b1 == 0x22 && sp >= 7) { // hflex
				p.curve(s[0], 0, s[1], s[2], s[3], 0);
				p.curve(s[4], 0, s[5], -s[2], s[6], 0);
			} else if (b1 == 0x23 && sp >= 13) { // flex
				p.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
				p.curve(s[6], s[7], s[8], s[9], s[10], s[11]);
			} else if (b1 == 0x24 && sp >= 9) { // hflex1
				p.curve(s[0], s[1], s[2], s[3], s[4], 0);
				p.curve(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
			} else if (b1 == 0x25 && sp >= 11) { // flex1
				const float dx = s[0] + s[2] + s[4] + s[6] + s[8];
				const float dy = s[1] + s[3] + s[5] + s[7] + s[9];
				const bool wide = fabsf(dx) > fabsf(dy);
				p.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
				p.curve(s[6], s[7], s[8], s[9], wide ? s[10] : -dx, wide ? -dy : s[10]);
			} else {
				return 0;
			}
			break;
		}

		default: // an operand
			if (b0 != 255 && b0 != 28 && b0 < 32)
				return 0; // a reserved operator
			float f;
			if (b0 == 255) {
				f = (float)(int32_t)get(&b, 4) / 0x10000;
			} else { // the library reads it as a DICT integer, kept to 16 bits
				const cff_table t = {b.data, (uint32_t)b.size};
				uint32_t at = (uint32_t)b.cursor - 1;
				f = (float)(int16_t)cff_int(&t, &at, t.len);
				b.cursor = (int)at;
			}
			if (sp >= CS_STACK)
				return 0;
			s[sp++] = f;
			clear = false;
			break;
		}
		if (!p.ok)
			return -1;
		if (clear)
			sp = 0;
	}
	return 0; // no endchar: the library gives up
}

int cff_check_glyph(const stbtt_fontinfo *info, int glyph, uint32_t *steps)
{
	int run = 0;
	bool drawn;
	const int status = run_glyph(info, glyph, &run, nullptr, &drawn);
	*steps += (uint32_t)std::min(run, CFF_MAX_STEPS + 1);
	return status;
}

int cff_glyph_shape(const stbtt_fontinfo *info, int glyph, uint32_t *steps, cff_outline *out)
{
	*out = cff_outline{nullptr, 0, 0, 0, 0, 0, 0};
	int run = 0;
	bool drawn;
	const int status = run_glyph(info, glyph, &run, out, &drawn);
	*steps += (uint32_t)std::min(run, CFF_MAX_STEPS + 1);
	if (status != 0 || !drawn) { // refused, or drawn empty by the library
		efree(out->v);
		*out = cff_outline{nullptr, 0, 0, 0, 0, 0, 0};
	}
	return status;
}
