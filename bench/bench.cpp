// Benchmarks: each figure beside what a user would pick instead, measured in
// the same run on the same inputs, then a table of the pairs. Drawing
// prints its trace lines as part of the work; they go to /dev/null.
#include "cache.hpp"
#include "hash.hpp"
#include "ren_sdl.hpp"
#include "renderer.hpp"
#include "rundir.hpp"
#include "texts.hpp"
#include "utf8.hpp"
#include "util.hpp"
#include "xwindow.hpp"

#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <stb_truetype.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

static SDL_Window *window;
static std::vector<uint8_t> font_file;
static stbtt_fontinfo stb;

// Code points the font has outside printable ASCII: every one is new to
// the atlas the first time, and long evicted when the pool comes round.
static const std::vector<uint32_t> &rare_pool()
{
	static std::vector<uint32_t> pool;
	if (pool.empty())
		for (uint32_t c = 0xA0; c < 0x10000 && pool.size() < 3000; c++)
			if (stbtt_FindGlyphIndex(&stb, (int)c) != 0)
				pool.push_back(c);
	return pool;
}

// Map: printable ASCII, Latin-1 and 200 CJK ideographs, as a text would
// bring them; the misses are as many code points of the same ranges' kin.
static std::vector<uint32_t> map_keys(bool present)
{
	std::vector<uint32_t> k;
	const uint32_t cjk = present ? 0x4E00 : 0x6000;
	for (uint32_t c = 0x20; c <= 0x7E && present; c++)
		k.push_back(c);
	for (uint32_t c = 0xA0; c <= 0xFF; c++)
		k.push_back(present ? c : c + 0x300); // misses: Greek and Cyrillic
	for (uint32_t i = 0; i < 200; i++)
		k.push_back(cjk + 7 * i);
	return k;
}

static hm_ref *filled_map()
{
	hm_ref *hm = hm_create(512);
	for (uint32_t c : map_keys(true)) {
		const hm_entry e = {c, &stb};
		hm_insert(hm, &e);
	}
	return hm;
}

static void BM_hm_search(benchmark::State &state, bool present)
{
	hm_ref *hm = filled_map();
	const std::vector<uint32_t> keys = map_keys(present);
	for (auto _ : state)
		for (uint32_t k : keys)
			benchmark::DoNotOptimize(hm_search(hm, k));
	state.counters["ops"] = (double)keys.size();
	hm_destroy(hm);
}

static void BM_unordered_map_find(benchmark::State &state, bool present)
{
	std::unordered_map<uint32_t, const void *> map;
	for (uint32_t c : map_keys(true))
		map[c] = &stb;
	const std::vector<uint32_t> keys = map_keys(present);
	for (auto _ : state)
		for (uint32_t k : keys) {
			auto it = map.find(k);
			benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
		}
	state.counters["ops"] = (double)keys.size();
}

// Printable ASCII alone, in a table holding just it, as the preload leaves
// the glyph cache's map.
static void BM_hm_search_ascii(benchmark::State &state)
{
	hm_ref *hm = hm_create(512);
	std::vector<uint32_t> keys;
	for (uint32_t c = ' '; c <= '~'; c++) {
		const hm_entry e = {c, &stb};
		hm_insert(hm, &e);
		keys.push_back(c);
	}
	for (auto _ : state)
		for (uint32_t k : keys)
			benchmark::DoNotOptimize(hm_search(hm, k));
	state.counters["ops"] = (double)keys.size();
	hm_destroy(hm);
}

static void BM_unordered_map_ascii(benchmark::State &state)
{
	std::unordered_map<uint32_t, const void *> map;
	std::vector<uint32_t> keys;
	for (uint32_t c = ' '; c <= '~'; c++) {
		map[c] = &stb;
		keys.push_back(c);
	}
	for (auto _ : state)
		for (uint32_t k : keys) {
			auto it = map.find(k);
			benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
		}
	state.counters["ops"] = (double)keys.size();
}

// Code points no benchmark ever draws (DejaVu Sans Mono has no CJK), so
// each search of the glyph cache's own map is a miss.
static std::vector<uint32_t> absent_keys()
{
	std::vector<uint32_t> k;
	for (uint32_t i = 0; i < 256; i++)
		k.push_back(0x6000 + 7 * i);
	return k;
}

// Misses on the process's glyph cache: first as the preload leaves it
// (this runs before anything is drawn), then after a few thousand
// distinct code points have passed through it.
static void BM_cache_miss(benchmark::State &state, bool churned)
{
	if (churned)
		for (uint32_t c : rare_pool())
			font_get_glyph_texture(ren.font, c, nullptr);
	const std::vector<uint32_t> keys = absent_keys();
	for (auto _ : state)
		for (uint32_t k : keys)
			benchmark::DoNotOptimize(cache_search(k));
	state.counters["ops"] = (double)keys.size();
}

// The same misses on a map of as many keys as the churned cache holds:
// one per cell the aging hands out.
static void BM_unordered_map_churned(benchmark::State &state)
{
	std::unordered_map<uint32_t, const void *> map;
	const std::vector<uint32_t> &pool = rare_pool();
	for (size_t i = pool.size() - 257; i < pool.size(); i++)
		map[pool[i]] = &stb;
	const std::vector<uint32_t> keys = absent_keys();
	for (auto _ : state)
		for (uint32_t k : keys) {
			auto it = map.find(k);
			benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
		}
	state.counters["ops"] = (double)keys.size();
}

static void BM_cached_glyph(benchmark::State &state)
{
	const std::string text = "ciao mamma";
	int updated;
	for (auto _ : state)
		for (char c : text)
			benchmark::DoNotOptimize(font_get_glyph_texture(ren.font, (uint8_t)c, &updated));
	state.counters["ops"] = (double)text.size();
}

// The pool position persists across the library's repeated runs of a
// benchmark, so that every call meets a glyph not in the atlas.
static size_t pool_next;
// Where glyph/new's last run started in the pool, so that glyph/stbtt
// rasterises the same glyphs beside it.
static size_t pool_first;

static void BM_new_glyph(benchmark::State &state)
{
	const std::vector<uint32_t> &pool = rare_pool();
	size_t &i = pool_next;
	pool_first = i;
	for (auto _ : state) {
		int updated;
		benchmark::DoNotOptimize(font_get_glyph_texture(ren.font, pool[i++ % pool.size()], &updated));
		if (!updated)
			state.SkipWithError("a pool glyph was still cached");
	}
}

// What a user of the rasteriser alone does for the same glyph.
static void BM_stbtt_glyph(benchmark::State &state)
{
	const std::vector<uint32_t> &pool = rare_pool();
	const float scale = stbtt_ScaleForPixelHeight(&stb, 12);
	const int cw = (int)ren.font->glyph_max_w, ch = (int)ren.font->glyph_max_h;
	std::vector<uint8_t> bitmap((size_t)cw * ch);
	size_t i = pool_first;
	for (auto _ : state) {
		const int idx = stbtt_FindGlyphIndex(&stb, (int)pool[i++ % pool.size()]);
		int x0, y0, x1, y1, adv, lsb;
		stbtt_GetGlyphBitmapBoxSubpixel(&stb, idx, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
		stbtt_GetGlyphHMetrics(&stb, idx, &adv, &lsb);
		stbtt_MakeGlyphBitmapSubpixel(&stb, bitmap.data(), cw, ch, cw, scale, scale, 0, 0, idx);
		benchmark::DoNotOptimize(bitmap.data());
	}
}

// A draw of one glyph that is new to the atlas: rasterising, the whole
// atlas upload, the atlas.png rewrite, the trace line and the draw.
static void BM_draw_new_glyph(benchmark::State &state)
{
	const std::vector<uint32_t> &pool = rare_pool();
	size_t &i = pool_next;
	for (auto _ : state) {
		ren_render_text(utf8({pool[i++ % pool.size()]}).c_str(), 0, 0, 500, 500, 12);
		glFinish();
	}
}

static void BM_draw_cached_glyph(benchmark::State &state)
{
	for (auto _ : state) {
		ren_render_text("a", 0, 0, 500, 500, 12);
		glFinish();
	}
}

// The atlas.png rewrite alone, after a glyph new to the atlas (rasterised
// untimed), so the share of it in a new glyph's draw.
static void BM_font_dump(benchmark::State &state)
{
	const std::vector<uint32_t> &pool = rare_pool();
	size_t &i = pool_next;
	for (auto _ : state) {
		state.PauseTiming();
		font_get_glyph_texture(ren.font, pool[i++ % pool.size()], nullptr);
		state.ResumeTiming();
		font_dump(ren.font, "./atlas.png");
	}
}


// 2,000 code points of words in Latin Extended, then Greek, then Cyrillic,
// as a text in three languages runs: 400 distinct letters the font has,
// spread over those ranges, each section using its own at random after
// a first pass through them all. A first draw adds all 400 to the atlas.
static std::string foreign_paragraph()
{
	std::vector<uint32_t> codes, section[3];
	bench_letters(&stb, section);
	std::mt19937 rng(1);
	for (int s = 0; s < 3; s++) {
		const std::vector<uint32_t> &own = section[s];
		for (size_t word = 0, k = 0; codes.size() < 2000 * (size_t)(s + 1) / 3; word++) {
			for (size_t n = 3 + word * 7 % 6; n > 0; n--, k++)
				codes.push_back(k < own.size() ? own[k] : own[rng() % own.size()]);
			codes.push_back(' ');
		}
	}
	codes.resize(2000);
	return utf8(codes);
}

// The foreign paragraph's 400 distinct letters, each once, in lines of
// 40; or as many printable ASCII characters in the same lines.
static std::string letters(bool ascii)
{
	std::vector<uint32_t> codes;
	for (uint32_t c : utf8_decode(foreign_paragraph()))
		if (c != ' ' && std::find(codes.begin(), codes.end(), c) == codes.end())
			codes.push_back(c);
	codes.resize(400);
	std::vector<uint32_t> lines;
	for (size_t i = 0; i < codes.size(); i++) {
		lines.push_back(ascii ? '!' + (uint32_t)(i * 7 % 94) : codes[i]);
		if (i % 40 == 39 && i + 1 < codes.size())
			lines.push_back('\n');
	}
	return utf8(lines);
}

enum Text { CIAO, PARAGRAPH, FOREIGN, LETTERS, LETTERS_ASCII };

static const std::string &text_of(int which)
{
	static const std::string ciao = "ciao mamma", para = bench_paragraph(), foreign = foreign_paragraph(),
	                         distinct = letters(false), ascii = letters(true);
	const std::string *texts[] = {&ciao, &para, &foreign, &distinct, &ascii};
	return *texts[which];
}

// Code points but line feeds.
static size_t code_points(const std::string &s)
{
	return (size_t)std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80 && c != '\n'; });
}

// The renderer as a host starts it: ren_init_host in a context of the
// bench's own on the same window, trace lines on or off. Once switched
// the bench stays there, so these run last.
static SDL_GLContext host_gl;
static int host_trace = -1;

static bool host_renderer(bool trace)
{
	if (host_trace == (int)trace)
		return true;
	ren_free(); // the program's renderer and its context, or the last host start
	if (host_gl == nullptr)
		host_gl = SDL_GL_CreateContext(window);
	ren_options o;
	o.font_path = "./monospace.ttf";
	o.trace = trace;
	if (host_gl == nullptr || ren_init_host(&o) != 0)
		return false;
	host_trace = trace;
	return true;
}

