// truetype: stb_truetype, compiled here from Debian's header. Its internal
// assertions are counted instead of ending the process, so that data the
// checks in sfnt let through can still only fail the font or the glyph.
#pragma once

#include <stb_truetype.h>

#include <cstddef>
#include <cstdint>

// Memory for the library's allocations while it rasterises a glyph:
// taken in turn from the size bytes at at, and from the heap past them;
// used counts what is taken, and goes back to 0 after.
struct truetype_scratch {
	uint8_t *at;
	size_t size, used;
};

// The library's failed assertions on this thread since its last call.
int truetype_faults();

// The vertices stbtt_GetGlyphShape takes room for to read a simple
// TrueType glyph (more than it makes), 0 for any other glyph.
int truetype_shape_room(const stbtt_fontinfo *info, int glyph);

// stbtt_GetGlyphShape of a simple glyph into the room vertices at into,
// truetype_shape_room's for it: the library reads it in place.
int truetype_shape_into(const stbtt_fontinfo *info, int glyph, stbtt_vertex *into, int room);

// stbtt_Rasterize of n vertices at scale, moved right by shift, at 0.35
// pixel's flatness, into out from (x0, y0), its allocations taken from
// scratch (if not null) before the heap.
void truetype_rasterize(stbtt__bitmap *out, stbtt_vertex *v, int n, float scale, float shift, int x0, int y0,
                        truetype_scratch *scratch);

// The library's rasterising of lines it flattened: xy the points of
// contours contours in font units, counts[i] of contour i, as
// stbtt_Rasterize takes them from its flattening.
void truetype_rasterize_lines(stbtt__bitmap *out, float *xy, int *counts, int contours, float scale, float shift,
                              int x0, int y0, truetype_scratch *scratch);
