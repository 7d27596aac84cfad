// A renderer and the GL context it was made in: two windows, each with a
// context of its own and a renderer made there, and each renderer's calls
// made with the other's context current, or none. A context's object names
// start from 1 in each, so the other context has objects of the same names
// for a stray call to reach. Each test runs in a process of its own, on
// contexts SDL makes through GLX and through EGL.
#include "gl_window.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <EGL/egl.h>
#include <GL/glx.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

constexpr int W = 240, H = 80;

static const char *const SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The frame's RGBA as read, cleared after.
static std::vector<uint8_t> take_frame()
{
	std::vector<uint8_t> rgba((size_t)W * H * 4);
	glFinish();
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	glClear(GL_COLOR_BUFFER_BIT);
	return rgba;
}

static long lit(const std::vector<uint8_t> &f)
{
	long n = 0;
	for (size_t i = 0; i < f.size(); i += 4)
		n += f[i] > 40 || f[i + 1] > 40 || f[i + 2] > 40;
	return n;
}

// The renderer's own GL objects, as names.
struct Objects {
	GLuint program, vao, vertices, indices, texture;
};

static Objects objects(const ren_renderer *r, const ren_font *f)
{
	return {r->program, r->vao, r->vertices, r->indices, atlas_of(f).texture};
}

// How many of them the current context holds.
static int alive(const Objects &o)
{
	return glIsProgram(o.program) + glIsVertexArray(o.vao) + glIsBuffer(o.vertices) + glIsBuffer(o.indices) +
	       glIsTexture(o.texture);
}

// The way SDL makes its contexts.
struct Api {
	const char *name;
	bool egl;
};

static void PrintTo(const Api &a, std::ostream *os) { *os << a.name; }

// Windows a and b, renderer ra with font fa made in a's context and rb
// with fb in b's, each flushed once there (so that each font has its
// texture); b's context current after.
class OtherContext : public testing::TestWithParam<Api> {
protected:
	GlWindow *a = nullptr, *b = nullptr;
	ren_renderer *ra = nullptr, *rb = nullptr;
	ren_font *fa = nullptr, *fb = nullptr;
	std::vector<uint8_t> b_text; // "second" drawn by rb in b

	void SetUp() override
	{
		if (GetParam().egl)
			setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
		a = new GlWindow(W, H);
		b = new GlWindow(W, H);
		ASSERT_TRUE(a->ok() && b->ok()) << SDL_GetError();
		for (auto [w, r, f] : {std::tuple{a, &ra, &fa}, {b, &rb, &fb}}) {
			w->current();
			// A context of the API asked for: GLX names none of EGL's.
			ASSERT_EQ(glXGetCurrentContext() != nullptr, !GetParam().egl);
			*r = ren_renderer_create();
			ASSERT_NE(*r, nullptr) << ren_strerror();
			*f = ren_font_open(*r, SANS, 20);
			ASSERT_NE(*f, nullptr) << ren_strerror();
			ASSERT_EQ(ren_draw(*f, w == a ? "first" : "second", 5, 5, nullptr), 0);
			ASSERT_EQ(ren_flush(*r), 0) << ren_strerror();
			if (w == b)
				b_text = take_frame();
			else
				take_frame();
		}
		ASSERT_GT(lit(b_text), 30);
	}
	void TearDown() override
	{
		if (a != nullptr) {
			a->current();
			ren_renderer_destroy(ra);
		}
		if (b != nullptr) {
			b->current();
			ren_renderer_destroy(rb);
		}
		delete b;
		delete a;
	}

	// rb draws "second" in b as it did at first.
	void expect_b_draws()
	{
		b->current();
		ASSERT_EQ(ren_draw(fb, "second", 5, 5, nullptr), 0);
		EXPECT_EQ(ren_flush(rb), 0) << ren_strerror();
		EXPECT_TRUE(take_frame() == b_text) << "rb's text in b";
		EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	}
};

