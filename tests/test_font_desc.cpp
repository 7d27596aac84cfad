// Fonts opened by a descriptor: sizes in pixels per em against HarfBuzz's
// advances and FreeType's drawing at that em, a collection's faces, the
// descriptors refused, hostile collection headers, and the line metrics
// FreeType reads (OS/2's typographic ones where a font sets
// USE_TYPO_METRICS) against FreeType's own.
#include "gl_window.hpp"
#include "layout.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

constexpr int W = 400, H = 200;

static const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const NOTO = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
static const char *const NOTO_ARABIC = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
static const char *const LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
static const char *const FREESERIF = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";
static const char *const LATO = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

static std::vector<uint8_t> file_bytes(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

static uint16_t get16(const std::vector<uint8_t> &b, size_t at) { return (uint16_t)(b[at] << 8 | b[at + 1]); }
static uint32_t get32(const std::vector<uint8_t> &b, size_t at) { return (uint32_t)get16(b, at) << 16 | get16(b, at + 2); }
static void put32(std::vector<uint8_t> *b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		(*b)[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

// The rows from the first to the last with a lit pixel in columns
// [x0, x1) of a frame; 0 for none.
static int lit_height(const std::vector<uint8_t> &red, int x0, int x1)
{
	int top = H, bottom = -1;
	for (int y = 0; y < H; y++)
		for (int x = x0; x < x1; x++)
			if (red[(size_t)y * W + x] > 0) {
				top = std::min(top, y), bottom = std::max(bottom, y);
				break;
			}
	return bottom < top ? 0 : bottom - top + 1;
}

static ren_font *open_em(ren_renderer *r, const char *path, float em, int face = 0)
{
	ren_font_desc d = {};
	d.path = path;
	d.em_size = em;
	d.face_index = face;
	return ren_font_open_desc(r, &d);
}

// FreeType's reading of a face at an em of pixels, unhinted.
struct FreeTypeFace {
	FT_Library lib = nullptr;
	FT_Face face = nullptr;
	FreeTypeFace(const char *path, int index, double em)
	{
		if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, path, index, &face) != 0 ||
		    FT_Set_Char_Size(face, 0, (FT_F26Dot6)std::lround(em * 64), 72, 72) != 0)
			face = nullptr;
	}
	FreeTypeFace(const std::vector<uint8_t> &bytes, double em)
	{
		if (FT_Init_FreeType(&lib) != 0 || FT_New_Memory_Face(lib, bytes.data(), (FT_Long)bytes.size(), 0, &face) != 0 ||
		    FT_Set_Char_Size(face, 0, (FT_F26Dot6)std::lround(em * 64), 72, 72) != 0)
			face = nullptr;
	}
	~FreeTypeFace()
	{
		if (face != nullptr)
			FT_Done_Face(face);
		if (lib != nullptr)
			FT_Done_FreeType(lib);
	}
	FreeTypeFace(const FreeTypeFace &) = delete;
	FreeTypeFace &operator=(const FreeTypeFace &) = delete;
	// The rows of the glyph's unhinted greyscale bitmap, or -1.
	int rows(uint32_t cp) const
	{
		if (FT_Load_Char(face, cp, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0)
			return -1;
		return (int)face->glyph->bitmap.rows;
	}
};

// Sizes in pixels per em: advances as HarfBuzz gives them at the scale of
// that em (x_advance x em / unitsPerEm), to 0.05 px, for sizes between
// whole spans; the metrics give the em and the span it makes.
TEST(FontDesc, EmSizesSetAdvancesAsHarfBuzzAtThatScale)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	const char *const strings[] = {
	    "Hamburgefonstiv", "AVATAR Type WAVE", "office affine ffi", "Ελληνικά και Кириллица", "1234567890 (x)",
	};
	for (const char *path : {DEJAVU, NOTO, LIBERATION}) {
		hb_blob_t *blob = hb_blob_create_from_file_or_fail(path);
		ASSERT_NE(blob, nullptr) << path;
		hb_face_t *face = hb_face_create(blob, 0);
		hb_font_t *font = hb_font_create(face);
		const double upem = hb_face_get_upem(face);
		for (const float em : {9.5f, 12.0f, 16.0f, 100.0f}) {
			ren_font *f = open_em(r.r, path, em);
			ASSERT_NE(f, nullptr) << path << " at " << em << ": " << ren_strerror();
			ren_metrics m;
			ASSERT_EQ(ren_font_metrics(f, &m), 0);
			EXPECT_FLOAT_EQ(m.em_size, em) << path;
			EXPECT_NEAR(m.line_height, m.pixel_size + m.line_gap, 1e-3) << path << ": no typo metrics here";
			EXPECT_EQ(ren_font_pixel_size(f), (int)std::lround(m.pixel_size)) << path;
			for (const char *s : strings) {
				hb_buffer_t *b = hb_buffer_create();
				hb_buffer_add_utf8(b, s, -1, 0, -1);
				hb_buffer_guess_segment_properties(b);
				hb_shape(font, b, nullptr, 0);
				unsigned n;
				const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, &n);
				long units = 0;
				for (unsigned i = 0; i < n; i++)
					units += pos[i].x_advance;
				hb_buffer_destroy(b);
				ren_extent e;
				ASSERT_EQ(ren_measure(f, s, nullptr, &e), 0) << ren_strerror();
				EXPECT_EQ(e.lines, 1);
				EXPECT_NEAR(e.advance, (double)units * em / upem, 0.05) << path << " at " << em << ": " << s;
			}
			ren_font_close(f);
		}
		hb_font_destroy(font);
		hb_face_destroy(face);
		hb_blob_destroy(blob);
	}
}

