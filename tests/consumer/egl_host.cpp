// A host that links no SDL: it makes its own OpenGL 3.3 core context on an
// EGL pbuffer, starts the renderer there with the host entry, draws a word
// and reads it back. Prints the version and the number of lit pixels.
//     egl_host FONT
#include <atlastext/atlastext.hpp>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <vector>

static int fail(const char *what)
{
	fprintf(stderr, "egl_host: %s (EGL error 0x%x)\n", what, (unsigned)eglGetError());
	return 1;
}

int main(int argc, char **argv)
{
	printf("atlastext %d.%d.%d (%s)\n", ATLASTEXT_VERSION_MAJOR, ATLASTEXT_VERSION_MINOR,
	       ATLASTEXT_VERSION_PATCH, ATLASTEXT_VERSION_STRING);
	if (argc != 2) {
		fprintf(stderr, "usage: egl_host FONT\n");
		return 2;
	}

	const int W = 200, H = 50;
	// Mesa's surfaceless platform needs no display server; the default
	// display (X11 here) is the fallback.
	EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr))
		dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
	if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr))
		return fail("no EGL display");
	const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
	                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
	EGLConfig config;
	EGLint configs = 0;
	if (!eglChooseConfig(dpy, config_attrs, &config, 1, &configs) || configs < 1)
		return fail("no pbuffer configuration");
	const EGLint surface_attrs[] = {EGL_WIDTH, W, EGL_HEIGHT, H, EGL_NONE};
	EGLSurface surface = eglCreatePbufferSurface(dpy, config, surface_attrs);
	if (surface == EGL_NO_SURFACE || !eglBindAPI(EGL_OPENGL_API))
		return fail("no pbuffer");
	const EGLint context_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
	                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
	                                EGL_NONE};
	EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attrs);
	if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, surface, surface, ctx))
		return fail("no 3.3 core context");

	glViewport(0, 0, W, H);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	ren_options o;
	o.font_path = argv[1];
	if (ren_init_host(&o) != 0 || ren_render_text("no SDL", 10, 10, 180, 30, 12) != 0) {
		fprintf(stderr, "egl_host: %s\n", ren_strerror());
		return 1;
	}
	std::vector<unsigned char> px((size_t)W * H * 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	int lit = 0;
	for (size_t i = 0; i < px.size(); i += 4)
		lit += px[i] != 0;
	ren_free();
	eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	eglDestroyContext(dpy, ctx);
	eglDestroySurface(dpy, surface);
	eglTerminate(dpy);
	printf("lit %d\n", lit);
	return lit > 50 ? 0 : 1;
}
