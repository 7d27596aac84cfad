// The host entry: the renderer started in a test's own window and GL
// context, as a program of its own would start it. Each test runs in a
// process of its own (the renderer is process-wide).
#include "ren_sdl.hpp"
#include "renderer.hpp"
#include "rundir.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

constexpr int W = 320, H = 200;

// The kinds of context a host may hand over.
struct ContextKind {
	const char *name;
	bool core; // a 3.3 core profile; otherwise what SDL gives by default
	// A plain 3.3 GL: one set of blend functions for all draw buffers and
	// one scissor for all viewports (Mesa's overrides; another GL gives
	// the context it has).
	bool plain_3_3 = false;
};

static const ContextKind contexts[] = {{"compatibility", false}, {"core", true}, {"core_3_3", true, true}};

// A window with a current context of the kind, GLEW loaded for the test's
// own calls. The renderer is freed before the context goes.
class HostWindow {
public:
	SDL_Window *win = nullptr;
	SDL_GLContext gl = nullptr;

	bool open(bool core, bool plain_3_3 = false)
	{
		if (plain_3_3) {
			setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
			setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_draw_buffers_blend -GL_ARB_viewport_array", 1);
		}
		// The attributes are SDL's video subsystem's, set once it is up.
		if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
			return false;
		if (core) {
			SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
			SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
			SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
		}
		win = SDL_CreateWindow("host", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, W, H,
		                       SDL_WINDOW_OPENGL);
		if (win == nullptr)
			return false;
		gl = SDL_GL_CreateContext(win);
		// GLEW's answer on an EGL context, as the library takes it.
		const GLenum glew = gl != nullptr ? glewInit() : GLEW_ERROR_NO_GL_VERSION;
		return glew == GLEW_OK || glew == GLEW_ERROR_NO_GLX_DISPLAY;
	}
	~HostWindow()
	{
		ren_free();
		if (gl != nullptr)
			SDL_GL_DeleteContext(gl);
		if (win != nullptr)
			SDL_DestroyWindow(win);
		SDL_Quit();
	}
};

static ren_options options(int size = 12)
{
	ren_options o;
	o.font_path = MONO_FONT;
	o.pixel_size = size;
	return o;
}

// Host state

// Objects a host state case makes, so that their contents can be checked.
struct HostObjects {
	GLuint texture = 0; // a host texture whose texels must survive
	GLuint vao = 0, buffer = 0, program = 0, sampler = 0;
	int view_x = 0, view_y = 0; // the viewport's top-left, window pixels from the top
};

static GLuint make_texture()
{
	GLuint t;
	glGenTextures(1, &t);
	glBindTexture(GL_TEXTURE_2D, t);
	std::vector<uint8_t> px(4 * 4 * 4);
	for (size_t i = 0; i < px.size(); i++)
		px[i] = (uint8_t)(i * 37 + 11);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	return t;
}

static GLuint make_buffer(GLenum target)
{
	GLuint b;
	glGenBuffers(1, &b);
	glBindBuffer(target, b);
	const int zeros[64] = {};
	glBufferData(target, sizeof zeros, zeros, GL_STATIC_DRAW);
	return b;
}

static GLuint make_program()
{
	const char *vs = "#version 330 core\nlayout(location = 0) in vec2 p;\n"
	                 "void main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
	const char *fs = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
	const GLuint p = glCreateProgram();
	for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
		const GLuint s = glCreateShader(type);
		glShaderSource(s, 1, &src, nullptr);
		glCompileShader(s);
		glAttachShader(p, s);
		glDeleteShader(s);
	}
	glLinkProgram(p);
	return p;
}

// A vertex array of the host's, with an attribute of its own.
static void bind_host_vao(HostObjects &h)
{
	glGenVertexArrays(1, &h.vao);
	glBindVertexArray(h.vao);
	h.buffer = make_buffer(GL_ARRAY_BUFFER);
	glEnableVertexAttribArray(3);
	glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
}

struct HostState {
	const char *name;
	void (*set)(HostObjects &h, bool core);
	bool compat_only = false; // state a core profile does not have
	int gl = 33;              // the GL version that has it, major * 10 + minor
};

// The current context's GL version, major * 10 + minor.
static int gl_version()
{
	GLint major = 0, minor = 0;
	glGetIntegerv(GL_MAJOR_VERSION, &major);
	glGetIntegerv(GL_MINOR_VERSION, &minor);
	return major * 10 + minor;
}

static void PrintTo(const HostState &s, std::ostream *os) { *os << s.name; }