// Noto Sans Arabic's alef, drawn as Noto Sans's fallback opened at Noto
// Sans's em, stands as tall as FreeType draws it at that em (unhinted),
// within a pixel. Opened at Noto Sans's pixel size instead, its taller
// span makes it a third smaller.
TEST(FontDesc, FallbackAtThePrimarysEmStandsAsTallAsFreeTypeDrawsIt)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	const ren_style white = {{255, 255, 255, 255}, nullptr, 0, 0, 0, 0, nullptr, 0};
	for (const int px : {12, 18, 30, 64}) {
		ren_font *body = ren_font_open(r.r, NOTO, px);
		ASSERT_NE(body, nullptr) << ren_strerror();
		ren_metrics m;
		ASSERT_EQ(ren_font_metrics(body, &m), 0);
		EXPECT_NEAR(m.em_size, px * 1000.0 / 1362.0, 1e-3) << "Noto Sans: 1,000 units an em, a span of 1,362";
		EXPECT_FLOAT_EQ(m.pixel_size, (float)px);
		ren_font *matched = open_em(r.r, NOTO_ARABIC, m.em_size);
		ren_font *same_px = ren_font_open(r.r, NOTO_ARABIC, px);
		ASSERT_NE(matched, nullptr) << ren_strerror();
		ASSERT_NE(same_px, nullptr) << ren_strerror();
		const FreeTypeFace ft(NOTO_ARABIC, 0, m.em_size);
		ASSERT_NE(ft.face, nullptr);
		const int want = ft.rows(0x627);
		ASSERT_GT(want, 0);
		int heights[2];
		for (int i = 0; i < 2; i++) {
			ASSERT_EQ(ren_font_add_fallback(body, i == 0 ? matched : same_px), 0);
			glClear(GL_COLOR_BUFFER_BIT);
			ASSERT_EQ(ren_draw(body, "\u0627", 100, 20, &white), 0) << ren_strerror();
			ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
			heights[i] = lit_height(coverage_frame(W, H), 0, W);
			ren_font_close(i == 0 ? matched : same_px); // off body's fallbacks
		}
		printf("Noto Sans at %d px (em %.2f): alef %d px tall at its em, %d px at its pixel size, FreeType %d px\n", px,
		       m.em_size, heights[0], heights[1], want);
		EXPECT_NEAR(heights[0], want, 1) << "alef at Noto Sans " << px << " px's em " << m.em_size;
		EXPECT_LT(heights[1], want * 3 / 4 + 1) << "alef at Noto Sans's pixel size " << px;
		ren_font_close(body);
	}
}

