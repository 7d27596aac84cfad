#include "layout.hpp"

#include "atlas.hpp"
#include "error.hpp"
#include "renderer.hpp"
#include "util.hpp"

#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

static void fail(REN_ERR code)
{
	ren_set_error(code);
}

// Far past any viewport: places beyond are held there.
constexpr int64_t LAYOUT_FAR = 1 << 30;

// A pen coordinate as a pixel, held within +-2^40.
static int64_t pixel(double v)
{
	constexpr double far = (double)(1ll << 40);
	return (int64_t)std::floor(std::clamp(v, -far, far) + 0.5);
}

// A draw's pen, split into the whole pixels its glyphs' places are
// counted from and the fractions past them, which place the glyphs: a
// draw at another pen with the same fractions sets every glyph the same
// whole pixels further. A pen past LAYOUT_FAR has no whole part.
struct layout_origin {
	int64_t x, y;
	double fx, fy;
};

static layout_origin origin_of(float x, float y)
{
	layout_origin o = {0, 0, x, y};
	if (std::fabs(x) < (float)LAYOUT_FAR && std::fabs(y) < (float)LAYOUT_FAR) {
		o.x = (int64_t)std::floor(x), o.y = (int64_t)std::floor(y);
		o.fx = x - (double)o.x, o.fy = y - (double)o.y;
	}
	return o;
}

// A place rel pixels past whole, within the int range.
static int place_at(int64_t whole, int64_t rel)
{
	return (int)std::clamp(whole + rel, -LAYOUT_FAR, LAYOUT_FAR);
}

// The box from (x0, y0) to (x1, y1), each side cut to the int range.
static ren_rect layout_rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
	const auto in = [](int64_t v) { return (int)std::clamp<int64_t>(v, INT_MIN, INT_MAX); };
	return ren_rect{in(x0), in(y0), in(x1 - x0), in(y1 - y0)};
}

// Layout: text as the font sets it

// A run shaped in one direction, script and font: glyphs [first, end) of
// the layout, in visual order, of code points [from, to) of its paragraph.
struct layout_run {
	size_t first, end, from, to;
	ren_font *font;
	bool rtl;
};

// The paragraph being laid out: the code points between hard line breaks,
// their UTF-16 for ICU, their runs once shaped. One is reused for every
// paragraph of a text, each laid out into lines before the next is read.
struct layout_paragraph {
	std::vector<uint32_t> cps;
	std::vector<UChar> utf16;
	std::vector<int32_t> at16; // each code point's UTF-16 offset, and the end; empty when each is one unit
	std::vector<float> advance; // the advance of each code point's clusters
	std::vector<layout_run> runs;
	UBiDi *bidi; // its levels; null when every level is 0
};

static int32_t unit_of(const layout_paragraph &p, size_t i)
{
	return p.at16.empty() ? (int32_t)i : p.at16[i];
}

// The code point at or after UTF-16 offset u.
static size_t code_point_at(const layout_paragraph &p, int32_t u)
{
	if (p.at16.empty())
		return (size_t)u;
	return (size_t)(std::lower_bound(p.at16.begin(), p.at16.end() - 1, u) - p.at16.begin());
}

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
	bool skipped; // a lookup was skipped: what was shaped since is not to be kept
};

constexpr uint64_t LAYOUT_GLYPHS_A_CHARACTER = 64;  // HarfBuzz's own factor
constexpr uint64_t LAYOUT_GLYPHS_AT_LEAST = 16384;  // and its least
// Four times the most a real font needs: Noto Sans Siddham's lookups walk
// 62 glyphs a character of its text, Noto Serif Devanagari's 48, Tibetan's
// 34, DejaVu Sans's 8.
constexpr uint64_t LAYOUT_LOOKUPS_A_CHARACTER = 256;
constexpr uint32_t LAYOUT_LOOKUPS_UNCOUNTED = 128;
// A run longer than this many code points is shaped a window at a time,
// each cut where HarfBuzz says the glyphs on both sides are the same
// shaped apart, at least this far from the window's open side: a buffer's
// memory stays that of a window however long the run.
constexpr size_t LAYOUT_WINDOW = 4096;
constexpr size_t LAYOUT_WINDOW_CONTEXT = 64;

static layout_budget shaping_budget(size_t code_points)
{
	return layout_budget{LAYOUT_GLYPHS_A_CHARACTER * code_points + LAYOUT_GLYPHS_AT_LEAST,
	                   LAYOUT_LOOKUPS_A_CHARACTER * (code_points + 64), false};
}

// HarfBuzz's message at each lookup it is about to apply: false skips it.
static hb_bool_t lookup_budget(hb_buffer_t *b, hb_font_t *, const char *message, void *data)
{
	if (strncmp(message, "start lookup", 12) != 0)
		return true;
	layout_budget *budget = (layout_budget *)data;
	const uint64_t cost = std::max<uint64_t>(hb_buffer_get_length(b), 1);
	if (budget->lookups < cost) {
		budget->skipped = true;
		return false;
	}
	budget->lookups -= cost;
	return true;
}

// A glyph of code point cluster of p; a tab or control character's is
// marked for the walk.
static void add_glyph(layout_kept *l, const layout_paragraph &p, uint32_t index, uint32_t cluster, float advance,
                      float dx, float dy)
{
	const uint32_t cp = cluster < p.cps.size() ? p.cps[cluster] : 0;
	if (cp == '\t')
		index = LAYOUT_TAB;
	else if (is_control(cp))
		index = LAYOUT_NOTHING;
	l->glyphs.push_back(layout_glyph{index, cluster, advance, dx, dy});
}

// cps[a, b) of p a glyph a character, each its own advance: what a run
// gets once the text's shaping budget is spent.
static void set_unshaped(layout_kept *l, const layout_paragraph &p, size_t a, size_t b, bool rtl, ren_font *font)
{
	for (size_t k = a; k < b; k++) {
		const size_t i = rtl ? b - 1 - (k - a) : k;
		const int idx = atlas_glyph_index(font->face, p.cps[i]);
		int advance;
		stbtt_GetGlyphHMetrics(&font->face->stb, sfnt_metrics_glyph(&font->face->stb, &font->face->tables, idx),
		                       &advance, nullptr);
		add_glyph(l, p, (uint32_t)idx, (uint32_t)i, (float)advance * font->scale, 0, 0);
	}
}

