// truetype: stb_truetype, compiled here from Debian's header. Its internal
// assertions are counted instead of ending the process, so that data the
// checks in sfnt let through can still only fail the font or the glyph.
#pragma once

#include <stb_truetype.h>

// The library's failed assertions on this thread since its last call.
int truetype_faults();

// The vertices stbtt_GetGlyphShape takes room for to read a simple
// TrueType glyph (more than it makes), 0 for any other glyph.
int truetype_shape_room(const stbtt_fontinfo *info, int glyph);

// stbtt_GetGlyphShape of a simple glyph into the room vertices at into,
// truetype_shape_room's for it: the library reads it in place.
int truetype_shape_into(const stbtt_fontinfo *info, int glyph, stbtt_vertex *into, int room);
