// A UI-like host: its own window and OpenGL 3.3 core context, and every
// frame a title centred by its measure, a body in another size and colour
// wrapped to a column, a line of Arabic and one of Devanagari from the
// body font's fallbacks, a table of file names cut to their cells, a
// button whose label, in a second font, is clipped to the button, and a
// one-line text field beside it. One renderer, one flush a frame.
//
//     ui [sans.ttf [mono.ttf [arabic.ttf [devanagari.ttf]]]]
#include <atlastext/atlastext.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

// Fills a box with a colour by the host's own GL: a scissored clear (GL's
// rows count up from the window's bottom, of height H).
static void fill(int x, int y, int w, int h, ren_color c, int H)
{
	glEnable(GL_SCISSOR_TEST);
	glScissor(x, H - y - h, w, h);
	glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
}

// A one-line text field. The caret is a byte offset into the UTF-8 text
// and the side it shows on (ren_caret's trailing); the selection runs from
// the anchor to the caret, nothing when they are equal. Every position the
// queries take and give is relative to (x, y), where the text is drawn.
struct field {
	char text[256];
	size_t caret, anchor;
	int trailing;
	int dragging; // the mouse button went down in the field and is held
	ren_font *font;
	ren_style style; // its clip is the field's box
	ren_rect box;
	float x, y, scroll;
};

static size_t field_sel_start(const struct field *f) { return f->caret < f->anchor ? f->caret : f->anchor; }
static size_t field_sel_end(const struct field *f) { return f->caret < f->anchor ? f->anchor : f->caret; }

// Replaces the bytes from..to with s (typing, erasing); the caret goes
// after s, with it. Text that would not fit is refused.
static void field_replace(struct field *f, size_t from, size_t to, const char *s)
{
	const size_t len = strlen(f->text), n = strlen(s);
	if (len - (to - from) + n >= sizeof f->text)
		return;
	memmove(f->text + from + n, f->text + to, len - to + 1);
	memcpy(f->text + from, s, n);
	f->caret = f->anchor = from + n;
	f->trailing = n > 0;
}

// A key in the field: the arrows one caret position on screen, with Ctrl a
// word (in a left-to-right field, left is back), Home and End to the ends;
// with Shift the anchor stays where it is. Backspace and Delete erase.
static void field_key(struct field *f, SDL_Keycode key, Uint16 mod)
{
	const int shift = (mod & KMOD_SHIFT) != 0, ctrl = (mod & KMOD_CTRL) != 0;
	size_t to = f->caret;
	int trailing = 0;
	switch (key) {
	case SDLK_LEFT:
		if (ctrl)
			to = ren_offset_prev(f->text, f->caret, REN_BY_WORD);
		else
			to = ren_offset_visual(f->font, f->text, &f->style, f->caret, f->trailing, -1, &trailing);
		break;
	case SDLK_RIGHT:
		if (ctrl)
			to = ren_offset_next(f->text, f->caret, REN_BY_WORD);
		else
			to = ren_offset_visual(f->font, f->text, &f->style, f->caret, f->trailing, +1, &trailing);
		break;
	case SDLK_HOME:
		to = 0;
		break;
	case SDLK_END:
		to = strlen(f->text);
		trailing = 1; // with the last character
		break;
	case SDLK_BACKSPACE: // the selection, or the grapheme before the caret
		if (f->caret == f->anchor)
			f->anchor = ren_offset_prev(f->text, f->caret, REN_BY_GRAPHEME);
		field_replace(f, field_sel_start(f), field_sel_end(f), "");
		return;
	case SDLK_DELETE: // the selection, or the grapheme after it
		if (f->caret == f->anchor)
			f->anchor = ren_offset_next(f->text, f->caret, REN_BY_GRAPHEME);
		field_replace(f, field_sel_start(f), field_sel_end(f), "");
		return;
	default:
		return;
	}
	f->caret = to;
	f->trailing = trailing;
	if (!shift)
		f->anchor = to;
}