// Shapes the window cps[a, b) of a run of p, and keeps its glyphs from the
// run's start edge (a for left to right, b for right to left) to a cut,
// or all of them when whole: returns the cut, where the rest of the run
// starts, or the window's start edge (nothing kept) when it has none.
static size_t shape_window(layout_kept *l, const layout_paragraph &p, size_t a, size_t b, bool whole, bool rtl,
                           hb_script_t script, ren_font *font, const ren_style *s, layout_budget *budget)
{
	const uint64_t most = std::max(LAYOUT_GLYPHS_A_CHARACTER * (b - a), LAYOUT_GLYPHS_AT_LEAST);
	if (budget->glyphs < most) {
		set_unshaped(l, p, a, b, rtl, font);
		return rtl ? a : b;
	}
	hb_buffer_t *buf = font->r->buffer;
	hb_buffer_clear_contents(buf);
	hb_buffer_add_utf32(buf, p.cps.data(), (int)p.cps.size(), (unsigned)a, (int)(b - a));
	hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
	hb_buffer_set_script(buf, script);
	if (s->language != nullptr)
		hb_buffer_set_language(buf, hb_language_from_string(s->language, -1));
	hb_buffer_guess_segment_properties(buf);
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
		hb_buffer_set_message_func(buf, lookup_budget, budget, nullptr);
	hb_shape(font->hb, buf, features, n);
	if (counted)
		hb_buffer_set_message_func(buf, nullptr, nullptr, nullptr);
	unsigned count;
	const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &count);
	const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, nullptr);
	// With its messages on, HarfBuzz lets a buffer grow past its own
	// limit; the run keeps no more than that.
	budget->glyphs -= std::min<uint64_t>(budget->glyphs, count);
	count = (unsigned)std::min<uint64_t>(count, most);
	// The glyphs kept: those of the clusters before the cut, which come
	// first in either direction. The cut is the start of a cluster no
	// glyph of which is unsafe to break at, the last one (left to right)
	// or the first (right to left) within the window's context of its open
	// side.
	size_t cut = rtl ? a : b;
	unsigned keep = count;
	if (!whole) {
		cut = rtl ? b : a, keep = 0;
		for (unsigned i = 0; i < count;) {
			const uint32_t c = info[i].cluster;
			unsigned j = i;
			bool safe = true;
			for (; j < count && info[j].cluster == c; j++)
				safe = safe && !(hb_glyph_info_get_glyph_flags(&info[j]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK);
			if (!rtl && safe && c > a && c + LAYOUT_WINDOW_CONTEXT <= b)
				cut = c, keep = i; // the clusters before c
			if (rtl && safe && c >= a + LAYOUT_WINDOW_CONTEXT && c < b)
				cut = c, keep = j; // c and those after it
			i = j;
		}
	}
	for (unsigned i = 0; i < keep; i++) {
		const float sc = font->scale;
		add_glyph(l, p, info[i].codepoint, info[i].cluster, (float)pos[i].x_advance * sc, (float)pos[i].x_offset * sc,
		          (float)pos[i].y_offset * sc);
	}
	return cut;
}

// Shapes cps[from, to) of p, of one run, into the layout's glyphs: a
// window at a time from the run's start edge, so that the glyphs come in
// visual order; one with nowhere to cut is shaped again twice as long.
static void shape_whole(layout_kept *l, const layout_paragraph &p, size_t from, size_t to, bool rtl,
                        hb_script_t script, ren_font *font, const ren_style *s, layout_budget *budget)
{
	for (size_t lo = from, hi = to, window = LAYOUT_WINDOW; lo < hi;) {
		const bool whole = hi - lo <= window;
		const size_t a = whole || !rtl ? lo : hi - window, b = whole || rtl ? hi : lo + window;
		const size_t cut = shape_window(l, p, a, b, whole, rtl, script, font, s, budget);
		if (cut == (rtl ? hi : lo))
			window *= 2;
		(rtl ? hi : lo) = cut;
	}
}

// Words: a run of a script in which none of its font's lookups reach the
// space is shaped a word at a time, each word (its space after it, and
// any mark on that space) shaped apart as it would be in the run, and
// kept by the font to be set again in any text. A word is kept when HarfBuzz sees it as it
// would in any text: after a space or at the paragraph's start, up to a
// space or the paragraph's end (others, at the run's edges, are shaped
// in place), and no longer than this.
constexpr size_t LAYOUT_WORD_MOST = 64;

// Whether cp holds on to the code point before it: a mark or a format
// character, which a word never starts with.
static bool clings(uint32_t cp)
{
	if (cp < 0x300)
		return false;
	switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), cp)) {
	case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
	case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
	case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
	case HB_UNICODE_GENERAL_CATEGORY_FORMAT: return true;
	default: return false;
	}
}

static void word_unlink(layout_words *w, layout_word *k)
{
	(k->newer != nullptr ? k->newer->older : w->newest) = k->older;
	(k->older != nullptr ? k->older->newer : w->oldest) = k->newer;
	k->newer = k->older = nullptr;
}

static void word_link_newest(layout_words *w, layout_word *k)
{
	k->older = w->newest;
	k->newer = nullptr;
	(w->newest != nullptr ? w->newest->newer : w->oldest) = k;
	w->newest = k;
}

static void word_drop(layout_words *w, layout_word *k)
{
	word_unlink(w, k);
	w->bytes -= k->bytes;
	w->by_hash.erase(k->hash);
}

// The bytes keeping a word holds, counted as a kept layout's are.
static size_t word_bytes(const layout_word &k)
{
	constexpr size_t header = 2 * sizeof(void *);
	constexpr size_t node =
	    header + sizeof(void *) + sizeof(std::pair<const uint64_t, layout_word>) + 2 * sizeof(void *);
	return node + header + k.key.capacity() + 1 + header + k.glyphs.capacity() * sizeof(layout_glyph);
}

// Keeps the glyphs of l from first on, a word shaped at code point a,
// under the key in w's scratch, within limit bytes of words, the least
// recently used forgotten to make room.
static void word_keep(layout_words *w, uint64_t hash, const layout_kept &l, size_t first, size_t a, size_t limit)
{
	layout_word k{};
	k.key = w->key;
	k.hash = hash;
	k.glyphs.assign(l.glyphs.begin() + (ptrdiff_t)first, l.glyphs.end());
	for (layout_glyph &g : k.glyphs)
		g.cluster -= (uint32_t)a;
	k.bytes = word_bytes(k);
	if (k.bytes > limit)
		return;
	const auto it = w->by_hash.find(hash);
	if (it != w->by_hash.end()) // another word of the same hash
		word_drop(w, &it->second);
	while (w->bytes + k.bytes > limit)
		word_drop(w, w->oldest);
	layout_word &kept = w->by_hash.emplace(hash, std::move(k)).first->second;
	w->bytes += kept.bytes;
	word_link_newest(w, &kept);
}

// Shapes cps[from, to) of p, of one run, a word at a time: each kept word
// from the font's words (shaped and kept on a miss), the rest a stretch
// at a time as a whole run would be.
static void shape_words(layout_kept *l, const layout_paragraph &p, size_t from, size_t to, bool rtl,
                        hb_script_t script, ren_font *font, const ren_style *s, layout_budget *budget)
{
	layout_cache *c = &font->layouts;
	layout_words *w = &c->words;
	const size_t n = p.cps.size();
	// The key's head: what else sets the glyphs of the run's words.
	const std::string_view language = s->language != nullptr ? s->language : "";
	const uint32_t head[2] = {(uint32_t)script,
	                          (uint32_t)(rtl ? 1 : 0) | (s->flags & (REN_NO_LIGATURES | REN_NO_KERNING)) << 4};
	w->key.assign((const char *)head, sizeof head).append(language).append(1, '\0');
	const size_t head_size = w->key.size();
	const size_t limit = layout_words_limit(c->limit);
	// The words in visual order, from the run's start edge; the stretch
	// [lo, hi) of words not to be kept so far, shaped as one when a kept
	// word or the run's end comes.
	size_t lo = 0, hi = 0;
	const auto flush = [&] {
		if (lo < hi)
			shape_whole(l, p, lo, hi, rtl, script, font, s, budget);
		lo = hi = 0;
	};
	size_t at = rtl ? to : from;
	while (at != (rtl ? from : to)) {
		size_t a, b; // the next word
		if (!rtl) {
			a = at, b = a + 1;
			while (b < to && !(p.cps[b - 1] == ' ' && !clings(p.cps[b])))
				b++;
			at = b;
		} else {
			b = at, a = b - 1;
			// a word ends after its space, before what does not cling to it
			while (a > from && !(p.cps[a - 1] == ' ' && !clings(p.cps[a])))
				a--;
			at = a;
		}
		const bool after = a == 0 || p.cps[a - 1] == ' ', until = b == n || p.cps[b - 1] == ' ';
		const uint64_t most = std::max<uint64_t>(LAYOUT_GLYPHS_A_CHARACTER * (b - a), LAYOUT_GLYPHS_AT_LEAST);
		if (!after || !until || b - a > LAYOUT_WORD_MOST || budget->glyphs < most) {
			if (lo == hi)
				lo = a, hi = b;
			else
				lo = std::min(lo, a), hi = std::max(hi, b);
			continue;
		}
		flush();
		w->key.resize(head_size);
		const char edges = (char)((a == 0 ? 1 : 0) | (b == n ? 2 : 0));
		w->key.append(1, edges).append((const char *)(p.cps.data() + a), (b - a) * sizeof(uint32_t));
		const uint64_t hash = std::hash<std::string_view>()(w->key);
		const auto it = w->by_hash.find(hash);
		if (it != w->by_hash.end() && it->second.key == w->key) {
			layout_word &k = it->second;
			word_unlink(w, &k);
			word_link_newest(w, &k);
			const size_t first = l->glyphs.size();
			l->glyphs.insert(l->glyphs.end(), k.glyphs.begin(), k.glyphs.end());
			for (size_t g = first; g < l->glyphs.size(); g++)
				l->glyphs[g].cluster += (uint32_t)a;
			budget->glyphs -= std::min<uint64_t>(budget->glyphs, k.glyphs.size());
		} else {
			const size_t first = l->glyphs.size();
			const bool skipped = budget->skipped;
			budget->skipped = false;
			shape_window(l, p, a, b, true, rtl, script, font, s, budget);
			if (!budget->skipped)
				word_keep(w, hash, *l, first, a, limit);
			budget->skipped = budget->skipped || skipped;
		}
	}
	flush();
}

