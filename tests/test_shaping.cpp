// The font handles' shaping against HarfBuzz used on its own, from the same
// font files: the advances ren_measure gives for generated words in many
// fonts, and the pixels a draw lights, glyph by glyph, for strings that
// kern, form ligatures, place marks, join and make conjuncts.
#include "gl_window.hpp"
#include "renderer.hpp"
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <hb-ot.h>
#include <hb.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

constexpr int W = 480, H = 160;


// HarfBuzz's own reading of a font file, and the pixel scale of the
// library's sizes: the size over the hhea ascender-to-descender span.
struct Reference {
	hb_blob_t *blob = nullptr;
	hb_face_t *face = nullptr;
	hb_font_t *font = nullptr;
	int ascender = 0, descender = 0;
	explicit Reference(const char *path)
	{
		blob = hb_blob_create_from_file_or_fail(path);
		if (blob == nullptr)
			return;
		face = hb_face_create(blob, 0);
		font = hb_font_create(face);
		hb_blob_t *hhea = hb_face_reference_table(face, HB_TAG('h', 'h', 'e', 'a'));
		unsigned len;
		const auto *b = (const uint8_t *)hb_blob_get_data(hhea, &len);
		if (len >= 8) {
			ascender = (int16_t)(b[4] << 8 | b[5]);
			descender = (int16_t)(b[6] << 8 | b[7]);
		}
		hb_blob_destroy(hhea);
	}
	~Reference()
	{
		hb_font_destroy(font);
		hb_face_destroy(face);
		hb_blob_destroy(blob);
	}
	bool ok() const { return blob != nullptr && ascender > descender; }
	double scale(int px) const { return (double)px / (ascender - descender); }
	bool has(uint32_t cp) const
	{
		hb_codepoint_t g;
		return hb_font_get_nominal_glyph(font, cp, &g) && g != 0;
	}
};

struct Glyph {
	uint32_t index, cluster;
	int x_advance, x_offset, y_offset; // font units, y up
};

