#include "edit.hpp"

#include "error.hpp"
#include "layout.hpp"
#include "renderer.hpp"
#include "util.hpp"

#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// Grapheme clusters

// ICU's break iterators, one of each kind a thread, opened on first use
// and closed as the thread ends. Opening one reads its rules (tens of
// microseconds, as much as breaking a page), and the moving functions
// and queries take no handle to keep one in; an iterator serves one
// caller at a time, hence a pair per thread. Each call points them at its
// own text.
struct edit_breaks {
	UBreakIterator *characters = nullptr, *words = nullptr;
	~edit_breaks()
	{
		if (characters != nullptr)
			ubrk_close(characters);
		if (words != nullptr)
			ubrk_close(words);
	}
};

// The thread's iterator of kind over text, or null when ICU cannot give
// one. ut must outlive its use.
static UBreakIterator *edit_breaks_on(UBreakIteratorType kind, UText *ut)
{
	thread_local edit_breaks kept;
	UBreakIterator *&it = kind == UBRK_CHARACTER ? kept.characters : kept.words;
	UErrorCode status = U_ZERO_ERROR;
	if (it == nullptr) {
		it = ubrk_open(kind, "", nullptr, 0, &status);
		if (U_FAILURE(status))
			return it = nullptr;
	}
	ubrk_setUText(it, ut, &status);
	return U_SUCCESS(status) ? it : nullptr;
}

// The byte after the code point at i of s[0, n), and in *bad whether it
// is an ill-formed sequence's maximal subpart (one U+FFFD, as ICU and the
// layout read it).
static size_t edit_code_point_end(const char *s, size_t n, size_t i, bool *bad)
{
	int32_t k = (int32_t)i;
	UChar32 c;
	U8_NEXT((const uint8_t *)s, k, (int32_t)n, c);
	*bad = c < 0;
	return (size_t)k;
}

// The text's grapheme clusters: ICU's, but an ill-formed sequence (which
// ICU reads as U+FFFD, and may join to a mark after it) a cluster of its
// own. ICU's boundaries lie at code points, so these are ICU's and the
// edges of each ill-formed sequence.
struct edit_graphemes {
	const char *s;
	size_t n;
	UBreakIterator *it; // the thread's character iterator on s; null: each code point a cluster
};

// The last boundary at or before o.
static size_t edit_cluster_start(const edit_graphemes &t, size_t o)
{
	if (o >= t.n)
		return t.n;
	size_t b = 0;
	if (t.it != nullptr) {
		// ICU takes an offset inside a code point to its start; the first
		// boundary past that is the first past o, and the one before it
		// the last at or before o.
		ubrk_following(t.it, (int32_t)o);
		const int32_t p = ubrk_previous(t.it);
		b = p == UBRK_DONE ? 0 : (size_t)p;
	}
	// The edges of each ill-formed sequence from there to the code point
	// holding o (without ICU, of every code point).
	for (size_t i = b; i <= o;) {
		bool bad;
		const size_t end = edit_code_point_end(t.s, t.n, i, &bad);
		if (bad || t.it == nullptr)
			b = end <= o ? end : i;
		i = end;
	}
	return b;
}

// The first boundary after boundary c (c < n).
static size_t edit_cluster_end(const edit_graphemes &t, size_t c)
{
	size_t f = t.n;
	if (t.it != nullptr) {
		const int32_t p = ubrk_following(t.it, (int32_t)c);
		f = p == UBRK_DONE ? t.n : (size_t)p;
	}
	for (size_t i = c; i < f;) {
		bool bad;
		const size_t end = edit_code_point_end(t.s, t.n, i, &bad);
		if (bad || t.it == nullptr)
			return i > c ? i : end;
		i = end;
	}
	return f;
}

// A query's text and its grapheme boundaries, those the moving functions
// step to: between two ASCII characters (but CR LF) there always is one,
// found without ICU, whose iterator (the thread's) is set on a text only
// when it needs it. Without ICU (it failed, or the text is past its 32-bit offsets)
// every code point is a cluster.
struct edit_text {
	const char *s;
	size_t len;
	UText ut = UTEXT_INITIALIZER;
	UBreakIterator *it = nullptr; // the thread's, on this text
	bool opened = false;

	edit_text(const char *utf8) : s(utf8), len(strlen(utf8)) {}
	~edit_text() { utext_close(&ut); }
	edit_text(const edit_text &) = delete;
	edit_text &operator=(const edit_text &) = delete;

