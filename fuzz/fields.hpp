// The boxes and pens of a fuzz target's draws, from the bytes after the
// first zero byte of its text (which every draw ends at). Three bytes a
// field: a base the first picks, plus a signed 16-bit offset from the
// other two, clamped to the field's range. The bases are 0 and the ends of
// the int range and of the range a pen's pixel is clamped to (for a pen,
// the float range's too), so the window's own values and each range's
// ends are all a few mutations away. A field past the input's end takes
// its fallback.
#pragma once

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>

struct fuzz_fields {
	const uint8_t *at, *end;

	fuzz_fields(const uint8_t *text, const uint8_t *input_end) : at(input_end), end(input_end)
	{
		if (const void *zero = memchr(text, 0, (size_t)(input_end - text)))
			at = (const uint8_t *)zero + 1;
	}

	int next(int fallback)
	{
		static const int64_t bases[] = {0, INT_MIN, INT_MAX, 1 << 30, -(1 << 30)};
		if (end - at < 3)
			return fallback;
		const int64_t base = bases[at[0] % 5];
		return (int)std::clamp<int64_t>(base + offset(), INT_MIN, INT_MAX);
	}

	float pen(float fallback)
	{
		static const float bases[] = {0, (float)INT_MIN, (float)INT_MAX, 1 << 30, -(1 << 30), FLT_MAX, -FLT_MAX};
		if (end - at < 3)
			return fallback;
		const float base = bases[at[0] % 7];
		return base + (float)offset();
	}

private:
	int16_t offset()
	{
		const int16_t v = (int16_t)(at[1] | at[2] << 8);
		at += 3;
		return v;
	}
};
