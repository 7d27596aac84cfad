// The font atlas: geometry, preload, rasterisation into cells, the PNG, and
// files that are not usable fonts. Both outline kinds run the same checks.
// CTest runs each test in its own process, so the process-wide glyph
// cache starts empty every time.
#include "cells.hpp"
#include "glyph_bounds.hpp"
#include "glyph.hpp"
#include "png.hpp"
#include "sfnt.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <stb_image.h>
#include <stb_truetype.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

static Bytes read_file(const char *path)
{
	std::ifstream f(path, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(f), {});
}

static std::string temp_path(const char *suffix)
{
	return std::string("/tmp/atlastext-font-") + std::to_string(getpid()) + suffix;
}

static std::string write_temp(const Bytes &bytes)
{
	const std::string path = temp_path(".ttf");
	std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
	return path;
}

// Loads bytes as a font file and returns font_load's result.
static int load_bytes(const Bytes &bytes)
{
	const std::string path = write_temp(bytes);
	font_atlas *atlas = font_init();
	const int r = font_load(atlas, path.c_str(), 12);
	font_free(atlas);
	unlink(path.c_str());
	return r;
}

struct FontCase {
	const char *name;
	const char *path;
};

class Atlas : public testing::TestWithParam<FontCase> {
protected:
	font_atlas *atlas = nullptr;
	Bytes file;
	stbtt_fontinfo ref; // an independent view of the same font

	void SetUp() override
	{
		atlas = font_init();
		ASSERT_EQ(font_load(atlas, GetParam().path, 12), 0);
		file = read_file(GetParam().path);
		ASSERT_TRUE(stbtt_InitFont(&ref, file.data(), 0));
	}
	void TearDown() override { font_free(atlas); }

	uint8_t texel(uint32_t u, uint32_t v) const { return atlas->atlas[v * atlas->width + u]; }

	// The cell's coverage equals the font library's own rasterisation of
	// code at the atlas's scale, and nothing lies outside w x h.
	void expect_cell_holds(const font_glyph *g, uint32_t code)
	{
		const float scale = stbtt_ScaleForPixelHeight(&ref, 12);
		const int cw = (int)atlas->glyph_max_w, ch = (int)atlas->glyph_max_h;
		std::vector<uint8_t> want((size_t)cw * ch, 0);
		stbtt_MakeGlyphBitmapSubpixel(&ref, want.data(), cw, ch, cw, scale, scale, 0, 0,
		                              stbtt_FindGlyphIndex(&ref, (int)code));
		for (int r = 0; r < ch; r++)
			for (int c = 0; c < cw; c++) {
				const bool inside = c < (int)g->w && r < (int)g->h;
				ASSERT_EQ(texel(g->u + c, g->v + r), inside ? want[r * cw + c] : 0)
					<< "code " << code << " at " << c << "," << r;
			}
	}

	const font_glyph *get(uint32_t code, int *updated)
	{
		return font_get_glyph_texture(atlas, code, updated);
	}
};

static void PrintTo(const FontCase &c, std::ostream *os) { *os << c.name; }

