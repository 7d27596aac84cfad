/*
 * Lets the renderer work on an SDL window through untyped callbacks, which ren_init passes as a
 * table to ren_init_window.
 */
#include "ren_sdl.hpp"

#include <cstring>

static void *sdl_create_context(void *w)
{
	return SDL_GL_CreateContext((SDL_Window *)w);
}

static void sdl_delete_context(void *gl)
{
	SDL_GL_DeleteContext(gl);
}

static void sdl_window_size(void *w, int *width, int *height)
{
	SDL_GetWindowSize((SDL_Window *)w, width, height);
}

// SDL falls back to its offscreen driver when no display answers.
static bool sdl_shown()
{
	const char *driver = SDL_GetCurrentVideoDriver();
	// A null driver counts as shown, and must be ruled out before strcmp reads it.
	return driver == nullptr || strcmp(driver, "offscreen") != 0;
}

// Filled by position, so the order must follow ren_window_ops; static, so its address outlives
// ren_init.
static constexpr ren_window_ops sdl_ops = {
	sdl_create_context,
	sdl_delete_context,
	sdl_window_size,
	sdl_shown,
};

int ren_init(SDL_Window *w)
{
	return ren_init_window(w, &sdl_ops);
}