// A click, or the mouse dragged from one, at window pixel (px, py): the
// caret to the boundary nearest it; a drag or Shift keeps the anchor.
static void field_click(struct field *f, int px, int py, int extend)
{
	ren_hit h;
	if (ren_hit_test(f->font, f->text, &f->style, px - f->x, py - f->y, &h) != 0)
		return;
	f->caret = h.offset;
	f->trailing = h.trailing;
	if (!extend)
		f->anchor = h.offset;
}

// Scrolls the text by whole pixels to keep the caret inside the box, then
// fills the box and the selection's rectangles and queues the text over
// them; field_draw_caret draws the caret once the text is flushed.
static void field_draw(struct field *f, ren_color bg, ren_color highlight, int H)
{
	const float pad = 6, room = f->box.w - 2 * pad;
	ren_caret_info c;
	if (ren_caret(f->font, f->text, &f->style, f->caret, f->trailing, &c) == 0) {
		if (c.x - f->scroll > room)
			f->scroll = ceilf(c.x - room);
		if (c.x - f->scroll < 0)
			f->scroll = floorf(c.x);
	}
	f->x = f->box.x + pad - f->scroll;
	fill(f->box.x, f->box.y, f->box.w, f->box.h, bg, H);
	ren_rectf r[16];
	const int n = ren_selection(f->font, f->text, &f->style, field_sel_start(f), field_sel_end(f), r, 16);
	for (int i = 0; i < n && i < 16; i++) {
		// Each rectangle's edges rounded to pixels, inside the box.
		int x0 = (int)lroundf(f->x + r[i].x), x1 = (int)lroundf(f->x + r[i].x + r[i].w);
		const int y0 = (int)lroundf(f->y + r[i].y), y1 = (int)lroundf(f->y + r[i].y + r[i].h);
		x0 = x0 < f->box.x ? f->box.x : x0;
		x1 = x1 > f->box.x + f->box.w ? f->box.x + f->box.w : x1;
		if (x1 > x0)
			fill(x0, y0, x1 - x0, y1 - y0, highlight, H);
	}
	ren_draw(f->font, f->text, f->x, f->y, &f->style);
}

