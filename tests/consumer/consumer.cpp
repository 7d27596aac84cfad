// A program of its own that takes atlastext in as a user would: it opens a
// window, starts the renderer, draws a word and reads the frame back to
// see the text in it. Run in a directory holding monospace.ttf and the two
// shader sources. Prints the version and the number of lit pixels.
#include <atlastext/atlastext.hpp>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main()
{
	printf("atlastext %d.%d.%d (%s)\n", ATLASTEXT_VERSION_MAJOR, ATLASTEXT_VERSION_MINOR,
	       ATLASTEXT_VERSION_PATCH, ATLASTEXT_VERSION_STRING);
	if (strcmp(ren_strerror(), ren_err_msg[REN_SUCCESS]) != 0) {
		fprintf(stderr, "consumer: a failure before any call: %s\n", ren_strerror());
		return 1;
	}

	const int W = 200, H = 50;
	SDL_Window *win = SDL_CreateWindow("consumer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
	                                   W, H, SDL_WINDOW_OPENGL);
	if (win == nullptr) {
		fprintf(stderr, "consumer: %s\n", SDL_GetError());
		return 1;
	}
	if (ren_init(win) != 0) {
		fprintf(stderr, "consumer: ren_init: %s\n", ren_strerror());
		return 1;
	}
	if (ren_render_text("consumer", 10, 10, 180, 30, 12) != 0) {
		fprintf(stderr, "consumer: ren_render_text: %s\n", ren_strerror());
		return 1;
	}

	// The text is drawn over the renderer's grey; count what is not grey.
	std::vector<unsigned char> px((size_t)W * H * 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	const unsigned char grey = px[0];
	int lit = 0;
	for (size_t i = 0; i < px.size(); i += 4)
		lit += px[i] != grey;
	SDL_GL_SwapWindow(win);

	ren_free();
	SDL_DestroyWindow(win);
	SDL_Quit();
	printf("lit %d\n", lit);
	return lit > 50 ? 0 : 1;
}
