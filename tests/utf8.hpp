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

// UTF-8 to code points; a malformed sequence gives U+FFFD.
inline std::vector<uint32_t> utf8_decode(const std::string &s)
{
	std::vector<uint32_t> codes;
	for (int32_t i = 0; i < (int32_t)s.size();) {
		UChar32 c;
		U8_NEXT_OR_FFFD(s.data(), i, (int32_t)s.size(), c);
		codes.push_back((uint32_t)c);
	}
	return codes;
}
