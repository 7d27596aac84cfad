/*
 * Draws the quads queued on a renderer's fonts with one shared program, vertex array and pair of
 * buffers. ren_flush checks the context, then flush saves the host's GL state, puts the fonts'
 * vertices one after another in one buffer and hands each font to flush_font. There upload brings
 * the font's texture up to date before draw_quads samples it. The offset of a font's vertices is
 * counted twice, once to fill the buffer and once to draw, so both loops must walk the fonts in
 * the same order.
 */
#include "flush.hpp"

#include "atlas.hpp"
#include "error.hpp"
#include "gpu.hpp"
#include "renderer.hpp"
#include "shaders.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

static void fail(REN_ERR code)
{
	ren_set_error(code);
}

// On failure the objects already made stay in r, for flush_delete_objects to delete.
int flush_make_objects(ren_renderer *r)
{
	REN_ERR err = REN_SUCCESS;
	const GLuint vs = gpu_shader(text_vertshader_glsl, sizeof text_vertshader_glsl - 1, GL_VERTEX_SHADER, false, &err);
	const GLuint fs = vs != 0 ? gpu_shader(text_fragshader_glsl, sizeof text_fragshader_glsl - 1,
	                                       GL_FRAGMENT_SHADER, false, &err)
	                          : 0;
	r->program = gpu_link(vs, fs, false, &err); // a library prints nothing
	if (r->program == 0) {
		fail(err);
		return -1;
	}
	glGenVertexArrays(1, &r->vao);
	glGenBuffers(1, &r->vertices);
	glGenBuffers(1, &r->indices);
	if (r->vao == 0 || r->vertices == 0 || r->indices == 0) {
		fail(REN_BUFFER);
		return -1;
	}
	glBindVertexArray(r->vao);
	glBindBuffer(GL_ARRAY_BUFFER, r->vertices);
	// The vertex array records this binding, so it must be bound first; binding it alone at a
	// flush then brings the indices back.
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->indices);
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(atlas_vertex), (void *)offsetof(atlas_vertex, x));
	glEnableVertexAttribArray(1);
	// Not normalised, so the shader gets u and v as whole numbers up to 65535, while the colour's
	// bytes below are scaled to 0 to 1.
	glVertexAttribPointer(1, 2, GL_UNSIGNED_SHORT, GL_FALSE, sizeof(atlas_vertex), (void *)offsetof(atlas_vertex, u));
	glEnableVertexAttribArray(2);
	glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(atlas_vertex), (void *)offsetof(atlas_vertex, color));
	r->viewsize_loc = glGetUniformLocation(r->program, "viewsize");
	if (r->viewsize_loc == -1) {
		fail(REN_UNIFORM);
		return -1;
	}
	return 0;
}

void flush_delete_objects(ren_renderer *r)
{
	glDeleteProgram(r->program); // zero names are ignored
	if (r->vao != 0)
		glDeleteVertexArrays(1, &r->vao);
	glDeleteBuffers(1, &r->vertices);
	glDeleteBuffers(1, &r->indices);
}

// Flushing

// Makes the index buffer cover n quads: corners 0 1 2 and 0 2 3 of each.
static void reserve_indices(ren_renderer *r, int n)
{
	if (n <= r->index_quads)
		return;
	// Doubling from 1024 takes 3000 quads to 4096. flush's limit on quads keeps cap at 2^29 or
	// less, so neither it nor 4 * q overflows.
	int cap = std::max(r->index_quads, 1024);
	while (cap < n)
		cap *= 2;
	std::vector<GLuint> idx((size_t)cap * 6);
	for (GLuint q = 0; q < (GLuint)cap; q++) {
		// Quad 1 gets 4 5 6 and 4 6 7.
		const GLuint c = 4 * q;
		GLuint *i = &idx[6 * (size_t)q];
		i[0] = c, i[1] = c + 1, i[2] = c + 2, i[3] = c, i[4] = c + 2, i[5] = c + 3;
	}
	glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(idx.size() * sizeof(GLuint)), idx.data(), GL_STATIC_DRAW);
	r->index_quads = cap;
}

// Uploads rows y0 to y1 of atlas pixels (width wide) to the bound texture,
// making it anew at height rows when it has another height.
static void upload(ren_font *f, const uint8_t *pixels, int height, int y0, int y1)
{
	if (f->texture == 0) {
		glGenTextures(1, &f->texture);
		glBindTexture(GL_TEXTURE_2D, f->texture);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	}
	glBindTexture(GL_TEXTURE_2D, f->texture);
	// New storage has no contents, so a change of height sends the whole atlas, whatever rows were
	// asked for. At the same height an empty range only binds the texture.
	if (f->texture_height != height) {
		glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, f->width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
		f->texture_height = height;
	} else if (y0 < y1) {
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y0, f->width, y1 - y0, GL_RED, GL_UNSIGNED_BYTE,
		                pixels + (size_t)y0 * (size_t)f->width);
	}
}

// Draws the font's quads from first to end, the vertex buffer holding the
// renderer's queue from base on.
static void draw_quads(size_t base, size_t first, size_t end)
{
	// The indices are read from 0 each time and the base vertex shifts them: with base 8 and first
	// 3, index 0 means vertex 20.
	if (end > first)
		glDrawElementsBaseVertex(GL_TRIANGLES, (GLsizei)((end - first) * 6), GL_UNSIGNED_INT, nullptr,
		                         (GLint)(base + first * 4));
}