	UBreakIterator *icu()
	{
		if (!opened && len <= (size_t)INT32_MAX) {
			UErrorCode e = U_ZERO_ERROR;
			utext_openUTF8(&ut, s, (int64_t)len, &e);
			it = U_SUCCESS(e) ? edit_breaks_on(UBRK_CHARACTER, &ut) : nullptr;
		}
		opened = true;
		return it;
	}
	static bool plain_pair(unsigned char a, unsigned char b) { return a < 0x80 && b < 0x80 && !(a == '\r' && b == '\n'); }

	bool boundary(size_t o)
	{
		if (o == 0 || o >= len)
			return o == 0 || o == len;
		if (plain_pair((unsigned char)s[o - 1], (unsigned char)s[o]))
			return true;
		return edit_cluster_start(clusters(), o) == o;
	}
	// The boundary before o, o past the start.
	size_t prev(size_t o)
	{
		if (o == 1 || (o >= 2 && plain_pair((unsigned char)s[o - 2], (unsigned char)s[o - 1])))
			return o - 1;
		return edit_cluster_start(clusters(), o - 1);
	}
	// The boundary after boundary o, o before the end.
	size_t next(size_t o)
	{
		if (plain_pair((unsigned char)s[o], (unsigned char)s[o + 1]))
			return o + 1;
		return edit_cluster_end(clusters(), o);
	}
	// The clusters the moving functions step by, on this text's iterator.
	edit_graphemes clusters() { return edit_graphemes{s, len, icu()}; }
};

// Lines as the draw sets them

// A grapheme of a line where its walk puts it: bytes [byte, end) of the
// text, the x its glyphs span from the draw's x (a zero-width place for
// one with none: a space a wrap left out, the text an ellipsis cut) and
// the direction it runs in.
struct edit_cell {
	size_t byte, end;
	double a, b;
	bool rtl;
};

// The caret edges of a cell: where the character starts (its lead) and
// ends.
static double lead(const edit_cell &c)
{
	return c.rtl ? c.b : c.a;
}

static double trail(const edit_cell &c)
{
	return c.rtl ? c.a : c.b;
}

// A query's text, laid out as the draw sets it, the font's line metrics,
// and the cells of one of its lines (make_cells) with their scratch.
struct edit_query {
	edit_text text;
	layout_kept unkept;
	const layout_kept *l;
	double ascent, height;

	// The line's cells in logical order, each with its cluster (the code
	// point it starts at, SIZE_MAX for none); whether the line's text was
	// cut short (glyphs past its code points: an ellipsis), and the byte
	// its drawn text ends at.
	std::vector<edit_cell> cells;
	std::vector<size_t> groups;
	bool cut = false;
	size_t drawn_end = 0, line_start = 0, line_end = 0;

	// Scratch: each code point's byte (and the end's); each glyph the walk
	// placed, with its pen's left edge; and where each code point's glyphs
	// are.
	std::vector<size_t> bytes;
	struct glyph_box {
		const layout_glyph *g;
		double x0;
	};
	std::vector<glyph_box> walked;
	struct code_point {
		double lo, hi;
		const layout_glyph *glyph; // its cluster's only glyph, else null (for ligature carets)
		ren_font *font;
		int glyphs;
		bool rtl;
		size_t cluster; // the code point its cluster starts at (its glyphs'), SIZE_MAX for none
	};
	std::vector<code_point> cps;

	edit_query(ren_font *f, const char *utf8, const ren_style *s)
	    : text(utf8), l(&layout_get(f, utf8, s, &unkept)), ascent(f->ascent),
	      height(f->ascent - f->descent + f->line_gap)
	{
	}
	edit_query(const edit_query &) = delete;
	edit_query &operator=(const edit_query &) = delete;

	// Offset o of the line whose cells are made, as a boundary: a line
	// break inside a grapheme (between a space and the mark on it) leaves
	// a part of it on each line, and a place in one gives the grapheme's
	// end on the line's side that trailing picks (its end on a line it
	// ends, its start on one it starts), else the other.
	size_t boundary_on_line(size_t o, bool trailing)
	{
		if (text.boundary(o))
			return o;
		const size_t down = text.prev(o), up = text.next(down);
		if (trailing)
			return up <= line_end || down < line_start ? up : down;
		return down >= line_start || up > line_end ? down : up;
	}

