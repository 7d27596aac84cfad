// A window of the test's own with a current OpenGL 3.3 core context, for
// the font handles' tests: GLEW loaded for the test's own calls (its
// answer on an EGL context taken as the program takes it), the viewport
// the whole window, cleared to black.
#pragma once

#include <atlastext/atlastext.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

struct GlWindow {
	SDL_Window *win = nullptr;
	SDL_GLContext gl = nullptr;
	GlWindow(int w, int h)
	{
		// SDL takes the attributes only once its video is up; a window
		// brings it up too late for them.
		if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
			SDL_InitSubSystem(SDL_INIT_VIDEO);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
		SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
		win = SDL_CreateWindow("test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_OPENGL);
		if (win != nullptr)
			gl = SDL_GL_CreateContext(win);
		if (gl != nullptr) {
			const GLenum e = glewInit();
			if (e != GLEW_OK && e != GLEW_ERROR_NO_GLX_DISPLAY)
				gl = nullptr;
		}
		if (gl != nullptr) {
			glViewport(0, 0, w, h);
			glClearColor(0, 0, 0, 1);
			glClear(GL_COLOR_BUFFER_BIT);
		}
	}
	~GlWindow()
	{
		if (gl != nullptr)
			SDL_GL_DeleteContext(gl);
		if (win != nullptr)
			SDL_DestroyWindow(win);
	}
	GlWindow(const GlWindow &) = delete;
	GlWindow &operator=(const GlWindow &) = delete;
	bool ok() const { return gl != nullptr; }
	void current() const { SDL_GL_MakeCurrent(win, gl); }
};

// A renderer in the context current when it is made; null when none is.
struct Renderer {
	ren_renderer *r = ren_renderer_create();
	~Renderer() { ren_renderer_destroy(r); }
	Renderer() = default;
	Renderer(const Renderer &) = delete;
	Renderer &operator=(const Renderer &) = delete;
};

// Both, the renderer made in the window's context.
struct GlFixture {
	GlWindow window;
	Renderer renderer;
	ren_renderer *r = renderer.r;
	GlFixture(int w, int h) : window(w, h) {}
};

// The red channel of the w x h frame at the viewport's origin, its top
// row first: white text drawn on black gives the coverage.
inline std::vector<uint8_t> coverage_frame(int w, int h)
{
	std::vector<uint8_t> rgba((size_t)w * h * 4), red((size_t)w * h);
	glFinish();
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			red[(size_t)y * w + x] = rgba[((size_t)(h - 1 - y) * w + x) * 4];
	return red;
}
