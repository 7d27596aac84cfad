// The font handles' drawing against FreeType's, the field's reference
// rasteriser, at the positions HarfBuzz gives: both shaped and rasterised
// here from the font files on their own (HarfBuzz in font units, FreeType
// unhinted and greyscale), each glyph at its pen's x quantised to a quarter
// pixel and its y rounded to a whole one, blended as the GL blend blends
// white text onto black.
#include "gl_window.hpp"
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

constexpr int W = 640, H = 96;

// One font file as HarfBuzz and FreeType read it, and the hhea ascender
// and descender whose span the library's pixel sizes are.
struct Reference {
	hb_blob_t *blob = nullptr;
	hb_face_t *face = nullptr;
	hb_font_t *font = nullptr;
	FT_Library lib = nullptr;
	FT_Face ft = nullptr;
	int ascender = 0, descender = 0;
	explicit Reference(const char *path)
	{
		blob = hb_blob_create_from_file_or_fail(path);
		if (blob == nullptr)
			return;
		face = hb_face_create(blob, 0);
		font = hb_font_create(face);
		const int upem = (int)hb_face_get_upem(face);
		hb_font_set_scale(font, upem, upem); // positions in font units
		hb_blob_t *hhea = hb_face_reference_table(face, HB_TAG('h', 'h', 'e', 'a'));
		unsigned len;
		const auto *b = (const uint8_t *)hb_blob_get_data(hhea, &len);
		if (len >= 8) {
			ascender = (int16_t)(b[4] << 8 | b[5]);
			descender = (int16_t)(b[6] << 8 | b[7]);
		}
		hb_blob_destroy(hhea);
		if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, path, 0, &ft) != 0)
			ft = nullptr;
	}
	~Reference()
	{
		if (ft != nullptr)
			FT_Done_Face(ft);
		if (lib != nullptr)
			FT_Done_FreeType(lib);
		hb_font_destroy(font);
		hb_face_destroy(face);
		hb_blob_destroy(blob);
	}
	Reference(const Reference &) = delete;
	Reference &operator=(const Reference &) = delete;
	bool ok() const { return blob != nullptr && ft != nullptr && ascender > descender; }
	// Pixels per font unit at a pixel size: em / upem.
	double scale(int px) const { return (double)px / (ascender - descender); }
	bool covers(const std::string &text) const
	{
		for (uint32_t cp : utf8_decode(text)) {
			hb_codepoint_t g;
			if (cp != ' ' && (!hb_font_get_nominal_glyph(font, cp, &g) || g == 0))
				return false;
		}
		return true;
	}
};

struct Glyph {
	uint32_t index;
	int x_advance, x_offset, y_offset; // font units, y up
};