// The host entry's draw of the same text as BM_render_text's, the host's
// GL state saved and restored around it.
static void BM_host_render_text(benchmark::State &state, int which, bool trace)
{
	const std::string &text = text_of(which);
	if (!host_renderer(trace)) {
		state.SkipWithError(ren_strerror());
		return;
	}
	ren_render_text(text.c_str(), 0, 100, 500, 100, 12);
	for (auto _ : state) {
		if (ren_render_text(text.c_str(), 0, 100, 500, 100, 12) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
	}
	state.counters["ops"] = (double)code_points(text);
}

// Times one ren_render_text of text at size (the program's draw or the
// host entry's), the GL waited for on both sides.
static void time_draw(benchmark::State &state, const std::string &text, int size)
{
	glFinish();
	const auto t0 = std::chrono::steady_clock::now();
	const int rc = ren_render_text(text.c_str(), 0, 100, 500, 100, size);
	glFinish();
	state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
	if (rc != 0)
		state.SkipWithError(ren_strerror());
}

// A host's first draw of the foreign paragraph at 16 px: each iteration
// starts the renderer afresh (untimed) and times the draw that adds its
// 400 letters to the atlas, a cell upload each. Per new glyph.
static void BM_host_first_draw(benchmark::State &state)
{
	const std::string &text = text_of(FOREIGN);
	for (auto _ : state) {
		ren_free();
		if (host_gl == nullptr)
			host_gl = SDL_GL_CreateContext(window);
		ren_options o;
		o.font_path = "./monospace.ttf";
		o.pixel_size = 16;
		if (host_gl == nullptr || ren_init_host(&o) != 0 || ren_render_text(" ", 0, 100, 500, 100, 16) != 0) {
			state.SkipWithError(ren_strerror());
			return;
		}
		time_draw(state, text, 16);
	}
	host_trace = -1; // the next host benchmark starts its own renderer
	state.counters["ops"] = 400;
}

// Starts the renderer afresh on the font at path: the program's start-up
// reading it as ./monospace.ttf, or a host's at 12 px.
static bool restart(const char *path, bool host)
{
	ren_free();
	host_trace = -1; // the next host benchmark starts its own renderer
	if (host) {
		if (host_gl == nullptr)
			host_gl = SDL_GL_CreateContext(window);
		ren_options o;
		o.font_path = path;
		return host_gl != nullptr && SDL_GL_MakeCurrent(window, host_gl) == 0 && ren_init_host(&o) == 0;
	}
	fs::copy_file(path, "./monospace.ttf", fs::copy_options::overwrite_existing);
	return ren_init(window) == 0;
}

// A draw of the 3,000 code points of the new-glyph pool, all new to a
// renderer started afresh on font (untimed), or its redraw: the cost a
// draw budget bounds.
static void BM_draw_pool(benchmark::State &state, const char *font, bool host, bool redraw)
{
	const std::string text = utf8(rare_pool());
	const std::string path = font[0] == '/' ? font : std::string(BENCH_FONTS "/") + font;
	for (auto _ : state) {
		if (!restart(path.c_str(), host) || ren_render_text(" ", 0, 100, 500, 100, 12) != 0) {
			state.SkipWithError(ren_strerror());
			break;
		}
		if (redraw)
			ren_render_text(text.c_str(), 0, 100, 500, 100, 12);
		time_draw(state, text, 12);
	}
	restart(RUN_FILES "/monospace.ttf", false);
}

// The glyph work a draw budget bounds, against real fonts: 3,000 code
// points new to a font started afresh at 12 px, drawn by a host (through
// ren_init_host) or by the font handles. A real font draws ideographs from
// U+4E00 where it maps 3,000 of them, else the first 3,000 it maps past
// U+A0. hostile.ttf draws, as a host, 3,000 code points it lacks (its
// glyph 0 each, keyed by code point); the handles key glyphs by index, so
// they draw its 3,000 copies of glyph 0 from U+4E00.
static const char *const CJK_FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
static const char *const TANGUT_FONT = "/usr/share/fonts/truetype/noto/NotoSerifTangut-Regular.ttf";

static std::string hostile_path() { return std::string(BENCH_FONTS "/hostile.ttf"); }

static std::string budget_text(const std::string &path, bool host)
{
	if (host && path == hostile_path())
		return utf8(rare_pool());
	std::ifstream in(path, std::ios::binary);
	const std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
	stbtt_fontinfo info;
	if (file.empty() || !stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0)))
		return "";
	std::vector<uint32_t> codes;
	for (uint32_t c = 0x4E00; c < 0xA000 && codes.size() < 3000; c++)
		if (stbtt_FindGlyphIndex(&info, (int)c) != 0)
			codes.push_back(c);
	if (codes.size() < 3000) {
		codes.clear();
		for (uint32_t c = 0xA0; c < 0x110000 && codes.size() < 3000; c++)
			if (stbtt_FindGlyphIndex(&info, (int)c) != 0)
				codes.push_back(c);
	}
	return utf8(codes);
}

static void BM_budget_host(benchmark::State &state, const char *font)
{
	const std::string path = font[0] == '/' ? font : hostile_path();
	const std::string text = budget_text(path, true);
	if (text.empty() || access(path.c_str(), R_OK) != 0) {
		state.SkipWithError("font not installed");
		return;
	}
	for (auto _ : state) {
		if (!restart(path.c_str(), true) || ren_render_text(" ", 0, 100, 500, 100, 12) != 0) {
			state.SkipWithError(ren_strerror());
			break;
		}
		time_draw(state, text, 12);
	}
	restart(RUN_FILES "/monospace.ttf", false);
}

static ren_renderer *handle_renderer();

static void BM_budget_handles(benchmark::State &state, const char *font)
{
	const std::string path = font[0] == '/' ? font : hostile_path();
	const std::string text = budget_text(path, false);
	ren_renderer *r = handle_renderer();
	if (r != nullptr && SDL_GL_MakeCurrent(window, host_gl) != 0) // the program's rows may have taken it
		r = nullptr;
	if (r == nullptr || text.empty() || access(path.c_str(), R_OK) != 0) {
		state.SkipWithError("font not installed");
		return;
	}
	for (auto _ : state) {
		ren_font *f = ren_font_open(r, path.c_str(), 12);
		if (f == nullptr || ren_draw(f, " ", 0, 20, nullptr) != 0 || ren_flush(r) != 0) {
			state.SkipWithError(ren_strerror());
			break;
		}
		glFinish();
		const auto t0 = std::chrono::steady_clock::now();
		const int rc = ren_draw(f, text.c_str(), 0, 20, nullptr);
		const int flushed = ren_flush(r);
		glFinish();
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		ren_font_close(f);
		if (rc != 0 || flushed != 0)
			state.SkipWithError(ren_strerror());
	}
}

// The font handles, in the bench's own compatibility context on the
// window; the program's renderer is freed for them, so these run after
// every row of it.
static ren_renderer *handles;

static ren_renderer *handle_renderer()
{
	if (handles != nullptr)
		return handles;
	ren_free();
	host_trace = -1;
	if (host_gl == nullptr)
		host_gl = SDL_GL_CreateContext(window);
	if (host_gl == nullptr || SDL_GL_MakeCurrent(window, host_gl) != 0)
		return nullptr;
	glViewport(0, 0, 500, 500);
	return handles = ren_renderer_create();
}

// Draws text's lines (split at line feeds) from (0, y), one ren_draw each.
static void draw_lines(ren_font *f, const std::string &text, float y, float step, const ren_style *s)
{
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		ren_draw(f, text.substr(at, end - at).c_str(), 0, y, s);
		y += step;
		at = end + 1;
	}
}

// A UI frame: 200 labels of 10 characters in 3 fonts and sizes and 4
// colours, one flush; or its peer, the same 2,000 characters as 40 draws
// of 50 from one font in one colour.
static void BM_handles_frame(benchmark::State &state, bool ui)
{
	ren_renderer *r = handle_renderer();
	ren_font *fonts[3] = {r ? ren_font_open(r, MONO_FONT, 12) : nullptr,
	                      r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14) : nullptr,
	                      r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 18) : nullptr};
	if (fonts[0] == nullptr || fonts[1] == nullptr || fonts[2] == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	const std::string &text = text_of(PARAGRAPH);
	ren_style colours[4] = {};
	const ren_color c[4] = {{255, 255, 255, 255}, {255, 200, 40, 255}, {90, 200, 255, 255}, {200, 90, 90, 255}};
	for (int i = 0; i < 4; i++)
		colours[i].color = c[i];
	std::vector<std::string> pieces;
	for (size_t at = 0; at < 2000; at += ui ? 10 : 50)
		pieces.push_back(text.substr(at, ui ? 10 : 50));
	const auto frame = [&] {
		for (size_t i = 0; i < pieces.size(); i++) {
			if (ui)
				ren_draw(fonts[i % 3], pieces[i].c_str(), (float)(i % 5) * 100, (float)(i / 5) * 12,
				         &colours[i % 4]);
			else
				ren_draw(fonts[0], pieces[i].c_str(), 0, (float)i * 12, &colours[0]);
		}
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
	};
	frame(); // the glyphs rasterised, untimed
	for (auto _ : state)
		frame();
	for (ren_font *f : fonts)
		ren_font_close(f);
	state.counters["ops"] = 2000;
}

// The second draw of the 400 distinct letters (all in the atlas since the
// first), or of 400 printable ASCII characters, in lines of 40.
static void BM_handles_cached(benchmark::State &state, int which)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, MONO_FONT, 12) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	const std::string &text = text_of(which);
	draw_lines(f, text, 0, 14, nullptr);
	ren_flush(r);
	const uint64_t rasterised = atlas_of(f).rasterised;
	for (auto _ : state) {
		draw_lines(f, text, 0, 14, nullptr);
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
	}
	if (atlas_of(f).rasterised != rasterised)
		state.SkipWithError("a cached draw rasterised");
	ren_font_close(f);
	state.counters["ops"] = 400;
}

// Each iteration the first draw of text by a font of path at px opened
// afresh, untimed, with its atlas's texture made: rasterising, the upload
// of what the text took, the draw.
static void first_draws(benchmark::State &state, ren_renderer *r, const char *path, int px, const std::string &text)
{
	for (auto _ : state) {
		state.PauseTiming();
		ren_font *f = ren_font_open(r, path, px);
		draw_lines(f, " ", 0, (float)px + 2, nullptr);
		ren_flush(r);
		glFinish();
		state.ResumeTiming();
		draw_lines(f, text, 0, (float)px + 2, nullptr);
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
		state.PauseTiming();
		ren_font_close(f);
		state.ResumeTiming();
	}
}