static const FontCase fonts[] = {
	{"truetype", MONO_FONT},
	{"cff", CFF_FONT},
};
INSTANTIATE_TEST_SUITE_P(Fonts, Atlas, testing::ValuesIn(fonts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Atlas, IsFourRowsOf128Cells)
{
	ASSERT_GT(atlas->glyph_max_w, 0u);
	ASSERT_GT(atlas->glyph_max_h, 0u);
	EXPECT_EQ(atlas->width, 128 * atlas->glyph_max_w);
	EXPECT_EQ(atlas->height, 4 * atlas->glyph_max_h);
	EXPECT_EQ(atlas->size, 12);
	EXPECT_EQ(atlas->file_size, (int)file.size());
	// Every byte of the buffer is there to be read (the sanitizer build
	// catches a short one) and the untouched rows are empty.
	unsigned long sum = 0;
	for (size_t i = 0; i < (size_t)atlas->width * atlas->height; i++)
		sum += atlas->atlas[i];
	EXPECT_GT(sum, 0u);
	for (uint32_t v = atlas->glyph_max_h; v < atlas->height; v++)
		for (uint32_t u = 0; u < atlas->width; u++)
			ASSERT_EQ(texel(u, v), 0) << u << "," << v;
}

TEST_P(Atlas, PreloadsPrintableAsciiIntoTheFirstCells)
{
	for (uint32_t k = 0; k <= 94; k++) {
		int updated = -1;
		const font_glyph *g = get(32 + k, &updated);
		ASSERT_NE(g, nullptr);
		EXPECT_EQ(updated, 0) << "preloaded " << 32 + k;
		EXPECT_EQ(g->codepoint, 32 + k);
		EXPECT_EQ(g->u, k * atlas->glyph_max_w);
		EXPECT_EQ(g->v, 0u);
		EXPECT_LE(g->w, atlas->glyph_max_w);
		EXPECT_LE(g->h, atlas->glyph_max_h);
		expect_cell_holds(g, 32 + k);
		if (k > 0) {
			EXPECT_GT(g->w * g->h, 0u) << "no ink for " << 32 + k;
		}
	}
	const font_glyph *space = get(' ', nullptr);
	EXPECT_EQ(space->w, 0u);
	EXPECT_EQ(space->h, 0u);
	EXPECT_GT((int32_t)space->a, 0);
}

TEST_P(Atlas, NewGlyphRasterisesOnceIntoTheLowestFreeCell)
{
	int updated = -1;
	const font_glyph *g = get(0xE9, &updated); // é
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(updated, 1);
	EXPECT_EQ(g->u, 95 * atlas->glyph_max_w);
	EXPECT_EQ(g->v, 0u);
	expect_cell_holds(g, 0xE9);

	const font_glyph before = *g;
	EXPECT_EQ(get(0xE9, &updated), g);
	EXPECT_EQ(updated, 0);
	EXPECT_EQ(memcmp(g, &before, sizeof before), 0);

	const font_glyph *next = get(0xFC, &updated); // ü
	EXPECT_EQ(updated, 1);
	EXPECT_EQ(next->u, 96 * atlas->glyph_max_w);
}

TEST_P(Atlas, MissingCodePointGetsTheMissingGlyphUnderItsOwnCode)
{
	const uint32_t absent = 0x10FFFD; // private use: in neither font
	ASSERT_EQ(stbtt_FindGlyphIndex(&ref, (int)absent), 0);
	int updated = -1;
	const font_glyph *g = get(absent, &updated);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(updated, 1);
	EXPECT_EQ(g->codepoint, absent);
	expect_cell_holds(g, absent);
	EXPECT_EQ(get(absent, &updated), g);
	EXPECT_EQ(updated, 0);
}

TEST_P(Atlas, DumpWritesOneGreyChannelOfTheAtlasSize)
{
	const std::string path = temp_path(".png");
	ASSERT_EQ(font_dump(atlas, path.c_str()), 0);
	int w = 0, h = 0, channels = 0;
	uint8_t *png = stbi_load(path.c_str(), &w, &h, &channels, 0);
	ASSERT_NE(png, nullptr);
	EXPECT_EQ(w, (int)atlas->width);
	EXPECT_EQ(h, (int)atlas->height);
	EXPECT_EQ(channels, 1);
	EXPECT_EQ(memcmp(png, atlas->atlas, (size_t)w * h), 0);
	stbi_image_free(png);
	unlink(path.c_str());
}

// Another program's atlas of the same size in the file, its time put back
// to what our last dump left: the next dump after a new glyph must still
// leave a PNG of our atlas, not our changed rows over the other's.
TEST(FontDump, OverAForeignAtlasOfTheSameSizeAndTimeWritesTheWholeImage)
{
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, MONO_FONT, 12), 0);
	const std::string path = temp_path(".png");
	ASSERT_EQ(font_dump(atlas, path.c_str()), 0);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);

	Bytes other(atlas->width * atlas->height);
	for (size_t i = 0; i < other.size(); i++)
		other[i] = (uint8_t)(i * 37 % 251);
	Bytes png(png_size(atlas->width, atlas->height));
	png_encode(png.data(), other.data(), atlas->width, atlas->height);
	ASSERT_EQ(png.size(), (size_t)st.st_size);
	std::ofstream(path, std::ios::binary).write((const char *)png.data(), (std::streamsize)png.size());
	const timespec times[2] = {st.st_atim, st.st_mtim};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

	ASSERT_NE(font_get_glyph_texture(atlas, 0xE9, nullptr), nullptr);
	ASSERT_EQ(font_dump(atlas, path.c_str()), 0);
	int w = 0, h = 0, channels = 0;
	uint8_t *px = stbi_load(path.c_str(), &w, &h, &channels, 1);
	ASSERT_NE(px, nullptr) << "not a PNG";
	ASSERT_EQ(w, (int)atlas->width);
	ASSERT_EQ(h, (int)atlas->height);
	EXPECT_EQ(memcmp(px, atlas->atlas, (size_t)w * h), 0) << "the other atlas's rows stayed";
	stbi_image_free(px);
	font_free(atlas);
	unlink(path.c_str());
}

static size_t open_descriptors()
{
	return (size_t)std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

// The descriptor a dump keeps open for the next one goes with the atlas.
TEST(FontDump, FreeingTheAtlasClosesTheFileItWrote)
{
	const size_t before = open_descriptors();
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, MONO_FONT, 12), 0);
	const std::string path = temp_path(".png");
	ASSERT_EQ(font_dump(atlas, path.c_str()), 0);
	font_free(atlas);
	EXPECT_EQ(open_descriptors(), before);
	unlink(path.c_str());
}

TEST(FontDump, FailureIsReturnedWithItsReason)
{
	font_atlas *atlas = font_init();
	errno = 0;
	EXPECT_EQ(font_dump(atlas, "/tmp/never-written.png"), -1); // nothing loaded to write
	EXPECT_EQ(errno, EINVAL);
	ASSERT_EQ(font_load(atlas, MONO_FONT, 12), 0);
	errno = 0;
	EXPECT_EQ(font_dump(atlas, "/tmp"), -1);
	EXPECT_EQ(errno, EISDIR);
	font_free(atlas);
}

TEST(AtlasSize, DejaVuSansMonoAt12Pixels)
{
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, MONO_FONT, 12), 0);
	EXPECT_EQ(atlas->glyph_max_w, 13u);
	EXPECT_EQ(atlas->glyph_max_h, 14u);
	EXPECT_EQ(atlas->width, 1664u);
	EXPECT_EQ(atlas->height, 56u);
	font_free(atlas);
}