// A flush in another context fails before any GL call and draws nothing
// there; both renderers draw in their own after.
TEST_P(OtherContext, FlushFailsAndDrawsNothingThere)
{
	ASSERT_EQ(ren_draw(fa, "first window", 5, 5, nullptr), 0);
	EXPECT_EQ(ren_flush(ra), -1);
	EXPECT_STREQ(ren_strerror(), "Not the renderer's OpenGL context");
	EXPECT_EQ(lit(take_frame()), 0) << "ra drew into b";
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	expect_b_draws();

	a->current();
	EXPECT_EQ(ren_flush(ra), 0) << "the queue went with the failed flush";
	EXPECT_EQ(lit(take_frame()), 0);
	ASSERT_EQ(ren_draw(fa, "first window", 5, 5, nullptr), 0);
	EXPECT_EQ(ren_flush(ra), 0) << ren_strerror();
	EXPECT_GT(lit(take_frame()), 30);

	// EGL is asked only where it is loaded already.
	if (!GetParam().egl) {
		std::ifstream in("/proc/self/maps");
		const std::string maps(std::istreambuf_iterator<char>(in), {});
		EXPECT_EQ(maps.find("/libEGL.so"), std::string::npos) << "renderers on GLX loaded libEGL";
	}
}

// A font closed in another context leaves that context's texture of the
// same name; its own texture goes at its renderer's next flush, or its
// destroy, in its own context.
TEST_P(OtherContext, FontCloseLeavesTheOtherContextsTexture)
{
	a->current();
	ren_font *fa2 = ren_font_open(ra, SANS, 30);
	ASSERT_NE(fa2, nullptr) << ren_strerror();
	ASSERT_EQ(ren_draw(fa2, "x", 5, 5, nullptr), 0);
	ASSERT_EQ(ren_flush(ra), 0) << ren_strerror();
	take_frame();
	const GLuint ta = atlas_of(fa).texture, ta2 = atlas_of(fa2).texture;
	b->current();
	const Objects ob = objects(rb, fb);

	ren_font_close(fa);
	fa = nullptr;
	EXPECT_EQ(alive(ob), 5) << "rb's objects in b";
	expect_b_draws();
	a->current();
	EXPECT_TRUE(glIsTexture(ta)) << "deleted in its context before its flush";
	EXPECT_EQ(ren_flush(ra), 0) << ren_strerror();
	EXPECT_FALSE(glIsTexture(ta)) << "left after ra's flush";

	b->current();
	ren_font_close(fa2);
	EXPECT_EQ(alive(ob), 5) << "rb's objects in b";
	a->current();
	EXPECT_TRUE(glIsTexture(ta2));
	ren_renderer_destroy(ra);
	ra = nullptr;
	EXPECT_FALSE(glIsTexture(ta2)) << "left after ra's destroy";
	expect_b_draws();
}

// A renderer destroyed in another context, or with none current, frees
// its memory (the sanitizer build's leak check sees to that) and makes no
// GL call: the other context's objects of the same names stay, and so do
// its own, which go with its context.
TEST_P(OtherContext, DestroyMakesNoGlCall)
{
	a->current();
	const Objects oa = objects(ra, fa);
	b->current();
	const Objects ob = objects(rb, fb);
	ASSERT_EQ(alive(ob), 5);

	ren_renderer_destroy(ra);
	ra = nullptr;
	EXPECT_STREQ(ren_strerror(), "Not the renderer's OpenGL context");
	EXPECT_EQ(alive(ob), 5) << "rb's objects in b";
	expect_b_draws();
	a->current();
	EXPECT_EQ(alive(oa), 5) << "ra's objects, left in a";

	ren_renderer *rc = ren_renderer_create();
	ASSERT_NE(rc, nullptr) << ren_strerror();
	ren_font *fc = ren_font_open(rc, SANS, 12);
	ASSERT_NE(fc, nullptr) << ren_strerror();
	ASSERT_EQ(ren_draw(fc, "third", 5, 5, nullptr), 0);
	ASSERT_EQ(ren_flush(rc), 0) << ren_strerror();
	const Objects oc = objects(rc, fc);
	SDL_GL_MakeCurrent(a->win, nullptr);
	ren_renderer_destroy(rc);
	EXPECT_STREQ(ren_strerror(), "No current OpenGL context");
	a->current();
	EXPECT_EQ(alive(oc), 5) << "rc's objects, left in a";
	expect_b_draws();
}