// The first draw of the 400 distinct letters, a font opened afresh
// (untimed) for each: rasterising, the upload of what they took, the draw.
static void BM_handles_first(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	if (r == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	first_draws(state, r, MONO_FONT, 12, text_of(LETTERS));
	state.counters["ops"] = 400;
}

// The first draw of 3,000 ideographs new to Noto Sans CJK at 16 px, in
// lines of 50, a font opened afresh (untimed) for each, as
// BM_handles_first: CFF glyphs rasterised, uploaded and drawn.
static void BM_handles_first_cjk(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	const std::vector<uint32_t> codes = utf8_decode(budget_text(CJK_FONT, false));
	if (r == nullptr || codes.size() < 3000) {
		state.SkipWithError(r == nullptr ? ren_strerror() : "font not installed");
		return;
	}
	std::vector<uint32_t> lines;
	for (size_t i = 0; i < codes.size(); i++) {
		lines.push_back(codes[i]);
		if (i % 50 == 49 && i + 1 < codes.size())
			lines.push_back('\n');
	}
	first_draws(state, r, CJK_FONT, 16, utf8(lines));
	state.counters["ops"] = 3000;
}

// An Arabic paragraph of 2,000 characters: words of the alphabet's
// letters, which join by context.
static std::string arabic_paragraph()
{
	std::vector<uint32_t> codes;
	std::mt19937 rng(3);
	while (codes.size() < 2000) {
		for (int n = 3 + (int)(rng() % 6); n > 0; n--)
			codes.push_back(0x627 + rng() % 26); // alef to ghain, then feh to yeh
		codes.push_back(' ');
	}
	codes.resize(2000);
	return utf8(codes);
}

// A handle's cached draw of a 2,000-character paragraph, shaped and
// wrapped to the window; or its floor, the same quads put back in the
// queue and flushed, nothing laid out; or its measure alone.
enum HandleDraw { DRAW, FLOOR, MEASURE };
// Each iteration text drawn by f in style s, laid out once before and
// cached, and flushed; or its floor, the first draw's quads put back in
// the queue and flushed; or its measure alone.
static void cached_draws(benchmark::State &state, ren_renderer *r, ren_font *f, const std::string &text,
                         const ren_style &s, HandleDraw what)
{
	ren_draw(f, text.c_str(), 0, 0, &s);
	const std::vector<uint8_t> quads = atlas_queue(f);
	ren_flush(r);
	ren_extent e;
	for (auto _ : state) {
		if (what == MEASURE) {
			ren_measure(f, text.c_str(), &s, &e);
			continue;
		}
		if (what == DRAW)
			ren_draw(f, text.c_str(), 0, 0, &s);
		else
			atlas_requeue(f, quads);
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
	}
}

static void BM_handles_paragraph(benchmark::State &state, bool arabic, HandleDraw what)
{
	ren_renderer *r = handle_renderer();
	const char *path = arabic ? "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"
	                          : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
	ren_font *f = r ? ren_font_open(r, path, 12) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	static const std::string latin = text_of(PARAGRAPH), arab = arabic_paragraph();
	const std::string &text = arabic ? arab : latin;
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 500;
	cached_draws(state, r, f, text, s, what);
	ren_font_close(f);
	state.counters["ops"] = 2000;
}

// The texels of the bitmaps a font's atlas holds.
static double placed_area(const ren_font *f)
{
	double area = 0;
	for (const atlas_glyph &g : f->glyphs)
		if (g.placed)
			area += (double)g.w * g.h;
	return area;
}

// A handle's atlas after printable ASCII and the 400 letters of DejaVu
// Sans at a size: its bytes, and the bound they keep, four times the
// glyphs' bitmap areas and 1 MiB.
static void BM_handles_atlas(benchmark::State &state, int size)
{
	ren_renderer *r = handle_renderer();
	const char *sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
	ren_font *f = r ? ren_font_open(r, sans, size) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	std::string ascii;
	for (char c = ' '; c <= '~'; c++)
		ascii += c;
	for (auto _ : state) {
		draw_lines(f, ascii, 0, 0, nullptr);
		draw_lines(f, text_of(LETTERS), 0, 0, nullptr);
		ren_flush(r);
	}
	const atlas_info a = atlas_of(f);
	state.counters["atlas_bytes"] = (double)a.width * a.height;
	state.counters["bound_bytes"] = 4 * placed_area(f) + (1 << 20);
	ren_font_close(f);
}

// The variants of its glyphs a font's atlas holds, each a glyph at a
// quarter pixel, for each glyph.
static double variants_a_glyph(const ren_font *f)
{
	std::set<uint32_t> glyphs;
	double variants = 0;
	for (const atlas_glyph &g : f->glyphs)
		if (g.placed && g.w > 0)
			glyphs.insert(g.index), variants++;
	return glyphs.empty() ? 0 : variants / (double)glyphs.size();
}

// The atlas of DejaVu Sans at 12 px after the 2,000-character paragraph,
// wrapped as the paragraph rows draw it, and the 400 letters: its bytes,
// and the variants its glyphs take, the paragraph's alone and with the
// letters.
static void BM_handles_atlas_text(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 500;
	for (auto _ : state) {
		ren_draw(f, text_of(PARAGRAPH).c_str(), 0, 0, &s);
		ren_flush(r);
		state.counters["paragraph_variants"] = variants_a_glyph(f);
		draw_lines(f, text_of(LETTERS), 0, 0, nullptr);
		ren_flush(r);
	}
	const atlas_info a = atlas_of(f);
	state.counters["atlas_bytes"] = (double)a.width * a.height;
	state.counters["variants_a_glyph"] = variants_a_glyph(f);
	ren_font_close(f);
}

// The atlas of Noto Sans CJK at 16 px after 3,000 ideographs, drawn in
// lines of 50 (each within a draw's budget) and flushed: its bytes, and
// the texels of the bitmaps it holds.
static void BM_handles_cjk_atlas(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	const std::string text = budget_text(CJK_FONT, false);
	if (r == nullptr || text.empty()) {
		state.SkipWithError("font not installed");
		return;
	}
	for (auto _ : state) {
		ren_font *f = ren_font_open(r, CJK_FONT, 16);
		if (f == nullptr) {
			state.SkipWithError(ren_strerror());
			break;
		}
		for (size_t at = 0; at < text.size(); at += 50 * 3) // three bytes an ideograph
			ren_draw(f, text.substr(at, 50 * 3).c_str(), 0, 20, nullptr);
		ren_flush(r);
		const atlas_info a = atlas_of(f);
		state.counters["atlas_bytes"] = (double)a.width * a.height;
		state.counters["bitmap_bytes"] = placed_area(f);
		state.counters["placed"] = a.placed;
		ren_font_close(f);
	}
}

// Kept layouts. Rows of a file list as a UI draws them, each its own
// text: n of them drawn each frame, the draws timed and the flush not.
static std::string kept_row(int i)
{
	char buf[64];
	snprintf(buf, sizeof buf, "src/module_%04d.cpp  %6d bytes  2027-01-%02d", i, (i * 7919) % 999999, 1 + i % 28);
	return buf;
}

static void BM_kept_rows(benchmark::State &state, int n)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	std::vector<std::string> rows;
	for (int i = 0; i < n; i++)
		rows.push_back(kept_row(i));
	const auto frame = [&] {
		for (int i = 0; i < n; i++)
			ren_draw(f, rows[(size_t)i].c_str(), 0, (float)(i % 40) * 12, nullptr);
	};
	frame(); // the glyphs rasterised and the rows laid out, untimed
	ren_flush(r);
	for (auto _ : state) {
		frame();
		state.PauseTiming();
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
		state.ResumeTiming();
	}
	int kept = 0;
	for (const std::string &row : rows)
		kept += layout_is_kept(f, row.c_str(), nullptr);
	state.counters["kept_rows"] = kept;
	state.counters["layout_bytes"] = (double)f->layouts.bytes;
	ren_font_close(f);
	state.counters["ops"] = n;
}

// About n bytes of prose, in lines of 80 bytes or as one paragraph.
static std::string kept_prose(size_t n, bool lines)
{
	std::string s;
	const std::string &words = text_of(PARAGRAPH);
	while (s.size() < n) {
		const size_t at = s.size() % 1000;
		s += lines ? words.substr(at, 79) + "\n" : words.substr(at, 1000);
	}
	s.resize(n);
	return s;
}

// Decorations and moving. The 2,000-character paragraph's cached draw
// underlined and struck through, beside its plain draw above; and a step
// by word and by grapheme from the middle of 100 KB of prose, beside one
// that opens ICU's word iterator afresh for its step (what keeping one a
// thread saves).
static void BM_decorated_paragraph(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	static const std::string latin = text_of(PARAGRAPH);
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 500;
	s.flags = REN_UNDERLINE | REN_STRIKETHROUGH;
	cached_draws(state, r, f, latin, s, DRAW);
	ren_font_close(f);
	state.counters["ops"] = 2000;
}

static void BM_offset_step(benchmark::State &state, int unit, bool fresh)
{
	static const std::string text = kept_prose(100000, false);
	size_t at = text.size() / 2, sum = 0;
	for (auto _ : state) {
		if (!fresh) {
			sum += ren_offset_next(text.c_str(), at, unit);
		} else {
			UErrorCode e = U_ZERO_ERROR;
			UText ut = UTEXT_INITIALIZER;
			utext_openUTF8(&ut, text.c_str(), (int64_t)text.size(), &e);
			UBreakIterator *it = ubrk_open(UBRK_WORD, "", nullptr, 0, &e);
			ubrk_setUText(it, &ut, &e);
			sum += (size_t)ubrk_following(it, (int32_t)at);
			ubrk_close(it);
			utext_close(&ut);
		}
		at = at + 1 < text.size() ? at + 1 : 0;
	}
	benchmark::DoNotOptimize(sum);
}

static void register_decorations_and_moving()
{
	using benchmark::RegisterBenchmark;
	RegisterBenchmark("decor/paragraph_underlined", BM_decorated_paragraph);
	RegisterBenchmark("moving/next_word_100k", BM_offset_step, REN_BY_WORD, false);
	RegisterBenchmark("moving/next_grapheme_100k", BM_offset_step, REN_BY_GRAPHEME, false);
	RegisterBenchmark("moving/icu_word_iterator_opened_each_step", BM_offset_step, REN_BY_WORD, true);
}

// A cached draw of n characters of prose in lines of 80 (DejaVu Sans,
// 12 px), or its floor: the same quads put back in the queue and flushed.
static void BM_handles_cached_long(benchmark::State &state, size_t n, HandleDraw what)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	cached_draws(state, r, f, kept_prose(n, true), s, what);
	ren_font_close(f);
	state.counters["ops"] = (double)n;
}

// A 100 KB text in lines of 80 bytes that changes every frame (its first
// line counts the frames), measured for 511 frames: the heap the font
// holds after them, less what it held before. A measure keeps the layout
// a draw would; it queues no quads and fills no GL buffers, which would
// blur the count.
static void BM_kept_changing_text(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	std::string text = kept_prose(100000, true);
	constexpr int frames = 511;
	ren_extent e;
	double held = 0;
	for (auto _ : state) {
		ren_measure(f, text.substr(0, 2000).c_str(), nullptr, &e); // its glyphs' first
		const size_t before = mallinfo2().uordblks;
		for (int i = 0; i < frames; i++) {
			const std::string count = "frame " + std::to_string(i) + " ";
			text.replace(0, count.size(), count);
			if (ren_measure(f, text.c_str(), nullptr, &e) != 0)
				state.SkipWithError(ren_strerror());
		}
		held = (double)mallinfo2().uordblks - (double)before;
	}
	ren_font_close(f);
	state.counters["held_bytes"] = held;
	state.counters["ops"] = frames;
}

// A 100 KB paragraph wrapped at 400 px redrawn each frame; with a
// tooltip's font, unrelated to it, opened, drawn and closed each frame.
static void BM_kept_paragraph(benchmark::State &state, bool tooltip)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	static const std::string text = kept_prose(100000, false);
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 400;
	const auto frame = [&] {
		ren_draw(f, text.c_str(), 0, 0, &s);
		ren_font *tip = tooltip ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 12) : nullptr;
		if (tip != nullptr)
			ren_draw(tip, "Opens the file", 200, 200, nullptr);
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
		ren_font_close(tip);
	};
	frame(); // laid out and rasterised, untimed
	for (auto _ : state)
		frame();
	ren_font_close(f);
}

