#include "layout.hpp"

#include "atlas.hpp"
#include "ren.hpp"
#include "renderer.hpp"
#include "util.hpp"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

static void fail(REN_ERR code)
{
	ren_set_error(code);
}

// A pen coordinate as a pixel, far past any viewport where it leaves the
// int range.
static int pixel(double v)
{
	const double r = std::floor(v + 0.5);
	return r > 1 << 30 ? 1 << 30 : r < -(1 << 30) ? -(1 << 30) : (int)r;
}

// The box from (x0, y0) to (x1, y1), each side cut to the int range.
static ren_rect layout_rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
	const auto in = [](int64_t v) { return (int)std::clamp<int64_t>(v, INT_MIN, INT_MAX); };
	return ren_rect{in(x0), in(y0), in(x1 - x0), in(y1 - y0)};
}

// Layout: text as the font sets it

// Stage 1 of a glyph, shaped (HarfBuzz's output, before lines): in which
// font, where from the pen, and which code point of its paragraph it came
// from.
struct layout_item {
	ren_font *font;
	uint32_t index;   // glyph index in font
	uint32_t cluster; // the paragraph's code point it starts at
	float advance, dx, dy; // pixels, y up
};

// A run shaped at once: items [first, first + count) of the paragraph, in
// the buffer's (visual) order, of code points [start, end).
struct layout_run {
	size_t first, count, start, end;
	bool rtl;
};

// A paragraph: the code points between hard line breaks, shaped.
struct layout_paragraph {
	std::vector<uint32_t> cps;
	std::vector<UChar> utf16;
	std::vector<int32_t> at16; // each code point's UTF-16 offset, and the end
	std::vector<layout_item> items;
	std::vector<layout_run> runs;
	std::vector<float> advance; // the advance of each code point's clusters
};

static bool is_control(uint32_t cp)
{
	return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

static bool is_space(uint32_t cp)
{
	return cp == ' ' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200A) || cp == '\t';
}

// The font that draws cp: f when it has it, else the first fallback that
// does, else f (its missing glyph).
static ren_font *font_for(ren_font *f, uint32_t cp)
{
	if (is_control(cp) || is_space(cp) || atlas_glyph_index(f->face, cp) != 0)
		return f;
	for (ren_font *b : f->fallbacks)
		if (atlas_glyph_index(b->face, cp) != 0)
			return b;
	return f;
}

// What shaping one text may cost in all. HarfBuzz bounds each buffer it
// shapes (64 glyphs a character, 16,384 at least, and its operations), but
// each run is a buffer of its own, and a lookup that matches nothing still
// walks the buffer: a text cut into many runs, or a font of thousands of
// lookups over a long buffer, is bounded here, per text. Past the glyph
// budget a run is set unshaped, a glyph a character; past the lookup
// budget (glyphs walked, summed over the lookups applied) further lookups
// are skipped.
struct layout_budget {
	uint64_t glyphs, lookups;
};

constexpr uint64_t LAYOUT_GLYPHS_A_CHARACTER = 64;  // HarfBuzz's own factor
constexpr uint64_t LAYOUT_GLYPHS_AT_LEAST = 16384;  // and its least
// Four times the most a real font needs: Noto Sans Siddham's lookups walk
// 62 glyphs a character of its text, Noto Serif Devanagari's 48, Tibetan's
// 34, DejaVu Sans's 8.
constexpr uint64_t LAYOUT_LOOKUPS_A_CHARACTER = 256;
constexpr uint32_t LAYOUT_LOOKUPS_UNCOUNTED = 128;

static layout_budget shaping_budget(size_t code_points)
{
	return layout_budget{LAYOUT_GLYPHS_A_CHARACTER * code_points + LAYOUT_GLYPHS_AT_LEAST,
	                   LAYOUT_LOOKUPS_A_CHARACTER * (code_points + 64)};
}

// HarfBuzz's message at each lookup it is about to apply: false skips it.
static hb_bool_t lookup_budget(hb_buffer_t *b, hb_font_t *, const char *message, void *data)
{
	if (strncmp(message, "start lookup", 12) != 0)
		return true;
	uint64_t *left = (uint64_t *)data;
	const uint64_t cost = std::max<uint64_t>(hb_buffer_get_length(b), 1);
	if (*left < cost)
		return false;
	*left -= cost;
	return true;
}