// Big-endian edits of a real font's table directory.
static void put32(Bytes &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}
static void put16(Bytes &b, size_t at, uint16_t v)
{
	b[at] = (uint8_t)(v >> 8);
	b[at + 1] = (uint8_t)v;
}
static uint32_t get32(const Bytes &b, size_t at)
{
	return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

// Offset of the table record for tag.
static size_t record_of(const Bytes &b, const char *tag)
{
	const size_t n = (size_t)b[4] << 8 | b[5];
	for (size_t i = 0; i < n; i++)
		if (memcmp(&b[12 + 16 * i], tag, 4) == 0)
			return 12 + 16 * i;
	ADD_FAILURE() << "no " << tag << " table";
	return 0;
}

static size_t table_of(const Bytes &b, const char *tag)
{
	return get32(b, record_of(b, tag) + 8);
}

static uint16_t get16(const Bytes &b, size_t at)
{
	return (uint16_t)(b[at] << 8 | b[at + 1]);
}

// Calls f(record, subtable) for each encoding record of cmap.
template <typename F>
static void for_each_cmap_subtable(const Bytes &b, F f)
{
	const size_t cmap = table_of(b, "cmap");
	for (size_t i = 0; i < get16(b, cmap + 2); i++) {
		const size_t rec = cmap + 4 + 8 * i;
		f(rec, cmap + get32(b, rec + 4));
	}
}

// The font with every encoding record pointing at its format 4 subtable,
// so that the library reads that one.
static size_t cmap4_of(const Bytes &b)
{
	size_t found = 0;
	for_each_cmap_subtable(b, [&](size_t, size_t sub) {
		if (get16(b, sub) == 4)
			found = sub;
	});
	EXPECT_NE(found, 0u) << "no format 4 subtable";
	return found;
}

static Bytes only_cmap4(const Bytes &t)
{
	Bytes b = t;
	const size_t cmap = table_of(b, "cmap"), sub = cmap4_of(b);
	for_each_cmap_subtable(b, [&](size_t rec, size_t) { put32(b, rec + 4, (uint32_t)(sub - cmap)); });
	return b;
}

struct BadFont {
	const char *name;
	Bytes (*make)(const Bytes &truetype, const Bytes &cff);
};

static const BadFont bad_fonts[] = {
	{"zero_bytes", [](const Bytes &, const Bytes &) { return Bytes{}; }},
	{"few_bytes", [](const Bytes &, const Bytes &) { return Bytes{0, 1, 0, 0, 0}; }},
	{"text", [](const Bytes &, const Bytes &) {
		 const std::string s = "this is not a font, just some text\n";
		 return Bytes(s.begin(), s.end());
	 }},
	{"header_only", [](const Bytes &t, const Bytes &) { return Bytes(t.begin(), t.begin() + 12); }},
	{"truncated_truetype", [](const Bytes &t, const Bytes &) { return Bytes(t.begin(), t.begin() + t.size() / 2); }},
	{"truncated_cff", [](const Bytes &, const Bytes &c) { return Bytes(c.begin(), c.begin() + c.size() - 100); }},
	{"directory_past_end", [](const Bytes &t, const Bytes &) {
		 Bytes b(t.begin(), t.begin() + 200);
		 put16(b, 4, 40); // 40 records need 652 bytes
		 return b;
	 }},
	{"record_past_end", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 put32(b, record_of(b, "glyf") + 8, (uint32_t)b.size() - 16);
		 return b;
	 }},
	{"record_length_wraps", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 put32(b, record_of(b, "cmap") + 12, 0xFFFFFFF0u);
		 return b;
	 }},
	{"no_cmap", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 memcpy(&b[record_of(b, "cmap")], "xxxx", 4);
		 return b;
	 }},
	{"short_head", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 put32(b, record_of(b, "head") + 12, 40);
		 return b;
	 }},
	{"cff_without_cff_table", [](const Bytes &, const Bytes &c) {
		 Bytes b = c;
		 memcpy(&b[record_of(b, "CFF ")], "xxxx", 4);
		 return b;
	 }},
	{"collection_of_no_faces", [](const Bytes &t, const Bytes &) {
		 static const uint8_t header[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
		 Bytes b(sizeof header + t.size());
		 memcpy(b.data(), header, sizeof header);
		 memcpy(b.data() + sizeof header, t.data(), t.size());
		 return b;
	 }},
	{"unknown_version", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 put32(b, 0, 0x00020000);
		 return b;
	 }},
	{"empty_bounding_box", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 const size_t head = table_of(b, "head");
		 for (size_t i = 36; i < 44; i++)
			 b[head + i] = 0;
		 return b;
	 }},
	{"cell_over_256_pixels", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 const size_t head = table_of(b, "head");
		 put16(b, head + 36, 0x8000); // xMin -32768
		 put16(b, head + 40, 0x7FFF); // xMax 32767
		 return b;
	 }},
	{"cell_area_over_bound", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 const size_t head = table_of(b, "head"), hhea = table_of(b, "hhea");
		 put16(b, hhea + 4, 1000); // ascent, and descent 0: 12 pixels to 1,000 units
		 put16(b, hhea + 6, 0);
		 for (size_t i = 0; i < 4; i++) // a box of 200 x 200 pixels, each side under 256
			 put16(b, head + 36 + 2 * i, (uint16_t)(i < 2 ? -8334 : 8334));
		 return b;
	 }},
	{"cmap_subtable_past_end", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 for_each_cmap_subtable(b, [&](size_t rec, size_t) { put32(b, rec + 4, 0x7FFFFFF0u); });
		 return b;
	 }},
	{"cmap_format_2", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 for_each_cmap_subtable(b, [&](size_t, size_t sub) { put16(b, sub, 2); });
		 return b;
	 }},
	{"cmap4_segments_past_end", [](const Bytes &t, const Bytes &) {
		 Bytes b = only_cmap4(t);
		 put16(b, cmap4_of(b) + 6, 0xFFFE); // segment count, doubled
		 return b;
	 }},
	{"cmap4_search_past_segments", [](const Bytes &t, const Bytes &) {
		 Bytes b = only_cmap4(t);
		 put16(b, cmap4_of(b) + 12, 0xFFFE); // rangeShift
		 return b;
	 }},
	{"no_glyphs", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 put16(b, table_of(b, "maxp") + 4, 0);
		 return b;
	 }},
	{"metrics_past_hmtx", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 put16(b, table_of(b, "hhea") + 34, 0xFFFF);
		 return b;
	 }},
	{"cff_index_offsize_5", [](const Bytes &, const Bytes &c) {
		 Bytes b = c;
		 const size_t cff = table_of(b, "CFF ");
		 b[cff + b[cff + 2] + 2] = 5; // the name INDEX's offset size
		 return b;
	 }},
	{"cff_index_past_table", [](const Bytes &, const Bytes &c) {
		 Bytes b = c;
		 const size_t cff = table_of(b, "CFF ");
		 put16(b, cff + b[cff + 2], 0xFFFF); // the name INDEX's count
		 return b;
	 }},
	{"ascent_equals_descent", [](const Bytes &t, const Bytes &) {
		 Bytes b = t;
		 const size_t hhea = table_of(b, "hhea");
		 put16(b, hhea + 4, 0);
		 put16(b, hhea + 6, 0);
		 return b;
	 }},
};

static void PrintTo(const BadFont &c, std::ostream *os) { *os << c.name; }

class NotAFont : public testing::TestWithParam<BadFont> {};