// Memory a frame holds: the bytes that operator new gave out while
// new_counting was on and that are not yet freed, and their peak (the
// library's vectors and maps; the GL driver's malloc is not counted).
// Each block carries its size and whether it was counted.
static std::atomic<bool> new_counting{false};
static std::atomic<size_t> new_now{0}, new_peak{0};

struct alignas(16) new_tag {
	size_t bytes;
	bool counted;
};

void *operator new(size_t n)
{
	new_tag *t = (new_tag *)malloc(sizeof(new_tag) + n);
	if (t == nullptr)
		throw std::bad_alloc();
	t->bytes = n;
	t->counted = new_counting.load(std::memory_order_relaxed);
	if (t->counted) {
		const size_t now = new_now.fetch_add(n) + n;
		size_t peak = new_peak.load();
		while (now > peak && !new_peak.compare_exchange_weak(peak, now)) {
		}
	}
	return t + 1;
}

void operator delete(void *p) noexcept
{
	if (p == nullptr)
		return;
	new_tag *t = (new_tag *)p - 1;
	if (t->counted)
		new_now.fetch_sub(t->bytes);
	free(t);
}

void operator delete(void *p, size_t) noexcept
{
	operator delete(p);
}

static void new_start()
{
	new_now = 0, new_peak = 0;
	new_counting = true;
}

// The i-th label of 200 ideographs, none in another label.
static std::string ideograph_label(int i)
{
	std::vector<uint32_t> cps;
	for (int k = 0; k < 200; k++)
		cps.push_back((uint32_t)(0x4E00 + 200 * i + k));
	return utf8(cps);
}

// 80 draws of 200 new ideographs at 256 px queued in one frame and
// flushed: the heap's peak over the draws and the flush, and what the
// frame holds before the flush, beside the bound: twice the atlas limit,
// the queue, and what the font keeps past the frame besides its atlas
// (its glyphs' records and its layouts).
static void BM_handles_overflow_peak(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	double peak = 0, held = 0, bound = 0;
	for (auto _ : state) {
		ren_font *f = r ? ren_font_open(r, CJK_FONT, 256) : nullptr;
		if (f == nullptr) {
			state.SkipWithError(ren_strerror());
			return;
		}
		std::vector<std::string> labels;
		for (int i = 0; i < 80; i++)
			labels.push_back(ideograph_label(i));
		new_start();
		for (int i = 0; i < 80; i++)
			ren_draw(f, labels[(size_t)i].c_str(), 0, (float)(i % 2) * 256, nullptr);
		held = (double)new_now.load();
		const double queue = (double)f->queue.size() * sizeof(atlas_vertex);
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
		new_counting = false;
		peak = (double)new_peak.load();
		const atlas_info a = atlas_of(f);
		const double kept = (double)new_now.load() - (double)a.width * a.height;
		bound = 2.0 * RENDERER_ATLAS_LIMIT + queue + kept;
		ren_font_close(f);
	}
	state.counters["peak_bytes"] = peak;
	state.counters["held_bytes"] = held;
	state.counters["bound_bytes"] = bound;
}

// One draw of n new ideographs at 256 px in a fresh font, flushed: past
// the 190 or so the atlas holds, the batch overflows once.
static void BM_handles_new_ideographs(benchmark::State &state, int n)
{
	ren_renderer *r = handle_renderer();
	std::vector<uint32_t> cps;
	for (int k = 0; k < n; k++)
		cps.push_back((uint32_t)(0x4E00 + k));
	const std::string text = utf8(cps);
	for (auto _ : state) {
		state.PauseTiming();
		ren_font *f = r ? ren_font_open(r, CJK_FONT, 256) : nullptr;
		if (f == nullptr) {
			state.SkipWithError(ren_strerror());
			return;
		}
		state.ResumeTiming();
		ren_draw(f, text.c_str(), 0, 0, nullptr);
		if (ren_flush(r) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
		state.PauseTiming();
		ren_font_close(f);
		state.ResumeTiming();
	}
	state.counters["ops"] = n;
}

// 1,500 ideographs at 256 px measured with nothing drawn: the heap's
// bytes the font holds after it, against one atlas's limit.
static void BM_handles_measure_held(benchmark::State &state)
{
	ren_renderer *r = handle_renderer();
	std::vector<uint32_t> cps;
	for (int k = 0; k < 1500; k++)
		cps.push_back((uint32_t)(0x4E00 + k));
	const std::string text = utf8(cps);
	double held = 0;
	for (auto _ : state) {
		ren_font *f = r ? ren_font_open(r, CJK_FONT, 256) : nullptr;
		if (f == nullptr) {
			state.SkipWithError(ren_strerror());
			return;
		}
		ren_extent e;
		new_start();
		ren_measure(f, text.c_str(), nullptr, &e);
		new_counting = false;
		held = (double)new_now.load();
		ren_font_close(f);
	}
	state.counters["held_bytes"] = held;
}

static void BM_render_text(benchmark::State &state, int which)
{
	const std::string &text = text_of(which);
	ren_render_text(text.c_str(), 0, 100, 500, 100, 12); // a redraw: the same text drawn before
	for (auto _ : state) {
		if (ren_render_text(text.c_str(), 0, 100, 500, 100, 12) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
	}
	state.counters["ops"] = (double)code_points(text);
}

// The floor: the same vertices, built beforehand, uploaded and drawn with
// the same program in one call.
static void BM_floor(benchmark::State &state, int which)
{
	const std::string &text = text_of(which);
	ren_render_text(text.c_str(), 0, 100, 500, 100, 12);
	const int corners = 4 * (int)text.size(); // a draw empties the stack, not its storage
	const std::vector<v_text> vertices(ren.font_stack.items, ren.font_stack.items + corners);
	for (auto _ : state) {
		glUseProgram(ren.font_prog);
		glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
		glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(corners * sizeof(v_text)), vertices.data(),
		             GL_DYNAMIC_DRAW);
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ren.font_index);
		glDrawElements(GL_TRIANGLES, 6 * (int)text.size(), GL_UNSIGNED_INT, nullptr);
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glUseProgram(0);
		glFinish();
	}
	state.counters["ops"] = (double)text.size();
}

// The decode, lookup and corners of a draw without its trace lines and GL
// work: a draw of cached text less the floor less this is the trace line.
static void BM_loop_without_trace(benchmark::State &state, int which)
{
	const std::string &text = text_of(which);
	vtstack s = vtstack_init();
	for (auto _ : state) {
		vtstack_clear(&s);
		int gx = 0;
		for (size_t off = 0;;) {
			uint_least32_t cp;
			const size_t n = grapheme_decode_utf8(text.c_str() + off, SIZE_MAX, &cp);
			if (n == 0 || cp == 0)
				break;
			const font_glyph *g = font_get_glyph_texture(ren.font, cp, nullptr);
			const int x0 = gx + (int32_t)g->x, y0 = 100 + (int32_t)g->y;
			const int u0 = (int)g->u, v0 = (int)g->v;
			const v_text corners[4] = {
				{{{x0}, {y0 + (int)g->h}}, {{u0}, {v0 + (int)g->h}}},
				{{{x0 + (int)g->w}, {y0 + (int)g->h}}, {{u0 + (int)g->w}, {v0 + (int)g->h}}},
				{{{x0 + (int)g->w}, {y0}}, {{u0 + (int)g->w}, {v0}}},
				{{{x0}, {y0}}, {{u0}, {v0}}},
			};
			for (const v_text &c : corners)
				vtstack_push(&s, &c);
			gx += (int)g->w + (int32_t)g->a;
			off += n;
		}
		benchmark::DoNotOptimize(s.items);
	}
	vtstack_free(&s);
	state.counters["ops"] = (double)code_points(text);
}

// SDL_ttf at the atlas's size. The atlas's 12 px is the font's ascent to
// descent span; SDL_ttf's size is an em, in points at a resolution (one
// pixel per point at 72 dpi). So 12 points at 72 * em / (ascent - descent)
// dpi: 62 dpi, an em of 10.33 px, for DejaVu Sans Mono (2048 units to the
// em, 1901 + 483 from ascent to descent).
static TTF_Font *open_ttf()
{
	const float em_px = stbtt_ScaleForPixelHeight(&stb, 12) / stbtt_ScaleForMappingEmToPixels(&stb, 1);
	const unsigned dpi = (unsigned)std::lround(72.0f * em_px / 12.0f);
	return TTF_OpenFontDPI(MONO_FONT, 12, dpi, dpi);
}

enum TtfMode { LINE, WRAPPED, WRAPPED_FRESH };

// SDL_ttf as its users draw a changing string: render it into a surface
// (one line, or wrapped to the window's width), upload that as a texture,
// draw one quad. WRAPPED_FRESH opens the font anew before each iteration,
// untimed, so that its glyph cache is as cold as a fresh atlas.
static void BM_sdl_ttf(benchmark::State &state, int which, TtfMode mode)
{
	const std::string &text = text_of(which);
	TTF_Font *font = open_ttf();
	if (font == nullptr) {
		state.SkipWithError(TTF_GetError());
		return;
	}
	GLuint tex;
	glGenTextures(1, &tex);
	glBindTexture(GL_TEXTURE_2D, tex);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	const SDL_Color white = {255, 255, 255, 255};
	for (auto _ : state) {
		if (mode == WRAPPED_FRESH) {
			state.PauseTiming();
			TTF_CloseFont(font);
			font = open_ttf();
			state.ResumeTiming();
		}
		SDL_Surface *s = mode == LINE ? TTF_RenderUTF8_Blended(font, text.c_str(), white)
		                              : TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), white, 500);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, s->pitch / 4);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s->w, s->h, 0, GL_BGRA, GL_UNSIGNED_BYTE, s->pixels);
		const float x0 = -1.0f, y0 = 1.0f - 2.0f * 100 / 500;
		const float x1 = x0 + 2.0f * (float)s->w / 500, y1 = y0 - 2.0f * (float)s->h / 500;
		glBegin(GL_QUADS);
		glTexCoord2f(0, 0), glVertex2f(x0, y0);
		glTexCoord2f(1, 0), glVertex2f(x1, y0);
		glTexCoord2f(1, 1), glVertex2f(x1, y1);
		glTexCoord2f(0, 1), glVertex2f(x0, y1);
		glEnd();
		SDL_FreeSurface(s);
		glFinish();
	}
	glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	glDeleteTextures(1, &tex);
	glBindTexture(GL_TEXTURE_2D, ren.font_texture); // the renderer relies on it
	TTF_CloseFont(font);
	state.counters["ops"] = (double)code_points(text);
}

// The number a program prints, run with its arguments (argv[0] first) in
// a fresh process with the environment's name=value set, if any; 0 when it
// fails.
static double child_number(const char *program, const std::vector<const char *> &args, const char *env = nullptr)
{
	int fd[2];
	if (pipe(fd) != 0)
		return 0;
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(fd[1], 1);
		if (env != nullptr)
			putenv((char *)env);
		std::vector<char *> argv;
		for (const char *a : args)
			argv.push_back((char *)a);
		argv.push_back(nullptr);
		execv(program, argv.data());
		_exit(127);
	}
	close(fd[1]);
	std::string reply;
	char buf[64];
	for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;)
		reply.append(buf, (size_t)n);
	close(fd[0]);
	int status;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? atof(reply.c_str()) : 0;
}

