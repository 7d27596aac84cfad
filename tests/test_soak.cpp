// A long session: many draws of random strings over a pool of a few
// thousand code points, so the cache ages, wipes its marks and reuses
// slots many times and the atlas is re-uploaded again and again. All
// along: no draw fails, the stack is empty after each, every cached glyph
// is its own code point's rasterisation in its own cell, the texture
// matches the atlas, and resident memory stops growing after warm-up.
// ATLASTEXT_SOAK_DRAWS sets the number of draws (default 20000; 10000 in
// the sanitizer build, whose allocator also keeps its own books on memory).
#include "glyph_bounds.hpp"
#include "ren_sdl.hpp"
#include "rundir.hpp"
#include "utf8.hpp"
#include "util.hpp"

#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <iterator>
#include <algorithm>
#include <map>
#include <random>
#include <unistd.h>
#include <vector>

// Bytes the program holds on the heap: a leak grows it, fragmentation
// does not.
static size_t heap_in_use()
{
	return mallinfo2().uordblks;
}

static long resident_kib()
{
	long pages = 0, resident = 0;
	std::ifstream("/proc/self/statm") >> pages >> resident;
	return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The font library's own rasterisation of each code point, as a cell.
class Reference {
public:
	explicit Reference(const font_atlas *atlas) : atlas(atlas)
	{
		std::ifstream f(MONO_FONT, std::ios::binary);
		file.assign(std::istreambuf_iterator<char>(f), {});
		stbtt_InitFont(&info, file.data(), 0);
		scale = stbtt_ScaleForPixelHeight(&info, (float)atlas->size);
	}

	bool has(uint32_t code) const { return stbtt_FindGlyphIndex(&info, (int)code) != 0; }

	const std::vector<uint8_t> &cell(uint32_t code)
	{
		auto it = cells.find(code);
		if (it != cells.end())
			return it->second;
		const int cw = (int)atlas->glyph_max_w, ch = (int)atlas->glyph_max_h;
		std::vector<uint8_t> bits((size_t)cw * ch);
		stbtt_MakeGlyphBitmapSubpixel(&info, bits.data(), cw, ch, cw, scale, scale, 0, 0,
		                              stbtt_FindGlyphIndex(&info, (int)code));
		return cells[code] = bits;
	}

private:
	const font_atlas *atlas;
	std::vector<uint8_t> file;
	stbtt_fontinfo info;
	float scale;
	std::map<uint32_t, std::vector<uint8_t>> cells;
};

// The glyph's w x h pixels in its cell equal the reference's.
static bool cell_matches(const font_atlas *a, const font_glyph *g, const std::vector<uint8_t> &want)
{
	if (!glyph_in_atlas(a, g))
		return false;
	for (uint32_t r = 0; r < g->h; r++)
		if (memcmp(&a->atlas[(g->v + r) * a->width + g->u], &want[r * a->glyph_max_w], g->w) != 0)
			return false;
	return true;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer);
#else
constexpr bool sanitized = false;
#endif

// Standard output goes to /dev/null while it lives: the trace lines are
// part of the work, but not of the test's report.
struct QuietStdout {
	int saved;
	QuietStdout()
	{
		fflush(stdout);
		saved = dup(1);
		const int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		close(null);
	}
	~QuietStdout()
	{
		fflush(stdout);
		dup2(saved, 1);
		close(saved);
	}
};

struct Session {
	std::string problem; // the first thing found wrong; empty when none
	size_t checked = 0;  // cached glyphs compared with the reference
	long warm_rss = 0, end_rss = 0;
	// Heap readings after warm-up. Transient buffers of the driver and the
	// PNG writer make single readings noisy, so the floor of the first half
	// is compared with the floor of the second: a leak raises the floor.
	std::vector<size_t> heap;
};

static void play(Session &s, int draws, Reference &ref, const std::vector<uint32_t> &pool)
{
	// Text is mostly made of a small set of common characters, with a long
	// tail of rare ones. Each rare one costs an atlas upload and a PNG
	// write, which bounds how many a test run can afford.
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> unit(0, 1);
	std::uniform_int_distribution<size_t> common(0, 59), any(0, pool.size() - 1);
	std::uniform_int_distribution<int> length(1, 12);
	auto pick = [&] { return pool[unit(rng) < 0.98 ? common(rng) : any(rng)]; };

	const size_t tex_bytes = (size_t)ren.font->width * ren.font->height;
	std::vector<uint8_t> tex(tex_bytes);
	QuietStdout quiet;
	for (int d = 0; d < draws && s.problem.empty(); d++) {
		auto fail = [&](const std::string &what) { s.problem = "draw " + std::to_string(d) + ": " + what; };
		if (d == draws / 10)
			s.warm_rss = resident_kib();
		if (d >= draws / 10 && d % 250 == 0)
			s.heap.push_back(heap_in_use());

		std::vector<uint32_t> codes((size_t)length(rng));
		for (uint32_t &c : codes)
			c = pick();
		const std::string text = utf8(codes);
		if (ren_render_text(text.c_str(), 0, 250, 500, 250, 12) != 0)
			fail(std::string("the draw failed: ") + ren_strerror());
		else if (ren.font_stack.idx != 0)
			fail("the text stack is not empty");

		// A code point's glyph may have lost its cell to a later one of the
		// same string; any the cache still answers for must be right.
		for (uint32_t c : codes) {
			const font_glyph *g = cache_search(c);
			if (g == nullptr)
				continue;
			if (g->codepoint != c || !cell_matches(ren.font, g, ref.cell(c))) {
				char name[16];
				snprintf(name, sizeof name, "U+%04X", c);
				fail(std::string("the cached glyph of ") + name + " is not its own");
			}
			s.checked++;
		}

		// Half-way between heap readings, which the driver's transient
		// buffers for a read-back would blur.
		if (d % 1000 == 500) {
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, tex.data());
			if (memcmp(tex.data(), ren.font->atlas, tex_bytes) != 0)
				fail("the texture differs from the atlas");
			glDisable(GL_SCISSOR_TEST);
			glClear(GL_COLOR_BUFFER_BIT);
			glEnable(GL_SCISSOR_TEST);
			glFinish();
		}
	}
	s.end_rss = resident_kib();
}

