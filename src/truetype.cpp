#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.hpp"

// Each thread's own: renderers on two threads judge their own glyphs.
static thread_local int faults;

#define STBTT_assert(x) ((x) ? (void)0 : (void)faults++)
// Its allocations end the process when they fail, as every other of the
// library's: a glyph is never left half drawn for want of memory.
#define STBTT_malloc(x, u) ((void)(u), emalloc(x))
#define STBTT_free(x, u) ((void)(u), efree(x))
#define STB_TRUETYPE_IMPLEMENTATION
#include "truetype.hpp"

int truetype_faults()
{
	const int n = faults;
	faults = 0;
	return n;
}
