// cff: checks the CFF table of a font with CFF outlines before the font
// library reads it. The library follows the table's offsets without range
// checks and runs a glyph's charstring, subroutines and all, without a
// limit on the work, so the structures it walks must lie inside the table
// and each glyph's run must stay inside the budgets below.
#pragma once

#include "truetype.hpp"

#include <cstdint>

// Budgets for one run of a glyph's charstring, from what the CFF fonts of
// Debian's font packages need (FreeFont, Noto CJK, STIX, Latin Modern,
// TeX Gyre, URW base 35, Cantarell), in brackets. Steps: operands and
// operators executed, subroutine calls and returns included, and for a
// CID-keyed glyph the FDSelect ranges and dictionary bytes the library
// reads to find its subroutines (6,517, STIX-Regular); two and a half
// times that keeps a preload whose every glyph runs to the budget near
// 30 ms. Stem hints, as the library counts them to size a hintmask
// (94, FreeSerif; 96 is the format's own limit). Every pen position the
// library turns into an integer must fit the 16 bits it keeps a point in
// (3,238, STIXMath-Regular). The library stops on its own at 48 operands
// and 10 nested calls (9 used, C059-BdIta).
enum {
	CFF_MAX_STEPS = 16384,
	CFF_MAX_HINTS = 96,
	CFF_MAX_COORD = 32767,
};

// 0 when the library can walk every INDEX, DICT, private dictionary and
// subroutine INDEX of the len bytes at cff, which hold at least nglyphs
// charstrings; -1 otherwise.
int cff_check(const uint8_t *cff, uint32_t len, uint32_t nglyphs);

// After stbtt_InitFont on a checked font: limits the library's view of the
// CFF table, which it takes to be half a gigabyte, to the table's len bytes.
void cff_bound(stbtt_fontinfo *info, uint32_t len);

// 0 when the library's run of glyph's charstring stays inside the budgets
// and never makes it assert or convert an out-of-range float; -1 otherwise.
// A run the library gives up on part-way (a bad operator, too few
// operands) is within them: the library draws that glyph empty itself. A
// run that draws before its first move is refused. The steps it ran are
// added to *steps, past the budget or not.
int cff_check_glyph(const stbtt_fontinfo *info, int glyph, uint32_t *steps);

// The outline a run of a glyph's charstring makes, as the library makes it
// (stbtt_GetGlyphShape's vertices, v from emalloc, n of them) with their
// bounds in font units, stbtt_GetGlyphBox's for the glyph: every point and
// control point, 0 each without any.
struct cff_outline {
	stbtt_vertex *v;
	int n, cap;
	int x0, y0, x1, y1;
};

// cff_check_glyph, the same run making the glyph's outline on the way into
// *out: empty when the library gives up on the run, and when -1.
int cff_glyph_shape(const stbtt_fontinfo *info, int glyph, uint32_t *steps, cff_outline *out);
