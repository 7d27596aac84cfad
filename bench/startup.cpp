// The font handles' start-up in a process of its own: ren_renderer_create,
// ren_font_open and the first flush of the 95 printable ASCII characters,
// timed from before the create to after the flush's glFinish. The window
// and its context are the host's, made before the clock starts. Prints the
// nanoseconds. It uses the public header alone, so that the same source
// builds against another version of the library.
// Usage: atlastext_startup FONT PIXEL_SIZE
#include <atlastext/atlastext.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
	if (argc != 3)
		return 2;
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	SDL_Window *win = SDL_CreateWindow("atlastext start-up", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
	                                   500, 500, SDL_WINDOW_OPENGL);
	SDL_GLContext gl = win != nullptr ? SDL_GL_CreateContext(win) : nullptr;
	if (gl == nullptr)
		return 1;
	char ascii[96];
	for (int i = 0; i < 95; i++)
		ascii[i] = (char)(' ' + i);
	ascii[95] = '\0';

	const auto t0 = std::chrono::steady_clock::now();
	ren_renderer *r = ren_renderer_create();
	ren_font *f = r != nullptr ? ren_font_open(r, argv[1], atoi(argv[2])) : nullptr;
	const int rc = f != nullptr && ren_draw(f, ascii, 0, 40, nullptr) == 0 ? ren_flush(r) : -1;
	glFinish();
	const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
	if (rc != 0) {
		fprintf(stderr, "atlastext_startup: %s\n", ren_strerror());
		return 1;
	}
	printf("%.0f\n", ns);
	ren_renderer_destroy(r);
	SDL_GL_DeleteContext(gl);
	SDL_DestroyWindow(win);
	SDL_Quit();
	return 0;
}
