/* A host in C (C99) that links no SDL: it makes its own OpenGL 3.3 core
 * context on an EGL pbuffer and calls every public function but ren_init
 * (the SDL start-up, which consumer.cpp takes): the host entry of 0.1.0,
 * then a renderer with two fonts, one from a file and one from memory,
 * drawn in one flush. Prints the version and the lit pixels of each way.
 *     egl_host FONT */
#include <atlastext/atlastext.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { W = 200, H = 50 };

static int fail(const char *what)
{
	fprintf(stderr, "egl_host: %s (EGL error 0x%x)\n", what, (unsigned)eglGetError());
	return 1;
}

static int lit_pixels(void)
{
	static unsigned char px[W * H * 4];
	int lit = 0;
	size_t i;
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px);
	for (i = 0; i < sizeof px; i += 4)
		lit += px[i] != 0 || px[i + 1] != 0 || px[i + 2] != 0;
	glClear(GL_COLOR_BUFFER_BIT);
	return lit;
}

static void *read_whole(const char *path, size_t *size)
{
	FILE *f = fopen(path, "rb");
	void *data = NULL;
	long n;
	if (f != NULL && fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
		data = malloc((size_t)n);
		if (data != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
			free(data);
			data = NULL;
		}
		*size = (size_t)n;
	}
	if (f != NULL)
		fclose(f);
	return data;
}

/* The host entry: one font at one size and colour, drawn at once. */
static int host_entry(const char *font)
{
	ren_options o = ren_options_default();
	int lit;
	o.font_path = font;
	if (ren_init_host(&o) != 0 || ren_update_viewport(W, H) != 0 ||
	    ren_render_text("no SDL", 10, 10, 180, 30, 12) != 0) {
		fprintf(stderr, "egl_host: %s\n", ren_strerror());
		return -1;
	}
	lit = lit_pixels();
	ren_free();
	return lit;
}

/* The font handles: two fonts, two colours, a clip box, one flush. */
static int handles(const char *font)
{
	ren_renderer *r = ren_renderer_create();
	ren_font *a, *b;
	ren_rect clip = {0, 0, W, H};
	/* Designated: the fields left out are zero, their defaults. */
	ren_style s = {.color = {255, 0, 0, 255}, .clip = &clip, .wrap_width = W, .align = REN_ALIGN_CENTER};
	ren_metrics m;
	ren_extent e;
	size_t size = 0;
	void *data = read_whole(font, &size);
	int lit = -1;
	if (r == NULL || data == NULL || ren_renderer_set_atlas_limit(r, (size_t)1 << 20) != 0) {
		fprintf(stderr, "egl_host: %s\n", ren_strerror());
		free(data);
		ren_renderer_destroy(r);
		return -1;
	}
	a = ren_font_open(r, font, 16);
	b = ren_font_open_memory(r, data, size, 20);
	free(data);
	if (a != NULL && b != NULL && ren_font_pixel_size(b) == 20 && ren_font_add_fallback(a, b) == 0 &&
	    ren_font_metrics(a, &m) == 0 && m.line_height > 0 && ren_measure(a, "C host", &s, &e) == 0 &&
	    e.lines == 1 && e.ink.w > 0 && ren_draw(a, "C host", 0, 4, &s) == 0 &&
	    ren_draw(b, "two fonts", 70, 20, NULL) == 0 && ren_flush(r) == 0)
		lit = lit_pixels();
	else
		fprintf(stderr, "egl_host: %s\n", ren_strerror());
	ren_font_close(a);
	ren_renderer_destroy(r); /* b with it */
	return lit;
}

int main(int argc, char **argv)
{
	EGLDisplay dpy;
	EGLConfig config;
	EGLint configs = 0;
	EGLSurface surface;
	EGLContext ctx;
	const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
	                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
	const EGLint surface_attrs[] = {EGL_WIDTH, W, EGL_HEIGHT, H, EGL_NONE};
	const EGLint context_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
	                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
	                                EGL_NONE};
	int entry, handle;

	printf("atlastext %d.%d.%d (%s)\n", ATLASTEXT_VERSION_MAJOR, ATLASTEXT_VERSION_MINOR,
	       ATLASTEXT_VERSION_PATCH, ATLASTEXT_VERSION_STRING);
	if (argc != 2) {
		fprintf(stderr, "usage: egl_host FONT\n");
		return 2;
	}
	if (strcmp(ren_strerror(), ren_err_msg[REN_SUCCESS]) != 0)
		return 1;

	/* Mesa's surfaceless platform needs no display server; the default
	 * display (X11 here) is the fallback. */
	dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL);
	if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, NULL, NULL))
		dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
	if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, NULL, NULL))
		return fail("no EGL display");
	if (!eglChooseConfig(dpy, config_attrs, &config, 1, &configs) || configs < 1)
		return fail("no pbuffer configuration");
	surface = eglCreatePbufferSurface(dpy, config, surface_attrs);
	if (surface == EGL_NO_SURFACE || !eglBindAPI(EGL_OPENGL_API))
		return fail("no pbuffer");
	ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attrs);
	if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, surface, surface, ctx))
		return fail("no 3.3 core context");

	glViewport(0, 0, W, H);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	entry = host_entry(argv[1]);
	handle = handles(argv[1]);
	eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	eglDestroyContext(dpy, ctx);
	eglDestroySurface(dpy, surface);
	eglTerminate(dpy);
	printf("lit %d, handles lit %d\n", entry, handle);
	return entry > 50 && handle > 50 ? 0 : 1;
}