// The glyphs HarfBuzz gives, in visual order: default features, direction,
// script and language guessed from the text.
static std::vector<Glyph> hb_glyphs(const Reference &ref, const std::vector<uint32_t> &cps)
{
	hb_buffer_t *b = hb_buffer_create();
	hb_buffer_add_utf32(b, cps.data(), (int)cps.size(), 0, (int)cps.size());
	hb_buffer_guess_segment_properties(b);
	hb_shape(ref.font, b, nullptr, 0);
	unsigned n;
	const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, &n);
	const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, nullptr);
	std::vector<Glyph> out;
	for (unsigned i = 0; i < n; i++)
		out.push_back(Glyph{info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
	hb_buffer_destroy(b);
	return out;
}

// Letters of the four scripts the words are made of: ranges of code points,
// holes left out.
struct Script {
	const char *name;
	std::vector<uint32_t> letters;
};

static std::vector<uint32_t> letters_of(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges,
                                        std::initializer_list<uint32_t> holes = {})
{
	std::vector<uint32_t> out;
	for (const auto &[a, b] : ranges)
		for (uint32_t c = a; c <= b; c++)
			if (std::find(holes.begin(), holes.end(), c) == holes.end())
				out.push_back(c);
	return out;
}

static std::vector<Script> scripts()
{
	return {
	    {"Latin", letters_of({{'a', 'z'}, {'A', 'Z'}, {0xC0, 0xFF}, {0x100, 0x17F}}, {0xD7, 0xF7})},
	    {"Greek", letters_of({{0x386, 0x386}, {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A9}, {0x3AA, 0x3CE}}, {0x3A2})},
	    {"Cyrillic", letters_of({{0x400, 0x45F}})},
	    {"Arabic", letters_of({{0x621, 0x63A}, {0x641, 0x64A}})},
	};
}

struct Word {
	size_t script;
	std::vector<uint32_t> cps;
};

// 2,000 words, 500 of each script, of 2 to 12 letters, the same on every
// run (mt19937's output is fixed by the standard; no distribution is used).
static std::vector<Word> words(const std::vector<Script> &ss)
{
	std::mt19937 rng(20240626u);
	std::vector<Word> out;
	for (size_t s = 0; s < ss.size(); s++)
		for (int k = 0; k < 500; k++) {
			Word w{s, {}};
			const size_t len = 2 + rng() % 11;
			for (size_t i = 0; i < len; i++)
				w.cps.push_back(ss[s].letters[rng() % ss[s].letters.size()]);
			out.push_back(std::move(w));
		}
	return out;
}

// Twenty fonts of the test set: TrueType and CFF outlines, kerned by
// GPOS, by a kern table or not at all, with Arabic or without.
static const char *const FONTS[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
    "/usr/share/fonts/opentype/freefont/FreeSans.otf",
    "/usr/share/fonts/opentype/freefont/FreeSerif.otf",
    "/usr/share/fonts/opentype/freefont/FreeSansBold.otf",
    "/usr/share/fonts/opentype/freefont/FreeSerifItalic.otf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Italic.ttf",
    "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoKufiArabic-Regular.ttf",
};

// ren_measure's advance of each word against HarfBuzz's summed advances
// at the font's pixel scale, in every font that has all the word's
// letters: within a pixel for 99 % of each font's words.
TEST(Shaping, AdvancesAgreeWithHarfBuzzInTwentyFonts)
{
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	constexpr int PX = 16;
	const std::vector<Script> ss = scripts();
	const std::vector<Word> ws = words(ss);
	int fonts_with_arabic = 0;
	for (const char *path : FONTS) {
		const Reference ref(path);
		ASSERT_TRUE(ref.ok()) << path;
		ren_font *f = ren_font_open(r.r, path, PX);
		ASSERT_NE(f, nullptr) << path << ": " << ren_strerror();
		// The library's own metrics are the reference's scale; its line's
		// ascender is HarfBuzz's (OS/2's where the font sets
		// USE_TYPO_METRICS, as FreeSerif does).
		ren_metrics m;
		ASSERT_EQ(ren_font_metrics(f, &m), 0);
		hb_position_t ascender = 0;
		ASSERT_TRUE(hb_ot_metrics_get_position(ref.font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender));
		EXPECT_NEAR(m.ascent, ascender * ref.scale(PX), 1e-3) << path;
		EXPECT_NEAR(m.pixel_size, PX, 1e-3) << path;
		int tried[4] = {}, within[4] = {};
		double worst = 0;
		for (const Word &word : ws) {
			if (!std::all_of(word.cps.begin(), word.cps.end(), [&](uint32_t c) { return ref.has(c); }))
				continue;
			long units = 0;
			for (const Glyph &g : hb_glyphs(ref, word.cps))
				units += g.x_advance;
			const double want = (double)units * ref.scale(PX);
			const std::string text = utf8(word.cps);
			ren_extent e;
			ASSERT_EQ(ren_measure(f, text.c_str(), nullptr, &e), 0) << ren_strerror();
			const double off = std::fabs(e.advance - want);
			worst = std::max(worst, off);
			tried[word.script]++;
			if (off <= 1.0)
				within[word.script]++;
			else
				printf("  %s: \"%s\" (%s) %.2f px, HarfBuzz %.2f px\n", path, text.c_str(), ss[word.script].name,
				       e.advance, want);
		}
		int all = 0, good = 0;
		std::string counts;
		for (size_t s = 0; s < ss.size(); s++) {
			all += tried[s], good += within[s];
			if (tried[s] > 0)
				counts += " " + std::string(ss[s].name) + " " + std::to_string(within[s]) + "/" +
				          std::to_string(tried[s]);
		}
		fonts_with_arabic += tried[3] > 0;
		printf("%s: %d of %d words within 1 px (worst %.3f px):%s\n", path, good, all, worst, counts.c_str());
		// A font with none of a script's letters still sets the others.
		EXPECT_GE(all, 400) << path;
		EXPECT_GE(good * 100, all * 99) << path;
		ren_font_close(f);
	}
	EXPECT_GE(fonts_with_arabic, 4);
}

// What the glyphs are meant to show, beyond where they go.
enum Shows {
	KERNING,      // the advances differ from the glyphs' own
	FEWER_GLYPHS, // a ligature, conjunct or composed mark: fewer glyphs than code points
	MARK_OFFSET,  // a glyph placed off the pen
	FORMS,        // a glyph other than its code point's own
};

static bool shows(const Reference &ref, const std::vector<uint32_t> &cps, const std::vector<Glyph> &gs, Shows what)
{
	switch (what) {
	case KERNING: {
		bool differ = false;
		for (const Glyph &g : gs)
			differ = differ || g.x_advance != hb_font_get_glyph_h_advance(ref.font, g.index);
		return differ;
	}
	case FEWER_GLYPHS: return gs.size() < cps.size();
	case MARK_OFFSET:
		return std::any_of(gs.begin(), gs.end(), [](const Glyph &g) { return g.x_offset != 0 || g.y_offset != 0; });
	case FORMS:
		return std::any_of(gs.begin(), gs.end(), [&](const Glyph &g) {
			hb_codepoint_t own = 0;
			hb_font_get_nominal_glyph(ref.font, cps[g.cluster], &own);
			return g.index != own;
		});
	}
	return false;
}

// Each glyph of a draw where HarfBuzz puts it: the frame against the
// coverage built here from HarfBuzz's glyphs and positions at the font's
// scale, each glyph's bitmap from stb_truetype at the pen rounded to the
// nearest pixel. Where bitmaps overlap the frame lies between their
// maximum and their clamped sum.
TEST(Shaping, GlyphsDrawnWhereHarfBuzzPutsThem)
{
	static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
	static const char *const NASKH = "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
	static const char *const DEVANAGARI = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
	struct Case {
		const char *font;
		std::vector<uint32_t> text;
		Shows what;
		float x, y;
	};
	const Case cases[] = {
	    {SANS, {'A', 'V', 'A', 'T', 'A', 'R'}, KERNING, 20, 30},
	    {SANS, {'A', 'V', 'A', 'T', 'A', 'R'}, KERNING, 20.6f, 30.4f},
	    {SANS, {'f', 'f', 'i'}, FEWER_GLYPHS, 20, 30},
	    {SANS, {'e', 0x301}, FEWER_GLYPHS, 20, 30},     // composed to U+00E9
	    {SANS, {'x', 0x301, 0x323}, MARK_OFFSET, 20, 30}, // no composed form: marks placed
	    {NASKH, {0x633, 0x644, 0x627, 0x645}, FORMS, 20, 20},                // salaam
	    {NASKH, {0x627, 0x644, 0x639, 0x631, 0x628, 0x64A, 0x629}, FORMS, 20, 20}, // al-arabiyya
	    {NASKH, {0x628, 0x650, 0x633, 0x652, 0x645, 0x650}, MARK_OFFSET, 20, 20},   // bismi, vowelled
	    {DEVANAGARI, {0x915, 0x94D, 0x937}, FEWER_GLYPHS, 20, 20},         // ksha
	    {DEVANAGARI, {0x915, 0x93F}, FORMS, 20, 20},                       // ki: the matra before
	};
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	constexpr int PX = 48;
	for (const Case &c : cases) {
		const std::string text = utf8(c.text);
		SCOPED_TRACE(text + " in " + c.font);
		const Reference ref(c.font);
		ASSERT_TRUE(ref.ok());
		std::ifstream in(c.font, std::ios::binary);
		const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		stbtt_fontinfo info;
		ASSERT_TRUE(stbtt_InitFont(&info, file.data(), 0));
		const float scale = (float)ref.scale(PX);
		ASSERT_FLOAT_EQ(scale, stbtt_ScaleForPixelHeight(&info, (float)PX));

		const std::vector<Glyph> gs = hb_glyphs(ref, c.text);
		EXPECT_TRUE(shows(ref, c.text, gs, c.what)) << "HarfBuzz gives " << gs.size() << " glyphs";
		std::vector<int> lo((size_t)W * H, 0), hi((size_t)W * H, 0);
		double pen = c.x;
		const double baseline = c.y + ref.ascender * (double)scale;
		long inked = 0;
		for (const Glyph &g : gs) {
			// At its pen's x to a quarter pixel: the whole pixel, and the
			// outline moved by the quarters past it.
			const double quarters = std::floor((pen + g.x_offset * (double)scale) * 4 + 0.5);
			const double whole = std::floor(quarters / 4);
			const float shift = (float)(quarters - whole * 4) / 4;
			int x0, y0, x1, y1;
			stbtt_GetGlyphBitmapBoxSubpixel(&info, (int)g.index, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
			const int gw = x1 - x0, gh = y1 - y0;
			if (gw > 0 && gh > 0) {
				std::vector<unsigned char> bm((size_t)gw * gh);
				stbtt_MakeGlyphBitmapSubpixel(&info, bm.data(), gw, gh, gw, scale, scale, shift, 0, (int)g.index);
				const int left = (int)whole + x0;
				const int top = (int)std::floor(baseline - g.y_offset * (double)scale + 0.5) + y0;
				for (int y = 0; y < gh; y++)
					for (int x = 0; x < gw; x++) {
						const int px = left + x, py = top + y;
						ASSERT_TRUE(px >= 0 && px < W && py >= 0 && py < H) << "the case leaves the window";
						const size_t p = (size_t)py * W + px;
						const int v = bm[(size_t)y * gw + x];
						lo[p] = std::max(lo[p], v);
						hi[p] = std::min(hi[p] + v, 255);
						inked += v > 0;
					}
			}
			pen += g.x_advance * (double)scale;
		}
		ASSERT_GT(inked, 100);

		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
		ren_font *f = ren_font_open(r.r, c.font, PX);
		ASSERT_NE(f, nullptr) << ren_strerror();
		ASSERT_EQ(ren_draw(f, text.c_str(), c.x, c.y, nullptr), 0) << ren_strerror();
		ASSERT_EQ(ren_flush(r.r), 0) << ren_strerror();
		const std::vector<uint8_t> got = coverage_frame(W, H);
		ren_font_close(f);
		constexpr int TOLERANCE = 2;
		int wrong = 0, worst = 0;
		for (size_t p = 0; p < got.size(); p++) {
			const int off = std::max(lo[p] - got[p], got[p] - hi[p]);
			worst = std::max(worst, off);
			if (off > TOLERANCE && wrong++ < 5)
				ADD_FAILURE() << "pixel " << p % W << "," << p / W << " is " << (int)got[p] << ", want " << lo[p]
				              << (lo[p] != hi[p] ? " to " + std::to_string(hi[p]) : "");
		}
		EXPECT_EQ(wrong, 0) << "pixels off by more than " << TOLERANCE << " of " << inked << " inked; worst " << worst;
		printf("%s: %zu glyphs, %ld pixels inked, worst %d\n", text.c_str(), gs.size(), inked, worst);
	}
}

// ren_measure's advance is where a draw's pen ends: an unwrapped line's
// trailing space counts, a tab takes the pen to its stop (four spaces
// from the line's start) and a control character takes no room.
TEST(Shaping, MeasuredAdvanceIsWhereTheDrawnPenEnds)
{
	static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	constexpr int PX = 16;
	const Reference ref(SANS);
	ASSERT_TRUE(ref.ok());
	ren_font *f = ren_font_open(r.r, SANS, PX);
	ASSERT_NE(f, nullptr) << ren_strerror();
	const auto advance = [&](const std::vector<uint32_t> &cps) {
		long units = 0;
		for (const Glyph &g : hb_glyphs(ref, cps))
			units += g.x_advance;
		return (double)units * ref.scale(PX);
	};
	const double tab = 4 * advance({' '});
	struct Case {
		std::vector<uint32_t> text;
		double want;
	};
	const Case cases[] = {
	    {{'a', 'b', ' '}, advance({'a', 'b', ' '})},
	    {{'a', 'b', ' ', ' '}, advance({'a', 'b', ' ', ' '})},
	    {{'\t', 'b'}, tab + advance({'b'})},
	    {{'a', '\t', 'b'}, tab + advance({'b'})},
	    {{'a', 0x01, 'b'}, advance({'a'}) + advance({'b'})},
	    {{'a', 0x7F, 'b'}, advance({'a'}) + advance({'b'})},
	};
	for (const Case &c : cases) {
		const std::string text = utf8(c.text);
		ren_extent e;
		ASSERT_EQ(ren_measure(f, text.c_str(), nullptr, &e), 0) << ren_strerror();
		EXPECT_NEAR(e.advance, c.want, 0.01) << "code points " << testing::PrintToString(c.text);
	}
}

// A run of a script, direction and font longer than the windows shaping
// takes at once (4,096 code points) comes out as HarfBuzz shapes it whole:
// the same glyphs, clusters and advances, kerned and joined across where
// the windows meet.
TEST(Shaping, LongRunsShapeAsHarfBuzzShapesThemWhole)
{
	static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
	static const char *const NASKH = "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	Renderer r;
	ASSERT_NE(r.r, nullptr) << ren_strerror();
	constexpr int PX = 16;
	std::mt19937 rng(7);
	const auto text = [&](std::vector<uint32_t> letters, int longest) {
		std::vector<uint32_t> cps;
		while (cps.size() < 12000) {
			for (int n = 2 + (int)(rng() % (unsigned)longest); n > 0; n--)
				cps.push_back(letters[rng() % letters.size()]);
			cps.push_back(' ');
		}
		return cps;
	};
	struct Case {
		const char *font;
		std::vector<uint32_t> cps;
	};
	const Case cases[] = {
	    {SANS, text({'A', 'V', 'T', 'o', 'f', 'i', 'e', 0x301, 'W', 'a', 'y', '.'}, 7)},
	    // Every letter kerned against the next, words of up to 8,000.
	    {SANS, text({'A', 'V'}, 8000)},
	    {NASKH, text({0x627, 0x644, 0x639, 0x631, 0x628, 0x64A, 0x629, 0x633, 0x645, 0x650, 0x652}, 7)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.font);
		const Reference ref(c.font);
		ASSERT_TRUE(ref.ok());
		const std::vector<Glyph> want = hb_glyphs(ref, c.cps);
		ren_font *f = ren_font_open(r.r, c.font, PX);
		ASSERT_NE(f, nullptr) << ren_strerror();
		const std::vector<layout_placed> got = layout_glyphs(f, utf8(c.cps).c_str(), 0, 0, nullptr);
		ASSERT_EQ(got.size(), want.size());
		int wrong = 0;
		for (size_t i = 0; i < got.size() && wrong < 5; i++)
			if (got[i].index != want[i].index || got[i].cluster != want[i].cluster ||
			    std::fabs(got[i].advance - want[i].x_advance * ref.scale(PX)) > 1e-3)
				ADD_FAILURE() << "glyph " << i << ": " << got[i].index << " of " << got[i].cluster << ", HarfBuzz "
				              << want[i].index << " of " << want[i].cluster << (wrong++, "");
		ren_font_close(f);
	}
}