// cps[start, end) of p a glyph a character, each its own advance: what a
// run gets once the text's shaping budget is spent.
static void set_unshaped(layout_paragraph *p, size_t start, size_t end, bool rtl, ren_font *font)
{
	const size_t first = p->items.size();
	for (size_t k = start; k < end; k++) {
		const size_t i = rtl ? end - 1 - (k - start) : k;
		const int idx = atlas_glyph_index(font->face, p->cps[i]);
		int advance;
		stbtt_GetGlyphHMetrics(&font->face->stb, sfnt_metrics_glyph(&font->face->stb, &font->face->tables, idx),
		                       &advance, nullptr);
		p->items.push_back(layout_item{font, (uint32_t)idx, (uint32_t)i, (float)advance * font->scale, 0, 0});
	}
	p->runs.push_back(layout_run{first, p->items.size() - first, start, end, rtl});
}

// Shapes cps[start, end) of p with HarfBuzz in one direction, script and
// font, appending its items, within the text's budget.
static void shape(layout_paragraph *p, size_t start, size_t end, bool rtl, hb_script_t script, ren_font *font,
                  const ren_style *s, layout_budget *budget)
{
	const uint64_t most = std::max(LAYOUT_GLYPHS_A_CHARACTER * (end - start), LAYOUT_GLYPHS_AT_LEAST);
	if (budget->glyphs < most) {
		set_unshaped(p, start, end, rtl, font);
		return;
	}
	hb_buffer_t *b = font->r->buffer;
	hb_buffer_clear_contents(b);
	hb_buffer_add_utf32(b, p->cps.data(), (int)p->cps.size(), (unsigned)start, (int)(end - start));
	hb_buffer_set_direction(b, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
	hb_buffer_set_script(b, script);
	if (s->language != nullptr)
		hb_buffer_set_language(b, hb_language_from_string(s->language, -1));
	hb_buffer_guess_segment_properties(b);
	hb_feature_t features[3];
	unsigned n = 0;
	if (s->flags & REN_NO_KERNING)
		features[n++] = hb_feature_t{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
	if (s->flags & REN_NO_LIGATURES) {
		features[n++] = hb_feature_t{HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
		features[n++] = hb_feature_t{HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
	}
	// HarfBuzz's messages, which the lookup budget needs, double its time:
	// they are on only for a font of more lookups than text fonts have
	// (DejaVu Sans 56, Noto Sans 52; Noto Serif Tibetan, the most of
	// Debian's, 1,184). Below that a text costs at most those lookups over
	// its buffers.
	const bool counted = font->face->lookups > LAYOUT_LOOKUPS_UNCOUNTED;
	if (counted)
		hb_buffer_set_message_func(b, lookup_budget, &budget->lookups, nullptr);
	hb_shape(font->hb, b, features, n);
	if (counted)
		hb_buffer_set_message_func(b, nullptr, nullptr, nullptr);
	unsigned count;
	const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, &count);
	const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, nullptr);
	const size_t first = p->items.size();
	// With its messages on, HarfBuzz lets a buffer grow past its own
	// limit; the run keeps no more than that.
	count = (unsigned)std::min<uint64_t>(count, most);
	for (unsigned i = 0; i < count; i++) {
		const float sc = font->scale;
		p->items.push_back(layout_item{font, info[i].codepoint, info[i].cluster, (float)pos[i].x_advance * sc,
		                             (float)pos[i].x_offset * sc, (float)pos[i].y_offset * sc});
	}
	p->runs.push_back(layout_run{first, p->items.size() - first, start, end, rtl});
	budget->glyphs -= std::min<uint64_t>(budget->glyphs, count);
}

// Splits p into runs of one direction (from the bidirectional levels),
// script (common and inherited characters joining their neighbours) and
// font, and shapes each.
static void shape_paragraph(ren_font *f, layout_paragraph *p, const UBiDi *bidi, const ren_style *s,
                            layout_budget *budget)
{
	const size_t n = p->cps.size();
	hb_unicode_funcs_t *ufuncs = hb_unicode_funcs_get_default();
	std::vector<hb_script_t> scripts(n);
	hb_script_t last = HB_SCRIPT_INVALID;
	for (size_t i = 0; i < n; i++) {
		const hb_script_t sc = hb_unicode_script(ufuncs, p->cps[i]);
		const bool joins = sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN;
		scripts[i] = joins ? last : sc;
		if (!joins)
			last = sc;
	}
	// Leading common characters take the first real script after them.
	hb_script_t next = HB_SCRIPT_COMMON;
	for (size_t i = n; i-- > 0;)
		if (scripts[i] == HB_SCRIPT_INVALID)
			scripts[i] = next;
		else
			next = scripts[i];
	size_t start = 0;
	ren_font *run_font = nullptr;
	UBiDiLevel run_level = 0;
	for (size_t i = 0; i <= n; i++) {
		UBiDiLevel level = 0;
		ren_font *font = nullptr;
		if (i < n) {
			level = bidi != nullptr ? ubidi_getLevelAt(bidi, p->at16[i]) : 0;
			font = font_for(f, p->cps[i]);
			// A space stays in the run it is in, whatever its font.
			if (i > start && is_space(p->cps[i]) && font == f)
				font = run_font;
		}
		if (i > start && (i == n || level != run_level || font != run_font || scripts[i] != scripts[start])) {
			shape(p, start, i, (run_level & 1) != 0, scripts[start], run_font, s, budget);
			start = i;
		}
		run_font = font, run_level = level;
	}
	p->advance.assign(n, 0.0f);
	for (const layout_item &it : p->items)
		if (it.cluster < n)
			p->advance[it.cluster] += it.advance;
}

// A line: code points [start, end) of its paragraph and the width it
// takes, trailing spaces left out.
struct layout_line {
	size_t start, end;
	float width;
};

// The paragraph's lines: all of it, or broken at the line-breaking
// algorithm's opportunities (ICU's) to fit wrap, a word wider than wrap
// broken where it overflows.
static void break_lines(const layout_paragraph *p, float wrap, float tab, std::vector<layout_line> *lines)
{
	const size_t n = p->cps.size();
	// The pen's run over [a, b) as emit_line moves it: tabs to their stops,
	// other control characters nothing. A line that breaks to wrap leaves
	// its spaces at the end out (trim).
	const auto run = [&](size_t a, size_t b, bool trim) {
		while (trim && b > a && is_space(p->cps[b - 1]))
			b--;
		double pen = 0;
		for (size_t i = a; i < b; i++)
			if (p->cps[i] == '\t')
				pen = (std::floor(pen / tab + 1e-6) + 1) * tab;
			else if (!is_control(p->cps[i]))
				pen += p->advance[i];
		return (float)pen;
	};
	const auto width = [&](size_t a, size_t b) { return run(a, b, true); };
	if (wrap <= 0 || n == 0) {
		lines->push_back(layout_line{0, n, run(0, n, false)});
		return;
	}
	std::vector<size_t> breaks; // code point offsets where a line may start
	UErrorCode e = U_ZERO_ERROR;
	UBreakIterator *it = ubrk_open(UBRK_LINE, nullptr, p->utf16.data(), (int32_t)p->utf16.size(), &e);
	if (U_SUCCESS(e)) {
		size_t cp = 0;
		for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
			while (cp < n && p->at16[cp] < b)
				cp++;
			breaks.push_back(cp);
		}
		ubrk_close(it);
	} else {
		breaks.push_back(n);
	}
	size_t start = 0, fit = 0; // the line so far, and its last break that fits
	for (size_t k = 0; k < breaks.size();) {
		const size_t b = breaks[k];
		if (width(start, b) <= wrap || b == start) {
			fit = b;
			k++;
			if (b == n)
				break;
			continue;
		}
		if (fit > start) { // the line ends at the last break that fitted
			lines->push_back(layout_line{start, fit, width(start, fit)});
			start = fit;
			continue;
		}
		// A word wider than the line: cut where it overflows, a code point
		// at least.
		size_t cut = start + 1;
		while (cut < b && width(start, cut + 1) <= wrap)
			cut++;
		lines->push_back(layout_line{start, cut, width(start, cut)});
		start = fit = cut;
	}
	// The last line ends the paragraph, not a wrap: its spaces count.
	if (start < n || lines->empty())
		lines->push_back(layout_line{start, n, run(start, n, false)});
}

// Lays out one line of p in display order from pen x at baseline: the
// bidirectional algorithm's visual runs, each run's shaped glyphs in their
// order. Tabs go to the next stop of four spaces from the line's start;
// other control characters draw nothing.
static void emit_line(const layout_paragraph *p, UBiDi *bidi, const layout_line &l, double x,
                      double baseline, float tab, std::vector<layout_glyph> *out)
{
	std::vector<std::pair<size_t, size_t>> visual; // code point ranges, left to right
	std::vector<bool> rtl;
	UErrorCode e = U_ZERO_ERROR;
	UBiDi *line = bidi != nullptr ? ubidi_openSized((int32_t)p->utf16.size(), 0, &e) : nullptr;
	if (line != nullptr && l.end > l.start) {
		ubidi_setLine(bidi, p->at16[l.start], p->at16[l.end], line, &e);
		const int32_t runs = U_SUCCESS(e) ? ubidi_countRuns(line, &e) : 0;
		for (int32_t r = 0; r < runs && U_SUCCESS(e); r++) {
			int32_t start16, len16;
			const UBiDiDirection d = ubidi_getVisualRun(line, r, &start16, &len16);
			start16 += p->at16[l.start];
			size_t a = l.start, b;
			while (a < l.end && p->at16[a] < start16)
				a++;
			for (b = a; b < l.end && p->at16[b] < start16 + len16;)
				b++;
			visual.emplace_back(a, b);
			rtl.push_back(d == UBIDI_RTL);
		}
	}
	if (line != nullptr)
		ubidi_close(line);
	if (visual.empty()) {
		visual.emplace_back(l.start, l.end);
		rtl.push_back(false);
	}
	double pen = x;
	for (size_t v = 0; v < visual.size(); v++) {
		const auto [a, b] = visual[v];
		const size_t nruns = p->runs.size();
		for (size_t i = 0; i < nruns; i++) {
			const layout_run &run = p->runs[rtl[v] ? nruns - 1 - i : i];
			if (run.end <= a || run.start >= b)
				continue;
			for (size_t g = run.first; g < run.first + run.count; g++) {
				const layout_item &it = p->items[g];
				if (it.cluster < a || it.cluster >= b)
					continue;
				const uint32_t cp = p->cps[it.cluster];
				if (cp == '\t') {
					pen = x + (std::floor((pen - x) / tab + 1e-6) + 1) * tab;
					continue;
				}
				if (is_control(cp))
					continue;
				ren_font *f = it.font;
				const uint32_t index = it.index < (uint32_t)f->face->stb.numGlyphs ? it.index : 0;
				out->push_back(layout_glyph{f, index, it.cluster, pen + it.dx, baseline - it.dy, it.advance});
				pen += it.advance;
			}
		}
	}
}

// Code points of utf8, and where hard line breaks end each paragraph:
// U+000A, CR LF as one, CR, U+2028, U+2029.
static void paragraphs(const char *utf8, std::vector<std::vector<uint32_t>> *out)
{
	out->emplace_back();
	uint32_t prev = 0;
	for (size_t off = 0;;) {
		uint_least32_t cp;
		const size_t n = grapheme_decode_utf8(utf8 + off, SIZE_MAX, &cp);
		if (n == 0 || cp == 0)
			break;
		off += n;
		if (cp == '\n' && prev == '\r') {
			prev = 0;
			continue;
		}
		prev = cp;
		if (cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029)
			out->emplace_back();
		else
			out->back().push_back(cp);
	}
}

// Lays out utf8 from (x, y) as the style sets it, into the sink; *extent,
// if not null, gets the longest line's advance and the line count.
static void lay_out(ren_font *f, const char *utf8, const ren_style *s, std::vector<layout_glyph> *out,
                    ren_extent *extent)
{
	const float x = 0, y = 0; // the caller adds the text's own
	std::vector<std::vector<uint32_t>> paras;
	paragraphs(utf8, &paras);
	const ren_metrics m = {f->ascent, f->descent, f->line_gap, f->ascent - f->descent + f->line_gap};
	int space_idx = atlas_glyph_index(f->face, ' ');
	int space_adv;
	stbtt_GetGlyphHMetrics(&f->face->stb, space_idx, &space_adv, nullptr);
	const float tab = std::max(1.0f, 4.0f * (float)space_adv * f->scale);

	size_t code_points = 0;
	for (const std::vector<uint32_t> &para : paras)
		code_points += para.size();
	layout_budget budget = shaping_budget(code_points);

	// Every line first, for their count and the widest.
	std::vector<layout_paragraph> ps(paras.size());
	std::vector<UBiDi *> bidis(paras.size(), nullptr);
	std::vector<std::vector<layout_line>> lines(paras.size());
	size_t count = 0;
	float widest = 0;
	for (size_t i = 0; i < paras.size(); i++) {
		layout_paragraph &p = ps[i];
		p.cps = std::move(paras[i]);
		for (uint32_t cp : p.cps) {
			p.at16.push_back((int32_t)p.utf16.size());
			if (cp > 0xFFFF) {
				p.utf16.push_back((UChar)(0xD7C0 + (cp >> 10)));
				p.utf16.push_back((UChar)(0xDC00 | (cp & 0x3FF)));
			} else {
				p.utf16.push_back((UChar)cp);
			}
		}
		p.at16.push_back((int32_t)p.utf16.size());
		UErrorCode e = U_ZERO_ERROR;
		bidis[i] = ubidi_openSized((int32_t)p.utf16.size(), 0, &e);
		if (bidis[i] != nullptr)
			ubidi_setPara(bidis[i], p.utf16.data(), (int32_t)p.utf16.size(), UBIDI_DEFAULT_LTR, nullptr, &e);
		if (U_FAILURE(e) && bidis[i] != nullptr) {
			ubidi_close(bidis[i]);
			bidis[i] = nullptr;
		}
		shape_paragraph(f, &p, bidis[i], s, &budget);
		break_lines(&p, s->wrap_width, tab, &lines[i]);
		count += lines[i].size();
		for (const layout_line &l : lines[i])
			widest = std::max(widest, l.width);
	}
	const float height = (float)count * m.line_height;
	double baseline = y;
	switch (s->valign) {
	case REN_VALIGN_BASELINE: break;
	case REN_VALIGN_MIDDLE: baseline = y - height / 2 + m.ascent; break;
	case REN_VALIGN_BOTTOM: baseline = y - height + m.ascent; break;
	default: baseline = y + m.ascent; break;
	}
	for (size_t i = 0; i < ps.size(); i++) {
		for (const layout_line &l : lines[i]) {
			const float box = s->wrap_width > 0 ? s->wrap_width : 0;
			const double room = box - l.width; // with no box, about the pen's x
			const double lx = s->align == REN_ALIGN_CENTER ? x + room / 2
			                : s->align == REN_ALIGN_RIGHT  ? x + room
			                                               : (double)x;
			emit_line(&ps[i], bidis[i], l, lx, baseline, tab, out);
			baseline += m.line_height;
		}
		if (bidis[i] != nullptr)
			ubidi_close(bidis[i]);
	}
	if (extent != nullptr) {
		extent->advance = widest;
		extent->lines = (int)count;
		extent->height = height;
	}
}

// Kept layouts

// The key of a layout, in pieces as a look-up finds them: the style's
// fields that set the text (all but its colour and clip), its language,
// then the text. A kept layout holds them as one string; a look-up hashes
// and compares the pieces, copying nothing.
struct layout_key {
	char head[sizeof(float) + 3 * sizeof(int)]; // wrap width, align, valign, flags
	std::string_view language, text;
	uint64_t hash;
};

static layout_key layout_key_of(const char *utf8, const ren_style *s)
{
	layout_key k;
	const int ints[3] = {s->align, s->valign, (int)s->flags};
	memcpy(k.head, &s->wrap_width, sizeof(float));
	memcpy(k.head + sizeof(float), ints, sizeof ints);
	k.language = s->language != nullptr ? s->language : "";
	k.text = utf8;
	const std::hash<std::string_view> h;
	k.hash = h(k.text);
	for (const size_t part : {h(std::string_view(k.head, sizeof k.head)), h(k.language)})
		k.hash = (k.hash ^ part) * 0x100000001B3u; // each piece in its place
	return k;
}

static bool layout_key_is(const std::string &key, const layout_key &k)
{
	const size_t head = sizeof k.head, lang = k.language.size();
	return key.size() == head + lang + 1 + k.text.size() && memcmp(key.data(), k.head, head) == 0 &&
	       key.compare(head, lang, k.language) == 0 && key[head + lang] == '\0' &&
	       key.compare(head + lang + 1, std::string::npos, k.text) == 0;
}

static void layout_unlink(layout_cache *c, layout_kept *l)
{
	(l->newer != nullptr ? l->newer->older : c->newest) = l->older;
	(l->older != nullptr ? l->older->newer : c->oldest) = l->newer;
	l->newer = l->older = nullptr;
}

static void layout_link_newest(layout_cache *c, layout_kept *l)
{
	l->older = c->newest;
	l->newer = nullptr;
	(c->newest != nullptr ? c->newest->newer : c->oldest) = l;
	c->newest = l;
}

static void layout_drop(layout_cache *c, layout_kept *l)
{
	layout_unlink(c, l);
	c->bytes -= l->bytes;
	c->by_hash.erase(l->hash);
}

// The bytes keeping l holds: the map's node (its link, key and record),
// up to two buckets (the map grows by doubling them), and each buffer the
// record owns, every allocation with the allocator's header.
static size_t layout_bytes(const layout_kept &l)
{
	constexpr size_t header = 2 * sizeof(void *);
	constexpr size_t node =
	    header + sizeof(void *) + sizeof(std::pair<const uint64_t, layout_kept>) + 2 * sizeof(void *);
	const auto buffer = [](size_t bytes) { return bytes > 0 ? header + bytes : 0; };
	return node + buffer(l.glyphs.capacity() * sizeof(layout_glyph)) + buffer(l.key.capacity() + 1) +
	       buffer(l.fallbacks.capacity() * sizeof(ren_font *));
}

// The font's layout of utf8 in style s: a kept one, or laid out now and
// kept when it fits the font's limit, the least recently used forgotten
// to make room; one larger than the limit is laid out into *unkept.
// Shaping and breaking a paragraph cost more than drawing it, so a UI's
// labels redrawn each frame are laid out once.
static const layout_kept &layout_of(ren_font *f, const char *utf8, const ren_style *s, layout_kept *unkept)
{
	layout_cache *c = &f->layouts;
	const layout_key k = layout_key_of(utf8, s);
	const auto it = c->by_hash.find(k.hash);
	if (it != c->by_hash.end() && layout_key_is(it->second.key, k)) {
		layout_unlink(c, &it->second);
		layout_link_newest(c, &it->second);
		return it->second;
	}
	layout_kept l{};
	lay_out(f, utf8, s, &l.glyphs, &l.extent);
	// Every fallback a glyph came from: only those can change this layout
	// as they close (a fallback no code point was taken from changes none).
	const ren_font *last = f;
	for (const layout_glyph &g : l.glyphs) {
		if (g.font != last && g.font != f &&
		    std::find(l.fallbacks.begin(), l.fallbacks.end(), g.font) == l.fallbacks.end())
			l.fallbacks.push_back(g.font);
		last = g.font;
	}
	const size_t glyphs_only = l.glyphs.size() * sizeof(layout_glyph) + k.text.size();
	if (glyphs_only > c->limit) {
		*unkept = std::move(l);
		return *unkept;
	}
	l.glyphs.shrink_to_fit();
	l.key.reserve(sizeof k.head + k.language.size() + 1 + k.text.size());
	l.key.append(k.head, sizeof k.head).append(k.language).append(1, '\0').append(k.text);
	l.hash = k.hash;
	l.bytes = layout_bytes(l);
	if (l.bytes > c->limit) {
		*unkept = std::move(l);
		return *unkept;
	}
	if (it != c->by_hash.end()) // another text of the same hash
		layout_drop(c, &it->second);
	while (c->bytes + l.bytes > c->limit)
		layout_drop(c, c->oldest);
	layout_kept &kept = c->by_hash.emplace(k.hash, std::move(l)).first->second;
	c->bytes += kept.bytes;
	layout_link_newest(c, &kept);
	return kept;
}

void layout_forget(ren_font *f, const ren_font *fallback)
{
	layout_cache *c = &f->layouts;
	for (layout_kept *l = c->oldest; l != nullptr;) {
		layout_kept *newer = l->newer;
		if (std::find(l->fallbacks.begin(), l->fallbacks.end(), fallback) != l->fallbacks.end())
			layout_drop(c, l);
		l = newer;
	}
}

void layout_forget_all(ren_font *f)
{
	f->layouts.by_hash.clear();
	f->layouts.newest = f->layouts.oldest = nullptr;
	f->layouts.bytes = 0;
}

bool layout_is_kept(const ren_font *f, const char *utf8, const ren_style *s)
{
	const layout_key k = layout_key_of(utf8, s != nullptr ? s : &LAYOUT_WHITE);
	const auto it = f->layouts.by_hash.find(k.hash);
	return it != f->layouts.by_hash.end() && layout_key_is(it->second.key, k);
}

static int draw(ren_font *f, const char *utf8, float x, float y, const ren_style *s)
{
	f->spent = font_draw_cost{};
	for (ren_font *b : f->fallbacks)
		b->spent = font_draw_cost{};
	layout_kept unkept;
	for (const layout_glyph &g : layout_of(f, utf8, s, &unkept).glyphs) {
		const atlas_glyph *cached = atlas_glyph_of(g.font, g.index);
		if (cached->w > 0 && cached->placed)
			atlas_push_quad(g.font, cached, pixel(x + g.x), pixel(y + g.y), s);
	}
	return 0;
}

// Whether a draw or measure takes style s: every field within what it
// defines, no clip side negative, a wrap width finite and not negative.
static bool layout_style_ok(const ren_style *s)
{
	return (s->clip == nullptr || (s->clip->w >= 0 && s->clip->h >= 0)) && std::isfinite(s->wrap_width) &&
	       s->wrap_width >= 0 && s->align >= REN_ALIGN_LEFT && s->align <= REN_ALIGN_RIGHT &&
	       s->valign >= REN_VALIGN_TOP && s->valign <= REN_VALIGN_BOTTOM && (s->flags & ~LAYOUT_FLAGS) == 0;
}

int ren_measure(ren_font *f, const char *utf8, const ren_style *style, ren_extent *out)
{
	const ren_style *s = style != nullptr ? style : &LAYOUT_WHITE;
	if (f == nullptr || utf8 == nullptr || out == nullptr || !layout_style_ok(s)) {
		fail(REN_INVAL);
		return -1;
	}
	try {
		layout_kept unkept;
		const layout_kept &l = layout_of(f, utf8, s, &unkept);
		*out = l.extent;
		// The ink of the glyphs as the draw lights them.
		bool inked = false;
		int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
		atlas_measure_begin(f);
		for (const layout_glyph &g : l.glyphs) {
			ren_rect ink;
			if (!atlas_glyph_ink(g.font, g.index, &ink))
				continue;
			const int64_t gx0 = (int64_t)pixel(g.x) + ink.x, gy0 = (int64_t)pixel(g.y) + ink.y;
			const int64_t gx1 = gx0 + ink.w, gy1 = gy0 + ink.h;
			x0 = inked ? std::min(x0, gx0) : gx0, y0 = inked ? std::min(y0, gy0) : gy0;
			x1 = inked ? std::max(x1, gx1) : gx1, y1 = inked ? std::max(y1, gy1) : gy1;
			inked = true;
		}
		out->ink = inked ? layout_rect(x0, y0, x1, y1) : ren_rect{0, 0, 0, 0};
		return 0;
	} catch (const std::bad_alloc &) {
		errno = ENOMEM;
		fail(REN_ERRNO);
		return -1;
	}
}

std::vector<layout_placed> layout_glyphs(ren_font *f, const char *utf8, float x, float y, const ren_style *s)
{
	std::vector<layout_placed> placed;
	layout_kept unkept;
	for (const layout_glyph &g : layout_of(f, utf8, s != nullptr ? s : &LAYOUT_WHITE, &unkept).glyphs)
		placed.push_back(layout_placed{g.font, g.index, g.cluster, pixel(x + g.x), pixel(y + g.y), g.advance});
	return placed;
}

int ren_draw(ren_font *f, const char *utf8, float x, float y, const ren_style *style)
{
	const ren_style *s = style != nullptr ? style : &LAYOUT_WHITE;
	if (f == nullptr || utf8 == nullptr || !std::isfinite(x) || !std::isfinite(y) || !layout_style_ok(s)) {
		fail(REN_INVAL);
		return -1;
	}
	const size_t start = f->queue.size();
	try {
		return draw(f, utf8, x, y, s);
	} catch (const std::bad_alloc &) {
		f->queue.resize(std::min(start, f->queue.size()));
		errno = ENOMEM;
		fail(REN_ERRNO);
		return -1;
	}
}