TEST_P(NotAFont, IsRefused)
{
	static const Bytes truetype = read_file(MONO_FONT), cff = read_file(CFF_FONT);
	ASSERT_FALSE(truetype.empty());
	ASSERT_FALSE(cff.empty());
	EXPECT_EQ(load_bytes(GetParam().make(truetype, cff)), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, NotAFont, testing::ValuesIn(bad_fonts),
                         [](const auto &info) { return std::string(info.param.name); });

// What the tables do not hold is missing from the font, which loads: a
// format 4 segment whose glyph ids lie past the table maps none of its code
// points, and glyphs past a loca cut short are glyphs the font lacks.
TEST(FontLoad, SegmentPastTheTableMapsNothing)
{
	Bytes b = only_cmap4(read_file(MONO_FONT));
	const size_t sub = cmap4_of(b), segs = get16(b, sub + 6) / 2;
	put16(b, sub + 16 + 6 * segs, 0xFFF0); // the first segment's idRangeOffset
	const uint32_t first = get16(b, sub + 16 + 2 * segs); // its first code point
	EXPECT_EQ(load_bytes(b), 0);
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
	sfnt_tables tables;
	sfnt_bound(&info, b.data(), (int64_t)b.size(), &tables);
	EXPECT_EQ(sfnt_glyph_index(&info, &tables, first), 0);
	EXPECT_NE(sfnt_glyph_index(&info, &tables, 0xE9), 0);
}

TEST(FontLoad, GlyphsPastAShortLocaAreMissing)
{
	Bytes b = read_file(MONO_FONT);
	put32(b, record_of(b, "loca") + 12, 8);
	EXPECT_EQ(load_bytes(b), 0);
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
	sfnt_tables tables;
	sfnt_bound(&info, b.data(), (int64_t)b.size(), &tables);
	EXPECT_EQ(info.numGlyphs, get16(b, table_of(b, "head") + 50) ? 1 : 3);
}

TEST(FontLoad, FormatFourAloneStillMaps)
{
	const std::string path = write_temp(only_cmap4(read_file(MONO_FONT)));
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, path.c_str(), 12), 0);
	EXPECT_GT(font_get_glyph_texture(atlas, 0xE9, nullptr)->w, 0u);
	font_free(atlas);
	unlink(path.c_str());
}

TEST(FontLoad, NullArgumentsAreRefused)
{
	font_atlas *atlas = font_init();
	EXPECT_EQ(font_load(nullptr, MONO_FONT, 12), -1);
	EXPECT_EQ(font_load(atlas, nullptr, 12), -1);
	font_free(atlas);
}

TEST(FontLoadDeathTest, MissingFileEndsTheProcess)
{
	font_atlas *atlas = font_init();
	EXPECT_EXIT(font_load(atlas, "/nonexistent.ttf", 12), testing::ExitedWithCode(1),
	            "Cannot open file /nonexistent.ttf: No such file or directory");
	font_free(atlas);
}

// Every font of a few Debian font packages loads, and every glyph in it
// passes the outline check and rasterises at 12 pixels inside the
// rasteriser's budget without tripping the font library's internal
// assertions.
TEST(DebianFonts, EveryFontLoadsAndEveryGlyphPasses)
{
	int fonts = 0;
	for (const auto &dir : {std::filesystem::path(MONO_FONT).parent_path(),
	                        std::filesystem::path(CFF_FONT).parent_path()}) {
		for (const auto &entry : std::filesystem::directory_iterator(dir)) {
			const std::string path = entry.path().string();
			font_atlas *atlas = font_init();
			ASSERT_EQ(font_load(atlas, path.c_str(), 12), 0) << path;
			const Bytes file = read_file(path.c_str());
			stbtt_fontinfo info;
			ASSERT_TRUE(stbtt_InitFont(&info, (uint8_t *)file.data(), 0));
			sfnt_tables tables;
			sfnt_bound(&info, file.data(), (int64_t)file.size(), &tables);
			const float scale = stbtt_ScaleForPixelHeight(&info, 12);
			const int cw = (int)atlas->glyph_max_w, ch = (int)atlas->glyph_max_h;
			std::vector<uint8_t> bits((size_t)cw * ch);
			int bad = 0;
			truetype_faults();
			for (int g = 0; g < info.numGlyphs; g++) {
				stbtt_vertex *v;
				glyph_cost made;
				uint32_t edges;
				const int n = glyph_shape(&info, &tables, g, &v, &made);
				if (n < 0 && bad++ < 5)
					ADD_FAILURE() << path << ": glyph " << g << " refused";
				int x0, y0, x1, y1;
				stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
				if (n >= 0 && glyph_raster_work(v, n, cw, ch, scale, x0, y0, GLYPH_MAX_RASTER_WORK, &edges) >
				                  GLYPH_MAX_RASTER_WORK && bad++ < 5)
					ADD_FAILURE() << path << ": glyph " << g << " over the rasteriser's budget";
				glyph_rasterise(v, n, bits.data(), cw, ch, scale, x0, y0);
				glyph_free_shape(v);
				if (truetype_faults() != 0 && bad++ < 5)
					ADD_FAILURE() << path << ": glyph " << g << " trips an assertion";
			}
			EXPECT_EQ(bad, 0) << path;
			font_free(atlas);
			fonts++;
		}
	}
	EXPECT_GE(fonts, 20);
}

// Broken outlines: the font still loads, and the glyph is drawn empty with
// its advance kept.
static size_t glyph_data(const Bytes &b, int glyph)
{
	const bool long_loca = get16(b, table_of(b, "head") + 50) == 1;
	const size_t loca = table_of(b, "loca"), glyf = table_of(b, "glyf");
	return glyf + (long_loca ? get32(b, loca + 4 * glyph) : 2 * (size_t)get16(b, loca + 2 * glyph));
}

struct BadGlyph {
	const char *name;
	uint32_t code;
	void (*breaks)(Bytes &font, size_t glyph, int index);
};

static void PrintTo(const BadGlyph &c, std::ostream *os) { *os << c.name; }