static void flush_font(ren_font *f, size_t base)
{
	const size_t quads = f->queue.size() / 4;
	size_t first = 0;
	if (!f->segments.empty()) {
		// Each segment's glyphs written again where they sat.
		for (const atlas_segment &s : f->segments) {
			// GL keeps the order of uploads and draws, so each segment's quads sample its own
			// glyphs before the next segment overwrites them.
			upload(f, f->atlas.data(), f->height, 0, 0); // bound, at the atlas's height
			// The bitmaps' rows are packed: at an alignment of 4, a row 5 bytes wide would be read
			// as 8.
			glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
			for (const atlas_place &p : s.glyphs)
				if (const uint8_t *bitmap = atlas_place_bitmap(f, &s, &p))
					glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y, p.w, p.h, GL_RED, GL_UNSIGNED_BYTE, bitmap);
			glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
			const size_t end = std::min(s.end, quads);
			draw_quads(base, first, end);
			first = std::max(first, end);
		}
		f->dirty_y0 = 0, f->dirty_y1 = f->height; // the texture holds the last segment's glyphs
	}
	upload(f, f->atlas.data(), f->height, f->dirty_y0, f->dirty_y1);
	// An empty range, first row past last, until a glyph is written again.
	f->dirty_y0 = f->height, f->dirty_y1 = 0;
	draw_quads(base, first, quads);
}

// Empties every font's queue and lets the glyphs drawn be reclaimed.
static void end_batch(ren_renderer *r)
{
	for (ren_font *f : r->fonts)
		atlas_end_batch(f);
}

static int flush(ren_renderer *r)
{
	size_t quads = 0;
	for (const ren_font *f : r->fonts)
		quads += f->queue.size() / 4;
	// Keeps six indices a quad within the int that a draw call's count takes: at most 357,913,941
	// quads.
	if (quads > (size_t)INT32_MAX / 6) {
		errno = ENOMEM;
		fail(REN_ERRNO);
		return -1;
	}
	flush_delete_dead_textures(r);
	gpu_clear_errors(); // the host's
	r->gl_error = false;
	gpu_state saved;
	gpu_save(&r->caps, &saved);
	gpu_neutral(&r->caps, &saved);
	// A sampler object would override the filter and wrap modes set on the texture. The call takes
	// a unit's number, not its enum.
	glBindSampler(GPU_ATLAS_UNIT - GL_TEXTURE0, 0);
	glBindVertexArray(r->vao);
	glDisable(GL_SCISSOR_TEST); // the clip boxes are cut on the CPU
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	glBlendEquation(GL_FUNC_ADD);
	glUseProgram(r->program);
	GLint view[4];
	glGetIntegerv(GL_VIEWPORT, view);
	glUniform2f(r->viewsize_loc, (float)view[2], (float)view[3]);

	int result = 0;
	if (quads > 0) {
		glBindBuffer(GL_ARRAY_BUFFER, r->vertices);
		// Where one font drew, its quads go with the buffer's new storage;
		// else into it a font at a time.
		const ren_font *only = nullptr;
		for (const ren_font *f : r->fonts)
			if (f->queue.size() == 4 * quads)
				only = f;
		glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(quads * 4 * sizeof(atlas_vertex)),
		             only != nullptr ? only->queue.data() : nullptr, GL_STREAM_DRAW);
		size_t base = 0;
		for (const ren_font *f : r->fonts) {
			if (only == nullptr && !f->queue.empty())
				glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)(base * sizeof(atlas_vertex)),
				                (GLsizeiptr)(f->queue.size() * sizeof(atlas_vertex)), f->queue.data());
			// base counts vertices, not quads or bytes.
			base += f->queue.size();
		}
		reserve_indices(r, (int)quads);
		if (gpu_out_of_memory(&r->gl_error)) {
			// The index buffer's contents can't be relied on now, so the next flush with quads
			// fills it anew.
			r->index_quads = 0;
			errno = ENOMEM;
			fail(REN_ERRNO);
			result = -1;
		}
	}
	size_t base = 0;
	for (ren_font *f : r->fonts) {
		// A font with nothing queued still comes here to have new rows uploaded. After a failure
		// above, its dirty rows are kept for a later flush.
		if (result == 0 && (!f->queue.empty() || f->dirty_y0 < f->dirty_y1 || f->texture == 0))
			flush_font(f, base);
		base += f->queue.size();
	}
	gpu_restore(&r->caps, &saved);
	// The check runs even after a failure, but the first code set is kept.
	if (gpu_failed(&r->gl_error) && result == 0) {
		fail(REN_GL);
		result = -1;
	}
	return result;
}

int ren_flush(ren_renderer *r)
{
	if (r == nullptr) {
		fail(REN_INVAL);
		return -1;
	}
	int result;
	REN_ERR busy = gpu_in_context(&r->context, &r->egl); // before any GL call
	if (busy == REN_SUCCESS)
		busy = gpu_busy(&r->caps);
	if (busy != REN_SUCCESS) {
		fail(busy);
		result = -1;
	} else {
		try {
			result = flush(r);
		} catch (const std::bad_alloc &) {
			errno = ENOMEM;
			fail(REN_ERRNO);
			result = -1;
		}
	}
	// Reached on failure too: quads that could not be drawn are dropped, not kept for the next
	// flush.
	end_batch(r);
	return result;
}

void flush_delete_texture(ren_font *f)
{
	if (f->texture != 0)
		glDeleteTextures(1, &f->texture);
	f->texture = 0;
}

void flush_delete_dead_textures(ren_renderer *r)
{
	if (!r->dead_textures.empty())
		glDeleteTextures((GLsizei)r->dead_textures.size(), r->dead_textures.data());
	// GL may hand out a deleted name again, so a name left here could later delete a live texture.
	r->dead_textures.clear();
}