// The first draw of the foreign paragraph in a fresh process, so with the
// atlas and cache as the preload leaves them: this program started again
// with --first-draw, which times that one draw and prints nanoseconds.
static void BM_first_draw(benchmark::State &state)
{
	for (auto _ : state) {
		const double ns = child_number("/proc/self/exe", {"atlastext_bench", "--first-draw"});
		if (ns <= 0) {
			state.SkipWithError("the first-draw process failed");
			return;
		}
		state.SetIterationTime(ns / 1e9);
	}
	state.counters["ops"] = (double)code_points(text_of(FOREIGN));
}

// The child's side: start the renderer, draw the paragraph once, report.
// A space is drawn first, untimed: the GL driver compiles its shader code
// on the first draw call of a process, a cost of starting, not of glyphs.
// It marks one cell and adds nothing to the atlas.
static int first_draw(FILE *out)
{
	window = SDL_CreateWindow("atlastext bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
	                          500, 500, SDL_WINDOW_OPENGL);
	if (ren_init(window) != 0 || ren_render_text(" ", 0, 100, 500, 100, 12) != 0)
		return 1;
	glFinish();
	const std::string &text = text_of(FOREIGN);
	const auto t0 = std::chrono::steady_clock::now();
	const int rc = ren_render_text(text.c_str(), 0, 100, 500, 100, 12);
	glFinish();
	const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
	if (rc != 0)
		return 1;
	fprintf(out, "%.0f\n", ns);
	ren_free();
	SDL_DestroyWindow(window);
	SDL_Quit();
	return 0;
}

// Start-up of a whole process, from its start to its first frame on the
// X server, and its peak resident memory.
static void BM_startup(benchmark::State &state, const char *program)
{
	Display *dpy = open_display();
	const fs::path dir = make_run_dir();
	double peak_kib = 0;
	for (auto _ : state) {
		const auto t0 = std::chrono::steady_clock::now();
		const pid_t pid = fork();
		if (pid == 0) {
			if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout))
				_exit(127);
			execl(program, program, (char *)nullptr);
			_exit(127);
		}
		const bool shown = wait_for_frame(dpy, pid, std::chrono::seconds(20),
		                                  std::chrono::microseconds(200)) != 0;
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		kill(pid, SIGTERM);
		int status;
		rusage ru;
		wait4(pid, &status, 0, &ru);
		if (!shown || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
			state.SkipWithError("the program did not show its frame and quit cleanly");
		peak_kib = std::max(peak_kib, (double)ru.ru_maxrss);
	}
	state.counters["peak_rss_kib"] = peak_kib;
	fs::remove_all(dir);
	XCloseDisplay(dpy);
}

static void register_layout();

// Texts never laid out before, of words shaped before: each frame the
// paragraph's words in a new order (made with the timer paused), about
// `bytes` long, wrapped at 500 px in DejaVu Sans 12 px (as the cached
// paragraph's rows), drawn and flushed
// or measured. The font's kept layouts miss; its kept words hit.
static void BM_new_text_known_words(benchmark::State &state, size_t bytes, bool draw)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	std::vector<std::string> words;
	std::string all;
	for (const char c : text_of(PARAGRAPH)) {
		if (c != ' ' && c != '\n')
			all += c;
		else if (!all.empty())
			words.push_back(all), all.clear();
	}
	if (!all.empty())
		words.push_back(all);
	std::mt19937 rng(11);
	const auto new_text = [&] {
		std::string t;
		t.reserve(bytes + 64);
		while (t.size() < bytes)
			t.append(words[rng() % words.size()]).append(1, ' ');
		return t;
	};
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 500;
	// Every word shaped and every glyph in the atlas, untimed.
	ren_draw(f, text_of(PARAGRAPH).c_str(), 0, 0, &s);
	ren_flush(r);
	double characters = 0;
	size_t frames = 0;
	for (auto _ : state) {
		state.PauseTiming();
		const std::string text = new_text();
		characters += (double)code_points(text), frames++;
		state.ResumeTiming();
		if (draw) {
			ren_draw(f, text.c_str(), 0, 0, &s);
			if (ren_flush(r) != 0)
				state.SkipWithError(ren_strerror());
			glFinish();
		} else {
			ren_extent e;
			ren_measure(f, text.c_str(), &s, &e);
		}
	}
	ren_font_close(f);
	state.counters["ops"] = frames > 0 ? characters / (double)frames : 1;
}

// The new texts of known words: 2,000 characters, 100 KB and 800 KB,
// drawn and measured.
static void register_new_text_known_words()
{
	for (bool draw : {true, false})
		for (size_t bytes : {(size_t)2000, (size_t)100000, (size_t)800000})
			benchmark::RegisterBenchmark(("words/new_text/" + std::string(draw ? "drawn/" : "measured/") +
			                              (bytes == 2000 ? "2000" : std::to_string(bytes / 1000) + "KB"))
			                                 .c_str(),
			                             BM_new_text_known_words, bytes, draw)
			    ->Unit(benchmark::kMicrosecond);
}

// Edit queries: a hit test in the middle of the text, the caret at its
// middle offset, and the selection of all of it, from the kept layout of
// a paragraph wrapped at 500 px in DejaVu Sans 12 px (as the cached
// paragraph's rows): the 2,000-character paragraph, or 100 KB or 800 KB
// of prose as one paragraph; or that text's cached draw, flushed. The
// font keeps layouts up to 256 MiB, so that 800 KB's is kept too.
enum EditCall { EDIT_HIT, EDIT_CARET, EDIT_SELECTION, EDIT_DRAW };
static void BM_edit(benchmark::State &state, size_t bytes, EditCall what)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = nullptr;
	if (r != nullptr && ren_renderer_set_layout_limit(r, 256u << 20) == 0) {
		f = ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12);
		ren_renderer_set_layout_limit(r, RENDERER_LAYOUT_LIMIT);
	}
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	static const std::string para = text_of(PARAGRAPH);
	const std::string text = bytes == 2000 ? para : kept_prose(bytes, false);
	const char *t = text.c_str();
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 500;
	state.counters["ops"] = (double)code_points(text);
	if (what == EDIT_DRAW) {
		cached_draws(state, r, f, text, s, DRAW);
		ren_font_close(f);
		return;
	}
	// Drawn once, as a field's text is by its first frame: laid out and kept.
	ren_draw(f, t, 0, 0, &s);
	ren_flush(r);
	ren_extent e;
	ren_measure(f, t, &s, &e);
	if (!layout_is_kept(f, t, &s)) {
		state.SkipWithError("the layout is not kept");
		ren_font_close(f);
		return;
	}
	std::vector<ren_rectf> rects((size_t)std::max(ren_selection(f, t, &s, 0, text.size(), nullptr, 0), 0));
	for (auto _ : state) {
		int got;
		if (what == EDIT_HIT) {
			ren_hit h;
			got = ren_hit_test(f, t, &s, 250, e.height / 2, &h);
			benchmark::DoNotOptimize(h);
		} else if (what == EDIT_CARET) {
			ren_caret_info c;
			got = ren_caret(f, t, &s, text.size() / 2, 0, &c);
			benchmark::DoNotOptimize(c);
		} else {
			got = ren_selection(f, t, &s, 0, text.size(), rects.data(), (int)rects.size());
			benchmark::DoNotOptimize(rects.data());
		}
		if (got < 0)
			state.SkipWithError(ren_strerror());
	}
	state.counters["rects"] = (double)rects.size();
	ren_font_close(f);
}

static const char *const EDIT_CALLS[] = {"hit_test", "caret", "selection", "cached_draw"};

static void register_edit()
{
	for (size_t bytes : {(size_t)2000, (size_t)100000, (size_t)800000})
		for (EditCall what : {EDIT_HIT, EDIT_CARET, EDIT_SELECTION, EDIT_DRAW}) {
			if (bytes == 2000 && what == EDIT_DRAW) // handles/paragraph
				continue;
			const std::string size = bytes == 2000 ? "2000" : std::to_string(bytes / 1000) + "KB";
			benchmark::RegisterBenchmark(("edit/" + size + "/" + EDIT_CALLS[what]).c_str(), BM_edit, bytes, what)
			    ->Unit(benchmark::kMicrosecond);
		}
}

// A paragraph's direction and the ellipsis: 200 file names of 40-odd
// characters (DejaVu Sans, 14 px) laid out and measured afresh each
// iteration (the font's kept layouts forgotten, untimed; its shaped words
// kept), cut with an ellipsis to 120 px or set whole; and the 2,000-char
// paragraph wrapped at 400 px laid out afresh, made right to left by the
// style (levels for every character) or from its first strong character
// (left to right, no levels).
static void BM_paragraph_layouts(benchmark::State &state, const std::vector<std::string> &texts, const ren_style &s)
{
	ren_renderer *r = handle_renderer();
	ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14) : nullptr;
	if (f == nullptr) {
		state.SkipWithError(ren_strerror());
		return;
	}
	ren_extent e;
	for (const std::string &t : texts) // the words shaped and the glyphs rasterised, untimed
		ren_measure(f, t.c_str(), &s, &e);
	for (auto _ : state) {
		state.PauseTiming();
		layout_forget_all(f);
		state.ResumeTiming();
		for (const std::string &t : texts)
			if (ren_measure(f, t.c_str(), &s, &e) != 0)
				state.SkipWithError(ren_strerror());
	}
	ren_font_close(f);
	state.counters["ops"] = (double)texts.size();
}

static void BM_paragraph_names(benchmark::State &state, bool cut)
{
	std::vector<std::string> names;
	for (int i = 0; i < 200; i++)
		names.push_back("projects/atlastext/" + kept_row(i));
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	if (cut)
		s.flags = REN_ELLIPSIS, s.wrap_width = 120;
	BM_paragraph_layouts(state, names, s);
}

static void BM_paragraph_direction(benchmark::State &state, int direction)
{
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 400;
	s.direction = direction;
	BM_paragraph_layouts(state, {text_of(PARAGRAPH)}, s);
}

static void register_paragraph()
{
	using benchmark::RegisterBenchmark;
	RegisterBenchmark("paragraph/200_names_cut", BM_paragraph_names, true);
	RegisterBenchmark("paragraph/200_names_whole", BM_paragraph_names, false);
	RegisterBenchmark("paragraph/rtl_2000", BM_paragraph_direction, (int)REN_DIR_RTL);
	RegisterBenchmark("paragraph/auto_2000", BM_paragraph_direction, (int)REN_DIR_AUTO);
}