// Whether shaping a run of script in font's face may join a space to its
// neighbours: the face's lookups reach the space in an OpenType script
// HarfBuzz may choose for it (its own tags, else the default's or Latin's).
// The last script's answer is kept.
static bool joins_spaces(ren_font *font, hb_script_t script)
{
	layout_words *w = &font->layouts.words;
	const std::vector<hb_tag_t> &reach = font->face->space_scripts;
	if (reach.empty())
		return false;
	if (w->script == (uint32_t)script && w->script != 0)
		return w->joins;
	hb_tag_t tags[HB_OT_MAX_TAGS_PER_SCRIPT + 3];
	unsigned n = HB_OT_MAX_TAGS_PER_SCRIPT;
	hb_ot_tags_from_script_and_language(script, HB_LANGUAGE_INVALID, &n, tags, nullptr, nullptr);
	tags[n++] = HB_OT_TAG_DEFAULT_SCRIPT, tags[n++] = HB_TAG('d', 'f', 'l', 't'), tags[n++] = HB_TAG('l', 'a', 't', 'n');
	bool joins = reach[0] == RENDERER_EVERY_SCRIPT;
	for (unsigned i = 0; i < n; i++)
		joins = joins || std::find(reach.begin(), reach.end(), tags[i]) != reach.end();
	w->script = (uint32_t)script, w->joins = joins;
	return joins;
}

// Shapes cps[from, to) of p with HarfBuzz in one direction, script and
// font, within the text's budget, into a run of the layout's glyphs: a
// word at a time from the font's words when shaping never joins a space
// to its neighbours, else whole.
static void shape(layout_kept *l, layout_paragraph *p, size_t from, size_t to, bool rtl, hb_script_t script,
                  ren_font *font, const ren_style *s, layout_budget *budget)
{
	const size_t first = l->glyphs.size();
	if (!font->layouts.words.off && layout_words_limit(font->layouts.limit) > 0 && !joins_spaces(font, script))
		shape_words(l, *p, from, to, rtl, script, font, s, budget);
	else
		shape_whole(l, *p, from, to, rtl, script, font, s, budget);
	p->runs.push_back(layout_run{first, l->glyphs.size(), from, to, font, rtl});
}

// Splits p into runs of one direction (from the bidirectional levels),
// script (common and inherited characters joining their neighbours) and
// font, and shapes each; then each code point's advance.
static void shape_paragraph(ren_font *f, layout_kept *l, layout_paragraph *p, const ren_style *s,
                            layout_budget *budget)
{
	const size_t n = p->cps.size(), first = l->glyphs.size();
	hb_unicode_funcs_t *ufuncs = hb_unicode_funcs_get_default();
	const auto joins = [](hb_script_t sc) {
		return sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN;
	};
	// Leading common characters take the first real script after them.
	hb_script_t last = HB_SCRIPT_COMMON;
	for (size_t i = 0; i < n; i++)
		if (!joins(hb_unicode_script(ufuncs, p->cps[i]))) {
			last = hb_unicode_script(ufuncs, p->cps[i]);
			break;
		}
	// The script and font of each ASCII code point, found once a paragraph.
	struct known {
		ren_font *font;
		hb_script_t script;
	} ascii[128] = {};
	const auto know = [&](uint32_t cp) {
		if (cp >= 128)
			return known{font_for(f, cp), hb_unicode_script(ufuncs, cp)};
		if (ascii[cp].font == nullptr)
			ascii[cp] = known{font_for(f, cp), hb_unicode_script(ufuncs, cp)};
		return ascii[cp];
	};
	size_t start = 0;
	ren_font *run_font = nullptr;
	UBiDiLevel run_level = 0;
	hb_script_t run_script = last;
	for (size_t i = 0; i <= n; i++) {
		UBiDiLevel level = 0;
		ren_font *font = nullptr;
		hb_script_t script = last;
		if (i < n) {
			const known k = know(p->cps[i]);
			script = last = joins(k.script) ? last : k.script;
			level = p->bidi != nullptr ? ubidi_getLevelAt(p->bidi, unit_of(*p, i)) : 0;
			font = k.font;
			// A space stays in the run it is in, whatever its font.
			if (i > start && is_space(p->cps[i]) && font == f)
				font = run_font;
		}
		if (i > start && (i == n || level != run_level || font != run_font || script != run_script)) {
			shape(l, p, start, i, (run_level & 1) != 0, run_script, run_font, s, budget);
			start = i;
		}
		if (i == start)
			run_script = script;
		run_font = font, run_level = level;
	}
	p->advance.assign(n, 0.0f);
	for (size_t g = first; g < l->glyphs.size(); g++)
		if (l->glyphs[g].cluster < n)
			p->advance[l->glyphs[g].cluster] += l->glyphs[g].advance;
}

// The pen's run over code points of a paragraph in logical order, as
// breaking sees a line from its start: tabs to their stops, other control
// characters nothing; and the run to the end of the last that is not a
// space, a line's width when it breaks after them.
struct layout_scan {
	size_t at;
	double pen, inked;
};

static void scan_step(const layout_paragraph &p, float tab, layout_scan *s)
{
	const uint32_t cp = p.cps[s->at++];
	if (cp == '\t')
		s->pen = layout_tab_stop(s->pen, tab);
	else if (!is_control(cp))
		s->pen += p.advance[s->at - 1];
	if (!is_space(cp))
		s->inked = s->pen;
}

// A line as breaking gives it: code points [start, end) of its paragraph
// drawn, a line of a wrapped paragraph leaving its spaces at the end out.
struct layout_cut {
	size_t start, end;
};

