#include "png.hpp"

#include <cstring>
#include <libdeflate.h>
#include <zlib.h>

// A stored deflate block carries at most this many bytes after its
// five-byte header; ours carry whole rows, so that every row lies in one
// piece.
constexpr size_t STORED_MAX = 65535;

// Where the IDAT chunk's data starts: signature, IHDR, IDAT's length and
// type.
constexpr size_t IDAT_DATA = 8 + (12 + 13) + 8;

constexpr uint32_t ADLER_MOD = 65521;

static size_t row_bytes(uint32_t w) { return (size_t)w + 1; } // filter byte, pixels
static size_t rows_per_block(uint32_t w) { return STORED_MAX / row_bytes(w); }

static size_t idat_size(uint32_t w, uint32_t h)
{
	const size_t blocks = (h + rows_per_block(w) - 1) / rows_per_block(w);
	return 2 + 5 * blocks + row_bytes(w) * h + 4; // zlib header, blocks, Adler-32
}

// Offset in the encoding of row y's filter byte.
static size_t row_at(uint32_t w, uint32_t y)
{
	const size_t per = rows_per_block(w);
	return IDAT_DATA + 2 + y / per * (5 + per * row_bytes(w)) + 5 + y % per * row_bytes(w);
}

size_t png_size(uint32_t w, uint32_t h)
{
	return IDAT_DATA + idat_size(w, h) + 4 + 12;
}

static uint8_t *put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
	return p + 4;
}

static uint32_t get32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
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
	*p++ = 0; // adaptive filtering; every row has filter 0, none
	*p++ = 0; // not interlaced
	p = end_chunk(type, p);

	type = p + 4;
	p = begin_chunk(p, "IDAT", idat_size(w, h));
	*p++ = 0x78, *p++ = 0x01; // deflate, 32 KiB window, no preset dictionary
	uint32_t adler = 1;
	for (uint32_t y = 0; y < h; y++) {
		if (y % rows_per_block(w) == 0) {
			const size_t rows = h - y < rows_per_block(w) ? h - y : rows_per_block(w);
			const size_t len = rows * row_bytes(w);
			*p++ = y + rows == h; // BFINAL on the last block; BTYPE 00, stored
			p[0] = (uint8_t)len, p[1] = (uint8_t)(len >> 8);
			p[2] = (uint8_t)~len, p[3] = (uint8_t)(~len >> 8);
			p += 4;
		}
		*p = 0;
		memcpy(p + 1, pixels + (size_t)y * w, w);
		adler = libdeflate_adler32(adler, p, row_bytes(w));
		p += row_bytes(w);
	}
	p = put32(p, adler);
	p = end_chunk(type, p);

	type = p + 4;
	p = begin_chunk(p, "IEND", 0);
	end_chunk(type, p);
}

// Both checksums are amended rather than recomputed. CRC-32 is linear:
// replacing a run of bytes followed by t more changes the CRC by the two
// runs' CRCs xored, carried through t bytes, which is zlib's crc32_combine
// with a zero second CRC. The changes of successive rows are gathered by
// carrying the sum so far through one row (a precomputed step) before
// adding the next row's, and the sum is carried to the chunk's end once.
// Adler-32 is two sums: a run's bytes add to the first as they stand and
// to the second weighted by their distance from the end, which is the
// run's own second sum plus t times its first.
void png_update(uint8_t *out, const uint8_t *pixels, uint32_t w, uint32_t h, png_rect changed,
                byte_span spans[2])
{
	const size_t adler_at = IDAT_DATA + idat_size(w, h) - 4, crc_at = adler_at + 4;
	const size_t raw = row_bytes(w) * h;
	const uint32_t x0 = changed.x0, x1 = changed.x1 < w ? changed.x1 : w;
	const uint32_t y1 = changed.y1 < h ? changed.y1 : h;
	spans[0] = spans[1] = byte_span{0, 0};
	if (x0 >= x1)
		return;

	const uint32_t adler = get32(out + adler_at);
	uint64_t a = adler & 0xFFFF, b = adler >> 16;
	const size_t len = x1 - x0;
	const uLong step = crc32_combine_gen((z_off_t)row_bytes(w));
	uint32_t delta = 0;     // CRC change so far, carried to the last row's end
	size_t first = 0, last = 0; // the changed rows' span in out
	for (uint32_t y = changed.y0; y < y1; y++) {
		uint8_t *run = out + row_at(w, y) + 1 + x0;
		const uint8_t *src = pixels + (size_t)y * w + x0;
		if (memcmp(run, src, len) == 0)
			continue;
		const uint32_t old_crc = libdeflate_crc32(0, run, len);
		const uint32_t old_adler = libdeflate_adler32(1, run, len);
		memcpy(run, src, len);
		const uint32_t new_crc = libdeflate_crc32(0, run, len);
		const uint32_t new_adler = libdeflate_adler32(1, run, len);

		const size_t end = (size_t)(run + len - out);
		if (last == 0)
			first = (size_t)(run - out);
		else if (end - last == row_bytes(w))
			delta = (uint32_t)crc32_combine_op(delta, 0, step);
		else // across a block header
			delta = (uint32_t)crc32_combine(delta, 0, (z_off_t)(end - last));
		delta ^= old_crc ^ new_crc;
		last = end;

		const uint64_t t = (raw - ((size_t)y * row_bytes(w) + 1 + x1)) % ADLER_MOD;
		const uint64_t da = ((new_adler & 0xFFFF) + ADLER_MOD - (old_adler & 0xFFFF)) % ADLER_MOD;
		const uint64_t db = ((new_adler >> 16) + ADLER_MOD - (old_adler >> 16)) % ADLER_MOD;
		a = (a + da) % ADLER_MOD;
		b = (b + t * da + db) % ADLER_MOD;
	}
	if (last == 0)
		return;
	uint32_t crc = get32(out + crc_at);
	crc ^= (uint32_t)crc32_combine(delta, 0, (z_off_t)(crc_at - last));

	// The Adler-32 ends the chunk's data, so its own change is carried
	// through nothing.
	crc ^= libdeflate_crc32(0, out + adler_at, 4);
	put32(out + adler_at, (uint32_t)(b << 16 | a));
	crc ^= libdeflate_crc32(0, out + adler_at, 4);
	put32(out + crc_at, crc);
	spans[0] = byte_span{first, last};
	spans[1] = byte_span{adler_at, crc_at + 4};
}
