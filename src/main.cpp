// atlastext: opens a window, draws one string with the renderer, shows the
// frame and waits for the window to be closed.
#include "ren_sdl.hpp"

#include <cstdio>

int main(int, char **)
{
	// Creating the window brings up SDL's video and event subsystems. A
	// missing window is left for ren_init to refuse.
	SDL_Window *win = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED,
	                                   SDL_WINDOWPOS_UNDEFINED, 500, 500,
	                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
	if (ren_init(win) != 0) {
		printf("renderer init error: %s\n", ren_strerror());
		return 1;
	}
	ren_render_text("ciao mamma", 100, 100, 100, 100, 12);
	SDL_GL_SwapWindow(win);

	// Nothing is redrawn: wait for the quit event, or for the event queue
	// to fail, which would otherwise never end the wait.
	SDL_Event ev;
	while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT)
		;

	ren_free();
	SDL_DestroyWindow(win);
	SDL_Quit();
	return 0;
}
