// Moving by grapheme and by word: every line of Unicode's
// GraphemeBreakTest.txt and WordBreakTest.txt (Unicode 15.0, ICU 72's),
// as byte offsets into the UTF-8, walked forth and back and asked from
// every byte offset; then the cases the files do not hold: offsets inside
// a cluster, past the end, ill-formed bytes, empty and null text.
#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

static const std::string UNICODE_FILES = "/usr/share/unicode/auxiliary/";

static void append_utf8(std::string *s, uint32_t cp)
{
	if (cp < 0x80) {
		*s += (char)cp;
	} else if (cp < 0x800) {
		*s += (char)(0xC0 | cp >> 6);
		*s += (char)(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		*s += (char)(0xE0 | cp >> 12);
		*s += (char)(0x80 | (cp >> 6 & 0x3F));
		*s += (char)(0x80 | (cp & 0x3F));
	} else {
		*s += (char)(0xF0 | cp >> 18);
		*s += (char)(0x80 | (cp >> 12 & 0x3F));
		*s += (char)(0x80 | (cp >> 6 & 0x3F));
		*s += (char)(0x80 | (cp & 0x3F));
	}
}

// One line of a break test: its code points, the UTF-8 of them, and
// before each code point and at the end whether it breaks there (÷).
struct break_case {
	int line;
	std::vector<uint32_t> cps;
	std::vector<size_t> at; // each code point's byte offset, then the end
	std::vector<bool> breaks;
	std::string utf8;
};

static std::vector<break_case> read_break_test(const std::string &name)
{
	std::ifstream in(UNICODE_FILES + name);
	EXPECT_TRUE(in.good()) << name << " (Debian's unicode-data)";
	std::vector<break_case> cases;
	std::string text;
	for (int n = 1; std::getline(in, text); n++) {
		std::istringstream body(text.substr(0, text.find('#')));
		break_case c{n, {}, {}, {}, {}};
		for (std::string token; body >> token;) {
			if (token == "\u00F7" || token == "\u00D7") {
				c.breaks.push_back(token == "\u00F7");
			} else {
				c.at.push_back(c.utf8.size());
				c.cps.push_back((uint32_t)strtoul(token.c_str(), nullptr, 16));
				append_utf8(&c.utf8, c.cps.back());
			}
		}
		if (c.cps.empty())
			continue;
		c.at.push_back(c.utf8.size());
		EXPECT_EQ(c.breaks.size(), c.cps.size() + 1) << name << ":" << n;
		cases.push_back(c);
	}
	return cases;
}

// The byte offsets of a case's breaks.
static std::vector<size_t> break_offsets(const break_case &c)
{
	std::vector<size_t> out;
	for (size_t i = 0; i < c.breaks.size(); i++)
		if (c.breaks[i])
			out.push_back(c.at[i]);
	return out;
}

// Checks the moving functions on text by unit against its boundaries
// (ascending, 0 and the end among them for graphemes, the word starts for
// words): next from 0 and prev from the end visit them all in order, and
// from every byte offset up to past the end next gives the first boundary
// after it (the end past the last) and prev the last before it (0 before
// the first): the cluster an offset lies in starts at no boundary after
// it. Returns the boundaries checked.
static size_t check_moves(const std::string &text, int unit, const std::vector<size_t> &bounds,
                          const std::string &where)
{
	const char *s = text.c_str();
	const size_t n = text.size();
	std::vector<size_t> walked;
	for (size_t o = 0; o < n;) {
		const size_t next = ren_offset_next(s, o, unit);
		if (next <= o) {
			ADD_FAILURE() << where << ": next stuck at " << o;
			break;
		}
		walked.push_back(o = next);
	}
	std::vector<size_t> forth;
	for (size_t b : bounds)
		if (b > 0)
			forth.push_back(b);
	if (forth.empty() || forth.back() != n)
		forth.push_back(n);
	EXPECT_EQ(walked, forth) << where << " walking next";
	walked.clear();
	for (size_t o = n; o > 0;) {
		const size_t prev = ren_offset_prev(s, o, unit);
		if (prev >= o) {
			ADD_FAILURE() << where << ": prev stuck at " << o;
			break;
		}
		walked.push_back(o = prev);
	}
	std::vector<size_t> back;
	for (size_t b : bounds)
		if (b < n)
			back.insert(back.begin(), b);
	if (back.empty() || back.back() != 0)
		back.push_back(0);
	EXPECT_EQ(walked, back) << where << " walking prev";
	for (size_t o = 0; o <= n + 1; o++) {
		const auto after = std::upper_bound(bounds.begin(), bounds.end(), o);
		const size_t next = o >= n || after == bounds.end() ? n : *after;
		const auto before = std::lower_bound(bounds.begin(), bounds.end(), std::min(o, n));
		const size_t prev = before == bounds.begin() ? 0 : *(before - 1);
		EXPECT_EQ(ren_offset_next(s, o, unit), next) << where << " next from " << o;
		EXPECT_EQ(ren_offset_prev(s, o, unit), prev) << where << " prev from " << o;
	}
	return bounds.size();
}

TEST(Boundaries, GraphemesAsUnicodesTestSetsThem)
{
	const std::vector<break_case> cases = read_break_test("GraphemeBreakTest.txt");
	EXPECT_EQ(cases.size(), 602u); // Unicode 15.0's
	size_t checked = 0;
	for (const break_case &c : cases)
		checked += check_moves(c.utf8, REN_BY_GRAPHEME, break_offsets(c),
		                       "GraphemeBreakTest.txt:" + std::to_string(c.line));
	printf("grapheme boundaries checked: %zu in %zu lines\n", checked, cases.size());
}

// Word_Break property values, from WordBreakProperty.txt.
static std::map<uint32_t, std::string> word_break_property()
{
	std::ifstream in(UNICODE_FILES + "WordBreakProperty.txt");
	EXPECT_TRUE(in.good());
	std::map<uint32_t, std::string> out;
	for (std::string text; std::getline(in, text);) {
		text = text.substr(0, text.find('#'));
		const size_t semi = text.find(';');
		if (semi == std::string::npos)
			continue;
		std::istringstream value(text.substr(semi + 1));
		std::string name;
		value >> name;
		const std::string range = text.substr(0, semi);
		const size_t dots = range.find("..");
		const uint32_t a = (uint32_t)strtoul(range.c_str(), nullptr, 16);
		const uint32_t b = dots == std::string::npos ? a : (uint32_t)strtoul(range.c_str() + dots + 2, nullptr, 16);
		for (uint32_t cp = a; cp <= b; cp++)
			out[cp] = name;
	}
	return out;
}

TEST(Boundaries, WordStartsAsUnicodesTestSetsThem)
{
	std::vector<break_case> cases = read_break_test("WordBreakTest.txt");
	EXPECT_EQ(cases.size(), 1823u);
	const std::map<uint32_t, std::string> wb = word_break_property();
	const auto property = [&](uint32_t cp) {
		const auto it = wb.find(cp);
		return it == wb.end() ? std::string("Other") : it->second;
	};
	// ICU 72's rules take U+003A COLON out of MidLetter: where the file
	// joins letters across a colon (WB6, WB7), ICU breaks before the colon
	// and after it with the marks and format characters it holds (WB4).
	// Exactly the file's lines with a colon joined to what comes before it.
	std::vector<int> colon_lines;
	for (break_case &c : cases) {
		bool changed = false;
		for (size_t i = 0; i < c.cps.size(); i++) {
			if (c.cps[i] != 0x3A || c.breaks[i])
				continue;
			c.breaks[i] = true;
			size_t j = i + 1;
			while (j < c.cps.size() && !c.breaks[j] &&
			       (property(c.cps[j]) == "Extend" || property(c.cps[j]) == "Format" || property(c.cps[j]) == "ZWJ"))
				j++;
			c.breaks[j] = true;
			changed = true;
		}
		if (changed)
			colon_lines.push_back(c.line);
	}
	EXPECT_EQ(colon_lines, (std::vector<int>{1253, 1254, 1267, 1268, 1283, 1284, 1285, 1286, 1287, 1288, 1289,
	                                         1290, 1291, 1292, 1712}));
	// A word is a segment holding letters, digits or kana (ICU's rule
	// statuses past UBRK_WORD_NONE); spaces, punctuation, symbols, emoji,
	// regional indicators, marks and connectors ("_") alone are not.
	const std::set<std::string> wordy = {"ALetter", "Hebrew_Letter", "Numeric", "Katakana"};
	size_t checked = 0, words = 0;
	for (const break_case &c : cases) {
		std::vector<size_t> starts;
		for (size_t i = 0; i < c.cps.size();) {
			size_t j = i + 1;
			bool word = wordy.count(property(c.cps[i])) > 0;
			for (; !c.breaks[j]; j++)
				word = word || wordy.count(property(c.cps[j])) > 0;
			if (word)
				starts.push_back(c.at[i]);
			i = j;
		}
		words += starts.size();
		checked += check_moves(c.utf8, REN_BY_WORD, starts, "WordBreakTest.txt:" + std::to_string(c.line));
	}
	printf("word starts checked: %zu in %zu lines (%zu by ICU's colon)\n", checked, cases.size(),
	       colon_lines.size());
	EXPECT_GT(words, 0u);
}

// Cases the files do not hold: offsets inside a code point and inside a
// cluster, past the end, ill-formed bytes (each maximal ill-formed
// subpart one U+FFFD, a cluster of its own whatever follows or precedes
// it), empty and null text.
TEST(Boundaries, EdgeCases)
{
	struct edge {
		const char *text;
		int unit;
		size_t offset, next, prev;
	};
	const int G = REN_BY_GRAPHEME, W = REN_BY_WORD;
	const edge cases[] = {
	    {nullptr, G, 0, 0, 0},
	    {nullptr, W, 7, 0, 0},
	    {"", G, 0, 0, 0},
	    {"", W, 3, 0, 0},
	    {"ab", G, 2, 2, 1},
	    {"ab", G, 9, 2, 1},
	    {"ab", W, 9, 2, 0},
	    {"\xC3\xA9x", G, 1, 2, 0},        // inside é
	    {"e\xCC\x81x", G, 1, 3, 0},       // inside e + U+0301
	    {"e\xCC\x81x", G, 2, 3, 0},
	    {"e\xCC\x81x", G, 3, 4, 0},
	    {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDz", G, 5, 8, 0}, // inside a thumb and its skin tone
	    {"a\xFF" "b", G, 1, 2, 0},
	    {"a\xFF" "b", G, 2, 3, 1},
	    {"\xFF\xCC\x81", G, 0, 1, 0},     // a mark does not join an ill-formed byte
	    {"\xFF\xCC\x81", G, 1, 3, 0},
	    {"\xFF\xCC\x81", G, 2, 3, 1},
	    {"\xD8\x80\xFF", G, 0, 2, 0},     // U+0600 (prepended) does not join one either
	    {"\xD8\x80\xFF", G, 3, 3, 2},
	    {"\xE2\x80\x8D\xFF", G, 3, 4, 0}, // nor does a ZWJ
	    {"\xF0\x9F\x98" "a", G, 0, 3, 0}, // a cut four-byte sequence: one U+FFFD
	    {"\xF0\x9F\x98" "a", G, 1, 3, 0},
	    {"\xF0\x9F\x98" "a", G, 4, 4, 3},
	    {"\x80\x80", G, 0, 1, 0},         // two stray continuation bytes, two clusters
	    {"\x80\x80", G, 2, 2, 1},
	    {"\xE0\x80\x80", G, 1, 2, 0},     // overlong: each byte its own subpart
	    {"\xED\xA0\x80x", G, 2, 3, 1},    // a surrogate: likewise
	    {"ab\xC3", G, 2, 3, 1},           // cut at the end
	    {"hello, world", W, 0, 7, 0},
	    {"hello, world", W, 3, 7, 0},
	    {"hello, world", W, 7, 12, 0},
	    {"hello, world", W, 9, 12, 7},
	    {"hello, world", W, 12, 12, 7},
	    {"hello, world", W, 40, 12, 7},
	    {"  ", W, 0, 2, 0},               // no word: next is the end, prev 0
	    {"a\xFF" "b", W, 0, 2, 0},        // an ill-formed byte is no word
	    {"ab \xC3\xA9t\xC3\xA9", W, 4, 8, 3}, // inside the first code point of a word
	    {"12.5 x", W, 1, 5, 0},
	    {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc", W, 0, 9, 0},
	    {"\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A!", W, 12, 13, 0}, // katakana
	    {"office", 7, 2, 3, 1},           // a unit not defined moves by grapheme
	};
	for (const edge &c : cases) {
		const std::string where = std::string(c.text != nullptr ? c.text : "(null)") + " unit " +
		                          std::to_string(c.unit) + " from " + std::to_string(c.offset);
		EXPECT_EQ(ren_offset_next(c.text, c.offset, c.unit), c.next) << where;
		EXPECT_EQ(ren_offset_prev(c.text, c.offset, c.unit), c.prev) << where;
	}
}
