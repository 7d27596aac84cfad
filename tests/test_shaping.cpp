// The font handles' shaping against HarfBuzz used on its own, from the same
// font files: the advances ren_measure gives for generated words in many
// fonts, and the pixels a draw lights, glyph by glyph, for strings that
// kern, form ligatures, place marks, join and make conjuncts.
#include "utf8.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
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

// A window with a current core 3.3 context, cleared to black.
struct Window {
	SDL_Window *win = nullptr;
	SDL_GLContext gl = nullptr;
	Window()
	{
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
		win = SDL_CreateWindow("shaping", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, W, H, SDL_WINDOW_OPENGL);
		if (win != nullptr)
			gl = SDL_GL_CreateContext(win);
		if (gl != nullptr) {
			const GLenum e = glewInit();
			if (e != GLEW_OK && e != GLEW_ERROR_NO_GLX_DISPLAY)
				gl = nullptr;
		}
		if (gl != nullptr)
			glViewport(0, 0, W, H);
	}
	~Window()
	{
		if (gl != nullptr)
			SDL_GL_DeleteContext(gl);
		if (win != nullptr)
			SDL_DestroyWindow(win);
	}
	bool ok() const { return gl != nullptr; }
};

struct Renderer {
	ren_renderer *r = ren_renderer_create();
	~Renderer() { ren_renderer_destroy(r); }
};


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
	Window w;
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
		// The library's own metrics are the reference's scale.
		ren_metrics m;
		ASSERT_EQ(ren_font_metrics(f, &m), 0);
		EXPECT_NEAR(m.ascent, ref.ascender * ref.scale(PX), 1e-3) << path;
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
