#include "png.hpp"

#include <cstring>
#include <libdeflate.h>

// A stored deflate block carries at most this many bytes after its
// five-byte header.
constexpr size_t STORED_MAX = 65535;

// Bytes of the zlib stream's payload: each row behind its filter byte.
static size_t raw_size(uint32_t w, uint32_t h)
{
	return ((size_t)w + 1) * h;
}

static size_t idat_size(uint32_t w, uint32_t h)
{
	const size_t raw = raw_size(w, h);
	const size_t blocks = (raw + STORED_MAX - 1) / STORED_MAX;
	return 2 + 5 * blocks + raw + 4; // zlib header, blocks, Adler-32
}

size_t png_size(uint32_t w, uint32_t h)
{
	return 8 + (12 + 13) + (12 + idat_size(w, h)) + 12;
}

static uint8_t *put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
	return p + 4;
}

// Writes a chunk's length and type; the caller fills its data and closes
// it with end_chunk.
static uint8_t *begin_chunk(uint8_t *p, const char type[4], size_t len)
{
	p = put32(p, (uint32_t)len);
	memcpy(p, type, 4);
	return p + 4;
}

// Appends the CRC of the chunk whose type starts at type and whose data
// ends at end.
static uint8_t *end_chunk(uint8_t *type, uint8_t *end)
{
	return put32(end, libdeflate_crc32(0, type, (size_t)(end - type)));
}

// Appends n bytes of the stream, opening a stored block whenever the
// current one is full; *room is what the current block still takes and
// *left what the whole stream still has to come.
static uint8_t *stored_put(uint8_t *p, const uint8_t *src, size_t n, size_t *room, size_t *left)
{
	while (n > 0) {
		if (*room == 0) {
			const size_t len = *left < STORED_MAX ? *left : STORED_MAX;
			*p++ = len == *left; // BFINAL on the last block, BTYPE 00: stored
			p[0] = (uint8_t)len, p[1] = (uint8_t)(len >> 8);
			p[2] = (uint8_t)~len, p[3] = (uint8_t)(~len >> 8);
			p += 4;
			*room = len;
		}
		const size_t k = n < *room ? n : *room;
		memcpy(p, src, k);
		p += k, src += k, n -= k;
		*room -= k, *left -= k;
	}
	return p;
}

void png_encode(uint8_t *out, const uint8_t *pixels, uint32_t w, uint32_t h)
{
	static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	memcpy(out, signature, sizeof signature);
	uint8_t *p = out + sizeof signature;

	uint8_t *type = p + 4;
	p = begin_chunk(p, "IHDR", 13);
	p = put32(p, w);
	p = put32(p, h);
	*p++ = 8; // bits per sample
	*p++ = 0; // greyscale
	*p++ = 0; // deflate
	*p++ = 0; // adaptive filtering, each row filter 0: none
	*p++ = 0; // not interlaced
	p = end_chunk(type, p);

	type = p + 4;
	p = begin_chunk(p, "IDAT", idat_size(w, h));
	*p++ = 0x78, *p++ = 0x01; // deflate, 32 KiB window, no preset dictionary
	size_t room = 0, left = raw_size(w, h);
	uint32_t adler = 1;
	static const uint8_t filter = 0;
	for (uint32_t y = 0; y < h; y++) {
		const uint8_t *row = pixels + (size_t)y * w;
		p = stored_put(p, &filter, 1, &room, &left);
		p = stored_put(p, row, w, &room, &left);
		adler = libdeflate_adler32(adler, &filter, 1);
		adler = libdeflate_adler32(adler, row, w);
	}
	p = put32(p, adler);
	p = end_chunk(type, p);

	type = p + 4;
	p = begin_chunk(p, "IEND", 0);
	end_chunk(type, p);
}
