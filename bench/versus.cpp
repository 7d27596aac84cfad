// The font handles beside another version of themselves: this source is
// built against the library here and against a baseline's installed
// library, and uses the public header alone, what both versions have.
//
//   atlastext_versus             both programs in turn, in fresh processes,
//                                VERSUS_REPS times (9 by default), then a
//                                markdown table of the medians
//   atlastext_versus --startup   one start-up, then "startup NS"
//   atlastext_versus --rows      one repetition of the other rows but the
//                                800 KB texts', a "name value" line each
//   atlastext_versus --long      the 800 KB texts' rows
//
// Times are CPU time of the calling thread, which other processes on the
// machine blur less than the clock; each frame ends with glFinish. Mesa's
// rasteriser threads (llvmpipe's) are not counted: they light the same
// pixels for both. Other work can only add time, so a repetition's figure
// is the lowest of its samples (the start-up's of two processes), and the
// table gives the medians of the repetitions'.
#include <atlastext/atlastext.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <stb_truetype.h>

#include "texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const char *const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
static const char *const MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
static const char *const CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
static const int VIEW = 500;

static double cpu_ns()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static double lowest(const std::vector<double> &v)
{
	return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

static double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

static void put_utf8(std::string &s, uint32_t c)
{
	if (c < 0x80)
		s += (char)c;
	else if (c < 0x800)
		s += (char)(0xC0 | c >> 6), s += (char)(0x80 | (c & 63));
	else
		s += (char)(0xE0 | c >> 12), s += (char)(0x80 | (c >> 6 & 63)), s += (char)(0x80 | (c & 63));
}

static std::vector<uint8_t> read_file(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Texts, as bench.cpp makes them


// 400 distinct letters DejaVu Sans Mono has, spread over Latin Extended,
// Greek and Cyrillic, in lines of 40 (in the order the foreign paragraph
// brings them).
static std::string new_letters()
{
	const std::vector<uint8_t> file = read_file(MONO);
	stbtt_fontinfo info;
	if (file.empty() || !stbtt_InitFont(&info, file.data(), 0))
		return "";
	std::vector<uint32_t> section[3];
	bench_letters(&info, section);
	std::string s;
	int n = 0;
	for (const std::vector<uint32_t> &own : section)
		for (uint32_t c : own) {
			put_utf8(s, c);
			if (++n % 40 == 0 && n < 400)
				s += '\n';
		}
	return s;
}

// The first 3,000 ideographs from U+4E00 that Noto Sans CJK maps, in
// lines of 50.
static std::string ideographs()
{
	const std::vector<uint8_t> file = read_file(CJK);
	stbtt_fontinfo info;
	if (file.empty() || !stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0)))
		return "";
	std::string s;
	int n = 0;
	for (uint32_t c = 0x4E00; c < 0xA000 && n < 3000; c++)
		if (stbtt_FindGlyphIndex(&info, (int)c) != 0) {
			put_utf8(s, c);
			if (++n % 50 == 0 && n < 3000)
				s += '\n';
		}
	return n == 3000 ? s : "";
}

// About n bytes of the paragraph in lines of 80 bytes.
static std::string prose_lines(size_t n)
{
	const std::string words = bench_paragraph();
	std::string s;
	while (s.size() < n)
		s += words.substr(s.size() % 1000, 79) + "\n";
	s.resize(n);
	return s;
}

// Draws text's lines, one ren_draw each, every line within a draw's budget.
static void draw_lines(ren_font *f, const std::string &text, float step)
{
	size_t at = 0;
	for (float y = 0;; y += step) {
		const size_t end = std::min(text.find('\n', at), text.size());
		ren_draw(f, text.substr(at, end - at).c_str(), 0, y, nullptr);
		if (end == text.size())
			return;
		at = end + 1;
	}
}

// GL objects of the context

// The texture names that exist now.
static std::set<GLuint> textures()
{
	std::set<GLuint> t;
	for (GLuint name = 1; name < 4096; name++)
		if (glIsTexture(name))
			t.insert(name);
	return t;
}