static const HostState host_states[] = {
	{"as_created", [](HostObjects &, bool) {}},
	{"vertex_array", [](HostObjects &h, bool) { bind_host_vao(h); }},
	{"element_buffer",
	 [](HostObjects &h, bool core) {
		 if (core) // a core context keeps element buffers only in a vertex array
			 bind_host_vao(h);
		 make_buffer(GL_ELEMENT_ARRAY_BUFFER);
	 }},
	{"array_buffer", [](HostObjects &h, bool) { h.buffer = make_buffer(GL_ARRAY_BUFFER); }},
	{"texture_on_another_unit",
	 [](HostObjects &h, bool) {
		 glActiveTexture(GL_TEXTURE3);
		 h.texture = make_texture();
	 }},
	{"texture_on_unit_0",
	 [](HostObjects &h, bool) {
		 glActiveTexture(GL_TEXTURE0);
		 h.texture = make_texture();
	 }},
	{"sampler_on_unit_0",
	 [](HostObjects &h, bool) {
		 // Mipmapped minification of a texture without mipmaps samples black.
		 glGenSamplers(1, &h.sampler);
		 glSamplerParameteri(h.sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
		 glBindSampler(0, h.sampler);
	 }},
	{"program", [](HostObjects &h, bool) { glUseProgram(h.program = make_program()); }},
	{"scissor_box",
	 [](HostObjects &, bool) {
		 glEnable(GL_SCISSOR_TEST);
		 glScissor(5, 7, 11, 13);
	 }},
	{"blending_off",
	 [](HostObjects &, bool) {
		 glDisable(GL_BLEND);
		 glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_COLOR, GL_SRC_ALPHA);
		 glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
	 }},
	{"blending_on_additive",
	 [](HostObjects &, bool) {
		 glEnable(GL_BLEND);
		 glBlendFunc(GL_ONE, GL_ONE);
	 }},
	// State a 4.x GL keeps for each draw buffer or viewport; a draw
	// writes draw buffer 0 through viewport 0 alone.
	{"blending_enabled_on_draw_buffer_1", [](HostObjects &, bool) { glEnablei(GL_BLEND, 1); }, false, 30},
	{"blending_on_draw_buffer_1",
	 [](HostObjects &, bool) {
		 glEnablei(GL_BLEND, 1);
		 glBlendFunci(1, GL_ONE, GL_ONE);
		 glBlendEquationi(1, GL_MAX);
	 },
	 false, 40},
	{"scissor_box_of_viewport_1",
	 [](HostObjects &, bool) {
		 glEnablei(GL_SCISSOR_TEST, 1);
		 glScissorIndexed(1, 5, 6, 7, 8);
	 },
	 false, 41},
	{"unpack_state",
	 [](HostObjects &h, bool) {
		 h.buffer = make_buffer(GL_PIXEL_UNPACK_BUFFER);
		 glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		 glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
		 glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
		 glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
	 }},
	{"viewport",
	 [](HostObjects &h, bool) {
		 glViewport(40, 30, 250, 150);
		 h.view_x = 40, h.view_y = H - 30 - 150;
	 }},
	// State that drops or changes fragments, which a draw turns off.
	{"primitive_restart_at_index_0",
	 [](HostObjects &, bool) {
		 glEnable(GL_PRIMITIVE_RESTART);
		 glPrimitiveRestartIndex(0);
	 }},
	{"primitive_restart_fixed_index", [](HostObjects &, bool) { glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX); }},
	{"rasterizer_discard", [](HostObjects &, bool) { glEnable(GL_RASTERIZER_DISCARD); }},
	{"logic_op_xor",
	 [](HostObjects &, bool) {
		 glEnable(GL_COLOR_LOGIC_OP);
		 glLogicOp(GL_XOR);
	 }},
	{"polygon_mode_line", [](HostObjects &, bool) { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
	{"cull_front_faces",
	 [](HostObjects &, bool) {
		 glEnable(GL_CULL_FACE);
		 glCullFace(GL_FRONT);
	 }},
	{"front_faces_clockwise",
	 [](HostObjects &, bool) {
		 glEnable(GL_CULL_FACE);
		 glFrontFace(GL_CW);
	 }},
	{"depth_test_greater",
	 [](HostObjects &, bool) {
		 glEnable(GL_DEPTH_TEST);
		 glDepthFunc(GL_GREATER);
	 }},
	{"depth_test_with_writes", // the text would hide what the host draws behind it later
	 [](HostObjects &, bool) {
		 glEnable(GL_DEPTH_TEST);
		 glDepthFunc(GL_LESS);
	 }},
	{"stencil_never",
	 [](HostObjects &, bool) {
		 glEnable(GL_STENCIL_TEST);
		 glStencilFunc(GL_NEVER, 1, 0xFF);
	 }},
	{"stencil_writes",
	 [](HostObjects &, bool) {
		 glEnable(GL_STENCIL_TEST);
		 glStencilFunc(GL_ALWAYS, 1, 0xFF);
		 glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
	 }},
	{"clip_distance_0", [](HostObjects &, bool) { glEnable(GL_CLIP_DISTANCE0); }},
	{"alpha_test",
	 [](HostObjects &, bool) {
		 glEnable(GL_ALPHA_TEST);
		 glAlphaFunc(GL_GREATER, 0.9f);
	 },
	 true},
	{"pixel_transfer_red_scale_0", [](HostObjects &, bool) { glPixelTransferf(GL_RED_SCALE, 0.0f); }, true},
	{"pixel_transfer_red_bias", [](HostObjects &, bool) { glPixelTransferf(GL_RED_BIAS, 0.5f); }, true},
	{"polygon_modes_per_face",
	 [](HostObjects &, bool) {
		 glPolygonMode(GL_FRONT, GL_LINE);
		 glPolygonMode(GL_BACK, GL_POINT);
	 },
	 true},
};

// Every piece of state the draw may touch, read with glGet*, named; with
// the compatibility profile's own unless core.
static std::vector<std::pair<std::string, GLint>> gl_state(bool core = true)
{
	std::vector<std::pair<std::string, GLint>> s;
	const auto get = [&](const char *name, GLenum e, int n = 1) {
		GLint v[4] = {};
		glGetIntegerv(e, v);
		for (int i = 0; i < n; i++)
			s.emplace_back(std::string(name) + (n > 1 ? "[" + std::to_string(i) + "]" : ""), v[i]);
	};
	get("program", GL_CURRENT_PROGRAM);
	get("active texture", GL_ACTIVE_TEXTURE);
	GLint active;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	for (int unit = 0; unit < 4; unit++) {
		glActiveTexture(GL_TEXTURE0 + unit);
		GLint tex, sampler;
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
		glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
		s.emplace_back("texture on unit " + std::to_string(unit), tex);
		s.emplace_back("sampler on unit " + std::to_string(unit), sampler);
	}
	glActiveTexture((GLenum)active);
	get("array buffer", GL_ARRAY_BUFFER_BINDING);
	get("element buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING);
	get("vertex array", GL_VERTEX_ARRAY_BINDING);
	s.emplace_back("scissor test", glIsEnabled(GL_SCISSOR_TEST));
	get("scissor box", GL_SCISSOR_BOX, 4);
	s.emplace_back("blend", glIsEnabled(GL_BLEND));
	get("blend src rgb", GL_BLEND_SRC_RGB);
	get("blend dst rgb", GL_BLEND_DST_RGB);
	get("blend src alpha", GL_BLEND_SRC_ALPHA);
	get("blend dst alpha", GL_BLEND_DST_ALPHA);
	get("blend equation rgb", GL_BLEND_EQUATION_RGB);
	get("blend equation alpha", GL_BLEND_EQUATION_ALPHA);
	// Each draw buffer's blending and each viewport's scissor, where the GL
	// keeps them apart.
	GLint draw_buffers = 0, viewports = 0;
	glGetIntegerv(GL_MAX_DRAW_BUFFERS, &draw_buffers);
	const auto get_i = [&](const std::string &name, GLenum e, GLuint i, int n = 1) {
		GLint v[4] = {};
		glGetIntegeri_v(e, i, v);
		for (int k = 0; k < n; k++)
			s.emplace_back(name + (n > 1 ? "[" + std::to_string(k) + "]" : ""), v[k]);
	};
	for (GLuint i = 0; i < (GLuint)draw_buffers; i++) {
		const std::string of = " of draw buffer " + std::to_string(i);
		s.emplace_back("blend" + of, glIsEnabledi(GL_BLEND, i));
		if (!GLEW_VERSION_4_0 && !GLEW_ARB_draw_buffers_blend)
			continue;
		get_i("blend src rgb" + of, GL_BLEND_SRC_RGB, i);
		get_i("blend dst rgb" + of, GL_BLEND_DST_RGB, i);
		get_i("blend src alpha" + of, GL_BLEND_SRC_ALPHA, i);
		get_i("blend dst alpha" + of, GL_BLEND_DST_ALPHA, i);
		get_i("blend equation rgb" + of, GL_BLEND_EQUATION_RGB, i);
		get_i("blend equation alpha" + of, GL_BLEND_EQUATION_ALPHA, i);
	}
	if (GLEW_VERSION_4_1 || GLEW_ARB_viewport_array)
		glGetIntegerv(GL_MAX_VIEWPORTS, &viewports);
	for (GLuint i = 0; i < (GLuint)viewports; i++) {
		const std::string of = " of viewport " + std::to_string(i);
		s.emplace_back("scissor test" + of, glIsEnabledi(GL_SCISSOR_TEST, i));
		get_i("scissor box" + of, GL_SCISSOR_BOX, i, 4);
	}
	get("viewport", GL_VIEWPORT, 4);
	get("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING);
	get("read framebuffer", GL_READ_FRAMEBUFFER_BINDING);
	get("colour writemask", GL_COLOR_WRITEMASK, 4);
	get("unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING);
	get("unpack alignment", GL_UNPACK_ALIGNMENT);
	get("unpack row length", GL_UNPACK_ROW_LENGTH);
	get("unpack skip rows", GL_UNPACK_SKIP_ROWS);
	get("unpack skip pixels", GL_UNPACK_SKIP_PIXELS);
	const auto on = [&](const char *name, GLenum cap) { s.emplace_back(name, glIsEnabled(cap)); };
	on("cull face", GL_CULL_FACE);
	get("cull face mode", GL_CULL_FACE_MODE);
	get("front face", GL_FRONT_FACE);
	on("depth test", GL_DEPTH_TEST);
	get("depth func", GL_DEPTH_FUNC);
	get("depth writemask", GL_DEPTH_WRITEMASK);
	on("stencil test", GL_STENCIL_TEST);
	get("stencil func", GL_STENCIL_FUNC);
	get("stencil pass op", GL_STENCIL_PASS_DEPTH_PASS);
	on("primitive restart", GL_PRIMITIVE_RESTART);
	get("primitive restart index", GL_PRIMITIVE_RESTART_INDEX);
	on("primitive restart fixed index", GL_PRIMITIVE_RESTART_FIXED_INDEX);
	on("rasterizer discard", GL_RASTERIZER_DISCARD);
	on("colour logic op", GL_COLOR_LOGIC_OP);
	get("logic op mode", GL_LOGIC_OP_MODE);
	get("polygon mode", GL_POLYGON_MODE, 2);
	for (int i = 0; i < 8; i++)
		s.emplace_back("clip distance " + std::to_string(i), glIsEnabled(GL_CLIP_DISTANCE0 + i));
	if (!core) {
		on("alpha test", GL_ALPHA_TEST);
		get("alpha test func", GL_ALPHA_TEST_FUNC);
		GLfloat f;
		for (auto [name, e] : {std::pair{"red scale", GL_RED_SCALE}, {"red bias", GL_RED_BIAS}}) {
			glGetFloatv(e, &f);
			s.emplace_back(name, (GLint)std::lround(f * 1000));
		}
		on("map colour", GL_MAP_COLOR);
	}
	return s;
}

// A framebuffer of the host's with colour, depth and stencil (Xvfb's
// visuals have no stencil), W x H like the window, bound for drawing and
// reading.
struct HostFramebuffer {
	GLuint fbo = 0, color = 0, depth_stencil = 0;
	HostFramebuffer()
	{
		glGenFramebuffers(1, &fbo);
		glBindFramebuffer(GL_FRAMEBUFFER, fbo);
		for (auto [rb, format, attachment] :
		     {std::tuple{&color, GL_RGBA8, GL_COLOR_ATTACHMENT0},
		      {&depth_stencil, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT}}) {
			glGenRenderbuffers(1, rb);
			glBindRenderbuffer(GL_RENDERBUFFER, *rb);
			glRenderbufferStorage(GL_RENDERBUFFER, (GLenum)format, W, H);
			glFramebufferRenderbuffer(GL_FRAMEBUFFER, (GLenum)attachment, GL_RENDERBUFFER, *rb);
		}
		glBindRenderbuffer(GL_RENDERBUFFER, 0);
	}
	~HostFramebuffer()
	{
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &fbo);
		glDeleteRenderbuffers(1, &color);
		glDeleteRenderbuffers(1, &depth_stencil);
	}
};

// The depth and stencil buffers, which a draw of text leaves as they are.
static std::vector<uint32_t> depth_and_stencil()
{
	std::vector<uint32_t> ds((size_t)W * H);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, W, H, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, ds.data());
	return ds;
}

static std::vector<uint8_t> texels(GLuint tex)
{
	GLint active, bound;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	glBindTexture(GL_TEXTURE_2D, tex);
	std::vector<uint8_t> px(4 * 4 * 4);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
	return px;
}

// The frame's RGBA, row 0 at the top. Reading needs the pack state and the
// pixel buffer binding at their defaults; they are the test's, not drawn with.
static std::vector<uint8_t> read_frame()
{
	std::vector<uint8_t> rgba((size_t)W * H * 4), top((size_t)W * H * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	for (int y = 0; y < H; y++)
		memcpy(&top[(size_t)y * W * 4], &rgba[(size_t)(H - 1 - y) * W * 4], (size_t)W * 4);
	return top;
}

// Compares the frame with text drawn in colour over the clear colour: each
// glyph's atlas cell placed as the pen places it from (x, y) of the
// viewport whose top-left is (vx, vy), clipped to the w x h box there.
static void expect_text(const std::vector<uint32_t> &codes, int vx, int vy, int x, int y, int bw,
                        int bh, const uint8_t clear[3], const uint8_t color[3])
{
	const std::vector<uint8_t> frame = read_frame();
	std::vector<uint8_t> cover((size_t)W * H, 0);
	int pen = x;
	for (uint32_t c : codes) {
		const font_glyph *g = font_get_glyph_texture(ren.font, c, nullptr);
		ASSERT_NE(g, nullptr);
		for (int r = 0; r < (int)g->h; r++)
			for (int col = 0; col < (int)g->w; col++) {
				const int px = pen + (int32_t)g->x + col, py = y + (int32_t)g->y + r;
				if (px < x || px >= x + bw || py < y || py >= y + bh)
					continue;
				const int wx = vx + px, wy = vy + py;
				if (wx >= 0 && wx < W && wy >= 0 && wy < H)
					cover[(size_t)wy * W + wx] =
					    ren.font->atlas[(g->v + r) * ren.font->width + g->u + col];
			}
		pen += (int)g->w + (int32_t)g->a;
	}
	int wrong = 0, inked = 0;
	for (size_t i = 0; i < cover.size(); i++) {
		inked += cover[i] > 128;
		for (int ch = 0; ch < 3; ch++) {
			const int want = clear[ch] + (int)std::lround(cover[i] * (color[ch] - clear[ch]) / 255.0);
			const int got = frame[i * 4 + ch];
			if (std::abs(got - want) > 2 && wrong++ < 10)
				ADD_FAILURE() << "pixel " << i % W << "," << i / W << " channel " << ch << " is "
				              << got << ", want " << want;
		}
	}
	EXPECT_GT(inked, 20) << "the text would have ink";
	EXPECT_EQ(wrong, 0);
}

class HostDraw : public testing::TestWithParam<std::tuple<ContextKind, HostState>> {};

// The host sets its state, the renderer draws text with a new glyph (an
// atlas upload) in it, and the host finds its state as it left it, no GL
// error, and the text in its colour where the pen put it.
TEST_P(HostDraw, DrawsTheTextAndLeavesTheHostsStateAsFound)
{
	const auto &[kind, state] = GetParam();
	if (kind.core && state.compat_only)
		GTEST_SKIP() << "a compatibility profile's state";
	HostWindow host;
	ASSERT_TRUE(host.open(kind.core, kind.plain_3_3)) << SDL_GetError();
	if (gl_version() < state.gl)
		GTEST_SKIP() << "a later GL's state";
	ren_options o = options();
	o.color[0] = 255, o.color[1] = 160, o.color[2] = 0;
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

	const uint8_t clear[3] = {51, 51, 102};
	glClearColor(clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, 1.0f);
	HostFramebuffer fb; // the text goes into the host's framebuffer
	ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
	glClearDepth(1.0);
	glClearStencil(0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	const std::vector<uint32_t> depth_stencil_before = depth_and_stencil();
	HostObjects objects;
	state.set(objects, kind.core);
	ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "setting the host's state";
	const std::vector<uint8_t> texture_before = objects.texture ? texels(objects.texture) : std::vector<uint8_t>{};
	const auto before = gl_state(kind.core);

	const std::vector<uint32_t> codes = {'c', 'i', 'a', 'o', ' ', 0xE9, 0x3A9, 'x'}; // é, Ω new
	ASSERT_EQ(ren_render_text(utf8(codes).c_str(), 10, 20, 200, 60, 12), 0) << ren_strerror();

	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	const auto after = gl_state(kind.core);
	for (size_t i = 0; i < before.size(); i++)
		EXPECT_EQ(after[i].second, before[i].second) << before[i].first;
	if (objects.texture != 0) {
		EXPECT_EQ(texels(objects.texture), texture_before) << "the host's texture";
	}

	// Read back with the host's state out of the way, as the test's own:
	// pixel transfer applies to reading too.
	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	if (!kind.core) {
		glPixelTransferf(GL_RED_SCALE, 1.0f);
		glPixelTransferf(GL_RED_BIAS, 0.0f);
	}
	EXPECT_TRUE(depth_and_stencil() == depth_stencil_before) << "the draw wrote depth or stencil";
	expect_text(codes, objects.view_x, objects.view_y, 10, 20, 200, 60, clear, o.color);
}

// The font handles' flush in the same host states: the text as a flush at
// the default state draws it (from a second handle of the same font and
// size, so that its glyphs are uploaded in the host's state), and the
// host's state as it was.
TEST_P(HostDraw, FlushDrawsAsAtTheDefaultStateAndLeavesTheHostsStateAsFound)
{
	const auto &[kind, state] = GetParam();
	if (kind.core && state.compat_only)
		GTEST_SKIP() << "a compatibility profile's state";
	HostWindow host;
	ASSERT_TRUE(host.open(kind.core, kind.plain_3_3)) << SDL_GetError();
	if (gl_version() < state.gl)
		GTEST_SKIP() << "a later GL's state";
	ren_renderer *r = ren_renderer_create();
	ASSERT_NE(r, nullptr) << ren_strerror();
	ren_font *reference = ren_font_open(r, MONO_FONT, 14), *font = ren_font_open(r, MONO_FONT, 14);
	ASSERT_TRUE(reference != nullptr && font != nullptr) << ren_strerror();
	const ren_rect clip = {5, 5, 200, 100};
	ren_style style = {};
	style.color = ren_color{255, 160, 0, 255};
	style.clip = &clip;
	const char *text = "ciao \xC3\xA9\xCE\xA9 flush";

	HostFramebuffer fb;
	ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
	glClearColor(0.2f, 0.2f, 0.4f, 1.0f);
	glClearDepth(1.0);
	glClearStencil(0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	ASSERT_EQ(ren_draw(reference, text, 10, 20, &style), 0);
	ASSERT_EQ(ren_flush(r), 0) << ren_strerror();
	const std::vector<uint8_t> want = read_frame();
	glClear(GL_COLOR_BUFFER_BIT);
	const std::vector<uint32_t> depth_stencil_before = depth_and_stencil();

	HostObjects objects;
	state.set(objects, kind.core);
	ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "setting the host's state";
	const auto before = gl_state(kind.core);
	ASSERT_EQ(ren_draw(font, text, 10, 20, &style), 0);
	ASSERT_EQ(ren_flush(r), 0) << ren_strerror();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	const auto after = gl_state(kind.core);
	for (size_t i = 0; i < before.size(); i++)
		EXPECT_EQ(after[i].second, before[i].second) << before[i].first;

	glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
	if (!kind.core) {
		glPixelTransferf(GL_RED_SCALE, 1.0f);
		glPixelTransferf(GL_RED_BIAS, 0.0f);
	}
	EXPECT_TRUE(depth_and_stencil() == depth_stencil_before) << "the flush wrote depth or stencil";
	const std::vector<uint8_t> got = read_frame();
	int wrong = 0, inked = 0;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			// The viewport's top-left moves the text with it.
			const int wx = x - objects.view_x, wy = y - objects.view_y;
			const bool inside = wx >= 0 && wx < W && wy >= 0 && wy < H;
			for (int ch = 0; ch < 3; ch++) {
				const int g = got[((size_t)y * W + x) * 4 + ch];
				const int e = inside ? want[((size_t)wy * W + wx) * 4 + ch] : want[ch];
				inked += ch == 0 && g > 150;
				if (std::abs(g - e) > 2 && wrong++ < 10)
					ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << " is " << g << ", want " << e;
			}
		}
	EXPECT_GT(inked, 20);
	EXPECT_EQ(wrong, 0);
	ren_renderer_destroy(r);
}

INSTANTIATE_TEST_SUITE_P(
    States, HostDraw, testing::Combine(testing::ValuesIn(contexts), testing::ValuesIn(host_states)),
    [](const auto &info) {
	    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// No side effects a host did not ask for: no trace lines, no atlas.png in
// the working directory, no clear; asked for, both come.
TEST(HostEntry, TraceAndAtlasPngOnlyWhenAskedFor)
{
	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	fs::remove(dir / "atlas.png");
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	glClearColor(0, 0, 1, 1);
	glClear(GL_COLOR_BUFFER_BIT);

	ren_options o = options();
	testing::internal::CaptureStdout();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	ASSERT_EQ(ren_render_text("ab\xC3\xA9", 0, 0, W, H, 12), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_FALSE(fs::exists(dir / "atlas.png"));
	const std::vector<uint8_t> frame = read_frame();
	EXPECT_EQ(frame[(size_t)(H - 1) * W * 4 + 2], 255) << "start-up cleared the host's window";
	ren_free();

	const fs::path png = dir / "elsewhere.png";
	o.trace = true;
	o.atlas_png = png.c_str();
	testing::internal::CaptureStdout();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	EXPECT_TRUE(fs::exists(png));
	fs::remove(png);
	ASSERT_EQ(ren_render_text("ab\xC3\xA9", 0, 0, W, H, 12), 0);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
	EXPECT_EQ(out.rfind("g: u=", 0), 0u);
	EXPECT_TRUE(fs::exists(png)) << "a new glyph rewrites it";
	EXPECT_FALSE(fs::exists(dir / "atlas.png"));
	fs::remove_all(dir);
}

// Another writer that keeps a lock on the host's atlas_png holds neither
// start-up nor drawing: the write fails with one line on standard error,
// and once the lock is let go, the next new glyph writes the file. A lock
// still held after ten seconds is let go, so that a writer that waits for
// it shows as the missing line rather than a test that never ends.
TEST(HostEntry, AtlasPngLockedByAnotherFailsOnceWithoutWaiting)
{
	const fs::path dir = make_run_dir();
	const fs::path png = dir / "elsewhere.png";
	const int holder = open(png.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_NE(holder, -1);
	ASSERT_EQ(flock(holder, LOCK_EX), 0);
	std::promise<void> done;
	std::thread releaser([&holder, f = done.get_future()] {
		f.wait_for(std::chrono::seconds(10));
		close(holder);
	});
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	ren_options o = options();
	o.atlas_png = png.c_str();
	testing::internal::CaptureStderr();
	const int started = ren_init_host(&o);
	const bool drawn = started == 0 && ren_render_text("\xC3\xA9", 0, 0, W, H, 12) == 0; // é
	const std::string err = testing::internal::GetCapturedStderr();
	done.set_value();
	releaser.join();
	ASSERT_EQ(started, 0) << ren_strerror();
	EXPECT_TRUE(drawn) << ren_strerror();
	EXPECT_EQ(err, std::string(program_invocation_short_name) + ": Cannot write " + png.string() +
	                   ": Resource temporarily unavailable\n");
	EXPECT_EQ(fs::file_size(png), 0u) << "written under another's lock";

	ASSERT_EQ(ren_render_text("\xC3\xA8", 0, 0, W, H, 12), 0); // è
	std::ifstream f(png, std::ios::binary);
	const std::string head(std::istreambuf_iterator<char>(f), {});
	EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1A\n");
	fs::remove_all(dir);
}

// Failures through the host entry: each a code and message, the process
// still running, and (in the sanitizer build) nothing leaked.
struct StartFailure {
	const char *name;
	void (*setup)(const fs::path &dir, ren_options &o);
	const char *message;
	int err; // errno after it, or 0 when it does not matter
};

static void PrintTo(const StartFailure &f, std::ostream *os) { *os << f.name; }

static const StartFailure start_failures[] = {
	{"missing_font", [](const fs::path &d, ren_options &o) {
		 static std::string p;
		 p = (d / "missing.ttf").string();
		 o.font_path = p.c_str();
		 o.atlas_png = "never.png"; // its copy is released too
	 }, "Cannot read font file", ENOENT},
	{"font_path_is_a_directory", [](const fs::path &d, ren_options &o) {
		 static std::string p;
		 p = d.string();
		 o.font_path = p.c_str();
	 }, "Cannot read font file", EISDIR},
	{"not_a_font", [](const fs::path &d, ren_options &o) {
		 static std::string p;
		 p = (d / "monospace.ttf").string();
		 break_font(d);
		 o.font_path = p.c_str();
	 }, "Font Error", EINVAL},
	{"empty_file", [](const fs::path &d, ren_options &o) {
		 static std::string p;
		 p = (d / "empty.ttf").string();
		 write_file(p, "");
		 o.font_path = p.c_str();
	 }, "Font Error", EINVAL},
	{"truncated_font", [](const fs::path &d, ren_options &o) {
		 static std::string p;
		 p = (d / "truncated.ttf").string();
		 std::ifstream in(MONO_FONT, std::ios::binary);
		 std::string head(4096, '\0');
		 in.read(head.data(), (std::streamsize)head.size());
		 write_file(p, head);
		 o.font_path = p.c_str();
	 }, "Font Error", EINVAL},
	{"null_font_path", [](const fs::path &, ren_options &o) { o.font_path = nullptr; },
	 "Invalid or NULL arguments", 0},
	{"size_zero", [](const fs::path &, ren_options &o) { o.pixel_size = 0; },
	 "Invalid or NULL arguments", 0},
	// From 118 pixels on, DejaVu Sans Mono's atlas, 128 cells wide, is
	// wider than llvmpipe's 16,384-texel textures; at 1,000 its cell is
	// past 256 pixels.
	{"size_too_large_for_a_cell", [](const fs::path &, ren_options &o) { o.pixel_size = 118; },
	 "Pixel size too large for this font", ERANGE},
	{"size_far_too_large", [](const fs::path &, ren_options &o) { o.pixel_size = 1000; },
	 "Pixel size too large for this font", ERANGE},
};

class HostStartFails : public testing::TestWithParam<StartFailure> {};

// Tried twice, then a good start in the same process: each failure left
// nothing behind.
TEST_P(HostStartFails, WithACodeAndLeavesNothingBehind)
{
	const fs::path dir = make_run_dir();
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	for (int attempt = 1; attempt <= 2; attempt++) {
		ren_options o = options();
		GetParam().setup(dir, o);
		errno = 0;
		EXPECT_EQ(ren_init_host(&o), -1) << "attempt " << attempt;
		if (GetParam().err != 0) {
			EXPECT_EQ(errno, GetParam().err) << strerror(errno);
		}
		EXPECT_STREQ(ren_strerror(), GetParam().message);
		EXPECT_EQ(ren.font, nullptr);
		EXPECT_EQ(ren_render_text("a", 0, 0, 10, 10, 12), -1);
		EXPECT_STREQ(ren_strerror(), "Renderer not started");
	}
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	ren_options o = options();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	EXPECT_EQ(ren_render_text("ciao", 0, 20, W, H, 12), 0) << ren_strerror();
	fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStartFails, testing::ValuesIn(start_failures),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest size whose atlas fits starts, for the font the sizes above
// are refused for.
TEST(HostEntry, LargestSizeThatFitsStarts)
{
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	ren_options o = options(117);
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	EXPECT_LE(ren.font->glyph_max_h, 256u);
	EXPECT_EQ(ren_render_text("ciao", 0, 0, W, H, 117), 0) << ren_strerror();
}

TEST(HostEntry, NoOptionsIsRefused)
{
	EXPECT_EQ(ren_init_host(nullptr), -1);
	EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
}

TEST(HostEntry, NoCurrentContextIsRefused)
{
	ren_options o = options();
	EXPECT_EQ(ren_init_host(&o), -1);
	EXPECT_STREQ(ren_strerror(), "GLEW Error");
	EXPECT_EQ(ren.font, nullptr);
}

TEST(HostEntry, DrawAndViewportBeforeStartUpAreRefused)
{
	EXPECT_EQ(ren_render_text("ciao", 0, 0, 10, 10, 12), -1);
	EXPECT_STREQ(ren_strerror(), "Renderer not started");
	EXPECT_EQ(ren_update_viewport(10, 10), -1);
	EXPECT_STREQ(ren_strerror(), "Renderer not started");
	EXPECT_EQ(ren_free(), 0); // nothing to release
}

// A second start-up without ren_free is refused and changes nothing: the
// first renderer goes on drawing with its own font and size.
TEST(HostEntry, SecondStartIsRefusedAndTheFirstKeepsDrawing)
{
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	ren_options o = options(12);
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	font_atlas *const first = ren.font;
	const uint32_t cell = first->glyph_max_h;

	ren_options other = options(30);
	EXPECT_EQ(ren_init_host(&other), -1);
	EXPECT_STREQ(ren_strerror(), "Renderer already started");
	EXPECT_EQ(ren_init(host.win), -1);
	EXPECT_STREQ(ren_strerror(), "Renderer already started");
	EXPECT_EQ(SDL_GL_GetCurrentContext(), host.gl);
	EXPECT_EQ(ren.font, first);
	EXPECT_EQ(ren.font->glyph_max_h, cell);
	EXPECT_EQ(ren_render_text("ciao", 0, 20, W, H, 12), 0) << ren_strerror();
}

// After ren_free a host starts again with another size, and gets the
// layout a first start gives: the preload from cell 0, the first new
// glyph in cell 95, whatever the glyphs drawn before had marked. Started
// at the first size again, its atlas is the first start's byte for byte.
TEST(HostEntry, RestartAfterFreeGivesAFirstStartsLayout)
{
	HostWindow host;
	ASSERT_TRUE(host.open(false)) << SDL_GetError();
	ren_options o = options(12);
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	const std::vector<uint8_t> first(ren.font->atlas,
	                                 ren.font->atlas + (size_t)ren.font->width * ren.font->height);
	std::vector<uint32_t> many; // more than the 256 marks between wipes
	for (uint32_t c = 0x400; c < 0x4FF; c++)
		many.push_back(c);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(ren_render_text(utf8(many).c_str(), 0, 20, W, H, 12), 0) << ren_strerror();
	ren_free();

	for (int size : {20, 12}) {
		ren_options again = options(size);
		ASSERT_EQ(ren_init_host(&again), 0) << ren_strerror();
		EXPECT_EQ(ren.font->size, size);
		const uint32_t cw = ren.font->glyph_max_w;
		for (uint32_t c : {' ', 'a', '~'}) {
			const font_glyph *g = font_get_glyph_texture(ren.font, c, nullptr);
			EXPECT_EQ(g->u, (c - ' ') * cw) << "size " << size << " U+" << c;
			EXPECT_EQ(g->v, 0u);
		}
		ASSERT_EQ(ren_render_text("\xC3\xA9", 0, 20, W, H, 12), 0);
		EXPECT_EQ(font_get_glyph_texture(ren.font, 0xE9, nullptr)->u, 95 * cw) << "size " << size;
		if (size == 12) {
			ren_free();
			ASSERT_EQ(ren_init_host(&again), 0);
			EXPECT_EQ(memcmp(ren.font->atlas, first.data(), first.size()), 0);
		}
		ren_free();
	}
}

// A GL error that a draw's own calls raise fails the draw, and is not left
// in the flags: here its draw call into a framebuffer that is incomplete.
// The host's state comes back all the same.
TEST(HostEntry, GlErrorOfItsOwnFailsTheDraw)
{
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	ren_options o = options();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	GLuint fbo;
	glGenFramebuffers(1, &fbo);
	glBindFramebuffer(GL_FRAMEBUFFER, fbo); // no attachments
	const auto before = gl_state();
	EXPECT_EQ(ren_render_text("ciao", 0, 20, W, H, 12), -1);
	EXPECT_STREQ(ren_strerror(), "OpenGL error");
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	const auto after = gl_state();
	for (size_t i = 0; i < before.size(); i++)
		EXPECT_EQ(after[i].second, before[i].second) << before[i].first;

	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDeleteFramebuffers(1, &fbo);
	EXPECT_EQ(ren_render_text("ciao", 0, 20, W, H, 12), 0) << ren_strerror();
}

// Errors the host left pending are its own: cleared at the draw's start,
// not reported as the draw's.
TEST(HostEntry, HostsPendingErrorIsNotTheDraws)
{
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	ren_options o = options();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	glEnable(GL_TEXTURE_2D); // not in a core profile: GL_INVALID_ENUM
	EXPECT_EQ(ren_render_text("ciao", 0, 20, W, H, 12), 0) << ren_strerror();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A program of the host's that captures one float per vertex, with
// transform feedback into buf begun over triangles.
static GLuint begin_feedback(GLuint *buf)
{
	const char *vs = "#version 330 core\nout float v;\nvoid main() { v = 7.0; gl_Position = vec4(0.0); }\n";
	const GLuint p = glCreateProgram();
	const GLuint s = glCreateShader(GL_VERTEX_SHADER);
	glShaderSource(s, 1, &vs, nullptr);
	glCompileShader(s);
	glAttachShader(p, s);
	glDeleteShader(s);
	const char *varying = "v";
	glTransformFeedbackVaryings(p, 1, &varying, GL_INTERLEAVED_ATTRIBS);
	glLinkProgram(p);
	glGenBuffers(1, buf);
	glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, *buf);
	const std::vector<float> zeros(1024, 0.0f);
	glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, (GLsizeiptr)(zeros.size() * sizeof(float)), zeros.data(),
	             GL_STATIC_READ);
	glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, *buf);
	glUseProgram(p);
	glBeginTransformFeedback(GL_TRIANGLES);
	return p;
}

// While the host's transform feedback is active, a draw and a start-up
// are refused before any GL call: nothing lands in the host's buffer and
// nothing is drawn. Once it ends, both work.
TEST(HostEntry, TransformFeedbackActiveIsRefused)
{
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	GLuint buf, query, vao;
	glGenVertexArrays(1, &vao);
	glBindVertexArray(vao);
	glGenQueries(1, &query);
	ren_options o = options();

	const GLuint p = begin_feedback(&buf);
	glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
	EXPECT_EQ(ren_init_host(&o), -1);
	EXPECT_STREQ(ren_strerror(), "OpenGL error");
	EXPECT_EQ(ren.font, nullptr);
	glEndTransformFeedback();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();

	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glBeginTransformFeedback(GL_TRIANGLES);
	EXPECT_EQ(ren_render_text("ciao \xC3\xA9", 10, 20, W, H, 12), -1);
	EXPECT_STREQ(ren_strerror(), "OpenGL error");
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	GLint current;
	glGetIntegerv(GL_CURRENT_PROGRAM, &current);
	EXPECT_EQ((GLuint)current, p);
	glEndTransformFeedback();
	glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
	GLuint written = 99;
	glGetQueryObjectuiv(query, GL_QUERY_RESULT, &written);
	EXPECT_EQ(written, 0u) << "primitives captured into the host's buffer";
	std::vector<float> captured(1024);
	glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, (GLsizeiptr)(captured.size() * sizeof(float)),
	                   captured.data());
	EXPECT_EQ(std::count(captured.begin(), captured.end(), 0.0f), (long)captured.size());
	const std::vector<uint8_t> frame = read_frame();
	EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), (long)frame.size() * 3 / 4) << "nothing drawn";

	EXPECT_EQ(ren_render_text("ciao \xC3\xA9", 10, 20, W, H, 12), 0) << ren_strerror();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	glDeleteProgram(p);
	glDeleteBuffers(1, &buf);
	glDeleteQueries(1, &query);
	glDeleteVertexArrays(1, &vao);
}

// Tests run once in each kind of context, each in a process of its own.
class HostContext : public testing::TestWithParam<ContextKind> {};

// A host program deleted while current lives until another is bound,
// which a draw does: the draw succeeds, raises nothing, and leaves no
// program current, as any other switch would.
TEST_P(HostContext, ProgramDeletedWhileCurrentIsNotTheDrawsFailure)
{
	const ContextKind &kind = GetParam();
	HostWindow host;
	ASSERT_TRUE(host.open(kind.core, kind.plain_3_3)) << SDL_GetError();
	ren_options o = options();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	const GLuint p = make_program();
	glUseProgram(p);
	glDeleteProgram(p);
	ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	EXPECT_EQ(ren_render_text("ciao", 10, 20, W, H, 12), 0) << ren_strerror();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	GLint current = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &current);
	EXPECT_EQ(current, 0);
	EXPECT_FALSE(glIsProgram(p));
}

// A draw with no context current draws nothing and says so; with the
// context current again, drawing goes on.
TEST(HostEntry, DrawWithNoCurrentContextIsRefused)
{
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	ren_options o = options();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	ASSERT_EQ(SDL_GL_MakeCurrent(host.win, nullptr), 0) << SDL_GetError();
	EXPECT_EQ(ren_render_text("ciao", 10, 20, W, H, 12), -1);
	EXPECT_STREQ(ren_strerror(), "No current OpenGL context");
	ASSERT_EQ(SDL_GL_MakeCurrent(host.win, host.gl), 0) << SDL_GetError();
	EXPECT_EQ(ren_render_text("ciao", 10, 20, W, H, 12), 0) << ren_strerror();
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A clip box with a negative side is refused with no GL call; an empty one
// draws nothing and succeeds.
TEST(HostEntry, ClipBoxSides)
{
	struct Box {
		int w, h, result;
	};
	const Box boxes[] = {{-1, 50, -1}, {50, -1, -1}, {INT32_MIN, INT32_MIN, -1}, {0, 50, 0}, {50, 0, 0}, {0, 0, 0}};
	HostWindow host;
	ASSERT_TRUE(host.open(true)) << SDL_GetError();
	ren_options o = options();
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	glClearColor(0, 0, 0, 1);
	for (const Box &b : boxes) {
		SCOPED_TRACE(std::to_string(b.w) + " x " + std::to_string(b.h));
		glClear(GL_COLOR_BUFFER_BIT);
		EXPECT_EQ(ren_render_text("ciao \xC3\xA9", 10, 20, b.w, b.h, 12), b.result);
		if (b.result != 0) {
			EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
		}
		EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
		const std::vector<uint8_t> frame = read_frame();
		EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), (long)frame.size() * 3 / 4) << "nothing drawn";
	}
	EXPECT_EQ(ren_render_text("ciao", 10, 20, 100, 50, 12), 0) << ren_strerror();
	const std::vector<uint8_t> frame = read_frame();
	EXPECT_LT(std::count(frame.begin(), frame.end(), 0), (long)frame.size() * 3 / 4) << "drawn";
}

// The texture as the GL holds it, one byte a texel.
static std::vector<uint8_t> atlas_texture()
{
	GLint bound;
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	glBindTexture(GL_TEXTURE_2D, ren.font_texture);
	std::vector<uint8_t> texels((size_t)ren.font->width * ren.font->height);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
	return texels;
}

// A host's draw uploads only the cells its new glyphs took, and the
// texture stays the atlas byte for byte: after one new glyph, after runs
// of new glyphs that pass the cache's aging and take cells back within
// one string, and after a string that draws glyphs aging took away.
TEST_P(HostContext, TextureIsTheAtlasAfterEveryDraw)
{
	const ContextKind &kind = GetParam();
	HostWindow host;
	ASSERT_TRUE(host.open(kind.core, kind.plain_3_3)) << SDL_GetError();
	ren_options o = options(16);
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	std::vector<uint32_t> cyrillic, greek;
	for (uint32_t c = 0x400; c < 0x500; c++)
		cyrillic.push_back(c);
	for (uint32_t c = 0x391; c < 0x3CA; c++)
		greek.push_back(c);
	const std::string draws[] = {"\xC3\xA9", utf8(cyrillic), utf8(greek), utf8(cyrillic), "ciao \xC3\xA9"};
	for (const std::string &text : draws) {
		ASSERT_EQ(ren_render_text(text.c_str(), 0, 20, W, H, 16), 0) << ren_strerror();
		const std::vector<uint8_t> texels = atlas_texture();
		ASSERT_EQ(memcmp(texels.data(), ren.font->atlas, texels.size()), 0)
		    << "after drawing " << text.size() << " bytes";
	}
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostContext, testing::ValuesIn(contexts),
                         [](const auto &info) { return std::string(info.param.name); });