	// Line i's top, as lay_out places its baseline.
	double top(size_t i) const { return l->lines[i].y - ascent; }
	// A line's start and end edges: its paragraph's.
	static double start_edge(const layout_line &ln) { return ln.rtl ? ln.x + ln.width : ln.x; }
	static double end_edge(const layout_line &ln) { return ln.rtl ? ln.x : ln.x + ln.width; }

	void make_cells(size_t i);
	// The line of offset, on the side trailing picks at a soft wrap.
	size_t line_of(size_t offset, bool trailing) const
	{
		const auto &lines = l->lines;
		size_t i = (size_t)(std::upper_bound(lines.begin(), lines.end(), offset,
		                                     [](size_t o, const layout_line &ln) { return o < ln.byte; }) -
		                    lines.begin());
		i = i > 0 ? i - 1 : 0;
		if (trailing && i > 0 && offset == lines[i].byte && lines[i].from > 0)
			i--;
		return i;
	}
};

// Divides the box of a ligature of m graphemes, cells[0, m) (its
// cluster's glyphs c), at the font's ligature carets for its glyph when
// it has one for each boundary inside, else evenly.
static void divide(edit_cell *cells, size_t m, const edit_query::code_point &c)
{
	const double width = c.hi - c.lo;
	hb_position_t carets[64];
	unsigned count = 0;
	if (c.glyph != nullptr && m - 1 <= 64) {
		count = (unsigned)(m - 1);
		if (hb_ot_layout_get_ligature_carets(c.font->hb, c.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR,
		                                     c.glyph->index, 0, &count, carets) != m - 1)
			count = 0;
		std::sort(carets, carets + count);
	}
	// Boundary j's distance from the box's left, j counted from its left.
	const auto at = [&](size_t j) {
		if (j == 0 || j == m)
			return j == 0 ? 0.0 : width;
		return count == m - 1 ? std::clamp((double)carets[j - 1] * c.font->scale, 0.0, width)
		                      : width * (double)j / (double)m;
	};
	for (size_t j = 0; j < m; j++) {
		// the j-th grapheme logically is the j-th from the left, or from the right
		const double p = c.rtl ? at(m - j) : at(j), q = c.rtl ? at(m - j - 1) : at(j + 1);
		cells[j].a = c.lo + std::min(p, q), cells[j].b = c.lo + std::max(p, q);
	}
}