static const BadGlyph bad_glyphs[] = {
	{"points_past_data", 'A', [](Bytes &b, size_t g, int) {
		 const int contours = (int16_t)get16(b, g);
		 put16(b, g + 10 + 2 * contours, 0xFFFF); // instruction length
	 }},
	{"end_points_decrease", 'B', [](Bytes &b, size_t g, int) {
		 ASSERT_GE((int16_t)get16(b, g), 2);
		 put16(b, g + 12, 0); // the second contour ends before the first
	 }},
	{"box_inverted", 'C', [](Bytes &b, size_t g, int) { put16(b, g + 2, 0x7FFF); }},
	{"off_curve_last_point", 'A', [](Bytes &b, size_t g, int) {
		 // One contour of one off-curve point, (100, 100).
		 static const uint8_t outline[] = {0, 1, 0, 0, 0, 0, 0, 200, 0, 200, 0, 0, 0, 0, 0, 0, 100, 0, 100};
		 memcpy(&b[g], outline, sizeof outline);
	 }},
	{"compound_includes_itself", 0xC9, [](Bytes &b, size_t g, int self) {
		 ASSERT_LT((int16_t)get16(b, g), 0) << "not a compound glyph";
		 put16(b, g + 12, (uint16_t)self);
	 }},
	{"compound_matching_points", 0xC9, [](Bytes &b, size_t g, int) {
		 ASSERT_LT((int16_t)get16(b, g), 0) << "not a compound glyph";
		 put16(b, g + 10, get16(b, g + 10) & ~2u); // "arguments are x/y" cleared
	 }},
	{"compound_part_out_of_range", 0xC9, [](Bytes &b, size_t g, int) {
		 ASSERT_LT((int16_t)get16(b, g), 0) << "not a compound glyph";
		 put16(b, g + 12, 0xFFFF);
	 }},
};

class BrokenGlyph : public testing::TestWithParam<BadGlyph> {};

TEST_P(BrokenGlyph, IsDrawnEmptyWithItsAdvance)
{
	const BadGlyph &c = GetParam();
	Bytes b = read_file(MONO_FONT);
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
	const int glyph = stbtt_FindGlyphIndex(&info, (int)c.code);
	int advance, bearing;
	stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
	c.breaks(b, glyph_data(b, glyph), glyph);

	const std::string path = write_temp(b);
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, path.c_str(), 12), 0);
	const font_glyph *g = font_get_glyph_texture(atlas, c.code, nullptr);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->w, 0u);
	EXPECT_EQ(g->h, 0u);
	EXPECT_EQ((int32_t)g->a, (int)((float)advance * stbtt_ScaleForPixelHeight(&info, 12)));
	EXPECT_GT(font_get_glyph_texture(atlas, 'Z', nullptr)->w, 0u); // the others still draw
	font_free(atlas);
	unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Glyphs, BrokenGlyph, testing::ValuesIn(bad_glyphs),
                         [](const auto &info) { return std::string(info.param.name); });

// Loads the font at path, draws "A", which has ink, then "B": B's whole
// cell must be empty.
static void expect_b_empty_after_a(const char *path)
{
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, path, 12), 0);
	const font_glyph *a = font_get_glyph_texture(atlas, 'A', nullptr);
	const font_glyph *bee = font_get_glyph_texture(atlas, 'B', nullptr);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(bee, nullptr);
	EXPECT_GT(a->w * a->h, 0u);
	for (uint32_t r = 0; r < atlas->glyph_max_h; r++)
		for (uint32_t c = 0; c < atlas->glyph_max_w; c++)
			ASSERT_EQ(atlas->atlas[(bee->v + r) * atlas->width + bee->u + c], 0) << c << "," << r;
	font_free(atlas);
}

// A glyph with a box but no contours has nothing to draw: its cell stays
// empty rather than showing the glyph rasterised just before it ("A").
TEST(GlyphWithoutContours, LeavesItsCellEmpty)
{
	Bytes b = read_file(MONO_FONT);
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, b.data(), 0));
	const size_t g = glyph_data(b, stbtt_FindGlyphIndex(&info, 'B'));
	ASSERT_GT((int16_t)get16(b, g), 0);
	put16(b, g, 0); // no contours; the box stays

	const std::string path = write_temp(b);
	expect_b_empty_after_a(path.c_str());
	unlink(path.c_str());
}

// Every input the font fuzzer found crashing: each loads or is refused,
// and a loaded one hands out glyphs inside its atlas.
TEST(FuzzFinds, LoadOrAreRefusedCleanly)
{
	int files = 0;
	for (const auto &entry : std::filesystem::directory_iterator(TEST_DIR "/fonts")) {
		font_atlas *atlas = font_init();
		if (font_load(atlas, entry.path().c_str(), 12) == 0)
			for (uint32_t code : {0xE9u, 0xFFFDu, 0x4E2Du}) {
				EXPECT_TRUE(glyph_in_atlas(atlas, font_get_glyph_texture(atlas, code, nullptr)))
					<< entry.path() << ": U+" << std::hex << code;
			}
		font_free(atlas);
		files++;
	}
	EXPECT_GT(files, 0);
}

// Where each glyph's bitmap sits and how far it moves the pen, against
// FreeType's reading of the same font: its outline unscaled, and the
// advance a compound takes from the component flagged USE_MY_METRICS.
static const std::string fixtures = TEST_FONTS;

struct FreeTypeFace {
	FT_Library lib = nullptr;
	FT_Face face = nullptr;
	explicit FreeTypeFace(const char *path)
	{
		EXPECT_EQ(FT_Init_FreeType(&lib), 0);
		EXPECT_EQ(FT_New_Face(lib, path, 0, &face), 0) << path;
	}
	~FreeTypeFace()
	{
		FT_Done_Face(face);
		FT_Done_FreeType(lib);
	}
	FreeTypeFace(const FreeTypeFace &) = delete;
	FreeTypeFace &operator=(const FreeTypeFace &) = delete;

	FT_GlyphSlot load(uint32_t code)
	{
		EXPECT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
		return face->glyph;
	}
};