// HarfBuzz's glyphs in visual order: its default features (kerning and
// ligatures on, as the library's default style), direction, script and
// language guessed from the text.
static std::vector<Glyph> shape(const Reference &ref, const std::string &text)
{
	hb_buffer_t *b = hb_buffer_create();
	hb_buffer_add_utf8(b, text.c_str(), (int)text.size(), 0, (int)text.size());
	hb_buffer_guess_segment_properties(b);
	hb_shape(ref.font, b, nullptr, 0);
	unsigned n;
	const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, &n);
	const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, nullptr);
	std::vector<Glyph> out;
	for (unsigned i = 0; i < n; i++)
		out.push_back(Glyph{info[i].codepoint, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
	hb_buffer_destroy(b);
	return out;
}

// Where a glyph's outline goes across the pixels from its pen's x.
enum Pen {
	QUARTER, // the whole pixel below the x quantised to a quarter, shifted by the quarter
	ROUNDED, // the nearest whole pixel
	EXACT,   // shifted by the fraction, to FreeType's 1/64 pixel
};

// FreeType's drawing of HarfBuzz's glyphs from the pen at (x, y), y the
// top of the line and the baseline the font's ascender below it: each
// glyph's outline in font units scaled to the pixel size, moved by its
// pen's fraction as pen says, rendered unhinted in greyscale, its y on a
// whole pixel, and composited in drawing order as the GL blend puts white
// onto black. Empty, with a failure added, where a glyph leaves the frame.
static std::vector<uint8_t> freetype_frame(const Reference &ref, int px, float ascent, const std::vector<Glyph> &gs,
                                           double x, double y, Pen pen)
{
	const double scale = ref.scale(px);
	// Font units to 26.6 pixels, in 16.16.
	const FT_Fixed s = (FT_Fixed)std::lround(scale * 64 * 65536);
	const FT_Matrix m = {s, 0, 0, s};
	std::vector<float> d((size_t)W * H, 0);
	double at = x;
	for (const Glyph &g : gs) {
		const double gx = at + g.x_offset * scale;
		const int iy = (int)std::floor(y + ascent - g.y_offset * scale + 0.5);
		at += g.x_advance * scale;
		int ix = (int)std::floor(gx + 0.5), shift = 0;
		if (pen == QUARTER) {
			const int q = (int)std::floor(gx * 4 + 0.5);
			ix = (int)std::floor(q / 4.0), shift = (q - 4 * ix) * 16;
		} else if (pen == EXACT) {
			ix = (int)std::floor(gx), shift = (int)std::lround((gx - ix) * 64);
		}
		FT_GlyphSlot slot = ref.ft->glyph;
		if (FT_Load_Glyph(ref.ft, g.index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
		    slot->format != FT_GLYPH_FORMAT_OUTLINE) {
			ADD_FAILURE() << "FreeType cannot load glyph " << g.index;
			return {};
		}
		FT_Outline_Transform(&slot->outline, &m);
		FT_Outline_Translate(&slot->outline, shift, 0);
		if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
			ADD_FAILURE() << "FreeType cannot render glyph " << g.index;
			return {};
		}
		const FT_Bitmap &bm = slot->bitmap;
		const int left = ix + slot->bitmap_left, top = iy - slot->bitmap_top;
		for (int r = 0; r < (int)bm.rows; r++)
			for (int c = 0; c < (int)bm.width; c++) {
				const float a = bm.buffer[r * bm.pitch + c] / 255.0f;
				if (a == 0)
					continue;
				if (left + c < 0 || left + c >= W || top + r < 0 || top + r >= H) {
					ADD_FAILURE() << "the case leaves the frame";
					return {};
				}
				float &p = d[(size_t)(top + r) * W + left + c];
				p = a + p * (1 - a);
			}
	}
	std::vector<uint8_t> out(d.size());
	for (size_t i = 0; i < d.size(); i++)
		out[i] = (uint8_t)std::lround(d[i] * 255);
	return out;
}

// The absolute difference of two frames over the pixels lit in either.
struct Difference {
	long lit = 0;
	double sum = 0;
	int max = 0;
	void add(const Difference &o) { lit += o.lit, sum += o.sum, max = std::max(max, o.max); }
	double mean() const { return lit > 0 ? sum / lit : 0; }
};

static Difference difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	Difference d;
	for (size_t i = 0; i < a.size(); i++)
		if (a[i] > 0 || b[i] > 0) {
			const int off = std::abs(a[i] - b[i]);
			d.lit++, d.sum += off, d.max = std::max(d.max, off);
		}
	return d;
}