// The bytes of the 2D textures made since `before`: their texels at level
// 0, each as many bytes as its format's channels' bits.
static double texture_bytes_since(const std::set<GLuint> &before)
{
	double bytes = 0;
	for (GLuint name : textures()) {
		if (before.count(name))
			continue;
		glBindTexture(GL_TEXTURE_2D, name);
		GLint w = 0, h = 0, bits = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
		for (GLenum channel : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE}) {
			GLint b = 0;
			glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, channel, &b);
			bits += b;
		}
		bytes += (double)w * h * bits / 8;
	}
	glBindTexture(GL_TEXTURE_2D, 0);
	return bytes;
}

// The vertex bytes the renderer's last flush uploaded: the array buffer of
// the vertex array laid out as both versions' quads are (16-byte vertices:
// x, y as floats, then u, v as unsigned shorts, then a colour of 4 bytes).
static std::vector<uint8_t> last_vertices()
{
	for (GLuint vao = 1; vao < 256; vao++) {
		if (!glIsVertexArray(vao))
			continue;
		glBindVertexArray(vao);
		GLint buffer = 0, stride = 0, xy = 0, uv = 0;
		glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
		glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
		glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_TYPE, &xy);
		glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_TYPE, &uv);
		glBindVertexArray(0);
		if (buffer == 0 || stride != 16 || xy != GL_FLOAT || uv != GL_UNSIGNED_SHORT)
			continue;
		glBindBuffer(GL_ARRAY_BUFFER, (GLuint)buffer);
		GLint size = 0;
		glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
		std::vector<uint8_t> bytes((size_t)size);
		glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		return bytes;
	}
	return {};
}

// The floor: quads prebuilt in one buffer, uploaded and drawn in one call
// by a program as small as the library's, blended as it blends.
struct Floor {
	GLuint program = 0, vao = 0, vertices = 0, indices = 0, texture = 0;
	std::vector<uint8_t> quads;
};

static GLuint shader(GLenum type, const char *text)
{
	const GLuint s = glCreateShader(type);
	glShaderSource(s, 1, &text, nullptr);
	glCompileShader(s);
	return s;
}

static bool floor_make(Floor *fl, std::vector<uint8_t> quads)
{
	static const char *const vs = "#version 330\n"
	                              "layout(location = 0) in vec2 pos;\n"
	                              "layout(location = 1) in vec2 texel;\n"
	                              "layout(location = 2) in vec4 color;\n"
	                              "uniform vec2 viewsize;\n"
	                              "out vec2 uv;\n"
	                              "flat out vec4 tint;\n"
	                              "void main() {\n"
	                              "	vec2 ndc = pos / viewsize * 2.0 - 1.0;\n"
	                              "	gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);\n"
	                              "	uv = texel;\n"
	                              "	tint = color;\n"
	                              "}\n";
	static const char *const fs = "#version 330\n"
	                              "in vec2 uv;\n"
	                              "flat in vec4 tint;\n"
	                              "uniform sampler2D atlas;\n"
	                              "out vec4 color;\n"
	                              "void main() { color = vec4(tint.rgb, tint.a * texelFetch(atlas, ivec2(uv), 0).r); }\n";
	fl->quads = std::move(quads);
	fl->program = glCreateProgram();
	glAttachShader(fl->program, shader(GL_VERTEX_SHADER, vs));
	glAttachShader(fl->program, shader(GL_FRAGMENT_SHADER, fs));
	glLinkProgram(fl->program);
	GLint linked = 0;
	glGetProgramiv(fl->program, GL_LINK_STATUS, &linked);
	if (!linked || fl->quads.empty())
		return false;
	glUseProgram(fl->program);
	glUniform2f(glGetUniformLocation(fl->program, "viewsize"), (float)VIEW, (float)VIEW);
	glUseProgram(0);
	glGenVertexArrays(1, &fl->vao);
	glGenBuffers(1, &fl->vertices);
	glGenBuffers(1, &fl->indices);
	glBindVertexArray(fl->vao);
	glBindBuffer(GL_ARRAY_BUFFER, fl->vertices);
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, fl->indices);
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (void *)0);
	glEnableVertexAttribArray(1);
	glVertexAttribPointer(1, 2, GL_UNSIGNED_SHORT, GL_FALSE, 16, (void *)8);
	glEnableVertexAttribArray(2);
	glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, (void *)12);
	const size_t n = fl->quads.size() / 64;
	std::vector<GLuint> idx(n * 6);
	for (GLuint q = 0; q < (GLuint)n; q++) {
		GLuint *i = &idx[6 * (size_t)q];
		i[0] = 4 * q, i[1] = 4 * q + 1, i[2] = 4 * q + 2, i[3] = 4 * q, i[4] = 4 * q + 2, i[5] = 4 * q + 3;
	}
	glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(idx.size() * sizeof(GLuint)), idx.data(), GL_STATIC_DRAW);
	glBindVertexArray(0);
	glGenTextures(1, &fl->texture);
	glBindTexture(GL_TEXTURE_2D, fl->texture);
	const std::vector<uint8_t> texels(1024 * 1024, 255);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1024, 1024, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glBindTexture(GL_TEXTURE_2D, 0);
	return glGetError() == GL_NO_ERROR;
}

