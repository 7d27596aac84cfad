// A UI-like host: its own window and OpenGL 3.3 core context, and every
// frame a title centred by its measure, a body in another size and colour
// wrapped to a column, a line of Arabic and one of Devanagari from the
// body font's fallbacks, and a button whose label, in a second font, is
// clipped to the button. One renderer, one flush a frame.
//
//     ui [sans.ttf [mono.ttf [arabic.ttf [devanagari.ttf]]]]
#include <atlastext/atlastext.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <cstdio>

int main(int argc, char **argv)
{
	const char *sans = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
	const char *mono = argc > 2 ? argv[2] : "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
	const char *arabic = argc > 3 ? argv[3] : "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
	const char *devanagari = argc > 4 ? argv[4] : "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";

	if (SDL_Init(SDL_INIT_VIDEO) != 0) {
		fprintf(stderr, "ui: %s\n", SDL_GetError());
		return 1;
	}
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
	const int W = 480, H = 260;
	SDL_Window *win = SDL_CreateWindow("atlastext ui", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, W, H,
	                                   SDL_WINDOW_OPENGL);
	SDL_GLContext gl = win != nullptr ? SDL_GL_CreateContext(win) : nullptr;
	if (gl == nullptr) {
		fprintf(stderr, "ui: %s\n", SDL_GetError());
		return 1;
	}

	ren_renderer *text = ren_renderer_create(); // in the context current now
	ren_font *title = text ? ren_font_open(text, sans, 28) : nullptr;
	ren_font *body = text ? ren_font_open(text, sans, 16) : nullptr;
	ren_font *label = text ? ren_font_open(text, mono, 14) : nullptr;
	// The fallbacks at the body's em, so that their letters stand as tall
	// as its own (at the same pixel size, a font with a taller span, as
	// Arabic and Devanagari fonts have, is smaller).
	ren_metrics m = {};
	if (body != nullptr)
		ren_font_metrics(body, &m);
	ren_font *scripts[2] = {};
	const char *fallbacks[2] = {arabic, devanagari};
	for (int i = 0; i < 2 && body != nullptr; i++) {
		ren_font_desc d = {};
		d.path = fallbacks[i];
		d.em_size = m.em_size;
		scripts[i] = ren_font_open_desc(text, &d);
	}
	if (title == nullptr || body == nullptr || label == nullptr || scripts[0] == nullptr || scripts[1] == nullptr ||
	    ren_font_add_fallback(body, scripts[0]) != 0 || ren_font_add_fallback(body, scripts[1]) != 0) {
		fprintf(stderr, "ui: %s\n", ren_strerror());
		return 1;
	}
	const char *paragraph = "Fonts a host opens and draws side by side, at any size, in any colour: "
	                        "Grüße, Ελληνικά, Кириллица, wrapped to the column.";
	const char *world = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\n"
	                    "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e";
	const ren_rect button = {300, 210, 150, 30};
	// Zeroed, then given a colour (and a clip box): every other field is
	// its default.
	ren_style title_style = {}, body_style = {}, label_style = {};
	title_style.color = {255, 200, 40, 255};
	body_style.color = {200, 200, 210, 255};
	body_style.wrap_width = 300;
	label_style.color = {90, 200, 255, 255};
	label_style.clip = &button;

	for (bool quit = false; !quit;) {
		SDL_Event ev;
		while (SDL_PollEvent(&ev))
			quit = quit || ev.type == SDL_QUIT;
		glViewport(0, 0, W, H);
		glDisable(GL_SCISSOR_TEST);
		glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		// The button: a box the host fills itself (GL's rows count up).
		glEnable(GL_SCISSOR_TEST);
		glScissor(button.x, H - button.y - button.h, button.w, button.h);
		glClearColor(0.25f, 0.25f, 0.35f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		glDisable(GL_SCISSOR_TEST);

		ren_extent e;
		ren_measure(title, "atlastext", &title_style, &e);
		ren_draw(title, "atlastext", (W - e.advance) / 2, 10, &title_style);
		ren_draw(body, paragraph, 20, 60, &body_style);
		ren_draw(body, world, 20, 140, &body_style); // a line of each
		// Longer than the button: the clip box cuts it at the button's edge.
		ren_draw(label, "Press me, or don't", 308, 217, &label_style);
		if (ren_flush(text) != 0) {
			fprintf(stderr, "ui: %s\n", ren_strerror());
			return 1;
		}
		SDL_GL_SwapWindow(win);
		SDL_Delay(16);
	}

	ren_renderer_destroy(text); // its fonts too
	SDL_GL_DeleteContext(gl);
	SDL_DestroyWindow(win);
	SDL_Quit();
	return 0;
}
