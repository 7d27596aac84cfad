// texts: what the benchmarks set, shared by the benchmark suite and by the
// comparison with another version of the library (versus.cpp, which is
// built on the public header alone).
#pragma once

#include <stb_truetype.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

// 2,000 characters of lorem ipsum.
inline std::string bench_paragraph()
{
	static const char *const words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur",
	                                    "adipiscing", "elit,", "sed", "do", "eiusmod", "tempor",
	                                    "incididunt", "ut", "labore", "et", "dolore", "magna"};
	std::string s;
	for (size_t i = 0; s.size() < 2000; i++)
		s += std::string(words[i % std::size(words)]) + " ";
	s.resize(2000);
	return s;
}

// 400 distinct letters the font has, spread over Latin Extended, Greek
// and Cyrillic, into sections[0], [1] and [2] by their script.
inline void bench_letters(const stbtt_fontinfo *font, std::vector<uint32_t> sections[3])
{
	const std::pair<uint32_t, uint32_t> ranges[] = {{0x100, 0x24F}, {0x391, 0x3C9}, {0x400, 0x4FF}};
	std::vector<uint32_t> letters;
	for (const auto &[lo, hi] : ranges)
		for (uint32_t c = lo; c <= hi; c++)
			if (stbtt_FindGlyphIndex(font, (int)c) != 0)
				letters.push_back(c);
	for (size_t i = 0; i < 400 && !letters.empty(); i++) {
		const uint32_t c = letters[i * letters.size() / 400];
		sections[c < 0x391 ? 0 : c < 0x400 ? 1 : 2].push_back(c);
	}
}