static void floor_frame(const Floor &fl)
{
	glUseProgram(fl.program);
	glBindVertexArray(fl.vao);
	glBindTexture(GL_TEXTURE_2D, fl.texture);
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	glBindBuffer(GL_ARRAY_BUFFER, fl.vertices);
	glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)fl.quads.size(), fl.quads.data(), GL_STREAM_DRAW);
	glDrawElements(GL_TRIANGLES, (GLsizei)(fl.quads.size() / 64 * 6), GL_UNSIGNED_INT, nullptr);
	glDisable(GL_BLEND);
	glBindVertexArray(0);
	glUseProgram(0);
}

// The child processes

static SDL_Window *window;

static bool make_context()
{
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	window = SDL_CreateWindow("atlastext versus", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, VIEW, VIEW,
	                          SDL_WINDOW_OPENGL);
	return window != nullptr && SDL_GL_CreateContext(window) != nullptr;
}

// ren_renderer_create, ren_font_open and the first flush of the 95
// printable ASCII characters, the window and context made before.
static int startup()
{
	if (!make_context())
		return 1;
	char ascii[96];
	for (int i = 0; i < 95; i++)
		ascii[i] = (char)(' ' + i);
	ascii[95] = '\0';
	const double t0 = cpu_ns();
	ren_renderer *r = ren_renderer_create();
	ren_font *f = r != nullptr ? ren_font_open(r, DEJAVU, 16) : nullptr;
	const int rc = f != nullptr && ren_draw(f, ascii, 0, 40, nullptr) == 0 ? ren_flush(r) : -1;
	glFinish();
	const double ns = cpu_ns() - t0;
	if (rc != 0) {
		fprintf(stderr, "atlastext_versus: %s\n", ren_strerror());
		return 1;
	}
	printf("startup %.0f\n", ns);
	ren_renderer_destroy(r);
	return 0;
}

// Each rep: a font of path at px opened afresh, a space drawn and flushed
// (its texture made), untimed; then the first draw of text, timed, and
// per glyph. The atlas bytes of the last into *atlas.
static double first_draws(ren_renderer *r, const char *path, int px, const std::string &text, int glyphs, int reps,
                          double *atlas)
{
	std::vector<double> t;
	for (int i = 0; i < reps; i++) {
		const std::set<GLuint> before = textures();
		ren_font *f = ren_font_open(r, path, px);
		if (f == nullptr)
			return 0;
		ren_draw(f, " ", 0, 0, nullptr);
		ren_flush(r);
		glFinish();
		const double t0 = cpu_ns();
		draw_lines(f, text, (float)px + 2);
		const int rc = ren_flush(r);
		glFinish();
		t.push_back((cpu_ns() - t0) / glyphs);
		if (atlas != nullptr)
			*atlas = texture_bytes_since(before);
		ren_font_close(f);
		if (rc != 0)
			return 0;
	}
	return lowest(t);
}

