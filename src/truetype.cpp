#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "util.hpp"

// Each thread's own: renderers on two threads judge their own glyphs.
static thread_local int faults;

// The room truetype_shape_into offers the library's next allocation on
// this thread, taken by it if large enough; and the scratch
// truetype_rasterize lends it. (Its own context argument is left alone: a
// font's is whatever its caller left in it.)
static thread_local void *room_at;
static thread_local size_t room_bytes;
struct truetype_scratch;
static thread_local truetype_scratch *lent;

static void *allocate(size_t n, void *u);
static void release(void *p, void *u);

#define STBTT_assert(x) ((x) ? (void)0 : (void)faults++)
// Its allocations end the process when they fail, as every other of the
// library's: a glyph is never left half drawn for want of memory.
#define STBTT_malloc(x, u) allocate(x, u)
#define STBTT_free(x, u) release(x, u)
#define STB_TRUETYPE_IMPLEMENTATION
#include "truetype.hpp"

// An allocation of the library's: from the scratch lent, or the room
// offered, while they hold it; else from the heap.
static void *allocate(size_t n, void *)
{
	if (lent != nullptr) {
		truetype_scratch *s = lent;
		// At an address aligned for any of the library's types.
		const uintptr_t base = (uintptr_t)s->at;
		const size_t from = (size_t)(((base + s->used + 15) & ~(uintptr_t)15) - base);
		if (from > s->size || n > s->size - from)
			return emalloc(n);
		s->used = from + n;
		return s->at + from;
	}
	void *p = room_at;
	if (p == nullptr || n > room_bytes)
		return emalloc(n);
	room_at = nullptr;
	return p;
}

// What came from a scratch goes back with it, all at once.
static void release(void *p, void *)
{
	const truetype_scratch *s = lent;
	const uintptr_t at = (uintptr_t)p;
	if (s == nullptr || at < (uintptr_t)s->at || at >= (uintptr_t)s->at + s->size)
		efree(p);
}

int truetype_faults()
{
	const int n = faults;
	faults = 0;
	return n;
}

int truetype_shape_room(const stbtt_fontinfo *info, int glyph)
{
	const int g = info->cff.size == 0 ? stbtt__GetGlyfOffset(info, glyph) : -1;
	if (g < 0)
		return 0;
	const int contours = ttSHORT(info->data + g);
	if (contours <= 0)
		return 0;
	return 1 + ttUSHORT(info->data + g + 10 + 2 * contours - 2) + 2 * contours;
}

int truetype_shape_into(const stbtt_fontinfo *info, int glyph, stbtt_vertex *into, int room)
{
	stbtt_vertex *v = nullptr;
	room_at = into, room_bytes = sizeof *into * (size_t)room;
	int n = stbtt_GetGlyphShape(info, glyph, &v);
	room_at = nullptr;
	if (v != into) { // not taken: a glyph other than the room's
		if (n > 0)
			memcpy(into, v, sizeof *v * (size_t)std::min(n, room));
		efree(v);
		n = std::min(n, room);
	}
	return n;
}

void truetype_rasterize(stbtt__bitmap *out, stbtt_vertex *v, int n, float scale, float shift, int x0, int y0,
                        truetype_scratch *scratch)
{
	lent = scratch;
	stbtt_Rasterize(out, 0.35f, v, n, scale, scale, shift, 0, x0, y0, 1, nullptr);
	lent = nullptr;
	if (scratch != nullptr)
		scratch->used = 0;
}

void truetype_rasterize_lines(stbtt__bitmap *out, float *xy, int *counts, int contours, float scale, float shift,
                              int x0, int y0, truetype_scratch *scratch)
{
	static_assert(sizeof(stbtt__point) == 2 * sizeof(float), "points are x, y pairs of floats");
	lent = scratch;
	stbtt__rasterize(out, (stbtt__point *)xy, counts, contours, scale, scale, shift, 0, x0, y0, 1, nullptr);
	lent = nullptr;
	if (scratch != nullptr)
		scratch->used = 0;
}