// The cells of line i into cells, in logical order: the line's walk gives
// each glyph's box, a code point its cluster's (the glyphs of the largest
// cluster at or before it), a grapheme the union of its code points'; a
// cluster of several graphemes (a ligature) is divided at the font's
// ligature carets, or else evenly.
void edit_query::make_cells(size_t i)
{
	const layout_line &ln = l->lines[i];
	const size_t drawn = ln.to - ln.from, n = ln.next - ln.from;
	cells.clear();
	// Each code point's byte, read as layout reads them.
	bytes.resize(n + 1);
	size_t at = ln.byte;
	for (size_t k = 0; k < n; k++) {
		bytes[k] = at;
		at += (unsigned char)text.s[at] < 0x80 ? 1 : grapheme_decode_utf8(text.s + at, text.len - at, nullptr);
	}
	bytes[n] = at;
	drawn_end = bytes[drawn], line_start = ln.byte, line_end = at;

	// The walk: each glyph it places, then the tabs and control characters
	// it steps over without a call, in its order.
	walked.clear();
	layout_walk(*l, ln, [&](ren_font *, const layout_glyph &g, double x, double) {
		walked.push_back(glyph_box{&g, x - g.dx});
	});
	cps.assign(drawn, code_point{0, 0, nullptr, nullptr, 0, false, SIZE_MAX});
	cut = false;
	size_t w = 0;
	double pen = 0; // from the start edge, as the walk's
	const auto place = [&](const layout_glyph &g, ren_font *gf, double x0, double x1, bool rtl) {
		if (g.cluster < ln.from)
			return;
		if (g.cluster >= ln.to) {
			cut = true;
			return;
		}
		code_point &c = cps[g.cluster - ln.from];
		c.lo = c.glyphs > 0 ? std::min(c.lo, x0) : x0;
		c.hi = c.glyphs > 0 ? std::max(c.hi, x1) : x1;
		c.glyph = c.glyphs == 0 ? &g : nullptr;
		c.font = gf;
		c.rtl = rtl;
		c.glyphs++;
	};
	const auto step = [&](const layout_span &sp, size_t gi) {
		const layout_glyph &g = l->glyphs[gi];
		double x0, x1;
		if (w < walked.size() && walked[w].g == &g) {
			x0 = walked[w++].x0, x1 = x0 + g.advance;
			pen = ln.rtl ? ln.x + ln.width - x0 : x1 - ln.x;
		} else { // a tab to its stop, or nothing
			const double to = g.index == LAYOUT_TAB ? layout_tab_stop(pen, l->tab) : pen;
			x0 = ln.rtl ? ln.x + ln.width - to : ln.x + pen;
			x1 = ln.rtl ? ln.x + ln.width - pen : ln.x + to;
			pen = to;
		}
		place(g, sp.font, x0, x1, sp.rtl);
	};
	if (!ln.rtl) {
		for (size_t k = ln.first; k < ln.end; k++)
			for (size_t g = l->spans[k].first; g < l->spans[k].end; g++)
				step(l->spans[k], g);
	} else {
		for (size_t k = ln.end; k-- > ln.first;)
			for (size_t g = l->spans[k].end; g-- > l->spans[k].first;)
				step(l->spans[k], g);
	}

	// The graphemes, by the text's boundaries, cut at the drawn text's end;
	// each with the cluster its first code point is in (SIZE_MAX: none).
	groups.clear();
	for (size_t k = 0, last = SIZE_MAX; k < drawn; k++)
		cps[k].cluster = last = cps[k].glyphs > 0 ? k : last;
	const auto cluster_of = [&](size_t k) { return k < drawn ? cps[k].cluster : SIZE_MAX; };
	size_t k = 0; // the code point at the cell's start
	for (size_t b = ln.byte; b < at;) {
		size_t e = std::min(text.next(b), at);
		if (b < bytes[drawn] && e > bytes[drawn])
			e = bytes[drawn];
		size_t ke = k;
		while (ke < n && bytes[ke] < e)
			ke++;
		edit_cell c = {b, e, 0, 0, ln.rtl};
		const size_t g = cluster_of(k);
		if (g != SIZE_MAX) {
			c.a = cps[g].lo, c.b = cps[g].hi, c.rtl = cps[g].rtl;
			for (size_t j = k + 1; j < ke && j < drawn; j++)
				if (cps[j].glyphs > 0)
					c.a = std::min(c.a, cps[j].lo), c.b = std::max(c.b, cps[j].hi);
		} else { // past the drawn text at the end edge, else where the text before ends
			c.a = c.b = k >= drawn ? end_edge(ln) : cells.empty() ? start_edge(ln) : trail(cells.back());
		}
		cells.push_back(c);
		groups.push_back(g);
		b = e, k = ke;
	}

	// A ligature: consecutive cells of one cluster, divided at its carets.
	for (size_t c = 0; c < cells.size();) {
		size_t e = c + 1;
		while (e < cells.size() && groups[e] == groups[c])
			e++;
		if (groups[c] != SIZE_MAX && e - c > 1)
			divide(&cells[c], e - c, cps[groups[c]]);
		c = e;
	}
}

// Queries

// Whether the query takes a style: ren_draw's, null its default.
static const ren_style *style_of(const ren_style *s)
{
	if (s == nullptr)
		return &LAYOUT_WHITE;
	return layout_style_ok(s) ? s : nullptr;
}

static int fail(REN_ERR code)
{
	ren_set_error(code);
	return -1;
}

static int out_of_memory()
{
	errno = ENOMEM;
	return fail(REN_ERRNO);
}

// The caret at offset on the line whose cells q holds: on the side of the
// cell trailing picks (the one ending at offset, or starting there; the
// other when the line has only one), the other's edge too where their
// directions differ, or the line's edge where the line starts or ends
// against its paragraph's direction.
struct edit_caret {
	double x, x2;
	bool rtl, split;
	const edit_cell *cell; // the cell whose edge x is, null on an empty line
	bool at_trail;         // x is its trailing edge
};