// The paragraph's lines: all of it, or broken at the line-breaking
// algorithm's opportunities (ICU's, by it) to fit wrap, a word wider than
// wrap broken where it overflows. The pen is scanned once from each
// line's start, and no further than where it overflows.
static void break_lines(const layout_paragraph &p, float wrap, float tab, UBreakIterator *it,
                        std::vector<layout_cut> *lines)
{
	const size_t n = p.cps.size();
	lines->clear();
	if (wrap <= 0 || n == 0 || it == nullptr) {
		lines->push_back(layout_cut{0, n});
		return;
	}
	const auto trimmed = [&](size_t a, size_t b) {
		while (b > a && is_space(p.cps[b - 1]))
			b--;
		return layout_cut{a, b};
	};
	UErrorCode e = U_ZERO_ERROR;
	ubrk_setText(it, p.utf16.data(), (int32_t)p.utf16.size(), &e);
	const auto next_break = [&]() {
		const int32_t u = U_SUCCESS(e) ? ubrk_next(it) : UBRK_DONE;
		return u == UBRK_DONE ? n : std::min(n, code_point_at(p, u));
	};
	size_t start = 0, fit = 0; // the line so far, and its last break that fits
	layout_scan sc = {0, 0, 0};
	for (size_t b = next_break();;) {
		while (sc.at < b && sc.inked <= wrap)
			scan_step(p, tab, &sc);
		if ((sc.at == b && sc.inked <= wrap) || b == start) {
			fit = b;
			if (b == n)
				break;
			b = next_break();
			continue;
		}
		if (fit > start) { // the line ends at the last break that fitted
			lines->push_back(trimmed(start, fit));
			start = fit;
		} else { // a word wider than the line: cut where it overflows, a code point at least
			const size_t cut = std::max(start + 1, sc.at - 1);
			lines->push_back(trimmed(start, cut));
			start = fit = cut;
		}
		sc = layout_scan{start, 0, 0};
	}
	// The last line too leaves its spaces out: a wrapped paragraph's lines
	// keep to the box.
	if (start < n || lines->empty())
		lines->push_back(trimmed(start, n));
}

// Spans of the glyphs of code points [a, b) of p, one direction, in
// visual order: of each run they fall in (the runs found by their code
// points, the glyphs in each by their clusters, which rise left to right
// in a left-to-right run and fall in a right-to-left one).
static void add_spans(layout_kept *l, const layout_paragraph &p, size_t a, size_t b, bool rtl)
{
	const auto lo = std::partition_point(p.runs.begin(), p.runs.end(), [&](const layout_run &r) { return r.to <= a; });
	const auto hi = std::partition_point(lo, p.runs.end(), [&](const layout_run &r) { return r.from < b; });
	for (ptrdiff_t k = 0; k < hi - lo; k++) {
		const layout_run &r = rtl ? *(hi - 1 - k) : *(lo + k);
		const size_t ra = std::max(a, r.from), rb = std::min(b, r.to);
		const auto g0 = l->glyphs.begin() + (ptrdiff_t)r.first, g1 = l->glyphs.begin() + (ptrdiff_t)r.end;
		const auto before = [&](size_t c) {
			return [c, &r](const layout_glyph &g) { return r.rtl ? g.cluster >= c : g.cluster < c; };
		};
		const size_t first = (size_t)(std::partition_point(g0, g1, before(r.rtl ? rb : ra)) - l->glyphs.begin());
		const size_t end = (size_t)(std::partition_point(g0, g1, before(r.rtl ? ra : rb)) - l->glyphs.begin());
		if (r.rtl == rtl) {
			if (first < end)
				l->spans.push_back(layout_span{first, end, r.font, rtl});
		} else { // spaces the line's end put at the paragraph's level: glyph by glyph, the other way
			for (size_t g = end; g-- > first;)
				l->spans.push_back(layout_span{g, g + 1, r.font, rtl});
		}
	}
}

// The line of code points [a, b) of p in visual order, the bidirectional
// algorithm's visual runs (ICU's, on the line object given) each a span
// of each shaping run in it; its width from its walk.
static layout_line emit_line(layout_kept *l, const layout_paragraph &p, UBiDi *line, size_t a, size_t b)
{
	const bool rtl = p.bidi != nullptr && (ubidi_getParaLevel(p.bidi) & 1) != 0;
	layout_line out = {l->spans.size(), 0, 0, 0, 0, rtl, 0, 0, 0, 0};
	UErrorCode e = U_ZERO_ERROR;
	int32_t runs = 0;
	if (p.bidi != nullptr && line != nullptr && a < b) {
		ubidi_setLine(p.bidi, unit_of(p, a), unit_of(p, b), line, &e);
		runs = U_SUCCESS(e) ? ubidi_countRuns(line, &e) : 0;
	}
	if (runs > 0 && U_SUCCESS(e)) {
		for (int32_t r = 0; r < runs; r++) {
			int32_t start16, len16;
			const UBiDiDirection d = ubidi_getVisualRun(line, r, &start16, &len16);
			start16 += unit_of(p, a);
			add_spans(l, p, code_point_at(p, start16), code_point_at(p, start16 + len16), d == UBIDI_RTL);
		}
	} else if (a < b) { // no levels, or ICU could not order the line: in logical order
		const auto lo = std::partition_point(p.runs.begin(), p.runs.end(), [&](const layout_run &r) { return r.to <= a; });
		for (auto r = lo; r != p.runs.end() && r->from < b; ++r)
			add_spans(l, p, std::max(a, r->from), std::min(b, r->to), r->rtl);
	}
	out.end = l->spans.size();
	out.width = (float)layout_walk(*l, out, [](ren_font *, const layout_glyph &, double, double) {});
	out.from = (uint32_t)a, out.to = (uint32_t)b;
	return out;
}

// Direction and alignment

// The base direction ICU gives a paragraph in style s: the style's, or
// (REN_DIR_AUTO) its first strong character's, left to right without one.
static UBiDiLevel base_level(const ren_style *s)
{
	return s->direction == REN_DIR_RTL ? (UBiDiLevel)UBIDI_RTL
	       : s->direction == REN_DIR_LTR ? (UBiDiLevel)UBIDI_LTR
	                                     : (UBiDiLevel)UBIDI_DEFAULT_LTR;
}

// A line's left edge from the pen's x, room being what the box leaves of
// it (with no box, minus its width: alignment about the pen's x). Start
// and end are the paragraph's edges: its right and left in a
// right-to-left one.
static double line_x(int align, bool rtl, double room)
{
	if (align == REN_ALIGN_START)
		align = rtl ? REN_ALIGN_RIGHT : REN_ALIGN_LEFT;
	else if (align == REN_ALIGN_END)
		align = rtl ? REN_ALIGN_LEFT : REN_ALIGN_RIGHT;
	return align == REN_ALIGN_CENTER ? room / 2 : align == REN_ALIGN_RIGHT ? room : 0;
}

// Ellipsis: with REN_ELLIPSIS and a wrap width, a paragraph is one line,
// and one wider than the width is cut at the last grapheme boundary that
// leaves room for the ellipsis at its end edge (its left in a
// right-to-left paragraph). The cut keeps the paragraph's shaping: the
// glyphs shown are those of the clusters before the cut, as the whole
// paragraph shaped them.

// The glyphs a cut line ends in: U+2026 of the font or its first fallback
// that has it, else three full stops.
struct layout_ellipsis {
	ren_font *font;
	uint32_t index;
	int count;
	float advance; // each glyph's
};

static layout_ellipsis ellipsis_of(ren_font *f)
{
	ren_font *font = font_for(f, 0x2026);
	int count = 1;
	uint32_t index = (uint32_t)atlas_glyph_index(font->face, 0x2026);
	if (index == 0) {
		font = font_for(f, '.');
		count = 3;
		index = (uint32_t)atlas_glyph_index(font->face, '.');
	}
	const float advance = (float)hb_font_get_glyph_h_advance(font->hb, index) * font->scale;
	return layout_ellipsis{font, index, count, advance};
}

