// Whether a glyph the atlas handed out lies inside it, for the tests and
// the fuzz targets: its cell starts on a cell boundary and lies wholly
// inside the atlas, and its bitmap fits the cell. A null glyph does not.
#pragma once

#include "cells.hpp"

#include <cstdint>

inline bool glyph_in_atlas(const font_atlas *a, const font_glyph *g)
{
	const uint32_t cw = a->glyph_max_w, ch = a->glyph_max_h;
	return g != nullptr && cw > 0 && ch > 0 && g->u % cw == 0 && g->v % ch == 0 &&
	       (uint64_t)g->u + cw <= a->width && (uint64_t)g->v + ch <= a->height &&
	       g->w <= cw && g->h <= ch;
}