static void register_all()
{
	using benchmark::RegisterBenchmark;
	// First, while the cache is as the preload leaves it.
	RegisterBenchmark("map/cache_search/miss_fresh", BM_cache_miss, false);
	RegisterBenchmark("map/hm_search/ascii", BM_hm_search_ascii);
	RegisterBenchmark("map/unordered_map/ascii", BM_unordered_map_ascii);
	RegisterBenchmark("map/hm_search/hit", BM_hm_search, true);
	RegisterBenchmark("map/unordered_map/hit", BM_unordered_map_find, true);
	RegisterBenchmark("map/hm_search/miss", BM_hm_search, false);
	RegisterBenchmark("map/unordered_map/miss", BM_unordered_map_find, false);
	RegisterBenchmark("map/cache_search/miss_churned", BM_cache_miss, true);
	RegisterBenchmark("map/unordered_map/miss_churned", BM_unordered_map_churned);
	RegisterBenchmark("glyph/cached", BM_cached_glyph);
	RegisterBenchmark("glyph/new", BM_new_glyph);
	RegisterBenchmark("glyph/stbtt", BM_stbtt_glyph);
	RegisterBenchmark("draw/new_glyph", BM_draw_new_glyph);
	RegisterBenchmark("draw/cached_glyph", BM_draw_cached_glyph);
	RegisterBenchmark("draw/font_dump", BM_font_dump);
	for (int which : {CIAO, PARAGRAPH}) {
		const std::string name = which == CIAO ? "ciao" : "paragraph";
		RegisterBenchmark(("text/" + name + "/ren_render_text").c_str(), BM_render_text, which);
		RegisterBenchmark(("text/" + name + "/floor").c_str(), BM_floor, which);
		RegisterBenchmark(("text/" + name + "/sdl_ttf").c_str(), BM_sdl_ttf, which, LINE);
	}
	RegisterBenchmark("text/paragraph/loop_without_trace", BM_loop_without_trace, PARAGRAPH);
	RegisterBenchmark("text/foreign/first_draw", BM_first_draw)->UseManualTime()->Iterations(10);
	RegisterBenchmark("text/foreign/redraw", BM_render_text, FOREIGN);
	RegisterBenchmark("text/foreign/sdl_ttf_wrapped_fresh", BM_sdl_ttf, FOREIGN, WRAPPED_FRESH);
	RegisterBenchmark("text/foreign/sdl_ttf_wrapped", BM_sdl_ttf, FOREIGN, WRAPPED);
	RegisterBenchmark("startup/atlastext", BM_startup, PROGRAM)->UseManualTime()->Iterations(20);
	RegisterBenchmark("startup/bare_window", BM_startup, BARE_WINDOW)->UseManualTime()->Iterations(20);
	RegisterBenchmark("text/ciao/host", BM_host_render_text, CIAO, false);
	RegisterBenchmark("text/paragraph/host", BM_host_render_text, PARAGRAPH, false);
	RegisterBenchmark("text/paragraph/host_trace", BM_host_render_text, PARAGRAPH, true);
	RegisterBenchmark("text/foreign/host_first_draw_16px", BM_host_first_draw)->UseManualTime()->Iterations(10);
	RegisterBenchmark("handles/ui_frame", BM_handles_frame, true);
	RegisterBenchmark("handles/one_font_frame", BM_handles_frame, false);
	RegisterBenchmark("handles/cached_400_letters", BM_handles_cached, LETTERS);
	RegisterBenchmark("handles/cached_400_ascii", BM_handles_cached, LETTERS_ASCII);
	RegisterBenchmark("handles/first_400_letters", BM_handles_first)->Iterations(20);
	RegisterBenchmark("handles/first_3000_cjk", BM_handles_first_cjk)->Iterations(5);
	RegisterBenchmark("handles/sdl_ttf_400_letters_fresh", BM_sdl_ttf, LETTERS, WRAPPED_FRESH);
	for (int size : {16, 64, 256})
		RegisterBenchmark(("handles/atlas_" + std::to_string(size) + "px").c_str(), BM_handles_atlas, size)
		    ->Iterations(1);
	RegisterBenchmark("handles/atlas_paragraph_and_letters", BM_handles_atlas_text)->Iterations(1);
	RegisterBenchmark("handles/atlas_cjk_3000_ideographs_16px", BM_handles_cjk_atlas)->Iterations(1);
	RegisterBenchmark("handles/paragraph", BM_handles_paragraph, false, DRAW);
	RegisterBenchmark("handles/paragraph_floor", BM_handles_paragraph, false, FLOOR);
	RegisterBenchmark("handles/paragraph_measure", BM_handles_paragraph, false, MEASURE);
	RegisterBenchmark("handles/arabic_paragraph", BM_handles_paragraph, true, DRAW);
	RegisterBenchmark("kept/rows_2000", BM_kept_rows, 2000);
	RegisterBenchmark("kept/rows_200", BM_kept_rows, 200);
	RegisterBenchmark("kept/changing_100k_text", BM_kept_changing_text)->Iterations(1);
	RegisterBenchmark("kept/paragraph_100k", BM_kept_paragraph, false);
	RegisterBenchmark("handles/cached_10k", BM_handles_cached_long, 10000, DRAW);
	RegisterBenchmark("handles/cached_10k_floor", BM_handles_cached_long, 10000, FLOOR);
	RegisterBenchmark("handles/cached_100k", BM_handles_cached_long, 100000, DRAW);
	RegisterBenchmark("handles/cached_100k_floor", BM_handles_cached_long, 100000, FLOOR);
	RegisterBenchmark("kept/paragraph_100k_tooltip", BM_kept_paragraph, true);
	RegisterBenchmark("handles/overflow_80_draws_256px", BM_handles_overflow_peak)->Iterations(1);
	RegisterBenchmark("handles/measure_1500_ideographs_256px", BM_handles_measure_held)->Iterations(1);
	RegisterBenchmark("handles/new_300_ideographs_256px", BM_handles_new_ideographs, 300)->Iterations(5);
	RegisterBenchmark("handles/new_150_ideographs_256px", BM_handles_new_ideographs, 150)->Iterations(5);
	register_layout();
	register_new_text_known_words();
	register_edit();
	register_paragraph();
	register_decorations_and_moving();
	// Last: each restarts the renderer, the program's as it goes.
	for (bool host : {false, true})
		for (bool redraw : {false, true})
			for (const char *font : {MONO_FONT, "heavy-missing.ttf", "large-cell.ttf"}) {
				const std::string name = std::string("budget/") + (host ? "host/" : "program/") +
				                         (font[0] == '/' ? "mono" : font) + (redraw ? "/redraw" : "/draw");
				RegisterBenchmark(name.c_str(), BM_draw_pool, font, host, redraw)->UseManualTime()->Iterations(3);
			}
	// The same budget against a font made against it, and the heaviest real
	// fonts: hostile.ttf, Noto Sans CJK, Noto Serif Tangut, DejaVu Sans Mono.
	// The host's DejaVu Sans Mono row is budget/host/mono/draw above.
	struct {
		const char *font, *name;
	} const against[] = {{"hostile.ttf", "hostile.ttf"}, {CJK_FONT, "cjk"}, {TANGUT_FONT, "tangut"}, {MONO_FONT, "mono"}};
	for (const auto &a : against) {
		const std::string tail = std::string("/") + a.name + "/draw";
		if (a.font != against[3].font)
			RegisterBenchmark(("budget/host" + tail).c_str(), BM_budget_host, a.font)->UseManualTime()->Iterations(5);
		RegisterBenchmark(("budget/handles" + tail).c_str(), BM_budget_handles, a.font)->UseManualTime()->Iterations(5);
	}
}

// Keeps every run for the table, and prints the usual console report.
class Collector : public benchmark::ConsoleReporter {
public:
	std::map<std::string, benchmark::BenchmarkReporter::Run> runs;
	explicit Collector(std::ostream &out) : ConsoleReporter(OO_Tabular)
	{
		SetOutputStream(&out);
		SetErrorStream(&out);
	}
	void ReportRuns(const std::vector<Run> &report) override
	{
		for (const Run &r : report)
			runs[r.run_name.function_name] = r;
		ConsoleReporter::ReportRuns(report);
	}

	// Nanoseconds per iteration, or per operation of it ("ops"), of wall
	// time or of the benchmark thread's CPU time.
	double ns(const std::string &name, bool per_op = false, bool cpu = false) const
	{
		auto it = runs.find(name);
		if (it == runs.end() || it->second.error_occurred)
			return 0;
		const Run &r = it->second;
		double t = (cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime()) *
		           benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
		           benchmark::GetTimeUnitMultiplier(r.time_unit);
		auto ops = r.counters.find("ops");
		return per_op && ops != r.counters.end() ? t / ops->second.value : t;
	}
	double counter(const std::string &name, const char *key) const
	{
		auto it = runs.find(name);
		if (it == runs.end() || it->second.error_occurred)
			return 0;
		const auto k = it->second.counters.find(key);
		return k == it->second.counters.end() ? 0 : k->second.value;
	}
};

static std::string fmt_ns(double ns)
{
	char buf[32];
	if (ns >= 1e6)
		snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
	else if (ns >= 1e3)
		snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
	else
		snprintf(buf, sizeof buf, "%.1f ns", ns);
	return buf;
}

// Layout at length: texts of 100 KB and 800 KB laid out by ren_measure
// (a fresh font each time, so nothing is kept from before), and the peak
// heap growth of a measure and a draw of 10 MB. The heap is counted by
// the malloc below, which stands in for glibc's and counts only while
// heap_counting is on.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}
static std::atomic<bool> heap_counting{false};
static std::atomic<long long> heap_now{0}, heap_peak{0};
static void *heap_add(void *p)
{
	if (p != nullptr && heap_counting.load(std::memory_order_relaxed)) {
		const long long now = heap_now += (long long)malloc_usable_size(p);
		long long peak = heap_peak.load(std::memory_order_relaxed);
		while (now > peak && !heap_peak.compare_exchange_weak(peak, now))
			;
	}
	return p;
}
static void heap_sub(void *p)
{
	if (p != nullptr && heap_counting.load(std::memory_order_relaxed))
		heap_now -= (long long)malloc_usable_size(p);
}
extern "C" {
void *malloc(size_t n) { return heap_add(__libc_malloc(n)); }
void *calloc(size_t n, size_t m) { return heap_add(__libc_calloc(n, m)); }
void free(void *p)
{
	heap_sub(p);
	__libc_free(p);
}
void *realloc(void *p, size_t n)
{
	heap_sub(p);
	return heap_add(__libc_realloc(p, n));
}
void *memalign(size_t a, size_t n) { return heap_add(__libc_memalign(a, n)); }
void *aligned_alloc(size_t a, size_t n) { return heap_add(__libc_memalign(a, n)); }
int posix_memalign(void **out, size_t a, size_t n)
{
	void *p = heap_add(__libc_memalign(a, n));
	if (p == nullptr)
		return ENOMEM;
	*out = p;
	return 0;
}
void *valloc(size_t n) { return heap_add(__libc_memalign(4096, n)); }
}

// Texts of about `bytes` bytes, on one line but for PARAS (80-byte lines).
enum LongText { PROSE, LONG_WORD, WORDS, MIXED, PROSE_LINES };
static std::string long_text(LongText which, size_t bytes)
{
	std::string s;
	if (which == LONG_WORD)
		return std::string(bytes, 'x');
	const std::string &para = text_of(PARAGRAPH);
	while (s.size() < bytes) {
		if (which == MIXED)
			s += "abc \xD7\x90\xD7\x91\xD7\x92 ";
		else if (which == PROSE_LINES)
			s += para.substr(s.size() % 1000, 79) + "\n";
		else
			s += para;
	}
	s.resize(bytes);
	while (!s.empty() && (s.back() & 0xC0) == 0x80) // no code point cut
		s.pop_back();
	if (!s.empty() && (unsigned char)s.back() >= 0xC0)
		s.pop_back();
	return s;
}

