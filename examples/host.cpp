// A host program: its own window and OpenGL 3.3 core context, and two
// strings drawn into it by the renderer in two sizes and colours. The
// renderer holds one font at one size at a time, so each string gets a
// start of its own.
//
//     host [font.ttf]
#include <atlastext/atlastext.hpp>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
	const char *font = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

	if (SDL_Init(SDL_INIT_VIDEO) != 0) {
		fprintf(stderr, "host: %s\n", SDL_GetError());
		return 1;
	}
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	SDL_Window *win = SDL_CreateWindow("atlastext host", SDL_WINDOWPOS_UNDEFINED,
	                                   SDL_WINDOWPOS_UNDEFINED, 480, 160, SDL_WINDOW_OPENGL);
	SDL_GLContext gl = win != nullptr ? SDL_GL_CreateContext(win) : nullptr;
	if (gl == nullptr) {
		fprintf(stderr, "host: %s\n", SDL_GetError());
		return 1;
	}
	glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);

	struct line {
		const char *text;
		int size;
		uint8_t color[4];
		int y;
	};
	const line lines[] = {
		{"Hello, host", 32, {255, 200, 40, 255}, 20},
		{"Grüße, Ελληνικά, Кириллица", 18, {90, 200, 255, 255}, 100},
	};
	for (const line &l : lines) {
		ren_options o;
		o.font_path = font;
		o.pixel_size = l.size;
		memcpy(o.color, l.color, sizeof o.color);
		// The pen starts at (20, y) from the window's top-left; the text is
		// clipped to the 440 x 50 box there.
		const bool ok = ren_init_host(&o) == 0 && ren_render_text(l.text, 20, l.y, 440, 50, l.size) == 0;
		if (!ok)
			fprintf(stderr, "host: %s\n", ren_strerror());
		ren_free();
		if (!ok)
			return 1;
	}
	SDL_GL_SwapWindow(win);

	SDL_Event ev;
	while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT)
		;
	SDL_GL_DeleteContext(gl);
	SDL_DestroyWindow(win);
	SDL_Quit();
	return 0;
}
