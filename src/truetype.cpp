#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.hpp"

// Each thread's own: renderers on two threads judge their own glyphs.
static thread_local int faults;

// The room truetype_shape_into offers the library's next allocation on
// this thread, taken by it if large enough.
static thread_local void *room_at;
static thread_local size_t room_bytes;

static void *allocate(size_t n)
{
	void *p = room_at;
	if (p == nullptr || n > room_bytes)
		return emalloc(n);
	room_at = nullptr;
	return p;
}

#define STBTT_assert(x) ((x) ? (void)0 : (void)faults++)
// Its allocations end the process when they fail, as every other of the
// library's: a glyph is never left half drawn for want of memory.
#define STBTT_malloc(x, u) ((void)(u), allocate(x))
#define STBTT_free(x, u) ((void)(u), efree(x))
#define STB_TRUETYPE_IMPLEMENTATION
#include "truetype.hpp"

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