// A new text of the paragraph's words each frame, of about `bytes`,
// wrapped at 500 px, by a font opened for the row: drawn and flushed, or
// measured; a character. The words are shaped and their glyphs drawn once
// before, untimed.
static double new_texts(ren_renderer *r, size_t bytes, bool draw, int frames, std::mt19937 &rng)
{
	ren_font *f = ren_font_open(r, DEJAVU, 12);
	if (f == nullptr)
		return 0;
	std::vector<std::string> words;
	std::string word;
	for (const char c : bench_paragraph() + " ")
		if (c != ' ')
			word += c;
		else if (!word.empty())
			words.push_back(word), word.clear();
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	s.wrap_width = 500;
	ren_draw(f, bench_paragraph().c_str(), 0, 0, &s);
	ren_flush(r);
	std::vector<double> t;
	for (int i = 0; i < frames; i++) {
		std::string text;
		while (text.size() < bytes)
			text.append(words[rng() % words.size()]).append(1, ' ');
		const double t0 = cpu_ns();
		if (draw) {
			ren_draw(f, text.c_str(), 0, 0, &s);
			ren_flush(r);
			glFinish();
		} else {
			ren_extent e;
			ren_measure(f, text.c_str(), &s, &e);
		}
		t.push_back((cpu_ns() - t0) / (double)text.size()); // ASCII: a byte a character
	}
	ren_font_close(f);
	return lowest(t);
}

// 100,000 characters in lines of 80 drawn again, cached, frames times, and
// the floor of the same quads beside each; a character.
static void cached_long(ren_renderer *r, int frames, double *cached, double *floor)
{
	ren_font *f = ren_font_open(r, DEJAVU, 12);
	const std::string text = prose_lines(100000);
	ren_style s = {};
	s.color = ren_color{255, 255, 255, 255};
	ren_draw(f, text.c_str(), 0, 0, &s);
	ren_flush(r);
	Floor fl;
	if (!floor_make(&fl, last_vertices())) {
		*cached = *floor = 0;
		ren_font_close(f);
		return;
	}
	floor_frame(fl); // its shader code compiled, untimed
	glFinish();
	std::vector<double> a, b;
	for (int i = 0; i < frames; i++) {
		double t0 = cpu_ns();
		ren_draw(f, text.c_str(), 0, 0, &s);
		ren_flush(r);
		glFinish();
		a.push_back((cpu_ns() - t0) / (double)text.size());
		t0 = cpu_ns();
		floor_frame(fl);
		glFinish();
		b.push_back((cpu_ns() - t0) / (double)text.size());
	}
	*cached = lowest(a), *floor = lowest(b);
	printf("quads_100k %zu\n", fl.quads.size() / 64);
	ren_font_close(f);
}

static int rows(bool long_texts)
{
	if (!make_context())
		return 1;
	glViewport(0, 0, VIEW, VIEW);
	ren_renderer *r = ren_renderer_create();
	ren_font *warm = r != nullptr ? ren_font_open(r, DEJAVU, 12) : nullptr;
	const std::string cjk = ideographs(), letters = new_letters();
	if (warm == nullptr || cjk.empty() || letters.empty()) {
		fprintf(stderr, "atlastext_versus: %s\n", warm == nullptr ? ren_strerror() : "fonts missing");
		return 1;
	}
	// The GL driver compiles its shader code at a program's first draw: a
	// cost of starting, not of the rows.
	ren_draw(warm, "warm", 0, 0, nullptr);
	ren_flush(r);
	glFinish();
	std::mt19937 rng(11);
	if (long_texts) {
		for (bool draw : {true, false})
			printf("%s_800000 %.2f\n", draw ? "drawn" : "measured", new_texts(r, 800000, draw, 1, rng));
		ren_renderer_destroy(r);
		return 0;
	}
	double atlas = 0;
	printf("first_cjk %.1f\n", first_draws(r, CJK, 16, cjk, 3000, 4, &atlas));
	printf("cjk_atlas %.0f\n", atlas);
	printf("first_letters %.1f\n", first_draws(r, MONO, 12, letters, 400, 25, nullptr));
	for (bool draw : {true, false})
		for (size_t bytes : {(size_t)2000, (size_t)100000}) {
			const int frames = bytes == 2000 ? 40 : 4;
			printf("%s_%zu %.2f\n", draw ? "drawn" : "measured", bytes, new_texts(r, bytes, draw, frames, rng));
		}
	double cached = 0, floor = 0;
	cached_long(r, 9, &cached, &floor);
	printf("cached_100k %.3f\nfloor_100k %.3f\n", cached, floor);
	ren_renderer_destroy(r);
	return 0;
}

