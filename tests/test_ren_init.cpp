// Renderer start-up failures, in process. Each test runs in a process of
// its own, since a renderer can be started only once.
#include "ren_sdl.hpp"
#include "rundir.hpp"

#include <gtest/gtest.h>

// Only to ask which context is current: no X11 declarations with it.
#define EGL_NO_X11
#include <EGL/egl.h>

#include <vector>

TEST(RenInit, NullWindowIsRefusedBeforeAnyContext)
{
	EXPECT_STREQ(ren_strerror(), "Success");
	EXPECT_EQ(ren_init(nullptr), -1);
	EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
	EXPECT_EQ(ren.gl, nullptr);
}

// A second start-up while the renderer runs is refused, and the first one
// goes on: its context stays current and draws.
TEST(RenInit, SecondStartIsRefusedAndTheFirstGoesOn)
{
	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	SDL_Window *w = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED,
	                                 SDL_WINDOWPOS_UNDEFINED, 64, 64, SDL_WINDOW_OPENGL);
	ASSERT_NE(w, nullptr) << SDL_GetError();
	EXPECT_EQ(ren_render_text("a", 0, 0, 10, 10, 12), -1);
	EXPECT_STREQ(ren_strerror(), "Renderer not started");
	ASSERT_EQ(ren_init(w), 0) << ren_strerror();
	const SDL_GLContext first = ren.gl;
	EXPECT_EQ(ren_init(w), -1);
	EXPECT_STREQ(ren_strerror(), "Renderer already started");
	EXPECT_EQ(ren.gl, first);
	EXPECT_EQ(SDL_GL_GetCurrentContext(), first);
	testing::internal::CaptureStdout();
	EXPECT_EQ(ren_render_text("ciao mamma", 0, 0, 64, 64, 12), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("g: u=", 0), 0u);
	ren_free();
	EXPECT_EQ(ren_render_text("a", 0, 0, 10, 10, 12), -1);
	EXPECT_STREQ(ren_strerror(), "Renderer not started");
	SDL_DestroyWindow(w);
	SDL_Quit();
	fs::remove_all(dir);
}

TEST(RenInit, GlewFailureReturnsGlewsOwnCode)
{
	// Mesa reports the version it is told to: GLEW refuses a GL 1.0.
	setenv("MESA_GL_VERSION_OVERRIDE", "1.0", 1);
	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	SDL_Window *w = SDL_CreateWindow("test render", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
	ASSERT_NE(w, nullptr) << SDL_GetError();
	for (int attempt = 1; attempt <= 2; attempt++) {
		EXPECT_EQ(ren_init(w), GLEW_ERROR_GL_VERSION_10_ONLY);
		EXPECT_STREQ(ren_strerror(), "GLEW Error");
		// Its context is gone again.
		EXPECT_EQ(ren.gl, nullptr) << "attempt " << attempt;
		EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr) << "attempt " << attempt;
	}
	// The window and SDL stay up: shutting SDL down would unload the GL
	// driver before the leak check could name its frames.
	fs::remove_all(dir);
}

