#include "ren.hpp"

#include "gpu.hpp"
#include "shaders.hpp"
#include "util.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <err.h>
#include <iterator>

ren_state ren;

// Per thread, as errno is: renderers of other contexts may draw on other
// threads.
static thread_local int ren_errno = REN_SUCCESS;

#define REN_ERR_MSG(code, message) message,
constexpr const char *ren_err_msg[] = {REN_ERRORS(REN_ERR_MSG)};
#undef REN_ERR_MSG

static constexpr bool every_code_has_a_message()
{
	for (const char *m : ren_err_msg)
		if (m[0] == '\0')
			return false;
	return std::size(ren_err_msg) == REN_ERR_COUNT;
}
static_assert(every_code_has_a_message());

void ren_set_error(REN_ERR code)
{
	ren_errno = code;
}

ren_options ren_options_default(void)
{
	return ren_options{};
}

const char *ren_strerror()
{
	return ren_err_msg[(uint64_t)(int64_t)ren_errno % REN_ERR_COUNT];
}

// Shader programs

// The source is the file's bytes exactly: they carry no terminating zero,
// so their count goes beside them.
static GLuint shader_compile(const char *shader, int len, GLenum type)
{
	REN_ERR err = REN_SUCCESS;
	const GLuint s = gpu_shader(shader, len, type, true, &err);
	if (s == 0)
		ren_errno = err;
	return s;
}

// Reads and compiles one stage; the file's text is freed either way.
static GLuint shader_from_file(const char *path, GLenum type)
{
	uint8_t *text = nullptr;
	int len = 0;
	dump_file(path, &text, &len);
	if (text == nullptr) {
		ren_errno = REN_ERRNO;
		return 0;
	}
	GLuint s = shader_compile((const char *)text, len, type);
	efree(text);
	return s;
}

static GLuint link_program(GLuint vs, GLuint fs)
{
	REN_ERR err = REN_SUCCESS;
	const GLuint prog = gpu_link(vs, fs, true, &err);
	if (prog == 0 && err != REN_SUCCESS)
		ren_errno = err;
	return prog;
}

static GLuint ren_compile_program(const char *vs_path, const char *fs_path)
{
	if (vs_path == nullptr || fs_path == nullptr) {
		ren_errno = REN_INVAL;
		return 0;
	}
	const GLuint vs = shader_from_file(vs_path, GL_VERTEX_SHADER);
	const GLuint fs = vs != 0 ? shader_from_file(fs_path, GL_FRAGMENT_SHADER) : 0;
	return link_program(vs, fs);
}

// The host path's program: the program's own shaders, built in.
static GLuint host_program()
{
	const GLuint vs = shader_compile(font_vertshader_glsl, sizeof font_vertshader_glsl - 1, GL_VERTEX_SHADER);
	const GLuint fs = vs != 0 ? shader_compile(font_fragshader_glsl, sizeof font_fragshader_glsl - 1,
	                                           GL_FRAGMENT_SHADER)
	                          : 0;
	return link_program(vs, fs);
}

// Textures

// A texture of w x h texels from buf, rows aligned to 4 bytes, left bound
// to GL_TEXTURE_2D.
static GLuint texture_2d(const void *buf, int w, int h, GLint filter_up, GLint filter_down,
                         GLenum format)
{
	REN_ERR err = REN_SUCCESS;
	const GLuint tex = gpu_texture(buf, w, h, filter_up, filter_down, format, &err);
	if (tex == 0)
		ren_errno = err;
	return tex;
}

static GLuint ren_texturer_2d(const void *buf, int w, int h, GLint up, GLint down)
{
	return texture_2d(buf, w, h, up, down, GL_RED);
}

[[maybe_unused]] static GLuint ren_texturergb_2d(const void *buf, int w, int h, GLint up, GLint down)
{
	return texture_2d(buf, w, h, up, down, GL_RGB);
}