// A collection's faces are fonts of their own: Noto Sans CJK's Japanese
// (0) and Simplified Chinese (2) faces give 骨 the glyphs FreeType finds in
// each, in shaping and in the character map, and draw them differently. The file is read once for both; the
// same face opened again is shared.
TEST(FontDesc, CollectionFacesDrawTheirOwnForms)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	const ren_style white = {{255, 255, 255, 255}, nullptr, 0, 0, 0, 0, nullptr, 0};
	constexpr float EM = 48;
	ren_font *jp = open_em(r.r, CJK, EM, 0), *sc = open_em(r.r, CJK, EM, 2);
	ASSERT_NE(jp, nullptr) << ren_strerror();
	ASSERT_NE(sc, nullptr) << ren_strerror();
	EXPECT_EQ(renderer_file_bytes(r.r), file_bytes(CJK).size());
	EXPECT_EQ(r.r->faces.size(), 2u);
	ren_font *jp_again = open_em(r.r, CJK, 20, 0);
	ASSERT_NE(jp_again, nullptr) << ren_strerror();
	EXPECT_EQ(jp_again->face, jp->face);
	EXPECT_EQ(r.r->faces.size(), 2u);

	uint32_t glyph[2];
	for (int i = 0; i < 2; i++) {
		const std::vector<layout_placed> g = layout_glyphs(i == 0 ? jp : sc, "\u9aa8", 0, 0, nullptr);
		ASSERT_EQ(g.size(), 1u);
		glyph[i] = g[0].index;
		const FreeTypeFace ft(CJK, i == 0 ? 0 : 2, EM);
		ASSERT_NE(ft.face, nullptr);
		EXPECT_EQ(glyph[i], FT_Get_Char_Index(ft.face, 0x9AA8)) << "face " << (i == 0 ? 0 : 2);
		// stb_truetype's character map, which picks a fallback, is the
		// face's too: the faces share their outlines and differ in it.
		EXPECT_EQ((uint32_t)atlas_glyph_index((i == 0 ? jp : sc)->face, 0x9AA8), glyph[i]);
	}
	EXPECT_NE(glyph[0], glyph[1]);

	ASSERT_EQ(ren_draw(jp, "\u9aa8", 40, 40, &white), 0) << ren_strerror();
	ASSERT_EQ(ren_draw(sc, "\u9aa8", 240, 40, &white), 0) << ren_strerror();
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	const std::vector<uint8_t> red = coverage_frame(W, H);
	int lit = 0, differ = 0;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < 200; x++) {
			const int a = red[(size_t)y * W + x], b = red[(size_t)y * W + x + 200];
			lit += a > 0;
			differ += std::abs(a - b) > 128;
		}
	EXPECT_GT(lit, 300);
	EXPECT_GT(differ, 20) << "the two forms of 骨";
	ren_font_close(jp);
	ren_font_close(sc);
	ren_font_close(jp_again);
	EXPECT_EQ(renderer_file_bytes(r.r), 0u);
	EXPECT_TRUE(r.r->faces.empty());
}