// The driver
#ifdef VERSUS_BASELINE

// Runs program with arg, adding its "name value" lines to values.
static bool run_child(const char *program, const char *arg, std::map<std::string, double> *values)
{
	int fd[2];
	if (pipe(fd) != 0)
		return false;
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(fd[1], 1);
		close(fd[0]);
		execl(program, program, arg, (char *)nullptr);
		_exit(127);
	}
	close(fd[1]);
	std::string out;
	char buf[256];
	for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;)
		out.append(buf, (size_t)n);
	close(fd[0]);
	int status;
	waitpid(pid, &status, 0);
	char name[64];
	double v;
	for (const char *p = out.c_str(); sscanf(p, "%63s %lf", name, &v) == 2;) {
		(*values)[name] = v;
		p = strchr(p, '\n');
		if (p == nullptr)
			break;
		p++;
	}
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Row {
	const char *figure, *key, *unit, *goal;
	double goal_ratio;
};

static std::string fmt(double v, const char *unit)
{
	char buf[64];
	if (strcmp(unit, "bytes") == 0)
		snprintf(buf, sizeof buf, "%.2f MiB", v / (1 << 20));
	else if (strcmp(unit, "x") == 0)
		snprintf(buf, sizeof buf, "%.2fx", v);
	else if (v >= 1e6)
		snprintf(buf, sizeof buf, "%.2f ms", v / 1e6);
	else if (v >= 1e3)
		snprintf(buf, sizeof buf, "%.2f µs", v / 1e3);
	else
		snprintf(buf, sizeof buf, "%.1f ns", v);
	return buf;
}