[[maybe_unused]] static GLuint ren_texturergba_2d(const void *buf, int w, int h, GLint up, GLint down)
{
	return texture_2d(buf, w, h, up, down, GL_RGBA);
}

// Rewrites the atlas's PNG ("./atlas.png" for the program), if there is
// one. A file that cannot be written does not stop drawing: the first
// failure is reported on standard error with its reason, and later ones
// only after a write has succeeded in between, so a full disk gives one
// line, not one per glyph.
static void dump_atlas()
{
	if (ren.atlas_png == nullptr)
		return;
	if (font_dump(ren.font, ren.atlas_png) == 0) {
		ren.atlas_png_failing = false;
	} else if (!ren.atlas_png_failing) {
		warn("Cannot write %s", ren.atlas_png);
		ren.atlas_png_failing = true;
	}
}

// Brings the texture up to date with the atlas after g was rasterised into
// it, and rewrites the atlas's PNG to match. The atlas texture is the one
// bound: the only one the program ever binds, and the one a host's draw
// binds for its length. The program uploads the whole atlas; a host's
// draw only g's cell, all of it, since the cell was cleared whole for g.
static int update_font_texture(const font_glyph *g)
{
	const font_atlas *a = ren.font;
	if (ren.host) {
		glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)a->width);
		glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)g->u, (GLint)g->v, (GLsizei)a->glyph_max_w,
		                (GLsizei)a->glyph_max_h, GL_RED, GL_UNSIGNED_BYTE,
		                a->atlas + (size_t)g->v * a->width + g->u);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	} else {
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)a->width, (GLsizei)a->height, GL_RED,
		                GL_UNSIGNED_BYTE, a->atlas);
	}
	dump_atlas();
	return 0;
}

// Start-up and shutdown

// Binds the text vertex buffer to GL_ARRAY_BUFFER and lays its records
// out as attributes 0 and 1 of the bound vertex array: integer data,
// converted to floats for the shader.
static void font_vertex_layout()
{
	glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, sizeof(v_text), (void *)offsetof(v_text, pos));
	glEnableVertexAttribArray(1);
	glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, sizeof(v_text), (void *)offsetof(v_text, uv));
}

// Releases what start-up has made, GPU objects first and the atlas last,
// and zeroes the record. Each step allows for what was never made, so a
// start-up that stopped part-way is released the same way. The program
// is deleted rather than left to the context, which may share it.
static void ren_release()
{
	if (ren.font != nullptr) { // GLEW's entry points are loaded from here on
		if (!ren.host) { // a host's bindings are its own, and none is ours
			glUseProgram(0);
			glBindBuffer(GL_ARRAY_BUFFER, 0);
		}
		glDeleteTextures(1, &ren.font_texture); // zero names are ignored
		glDeleteBuffers(1, &ren.font_buffer);
		glDeleteBuffers(1, &ren.font_index);
		if (ren.vao != 0) // the program's context may not have vertex arrays
			glDeleteVertexArrays(1, &ren.vao);
		glDeleteProgram(ren.font_prog);
	}
	if (ren.gl != nullptr)
		ren.gl_delete(ren.gl);
	vtstack_free(&ren.font_stack);
	vcstack_free(&ren.box_stack);
	if (ren.font != nullptr)
		font_free(ren.font);
	efree(ren.atlas_png_copy);
	ren = ren_state{};
}