static edit_caret caret_at(const edit_query &q, const layout_line &ln, size_t offset, bool trailing)
{
	const std::vector<edit_cell> &cells = q.cells;
	const auto it = std::lower_bound(cells.begin(), cells.end(), offset,
	                                 [](const edit_cell &c, size_t o) { return c.byte < o; });
	const edit_cell *next = it != cells.end() && it->byte == offset ? &*it : nullptr;
	const edit_cell *prev = it != cells.begin() && (it - 1)->end >= offset ? &*(it - 1) : nullptr;
	edit_caret c = {0, 0, ln.rtl, false, nullptr, false};
	if (prev != nullptr && (trailing || next == nullptr))
		c.x = trail(*prev), c.rtl = prev->rtl, c.cell = prev, c.at_trail = true;
	else if (next != nullptr)
		c.x = lead(*next), c.rtl = next->rtl, c.cell = next;
	else
		c.x = edit_query::start_edge(ln);
	c.x2 = c.x;
	if (prev != nullptr && next != nullptr && prev->rtl != next->rtl) {
		c.split = true;
		c.x2 = c.cell == prev ? lead(*next) : trail(*prev);
	} else if (c.cell != nullptr && (prev == nullptr || next == nullptr) && c.cell->rtl != ln.rtl) {
		// A line's first or last character against its paragraph's
		// direction: the other caret at the line's edge, where text in
		// the paragraph's direction goes.
		c.split = true;
		c.x2 = prev == nullptr ? edit_query::start_edge(ln) : edit_query::end_edge(ln);
	}
	return c;
}

// Checks a query's offset: within the text and at a grapheme boundary.
static bool offset_ok(edit_query &q, size_t offset)
{
	return offset <= q.text.len && q.text.boundary(offset);
}

int ren_hit_test(ren_font *f, const char *utf8, const ren_style *style, float x, float y, ren_hit *out)
{
	const ren_style *s = style_of(style);
	if (f == nullptr || utf8 == nullptr || out == nullptr || s == nullptr || !std::isfinite(x) || !std::isfinite(y))
		return fail(REN_INVAL);
	try {
		edit_query q(f, utf8, s);
		const std::vector<layout_line> &lines = q.l->lines;
		// The first line whose bottom is below y, else the last.
		size_t i = (size_t)(std::partition_point(lines.begin(), lines.end(),
		                                         [&](const layout_line &ln) {
			                                         return ln.y - q.ascent + q.height <= (double)y;
		                                         }) -
		                    lines.begin());
		i = std::min(i, lines.size() - 1);
		q.make_cells(i);
		ren_hit h = {lines[i].byte, (int)std::min<size_t>(i, INT_MAX), 0};
		// The cell nearest x (of two as near, the one further out on x's
		// side, else the later), and its nearer side.
		const edit_cell *best = nullptr;
		double nearest = INFINITY;
		for (const edit_cell &c : q.cells) {
			const double d = x < c.a ? c.a - x : x > c.b ? x - c.b : 0;
			if (best != nullptr && d == nearest && ((x < c.a && c.a > best->a) || (x > c.b && c.b < best->b)))
				continue;
			if (d <= nearest)
				nearest = d, best = &c;
		}
		if (best != nullptr) {
			const double mid = (best->a + best->b) / 2;
			const bool leading = best->rtl ? x > mid : x < mid;
			h.offset = q.boundary_on_line(leading ? best->byte : best->end, !leading);
			h.trailing = leading ? 0 : 1;
			// Past an ellipsis: where the text was cut.
			if (q.cut && h.offset > q.drawn_end)
				h.offset = q.drawn_end, h.trailing = 1;
		}
		*out = h;
		return 0;
	} catch (const std::bad_alloc &) {
		return out_of_memory();
	}
}

int ren_caret(ren_font *f, const char *utf8, const ren_style *style, size_t offset, int trailing,
              ren_caret_info *out)
{
	const ren_style *s = style_of(style);
	if (f == nullptr || utf8 == nullptr || out == nullptr || s == nullptr)
		return fail(REN_INVAL);
	try {
		edit_query q(f, utf8, s);
		if (!offset_ok(q, offset))
			return fail(REN_INVAL);
		const size_t i = q.line_of(offset, trailing != 0);
		q.make_cells(i);
		const edit_caret c = caret_at(q, q.l->lines[i], offset, trailing != 0);
		const double top = q.top(i);
		*out = ren_caret_info{(float)c.x, (float)top, (float)(top + q.height), c.rtl ? 1 : 0, c.split ? 1 : 0,
		                      (float)c.x2};
		return 0;
	} catch (const std::bad_alloc &) {
		return out_of_memory();
	}
}

