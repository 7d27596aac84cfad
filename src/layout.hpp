// layout: text as a font sets it. A text is cut into paragraphs at hard
// line breaks and laid out a paragraph at a time: ordered by the
// bidirectional algorithm (ICU's), split into runs of one direction,
// script and font (the font or a fallback), shaped by HarfBuzz within the
// text's budgets (a word at a time from the words the font keeps shaped,
// or, where its lookups reach the space, a long run a window at a time),
// and broken into lines at the line-breaking algorithm's opportunities
// (ICU's), from running sums of the pen; or, with an ellipsis, set in one
// line cut at a grapheme boundary (ICU's) to end in the ellipsis's glyphs
// at its end edge, a span of their own. A line keeps spans of its glyphs
// in visual order, and one walk from its start edge gives their pens and
// its width, to the draw, the measure and the tests alike. A font keeps
// the layouts of the texts it drew lately. ren_draw and ren_measure are
// here: a draw queues each glyph's quad from the atlas, and a solid box
// for each line's underline and strikethrough, a measure sums the same
// walk and boxes.
#pragma once

#include <atlastext/atlastext.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ren_font;
struct UBreakIterator; // ICU's

// Closes ICU's line break iterator.
struct layout_breaks_close {
	void operator()(UBreakIterator *it) const;
};

// Stage 2 of a glyph, laid out (after shaping, before drawing): a glyph
// of a line, where its run of shaping put it; the line's walk gives its
// pen. Kept layouts hold these.
struct layout_glyph {
	uint32_t index;        // glyph index in its span's font, or one of the two below
	uint32_t cluster;      // the paragraph's code point it starts at (an ellipsis's: the first its cut left out)
	float advance, dx, dy; // pixels, y up
};

constexpr uint32_t LAYOUT_TAB = 0xFFFFFFFF;     // a tab: the pen goes to its next stop
constexpr uint32_t LAYOUT_NOTHING = 0xFFFFFFFE; // a control character: no room, nothing drawn

// Glyphs [first, end) of a layout, of one font, in visual order, and
// the direction of the bidirectional run they are in (the queries' side of
// a caret).
struct layout_span {
	size_t first, end;
	ren_font *font;
	bool rtl;
};

// A line: spans [first, end) of its layout, left to right; its left edge
// and baseline from the text's pen, its width (its walk's run) and its
// paragraph's direction, whose start edge the walk starts from. For the
// queries, which count in bytes: the paragraph's code points [from, to) it
// draws, where its text ends (next: the next line's from, or the
// paragraph's end, past the spaces a wrap leaves out), and the byte of
// the text code point from starts at.
struct layout_line {
	size_t first, end;
	double x, y;
	float width;
	bool rtl;
	uint32_t from, to, next;
	size_t byte;
};

// The quad a draw of a kept layout queued for one glyph, from the whole
// pixel of the draw's pen: its box, its texels in the atlas and the
// glyph's atlas record.
struct layout_quad {
	int32_t x, y;
	uint16_t u, v, w, h;
	int32_t glyph;
};

// Quads [.., end) of one font, and how many glyphs its atlas had moved
// when they were made.
struct layout_quad_run {
	ren_font *font;
	size_t end;
	uint64_t moves;
};

// The quads of a kept layout's draw, kept to be queued again by a draw
// whose pen has the same fractions of a pixel (fx, fy) while no atlas
// they read has moved a glyph since.
struct layout_quads {
	std::vector<layout_quad> quads;
	std::vector<layout_quad_run> runs;
	double fx, fy;
	bool snap, made;
};

// A layout kept for drawing the same text in the same style again: its
// glyphs, spans and lines, the tab stops' distance, the text's extent but
// its ink, and the quads of its last draw.
struct layout_kept {
	std::vector<layout_glyph> glyphs;
	std::vector<layout_span> spans;
	std::vector<layout_line> lines;
	float tab;
	ren_extent extent;
	std::string key; // the style's fields that set the text, then the text
	uint64_t hash;   // of the key, the font's map's
	std::vector<ren_font *> fallbacks; // the font's fallbacks its glyphs come from
	layout_quads drawn;
	size_t bytes;                      // what keeping it holds, the map's node too
	layout_kept *newer, *older;        // the font's layouts in order of use
	layout_kept *quads_newer, *quads_older; // those keeping quads, in order of their quads' use
};

// A word a font shaped alone, kept to set the same word again: its key
// (the shaping's script, direction, language, features and context, then
// the word's code points, its space after it) and its glyphs, clusters
// counted from the word's start.
struct layout_word {
	std::string key;
	uint64_t hash;
	std::vector<layout_glyph> glyphs;
	size_t bytes;                // what keeping it holds, the map's node too
	layout_word *newer, *older;  // the font's words in order of use
};

// The words a font keeps, least recently used forgotten first to keep
// within their share of the font's layout limit.
struct layout_words {
	std::unordered_map<uint64_t, layout_word> by_hash;
	layout_word *newest, *oldest;
	size_t bytes;
	std::string key; // a look-up's, reused
	bool off;        // every run shaped whole (the tests' comparison)
	uint32_t script; // the last script asked whether shaping joins its spaces (0: none yet)
	bool joins;      // and the answer
};