// Descriptors refused: the code, and errno where it says more; nothing
// left behind.
TEST(FontDesc, RefusedDescsGiveTheirCodes)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	const std::vector<uint8_t> dejavu = file_bytes(DEJAVU);
	const std::string not_a_font = testing::TempDir() + "/not-a-font.ttf";
	std::ofstream(not_a_font) << "plain text, long enough for a header\n";
	const float inf = INFINITY, nan = NAN;
	struct Case {
		const char *name;
		ren_font_desc d;
		REN_ERR code;
		int err;
	};
	const auto desc = [](const char *path, float em, float px) {
		ren_font_desc d = {};
		d.path = path;
		d.em_size = em;
		d.pixel_size = px;
		return d;
	};
	const auto with = [](ren_font_desc d, auto change) {
		change(&d);
		return d;
	};
	const Case cases[] = {
	    {"no file", desc(nullptr, 12, 0), REN_INVAL, 0},
	    {"a path and data", with(desc(DEJAVU, 12, 0), [&](ren_font_desc *d) {
		     d->data = dejavu.data(), d->size = dejavu.size();
	     }),
	     REN_INVAL, 0},
	    {"no size", desc(DEJAVU, 0, 0), REN_INVAL, 0},
	    {"both sizes", desc(DEJAVU, 12, 14), REN_INVAL, 0},
	    {"an em below 1", desc(DEJAVU, 0.5f, 0), REN_INVAL, 0},
	    {"a negative span", desc(DEJAVU, 0, -12), REN_INVAL, 0},
	    {"an em past 256", desc(DEJAVU, 256.5f, 0), REN_INVAL, 0},
	    {"a span past 256", desc(DEJAVU, 0, 300), REN_INVAL, 0},
	    {"an infinite em", desc(DEJAVU, inf, 0), REN_INVAL, 0},
	    {"a span not a number", desc(DEJAVU, 0, nan), REN_INVAL, 0},
	    {"a negative face", with(desc(DEJAVU, 12, 0), [](ren_font_desc *d) { d->face_index = -1; }), REN_INVAL, 0},
	    {"variations", with(desc(DEJAVU, 12, 0), [](ren_font_desc *d) { d->variations = "wght 700"; }), REN_INVAL,
	     0},
	    {"a palette", with(desc(DEJAVU, 12, 0), [](ren_font_desc *d) { d->palette = 1; }), REN_INVAL, 0},
	    {"face 10 of ten", with(desc(CJK, 12, 0), [](ren_font_desc *d) { d->face_index = 10; }), REN_FONT, ENOENT},
	    {"face 1 of a single font", with(desc(DEJAVU, 12, 0), [](ren_font_desc *d) { d->face_index = 1; }),
	     REN_FONT, ENOENT},
	    {"face 1 in memory", with(desc(nullptr, 0, 12), [&](ren_font_desc *d) {
		     d->data = dejavu.data(), d->size = dejavu.size(), d->face_index = 1;
	     }),
	     REN_FONT, ENOENT},
	    {"no such file", desc("/nonexistent/font.ttf", 12, 0), REN_FONT_FILE, ENOENT},
	    {"not a font", with(desc(not_a_font.c_str(), 12, 0), [](ren_font_desc *d) { d->face_index = 3; }), REN_FONT,
	     EINVAL},
	    // Past 105 pixels of span DejaVu Sans's box outgrows the 64 KiB
	    // atlas limit: em 100 is a span of 116.
	    {"an em past the atlas limit", desc(DEJAVU, 100, 0), REN_FONT_SIZE, ERANGE},
	};
	ASSERT_EQ(ren_renderer_set_atlas_limit(r.r, 64u << 10), 0);
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(ren_font_open_desc(r.r, &c.d), nullptr) << c.name;
		EXPECT_STREQ(ren_strerror(), ren_err_msg[c.code]) << c.name;
		if (c.err != 0) {
			EXPECT_EQ(errno, c.err) << c.name << ": " << strerror(errno);
		}
	}
	const ren_font_desc fine = desc(DEJAVU, 12, 0);
	EXPECT_EQ(ren_font_open_desc(nullptr, &fine), nullptr);
	EXPECT_STREQ(ren_strerror(), ren_err_msg[REN_INVAL]);
	EXPECT_EQ(ren_font_open_desc(r.r, nullptr), nullptr);
	EXPECT_STREQ(ren_strerror(), ren_err_msg[REN_INVAL]);
	EXPECT_EQ(renderer_file_bytes(r.r), 0u);
	EXPECT_TRUE(r.r->faces.empty());
	// The smallest and largest sizes open; the span's default face too.
	for (const ren_font_desc &d : {desc(DEJAVU, 1, 0), desc(DEJAVU, 0, 1), desc(DEJAVU, 12, 0), desc(DEJAVU, 0, 12.5f)}) {
		ren_font *f = ren_font_open_desc(r.r, &d);
		EXPECT_NE(f, nullptr) << d.em_size << " " << d.pixel_size << ": " << ren_strerror();
		ren_font_close(f);
	}
}