// Start-up's steps on window w, each failure returning at once.
static int ren_start(void *w, const ren_window_ops *ops)
{
	ren.gl = ops->create_context(w);
	if (ren.gl == nullptr) {
		ren_errno = REN_CONTEXT;
		return -1;
	}
	ren.gl_delete = ops->delete_context;

	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	glDisable(GL_CULL_FACE);
	glDisable(GL_DEPTH_TEST);
	glEnable(GL_SCISSOR_TEST);
	glEnable(GL_TEXTURE_2D);

	// Debian's GLEW is built for GLX. On an EGL context (SDL's Wayland
	// driver, X11 with SDL_VIDEO_X11_FORCE_EGL=1) glewInit loads every GL
	// entry point, then reports that there is no GLX display: only GLX's
	// own entry points are missing, and the renderer calls none of them.
	// Not on a window shown nowhere (SDL's offscreen driver, which SDL
	// falls back to when no display answers): the program would wait
	// unseen for a quit that cannot come.
	const GLenum glew = glewInit();
	if (glew != GLEW_OK && !(glew == GLEW_ERROR_NO_GLX_DISPLAY && ops->shown())) {
		ren_errno = REN_GLEW;
		return (int)glew;
	}

	ren.trace = true;
	ren.atlas_png = "./atlas.png";
	ren.font = font_init();
	if (ren.font == nullptr || font_load(ren.font, "./monospace.ttf", 12) != 0) {
		ren_errno = REN_FONT;
		return -1;
	}
	dump_atlas();

	ren.font_texture = ren_texturer_2d(ren.font->atlas, (int)ren.font->width,
	                                   (int)ren.font->height, GL_LINEAR, GL_LINEAR);
	if (ren.font_texture == 0)
		return -1;
	ren.font_prog = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
	if (ren.font_prog == 0)
		return -1;

	ren.font_stack = vtstack_init();
	ren.box_stack = vcstack_init();

	glGenBuffers(1, &ren.font_buffer);
	glGenBuffers(1, &ren.font_index);
	if (ren.font_buffer == 0 || ren.font_index == 0) {
		ren_errno = REN_BUFFER;
		return -1;
	}
	font_vertex_layout();
	glBindBuffer(GL_ARRAY_BUFFER, 0);

	ren.viewsize_loc = glGetUniformLocation(ren.font_prog, "viewsize");
	if (ren.viewsize_loc == -1) {
		ren_errno = REN_UNIFORM;
		return -1;
	}
	int width, height;
	ops->window_size(w, &width, &height);
	ren_update_viewport(width, height);

	glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	return 0;
}

int ren_init_window(void *w, const ren_window_ops *ops)
{
	if (w == nullptr) {
		ren_errno = REN_INVAL;
		return -1;
	}
	if (ren.font != nullptr) {
		ren_errno = REN_STARTED;
		return -1;
	}
	const int r = ren_start(w, ops);
	if (r != 0)
		ren_release(); // so that the caller may report it and try again
	return r;
}

int ren_update_viewport(int w, int h)
{
	if (ren.font == nullptr) {
		ren_errno = REN_NOT_STARTED;
		return -1;
	}
	glViewport(0, 0, w, h);
	if (ren.host) // a host's draw takes the view size from the viewport
		return 0;
	glUseProgram(ren.font_prog);
	glUniform2i(ren.viewsize_loc, w, h);
	glUseProgram(0);
	return 0;
}

int ren_free()
{
	ren_release();
	return 0;
}

// Text drawing

// Makes the element buffer cover at least n glyphs: corners 0 1 2 and
// 0 2 3 of each, which fill the rectangle the four corners span. 0, or -1
// with errno set when the indices cannot be made (ENOMEM); the GL's own
// failure to store them is for the caller's check.
static int font_index_reserve(int n)
{
	if (n <= ren.font_index_glyphs)
		return 0;
	int64_t cap = ren.font_index_glyphs > 0 ? ren.font_index_glyphs : 256;
	while (cap < n)
		cap *= 2;

	GLuint *idx = (GLuint *)malloc((size_t)cap * 6 * sizeof *idx);
	if (idx == nullptr) {
		errno = ENOMEM;
		return -1;
	}
	for (GLuint g = 0; g < (GLuint)cap; g++) {
		const GLuint c = 4 * g;
		GLuint *q = &idx[6 * g];
		q[0] = c, q[1] = c + 1, q[2] = c + 2;
		q[3] = c, q[4] = c + 2, q[5] = c + 3;
	}
	glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)cap * 6 * sizeof *idx, idx, GL_STATIC_DRAW);
	free(idx);
	ren.font_index_glyphs = (int)cap;
	return 0;
}