static int drive(int reps)
{
	// Each start-up compiles its shaders.
	setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
	const char *programs[2] = {"/proc/self/exe", VERSUS_BASELINE};
	std::map<std::string, std::vector<double>> runs[2];
	printf("Running bench/versus.cpp against " VERSUS_BASELINE_NAME ", %d interleaved runs\n", reps);
	fflush(stdout);
	for (int rep = 0; rep < reps; rep++) {
		std::map<std::string, double> v[2];
		const int order[2] = {rep % 2, 1 - rep % 2}; // who goes first alternates
		bool ok = true;
		double start[2] = {INFINITY, INFINITY};
		for (int twice = 0; twice < 2; twice++)
			for (int which : order) {
				ok = ok && run_child(programs[which], "--startup", &v[which]);
				start[which] = std::min(start[which], v[which]["startup"]);
			}
		// The 800 KB texts in the first repetition alone: 836b8c5 takes
		// 20 s or more for each.
		for (int which : order)
			ok = ok && run_child(programs[which], "--rows", &v[which]) &&
			     (rep > 0 || run_child(programs[which], "--long", &v[which]));
		if (!ok) {
			fprintf(stderr, "atlastext_versus: a run failed\n");
			return 1;
		}
		for (int which : order) {
			v[which]["startup"] = start[which];
			if (v[which]["floor_100k"] > 0)
				v[which]["over_floor"] = v[which]["cached_100k"] / v[which]["floor_100k"];
			for (const auto &[name, value] : v[which])
				runs[which][name].push_back(value);
		}
	}
	static const Row table[] = {
		{"start-up: create, open, first flush of 95 ASCII glyphs (DejaVu Sans 16 px, fresh process, shader cache off)",
		 "startup", "ns", "≤ 0.65x", 0.65},
		{"first draw of 3,000 CJK ideographs (Noto Sans CJK 16 px), a glyph", "first_cjk", "ns", "≤ 0.84x", 0.84},
		{"first draw of 400 new letters (DejaVu Sans Mono 12 px), a glyph", "first_letters", "ns", "≤ 0.92x", 0.92},
		{"a new text of known words each frame (DejaVu Sans 12 px, wrapped at 500 px), drawn, 2,000 characters, a character",
		 "drawn_2000", "ns", "≤ 0.81x", 0.81},
		{"the same, 100 KB", "drawn_100000", "ns", "≤ 0.81x", 0.81},
		{"the same, 800 KB (one run)", "drawn_800000", "ns", "≤ 0.81x", 0.81},
		{"the same measured (ren_measure), 2,000 characters", "measured_2000", "ns", "≤ 0.36x", 0.36},
		{"the same measured, 100 KB", "measured_100000", "ns", "≤ 0.36x", 0.36},
		{"the same measured, 800 KB (one run)", "measured_800000", "ns", "≤ 0.36x", 0.36},
		{"100,000 characters in lines of 80 (DejaVu Sans 12 px), cached, a character", "cached_100k", "ns", "", 0},
		{"the same against its floor (its quads prebuilt in one buffer, one draw call)", "over_floor", "x",
		 "≤ 1.15x the floor", 0},
		{"atlas bytes, Noto Sans CJK 16 px after 3,000 ideographs (its textures' texels)", "cjk_atlas", "bytes",
		 "≤ 0.55x", 0.55},
	};
	printf("\n| against " VERSUS_BASELINE_NAME ", medians of %d interleaved runs | this build | " VERSUS_BASELINE_NAME
	       " | ratio | runs' ratios | goal | met |\n|---|---:|---:|---:|---:|---|---|\n",
	       reps);
	for (const Row &row : table) {
		const std::vector<double> &a = runs[0][row.key], &b = runs[1][row.key];
		const double ours = median(a), theirs = median(b), ratio = theirs > 0 ? ours / theirs : 0;
		double lo = INFINITY, hi = 0;
		for (size_t i = 0; i < a.size() && i < b.size(); i++)
			if (b[i] > 0)
				lo = std::min(lo, a[i] / b[i]), hi = std::max(hi, a[i] / b[i]);
		const bool floor_row = strcmp(row.key, "over_floor") == 0;
		const char *met = floor_row ? (ours <= 1.15 ? "yes" : "no")
		                  : row.goal_ratio > 0 ? (ratio <= row.goal_ratio ? "yes" : "no")
		                                       : "";
		if (floor_row) // against the floor, not the baseline
			printf("| %s | %s | %s | | | %s | %s |\n", row.figure, fmt(ours, row.unit).c_str(),
			       fmt(theirs, row.unit).c_str(), row.goal, met);
		else
			printf(ratio < 0.1 ? "| %s | %s | %s | %.3f | %.3f–%.3f | %s | %s |\n" : "| %s | %s | %s | %.2f | %.2f–%.2f | %s | %s |\n",
			       row.figure, fmt(ours, row.unit).c_str(), fmt(theirs, row.unit).c_str(), ratio, lo, hi, row.goal, met);
	}
	printf("\nratio: this build's median over " VERSUS_BASELINE_NAME "'s; runs' ratios: the lowest and highest of a "
	       "run's pair; a run's figure is the lowest of its samples. CPU time of the calling thread, each frame to glFinish; the same source (bench/versus.cpp) "
	       "built against both libraries.\n");
	return 0;
}
#endif

int main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "--startup") == 0)
		return startup();
	if (argc == 2 && (strcmp(argv[1], "--rows") == 0 || strcmp(argv[1], "--long") == 0))
		return rows(argv[1][2] == 'l');
#ifdef VERSUS_BASELINE
	const int reps = getenv("VERSUS_REPS") ? atoi(getenv("VERSUS_REPS")) : 9;
	return drive(std::max(reps, 1));
#else
	fprintf(stderr, "usage: %s --startup | --rows | --long\n", argv[0]);
	return 2;
#endif
}