// The font ren_font_open gives, and ren_font_open_memory's, are those a
// desc of the same span gives: the same scale, metrics and advances.
TEST(FontDesc, APixelSizeOpensAsRenFontOpenDoes)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	const std::vector<uint8_t> bytes = file_bytes(NOTO_ARABIC);
	for (const int px : {7, 16, 33, 256}) {
		ren_font_desc d = {};
		d.path = NOTO;
		d.pixel_size = (float)px;
		ren_font *a = ren_font_open(r.r, NOTO, px), *b = ren_font_open_desc(r.r, &d);
		d = {};
		d.data = bytes.data(), d.size = bytes.size(), d.pixel_size = (float)px;
		ren_font *c = ren_font_open_memory(r.r, bytes.data(), bytes.size(), px), *e = ren_font_open_desc(r.r, &d);
		ASSERT_TRUE(a && b && c && e) << ren_strerror();
		for (const auto &[x, y] : {std::pair{a, b}, std::pair{c, e}}) {
			EXPECT_EQ(x->scale, y->scale);
			EXPECT_EQ(x->shelf_h, y->shelf_h);
			EXPECT_EQ(x->draw_budget.work, y->draw_budget.work);
			EXPECT_EQ(x->raster_limit, y->raster_limit);
			EXPECT_EQ(ren_font_pixel_size(x), px);
			EXPECT_EQ(ren_font_pixel_size(y), px);
		}
		// A span of px pixels: stb_truetype's scale, px over the hhea span.
		EXPECT_FLOAT_EQ(a->scale, (float)px / 1362);
		EXPECT_FLOAT_EQ(c->scale, (float)px / 2112);
		for (ren_font *f : {a, b, c, e})
			ren_font_close(f);
	}
}

// A collection of copies of DejaVu Sans, built here: a header of count
// offsets, then the font with its table offsets moved past the header.
static std::vector<uint8_t> collection(const std::vector<uint8_t> &font, uint32_t count,
                                       const std::vector<uint32_t> &offsets)
{
	const uint32_t header = 12 + 4 * (uint32_t)offsets.size();
	std::vector<uint8_t> out(header);
	memcpy(out.data(), "ttcf", 4);
	put32(&out, 4, 0x00010000);
	put32(&out, 8, count);
	for (size_t i = 0; i < offsets.size(); i++)
		put32(&out, 12 + 4 * i, offsets[i]);
	out.insert(out.end(), font.begin(), font.end());
	for (uint32_t i = 0, n = get16(font, 4); i < n; i++)
		put32(&out, header + 12 + 16 * i + 8, get32(font, 12 + 16 * i + 8) + header);
	return out;
}

// Collection headers from a hostile host: counts and offsets are checked
// before a face is read, so each is refused (REN_FONT, EINVAL) without a
// read outside the bytes, which the sanitizer build would see; a face past
// the count is ENOENT; the well-made face beside a bad one still opens.
TEST(FontDesc, HostileCollectionsAreRefused)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	const std::vector<uint8_t> font = file_bytes(DEJAVU);
	ASSERT_GT(font.size(), 1000u);
	const uint32_t at = 20; // past a header of two offsets
	const uint32_t glyf_at = [&] {
		for (uint32_t i = 0, n = get16(font, 4); i < n; i++)
			if (memcmp(&font[12 + 16 * i], "glyf", 4) == 0)
				return get32(font, 12 + 16 * i + 8) + at;
		return 0u;
	}();
	ASSERT_NE(glyf_at, 0u);
	const uint32_t end = at + (uint32_t)font.size();
	struct Case {
		const char *name;
		std::vector<uint8_t> bytes;
		int face;
		int err; // 0: opens
	};
	std::vector<uint8_t> bad_table = collection(font, 2, {at, at});
	bad_table.insert(bad_table.end(), font.begin(), font.begin() + 12 + 16 * get16(font, 4));
	put32(&bad_table, 16, end); // face 1: a copy of the directory at the end
	put32(&bad_table, end + 12 + 8, 0xFFFFFF00u); // its first table far past the file
	const Case cases[] = {
	    {"two faces, one font", collection(font, 2, {at, at}), 1, 0},
	    {"face 2 of two", collection(font, 2, {at, at}), 2, ENOENT},
	    {"a count past the file", collection(font, 0xFFFFFFFFu, {at, at}), 0, EINVAL},
	    {"a count past the file, face 5", collection(font, 0x40000000u, {at, at}), 5, EINVAL},
	    {"a count past the file, a face past it", collection(font, 0x40000000u, {at, at}), 0x3FFFFFF0, EINVAL},
	    {"no faces", collection(font, 0, {at, at}), 0, EINVAL},
	    {"an offset past the file", collection(font, 2, {at, 0xFFFFFFF0u}), 1, EINVAL},
	    {"an offset at the file's end", collection(font, 2, {at, end}), 1, EINVAL},
	    {"a directory cut by the end", collection(font, 2, {at, end - 14}), 1, EINVAL},
	    {"the face beside it", collection(font, 2, {at, end - 14}), 0, 0},
	    {"an offset into the header", collection(font, 2, {at, 8}), 1, EINVAL},
	    {"an offset into the offsets", collection(font, 2, {at, 16}), 1, EINVAL},
	    {"an offset into another face's glyphs", collection(font, 2, {at, glyf_at}), 1, EINVAL},
	    {"a table past the file", bad_table, 1, EINVAL},
	};
	for (const Case &c : cases) {
		ren_font_desc d = {};
		d.data = c.bytes.data(), d.size = c.bytes.size();
		d.face_index = c.face;
		d.em_size = 16;
		errno = 0;
		ren_font *f = ren_font_open_desc(r.r, &d);
		if (c.err == 0) {
			EXPECT_NE(f, nullptr) << c.name << ": " << ren_strerror();
			EXPECT_EQ(ren_draw(f, "Hello", 0, 0, nullptr), 0) << c.name;
			ren_font_close(f);
			continue;
		}
		EXPECT_EQ(f, nullptr) << c.name;
		EXPECT_STREQ(ren_strerror(), ren_err_msg[REN_FONT]) << c.name;
		EXPECT_EQ(errno, c.err) << c.name << ": " << strerror(errno);
	}
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	EXPECT_EQ(renderer_file_bytes(r.r), 0u);
}