static const char *const DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The library's draw against FreeType's at the same quarter-pixel pens, for
// a table of strings in seven fonts at five sizes: a mean difference per
// lit pixel of at most 12 for each font and size over its strings, and at
// most 24 for each string. The draw with REN_PIXEL_SNAP against FreeType's
// with each pen rounded to a whole pixel keeps to the same 12; FreeType's
// at HarfBuzz's exact pens is a figure beside them.
TEST(FreeTypePositions, GlyphsDrawnAsFreeTypeDrawsThemAtQuarterPixelPens)
{
	struct Text {
		const char *name, *utf8;
	};
	static const Text KERNING = {"kerning", "AVATAR Wave To"}, LIGATURES = {"ligatures", "office ffi"},
	                  ACCENTS = {"accents", "e\u0301 a\u0308 n\u0303"}, GREEK = {"Greek", "Καλημέρα κόσμε"},
	                  CYRILLIC = {"Cyrillic", "Съешь же ещё"}, ARABIC = {"salaam", "السلام عليكم"},
	                  ARABIC2 = {"al-arabiyya", "اللغة العربية"}, DEVANAGARI = {"namaste", "नमस्ते दुनिया"},
	                  DEVANAGARI2 = {"conjuncts", "क्षत्रिय हिन्दी"};
	struct Font {
		const char *name, *path;
		std::vector<Text> texts;
	};
	const std::vector<Text> european = {KERNING, LIGATURES, ACCENTS, GREEK, CYRILLIC};
	const Font fonts[] = {
	    {"DejaVu Sans", DEJAVU_SANS, european},
	    {"DejaVu Serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", european},
	    {"Liberation Sans", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", european},
	    {"Noto Sans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", european},
	    {"FreeSerif", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf", european},
	    {"Noto Sans Arabic", "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", {ARABIC, ARABIC2}},
	    {"Noto Sans Devanagari", "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
	     {DEVANAGARI, DEVANAGARI2}},
	};
	const int sizes[] = {10, 13, 16, 24, 48};
	constexpr float X = 16, Y = 12;

	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	// The frame a draw of text in f with the style's flags lights.
	const auto drawn = [&](ren_font *f, const char *text, unsigned flags) {
		const ren_style s = {{255, 255, 255, 255}, nullptr, 0, 0, 0, flags, nullptr, 0};
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		EXPECT_EQ(ren_draw(f, text, X, Y, &s), 0) << ren_strerror();
		EXPECT_EQ(ren_flush(r.r), 0) << ren_strerror();
		return coverage_frame(W, H);
	};
	Difference all, snapped, exact;
	double worst = 0, case_means = 0;
	int cases = 0;
	printf("%-20s %4s  %-11s %7s %4s   %s\n", "font", "px", "text", "mean", "max", "snapped, exact pens");
	for (const Font &font : fonts) {
		const Reference ref(font.path);
		ASSERT_TRUE(ref.ok()) << font.path;
		for (int px : sizes) {
			ren_font *f = ren_font_open(r.r, font.path, px);
			ASSERT_NE(f, nullptr) << font.path << ": " << ren_strerror();
			ren_metrics m;
			ASSERT_EQ(ren_font_metrics(f, &m), 0);
			Difference size, size_snapped;
			for (const Text &t : font.texts) {
				SCOPED_TRACE(std::string(font.name) + " at " + std::to_string(px) + " px: " + t.utf8);
				ASSERT_TRUE(ref.covers(t.utf8));
				const std::vector<Glyph> gs = shape(ref, t.utf8);
				const std::vector<uint8_t> want = freetype_frame(ref, px, m.ascent, gs, X, Y, QUARTER);
				const std::vector<uint8_t> want_rounded = freetype_frame(ref, px, m.ascent, gs, X, Y, ROUNDED);
				const std::vector<uint8_t> want_exact = freetype_frame(ref, px, m.ascent, gs, X, Y, EXACT);
				ASSERT_FALSE(want.empty() || want_rounded.empty() || want_exact.empty());
				const std::vector<uint8_t> got = drawn(f, t.utf8, 0);
				const Difference d = difference(got, want), de = difference(got, want_exact);
				const Difference ds = difference(drawn(f, t.utf8, REN_PIXEL_SNAP), want_rounded);
				EXPECT_GT(d.lit, 20);
				EXPECT_LE(d.mean(), 24);
				printf("%-20s %4d  %-11s %7.2f %4d   %.2f, %.2f\n", font.name, px, t.name, d.mean(), d.max,
				       ds.mean(), de.mean());
				size.add(d), size_snapped.add(ds), all.add(d), snapped.add(ds), exact.add(de);
				worst = std::max(worst, d.mean());
				case_means += d.mean(), cases++;
			}
			EXPECT_LE(size.mean(), 12) << font.name << " at " << px << " px";
			EXPECT_LE(size_snapped.mean(), 12) << font.name << " at " << px << " px, snapped";
			printf("%-20s %4d  %-11s %7.2f %4d   %.2f\n", font.name, px, "(all)", size.mean(), size.max,
			       size_snapped.mean());
			ren_font_close(f);
		}
	}
	printf("%d cases: mean %.2f per lit pixel (the cases' means averaged %.2f), worst case %.2f; against "
	       "FreeType at exact pens %.2f; snapped against FreeType at rounded pens %.2f\n",
	       cases, all.mean(), case_means / cases, worst, exact.mean(), snapped.mean());
	char figure[32];
	snprintf(figure, sizeof figure, "%.2f", all.mean());
	RecordProperty("mean", figure);
	snprintf(figure, sizeof figure, "%.2f", worst);
	RecordProperty("worst_case", figure);
	snprintf(figure, sizeof figure, "%.2f", snapped.mean());
	RecordProperty("snapped_mean_against_rounded_pens", figure);
	snprintf(figure, sizeof figure, "%.2f", exact.mean());
	RecordProperty("mean_against_exact_pens", figure);
}

// The left edges of the vertical stems crossing row y of a frame, in
// fractions of a pixel: each run of lit pixels is a stem, its coverage
// summed its width and its coverage-weighted centre its middle.
static std::vector<double> stem_edges(const std::vector<uint8_t> &frame, int y)
{
	std::vector<double> edges;
	for (int x = 0; x < W;) {
		if (frame[(size_t)y * W + x] == 0) {
			x++;
			continue;
		}
		double width = 0, moment = 0;
		for (; x < W && frame[(size_t)y * W + x] > 0; x++) {
			const double a = frame[(size_t)y * W + x] / 255.0;
			width += a, moment += a * (x + 0.5);
		}
		edges.push_back(moment / width - width / 2);
	}
	return edges;
}

// 16 "n" at 13 px in DejaVu Sans, 7.08 px apart: each glyph's left stem,
// across a row below its arch, starts within a quarter pixel of where
// HarfBuzz puts the glyph plus its left bearing. The same measure finds
// FreeType's drawing at quarter-pixel pens within it too, and its drawing at
// whole-pixel pens off by more than a third of a pixel somewhere.
TEST(FreeTypePositions, SixteenNsStartWithinAQuarterPixelOfTheirPens)
{
	constexpr int PX = 13;
	constexpr float X = 20, Y = 20;
	const std::string text(16, 'n');
	const Reference ref(DEJAVU_SANS);
	ASSERT_TRUE(ref.ok());
	const double scale = ref.scale(PX);
	const std::vector<Glyph> gs = shape(ref, text);
	ASSERT_EQ(gs.size(), 16u);
	EXPECT_NEAR(gs[0].x_advance * scale, 7.08, 0.005);
	hb_glyph_extents_t ext;
	ASSERT_TRUE(hb_font_get_glyph_extents(ref.font, gs[0].index, &ext));
	std::vector<double> want;
	double pen = X;
	for (const Glyph &g : gs) {
		want.push_back(pen + ext.x_bearing * scale);
		pen += g.x_advance * scale;
	}

	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(r.r, DEJAVU_SANS, PX);
	ASSERT_NE(f, nullptr) << ren_strerror();
	ren_metrics m;
	ASSERT_EQ(ren_font_metrics(f, &m), 0);
	ASSERT_EQ(ren_draw(f, text.c_str(), X, Y, nullptr), 0) << ren_strerror();
	ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
	const std::vector<uint8_t> got = coverage_frame(W, H);
	ren_font_close(f);

	// The pixel row from 2 to 3 px above the baseline: the stems, below
	// the arch (the x-height is 6.1 px).
	const int row = (int)std::floor(Y + m.ascent + 0.5) - 3;
	// Each n crosses the row twice; its left stem is the first.
	const auto left_stems = [&](const std::vector<uint8_t> &frame, const char *what) {
		const std::vector<double> edges = stem_edges(frame, row);
		std::vector<double> off;
		EXPECT_EQ(edges.size(), 2 * gs.size()) << what;
		for (size_t k = 0; k < gs.size() && 2 * k < edges.size(); k++)
			off.push_back(edges[2 * k] - want[k]);
		return off;
	};
	const auto worst = [](const std::vector<double> &off) {
		double w = 0;
		for (double o : off)
			w = std::max(w, std::fabs(o));
		return w;
	};
	const std::vector<double> drawn = left_stems(got, "the draw");
	const std::vector<double> quarter = left_stems(freetype_frame(ref, PX, m.ascent, gs, X, Y, QUARTER), "FreeType");
	const std::vector<double> rounded =
	    left_stems(freetype_frame(ref, PX, m.ascent, gs, X, Y, ROUNDED), "FreeType at rounded pens");
	for (size_t k = 0; k < drawn.size(); k++) {
		printf("n %2zu: want %.3f, drawn %+.3f, FreeType %+.3f, at rounded pens %+.3f\n", k, want[k], drawn[k],
		       k < quarter.size() ? quarter[k] : NAN, k < rounded.size() ? rounded[k] : NAN);
		EXPECT_LE(std::fabs(drawn[k]), 0.25) << "n " << k << " starts " << drawn[k] << " px off its pen";
	}
	EXPECT_LE(worst(quarter), 0.2);
	EXPECT_GE(worst(rounded), 0.35);
	printf("worst: drawn %.3f, FreeType %.3f, at rounded pens %.3f\n", worst(drawn), worst(quarter), worst(rounded));
}