// Draws every glyph on the text stack in one call. 0, or -1 with errno
// ENOMEM, and nothing drawn, when the indices cannot be made or the GL
// cannot store the vertices or indices.
static int ren_draw_font_stack()
{
	const int glyphs = ren.font_stack.idx / 4;
	int r = 0;
	glUseProgram(ren.font_prog);
	glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
	glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)ren.font_stack.idx * sizeof(v_text),
	             ren.font_stack.items, GL_DYNAMIC_DRAW);
	if (glyphs > 0) {
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ren.font_index);
		r = font_index_reserve(glyphs);
		// One look at the GL's error flag after both uploads; an index
		// buffer that could not be stored is made again next time.
		if (r == 0 && gpu_out_of_memory(&ren.gl_error)) {
			ren.font_index_glyphs = 0;
			errno = ENOMEM;
			r = -1;
		}
		if (r == 0)
			glDrawElements(GL_TRIANGLES, 6 * glyphs, GL_UNSIGNED_INT, nullptr);
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
	}
	glBindBuffer(GL_ARRAY_BUFFER, 0);
	glUseProgram(0);
	return r;
}

// The box is given from the viewport's top-left like the pen; glScissor
// counts window rows from the bottom.
static void set_scissor(int x, int y, int w, int h)
{
	GLint view[4];
	glGetIntegerv(GL_VIEWPORT, view);
	// Summed in 64 bits and cut to a range past any viewport, so that a box
	// at the int range's ends (INT_MAX sides: no bound) cuts as it says.
	const int64_t far = int64_t{1} << 30;
	const int64_t left = (int64_t)view[0] + x, bottom = (int64_t)view[1] + view[3] - y - h;
	const int64_t x0 = std::clamp(left, -far, far), x1 = std::clamp(left + w, -far, far);
	const int64_t y0 = std::clamp(bottom, -far, far), y1 = std::clamp(bottom + h, -far, far);
	glScissor((GLint)x0, (GLint)y0, (GLsizei)(x1 - x0), (GLsizei)(y1 - y0));
}

// The atlas cells the glyphs on the text stack are drawn from, one bit a
// cell, brought up to date only when a new glyph asks: a draw with no new
// glyph pays nothing for it, and one with many looks at each glyph once.
struct stack_cells {
	uint64_t bits[CACHE_SLOTS / 64];
	int seen; // corners of the stack already counted in bits
};

// Whether a glyph on the stack was drawn from the cell at (u, v). Corner 4
// of each glyph holds its cell's top-left texel.
static bool stack_uses_cell(stack_cells *c, uint32_t u, uint32_t v)
{
	const uint32_t cw = ren.font->glyph_max_w, ch = ren.font->glyph_max_h;
	const uint32_t per_row = ren.font->width / cw;
	for (; c->seen < ren.font_stack.idx; c->seen += 4) {
		const vec2_i uv = ren.font_stack.items[c->seen + 3].uv;
		const uint32_t cell = (uint32_t)uv.v / ch * per_row + (uint32_t)uv.u / cw;
		c->bits[cell / 64] |= uint64_t{1} << (cell % 64);
	}
	const uint32_t cell = v / ch * per_row + u / cw;
	return (c->bits[cell / 64] >> (cell % 64) & 1) != 0;
}

// Appends label and v in decimal, as %d writes it.
template <size_t N>
static char *put_field(char *p, const char (&label)[N], int32_t v)
{
	memcpy(p, label, N - 1);
	p += N - 1;
	return std::to_chars(p, p + 11, v).ptr; // "-2147483648" is the longest
}