// A font's bytes with its OS/2 table's length cut to len, shorter than its
// version's fields.
static std::vector<uint8_t> os2_cut(std::vector<uint8_t> font, uint32_t len)
{
	for (uint32_t i = 0, n = get16(font, 4); i < n; i++)
		if (memcmp(&font[12 + 16 * i], "OS/2", 4) == 0)
			put32(&font, 12 + 16 * i + 12, len);
	return font;
}

// A line's ascender, descender and line gap as FreeType and HarfBuzz read
// them: OS/2's typographic ones where a font sets USE_TYPO_METRICS
// (FreeSerif and Lato, whose hhea ones differ), hhea's where it does not
// (DejaVu Sans) or where its OS/2 table lacks its version's fields (there
// FreeType reads on past the table's end, HarfBuzz does not). The metrics,
// a draw's baselines and a measure's height follow them, against
// FreeType's own at the same em; the span that pixel sizes measure stays
// hhea's.
TEST(LineMetrics, TypoMetricsWhereTheFontSetsUseTypoMetrics)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	struct Case {
		const char *name;
		std::vector<uint8_t> bytes;
		int ascender, descender, height; // the line's, in font units
		int span, upem;                  // the hhea span
		bool freetype;                   // whether FreeType reads the table as it is
	};
	const Case cases[] = {
	    {"FreeSerif", file_bytes(FREESERIF), 800, -200, 1100, 1100, 1000, true},
	    {"Lato", file_bytes(LATO), 1610, -390, 2400, 2400, 2000, true},
	    {"DejaVu Sans", file_bytes(DEJAVU), 1901, -483, 2384, 2384, 2048, true},
	    {"FreeSerif, OS/2 cut short", os2_cut(file_bytes(FREESERIF), 90), 900, -200, 1200, 1100, 1000, false},
	};
	for (const Case &c : cases) {
		ASSERT_GT(c.bytes.size(), 1000u) << c.name;
		hb_blob_t *blob = hb_blob_create((const char *)c.bytes.data(), (unsigned)c.bytes.size(),
		                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr);
		hb_face_t *hb_face = hb_face_create(blob, 0);
		hb_font_t *hb_font = hb_font_create(hb_face); // in font units
		hb_position_t hb_ascender = 0, hb_descender = 0, hb_gap = 0;
		EXPECT_TRUE(hb_ot_metrics_get_position(hb_font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &hb_ascender));
		EXPECT_TRUE(hb_ot_metrics_get_position(hb_font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &hb_descender));
		hb_ot_metrics_get_position(hb_font, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &hb_gap);
		EXPECT_EQ(hb_ascender, c.ascender) << c.name << ": HarfBuzz's reading";
		EXPECT_EQ(hb_descender, c.descender) << c.name << ": HarfBuzz's reading";
		EXPECT_EQ(hb_ascender - hb_descender + hb_gap, c.height) << c.name << ": HarfBuzz's reading";
		hb_font_destroy(hb_font);
		hb_face_destroy(hb_face);
		hb_blob_destroy(blob);
		for (const int em : {12, 16, 33}) {
			const FreeTypeFace ft(c.bytes, em);
			ASSERT_NE(ft.face, nullptr) << c.name;
			if (c.freetype) {
				EXPECT_EQ(ft.face->ascender, c.ascender) << c.name << ": FreeType's reading";
				EXPECT_EQ(ft.face->descender, c.descender) << c.name << ": FreeType's reading";
				EXPECT_EQ(ft.face->height, c.height) << c.name << ": FreeType's reading";
			}
			ren_font_desc d = {};
			d.data = c.bytes.data(), d.size = c.bytes.size();
			d.em_size = (float)em;
			ren_font *f = ren_font_open_desc(r.r, &d);
			ASSERT_NE(f, nullptr) << c.name << ": " << ren_strerror();
			ren_metrics m;
			ASSERT_EQ(ren_font_metrics(f, &m), 0);
			const double px = (double)em / c.upem;
			EXPECT_NEAR(m.ascent, c.ascender * px, 1e-3) << c.name << " at " << em;
			EXPECT_NEAR(m.descent, c.descender * px, 1e-3) << c.name << " at " << em;
			EXPECT_NEAR(m.line_height, c.height * px, 1e-3) << c.name << " at " << em;
			EXPECT_NEAR(m.pixel_size, c.span * px, 1e-3) << c.name << " at " << em;

			// A draw's first baseline lies the ascender below y, the next
			// one line height lower; a measure's height is the lines'.
			const std::vector<layout_placed> g = layout_glyphs(f, "H\nH", 0, 0, nullptr);
			ASSERT_GE(g.size(), 2u) << c.name;
			EXPECT_NEAR(g.front().y, m.ascent, 0.5 + 1e-3) << c.name << " at " << em;
			EXPECT_NEAR(g.back().y - g.front().y, m.line_height, 1.0) << c.name << " at " << em;
			ren_extent e;
			ASSERT_EQ(ren_measure(f, "H\nH", nullptr, &e), 0);
			EXPECT_EQ(e.lines, 2);
			EXPECT_NEAR(e.height, 2 * c.height * px, 2e-3) << c.name << " at " << em;

			// FreeType's, in whole pixels: the ascender rounded up (or to
			// the nearest for a font that asks for whole ppems, as these
			// do), the descender down, the height to the nearest.
			const FT_Size_Metrics &fm = ft.face->size->metrics;
			if (c.freetype) {
				EXPECT_NEAR(m.ascent, fm.ascender / 64.0, 1.0) << c.name << " at " << em;
				EXPECT_NEAR(m.descent, fm.descender / 64.0, 1.0) << c.name << " at " << em;
				EXPECT_NEAR(m.line_height, fm.height / 64.0, 0.5 + 1e-3) << c.name << " at " << em;
				EXPECT_NEAR(g.front().y, fm.ascender / 64.0, 1.0) << c.name << " at " << em;
				EXPECT_NEAR(g.back().y - g.front().y, fm.height / 64.0, 1.0) << c.name << " at " << em;
			}
			ren_font_close(f);
		}
		// A pixel size is the hhea span whatever the line takes: the scale
		// ren_font_open has always given.
		ren_font *f = ren_font_open_memory(r.r, c.bytes.data(), c.bytes.size(), 20);
		ASSERT_NE(f, nullptr) << ren_strerror();
		ren_metrics m;
		ASSERT_EQ(ren_font_metrics(f, &m), 0);
		EXPECT_FLOAT_EQ(m.pixel_size, 20.0f) << c.name;
		EXPECT_NEAR(m.em_size, 20.0 * c.upem / c.span, 1e-3) << c.name;
		EXPECT_NEAR(m.ascent, c.ascender * 20.0 / c.span, 1e-3) << c.name;
		ren_font_close(f);
	}
}
