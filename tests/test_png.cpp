// The PNG encoder, read back by libpng, which checks every chunk's CRC and
// the zlib stream's Adler-32 as a viewer does.
#include "png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <random>
#include <vector>

// The image libpng decodes from the bytes as 8-bit grey, or nothing when it
// refuses them.
static std::vector<uint8_t> decode(const std::vector<uint8_t> &file, uint32_t *w, uint32_t *h)
{
	png_image img{};
	img.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&img, file.data(), file.size()))
		return {};
	img.format = PNG_FORMAT_GRAY;
	std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
	if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr))
		return {};
	*w = img.width, *h = img.height;
	return px;
}

static std::vector<uint8_t> noise(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<uint8_t> px(n);
	for (uint8_t &p : px)
		p = (uint8_t)rng();
	return px;
}

// The encoding fills exactly png_size bytes.
static std::vector<uint8_t> encode(const std::vector<uint8_t> &px, uint32_t w, uint32_t h)
{
	const size_t n = png_size(w, h);
	std::vector<uint8_t> out(n + 64, 0xA5);
	png_encode(out.data(), px.data(), w, h);
	for (size_t i = n; i < out.size(); i++)
		EXPECT_EQ(out[i], 0xA5) << "wrote past png_size at " << i;
	out.resize(n);
	return out;
}

struct Size {
	uint32_t w, h;
	const char *why;
};

// Stored blocks hold at most 65535 bytes, in whole rows of one filter
// byte and w pixels: sizes around that limit, and the atlas's own.
static const Size sizes[] = {
	{1, 1, "one pixel"},
	{3, 5, "odd rows"},
	{4, 13107, "rows fill one block exactly"},
	{255, 256, "one row into a second block"},
	{65534, 1, "one row fills a block"},
	{65534, 3, "a block per row"},
	{1664, 56, "DejaVu Sans Mono's atlas at 12 px"},
};

TEST(Png, DecodesToTheSamePixels)
{
	for (const Size &s : sizes) {
		const std::vector<uint8_t> px = noise((size_t)s.w * s.h, s.w ^ s.h);
		uint32_t w = 0, h = 0;
		const std::vector<uint8_t> got = decode(encode(px, s.w, s.h), &w, &h);
		ASSERT_FALSE(got.empty()) << s.why;
		EXPECT_EQ(w, s.w) << s.why;
		EXPECT_EQ(h, s.h) << s.why;
		EXPECT_TRUE(got == px) << s.why;
	}
}

// The reference is strict: a flipped byte of a chunk's data is refused,
// and so it is with the chunk's CRC made to match again, when the byte is
// one of the zlib stream's (Adler-32). So both checksums above were checked.
TEST(Png, DecoderRefusesAnyCorruptedByte)
{
	const uint32_t w = 255, h = 256;
	const std::vector<uint8_t> file = encode(noise((size_t)w * h, 7), w, h);
	const size_t idat = 8 + 25, idat_end = file.size() - 12 - 4; // data ends before the CRC
	const struct {
		size_t at;
		bool fix_crc;
	} cases[] = {
		{8 + 8 + 2, false},        // the width, in IHDR
		{file.size() / 2, false},  // a pixel
		{file.size() / 2, true},   // the same, past the CRC
		{idat_end - 1, true},      // the Adler-32 itself
	};
	for (const auto &c : cases) {
		std::vector<uint8_t> bad = file;
		bad[c.at] ^= 0x10;
		if (c.fix_crc) {
			const uLong crc = crc32(0, &bad[idat + 4], (uInt)(idat_end - idat - 4));
			for (int i = 0; i < 4; i++)
				bad[idat_end + i] = (uint8_t)(crc >> (24 - 8 * i));
		}
		uint32_t bw, bh;
		EXPECT_TRUE(decode(bad, &bw, &bh).empty()) << "byte " << c.at << (c.fix_crc ? ", CRC fixed" : "");
	}
}

// An update is the encoding of the new image, byte for byte, and the
// bytes outside the spans it gives are those of the old one.
TEST(Png, UpdateEqualsEncodingTheNewImage)
{
	const uint32_t w = 1664, h = 56;
	const struct {
		const char *what;
		uint32_t y0, y1, x0, x1; // rows and columns changed
		bool sparse = false;     // only every third row of them
	} changes[] = {
		{"nothing", 0, 0, 0, 0},
		{"one pixel", 20, 21, 700, 701},
		{"a cell", 14, 28, 13 * 40, 13 * 41},
		{"the first row", 0, 1, 0, w},
		{"the last row", h - 1, h, 0, w},
		{"rows across both blocks", 30, 45, 100, 1500},
		{"rows far apart", 2, 50, 1600, 1664},
		{"some rows of the rectangle", 10, 50, 200, 260, true},
		{"everything", 0, h, 0, w},
	};
	for (const auto &c : changes) {
		std::vector<uint8_t> px = noise((size_t)w * h, 3);
		std::vector<uint8_t> enc = encode(px, w, h);
		const std::vector<uint8_t> before = enc;
		std::mt19937 rng(c.y0 * 31 + c.x0);
		for (uint32_t y = c.y0; y < c.y1; y++)
			for (uint32_t x = c.x0; x < c.x1 && !(c.sparse && y % 3 != 0); x++)
				px[(size_t)y * w + x] ^= (uint8_t)(1 + rng() % 255);

		byte_span spans[2];
		png_update(enc.data(), px.data(), w, h, png_rect{c.x0, c.y0, c.x1, c.y1}, spans);
		EXPECT_TRUE(enc == encode(px, w, h)) << c.what;
		for (size_t i = 0; i < enc.size(); i++) {
			const bool inside = (i >= spans[0].begin && i < spans[0].end) ||
			                    (i >= spans[1].begin && i < spans[1].end);
			if (!inside && enc[i] != before[i]) {
				ADD_FAILURE() << c.what << ": byte " << i << " changed outside the spans";
				break;
			}
		}
		const bool none = c.y0 == c.y1;
		EXPECT_EQ(spans[0].end == spans[0].begin, none) << c.what;
		EXPECT_EQ(spans[1].end == spans[1].begin, none) << c.what;
	}
}