static float atlas_scale(const char *path)
{
	const Bytes file = read_file(path);
	stbtt_fontinfo info;
	EXPECT_TRUE(stbtt_InitFont(&info, file.data(), 0));
	return stbtt_ScaleForPixelHeight(&info, 12);
}

// The bitmap's left lies where the outline's left edge does, floor(xMin x
// scale) from the pen, for glyphs reaching left of the pen (J, T, Y and _
// of DejaVu Sans) as for the rest. The bearing scaled and truncated
// toward zero put those a pixel right.
TEST(GlyphPlacement, BitmapStartsAtTheOutlinesLeftEdge)
{
	for (const char *path : {MONO_FONT, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
		const float scale = atlas_scale(path);
		FreeTypeFace ft(path);
		font_atlas *atlas = font_init();
		ASSERT_EQ(font_load(atlas, path, 12), 0);
		int reaching_left = 0;
		for (uint32_t code = '!'; code <= 0x17F; code++) {
			if (FT_Get_Char_Index(ft.face, code) == 0 || (code >= 0x7F && code < 0xA1))
				continue;
			FT_BBox box;
			FT_Outline_Get_CBox(&ft.load(code)->outline, &box);
			const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
			ASSERT_NE(g, nullptr);
			if (g->w == 0)
				continue;
			EXPECT_EQ((int32_t)g->x, (int)std::floor((float)box.xMin * scale))
				<< path << " U+" << std::hex << code;
			reaching_left += box.xMin < 0;
		}
		EXPECT_GT(reaching_left, 0) << path;
		font_free(atlas);
	}
}

TEST(GlyphMetrics, CompoundTakesTheAdvanceOfItsUseMyMetricsComponent)
{
	const std::string path = fixtures + "/my-metrics.ttf";
	const float scale = atlas_scale(path.c_str());
	FreeTypeFace ft(path.c_str());
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, path.c_str(), 12), 0);
	const struct {
		uint32_t code;
		int units; // what the format, and FreeType, give
	} cases[] = {{'A', 500}, {'B', 1000}, {'C', 500}};
	for (const auto &c : cases) {
		EXPECT_EQ(ft.load(c.code)->metrics.horiAdvance, c.units) << (char)c.code;
		const font_glyph *g = font_get_glyph_texture(atlas, c.code, nullptr);
		ASSERT_NE(g, nullptr);
		EXPECT_EQ((int32_t)g->a, (int)((float)c.units * scale)) << (char)c.code;
	}
	font_free(atlas);
}

// Glyph 0, which every missing code point draws, a compound of 100,000
// records whose first fails the check and whose last names a component
// 3,000 units wide for its metrics: the metrics lookup stops where the
// check's budget of records does, and the glyph keeps its own advance
// (1,000 units) rather than walk every record of it for every glyph.
TEST(GlyphMetrics, LookupOfACompoundReadsNoMoreRecordsThanItsCheck)
{
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, (fixtures + "/shared-compound.ttf").c_str(), 12), 0);
	for (uint32_t code : {(uint32_t)'A', 0x4E2Du}) {
		const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
		ASSERT_NE(g, nullptr);
		EXPECT_EQ(g->w * g->h, 0u); // its check fails
		EXPECT_EQ(g->a, 12u) << "U+" << std::hex << code;
	}
	font_free(atlas);
}

// A cell handed to a new glyph shows that glyph and nothing of the one
// aging took it from: a dot, and an empty no-break space, after a full
// block. One case a process: the cache's marks outlive an atlas.
class CellReuse : public testing::TestWithParam<uint32_t> {};

TEST_P(CellReuse, ClearsWhatTheEvictedGlyphLeft)
{
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, MONO_FONT, 12), 0);
	const font_glyph *block = font_get_glyph_texture(atlas, 0x2588, nullptr);
	ASSERT_NE(block, nullptr);
	const uint32_t u = block->u, v = block->v;
	// Marks until a wipe frees the space's cell, then printable ASCII
	// marked again, so that the block's cell is the lowest free one.
	while (cache_get() != 0)
		font_get_glyph_texture(atlas, 'A', nullptr);
	for (uint32_t c = ' '; c <= '~'; c++)
		font_get_glyph_texture(atlas, c, nullptr);
	const font_glyph *g = font_get_glyph_texture(atlas, GetParam(), nullptr);
	ASSERT_NE(g, nullptr);
	ASSERT_EQ(g->u, u);
	ASSERT_EQ(g->v, v);
	for (uint32_t r = 0; r < atlas->glyph_max_h; r++)
		for (uint32_t c = 0; c < atlas->glyph_max_w; c++) {
			if (c < g->w && r < g->h)
				continue;
			ASSERT_EQ(atlas->atlas[(v + r) * atlas->width + u + c], 0) << c << "," << r;
		}
	font_free(atlas);
}

INSTANTIATE_TEST_SUITE_P(AfterAFullBlock, CellReuse, testing::Values(0xB7u, 0xA0u),
                         [](const auto &info) { return info.param == 0xB7 ? "middle_dot" : "no_break_space"; });

// A glyph that draws lines without first moving to a start point gets
// nothing from the rasteriser: its cell is empty, not the glyph drawn
// before it ("A") nor memory never written.
TEST(GlyphWithoutStartPoint, LeavesItsCellEmpty)
{
	expect_b_empty_after_a((fixtures + "/cff-no-moveto.otf").c_str());
}