static const Api apis[] = {{"glx", false}, {"egl", true}};

INSTANTIATE_TEST_SUITE_P(Apis, OtherContext, testing::ValuesIn(apis),
                         [](const auto &info) { return std::string(info.param.name); });

// A renderer made in a GLX context, in a process that had no libEGL then:
// the host loads libEGL later and makes an EGL context current. A flush
// there is refused as another context's, not taken for none: the renderer
// looks for libEGL again once a library has loaded.
TEST(LibEglLoadedLater, FlushUnderItsContextIsAnotherContexts)
{
	if (dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD) != nullptr)
		GTEST_SKIP() << "libEGL loaded before the test";
	GlWindow w(W, H);
	ASSERT_TRUE(w.ok()) << SDL_GetError();
	ASSERT_NE(glXGetCurrentContext(), nullptr);
	ren_renderer *r = ren_renderer_create();
	ASSERT_NE(r, nullptr) << ren_strerror();
	ren_font *f = ren_font_open(r, SANS, 20);
	ASSERT_NE(f, nullptr) << ren_strerror();
	for (int i = 0; i < 3; i++) { // looked for, and not found, at each
		ASSERT_EQ(ren_draw(f, "first", 5, 5, nullptr), 0);
		ASSERT_EQ(ren_flush(r), 0) << ren_strerror();
	}

	void *lib = dlopen("libEGL.so.1", RTLD_NOW);
	ASSERT_NE(lib, nullptr) << dlerror();
	const auto get = [&](const char *name) { return dlsym(lib, name); };
	const auto get_display = (EGLDisplay(*)(EGLNativeDisplayType))get("eglGetDisplay");
	const auto initialize = (EGLBoolean(*)(EGLDisplay, EGLint *, EGLint *))get("eglInitialize");
	const auto bind_api = (EGLBoolean(*)(EGLenum))get("eglBindAPI");
	const auto choose = (EGLBoolean(*)(EGLDisplay, const EGLint *, EGLConfig *, EGLint, EGLint *))get("eglChooseConfig");
	const auto create_context = (EGLContext(*)(EGLDisplay, EGLConfig, EGLContext, const EGLint *))get("eglCreateContext");
	const auto create_pbuffer = (EGLSurface(*)(EGLDisplay, EGLConfig, const EGLint *))get("eglCreatePbufferSurface");
	const auto make_current = (EGLBoolean(*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext))get("eglMakeCurrent");
	ASSERT_TRUE(get_display && initialize && bind_api && choose && create_context && create_pbuffer && make_current);
	EGLDisplay d = get_display(EGL_DEFAULT_DISPLAY);
	ASSERT_TRUE(initialize(d, nullptr, nullptr));
	ASSERT_TRUE(bind_api(EGL_OPENGL_API));
	const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
	EGLConfig config;
	EGLint configs = 0;
	ASSERT_TRUE(choose(d, want, &config, 1, &configs) && configs == 1);
	const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
	EGLSurface s = create_pbuffer(d, config, size);
	EGLContext c = create_context(d, config, EGL_NO_CONTEXT, nullptr);
	ASSERT_TRUE(s != EGL_NO_SURFACE && c != EGL_NO_CONTEXT);
	Display *x = glXGetCurrentDisplay();
	const GLXDrawable drawable = glXGetCurrentDrawable();
	const GLXContext glx = glXGetCurrentContext();
	glXMakeCurrent(x, None, nullptr); // one API's context at a time
	ASSERT_TRUE(make_current(d, s, s, c));

	ASSERT_EQ(ren_draw(f, "first", 5, 5, nullptr), 0);
	EXPECT_EQ(ren_flush(r), -1);
	EXPECT_STREQ(ren_strerror(), "Not the renderer's OpenGL context");

	make_current(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	glXMakeCurrent(x, drawable, glx); // behind SDL's back, which holds it current still
	ASSERT_EQ(ren_draw(f, "first", 5, 5, nullptr), 0);
	EXPECT_EQ(ren_flush(r), 0) << ren_strerror();
	ren_renderer_destroy(r);
}