// The code points of p a cut may fall before, ascending from 0, up to b
// and no further than the first whose text before it, its spaces at the
// end dropped, is wider than room (by the pen's logical scan): the
// grapheme boundaries (ICU's, by it; each code point's when it has none).
// Whether the last is past room. The scan counts a shaping cluster's
// advance at its first code point, so that a boundary inside a cluster (a
// ligature's) is no narrower than the cluster's end: the last point that
// fits is never inside one, and no glyph is cut in two.
static bool cut_points(const layout_paragraph &p, size_t b, double room, float tab, UBreakIterator *it,
                       std::vector<size_t> *points)
{
	const size_t n = p.cps.size();
	UErrorCode e = U_ZERO_ERROR;
	if (it != nullptr)
		ubrk_setText(it, p.utf16.data(), (int32_t)p.utf16.size(), &e);
	const bool graphemes = it != nullptr && U_SUCCESS(e);
	points->assign(1, 0);
	layout_scan sc = {0, 0, 0};
	for (size_t i = 0; i < b;) {
		if (graphemes) {
			const int32_t u = ubrk_following(it, unit_of(p, i));
			i = u == UBRK_DONE ? n : std::max(i + 1, std::min(n, code_point_at(p, u)));
		} else {
			i++;
		}
		if (i > b)
			break;
		while (sc.at < i)
			scan_step(p, tab, &sc);
		points->push_back(i);
		if (sc.inked > room)
			return true;
	}
	return false;
}

// What cutting lines takes, found for a text's first cut and kept for its
// next: the ellipsis, and the scratch of the cut points.
struct layout_cutter {
	layout_ellipsis ellipsis;
	bool ready;
	std::vector<size_t> points;
};

// The line of code points [0, b) of p (its whole paragraph) fitted to
// wrap: as it is when it fits, else cut at the last of the cut points
// whose text, its spaces at the end dropped, leaves room for the ellipsis
// at the end edge. The ellipsis's glyphs are a span of their own font,
// their cluster the first code point not shown, so that the offset past
// them is where the text was cut. The pen is scanned in logical order to
// find the cut and the line's walk confirms it; a cut whose walk is wider
// still (a tab's stop moved by the order) gives way to the one before. No
// cut leaves room when even the ellipsis alone is wider: it is drawn
// alone, past the width.
static layout_line emit_cut_line(layout_kept *l, const layout_paragraph &p, UBiDi *line, size_t b, float wrap,
                                 float tab, ren_font *f, layout_cutter *c)
{
	layout_line out = emit_line(l, p, line, 0, b);
	if (out.width <= wrap)
		return out;
	l->spans.resize(out.first);
	std::unique_ptr<UBreakIterator, layout_breaks_close> &graphemes = f->layouts.graphemes;
	if (!c->ready) {
		if (graphemes == nullptr) {
			UErrorCode e = U_ZERO_ERROR;
			graphemes.reset(ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &e));
			if (U_FAILURE(e))
				graphemes.reset();
		}
		c->ellipsis = ellipsis_of(f);
		c->ready = true;
	}
	const layout_ellipsis &ell = c->ellipsis;
	const std::vector<size_t> *points = &c->points;
	// The last cut point that fits, by the logical scan: the one before the
	// first past the room.
	const bool past =
	    cut_points(p, b, (double)wrap - (double)ell.count * ell.advance, tab, graphemes.get(), &c->points);
	for (size_t k = points->size() - (past && points->size() >= 2 ? 2 : 1);; k--) {
		size_t cut = (*points)[k];
		while (cut > 0 && is_space(p.cps[cut - 1]))
			cut--;
		out = emit_line(l, p, line, 0, cut);
		const size_t first = l->glyphs.size();
		for (int i = 0; i < ell.count; i++)
			l->glyphs.push_back(layout_glyph{ell.index, (uint32_t)cut, ell.advance, 0, 0});
		const layout_span span = {first, l->glyphs.size(), ell.font, out.rtl};
		// Spans run left to right: the end edge is the last span's, or in a
		// right-to-left paragraph the first's.
		if (out.rtl)
			l->spans.insert(l->spans.begin() + (ptrdiff_t)out.first, span);
		else
			l->spans.push_back(span);
		out.end = l->spans.size();
		out.width = (float)layout_walk(*l, out, [](ren_font *, const layout_glyph &, double, double) {});
		if (out.width <= wrap || k == 0)
			return out;
		l->glyphs.resize(first);
		l->spans.resize(out.first);
	}
}

// Reads the paragraph at *off of utf8 into cps (if not null; else counts
// its code points and UTF-16 units) and moves *off past the hard line
// break that ends it: U+000A, CR LF as one, CR, U+2028, U+2029. False
// when the text ends it.
static bool read_paragraph(const char *utf8, size_t *off, std::vector<uint32_t> *cps, size_t *count, size_t *units)
{
	for (;;) {
		const unsigned char byte = (unsigned char)utf8[*off];
		if (byte >= 0x20 && byte < 0x80) { // printable ASCII: one byte, no break
			++*off;
			if (cps != nullptr)
				cps->push_back(byte);
			*count += 1, *units += 1;
			continue;
		}
		uint_least32_t cp;
		const size_t n = grapheme_decode_utf8(utf8 + *off, SIZE_MAX, &cp);
		if (n == 0 || cp == 0)
			return false;
		*off += n;
		if (cp == '\r' && utf8[*off] == '\n')
			++*off;
		if (cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029)
			return true;
		if (cps != nullptr)
			cps->push_back(cp);
		*count += 1, *units += cp > 0xFFFF ? 2 : 1;
	}
}

// The queries' offsets of a paragraph's lines from line first on, the
// paragraph of n code points starting at byte start of utf8: each line's
// byte, and where its text ends. Code points are read as read_paragraph
// reads them.
static void set_line_offsets(layout_kept *l, const char *utf8, size_t start, size_t first, size_t n)
{
	size_t byte = start, cp = 0;
	for (size_t i = first; i < l->lines.size(); i++) {
		layout_line &ln = l->lines[i];
		ln.next = i + 1 < l->lines.size() ? l->lines[i + 1].from : (uint32_t)n;
		for (; cp < ln.from; cp++) {
			const unsigned char c = (unsigned char)utf8[byte];
			byte += c >= 0x20 && c < 0x80 ? 1 : grapheme_decode_utf8(utf8 + byte, SIZE_MAX, nullptr);
		}
		ln.byte = byte;
	}
}

void layout_breaks_close::operator()(UBreakIterator *it) const
{
	ubrk_close(it);
}