// The order of q's cells on screen, left to right: by their boxes, those
// in one place in their direction's order.
static void visual_order(const edit_query &q, std::vector<size_t> *order)
{
	const std::vector<edit_cell> &cells = q.cells;
	const auto before = [&](size_t i, size_t j) {
		const edit_cell &a = cells[i], &b = cells[j];
		if (a.a != b.a)
			return a.a < b.a;
		if (a.b != b.b)
			return a.b < b.b;
		const long ki = a.rtl ? -(long)i : (long)i, kj = b.rtl ? -(long)j : (long)j;
		return ki != kj ? ki < kj : i < j;
	};
	order->resize(cells.size());
	for (size_t i = 0; i < cells.size(); i++)
		(*order)[i] = i;
	if (!std::is_sorted(order->begin(), order->end(), before))
		std::sort(order->begin(), order->end(), before);
}

int ren_selection(ren_font *f, const char *utf8, const ren_style *style, size_t start, size_t end,
                  ren_rectf *rects, int max)
{
	const ren_style *s = style_of(style);
	if (f == nullptr || utf8 == nullptr || s == nullptr || max < 0 || (rects == nullptr && max > 0))
		return fail(REN_INVAL);
	try {
		edit_query q(f, utf8, s);
		if (!offset_ok(q, start) || !offset_ok(q, end))
			return fail(REN_INVAL);
		if (start > end)
			std::swap(start, end);
		long count = 0;
		std::vector<size_t> order;
		for (size_t i = start < end ? q.line_of(start, false) : q.l->lines.size();
		     i < q.l->lines.size() && q.l->lines[i].byte < end; i++) {
			q.make_cells(i);
			visual_order(q, &order);
			const double top = q.top(i);
			// Runs of selected cells on screen, each a rectangle.
			double x0 = 0, x1 = 0;
			bool open = false;
			const auto close = [&] {
				if (open && x1 > x0) {
					if (count < max)
						rects[count] = ren_rectf{(float)x0, (float)top, (float)(x1 - x0), (float)q.height};
					count++;
				}
				open = false;
			};
			for (const size_t k : order) {
				const edit_cell &c = q.cells[k];
				if (c.byte < start || c.end > end) {
					close();
					continue;
				}
				x0 = open ? std::min(x0, c.a) : c.a, x1 = open ? std::max(x1, c.b) : c.b;
				open = true;
			}
			close();
			if (count > INT_MAX)
				break;
		}
		return (int)std::min<long>(count, INT_MAX);
	} catch (const std::bad_alloc &) {
		return out_of_memory();
	}
}

// The caret stops of the line whose cells q holds, left to right: the
// left edge of the first cell on screen, then each one's right edge (the
// next one's left), each with the boundary whose caret shows there. Where
// two boundaries meet at a stop (a change of direction), each stop takes
// one so that every boundary of the line has one stop: degree two at
// most on either side, matched by taking what is forced first.
struct edit_stop {
	size_t offset;
	int trailing;
};