// Code point 0 is no glyph: nothing is rasterised and no cell is taken.
// One past Unicode's last is a code point the font lacks, also through a
// character map of format 0, whose lookup reads a table indexed by it.
TEST(CodePoints, ZeroIsNoGlyphAndPastUnicodeIsAbsent)
{
	font_atlas *atlas = font_init();
	ASSERT_EQ(font_load(atlas, (fixtures + "/cmap-format-0.ttf").c_str(), 12), 0);
	const Bytes before(atlas->atlas, atlas->atlas + atlas->width * atlas->height);
	const uint32_t free_slot = cache_get();
	int updated = -1;
	EXPECT_EQ(font_get_glyph_texture(atlas, 0, &updated), nullptr);
	EXPECT_EQ(updated, 0);
	EXPECT_EQ(cache_get(), free_slot);
	EXPECT_TRUE(Bytes(atlas->atlas, atlas->atlas + atlas->width * atlas->height) == before);

	const font_glyph *absent = font_get_glyph_texture(atlas, 0x100, nullptr);
	ASSERT_NE(absent, nullptr);
	const font_glyph missing = *absent;
	for (uint32_t code : {0x110000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
		const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
		ASSERT_NE(g, nullptr) << std::hex << code;
		EXPECT_EQ(g->codepoint, code);
		EXPECT_EQ(g->w, missing.w);
		EXPECT_EQ(g->h, missing.h);
		EXPECT_EQ(g->a, missing.a);
	}
	font_free(atlas);
}

// A draw of 3,000 code points new to the atlas, as a draw opens its
// account: the moves charged per glyph are a host's (its cell) or the
// program's (the whole atlas and a band of atlas.png).
struct DrawCase {
	const char *name, *font;
	bool program;
	bool whole; // every glyph drawn: the font never meets the budgets
};

static void PrintTo(const DrawCase &c, std::ostream *os) { *os << c.name; }

static const DrawCase draw_cases[] = {
	{"dejavu_sans_mono_as_a_host", MONO_FONT, false, true},
	{"dejavu_sans_mono_as_the_program", MONO_FONT, true, true},
	// Glyph 0 near the rasteriser's budget for every code point: the work
	// budget stops the draw.
	{"heavy_missing_glyph_as_a_host", "heavy-missing.ttf", false, false},
	{"heavy_missing_glyph_as_the_program", "heavy-missing.ttf", true, false},
	// Glyph 0 at a glyph's budgets, its edges in an order made against the
	// rasteriser's sort: the comparisons charged stop the draw.
	{"hostile_missing_glyph_as_a_host", "hostile.ttf", false, false},
	{"hostile_missing_glyph_as_the_program", "hostile.ttf", true, false},
	// Cheap glyphs in a 128 x 256 cell: the program's 16 MiB upload of each
	// meets the byte budget; a host's cell upload does not.
	{"large_cell_as_a_host", "large-cell.ttf", false, true},
	{"large_cell_as_the_program", "large-cell.ttf", true, false},
};

class DrawBudget : public testing::TestWithParam<DrawCase> {};

// Past a budget the draw's new glyphs come out empty with their advances,
// uncached, so the next draw rasterises them; no draw spends more than a
// budget and one glyph.
TEST_P(DrawBudget, BoundsTheGlyphsADrawAdds)
{
	const DrawCase &c = GetParam();
	const std::string path = c.font[0] == '/' ? c.font : fixtures + "/" + c.font;
	font_atlas *a = font_init();
	ASSERT_EQ(font_load(a, path.c_str(), 12), 0) << path;
	stbtt_fontinfo info;
	ASSERT_TRUE(stbtt_InitFont(&info, a->file, 0));
	std::vector<uint32_t> codes; // all that the font maps past printable ASCII, or missing ones
	for (uint32_t cp = 0xA0; codes.size() < 3000; cp++)
		if (stbtt_FindGlyphIndex(&info, (int)cp) != 0 || !c.whole || c.font[0] != '/')
			codes.push_back(cp);
	const uint64_t moved = c.program ? (uint64_t)a->width * a->height + (uint64_t)a->width * a->glyph_max_h
	                                 : (uint64_t)a->glyph_max_w * a->glyph_max_h;
	const font_draw_cost budget = font_draw_budget(a->size);

	for (int draw = 0; draw < 2; draw++) {
		font_draw_begin(a, moved);
		int added = 0, empty_after = -1;
		for (size_t i = 0; i < codes.size(); i++) {
			int updated;
			const font_glyph *g = font_get_glyph_texture(a, codes[i], &updated);
			ASSERT_NE(g, nullptr);
			added += updated;
			if (!updated && empty_after < 0)
				empty_after = (int)i;
			if (!updated && draw == 0) { // every code point is new to the first draw
				EXPECT_EQ(g->w | g->h | g->u | g->v, 0u) << "U+" << std::hex << codes[i];
				EXPECT_EQ(g->codepoint, codes[i]);
				EXPECT_GT((int32_t)g->a, 0) << "the advance is kept";
			}
		}
		const font_draw_cost spent = font_draw_spent(a);
		font_draw_end(a);
		// One glyph may pass the budget: at most its points, work, edges and
		// the comparisons of their sort.
		const uint64_t glyph_most = 65535 + (uint64_t)GLYPH_MAX_RASTER_WORK +
		                            (uint64_t)GLYPH_MAX_EDGES * GLYPH_EDGE_COST +
		                            (GLYPH_MAX_COMPARES + 1) / GLYPH_COMPARES_A_UNIT + 1 + GLYPH_COST;
		EXPECT_LE(spent.work, budget.work + glyph_most);
		EXPECT_LE(spent.bytes, budget.bytes + moved);
		if (c.whole) {
			EXPECT_EQ(added, (int)codes.size()) << "draw " << draw;
		} else {
			EXPECT_GT(added, 0);
			EXPECT_LT(added, (int)codes.size() / 2) << "draw " << draw;
		}
		if (!c.whole && draw == 0) {
			ASSERT_GE(empty_after, 0);
			// The first glyph the budget left empty is rasterised by the
			// next draw that asks for it.
			font_draw_begin(a, moved);
			int updated;
			EXPECT_NE(font_get_glyph_texture(a, codes[(size_t)empty_after], &updated), nullptr);
			font_draw_end(a);
			EXPECT_EQ(updated, 1);
		}
	}
	font_free(a);
}

INSTANTIATE_TEST_SUITE_P(Fonts, DrawBudget, testing::ValuesIn(draw_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest real need of the draw budgets, by hand: for every installed
// font, a draw of the first 3,000 code points past printable ASCII that it
// maps (3,040 ideographs from U+4E00 where it has them), at 12 pixels and
// at the largest size whose atlas a 16,384-texel GL takes: the work it
// charges, and the bytes it moves as the program (the whole atlas and a
// band of atlas.png per glyph), each over its budget at that size.
TEST(EveryInstalledFont, DISABLED_DrawOf3000CodePointsFitsTheDrawBudgets)
{
	double worst[2] = {0, 0}; // work, the program's bytes: spent over budget
	std::string worst_at[2];
	for (const auto &entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts")) {
		const std::string path = entry.path().string(), ext = entry.path().extension().string();
		if (ext != ".ttf" && ext != ".otf" && ext != ".ttc")
			continue;
		const Bytes file = read_file(path.c_str());
		const auto open = [&](int size) {
			font_atlas *a = font_init();
			uint8_t *copy = (uint8_t *)malloc(file.size());
			memcpy(copy, file.data(), file.size());
			if (font_load_bytes(a, copy, (int)file.size(), size) != 0 || a->width > 16384 || a->height > 16384) {
				font_free(a);
				return (font_atlas *)nullptr;
			}
			return a;
		};
		font_atlas *probe = open(12);
		if (probe == nullptr)
			continue;
		stbtt_fontinfo info;
		stbtt_InitFont(&info, probe->file, stbtt_GetFontOffsetForIndex(probe->file, 0));
		std::vector<uint32_t> codes;
		for (uint32_t c = 0x4E00; c < 0x9FFF && codes.size() < 3040; c++)
			if (stbtt_FindGlyphIndex(&info, (int)c) != 0)
				codes.push_back(c);
		if (codes.size() < 3040) {
			codes.clear();
			for (uint32_t c = 0x7F; c < 0x110000 && codes.size() < 3000; c++)
				if (stbtt_FindGlyphIndex(&info, (int)c) != 0)
					codes.push_back(c);
		}
		font_free(probe);
		int lo = 12, hi = 257; // the largest size that opens is in [lo, hi)
		while (hi - lo > 1) {
			const int mid = (lo + hi) / 2;
			font_atlas *a = open(mid);
			(a != nullptr ? lo : hi) = mid;
			font_free(a);
		}
		for (int size : {12, lo}) {
			font_atlas *a = open(size);
			ASSERT_NE(a, nullptr) << path << " at " << size;
			const uint64_t program = (uint64_t)a->width * a->height + (uint64_t)a->width * a->glyph_max_h;
			font_draw_begin(a, program);
			int added = 0;
			for (uint32_t c : codes) {
				int updated;
				font_get_glyph_texture(a, c, &updated);
				added += updated;
			}
			const font_draw_cost spent = font_draw_spent(a), budget = font_draw_budget(a->size);
			const double share[2] = {(double)spent.work / (double)budget.work,
			                         (double)spent.bytes / (double)budget.bytes};
			for (int k = 0; k < 2; k++)
				if (share[k] > worst[k]) {
					worst[k] = share[k];
					worst_at[k] = path + " at " + std::to_string(size) + " px";
				}
			printf("%s %d px: %zu code points, %d new, %.3f of the work, %.3f of the bytes\n",
			       path.c_str(), size, codes.size(), added, share[0], share[1]);
			EXPECT_EQ(added, (int)codes.size()) << path << " at " << size << " px";
			font_draw_end(a);
			font_free(a);
		}
	}
	printf("worst work: %.3f of the budget, %s\n", worst[0], worst_at[0].c_str());
	printf("worst bytes, as the program: %.3f of the budget, %s\n", worst[1], worst_at[1].c_str());
}

// Sizes whose pixel values leave the int range (ren_init_host takes any
// pixel size up to INT_MAX): each is refused, with no conversion past the
// range on the way, which the sanitizer build would report. A font with a
// descent of 32,768 units and one unit from descent to ascent puts its
// descent past 2^31 pixels at 65,536 pixels.
struct PixelSize {
	const char *name;
	const char *file;
	int size;
};

static void PrintTo(const PixelSize &c, std::ostream *os) { *os << c.name; }

static const PixelSize huge_sizes[] = {
	{"deep_descent_at_65536", "descent-past-int.ttf", 65536},
	{"deep_descent_at_int_max", "descent-past-int.ttf", INT32_MAX},
	{"deep_descent_at_12", "descent-past-int.ttf", 12}, // a cell of 393,228 pixels
	{"mono_at_int_max", MONO_FONT, INT32_MAX},
	{"math_at_int_max", "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", INT32_MAX},
	{"mono_at_2_to_the_24", MONO_FONT, 1 << 24},
};

class HugeSize : public testing::TestWithParam<PixelSize> {};

TEST_P(HugeSize, IsRefused)
{
	const std::string file = GetParam().file;
	const std::string path = file[0] == '/' ? file : fixtures + "/" + file;
	font_atlas *atlas = font_init();
	errno = 0;
	EXPECT_EQ(font_load(atlas, path.c_str(), GetParam().size), -1);
	EXPECT_EQ(errno, ERANGE) << "a size too large for the font";
	font_free(atlas);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeSize, testing::ValuesIn(huge_sizes),
                         [](const auto &info) { return std::string(info.param.name); });

// A format 4 character map whose entrySelector is 65,535: the library's
// search takes that many steps on every lookup, so the font is refused.
// The format's value is the log2 of the segment count; one more, a slip
// of a font's maker that costs a step, still loads.
TEST(FontLoad, FormatFourSearchLongerThanItsSegmentsIsRefused)
{
	font_atlas *atlas = font_init();
	EXPECT_EQ(font_load(atlas, (fixtures + "/cmap-entry-selector.ttf").c_str(), 12), -1);
	font_free(atlas);

	const Bytes plain = read_file((fixtures + "/cmap-format-4.ttf").c_str());
	Bytes b = plain;
	const size_t sub = cmap4_of(b);
	uint16_t halvings = 0;
	for (uint32_t n = get16(b, sub + 6) / 2; n > 0; n >>= 1)
		halvings++;
	put16(b, sub + 10, halvings);
	ASSERT_EQ(load_bytes(b), 0);
	put16(b, sub + 10, (uint16_t)(halvings + 1));
	EXPECT_EQ(load_bytes(b), -1);
}