// The layouts a font keeps, least recently used forgotten first to keep
// within limit bytes, less the words' share; a layout larger than that is
// not kept at all.
struct layout_cache {
	std::unordered_map<uint64_t, layout_kept> by_hash;
	layout_kept *newest, *oldest;
	layout_kept *quads_newest, *quads_oldest; // the layouts keeping quads
	size_t bytes, limit;
	layout_words words;
	// ICU's line breaking, opened for the first wrapped text (its opening
	// costs as much as breaking some thousand characters) and kept.
	std::unique_ptr<UBreakIterator, layout_breaks_close> breaks;
	// ICU's grapheme breaking, opened for the first line cut to end in an
	// ellipsis, and kept.
	std::unique_ptr<UBreakIterator, layout_breaks_close> graphemes;
};

// The share of a font's layout limit its shaped words may hold: a fifth,
// 1 MiB at most. The layouts keep the rest.
constexpr size_t LAYOUT_WORDS_MOST = 1u << 20;
inline size_t layout_words_limit(size_t limit)
{
	return limit / 5 < LAYOUT_WORDS_MOST ? limit / 5 : LAYOUT_WORDS_MOST;
}

// The bytes a kept layout holds.
size_t layout_bytes(const layout_kept &l);

// The pen past a tab: the next multiple of tab after pen, counted from
// the line's start edge (a pen at a stop, to rounding, goes to the next).
// Line breaking and the walk both take it, so that they agree.
inline double layout_tab_stop(double pen, double tab)
{
	return (std::floor(pen / tab + 1e-6) + 1) * tab;
}

// The pen's walk over a line, the one that draws, measures and finds a
// place in it: from the line's start edge (its right edge in a
// right-to-left paragraph) across its glyphs in visual order, a tab to
// the next stop from that edge, a control character nothing. Calls
// at(font, glyph, x, y) for each glyph that takes the pen, (x, y) where
// its origin goes from the text's pen (the line's width must be set);
// returns the pen's run, the line's width.
template <class At> double layout_walk(const layout_kept &l, const layout_line &line, At &&at)
{
	// Copies, which the calls of at cannot change: kept in registers.
	const layout_span *spans = l.spans.data();
	const layout_glyph *glyphs = l.glyphs.data();
	const double tab = l.tab, x = line.x, y = line.y, width = line.width;
	const bool rtl = line.rtl;
	double pen = 0;
	const auto step = [&](ren_font *font, const layout_glyph &g) {
		if (g.index == LAYOUT_TAB) {
			pen = layout_tab_stop(pen, tab);
			return;
		}
		if (g.index == LAYOUT_NOTHING)
			return;
		const double left = rtl ? width - pen - g.advance : pen;
		at(font, g, x + left + g.dx, y - g.dy);
		pen += g.advance;
	};
	if (!rtl) {
		for (size_t k = line.first; k < line.end; k++)
			for (size_t i = spans[k].first, end = spans[k].end; i < end; i++)
				step(spans[k].font, glyphs[i]);
	} else {
		for (size_t k = line.end; k-- > line.first;)
			for (size_t i = spans[k].end, first = spans[k].first; i-- > first;)
				step(spans[k].font, glyphs[i]);
	}
	return pen;
}

// The style of a draw given none: white, no clip, every default.
constexpr ren_style LAYOUT_WHITE = {{255, 255, 255, 255}, nullptr, 0, 0, 0, 0, nullptr, 0};
// Every style flag a draw or measure takes; a style with any other bit is
// refused. A flag joins here as it is built.
constexpr unsigned LAYOUT_FLAGS =
    REN_NO_LIGATURES | REN_NO_KERNING | REN_PIXEL_SNAP | REN_ELLIPSIS | REN_UNDERLINE | REN_STRIKETHROUGH;

// Whether a draw, measure or query takes style s: every field within what
// it defines.
bool layout_style_ok(const ren_style *s);
// The font's layout of utf8 in style s, as a draw sets it: the kept one,
// or laid out now and kept as a draw keeps it, or (too large to keep) laid
// out into *unkept. Throws std::bad_alloc.
const layout_kept &layout_get(ren_font *f, const char *utf8, const ren_style *s, layout_kept *unkept);

// Forgets the layouts of f that glyphs of fallback took part in, as it
// closes; the rest stay.
void layout_forget(ren_font *f, const ren_font *fallback);
// Forgets every layout of f.
void layout_forget_all(ren_font *f);
// Whether f keeps a layout of utf8 in style s (null: the default), its
// order of use untouched. For tests.
bool layout_is_kept(const ren_font *f, const char *utf8, const ren_style *s);

// Stage 3 of a glyph, placed for one draw (the tests' view of it): its
// font, glyph index, the paragraph's code point it came from, where its
// pen is (the whole pixel and the baseline's y, and the quarter pixel's
// phase past x) and its advance.
struct layout_placed {
	ren_font *font;
	uint32_t index, cluster;
	int x, y, phase;
	float advance;
};

// Every glyph ren_draw(f, utf8, x, y, s) would lay out, in display order.
std::vector<layout_placed> layout_glyphs(ren_font *f, const char *utf8, float x, float y, const ren_style *s);