// Trace lines collect here and go to standard output in blocks: one
// write call per line was a large share of drawing a cached glyph.
struct trace_buf {
	char data[4096];
	size_t len;
};

static void trace_flush(trace_buf *t)
{
	fwrite(t->data, 1, t->len, stdout);
	t->len = 0;
}

// Appends "g: u=%d v=%d w=%d h=%d a=%d x=%d y=%d\n" for g without printf,
// whose format parsing was most of the cost of a cached glyph.
static void trace_glyph(trace_buf *t, const font_glyph *g)
{
	if (sizeof t->data - t->len < 96) // the longest line is under 90 bytes
		trace_flush(t);
	char *line = t->data + t->len;
	char *p = put_field(line, "g: u=", (int32_t)g->u);
	p = put_field(p, " v=", (int32_t)g->v);
	p = put_field(p, " w=", (int32_t)g->w);
	p = put_field(p, " h=", (int32_t)g->h);
	p = put_field(p, " a=", (int32_t)g->a);
	p = put_field(p, " x=", (int32_t)g->x);
	p = put_field(p, " y=", (int32_t)g->y);
	*p++ = '\n';
	t->len += (size_t)(p - line);
}

// The pen moves in 64 bits and stops this far out, far past any viewport,
// so no string and no font's advances can overflow it.
constexpr int64_t PEN_MAX = int64_t{1} << 40;

static int64_t pen_move(int64_t pen, int64_t by)
{
	pen += by;
	return pen > PEN_MAX ? PEN_MAX : pen < -PEN_MAX ? -PEN_MAX : pen;
}

