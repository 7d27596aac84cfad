#include <cmath>
#include <cstdlib>
#include <cstring>

static int faults;

#define STBTT_assert(x) ((x) ? (void)0 : (void)faults++)
#define STB_TRUETYPE_IMPLEMENTATION
#include "truetype.hpp"

int truetype_faults()
{
	const int n = faults;
	faults = 0;
	return n;
}
