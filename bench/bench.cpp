// Benchmarks: each figure beside what a user would pick instead, measured in
// the same run on the same inputs, then a table of the pairs. Drawing
// prints its trace lines as part of the work; they go to /dev/null.
#include "hash.hpp"
#include "ren.hpp"
#include "rundir.hpp"
#include "utf8.hpp"
#include "util.hpp"
#include "xwindow.hpp"

#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <stb_truetype.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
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

static void BM_new_glyph(benchmark::State &state)
{
	const std::vector<uint32_t> &pool = rare_pool();
	size_t &i = pool_next;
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
	size_t i = 0;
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

static std::string paragraph()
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

static const std::string &text_of(int which)
{
	static const std::string ciao = "ciao mamma", para = paragraph();
	return which == 0 ? ciao : para;
}

static void BM_render_text(benchmark::State &state, int which)
{
	const std::string &text = text_of(which);
	ren_render_text(text.c_str(), 0, 100, 500, 100, 12); // every glyph cached
	for (auto _ : state) {
		if (ren_render_text(text.c_str(), 0, 100, 500, 100, 12) != 0)
			state.SkipWithError(ren_strerror());
		glFinish();
	}
	state.counters["ops"] = (double)text.size();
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

// SDL_ttf as its users draw a changing string: render it into a surface,
// upload that as a texture, draw one quad.
static void BM_sdl_ttf(benchmark::State &state, int which)
{
	const std::string &text = text_of(which);
	TTF_Font *font = TTF_OpenFont(MONO_FONT, 12);
	if (font == nullptr) {
		state.SkipWithError(TTF_GetError());
		return;
	}
	GLuint tex;
	glGenTextures(1, &tex);
	glBindTexture(GL_TEXTURE_2D, tex);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	for (auto _ : state) {
		SDL_Surface *s = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255});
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
	state.counters["ops"] = (double)text.size();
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

static void register_all()
{
	using benchmark::RegisterBenchmark;
	RegisterBenchmark("map/hm_search/hit", BM_hm_search, true);
	RegisterBenchmark("map/unordered_map/hit", BM_unordered_map_find, true);
	RegisterBenchmark("map/hm_search/miss", BM_hm_search, false);
	RegisterBenchmark("map/unordered_map/miss", BM_unordered_map_find, false);
	RegisterBenchmark("glyph/cached", BM_cached_glyph);
	RegisterBenchmark("glyph/new", BM_new_glyph);
	RegisterBenchmark("glyph/stbtt", BM_stbtt_glyph);
	RegisterBenchmark("draw/new_glyph", BM_draw_new_glyph);
	RegisterBenchmark("draw/cached_glyph", BM_draw_cached_glyph);
	for (int which : {0, 1}) {
		const std::string name = which == 0 ? "ciao" : "paragraph";
		RegisterBenchmark(("text/" + name + "/ren_render_text").c_str(), BM_render_text, which);
		RegisterBenchmark(("text/" + name + "/floor").c_str(), BM_floor, which);
		RegisterBenchmark(("text/" + name + "/sdl_ttf").c_str(), BM_sdl_ttf, which);
	}
	RegisterBenchmark("startup/atlastext", BM_startup, PROGRAM)->UseManualTime()->Iterations(20);
	RegisterBenchmark("startup/bare_window", BM_startup, BARE_WINDOW)->UseManualTime()->Iterations(20);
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

	// Nanoseconds per iteration, or per operation of it ("ops").
	double ns(const std::string &name, bool per_op = false) const
	{
		auto it = runs.find(name);
		if (it == runs.end() || it->second.error_occurred)
			return 0;
		const Run &r = it->second;
		double t = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
		           benchmark::GetTimeUnitMultiplier(r.time_unit);
		auto ops = r.counters.find("ops");
		return per_op && ops != r.counters.end() ? t / ops->second.value : t;
	}
	double counter(const std::string &name, const char *key) const
	{
		auto it = runs.find(name);
		return it == runs.end() ? 0 : it->second.counters.at(key).value;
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

static void print_table(FILE *out, const Collector &c)
{
	struct Row {
		const char *figure, *ours, *peer, *peer_name;
		bool per_op;
	};
	static const Row rows[] = {
		{"hm_search hit, per lookup", "map/hm_search/hit", "map/unordered_map/hit", "unordered_map::find", true},
		{"hm_search miss, per lookup", "map/hm_search/miss", "map/unordered_map/miss", "unordered_map::find", true},
		{"cached glyph, per call", "glyph/cached", nullptr, "", true},
		{"new glyph into the atlas", "glyph/new", "glyph/stbtt", "stb_truetype alone", false},
		{"draw of one new glyph (upload, atlas.png)", "draw/new_glyph", "draw/cached_glyph", "same draw, cached", false},
		{"\"ciao mamma\", per frame", "text/ciao/ren_render_text", "text/ciao/floor", "floor", false},
		{"\"ciao mamma\", per frame", "text/ciao/ren_render_text", "text/ciao/sdl_ttf", "SDL_ttf", false},
		{"2,000-char paragraph, per frame", "text/paragraph/ren_render_text", "text/paragraph/floor", "floor", false},
		{"2,000-char paragraph, per frame", "text/paragraph/ren_render_text", "text/paragraph/sdl_ttf", "SDL_ttf", false},
		{"start-up to the first frame", "startup/atlastext", "startup/bare_window", "bare window", false},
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
	const double rss = c.counter("startup/atlastext", "peak_rss_kib");
	const double bare = c.counter("startup/bare_window", "peak_rss_kib");
	fprintf(out, "| peak resident memory | %.1f MiB | bare window | %.1f MiB | %.2f |\n", rss / 1024,
	        bare / 1024, bare > 0 ? rss / bare : 0.0);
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
	std::ofstream report("/proc/self/fd/" + std::to_string(real_out));

	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	std::ifstream f(MONO_FONT, std::ios::binary);
	font_file.assign(std::istreambuf_iterator<char>(f), {});
	stbtt_InitFont(&stb, font_file.data(), 0);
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
	ren_free();
	SDL_DestroyWindow(window);
	SDL_Quit();
	fs::remove_all(dir);
	return 0;
}