TEST(Soak, LongSessionStaysCorrectAndFlat)
{
	const char *setting = getenv("ATLASTEXT_SOAK_DRAWS");
	const int draws = setting != nullptr ? atoi(setting) : sanitized ? 10000 : 20000;

	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	SDL_Window *win = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED,
	                                   SDL_WINDOWPOS_UNDEFINED, 500, 500, SDL_WINDOW_OPENGL);
	ASSERT_NE(win, nullptr);
	ASSERT_EQ(ren_init(win), 0) << ren_strerror();

	Reference ref(ren.font);
	std::vector<uint32_t> pool;
	for (uint32_t c = 0x20; c < 0x10000 && pool.size() < 3000; c++)
		if (ref.has(c))
			pool.push_back(c);
	ASSERT_GE(pool.size(), 2500u);
	std::shuffle(pool.begin(), pool.end(), std::mt19937(7));
	for (uint32_t c : pool) // so that the test's own memory stays flat too
		ref.cell(c);

	Session s;
	play(s, draws, ref, pool);
	EXPECT_EQ(s.problem, "");

	ASSERT_GE(s.heap.size(), 2u);
	const auto mid = s.heap.begin() + (long)s.heap.size() / 2;
	const size_t early = *std::min_element(s.heap.begin(), mid);
	const size_t late = *std::min_element(mid, s.heap.end());
	fprintf(stderr,
	        "soak: %d draws, %zu glyphs checked; resident %ld KiB after warm-up, %ld KiB "
	        "at the end; heap floor %zu KiB, then %zu KiB\n",
	        draws, s.checked, s.warm_rss, s.end_rss, early / 1024, late / 1024);
	if (!sanitized) {
		EXPECT_LE(late, early + 64 * 1024) << "heap in use grew";
		EXPECT_LE(s.end_rss - s.warm_rss, 2048) << "resident memory grew";
	}

	ren_free();
	SDL_DestroyWindow(win);
	fs::remove_all(dir);
}
