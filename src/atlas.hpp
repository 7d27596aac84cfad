// atlas: where a font's glyphs are kept for drawing. Each font has an
// atlas of its own, whose glyphs, keyed by glyph index and phase (the
// quarter pixel their pen's x falls on), are rasterised on first use and
// sit on shelves of their height class (rounded up to 4 texels, or at
// large sizes to a 32nd of the font's box), in spans of free texels; a
// shelf is opened on free rows when its class has no room (with no rows
// left, a taller shelf's room is taken), and its rows are freed once it
// is empty. The least recently drawn glyphs are reclaimed first, and when
// a batch needs more room than the atlas has, the quads queued so far are
// set aside to draw from the glyphs they took where they sat, copied up
// to half an atlas's size and past it rasterised again at the flush (an
// overflow segment).
// The queue of quads a font keeps until the flush is here too.
#pragma once

#include <atlastext/atlastext.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct ren_font;
struct renderer_face;

// Stage 4 of a glyph, its atlas entry (what a draw takes a quad from):
// where its bitmap sits in the font's atlas and how it is placed from the
// pen; and, kept apart from its place, the box of the texels it lights.
enum : uint8_t { ATLAS_INK_UNKNOWN, ATLAS_INK_NONE, ATLAS_INK_BOX };
struct atlas_glyph {
	uint32_t index;       // glyph index, with the phase the cache's key
	uint16_t x, y, w, h;  // its bitmap's texels; w or h 0: no ink, no place
	int16_t left, top;    // the bitmap's top-left from the pen's whole pixel on the baseline
	float advance;        // pixels
	bool placed;          // holds its texels in the atlas (or has no ink)
	uint8_t ink;          // ATLAS_INK_*: whether the box below is known, and lit
	uint8_t phase;        // the outline moved right by phase quarters of a pixel
	int16_t ink_x, ink_y; // the lit texels' top-left from the pen, y down
	uint16_t ink_w, ink_h;
	uint64_t drawn;       // the font's mark when last drawn
	int32_t older, newer; // the list of placed glyphs, least recently drawn first
};

// A stretch of free texels on a shelf, or of free rows of the atlas.
struct atlas_span {
	uint16_t x, w;
};

// A shelf in use: its rows, h of them (its glyphs' height class), and
// the free spans along it.
struct atlas_shelf {
	uint16_t y, h;
	std::vector<atlas_span> spans;
};

// Where a glyph's bitmap sat in the atlas.
struct atlas_place {
	uint32_t index;
	uint8_t phase;
	uint16_t x, y, w, h;
	size_t copy; // its texels' offset in its segment's copies, or ATLAS_NO_COPY
};
constexpr size_t ATLAS_NO_COPY = SIZE_MAX;

// Quads of a batch that were laid out before the atlas overflowed: drawn
// at the flush from the glyphs they took, where those sat then, so that a
// batch holds at most two atlases' size however often it overflows.
struct atlas_segment {
	size_t end;                      // quads before this index in the font's queue
	std::vector<atlas_place> glyphs; // the glyphs drawn since the segment before
	std::vector<uint8_t> copies;     // their texels, those not rasterised again
};

// One corner of a glyph's quad: the GPU reads four of these a glyph.
struct atlas_vertex {
	float x, y;       // pixels from the viewport's top-left, y down
	uint16_t u, v;    // atlas texels
	uint8_t color[4]; // not premultiplied
};
static_assert(sizeof(atlas_vertex) == 16 && offsetof(atlas_vertex, u) == 8 && offsetof(atlas_vertex, color) == 12);

// The glyph's index in the face, its past-the-end and missing codes as 0.
int atlas_glyph_index(const renderer_face *face, uint32_t cp);

// A glyph's pen's x as the atlas places it: the whole pixel its bitmap's
// left is counted from, and in *phase the quarter pixel past it the
// outline is moved by (x quantised to a quarter pixel); with snap, x
// rounded to a whole pixel and phase 0. Far past any viewport it is held
// at +-2^40.
// The phases a glyph is rasterised at: quarters of a pixel.
constexpr int ATLAS_PHASES = 4;

inline int64_t atlas_pen_x(double x, bool snap, int *phase)
{
	constexpr double far = (double)(1ll << 40);
	const int parts = snap ? 1 : ATLAS_PHASES;
	const int64_t q = (int64_t)std::floor(std::clamp(x, -far, far) * parts + 0.5);
	*phase = (int)(q & (parts - 1)); // of a negative q too: its two's complement
	return (q - *phase) / parts;
}

// The glyph of index at phase (0 to ATLAS_PHASES - 1) as this batch draws
// it, rasterised if it is not in the atlas, and its record's number in
// *i; its w 0 or placed false: nothing to draw.
const atlas_glyph *atlas_glyph_of(ren_font *f, uint32_t index, int phase, int32_t *i);

// Keeps record i's place for this batch, as atlas_glyph_of does for a
// glyph it finds placed: a draw that queues the quads of glyphs it looked
// up before touches them so.
void atlas_touch(ren_font *f, int32_t i);