// Lays out utf8 as the style sets it from a pen at (0, 0), a paragraph at
// a time: its code points, levels, runs and lines, whose glyphs and spans
// are all the layout keeps of it.
static void lay_out(ren_font *f, const char *utf8, const ren_style *s, layout_kept *l)
{
	// The text's code points, for its budget and the glyphs' room, and its
	// longest paragraph's, for the paragraph's.
	size_t code_points = 0, longest = 0, longest16 = 0;
	for (size_t off = 0, more = 1; more;) {
		size_t count = 0, units = 0;
		more = read_paragraph(utf8, &off, nullptr, &count, &units);
		code_points += count, longest = std::max(longest, count), longest16 = std::max(longest16, units);
	}
	layout_budget budget = shaping_budget(code_points);
	l->glyphs.reserve(code_points);

	const ren_metrics m = {f->ascent, f->descent, f->line_gap, f->ascent - f->descent + f->line_gap,
	                       f->em_size, f->pixel_size};
	int space_adv;
	stbtt_GetGlyphHMetrics(&f->face->stb, atlas_glyph_index(f->face, ' '), &space_adv, nullptr);
	l->tab = std::max(1.0f, 4.0f * (float)space_adv * f->scale);
	const float box = s->wrap_width > 0 ? s->wrap_width : 0;

	layout_paragraph p = {};
	p.cps.reserve(longest);
	p.utf16.reserve(longest16);
	p.advance.reserve(longest);
	// ICU's objects, opened for the first paragraph that needs them; the
	// line breaking's is the font's, kept.
	std::unique_ptr<UBiDi, void (*)(UBiDi *)> bidi(nullptr, ubidi_close), line(nullptr, ubidi_close);
	std::unique_ptr<UBreakIterator, layout_breaks_close> &breaks = f->layouts.breaks;
	std::vector<layout_cut> cuts;
	// With an ellipsis (and a width to cut to) each paragraph is one line.
	const bool cut = (s->flags & REN_ELLIPSIS) != 0 && s->wrap_width > 0;
	layout_cutter cutter = {};
	float widest = 0;
	for (size_t off = 0, more = 1; more;) {
		const size_t para_byte = off, para_line = l->lines.size(); // for set_line_offsets
		size_t count = 0, units = 0;
		p.cps.clear();
		more = read_paragraph(utf8, &off, &p.cps, &count, &units);
		p.at16.clear();
		bool ltr = true;   // no code point that could take a level but 0
		uint32_t most = 0; // the largest code point
		p.utf16.resize(p.cps.size());
		for (size_t i = 0; i < p.cps.size(); i++) {
			const uint32_t cp = p.cps[i];
			ltr = ltr && cp < 0x590, most = std::max(most, cp);
			p.utf16[i] = (UChar)cp;
		}
		if (most > 0xFFFF) { // surrogate pairs
			p.utf16.clear();
			for (uint32_t cp : p.cps) {
				if (cp > 0xFFFF) {
					p.utf16.push_back((UChar)(0xD7C0 + (cp >> 10)));
					p.utf16.push_back((UChar)(0xDC00 | (cp & 0x3FF)));
				} else {
					p.utf16.push_back((UChar)cp);
				}
			}
		}
		if (p.utf16.size() != p.cps.size()) {
			p.at16.reserve(p.cps.size() + 1);
			int32_t u = 0;
			for (uint32_t cp : p.cps) {
				p.at16.push_back(u);
				u += cp > 0xFFFF ? 2 : 1;
			}
			p.at16.push_back(u);
		}
		UErrorCode e = U_ZERO_ERROR;
		p.bidi = nullptr;
		// A paragraph of left-to-right code points has levels of its own
		// only when the style makes it right to left.
		const bool levels = !ltr || s->direction == REN_DIR_RTL;
		if (levels && bidi == nullptr) {
			bidi.reset(ubidi_open());
			line.reset(ubidi_open());
		}
		if (levels && bidi != nullptr) {
			// An empty paragraph too has its direction, which ICU takes
			// from a text that is not null.
			static const UChar empty = 0;
			const UChar *text = p.utf16.empty() ? &empty : p.utf16.data();
			ubidi_setPara(bidi.get(), text, (int32_t)p.utf16.size(), base_level(s), nullptr, &e);
			p.bidi = U_SUCCESS(e) ? bidi.get() : nullptr;
		}
		p.runs.clear();
		shape_paragraph(f, l, &p, s, &budget);
		if (s->wrap_width > 0 && !cut && breaks == nullptr && !p.cps.empty()) {
			e = U_ZERO_ERROR;
			breaks.reset(ubrk_open(UBRK_LINE, nullptr, nullptr, 0, &e));
			if (U_FAILURE(e))
				breaks.reset();
		}
		if (cut) { // one line, its spaces at the end left out as a wrapped line's
			size_t end = p.cps.size();
			while (end > 0 && is_space(p.cps[end - 1]))
				end--;
			cuts.assign(1, layout_cut{0, end});
		} else {
			break_lines(p, s->wrap_width, l->tab, breaks.get(), &cuts);
		}
		for (const layout_cut &c : cuts) {
			layout_line out;
			if (cut)
				out = emit_cut_line(l, p, line.get(), c.end, s->wrap_width, l->tab, f, &cutter);
			else
				out = emit_line(l, p, line.get(), c.start, c.end);
			out.x = line_x(s->align, out.rtl, box - out.width); // with no box, about the pen's x
			out.y = (double)l->lines.size() * m.line_height;
			widest = std::max(widest, out.width);
			l->lines.push_back(out);
		}
		set_line_offsets(l, utf8, para_byte, para_line, p.cps.size());
	}
	const float height = (float)l->lines.size() * m.line_height;
	double baseline;
	switch (s->valign) {
	case REN_VALIGN_BASELINE: baseline = 0; break;
	case REN_VALIGN_MIDDLE: baseline = -height / 2 + m.ascent; break;
	case REN_VALIGN_BOTTOM: baseline = -height + m.ascent; break;
	default: baseline = m.ascent; break;
	}
	for (layout_line &ln : l->lines)
		ln.y += baseline;
	l->extent.advance = widest;
	l->extent.lines = (int)l->lines.size();
	l->extent.height = height;
}

// Whether a glyph the walk gives is one the font can draw: a glyph index
// past the font's (which a font's substitutions can choose) draws nothing.
static bool drawn(const ren_font *f, const layout_glyph &g)
{
	return g.index < (uint32_t)f->face->stb.numGlyphs;
}

// Decorations: underline and strikethrough

// A decoration's stroke in whole pixels: its top row from the baseline's
// (the row below it), y down, and its rows.
struct layout_stroke {
	int64_t top, rows;
};

// A stroke at top (pixels above the baseline, the top of the stroke as
// post's underlinePosition and OS/2's yStrikeoutPosition are) and
// thickness pixels thick, rounded to whole rows, one at least.
static layout_stroke stroke_at(double top, double thickness)
{
	return layout_stroke{(int64_t)std::floor(-top + 0.5), std::max<int64_t>(1, (int64_t)std::floor(thickness + 0.5))};
}

// The font's strokes for the style's decorations, into out (two at most):
// how many. Their places and thickness are the font's (post's underline,
// OS/2's strikeout); a font with zeros there gets strokes em/14 thick, the
// underline's top a tenth of an em below the baseline, the strikeout
// centred half the x-height above it (a quarter em without one).
static int decoration_strokes(ren_font *f, const ren_style *s, layout_stroke out[2])
{
	int n = 0;
	const auto metric = [&](hb_ot_metrics_tag_t tag) {
		hb_position_t v = 0;
		return hb_ot_metrics_get_position(f->hb, tag, &v) ? (double)v * f->scale : 0.0;
	};
	const double fallback = f->em_size / 14.0;
	if (s->flags & REN_UNDERLINE) {
		const double size = metric(HB_OT_METRICS_TAG_UNDERLINE_SIZE);
		const double offset = metric(HB_OT_METRICS_TAG_UNDERLINE_OFFSET);
		out[n++] = stroke_at(offset != 0 ? offset : -f->em_size / 10.0, size > 0 ? size : fallback);
	}
	if (s->flags & REN_STRIKETHROUGH) {
		const double size = metric(HB_OT_METRICS_TAG_STRIKEOUT_SIZE);
		const double thickness = size > 0 ? size : fallback;
		double offset = metric(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET);
		if (offset == 0) {
			const double x_height = metric(HB_OT_METRICS_TAG_X_HEIGHT);
			offset = (x_height > 0 ? x_height / 2 : f->em_size / 4.0) + thickness / 2;
		}
		out[n++] = stroke_at(offset, thickness);
	}
	return n;
}

// Calls box(x0, y0, x1, y1) for each stroke of each line of l, from the
// whole pixel (0, 0) with the pen's fractions (fx, fy): across the line's
// drawn run, from its walk's start to its end, on the rows its baseline
// puts them.
template <class Box>
static void layout_decorations(ren_font *f, const layout_kept &l, const ren_style *s, double fx, double fy, Box &&box)
{
	layout_stroke strokes[2];
	const int n = decoration_strokes(f, s, strokes);
	for (size_t i = 0; i < l.lines.size() && n > 0; i++) {
		const layout_line &line = l.lines[i];
		const int64_t x0 = pixel(fx + line.x), x1 = pixel(fx + line.x + line.width);
		const int64_t baseline = pixel(fy + line.y);
		for (int k = 0; k < n && x1 > x0; k++)
			box(x0, baseline + strokes[k].top, x1, baseline + strokes[k].top + strokes[k].rows);
	}
}

