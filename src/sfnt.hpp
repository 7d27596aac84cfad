// sfnt: checks a font file before the font library reads it. The library
// follows offsets and counts found in the file without range checks, so
// data that is not a usable font must be refused here rather than read out
// of bounds: first the whole file and the tables the library walks at
// load, then each glyph before it is measured or rasterised.
#pragma once

#include "truetype.hpp"

#include <cstdint>

// 0 when the len bytes at file are a single TrueType or CFF-outline font
// whose tables the library can walk inside the buffer; -1 otherwise.
int sfnt_check(const uint8_t *file, int64_t len);

// After stbtt_InitFont on a checked file: bounds the library's view of the
// CFF table to the table itself. It takes half a gigabyte on trust.
void sfnt_bound(stbtt_fontinfo *info, const uint8_t *file, int64_t len);

// 0 when glyph's outline can be measured and rasterised: its data lies
// inside its table, its counts fit that data, compound glyphs nest at
// most a few levels without cycles and keep their points in 16 bits, and
// the outline lies around the glyph's box (inside it grown by its own size
// on each side). -1 otherwise.
int sfnt_check_glyph(const stbtt_fontinfo *info, const uint8_t *file, int64_t len, int glyph);
