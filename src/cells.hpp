// cells: the host entry's and the program's font atlas, one 8-bit
// coverage atlas of 512 equal cells, 4 rows of 128, for one
// font at one pixel size. Cell k is glyph-cache slot k; printable ASCII is
// preloaded into cells 0 to 94 and other glyphs are rasterised on demand.
#pragma once

#include "cache.hpp"

#include <cstdint>

struct font_priv;

struct font_atlas {
	uint32_t width;       // 128 * glyph_max_w texels
	uint32_t height;      // 4 * glyph_max_h texels
	uint8_t *atlas;       // width * height coverage bytes, rows unpadded
	uint32_t glyph_max_w; // cell width in pixels
	uint32_t glyph_max_h; // cell height in pixels, also the line advance
	int size;             // pixel size the font was loaded at
	int file_size;
	uint8_t *file;        // the whole font file, read by the font library
	font_priv *priv;
};

// A zeroed atlas record; its private state is allocated too.
font_atlas *font_init();

// Loads the font at path at size pixels and preloads " " to "~".
// -1 when the data is not a usable font. A missing file ends the process.
int font_load(font_atlas *atlas, const char *path, int size);

// font_load for a font already read: the atlas takes over file, the
// file_size bytes of a whole font file, and frees it with itself (at
// once, when the atlas is null). A failure sets errno: ERANGE when the
// cell is too large at this size (a smaller one may load), EINVAL for
// anything else.
int font_load_bytes(font_atlas *atlas, uint8_t *file, int file_size, int size);

// The glyph for code, rasterised into the lowest free cell unless cached.
// *updated (if not null) is 1 when this call rasterised it, else 0. The
// record belongs to the cache and stays valid until its slot is reused.
const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int *updated);

// A draw's budgets for the glyphs it adds, at 12 pixels. The work: each
// new glyph is charged what glyph_charge gives (its outline's vertices,
// charstring steps, rasteriser work, edges, the comparisons of their sort
// and a fixed cost), units of about one raster work step; it grows with
// the size. The bytes the caller
// moves for each new glyph (uploads, atlas.png), which grow with the
// square of the size.
enum : uint32_t {
	FONT_DRAW_WORK = 1 << 23,
};
constexpr uint64_t FONT_DRAW_BYTES = uint64_t{1} << 32;

// Opens a draw's account: until font_draw_end, new glyphs are charged to
// it, and once either budget is spent the draw's further new glyphs come
// back empty (no cell, no ink, their advance kept) and are not cached, so
// a later draw tries them again. bytes: what the caller moves for each new
// glyph.
void font_draw_begin(font_atlas *atlas, uint64_t bytes);

// Closes the draw's account: new glyphs are charged to none.
void font_draw_end(font_atlas *atlas);

// What the open draw has spent so far: work units, and bytes moved.
struct font_draw_cost {
	uint64_t work, bytes;
};
font_draw_cost font_draw_spent(const font_atlas *atlas);

// The budgets of a draw at a pixel size.
font_draw_cost font_draw_budget(int size);

// Writes the atlas as an 8-bit greyscale PNG, complete when this returns.
// Only cells that font_get_glyph_texture wrote are looked at again, so the
// atlas buffer is this module's to write. 0, or -1 with errno set (also
// for an atlas not loaded).
int font_dump(const font_atlas *atlas, const char *path);

// Releases the atlas, everything it owns and the glyph cache's map.
int font_free(font_atlas *atlas);
