// Code points to UTF-8, for tests and benchmarks that build strings.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::string utf8(const std::vector<uint32_t> &codes)
{
	std::string s;
	for (uint32_t c : codes) {
		char buf[4];
		int n = 0;
		U8_APPEND_UNSAFE(buf, n, c);
		s.append(buf, (size_t)n);
	}
	return s;
}