// The caret a pixel wide in the pixel column holding its x; where two
// directions meet, the other direction's caret below it, half as tall.
static void field_draw_caret(const struct field *f, ren_color color, int H)
{
	ren_caret_info c;
	if (ren_caret(f->font, f->text, &f->style, f->caret, f->trailing, &c) != 0)
		return;
	const int top = (int)lroundf(f->y + c.top), bottom = (int)lroundf(f->y + c.bottom);
	const int x = (int)floorf(f->x + c.x), x2 = (int)floorf(f->x + c.x2);
	if (x >= f->box.x && x < f->box.x + f->box.w)
		fill(x, top, 1, bottom - top, color, H);
	if (c.split && x2 >= f->box.x && x2 < f->box.x + f->box.w)
		fill(x2, (top + bottom) / 2, 1, bottom - (top + bottom) / 2, color, H);
}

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
	ren_font *small = text ? ren_font_open(text, sans, 14) : nullptr;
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
	if (title == nullptr || body == nullptr || label == nullptr || small == nullptr || scripts[0] == nullptr ||
	    scripts[1] == nullptr ||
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

	// The table: a name cut with an ellipsis where it outruns its cell (its
	// wrap width), set from the cell's start edge (the right one for a
	// right-to-left name); the size right-aligned in its cell.
	static const char *const files[][2] = {
	    {"README.md", "4 KB"},
	    {"quarterly-report-final-v2.pdf", "812 KB"},
	    {"\u05ea\u05de\u05d5\u05e0\u05d5\u05ea \u05de\u05d4\u05d8\u05d9\u05d5\u05dc.zip", "1.2 GB"},
	    {"notes.txt", "9 B"},
	    {"screenshot from the demo.png", "96 KB"},
	};
	const float table_x = 338, name_w = 80, size_x = table_x + 84, size_w = 44;
	ren_style name_style = {}, size_style = {}, head_style = {};
	name_style.color = {160, 230, 160, 255};
	name_style.wrap_width = name_w;
	name_style.align = REN_ALIGN_START;
	name_style.flags = REN_ELLIPSIS;
	size_style.color = {140, 140, 160, 255};
	size_style.wrap_width = size_w;
	size_style.align = REN_ALIGN_RIGHT;
	head_style.color = size_style.color;

	// The field: text mixing Latin, a ligature (DejaVu's "ffi"), Hebrew
	// with points (graphemes of three characters) and a decomposed é.
	const ren_color field_bg = {42, 42, 58, 255}, highlight = {50, 90, 160, 255}, caret = {255, 255, 255, 255};
	struct field f = {};
	strcpy(f.text, "office \u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd cafe\u0301");
	f.caret = f.anchor = strlen(f.text);
	f.trailing = 1;
	f.font = body;
	f.box = {20, 210, 260, 30};
	f.style.color = {224, 224, 244, 255};
	f.style.clip = &f.box;
	f.style.direction = REN_DIR_LTR; // whatever its first strong character
	f.y = f.box.y + roundf((f.box.h - m.line_height) / 2);
	const SDL_Rect ime = {f.box.x, f.box.y, f.box.w, f.box.h};
	SDL_SetTextInputRect(&ime); // where an input method shows its candidates
	SDL_StartTextInput();

	for (bool quit = false; !quit;) {
		SDL_Event ev;
		while (SDL_PollEvent(&ev)) {
			switch (ev.type) {
			case SDL_QUIT:
				quit = true;
				break;
			case SDL_TEXTINPUT: // typed text (and what an input method composed)
				field_replace(&f, field_sel_start(&f), field_sel_end(&f), ev.text.text);
				break;
			case SDL_KEYDOWN:
				field_key(&f, ev.key.keysym.sym, ev.key.keysym.mod);
				break;
			case SDL_MOUSEBUTTONDOWN: {
				const SDL_Point p = {ev.button.x, ev.button.y};
				const SDL_Rect box = {f.box.x, f.box.y, f.box.w, f.box.h};
				f.dragging = ev.button.button == SDL_BUTTON_LEFT && SDL_PointInRect(&p, &box);
				if (f.dragging)
					field_click(&f, p.x, p.y, (SDL_GetModState() & KMOD_SHIFT) != 0);
				break;
			}
			case SDL_MOUSEMOTION:
				if (f.dragging && (ev.motion.state & SDL_BUTTON_LMASK))
					field_click(&f, ev.motion.x, ev.motion.y, 1);
				break;
			case SDL_MOUSEBUTTONUP:
				f.dragging = 0;
				break;
			}
		}
		glViewport(0, 0, W, H);
		glDisable(GL_SCISSOR_TEST);
		glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		// The button: a box the host fills itself.
		fill(button.x, button.y, button.w, button.h, {64, 64, 89, 255}, H);

		ren_extent e;
		ren_measure(title, "atlastext", &title_style, &e);
		ren_draw(title, "atlastext", (W - e.advance) / 2, 10, &title_style);
		ren_draw(body, paragraph, 20, 60, &body_style);
		ren_draw(body, world, 20, 140, &body_style); // a line of each
		// Longer than the button: the clip box cuts it at the button's edge.
		ren_draw(label, "Press me, or don't", 308, 217, &label_style);
		ren_draw(small, "Name", table_x, 60, &head_style);
		ren_draw(small, "Size", size_x, 60, &size_style);
		for (int i = 0; i < 5; i++) {
			ren_draw(small, files[i][0], table_x, 80 + 18 * i, &name_style);
			ren_draw(small, files[i][1], size_x, 80 + 18 * i, &size_style);
		}
		field_draw(&f, field_bg, highlight, H);
		if (ren_flush(text) != 0) {
			fprintf(stderr, "ui: %s\n", ren_strerror());
			return 1;
		}
		field_draw_caret(&f, caret, H);
		SDL_GL_SwapWindow(win);
		SDL_Delay(16);
	}

	ren_renderer_destroy(text); // its fonts too
	SDL_GL_DeleteContext(gl);
	SDL_DestroyWindow(win);
	SDL_Quit();
	return 0;
}