static void stops_of(edit_query &q, const std::vector<size_t> &order, std::vector<edit_stop> *stops)
{
	const std::vector<edit_cell> &cells = q.cells;
	const size_t n = order.size();
	stops->clear();
	if (n == 0)
		return;
	// The boundaries, in logical order.
	std::vector<size_t> bounds;
	bounds.reserve(n + 1);
	for (const edit_cell &c : cells) {
		if (bounds.empty() || bounds.back() != c.byte)
			bounds.push_back(c.byte);
		bounds.push_back(c.end);
	}
	bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
	const auto index = [&](size_t o) {
		return (size_t)(std::lower_bound(bounds.begin(), bounds.end(), o) - bounds.begin());
	};
	// Each stop's candidates (a boundary, its side): the right edge of the
	// cell on its left, the left edge of the one on its right.
	struct cand {
		size_t bound;
		int trailing;
	};
	constexpr size_t NONE = SIZE_MAX;
	std::vector<cand> cands(2 * (n + 1), cand{NONE, 0});
	std::vector<size_t> owners(2 * bounds.size(), NONE); // each boundary's stops
	const auto add = [&](size_t stop, int slot, size_t offset, int trailing) {
		const size_t b = index(offset);
		cands[2 * stop + (size_t)slot] = cand{b, trailing};
		(owners[2 * b] == NONE ? owners[2 * b] : owners[2 * b + 1]) = stop;
	};
	for (size_t j = 0; j <= n; j++) {
		if (j > 0) { // the right edge of the cell on the left
			const edit_cell &c = cells[order[j - 1]];
			c.rtl ? add(j, 0, c.byte, 0) : add(j, 0, c.end, 1);
		}
		if (j < n) { // the left edge of the cell on the right
			const edit_cell &c = cells[order[j]];
			c.rtl ? add(j, 1, c.end, 1) : add(j, 1, c.byte, 0);
		}
	}
	std::vector<size_t> taken(n + 1, NONE); // each stop's candidate slot
	std::vector<char> used(bounds.size(), 0);
	std::vector<size_t> work; // stops to look at again
	const auto free_cands = [&](size_t j) {
		int k = 0;
		for (int slot = 0; slot < 2; slot++)
			k += cands[2 * j + (size_t)slot].bound != NONE && !used[cands[2 * j + (size_t)slot].bound];
		return k;
	};
	const auto take = [&](size_t j, int slot) {
		taken[j] = (size_t)slot;
		const size_t b = cands[2 * j + (size_t)slot].bound;
		if (used[b])
			return;
		used[b] = 1;
		// The boundary's other stop has one candidate fewer; and this stop's
		// other boundary one stop fewer.
		for (int o = 0; o < 2; o++)
			if (owners[2 * b + (size_t)o] != NONE && owners[2 * b + (size_t)o] != j)
				work.push_back(owners[2 * b + (size_t)o]);
		const size_t other = cands[2 * j + (size_t)(1 - slot)].bound;
		if (other != NONE)
			for (int o = 0; o < 2; o++)
				if (owners[2 * other + (size_t)o] != NONE && owners[2 * other + (size_t)o] != j)
					work.push_back(owners[2 * other + (size_t)o]);
	};
	// A stop is forced when it has one free candidate, or when it is the
	// only stop left to a free boundary.
	const auto forced = [&](size_t j) {
		if (taken[j] != NONE)
			return -1;
		if (free_cands(j) == 1)
			for (int slot = 0; slot < 2; slot++) {
				const size_t b = cands[2 * j + (size_t)slot].bound;
				if (b != NONE && !used[b])
					return slot;
			}
		for (int slot = 0; slot < 2; slot++) {
			const size_t b = cands[2 * j + (size_t)slot].bound;
			if (b == NONE || used[b])
				continue;
			int left = 0;
			for (int o = 0; o < 2; o++)
				left += owners[2 * b + (size_t)o] != NONE && taken[owners[2 * b + (size_t)o]] == NONE;
			if (left == 1)
				return slot;
		}
		return -1;
	};
	for (size_t j = 0; j <= n; j++)
		work.push_back(j);
	for (size_t next = 0;;) {
		while (!work.empty()) {
			const size_t j = work.back();
			work.pop_back();
			const int slot = forced(j);
			if (slot >= 0)
				take(j, slot);
		}
		while (next <= n && taken[next] != NONE)
			next++;
		if (next > n)
			break;
		// Nothing forced: a cycle (any way round does), or no free
		// candidate at all.
		int slot = cands[2 * next].bound != NONE ? 0 : 1;
		for (int k = 0; k < 2; k++)
			if (cands[2 * next + (size_t)k].bound != NONE && !used[cands[2 * next + (size_t)k].bound]) {
				slot = k;
				break;
			}
		take(next, slot);
	}
	stops->resize(n + 1);
	for (size_t j = 0; j <= n; j++) {
		const cand &c = cands[2 * j + taken[j]];
		(*stops)[j] = edit_stop{q.boundary_on_line(bounds[c.bound], c.trailing != 0), c.trailing};
	}
}

size_t ren_offset_visual(ren_font *f, const char *utf8, const ren_style *style, size_t offset, int trailing,
                         int direction, int *trailing_out)
{
	if (trailing_out != nullptr)
		*trailing_out = trailing;
	const ren_style *s = style_of(style);
	if (f == nullptr || utf8 == nullptr || s == nullptr || direction == 0)
		return offset;
	try {
		edit_query q(f, utf8, s);
		if (!offset_ok(q, offset))
			return offset;
		const bool right = direction > 0;
		size_t i = q.line_of(offset, trailing != 0);
		q.make_cells(i);
		std::vector<size_t> order;
		std::vector<edit_stop> stops;
		visual_order(q, &order);
		stops_of(q, order, &stops);
		// The stop the caret shows at: an edge of the cell it belongs to.
		size_t at = 0;
		const edit_caret c = caret_at(q, q.l->lines[i], offset, trailing != 0);
		if (c.cell != nullptr) {
			const size_t k = (size_t)(c.cell - q.cells.data());
			const size_t v = (size_t)(std::find(order.begin(), order.end(), k) - order.begin());
			at = v + ((c.at_trail != c.cell->rtl) ? 1 : 0); // a right edge is the stop after the cell
		}
		edit_stop to;
		if (right ? at + 1 < stops.size() : at > 0 && at <= stops.size()) {
			to = stops[right ? at + 1 : at - 1];
		} else {
			// Past the line's edge: the next line's first stop on that side,
			// the next in the paragraph's direction.
			const bool forward = right != q.l->lines[i].rtl;
			if (forward ? i + 1 >= q.l->lines.size() : i == 0)
				return offset;
			i = forward ? i + 1 : i - 1;
			q.make_cells(i);
			visual_order(q, &order);
			stops_of(q, order, &stops);
			if (stops.empty())
				to = edit_stop{q.l->lines[i].byte, forward ? 0 : 1};
			else
				to = right ? stops.front() : stops.back();
		}
		if (trailing_out != nullptr)
			*trailing_out = to.trailing;
		return to.offset;
	} catch (const std::bad_alloc &) {
		return offset;
	}
}