// On a context SDL makes through EGL, GLEW (built for GLX) loads GL's entry
// points and then reports that there is no GLX display; start-up goes on,
// and the renderer draws.
TEST(RenInit, StartsOnAnEglContext)
{
	setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
	const fs::path dir = make_run_dir();
	fs::current_path(dir);
	SDL_Window *w = SDL_CreateWindow("test render", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
	ASSERT_NE(w, nullptr) << SDL_GetError();
	ASSERT_EQ(ren_init(w), 0) << ren_strerror();
	EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
	EXPECT_EQ(glewInit(), (GLenum)GLEW_ERROR_NO_GLX_DISPLAY);
	EXPECT_STREQ(ren_strerror(), "Success");

	testing::internal::CaptureStdout();
	EXPECT_EQ(ren_render_text("ciao mamma", 0, 0, 64, 64, 12), 0);
	testing::internal::GetCapturedStdout();
	std::vector<uint8_t> px(64 * 64 * 4);
	glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	int lit = 0;
	for (size_t i = 0; i < px.size(); i += 4)
		lit += px[i] != px[0];
	EXPECT_GT(lit, 50);
	ren_free();
	// The window and SDL stay up, as above.
	fs::remove_all(dir);
}

// The host entry in a core-profile context of the host's own, made
// through EGL: started, it draws.
TEST(RenInit, HostEntryStartsOnAnEglContext)
{
	setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
	ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	SDL_Window *w = SDL_CreateWindow("host", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
	ASSERT_NE(w, nullptr) << SDL_GetError();
	SDL_GLContext gl = SDL_GL_CreateContext(w);
	ASSERT_NE(gl, nullptr) << SDL_GetError();
	ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);

	ren_options o;
	o.font_path = MONO_FONT;
	ASSERT_EQ(ren_init_host(&o), 0) << ren_strerror();
	EXPECT_EQ(ren_render_text("ciao mamma", 0, 0, 64, 64, 12), 0) << ren_strerror();
	std::vector<uint8_t> px(64 * 64 * 4);
	glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	int lit = 0;
	for (size_t i = 0; i < px.size(); i += 4)
		lit += px[i] != 0;
	EXPECT_GT(lit, 50);
	ren_free();
	// The window and SDL stay up, as above.
	SDL_GL_DeleteContext(gl);
}

// Start-ups that fail part-way, each tried twice in one process, then once
// more with the files mended. Each failure releases what it had made: the
// sanitizer build's leak check finds nothing of the first attempt's atlas,
// and no GL object of either attempt is left. The renderer's context
// shares its objects with one the test holds, so they would outlive the
// renderer's context if they were not deleted.
struct PartwayCase {
	const char *name;
	void (*setup)(const fs::path &dir);
	const char *message;
};

static void PrintTo(const PartwayCase &c, std::ostream *os) { *os << c.name; }

static const PartwayCase partway_cases[] = {
	{"font", break_font, "Font Error"},
	{"fragment_shader", break_fragment_shader, "Failed to compile shaders"},
	{"link", break_link, "Failed to link shaders"},
	{"viewsize_uniform", break_viewsize, "Failed to get uniform location"},
};

class Partway : public testing::TestWithParam<PartwayCase> {};

TEST_P(Partway, ReleasesWhatItMadeAndCanBeTriedAgain)
{
	const fs::path dir = make_run_dir();
	GetParam().setup(dir);
	fs::current_path(dir);
	SDL_Window *w = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED,
	                                 SDL_WINDOWPOS_UNDEFINED, 64, 64, SDL_WINDOW_OPENGL);
	ASSERT_NE(w, nullptr) << SDL_GetError();
	SDL_GLContext own = SDL_GL_CreateContext(w);
	ASSERT_NE(own, nullptr) << SDL_GetError();
	ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
	SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);

	for (int attempt = 1; attempt <= 2; attempt++) {
		testing::internal::CaptureStderr(); // the compile and link logs
		EXPECT_EQ(ren_init(w), -1);
		testing::internal::GetCapturedStderr();
		EXPECT_STREQ(ren_strerror(), GetParam().message);
		EXPECT_EQ(ren.gl, nullptr) << "attempt " << attempt;
		EXPECT_EQ(ren.font, nullptr) << "attempt " << attempt;
		EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr) << "attempt " << attempt;
		ASSERT_EQ(SDL_GL_MakeCurrent(w, own), 0) << SDL_GetError();
	}
	// The names the attempts were given, and many more.
	for (GLuint n = 1; n <= 64; n++) {
		EXPECT_FALSE(glIsTexture(n)) << "texture " << n;
		EXPECT_FALSE(glIsBuffer(n)) << "buffer " << n;
		EXPECT_FALSE(glIsProgram(n)) << "program " << n;
		EXPECT_FALSE(glIsShader(n)) << "shader " << n;
	}

	const fs::path mended = make_run_dir();
	fs::current_path(mended);
	ASSERT_EQ(ren_init(w), 0) << ren_strerror();
	testing::internal::CaptureStdout();
	EXPECT_EQ(ren_render_text("ciao mamma", 0, 0, 64, 64, 12), 0);
	testing::internal::GetCapturedStdout();
	ren_free();
	// The window and SDL stay up, as above.
	SDL_GL_MakeCurrent(w, own);
	SDL_GL_DeleteContext(own);
	fs::remove_all(dir);
	fs::remove_all(mended);
}

INSTANTIATE_TEST_SUITE_P(Failures, Partway, testing::ValuesIn(partway_cases),
                         [](const auto &info) { return std::string(info.param.name); });
