// The font handles find the GL entry points they call themselves, in the
// context current when each is first called: a host that loads no GL
// loader of its own draws text with them, and GLEW's entry points stay
// unloaded, none of its start-up paid. Each test runs in a process of its
// own, on contexts SDL makes through GLX and through EGL.
#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>
#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

constexpr int W = 240, H = 80;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Api {
	const char *name;
	bool egl;
};

static void PrintTo(const Api &a, std::ostream *os) { *os << a.name; }

class Loader : public testing::TestWithParam<Api> {};

TEST_P(Loader, HandlesDrawWithNoLoaderStartedByTheHost)
{
	if (GetParam().egl)
		setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
	ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	SDL_Window *win = SDL_CreateWindow("test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, W, H,
	                                   SDL_WINDOW_OPENGL);
	ASSERT_NE(win, nullptr) << SDL_GetError();
	SDL_GLContext gl = SDL_GL_CreateContext(win);
	ASSERT_NE(gl, nullptr) << SDL_GetError();
	ASSERT_EQ(glXGetCurrentContext() != nullptr, !GetParam().egl);

	ren_renderer *r = ren_renderer_create();
	ASSERT_NE(r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(r, SANS, 24);
	ASSERT_NE(f, nullptr) << ren_strerror();
	ASSERT_EQ(ren_draw(f, "loaded", 5, 5, nullptr), 0);
	ASSERT_EQ(ren_flush(r), 0) << ren_strerror();

	// GL 1.1's entry points are libGL's own, which GLEW does not load.
	std::vector<uint8_t> rgba((size_t)W * H * 4);
	glFinish();
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	long lit = 0;
	for (size_t i = 0; i < rgba.size(); i += 4)
		lit += rgba[i] > 40;
	EXPECT_GT(lit, 30) << "the text was not drawn";
	EXPECT_EQ((void *)glCreateShader, nullptr) << "the handles started GLEW";
	EXPECT_EQ((void *)glBindVertexArray, nullptr) << "the handles started GLEW";

	ren_renderer_destroy(r);
	SDL_GL_DeleteContext(gl);
	SDL_DestroyWindow(win);
}

static const Api apis[] = {{"glx", false}, {"egl", true}};
INSTANTIATE_TEST_SUITE_P(Apis, Loader, testing::ValuesIn(apis),
                         [](const testing::TestParamInfo<Api> &p) { return std::string(p.param.name); });
