// text: the font handles the public header declares, ren_renderer and
// ren_font. A renderer belongs to one GL context and holds its shader
// program, its vertex buffers, the font files it has read and its fonts;
// a font is one face at one pixel size with an atlas of its own, whose
// glyphs, keyed by glyph index, sit on shelves as tall as the font's
// bounding box and are reclaimed least recently drawn first. ren_draw
// lays text out into quads without a GL call; ren_flush uploads what
// changed and draws each atlas's quads in one call, the host's GL state
// saved once and put back.
//
// What is declared here is what the tests and benchmarks look at.
#pragma once

#include <atlastext/atlastext.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A font's atlas as it stands: its size in texels, its GL texture (0
// before the first flush), the glyphs rasterised into it since the font
// was opened, and the glyphs holding a place in it now.
struct text_atlas_info {
	int width, height;
	unsigned texture;
	uint64_t rasterised;
	int placed;
};

text_atlas_info text_font_atlas(const ren_font *f);

// The bitmap of glyph index as the font's atlas holds it: 0 with its size
// in *w and *h, or -1 when it has no place there.
int text_glyph_size(const ren_font *f, uint32_t index, int *w, int *h);

// A glyph as a draw lays it out: its font, glyph index, the paragraph's
// code point it came from, where its pen is (whole pixels, the baseline's
// y) and its advance.
struct text_placed {
	ren_font *font;
	uint32_t index, cluster;
	int x, y;
	float advance;
};

// Every glyph ren_draw(f, utf8, x, y, s) would lay out, in display order.
std::vector<text_placed> text_lay_out(ren_font *f, const char *utf8, float x, float y, const ren_style *s);

// The font's queued quads, as bytes, and a queue put back from them: the
// benchmarks' floor, the same quads drawn without laying them out.
std::vector<uint8_t> text_queue(const ren_font *f);
void text_requeue(ren_font *f, const std::vector<uint8_t> &quads);

// The bytes of font file the renderer holds, each file once however many
// fonts share it.
size_t text_file_bytes(const ren_renderer *r);