static void BM_layout_length(benchmark::State &state, LongText which, size_t bytes, float wrap)
{
	ren_renderer *r = handle_renderer();
	const std::string text = long_text(which, bytes);
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = wrap;
	for (auto _ : state) {
		ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16) : nullptr;
		if (f == nullptr) {
			state.SkipWithError(ren_strerror());
			return;
		}
		ren_extent e;
		const auto t0 = std::chrono::steady_clock::now();
		const int rc = ren_measure(f, text.c_str(), &s, &e);
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		ren_font_close(f);
		if (rc != 0)
			state.SkipWithError(ren_strerror());
	}
}

// The peak heap growth during one measure or draw of 10 MB, in bytes a
// byte of text; a draw's beyond its quads, the queue given room for a
// quad a byte beforehand.
static void BM_layout_peak(benchmark::State &state, LongText which, bool draw)
{
	ren_renderer *r = handle_renderer();
	const std::string text = long_text(which, 10u << 20);
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	double per_byte = 0, queue = 0;
	for (auto _ : state) {
		ren_font *f = r ? ren_font_open(r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16) : nullptr;
		if (f == nullptr) {
			state.SkipWithError(ren_strerror());
			return;
		}
		ren_extent e;
		if (draw)
			f->queue.reserve(4 * text.size());
		heap_now = 0, heap_peak = 0;
		heap_counting = true;
		const auto t0 = std::chrono::steady_clock::now();
		const int rc = draw ? ren_draw(f, text.c_str(), 0, 0, &s) : ren_measure(f, text.c_str(), &s, &e);
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		heap_counting = false;
		queue = (double)(f->queue.size() * sizeof(atlas_vertex));
		per_byte = (double)heap_peak / (double)text.size();
		atlas_end_batch(f);
		ren_font_close(f);
		if (rc != 0)
			state.SkipWithError(ren_strerror());
	}
	state.counters["peak_B_per_byte"] = per_byte;
	state.counters["queue_B_per_byte"] = queue / (double)text.size();
}

static void register_layout()
{
	using benchmark::RegisterBenchmark;
	struct Row {
		const char *name;
		LongText which;
		float wrap;
	};
	const Row rows[] = {{"prose_wrapped_400px", PROSE, 400}, {"prose", PROSE, 0},
	                    {"long_word_wrapped_200px", LONG_WORD, 200}, {"words_wrapped_1e9", WORDS, 1e9f},
	                    {"words", WORDS, 0}, {"mixed_directions", MIXED, 0}};
	for (const Row &row : rows)
		for (size_t kb : {100, 800})
			RegisterBenchmark(("layout/" + std::string(row.name) + "/" + std::to_string(kb) + "KB").c_str(),
			                  BM_layout_length, row.which, kb * 1000, row.wrap)
			    ->UseManualTime()
			    ->Unit(benchmark::kMillisecond)
			    ->Iterations(1);
	for (bool draw : {false, true})
		for (LongText which : {PROSE, PROSE_LINES})
			RegisterBenchmark(("layout/peak_10MB/" + std::string(which == PROSE ? "one_paragraph" : "80_byte_lines") +
			                   (draw ? "/draw" : "/measure"))
			                      .c_str(),
			                  BM_layout_peak, which, draw)
			    ->UseManualTime()
			    ->Unit(benchmark::kMillisecond)
			    ->Iterations(1);
}

// The rows of layout at length: 800 KB against 100 KB (linear: at most
// 10), each beside its peer; the peaks in bytes a byte of text.
static void print_layout_table(FILE *out, const Collector &c)
{
	struct Row {
		const char *figure, *name, *peer, *peer_name;
	};
	static const Row rows[] = {
		{"prose wrapped at 400 px", "prose_wrapped_400px", "prose", "unwrapped"},
		{"one word of x wrapped at 200 px", "long_word_wrapped_200px", nullptr, ""},
		{"words on one line wrapped at 1e9 px", "words_wrapped_1e9", "words", "unwrapped"},
		{"\"abc \xD7\x90\xD7\x91\xD7\x92 \" on one line", "mixed_directions", "prose", "Latin prose"},
	};
	fprintf(out, "\n| layout (ren_measure, DejaVu Sans 16 px) | 100 KB | 800 KB | 800/100 | peer at 800 KB | peer |\n"
	             "|---|---:|---:|---:|---|---:|\n");
	for (const Row &r : rows) {
		const std::string base = std::string("layout/") + r.name + "/";
		const double a = c.ns(base + "100KB"), b = c.ns(base + "800KB");
		const double peer = r.peer ? c.ns(std::string("layout/") + r.peer + "/800KB") : 0;
		fprintf(out, "| %s | %s | %s | %.1f | %s | %s |\n", r.figure, fmt_ns(a).c_str(), fmt_ns(b).c_str(),
		        a > 0 ? b / a : 0.0, r.peer_name, r.peer ? fmt_ns(peer).c_str() : "");
	}
	fprintf(out, "\n| 10 MB of prose | peak heap, bytes a byte | quads queued, bytes a byte | time |\n|---|---:|---:|---:|\n");
	for (const char *which : {"one_paragraph", "80_byte_lines"})
		for (const char *call : {"measure", "draw"}) {
			const std::string name = std::string("layout/peak_10MB/") + which + "/" + call;
			fprintf(out, "| %s, ren_%s%s | %.1f | %.1f | %s |\n", which, call, call[0] == 'd' ? " (beyond its quads)" : "",
			        c.counter(name, "peak_B_per_byte"), c.counter(name, "queue_B_per_byte"), fmt_ns(c.ns(name)).c_str());
		}
}

// The new texts of known words, a character each, CPU time: 800 KB
// against 100 KB (linear: about 1).
static void print_new_text_table(FILE *out, const Collector &c)
{
	fprintf(out, "\n| a new text of known words each frame (DejaVu Sans 12 px, wrapped at 500 px), a character "
	             "| 2,000 characters | 100 KB | 800 KB | 800 KB/100 KB |\n|---|---:|---:|---:|---:|\n");
	for (const char *call : {"drawn", "measured"}) {
		const std::string base = std::string("words/new_text/") + call + "/";
		const double a = c.ns(base + "2000", true, true), b = c.ns(base + "100KB", true, true),
		             d = c.ns(base + "800KB", true, true);
		fprintf(out, "| %s | %s | %s | %s | %.2f |\n", call, fmt_ns(a).c_str(), fmt_ns(b).c_str(), fmt_ns(d).c_str(),
		        b > 0 ? d / b : 0.0);
	}
}