// Queues the decorations of a draw of l from origin o on f's queue, in
// the text's colour.
static void decorate(ren_font *f, const layout_kept &l, const layout_origin &o, const ren_style *s)
{
	if ((s->flags & (REN_UNDERLINE | REN_STRIKETHROUGH)) == 0)
		return;
	layout_decorations(f, l, s, o.fx, o.fy, [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
		atlas_push_solid(f->queue, place_at(o.x, x0), place_at(o.y, y0), place_at(o.x, x1), place_at(o.y, y1), s);
	});
}

// Kept layouts

// The key of a layout, in pieces as a look-up finds them: the style's
// fields that set the text (all but its colour and clip), its language,
// then the text. A kept layout holds them as one string; a look-up hashes
// and compares the pieces, copying nothing.
struct layout_key {
	char head[sizeof(float) + 4 * sizeof(int)]; // wrap width, align, valign, flags, direction
	std::string_view language, text;
	uint64_t hash;
};

static layout_key layout_key_of(const char *utf8, const ren_style *s)
{
	layout_key k;
	// Snapping places glyphs and decorations draw over them, but neither
	// sets text: either way shares a layout.
	constexpr unsigned unset = REN_PIXEL_SNAP | REN_UNDERLINE | REN_STRIKETHROUGH;
	const int ints[4] = {s->align, s->valign, (int)(s->flags & ~unset), s->direction};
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

// The list of layouts keeping quads.
static void quads_unlink(layout_cache *c, layout_kept *l)
{
	(l->quads_newer != nullptr ? l->quads_newer->quads_older : c->quads_newest) = l->quads_older;
	(l->quads_older != nullptr ? l->quads_older->quads_newer : c->quads_oldest) = l->quads_newer;
	l->quads_newer = l->quads_older = nullptr;
}

static void quads_link_newest(layout_cache *c, layout_kept *l)
{
	l->quads_older = c->quads_newest;
	l->quads_newer = nullptr;
	(c->quads_newest != nullptr ? c->quads_newest->quads_newer : c->quads_oldest) = l;
	c->quads_newest = l;
}

// Forgets l's quads, keeping l.
static void quads_drop(layout_cache *c, layout_kept *l)
{
	quads_unlink(c, l);
	l->drawn = layout_quads{};
	const size_t before = l->bytes;
	l->bytes = layout_bytes(*l);
	c->bytes -= before - l->bytes;
}

static void layout_drop(layout_cache *c, layout_kept *l)
{
	layout_unlink(c, l);
	if (l->drawn.made)
		quads_unlink(c, l);
	c->bytes -= l->bytes;
	c->by_hash.erase(l->hash);
}

// The bytes of the font's layout limit its layouts may hold: all but the
// words' share.
static size_t layout_room(const layout_cache *c)
{
	return c->limit - layout_words_limit(c->limit);
}

// The bytes keeping l holds: the map's node (its link, key and record),
// up to two buckets (the map grows by doubling them), and each buffer the
// record owns, every allocation with the allocator's header.
size_t layout_bytes(const layout_kept &l)
{
	constexpr size_t header = 2 * sizeof(void *);
	constexpr size_t node =
	    header + sizeof(void *) + sizeof(std::pair<const uint64_t, layout_kept>) + 2 * sizeof(void *);
	const auto buffer = [](size_t bytes) { return bytes > 0 ? header + bytes : 0; };
	return node + buffer(l.glyphs.capacity() * sizeof(layout_glyph)) +
	       buffer(l.spans.capacity() * sizeof(layout_span)) + buffer(l.lines.capacity() * sizeof(layout_line)) +
	       buffer(l.key.capacity() + 1) + buffer(l.fallbacks.capacity() * sizeof(ren_font *)) +
	       buffer(l.drawn.quads.capacity() * sizeof(layout_quad)) +
	       buffer(l.drawn.runs.capacity() * sizeof(layout_quad_run));
}

// The font's layout of utf8 in style s: a kept one, or laid out now and
// kept when it fits the font's limit, the least recently used forgotten
// to make room; one larger than the limit is laid out into *unkept.
// Shaping and breaking a paragraph cost more than drawing it, so a UI's
// labels redrawn each frame are laid out once.
static layout_kept &layout_of(ren_font *f, const char *utf8, const ren_style *s, layout_kept *unkept)
{
	layout_cache *c = &f->layouts;
	const size_t room = layout_room(c);
	const layout_key k = layout_key_of(utf8, s);
	const auto it = c->by_hash.find(k.hash);
	if (it != c->by_hash.end() && layout_key_is(it->second.key, k)) {
		layout_unlink(c, &it->second);
		layout_link_newest(c, &it->second);
		return it->second;
	}
	layout_kept l{};
	lay_out(f, utf8, s, &l);
	// Every fallback a glyph came from: only those can change this layout
	// as they close (a fallback no code point was taken from changes none).
	for (const layout_span &sp : l.spans)
		if (sp.font != f && std::find(l.fallbacks.begin(), l.fallbacks.end(), sp.font) == l.fallbacks.end())
			l.fallbacks.push_back(sp.font);
	const size_t glyphs_only = l.glyphs.size() * sizeof(layout_glyph) + l.spans.size() * sizeof(layout_span) +
	                           l.lines.size() * sizeof(layout_line) + k.text.size();
	if (glyphs_only > room) {
		*unkept = std::move(l);
		return *unkept;
	}
	l.glyphs.shrink_to_fit();
	l.spans.shrink_to_fit();
	l.lines.shrink_to_fit();
	l.key.reserve(sizeof k.head + k.language.size() + 1 + k.text.size());
	l.key.append(k.head, sizeof k.head).append(k.language).append(1, '\0').append(k.text);
	l.hash = k.hash;
	l.bytes = layout_bytes(l);
	if (l.bytes > room) {
		*unkept = std::move(l);
		return *unkept;
	}
	if (it != c->by_hash.end()) // another text of the same hash
		layout_drop(c, &it->second);
	// Room is made from quads first: they save a look-up a glyph, a layout
	// its shaping and breaking.
	while (c->bytes + l.bytes > room) {
		if (c->quads_oldest != nullptr)
			quads_drop(c, c->quads_oldest);
		else
			layout_drop(c, c->oldest);
	}
	layout_kept &kept = c->by_hash.emplace(k.hash, std::move(l)).first->second;
	c->bytes += kept.bytes;
	layout_link_newest(c, &kept);
	return kept;
}

const layout_kept &layout_get(ren_font *f, const char *utf8, const ren_style *s, layout_kept *unkept)
{
	return layout_of(f, utf8, s, unkept);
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
	f->layouts.quads_newest = f->layouts.quads_oldest = nullptr;
	f->layouts.bytes = 0;
}

bool layout_is_kept(const ren_font *f, const char *utf8, const ren_style *s)
{
	const layout_key k = layout_key_of(utf8, s != nullptr ? s : &LAYOUT_WHITE);
	const auto it = f->layouts.by_hash.find(k.hash);
	return it != f->layouts.by_hash.end() && layout_key_is(it->second.key, k);
}

// Whether the quads a kept layout keeps are those a draw at origin o
// would queue: made at the same fractions, their atlases' glyphs unmoved.
static bool quads_hold(const layout_quads &q, const layout_origin &o, bool snap)
{
	if (!q.made || q.fx != o.fx || q.fy != o.fy || q.snap != snap)
		return false;
	for (const layout_quad_run &run : q.runs)
		if (run.font->moves != run.moves)
			return false;
	return true;
}

// Queues the kept quads again from origin o: each glyph's place kept for
// the batch, its quad moved and cut to the clip box.
static void queue_quads(const layout_quads &q, const layout_origin &o, const ren_style *s)
{
	size_t i = 0;
	for (const layout_quad_run &run : q.runs) {
		ren_font *f = run.font;
		const size_t at = f->queue.size();
		f->queue.resize(at + 4 * (run.end - i));
		atlas_vertex *out = f->queue.data() + at;
		for (; i < run.end; i++) {
			const layout_quad &k = q.quads[i];
			if (f->glyphs[(size_t)k.glyph].drawn != f->mark) // else touched already
				atlas_touch(f, k.glyph);
			out = atlas_put_box(out, place_at(o.x, k.x), place_at(o.y, k.y), k.w, k.h, k.u, k.v, s);
		}
		f->queue.resize((size_t)(out - f->queue.data()));
	}
}

// Keeps q as l's quads when they fit in what its font's layout limit has
// left; else keeps none. Quads never push a layout out: a layout saves
// its shaping and breaking, its quads only a look-up a glyph.
static void keep_quads(ren_font *f, layout_kept *l, layout_quads *q)
{
	layout_cache *c = &f->layouts;
	const size_t room = layout_room(c);
	if (l->drawn.made) // quads of another fraction
		quads_drop(c, l);
	q->quads.shrink_to_fit();
	q->runs.shrink_to_fit();
	std::swap(l->drawn, *q);
	const size_t before = l->bytes;
	l->bytes = layout_bytes(*l);
	c->bytes = c->bytes - before + l->bytes;
	if (c->bytes > room) {
		l->drawn = layout_quads{};
		c->bytes -= l->bytes - before;
		l->bytes = before;
		return;
	}
	quads_link_newest(c, l);
}

static int draw(ren_font *f, const char *utf8, float x, float y, const ren_style *s)
{
	atlas_draw_begin(f);
	const bool snap = (s->flags & REN_PIXEL_SNAP) != 0;
	layout_kept unkept;
	layout_kept &l = layout_of(f, utf8, s, &unkept);
	const layout_origin o = origin_of(x, y);
	if (quads_hold(l.drawn, o, snap)) {
		queue_quads(l.drawn, o, s);
		decorate(f, l, o, s);
		quads_unlink(&f->layouts, &l);
		quads_link_newest(&f->layouts, &l);
		return 0;
	}
	// A kept layout keeps this draw's quads when each glyph it drew had its
	// place, near enough to hold in 32 bits, and no atlas moved a glyph on
	// the way (the first quads' places would be another glyph's).
	bool keep = &l != &unkept;
	layout_quads q = {{}, {}, o.fx, o.fy, snap, true};
	for (const layout_line &line : l.lines)
		layout_walk(l, line, [&](ren_font *gf, const layout_glyph &g, double gx, double gy) {
			if (!drawn(gf, g))
				return;
			int phase;
			const int64_t px = atlas_pen_x(o.fx + gx, snap, &phase), py = pixel(o.fy + gy);
			int32_t record;
			const atlas_glyph *cached = atlas_glyph_of(gf, g.index, phase, &record);
			keep = keep && cached->placed; // past the draw's budget: a later draw places it
			if (cached->w == 0 || !cached->placed)
				return;
			const int64_t qx = px + cached->left, qy = py + cached->top;
			atlas_push_box(gf->queue, place_at(o.x, qx), place_at(o.y, qy), cached->w, cached->h, cached->x, cached->y, s);
			if (!keep)
				return;
			keep = std::max(std::abs(qx), std::abs(qy)) < LAYOUT_FAR;
			if (q.runs.empty() || q.runs.back().font != gf)
				q.runs.push_back(layout_quad_run{gf, q.quads.size(), gf->moves});
			q.quads.push_back(layout_quad{(int32_t)qx, (int32_t)qy, cached->x, cached->y, cached->w, cached->h, record});
			q.runs.back().end = q.quads.size();
		});
	decorate(f, l, o, s);
	for (const layout_quad_run &run : q.runs)
		keep = keep && run.font->moves == run.moves;
	if (keep)
		keep_quads(f, &l, &q);
	return 0;
}

// No clip side negative, a wrap width finite and not negative, an align,
// valign and direction each one of its constants, no flag but those taken.
bool layout_style_ok(const ren_style *s)
{
	return (s->clip == nullptr || (s->clip->w >= 0 && s->clip->h >= 0)) && std::isfinite(s->wrap_width) &&
	       s->wrap_width >= 0 && s->align >= REN_ALIGN_LEFT && s->align <= REN_ALIGN_END &&
	       s->valign >= REN_VALIGN_TOP && s->valign <= REN_VALIGN_BOTTOM && (s->flags & ~LAYOUT_FLAGS) == 0 &&
	       s->direction >= REN_DIR_AUTO && s->direction <= REN_DIR_RTL;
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
		const auto add = [&](int64_t bx0, int64_t by0, int64_t bx1, int64_t by1) {
			x0 = inked ? std::min(x0, bx0) : bx0, y0 = inked ? std::min(y0, by0) : by0;
			x1 = inked ? std::max(x1, bx1) : bx1, y1 = inked ? std::max(y1, by1) : by1;
			inked = true;
		};
		const bool snap = (s->flags & REN_PIXEL_SNAP) != 0;
		atlas_measure_begin(f);
		for (const layout_line &line : l.lines)
			layout_walk(l, line, [&](ren_font *gf, const layout_glyph &g, double gx, double gy) {
				ren_rect ink;
				int phase;
				const int64_t px = atlas_pen_x(gx, snap, &phase);
				if (!drawn(gf, g) || !atlas_glyph_ink(gf, g.index, phase, &ink))
					return;
				const int64_t gx0 = px + ink.x, gy0 = pixel(gy) + ink.y;
				add(gx0, gy0, gx0 + ink.w, gy0 + ink.h);
			});
		layout_decorations(f, l, s, 0, 0, add);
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
	const layout_kept &l = layout_of(f, utf8, s != nullptr ? s : &LAYOUT_WHITE, &unkept);
	const bool snap = s != nullptr && (s->flags & REN_PIXEL_SNAP) != 0;
	const layout_origin o = origin_of(x, y);
	for (const layout_line &line : l.lines) {
		const size_t first = placed.size();
		layout_walk(l, line, [&](ren_font *gf, const layout_glyph &g, double gx, double gy) {
			int phase;
			const int64_t px = atlas_pen_x(o.fx + gx, snap, &phase), py = pixel(o.fy + gy);
			placed.push_back(
			    layout_placed{gf, g.index, g.cluster, place_at(o.x, px), place_at(o.y, py), phase, g.advance});
		});
		if (line.rtl) // walked from the right
			std::reverse(placed.begin() + (ptrdiff_t)first, placed.end());
	}
	return placed;
}

int ren_draw(ren_font *f, const char *utf8, float x, float y, const ren_style *style)
{
	const ren_style *s = style != nullptr ? style : &LAYOUT_WHITE;
	if (f == nullptr || utf8 == nullptr || !std::isfinite(x) || !std::isfinite(y) || !layout_style_ok(s)) {
		fail(REN_INVAL);
		return -1;
	}
	try {
		return draw(f, utf8, x, y, s);
	} catch (const std::bad_alloc &) {
		atlas_draw_undo(f);
		errno = ENOMEM;
		fail(REN_ERRNO);
		return -1;
	}
}