// A corner coordinate as the vertex holds it: one past the int range is
// off every screen, and clamped to its edge stays off it.
static int32_t corner(int64_t v)
{
	return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

static int push_corners(const font_glyph *g, int64_t gx, int64_t gy)
{
	const int64_t left = gx + (int32_t)g->x, top = gy + (int32_t)g->y;
	const int32_t x0 = corner(left), y0 = corner(top);
	const int32_t x1 = corner(left + g->w), y1 = corner(top + g->h);
	const int u0 = (int)g->u, v0 = (int)g->v;
	const int u1 = u0 + (int)g->w, v1 = v0 + (int)g->h;
	const v_text corners[4] = {
		{{{x0}, {y1}}, {{u0}, {v1}}},
		{{{x1}, {y1}}, {{u1}, {v1}}},
		{{{x1}, {y0}}, {{u1}, {v0}}},
		{{{x0}, {y0}}, {{u0}, {v0}}},
	};
	for (const v_text &c : corners)
		if (vtstack_push(&ren.font_stack, &c) != 0)
			return -1;
	return 0;
}

// Ends a draw that failed with code: the trace so far is written, and
// the corners this string pushed from start on are dropped undrawn.
static int render_failed(trace_buf *t, int start, REN_ERR code)
{
	const int saved = errno; // for REN_ERRNO, whatever writing does to it
	trace_flush(t);
	errno = saved;
	ren_errno = code;
	ren.font_stack.idx = start;
	return -1;
}

static int draw_string(const char *str, int x, int y, int w, int h);

// Draws str within the draw budget for new glyphs, charged with what each
// one moves: its upload (the whole atlas for the program, its cell for a
// host) and the rows of the atlas's PNG its cell rewrites.
static int render_text(const char *str, int x, int y, int w, int h)
{
	const font_atlas *a = ren.font;
	uint64_t moved = ren.host ? (uint64_t)a->glyph_max_w * a->glyph_max_h : (uint64_t)a->width * a->height;
	if (ren.atlas_png != nullptr)
		moved += (uint64_t)a->width * a->glyph_max_h;
	font_draw_begin(ren.font, moved);
	const int r = draw_string(str, x, y, w, h);
	font_draw_end(ren.font);
	return r;
}

static int draw_string(const char *str, int x, int y, int w, int h)
{
	int start = ren.font_stack.idx;
	int64_t gx = x, gy = y;
	trace_buf trace;
	trace.len = 0;
	stack_cells cells = {};

	for (size_t off = 0;;) {
		uint_least32_t cp;
		const size_t n = grapheme_decode_utf8(str + off, SIZE_MAX, &cp);
		if (n == 0 || cp == 0)
			break;

		int updated;
		const font_glyph *g = font_get_glyph_texture(ren.font, cp, &updated);
		if (g == nullptr)
			return render_failed(&trace, start, REN_FONT);
		if (updated) {
			// The cache may hand a new glyph a cell that this string
			// already drew from: draw those corners from the texture as
			// it still is before the upload overwrites the cell.
			if (stack_uses_cell(&cells, g->u, g->v)) {
				set_scissor(x, y, w, h);
				if (ren_draw_font_stack() != 0)
					return render_failed(&trace, start, REN_ERRNO);
				vtstack_clear(&ren.font_stack);
				start = 0;
				cells = stack_cells{};
			}
			if (update_font_texture(g) != 0)
				return render_failed(&trace, start, REN_TEXTURE);
		}
		if (ren.trace)
			trace_glyph(&trace, g);

		if (push_corners(g, gx, gy) != 0)
			return render_failed(&trace, start, REN_ERRNO);
		// Deliberately the bitmap's width plus the advance, not the
		// advance alone as typesetting has it: the spacing this renderer
		// has always drawn, kept so that frames come out as they always
		// have. Glyphs stand further apart than the font intends, each by
		// its own ink width; a space, which has none, moves by its advance.
		gx = pen_move(gx, (int64_t)g->w + (int32_t)g->a);
		if (cp == '\n')
			gy = pen_move(gy, ren.font->glyph_max_h);
		off += n;
	}

	trace_flush(&trace);
	set_scissor(x, y, w, h);
	if (ren_draw_font_stack() != 0)
		return render_failed(&trace, start, REN_ERRNO);
	vtstack_clear(&ren.font_stack);
	return 0;
}

// The host entry

// Binds what a draw draws with, after host_save (which left the atlas's
// unit active), as the program's start-up and draw leave it.
static void host_bind(const gpu_state *s)
{
	gpu_neutral(&ren.caps, s);
	glBindTexture(GL_TEXTURE_2D, ren.font_texture);
	glBindSampler(GPU_ATLAS_UNIT - GL_TEXTURE0, 0);
	glBindVertexArray(ren.vao);
	glEnable(GL_SCISSOR_TEST);
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	glBlendEquation(GL_FUNC_ADD);
	GLint view[4];
	glGetIntegerv(GL_VIEWPORT, view);
	glUseProgram(ren.font_prog);
	glUniform2i(ren.viewsize_loc, view[2], view[3]);
}

// The GL objects of a host's renderer, made with host_save's unit active.
static int host_objects(const ren_options *o)
{
	// An atlas wider or taller than the GL's textures is the size's fault
	// as much as a cell too large is.
	GLint max = 0;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
	if (ren.font->width > (uint32_t)max || ren.font->height > (uint32_t)max) {
		ren_errno = REN_FONT_SIZE;
		errno = ERANGE;
		return -1;
	}
	ren.font_texture = ren_texturer_2d(ren.font->atlas, (int)ren.font->width,
	                                   (int)ren.font->height, GL_LINEAR, GL_LINEAR);
	if (ren.font_texture == 0)
		return -1;
	ren.font_prog = host_program();
	if (ren.font_prog == 0)
		return -1;

	glGenVertexArrays(1, &ren.vao);
	glGenBuffers(1, &ren.font_buffer);
	glGenBuffers(1, &ren.font_index);
	if (ren.vao == 0 || ren.font_buffer == 0 || ren.font_index == 0) {
		ren_errno = REN_BUFFER;
		return -1;
	}
	glBindVertexArray(ren.vao);
	font_vertex_layout();

	ren.viewsize_loc = glGetUniformLocation(ren.font_prog, "viewsize");
	ren.color_loc = glGetUniformLocation(ren.font_prog, "text_color");
	if (ren.viewsize_loc == -1 || ren.color_loc == -1) {
		ren_errno = REN_UNIFORM;
		return -1;
	}
	glUseProgram(ren.font_prog);
	glUniform4f(ren.color_loc, o->color[0] / 255.0f, o->color[1] / 255.0f, o->color[2] / 255.0f,
	            o->color[3] / 255.0f);
	return 0;
}

// Whether the host's GL can take a draw (gpu_busy): 0, or -1 with the code.
static int host_gl_busy()
{
	const REN_ERR e = gpu_busy(&ren.caps);
	if (e == REN_SUCCESS)
		return 0;
	ren_errno = e;
	return -1;
}

static int host_start(const ren_options *o)
{
	ren.host = true;
	ren.trace = o->trace;
	if (o->atlas_png != nullptr) {
		const size_t n = strlen(o->atlas_png) + 1;
		ren.atlas_png_copy = (char *)memcpy(emalloc(n), o->atlas_png, n);
		ren.atlas_png = ren.atlas_png_copy;
	}
	// Also when no context is current; an EGL context's missing GLX
	// display is no failure, as for ren_init.
	const GLenum glew = glewInit();
	if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
		ren_errno = REN_GLEW;
		return -1;
	}
	if (!GLEW_VERSION_3_3) {
		ren_errno = REN_GL_VERSION;
		return -1;
	}
	gpu_read_caps(&ren.caps);
	if (host_gl_busy() != 0)
		return -1;

	uint8_t *file;
	int file_size;
	if (read_file(o->font_path, &file, &file_size) != 0) {
		ren_errno = REN_FONT_FILE;
		return -1;
	}
	ren.font = font_init();
	if (font_load_bytes(ren.font, file, file_size, o->pixel_size) != 0) {
		ren_errno = errno == ERANGE ? REN_FONT_SIZE : REN_FONT;
		return -1;
	}
	dump_atlas();
	ren.font_stack = vtstack_init();
	ren.box_stack = vcstack_init();

	gpu_clear_errors(); // the host's, or GLEW's
	ren.gl_error = false;
	gpu_state saved;
	gpu_save(&ren.caps, &saved);
	gpu_neutral(&ren.caps, &saved);
	int r = host_objects(o);
	gpu_restore(&ren.caps, &saved);
	if (gpu_failed(&ren.gl_error) && r == 0) {
		ren_errno = REN_GL;
		r = -1;
	}
	return r;
}