// Starts a draw: f and its fallbacks each spend a draw's budget afresh and
// note where their queues stand.
void atlas_draw_begin(ren_font *f);

// Takes back what the draw since atlas_draw_begin queued, in f's queue and
// its fallbacks'.
void atlas_draw_undo(ren_font *f);

// Starts a measure: it spends a budget of its own, a draw's, on f and its
// fallbacks.
void atlas_measure_begin(ren_font *f);

// The texels a draw of glyph index at phase lights, its pen's whole pixel
// on the baseline: their box from that pixel, y down; false for none, or
// past the measure's budget. The atlas is left as it was: nothing placed,
// pinned or reclaimed.
bool atlas_glyph_ink(ren_font *f, uint32_t index, int phase, ren_rect *box);

// Queues on a font's queue the quad of w x h texels at (u, v) in its
// atlas with its top-left at (x0, y0), cut to the style's clip box: the
// cut is whole texels, as the quad's pixels are. Edges are summed in 64
// bits, so a box at the int range's ends (INT_MAX sides: no bound) cuts as
// it says. Inline: a draw queues one a glyph.
inline void atlas_push_box(std::vector<atlas_vertex> &queue, int64_t x0, int64_t y0, int w, int h, int u, int v,
                           const ren_style *s)
{
	int64_t x1 = x0 + w, y1 = y0 + h;
	int64_t u0 = u, v0 = v;
	if (s->clip != nullptr) {
		const ren_rect &c = *s->clip;
		const int64_t cx0 = std::max<int64_t>(x0, c.x), cy0 = std::max<int64_t>(y0, c.y);
		const int64_t cx1 = std::min(x1, (int64_t)c.x + c.w), cy1 = std::min(y1, (int64_t)c.y + c.h);
		if (cx0 >= cx1 || cy0 >= cy1)
			return;
		u0 += cx0 - x0, v0 += cy0 - y0;
		x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
	}
	const uint16_t u1 = (uint16_t)(u0 + (x1 - x0)), v1 = (uint16_t)(v0 + (y1 - y0));
	const ren_color c = s->color;
	queue.push_back({(float)x0, (float)y1, (uint16_t)u0, v1, {c.r, c.g, c.b, c.a}});
	queue.push_back({(float)x1, (float)y1, u1, v1, {c.r, c.g, c.b, c.a}});
	queue.push_back({(float)x1, (float)y0, u1, (uint16_t)v0, {c.r, c.g, c.b, c.a}});
	queue.push_back({(float)x0, (float)y0, (uint16_t)u0, (uint16_t)v0, {c.r, c.g, c.b, c.a}});
}

// The texels of a quad that has none: a solid box, every pixel covered
// (a decoration's stroke). An atlas is at most 4,096 texels wide, and the
// text's shader reads a texel past 32,767 as covered without fetching it,
// so no atlas keeps a texel for it: overflow, growth and reclaiming
// leave such quads alone.
constexpr uint16_t ATLAS_SOLID = 0xFFFF;

// Queues on a font's queue the solid box from (x0, y0) to (x1, y1), cut
// to the style's clip box, in the style's colour.
inline void atlas_push_solid(std::vector<atlas_vertex> &queue, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                             const ren_style *s)
{
	if (s->clip != nullptr) {
		const ren_rect &c = *s->clip;
		x0 = std::max<int64_t>(x0, c.x), y0 = std::max<int64_t>(y0, c.y);
		x1 = std::min(x1, (int64_t)c.x + c.w), y1 = std::min(y1, (int64_t)c.y + c.h);
	}
	if (x0 >= x1 || y0 >= y1)
		return;
	const ren_color c = s->color;
	for (const auto &[x, y] : {std::pair{x0, y1}, std::pair{x1, y1}, std::pair{x1, y0}, std::pair{x0, y0}})
		queue.push_back({(float)x, (float)y, ATLAS_SOLID, ATLAS_SOLID, {c.r, c.g, c.b, c.a}});
}

// Empties the font's queue and lets the glyphs it drew be reclaimed.
void atlas_end_batch(ren_font *f);

// A font's atlas as it stands: its size in texels, its GL texture (0
// before the first flush), the glyphs rasterised into it since the font
// was opened, and the glyphs holding a place in it now.
struct atlas_info {
	int width, height;
	unsigned texture;
	uint64_t rasterised;
	int placed;
};

atlas_info atlas_of(const ren_font *f);

// The bitmap of glyph index at phase as the font's atlas holds it: 0 with
// its size in *w and *h, or -1 when it has no place there.
int atlas_glyph_size(const ren_font *f, uint32_t index, int *w, int *h, int phase = 0);

// The font's queued quads, as bytes, and a queue put back from them: the
// benchmarks' floor, the same quads drawn without laying them out.
std::vector<uint8_t> atlas_queue(const ren_font *f);
void atlas_requeue(ren_font *f, const std::vector<uint8_t> &quads);

// The bitmap of glyph p of overflow segment s as it was placed, p->w x
// p->h texels: the segment's copy, or rasterised again into the font's
// scratch (until its next glyph); null for none.
const uint8_t *atlas_place_bitmap(ren_font *f, const atlas_segment *s, const atlas_place *p);
