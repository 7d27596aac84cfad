// layout: text as a font sets it. A text is cut into paragraphs at hard
// line breaks, each paragraph ordered by the bidirectional algorithm
// (ICU's), split into runs of one direction, script and font (the font
// or a fallback), shaped by HarfBuzz within the text's budgets, and broken
// into lines at the line-breaking algorithm's opportunities (ICU's); each
// line is walked in visual order into glyphs at their pens. A font keeps
// the layouts of the texts it drew lately. ren_draw and ren_measure are
// here: a draw queues each glyph's quad from the atlas, a measure sums the
// same walk.
#pragma once

#include <atlastext/atlastext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ren_font;

// Stage 2 of a glyph, laid out (after shaping, before drawing): its pen
// from the text's (x, y), in pixels, y down. Kept layouts hold these.
struct layout_glyph {
	ren_font *font;
	uint32_t index, cluster;
	double x, y; // where the bitmap's origin goes, before rounding
	float advance;
};

// A layout kept for drawing the same text in the same style again: the
// glyphs relative to the pen, and the text's extent but its ink.
struct layout_kept {
	std::vector<layout_glyph> glyphs;
	ren_extent extent;
	std::string key; // the style's fields that set the text, then the text
	uint64_t hash;   // of the key, the font's map's
	std::vector<ren_font *> fallbacks; // the font's fallbacks its glyphs come from
	size_t bytes;                      // what keeping it holds, the map's node too
	layout_kept *newer, *older;        // the font's layouts in order of use
};

// The layouts a font keeps, least recently used forgotten first to keep
// within limit bytes; a layout larger than the limit is not kept at all.
struct layout_cache {
	std::unordered_map<uint64_t, layout_kept> by_hash;
	layout_kept *newest, *oldest;
	size_t bytes, limit;
};

// The style of a draw given none: white, no clip, every default.
constexpr ren_style LAYOUT_WHITE = {{255, 255, 255, 255}, nullptr, 0, 0, 0, 0, nullptr};
// Every style flag a draw or measure takes; a style with any other bit is
// refused. A flag joins here as it is built.
constexpr unsigned LAYOUT_FLAGS = REN_NO_LIGATURES | REN_NO_KERNING;

// Forgets the layouts of f that glyphs of fallback took part in, as it
// closes; the rest stay.
void layout_forget(ren_font *f, const ren_font *fallback);
// Forgets every layout of f.
void layout_forget_all(ren_font *f);
// Whether f keeps a layout of utf8 in style s (null: the default), its
// order of use untouched. For tests.
bool layout_is_kept(const ren_font *f, const char *utf8, const ren_style *s);

// Stage 3 of a glyph, placed for one draw (the tests' view of it): its
// font, glyph index, the paragraph's
// code point it came from, where its pen is (whole pixels, the baseline's
// y) and its advance.
struct layout_placed {
	ren_font *font;
	uint32_t index, cluster;
	int x, y;
	float advance;
};

// Every glyph ren_draw(f, utf8, x, y, s) would lay out, in display order.
std::vector<layout_placed> layout_glyphs(ren_font *f, const char *utf8, float x, float y, const ren_style *s);