int ren_init_host(const ren_options *opts)
{
	if (ren.font != nullptr) {
		ren_errno = REN_STARTED;
		return -1;
	}
	if (opts == nullptr || opts->font_path == nullptr || opts->pixel_size < 1) {
		ren_errno = REN_INVAL;
		return -1;
	}
	const int r = host_start(opts);
	if (r != 0) {
		const int saved = errno; // for REN_FONT_FILE
		ren_release();
		errno = saved;
	}
	return r;
}

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
	(void)size;
	if (ren.font == nullptr) {
		ren_errno = REN_NOT_STARTED;
		return -1;
	}
	if (w < 0 || h < 0) { // a box glScissor refuses; an empty one draws nothing
		ren_errno = REN_INVAL;
		return -1;
	}
	if (!ren.host)
		return render_text(str, x, y, w, h);
	if (host_gl_busy() != 0)
		return -1;

	gpu_clear_errors(); // the host's
	ren.gl_error = false;
	gpu_state saved;
	gpu_save(&ren.caps, &saved);
	host_bind(&saved);
	int r = render_text(str, x, y, w, h);
	gpu_restore(&ren.caps, &saved);
	if (gpu_failed(&ren.gl_error) && r == 0) {
		ren_errno = REN_GL;
		r = -1;
	}
	return r;
}
