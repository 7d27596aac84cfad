// png: 8-bit greyscale PNG images, encoded for speed rather than size. The
// pixels go uncompressed, in stored deflate blocks of whole rows, so that
// encoding is a copy and two checksums, and an encoding can be brought up
// to date row by row; any decoder reads the result.
#pragma once

#include "util.hpp"

#include <cstddef>
#include <cstdint>

// Bytes of the encoding of a w x h image; w from 1 to 65534, h at least 1.
size_t png_size(uint32_t w, uint32_t h);

// Encodes the w x h image whose rows of w bytes follow one another at
// pixels into the png_size(w, h) bytes at out.
void png_encode(uint8_t *out, const uint8_t *pixels, uint32_t w, uint32_t h);

// Columns x0 to x1 and rows y0 to y1 of an image, the ends excluded.
struct png_rect {
	uint32_t x0, y0, x1, y1;
};

// Brings out, an encoding of a w x h image, up to date with pixels, which
// differ from what it encodes only inside changed: the rows of changed
// that differ are copied over and both checksums amended for them, at a
// cost that grows with the rectangle, not the image. spans[0] gets the
// bytes of out the changed rows span, spans[1] the checksums'; both are
// empty when nothing changed.
void png_update(uint8_t *out, const uint8_t *pixels, uint32_t w, uint32_t h, png_rect changed,
                byte_span spans[2]);
