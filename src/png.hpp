// png: 8-bit greyscale PNG images, encoded for speed rather than size. The
// pixels go uncompressed, in stored deflate blocks, so encoding is a copy
// and two checksums; any decoder reads the result.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the encoding of a w x h image, w and h at least 1.
size_t png_size(uint32_t w, uint32_t h);

// Encodes the w x h image whose rows of w bytes follow one another at
// pixels into the png_size(w, h) bytes at out.
void png_encode(uint8_t *out, const uint8_t *pixels, uint32_t w, uint32_t h);