// The edit queries beside the cached draw of the same text, each from
// its kept layout: the 2,000-character paragraph's draw is
// handles/paragraph's; 800 KB against 100 KB (linear: about 8).
static void print_edit_table(FILE *out, const Collector &c)
{
	fprintf(out, "\n| edit query, kept layout (DejaVu Sans 12 px, wrapped at 500 px) | 2,000 characters | "
	             "its cached draw | ratio | 100 KB | draw | ratio | 800 KB | draw | ratio | 800 KB/100 KB |\n"
	             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
	for (EditCall what : {EDIT_HIT, EDIT_CARET, EDIT_SELECTION}) {
		fprintf(out, "| %s |", what == EDIT_SELECTION ? "selection of the whole text" : EDIT_CALLS[what]);
		double at[3] = {};
		int k = 0;
		for (const char *size : {"2000", "100KB", "800KB"}) {
			const double q = c.ns(std::string("edit/") + size + "/" + EDIT_CALLS[what]);
			const double d = c.ns(k == 0 ? std::string("handles/paragraph") : std::string("edit/") + size + "/cached_draw");
			fprintf(out, " %s | %s | %.3f |", fmt_ns(q).c_str(), fmt_ns(d).c_str(), d > 0 ? q / d : 0.0);
			at[k++] = q;
		}
		fprintf(out, " %.1f |\n", at[1] > 0 ? at[2] / at[1] : 0.0);
	}
}

static void print_table(FILE *out, const Collector &c)
{
	struct Row {
		const char *figure, *ours, *peer, *peer_name;
		bool per_op;
	};
	static const Row rows[] = {
		{"map hit, printable ASCII only", "map/hm_search/ascii", "map/unordered_map/ascii", "unordered_map::find", true},
		{"hm_search hit, per lookup", "map/hm_search/hit", "map/unordered_map/hit", "unordered_map::find", true},
		{"hm_search miss, per lookup", "map/hm_search/miss", "map/unordered_map/miss", "unordered_map::find", true},
		{"cache map miss, as the preload leaves it", "map/cache_search/miss_fresh", "map/unordered_map/miss_churned", "unordered_map::find", true},
		{"cache map miss, after churn", "map/cache_search/miss_churned", "map/cache_search/miss_fresh", "as the preload leaves it", true},
		{"cache map miss, after churn", "map/cache_search/miss_churned", "map/unordered_map/miss_churned", "unordered_map::find", true},
		{"cached glyph, per call", "glyph/cached", nullptr, "", true},
		{"new glyph into the atlas", "glyph/new", "glyph/stbtt", "stb_truetype alone", false},
		{"draw of one new glyph (upload, atlas.png)", "draw/new_glyph", "draw/cached_glyph", "same draw, cached", false},
		{"font_dump (atlas.png), share of that draw", "draw/font_dump", "draw/new_glyph", "draw of one new glyph", false},
		{"\"ciao mamma\", per frame", "text/ciao/ren_render_text", "text/ciao/floor", "floor", false},
		{"\"ciao mamma\", per frame", "text/ciao/ren_render_text", "text/ciao/sdl_ttf", "SDL_ttf", false},
		{"2,000-char paragraph, per frame", "text/paragraph/ren_render_text", "text/paragraph/floor", "floor", false},
		{"2,000-char paragraph, per frame", "text/paragraph/ren_render_text", "text/paragraph/sdl_ttf", "SDL_ttf", false},
		{"foreign paragraph, first draw", "text/foreign/first_draw", "text/foreign/sdl_ttf_wrapped_fresh", "SDL_ttf wrapped, fresh font", false},
		{"foreign paragraph, redraw", "text/foreign/redraw", "text/foreign/sdl_ttf_wrapped", "SDL_ttf wrapped", false},
		{"start-up to the first frame", "startup/atlastext", "startup/bare_window", "bare window", false},
		{"\"ciao mamma\", host entry, per frame", "text/ciao/host", "text/ciao/ren_render_text", "program's draw", false},
		{"2,000-char paragraph, host entry, per frame", "text/paragraph/host", "text/paragraph/ren_render_text", "program's draw", false},
		{"2,000-char paragraph, host entry with trace lines", "text/paragraph/host_trace", "text/paragraph/ren_render_text", "program's draw", false},
		{"foreign paragraph, host entry at 16 px, first draw, per new glyph", "text/foreign/host_first_draw_16px", nullptr, "", true},
		{"UI frame: 200 labels, 3 fonts and sizes, 4 colours, one flush", "handles/ui_frame", "handles/one_font_frame", "40 draws of 50, one font and colour", false},
		{"400 distinct letters drawn again, handles", "handles/cached_400_letters", "handles/cached_400_ascii", "400 printable ASCII, cached", false},
		{"400 new letters, first draw, handles, per glyph", "handles/first_400_letters", "handles/sdl_ttf_400_letters_fresh", "SDL_ttf, fresh font, per glyph", true},
		{"3,000 new ideographs (Noto Sans CJK, 16 px), first draw, handles, per glyph", "handles/first_3000_cjk", "handles/first_400_letters", "400 new letters, per glyph", true},
		{"2,000-char paragraph, shaped and wrapped, cached, handles", "handles/paragraph", "handles/paragraph_floor", "floor (same quads)", false},
		{"Arabic paragraph, cached, handles, per glyph", "handles/arabic_paragraph", "handles/paragraph", "Latin paragraph, per glyph", true},
		{"measure of the paragraph", "handles/paragraph_measure", "handles/paragraph", "its draw", false},
		{"2,000-char paragraph underlined and struck through, cached", "decor/paragraph_underlined", "handles/paragraph", "the same, plain", false},
		{"next word start, mid 100 KB", "moving/next_word_100k", "moving/icu_word_iterator_opened_each_step", "ICU word iterator opened each step", false},
		{"next grapheme, mid 100 KB", "moving/next_grapheme_100k", "moving/next_word_100k", "next word start", false},
		{"10,000 characters in lines, cached, handles", "handles/cached_10k", "handles/cached_10k_floor", "floor (same quads)", false},
		{"100,000 characters in lines, cached, handles", "handles/cached_100k", "handles/cached_100k_floor", "floor (same quads)", false},
		{"2,000 distinct rows redrawn, ren_draw per row", "kept/rows_2000", "kept/rows_200", "200 rows", true},
		{"100 KB text changing every frame, measured, per frame", "kept/changing_100k_text", nullptr, "", true},
		{"100 KB paragraph wrapped, redrawn, with a tooltip font opened and closed", "kept/paragraph_100k_tooltip", "kept/paragraph_100k", "without", false},
		{"3,000 new code points, heavy missing glyph, program", "budget/program/heavy-missing.ttf/draw", "budget/program/mono/draw", "DejaVu Sans Mono", false},
		{"the same, redrawn", "budget/program/heavy-missing.ttf/redraw", "budget/program/mono/redraw", "DejaVu Sans Mono", false},
		{"3,000 new code points, 128 x 256 cell, program", "budget/program/large-cell.ttf/draw", "budget/program/mono/draw", "DejaVu Sans Mono", false},
		{"the same, redrawn", "budget/program/large-cell.ttf/redraw", "budget/program/mono/redraw", "DejaVu Sans Mono", false},
		{"3,000 new code points, heavy missing glyph, host entry", "budget/host/heavy-missing.ttf/draw", "budget/host/mono/draw", "DejaVu Sans Mono", false},
		{"the same, redrawn", "budget/host/heavy-missing.ttf/redraw", "budget/host/mono/redraw", "DejaVu Sans Mono", false},
		{"3,000 new code points, 128 x 256 cell, host entry", "budget/host/large-cell.ttf/draw", "budget/host/mono/draw", "DejaVu Sans Mono", false},
		{"the same, redrawn", "budget/host/large-cell.ttf/redraw", "budget/host/mono/redraw", "DejaVu Sans Mono", false},
		{"3,000 new code points, glyph against the sort, host entry", "budget/host/hostile.ttf/draw", "budget/host/cjk/draw", "Noto Sans CJK", false},
		{"the same", "budget/host/hostile.ttf/draw", "budget/host/tangut/draw", "Noto Serif Tangut", false},
		{"the same", "budget/host/hostile.ttf/draw", "budget/host/mono/draw", "DejaVu Sans Mono", false},
		{"3,000 new glyphs against the sort, handles", "budget/handles/hostile.ttf/draw", "budget/handles/cjk/draw", "Noto Sans CJK", false},
		{"the same", "budget/handles/hostile.ttf/draw", "budget/handles/tangut/draw", "Noto Serif Tangut", false},
		{"the same", "budget/handles/hostile.ttf/draw", "budget/handles/mono/draw", "DejaVu Sans Mono", false},
		{"200 file names cut with an ellipsis to 120 px, laid out, per name", "paragraph/200_names_cut", "paragraph/200_names_whole", "set whole", true},
		{"2,000-char paragraph made right to left, laid out", "paragraph/rtl_2000", "paragraph/auto_2000", "its own direction (no levels)", false},
	};
	fprintf(out, "\n| figure | atlastext | peer | peer's figure | ratio |\n|---|---:|---|---:|---:|\n");
	for (const Row &r : rows) {
		const double ours = c.ns(r.ours, r.per_op), peer = r.peer ? c.ns(r.peer, r.per_op) : 0;
		if (r.peer == nullptr) {
			fprintf(out, "| %s | %s | | | |\n", r.figure, fmt_ns(ours).c_str());
			continue;
		}
		fprintf(out, "| %s | %s | %s | %s | %.2f |\n", r.figure, fmt_ns(ours).c_str(), r.peer_name,
		        fmt_ns(peer).c_str(), peer > 0 ? ours / peer : 0.0);
	}
	const double para = c.ns("text/paragraph/ren_render_text", true);
	const double floor = c.ns("text/paragraph/floor", true);
	fprintf(out, "| 2,000-char paragraph, per glyph | %s | floor | %s | %.2f |\n",
	        fmt_ns(para).c_str(), fmt_ns(floor).c_str(), floor > 0 ? para / floor : 0.0);
	// A cached glyph's own cost in a draw is the draw's per glyph less the
	// floor's, in CPU time of this thread, which the GL driver's rendering
	// threads do not blur; less the loop without trace lines, what remains
	// is the trace line and whatever else of the draw the two leave out:
	// an upper bound.
	const double glyph = c.ns("text/paragraph/ren_render_text", true, true) -
	                     c.ns("text/paragraph/floor", true, true);
	const double trace = glyph - c.ns("text/paragraph/loop_without_trace", true, true);
	fprintf(out, "| trace line (at most), share of a cached glyph in a draw, CPU | %s | cached glyph (draw less floor) | %s | %.2f |\n",
	        fmt_ns(trace).c_str(), fmt_ns(glyph).c_str(), glyph > 0 ? trace / glyph : 0.0);
	for (int size : {16, 64, 256}) {
		const std::string name = "handles/atlas_" + std::to_string(size) + "px";
		const double bytes = c.counter(name, "atlas_bytes"), bound = c.counter(name, "bound_bytes");
		fprintf(out, "| atlas bytes, DejaVu Sans at %d px, ASCII and 400 letters | %.2f MiB | 4 x bitmap area + 1 MiB | %.2f MiB | %.2f |\n",
		        size, bytes / (1 << 20), bound / (1 << 20), bound > 0 ? bytes / bound : 0.0);
	}
	const std::string text_atlas = "handles/atlas_paragraph_and_letters";
	fprintf(out, "| atlas bytes, DejaVu Sans at 12 px, the paragraph and 400 letters | %.2f MiB | variants a glyph (the paragraph's alone) | %.2f (%.2f) | |\n",
	        c.counter(text_atlas, "atlas_bytes") / (1 << 20), c.counter(text_atlas, "variants_a_glyph"),
	        c.counter(text_atlas, "paragraph_variants"));
	const std::string cjk_atlas = "handles/atlas_cjk_3000_ideographs_16px";
	const double cjk_bytes = c.counter(cjk_atlas, "atlas_bytes"), cjk_bitmaps = c.counter(cjk_atlas, "bitmap_bytes");
	fprintf(out, "| atlas bytes, Noto Sans CJK at 16 px, 3,000 ideographs | %.2f MiB | their bitmaps' texels | %.2f MiB | %.2f |\n",
	        cjk_bytes / (1 << 20), cjk_bitmaps / (1 << 20), cjk_bitmaps > 0 ? cjk_bytes / cjk_bitmaps : 0.0);
	const double kept_held = c.counter("kept/changing_100k_text", "held_bytes");
	fprintf(out, "| heap held after 511 frames of a changing 100 KB text | %.1f MiB | the font's layout limit | %.1f MiB | %.2f |\n",
	        kept_held / (1 << 20), (double)RENDERER_LAYOUT_LIMIT / (1 << 20), kept_held / (double)RENDERER_LAYOUT_LIMIT);
	const std::string peak_row = "handles/overflow_80_draws_256px";
	const double peak = c.counter(peak_row, "peak_bytes"), held = c.counter(peak_row, "held_bytes");
	const double bound = c.counter(peak_row, "bound_bytes");
	fprintf(out, "| heap peak, 80 draws of 200 new ideographs at 256 px, one flush | %.1f MiB | 2 x atlas limit + queue + records and layouts | %.1f MiB | %.2f |\n",
	        peak / (1 << 20), bound / (1 << 20), bound > 0 ? peak / bound : 0.0);
	fprintf(out, "| the same, held before the flush | %.1f MiB | 2 x atlas limit + queue + records and layouts | %.1f MiB | %.2f |\n",
	        held / (1 << 20), bound / (1 << 20), bound > 0 ? held / bound : 0.0);
	const double over = c.ns("handles/new_300_ideographs_256px", true);
	const double within = c.ns("handles/new_150_ideographs_256px", true);
	fprintf(out, "| 300 new ideographs at 256 px, one draw overflowing once, per glyph | %s | 150, within the atlas | %s | %.2f |\n",
	        fmt_ns(over).c_str(), fmt_ns(within).c_str(), within > 0 ? over / within : 0.0);
	const double measured = c.counter("handles/measure_1500_ideographs_256px", "held_bytes");
	fprintf(out, "| heap held after measuring 1,500 ideographs at 256 px, nothing drawn | %.2f MiB | atlas limit | %.1f MiB | %.3f |\n",
	        measured / (1 << 20), (double)RENDERER_ATLAS_LIMIT / (1 << 20), measured / RENDERER_ATLAS_LIMIT);
	const double rss = c.counter("startup/atlastext", "peak_rss_kib");
	const double bare = c.counter("startup/bare_window", "peak_rss_kib");
	fprintf(out, "| peak resident memory | %.1f MiB | bare window | %.1f MiB | %.2f |\n", rss / 1024,
	        bare / 1024, bare > 0 ? rss / bare : 0.0);
	print_layout_table(out, c);
	print_new_text_table(out, c);
	print_edit_table(out, c);
	fprintf(out, "\nratio: atlastext's figure over the peer's (below 1: atlastext is faster or "
	             "smaller).\nEvery frame ends with glFinish; drawing includes its trace lines, sent "
	             "to /dev/null.\n");
}

int main(int argc, char **argv)
{
	// Benchmark output goes to the real standard output; the renderer's
	// trace lines go to /dev/null through file descriptor 1.
	fflush(stdout);
	const int real_out = dup(1);
	const int null = open("/dev/null", O_WRONLY);
	dup2(null, 1);
	close(null);
	FILE *out = fdopen(real_out, "w");

	std::ifstream f(MONO_FONT, std::ios::binary);
	font_file.assign(std::istreambuf_iterator<char>(f), {});
	stbtt_InitFont(&stb, font_file.data(), 0);
	if (argc == 2 && strcmp(argv[1], "--first-draw") == 0) // in the parent's run directory
		return first_draw(out);

	std::ofstream report("/proc/self/fd/" + std::to_string(real_out));
	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	window = SDL_CreateWindow("atlastext bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
	                          500, 500, SDL_WINDOW_OPENGL);
	if (ren_init(window) != 0 || TTF_Init() != 0) {
		fprintf(out, "bench: start-up failed: %s\n", ren_strerror());
		return 1;
	}

	benchmark::Initialize(&argc, argv);
	register_all();
	Collector collector(report);
	benchmark::RunSpecifiedBenchmarks(&collector);
	report.flush();
	print_table(out, collector);
	fflush(out);

	TTF_Quit();
	ren_renderer_destroy(handles);
	ren_free();
	if (host_gl != nullptr)
		SDL_GL_DeleteContext(host_gl);
	SDL_DestroyWindow(window);
	SDL_Quit();
	fs::remove_all(dir);
	return 0;
}
