// The start-up baseline: the same window and GL context as the program,
// cleared to the same grey and presented, then a wait for the quit event.
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

int main(int, char **)
{
	SDL_Window *win = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED,
	                                   SDL_WINDOWPOS_UNDEFINED, 500, 500,
	                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
	if (win == nullptr)
		return 1;
	SDL_GLContext gl = SDL_GL_CreateContext(win);
	if (gl == nullptr)
		return 1;
	glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	SDL_GL_SwapWindow(win);

	SDL_Event ev;
	while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT)
		;
	SDL_GL_DeleteContext(gl);
	SDL_DestroyWindow(win);
	SDL_Quit();
	return 0;
}