// Moving by grapheme and word


// Whether the word iterator's segment from boundary b is a word: one ICU
// gives a rule status past UBRK_WORD_NONE's range (a number, letters,
// kana or ideographs).
static bool edit_word_at(UBreakIterator *words, int32_t b)
{
	return ubrk_following(words, b) != UBRK_DONE && ubrk_getRuleStatus(words) >= UBRK_WORD_NONE_LIMIT;
}

size_t ren_offset_next(const char *utf8, size_t offset, int unit)
{
	if (utf8 == nullptr)
		return 0;
	const size_t n = strlen(utf8);
	if (offset >= n || n > INT32_MAX - 1) // ICU counts in 32 bits
		return n;
	UText ut = UTEXT_INITIALIZER;
	UErrorCode status = U_ZERO_ERROR;
	utext_openUTF8(&ut, utf8, (int64_t)n, &status);
	const bool open = U_SUCCESS(status);
	const edit_graphemes t{utf8, n, open ? edit_breaks_on(UBRK_CHARACTER, &ut) : nullptr};
	const size_t c = edit_cluster_start(t, offset);
	size_t next = edit_cluster_end(t, c);
	if (unit == REN_BY_WORD) {
		UBreakIterator *words = open ? edit_breaks_on(UBRK_WORD, &ut) : nullptr;
		next = n;
		if (words != nullptr) {
			for (int32_t b = ubrk_following(words, (int32_t)c); b != UBRK_DONE && (size_t)b < n;) {
				const int32_t end = ubrk_next(words);
				if (end == UBRK_DONE)
					break;
				if (ubrk_getRuleStatus(words) >= UBRK_WORD_NONE_LIMIT) {
					next = (size_t)b;
					break;
				}
				b = end;
			}
		}
	}
	if (open)
		utext_close(&ut);
	return next;
}

size_t ren_offset_prev(const char *utf8, size_t offset, int unit)
{
	if (utf8 == nullptr)
		return 0;
	const size_t n = strlen(utf8);
	if (offset > n)
		offset = n;
	if (offset == 0 || n > INT32_MAX - 1)
		return 0;
	UText ut = UTEXT_INITIALIZER;
	UErrorCode status = U_ZERO_ERROR;
	utext_openUTF8(&ut, utf8, (int64_t)n, &status);
	const bool open = U_SUCCESS(status);
	const edit_graphemes t{utf8, n, open ? edit_breaks_on(UBRK_CHARACTER, &ut) : nullptr};
	// The boundary before offset: the start of the cluster that holds the
	// byte before it.
	size_t prev = edit_cluster_start(t, offset - 1);
	if (unit == REN_BY_WORD) {
		UBreakIterator *words = open ? edit_breaks_on(UBRK_WORD, &ut) : nullptr;
		prev = 0;
		// The word starts before offset: from its cluster's start, when
		// that is before it, else from the boundary before.
		const size_t c = edit_cluster_start(t, offset);
		int32_t b = (int32_t)c;
		if (words != nullptr && (c == offset || !ubrk_isBoundary(words, b)))
			b = ubrk_preceding(words, b);
		for (; words != nullptr && b != UBRK_DONE && b > 0; b = ubrk_preceding(words, b))
			if (edit_word_at(words, b)) {
				prev = (size_t)b;
				break;
			}
	}
	if (open)
		utext_close(&ut);
	return prev;
}
