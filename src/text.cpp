#include "text.hpp"

#include "glyph.hpp"
#include "gpu.hpp"
#include "ren.hpp"
#include "sfnt.hpp"
#include "shaders.hpp"
#include "truetype.hpp"
#include "util.hpp"

#include <GL/glew.h>
#include <hb.h>
#include <hb-ot.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

// A font file, read and checked once per renderer however many sizes of
// it are open.
struct text_face {
	char *path;    // null for a font given in memory
	uint8_t *file; // the whole file, which stb_truetype reads
	int size;
	stbtt_fontinfo stb;
	sfnt_tables tables;
	hb_face_t *hb;    // HarfBuzz's face of the same bytes
	uint32_t lookups; // its GSUB's and GPOS's lookups
	int users;        // fonts open on it
};

// A glyph of a font: where its bitmap sits in the atlas and how it is
// placed from the pen.
struct text_glyph {
	uint32_t index;       // glyph index, the cache's key
	uint16_t x, y, w, h;  // its bitmap's texels; w or h 0: no ink, no place
	int16_t left, top;    // the bitmap's top-left from the pen on the baseline
	uint16_t ink_x0, ink_y0, ink_x1, ink_y1; // the bitmap's lit texels, within it
	float advance;        // pixels
	bool placed;          // holds its texels in the atlas (or has no ink)
	uint64_t drawn;       // the font's mark when last drawn
	int32_t older, newer; // the list of placed glyphs, least recently drawn first
};

// A stretch of free texels on a shelf.
struct text_span {
	uint16_t x, w;
};

// Quads of a batch that were laid out before the atlas overflowed, drawn
// from the atlas as it was then.
struct text_segment {
	size_t end;                 // quads before this index in the font's queue
	std::vector<uint8_t> atlas; // the atlas then, whole
	int height;
};

// One corner of a glyph's quad: the GPU reads four of these a glyph.
struct text_vertex {
	float x, y;       // pixels from the viewport's top-left, y down
	uint16_t u, v;    // atlas texels
	uint8_t color[4]; // not premultiplied
};
static_assert(sizeof(text_vertex) == 16 && offsetof(text_vertex, u) == 8 && offsetof(text_vertex, color) == 12);

struct ren_font;

// A glyph laid out: its pen from the text's (x, y), in pixels, y down.
struct text_laid {
	ren_font *font;
	uint32_t index, cluster;
	double x, y; // where the bitmap's origin goes, before rounding
	float advance;
};

// A layout kept for drawing the same text in the same style again: the
// glyphs relative to the pen, and the text's extent but its ink.
struct text_layout {
	std::vector<text_laid> glyphs;
	ren_extent extent;
};

struct ren_font {
	ren_renderer *r;
	text_face *face;
	int pixel_size;
	float scale, ascent; // font units to pixels; the hhea ascender in pixels
	float descent, line_gap; // the hhea descender (negative) and line gap in pixels
	hb_font_t *hb;           // HarfBuzz's font, in font units
	std::vector<ren_font *> fallbacks;
	std::unordered_map<std::string, text_layout> layouts; // laid out lately
	uint32_t raster_limit; // the rasteriser's work one glyph may ask, at this size

	// The atlas: shelves of shelf_h texels, width x height of them in
	// memory, growing by doubling its height up to max_height.
	std::vector<uint8_t> atlas;
	int width, height, max_height, shelf_h, max_w;
	std::vector<std::vector<text_span>> shelves; // free spans of each shelf in use
	int dirty_y0, dirty_y1; // rows written since the last upload
	GLuint texture;
	int texture_height; // the texture's height, 0 before it is made

	std::vector<text_glyph> glyphs;
	std::unordered_map<uint32_t, int32_t> by_index;
	int32_t oldest, newest; // the ends of the list of placed glyphs
	int placed;
	uint64_t mark; // glyphs drawn with this mark keep their place until it moves
	uint64_t rasterised;

	std::vector<text_vertex> queue; // four corners a glyph, until the flush
	std::vector<text_segment> segments;
	std::vector<uint8_t> bitmap;       // scratch for one glyph
	font_draw_cost spent, draw_budget; // the draw's work and bytes so far, and its budgets
};

struct ren_renderer {
	gpu_caps caps;
	GLuint program, vao, vertices, indices;
	GLint viewsize_loc;
	int index_quads; // quads the index buffer covers
	size_t atlas_limit;
	std::vector<text_face *> faces;
	std::vector<ren_font *> fonts;
	bool gl_error; // a GL error of the flush's own, read on the way
	hb_buffer_t *buffer; // shaping's, reused
};

constexpr size_t TEXT_ATLAS_LIMIT = 16u << 20;
constexpr size_t TEXT_ATLAS_LIMIT_MIN = 64u << 10;
constexpr int TEXT_MAX_PIXEL_SIZE = 256;
// The style of a draw given none: white, no clip, every default.
constexpr ren_style TEXT_WHITE = {{255, 255, 255, 255}, nullptr, 0, 0, 0, 0, nullptr};
// Layouts a font keeps; past it, it starts again.
constexpr size_t TEXT_LAYOUTS_KEPT = 512;
// A shelf or glyph taller or wider than this is no text font's at any
// size the handles open: DejaVuMathTeXGyre's box is 4.5 times its size.
constexpr int TEXT_MAX_SHELF = 2048;

static void fail(REN_ERR code)
{
	ren_set_error(code);
}

// Renderers

// The program, vertex array and buffers of a renderer, made with the
// host's state saved and set aside.
static int make_objects(ren_renderer *r)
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
	glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->indices);
	glEnableVertexAttribArray(0);
	glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(text_vertex), (void *)offsetof(text_vertex, x));
	glEnableVertexAttribArray(1);
	glVertexAttribPointer(1, 2, GL_UNSIGNED_SHORT, GL_FALSE, sizeof(text_vertex), (void *)offsetof(text_vertex, u));
	glEnableVertexAttribArray(2);
	glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(text_vertex), (void *)offsetof(text_vertex, color));
	r->viewsize_loc = glGetUniformLocation(r->program, "viewsize");
	if (r->viewsize_loc == -1) {
		fail(REN_UNIFORM);
		return -1;
	}
	return 0;
}

static void delete_objects(ren_renderer *r)
{
	glDeleteProgram(r->program); // zero names are ignored
	if (r->vao != 0)
		glDeleteVertexArrays(1, &r->vao);
	glDeleteBuffers(1, &r->vertices);
	glDeleteBuffers(1, &r->indices);
}

ren_renderer *ren_renderer_create(void)
{
	// Also when no context is current; an EGL context's missing GLX
	// display is no failure.
	const GLenum glew = glewInit();
	if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
		fail(REN_GLEW);
		return nullptr;
	}
	if (!GLEW_VERSION_3_3) {
		fail(REN_GL_VERSION);
		return nullptr;
	}
	ren_renderer *r = new ren_renderer{};
	r->atlas_limit = TEXT_ATLAS_LIMIT;
	r->buffer = hb_buffer_create();
	gpu_read_caps(&r->caps);
	const REN_ERR busy = gpu_busy(&r->caps);
	if (busy != REN_SUCCESS) {
		fail(busy);
		hb_buffer_destroy(r->buffer);
		delete r;
		return nullptr;
	}
	gpu_clear_errors(); // the host's, or GLEW's
	gpu_state saved;
	gpu_save(&r->caps, &saved);
	gpu_neutral(&r->caps, &saved);
	int ok = make_objects(r);
	gpu_restore(&r->caps, &saved);
	if (ok == 0 && gpu_failed(&r->gl_error)) {
		fail(REN_GL);
		ok = -1;
	}
	if (ok != 0) {
		delete_objects(r);
		hb_buffer_destroy(r->buffer);
		delete r;
		return nullptr;
	}
	return r;
}

static void face_release(ren_renderer *r, text_face *face)
{
	if (--face->users > 0)
		return;
	r->faces.erase(std::find(r->faces.begin(), r->faces.end(), face));
	hb_face_destroy(face->hb);
	efree(face->path);
	efree(face->file);
	delete face;
}

void ren_renderer_destroy(ren_renderer *r)
{
	if (r == nullptr)
		return;
	while (!r->fonts.empty())
		ren_font_close(r->fonts.back());
	delete_objects(r);
	hb_buffer_destroy(r->buffer);
	delete r;
}

int ren_renderer_set_atlas_limit(ren_renderer *r, size_t bytes)
{
	if (r == nullptr || bytes < TEXT_ATLAS_LIMIT_MIN) {
		fail(REN_INVAL);
		return -1;
	}
	r->atlas_limit = bytes;
	return 0;
}

size_t text_file_bytes(const ren_renderer *r)
{
	size_t n = 0;
	for (const text_face *f : r->faces)
		n += (size_t)f->size;
	return n;
}

// Fonts

// The face of the file, read and checked, or null with the code set. A
// path the renderer has open is taken as it is.
static text_face *face_open(ren_renderer *r, const char *path, const void *data, size_t size)
{
	for (text_face *f : r->faces)
		if (path != nullptr ? f->path != nullptr && strcmp(f->path, path) == 0
		                    : f->path == nullptr && (size_t)f->size == size && memcmp(f->file, data, size) == 0) {
			f->users++;
			return f;
		}
	uint8_t *file;
	int len;
	if (path != nullptr) {
		if (read_file(path, &file, &len) != 0) {
			fail(REN_FONT_FILE);
			return nullptr;
		}
	} else {
		if (size >= (size_t)INT32_MAX) {
			errno = EFBIG;
			fail(REN_FONT_FILE);
			return nullptr;
		}
		len = (int)size;
		file = (uint8_t *)memcpy(emalloc(size > 0 ? size : 1), data, size);
	}
	text_face *f = new text_face{};
	f->file = file;
	f->size = len;
	truetype_faults();
	if (sfnt_check(file, len) != 0 || !stbtt_InitFont(&f->stb, file, (int)sfnt_face(file)) ||
	    truetype_faults() != 0) {
		efree(file);
		delete f;
		errno = EINVAL;
		fail(REN_FONT);
		return nullptr;
	}
	sfnt_bound(&f->stb, file, len, &f->tables);
	// HarfBuzz reads the same bytes, checked by its own sanitiser; the
	// collection's first face, as stb_truetype's.
	hb_blob_t *blob = hb_blob_create((const char *)file, (unsigned)len, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
	f->hb = hb_face_create(blob, 0);
	hb_blob_destroy(blob);
	f->lookups = hb_ot_layout_table_get_lookup_count(f->hb, HB_OT_TAG_GSUB) +
	             hb_ot_layout_table_get_lookup_count(f->hb, HB_OT_TAG_GPOS);
	if (path != nullptr) {
		const size_t n = strlen(path) + 1;
		f->path = (char *)memcpy(emalloc(n), path, n);
	}
	f->users = 1;
	r->faces.push_back(f);
	return f;
}

static int next_pow2(int v)
{
	int p = 1;
	while (p < v)
		p *= 2;
	return p;
}

// The font's scale, metrics and atlas geometry at its size: 0, or the
// errno value of a size the font cannot take (ERANGE) or of a font whose
// numbers are no use (EINVAL).
static int font_geometry(ren_font *f, GLint max_texture)
{
	const stbtt_fontinfo *stb = &f->face->stb;
	f->scale = stbtt_ScaleForPixelHeight(stb, (float)f->pixel_size);
	// A unit wider than 256 pixels is no text font's; past it, a glyph's
	// box or advance could leave the int range.
	if (!std::isfinite(f->scale) || f->scale <= 0.0f)
		return EINVAL;
	if (f->scale > 256.0f)
		return ERANGE;
	int ascent, descent, gap, x0, y0, x1, y1;
	stbtt_GetFontVMetrics(stb, &ascent, &descent, &gap);
	stbtt_GetFontBoundingBox(stb, &x0, &y0, &x1, &y1);
	f->ascent = (float)ascent * f->scale;
	f->descent = (float)descent * f->scale;
	f->line_gap = (float)gap * f->scale;
	const double box_h = std::ceil(((double)y1 - y0) * f->scale) + 2;
	const double box_w = std::ceil(((double)x1 - x0) * f->scale) + 2;
	if (!(box_h >= 1 && box_w >= 1))
		return EINVAL;
	if (box_h > TEXT_MAX_SHELF || box_w > TEXT_MAX_SHELF)
		return ERANGE;
	f->shelf_h = (int)box_h;
	f->max_w = (int)box_w;
	// Wide enough for eight of its widest glyphs; tall enough for at least
	// one shelf within the limit.
	const int most = std::min(4096, (int)max_texture);
	f->width = std::clamp(next_pow2(8 * std::max(f->shelf_h, f->max_w)), 256, most);
	while (f->width > 256 && (size_t)f->width * (size_t)f->shelf_h > f->r->atlas_limit)
		f->width /= 2;
	const size_t rows = f->r->atlas_limit / (size_t)f->width;
	f->max_height = (int)std::min(rows, (size_t)most);
	if (f->width < f->max_w + 1 || f->max_height < f->shelf_h)
		return ERANGE;
	f->height = std::min(f->max_height, next_pow2(2 * f->shelf_h));
	// The work of a glyph, and with it its edges, grows with its size.
	f->raster_limit = (uint32_t)std::min<uint64_t>(
	    (uint64_t)GLYPH_MAX_RASTER_WORK * (uint64_t)std::max(f->pixel_size, 12) / 12, UINT32_MAX / 2);
	return 0;
}

static ren_font *font_open(ren_renderer *r, const char *path, const void *data, size_t size, int pixel_size)
{
	if (r == nullptr || (path == nullptr && data == nullptr) || pixel_size < 1) {
		fail(REN_INVAL);
		return nullptr;
	}
	if (pixel_size > TEXT_MAX_PIXEL_SIZE) {
		errno = ERANGE;
		fail(REN_FONT_SIZE);
		return nullptr;
	}
	text_face *face = face_open(r, path, data, size);
	if (face == nullptr)
		return nullptr;
	ren_font *f = new ren_font{};
	f->r = r;
	f->face = face;
	f->pixel_size = pixel_size;
	f->oldest = f->newest = -1;
	f->mark = 1;
	GLint max_texture = 4096;
	if (glGetString(GL_VERSION) != nullptr)
		glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
	const int e = font_geometry(f, max_texture);
	if (e != 0) {
		errno = e;
		fail(e == ERANGE ? REN_FONT_SIZE : REN_FONT);
		face_release(r, face);
		delete f;
		return nullptr;
	}
	f->atlas.assign((size_t)f->width * (size_t)f->height, 0);
	f->dirty_y0 = f->height, f->dirty_y1 = 0;
	f->hb = hb_font_create(face->hb); // at the face's units: positions are scaled after
	f->draw_budget = font_draw_budget(pixel_size);
	r->fonts.push_back(f);
	return f;
}

ren_font *ren_font_open(ren_renderer *r, const char *path, int pixel_size)
{
	if (path == nullptr) {
		fail(REN_INVAL);
		return nullptr;
	}
	return font_open(r, path, nullptr, 0, pixel_size);
}

ren_font *ren_font_open_memory(ren_renderer *r, const void *data, size_t size, int pixel_size)
{
	if (data == nullptr) {
		fail(REN_INVAL);
		return nullptr;
	}
	return font_open(r, nullptr, data, size, pixel_size);
}

void ren_font_close(ren_font *f)
{
	if (f == nullptr)
		return;
	ren_renderer *r = f->r;
	if (f->texture != 0)
		glDeleteTextures(1, &f->texture);
	r->fonts.erase(std::find(r->fonts.begin(), r->fonts.end(), f));
	for (ren_font *other : r->fonts) {
		other->fallbacks.erase(std::remove(other->fallbacks.begin(), other->fallbacks.end(), f),
		                       other->fallbacks.end());
		other->layouts.clear(); // any may have drawn with f
	}
	hb_font_destroy(f->hb);
	face_release(r, f->face);
	delete f;
}

int ren_font_pixel_size(const ren_font *f)
{
	return f != nullptr ? f->pixel_size : 0;
}

text_atlas_info text_font_atlas(const ren_font *f)
{
	return text_atlas_info{f->width, f->height, f->texture, f->rasterised, f->placed};
}

int text_glyph_size(const ren_font *f, uint32_t index, int *w, int *h)
{
	const auto it = f->by_index.find(index);
	if (it == f->by_index.end() || !f->glyphs[(size_t)it->second].placed)
		return -1;
	*w = f->glyphs[(size_t)it->second].w;
	*h = f->glyphs[(size_t)it->second].h;
	return 0;
}

// The atlas: shelves and their spans

// Takes the glyph's place in the list of placed glyphs, as the newest.
static void list_push(ren_font *f, int32_t i)
{
	text_glyph &g = f->glyphs[(size_t)i];
	g.older = f->newest, g.newer = -1;
	if (f->newest >= 0)
		f->glyphs[(size_t)f->newest].newer = i;
	f->newest = i;
	if (f->oldest < 0)
		f->oldest = i;
}

static void list_remove(ren_font *f, int32_t i)
{
	text_glyph &g = f->glyphs[(size_t)i];
	if (g.older >= 0)
		f->glyphs[(size_t)g.older].newer = g.newer;
	else
		f->oldest = g.newer;
	if (g.newer >= 0)
		f->glyphs[(size_t)g.newer].older = g.older;
	else
		f->newest = g.older;
	g.older = g.newer = -1;
}

// Gives back a glyph's texels to its shelf, joining the spans beside them.
static void free_place(ren_font *f, const text_glyph &g)
{
	std::vector<text_span> &spans = f->shelves[(size_t)(g.y / f->shelf_h)];
	const uint16_t x = g.x, w = (uint16_t)(g.w + 1);
	auto at = std::lower_bound(spans.begin(), spans.end(), x, [](const text_span &s, uint16_t v) { return s.x < v; });
	at = spans.insert(at, text_span{x, w});
	if (at + 1 != spans.end() && at->x + at->w == (at + 1)->x) {
		at->w = (uint16_t)(at->w + (at + 1)->w);
		spans.erase(at + 1);
	}
	if (at != spans.begin() && (at - 1)->x + (at - 1)->w == at->x) {
		(at - 1)->w = (uint16_t)((at - 1)->w + at->w);
		spans.erase(at);
	}
}

// A place of w + 1 texels (a column between neighbours) on a shelf: the
// first span wide enough, on a shelf in use or a new one while the atlas
// has rows for it, growing the atlas as far as its limit. False when none.
static bool find_place(ren_font *f, int w, uint16_t *x, uint16_t *y)
{
	const int need = w + 1;
	for (size_t s = 0; s < f->shelves.size(); s++)
		for (size_t k = 0; k < f->shelves[s].size(); k++) {
			text_span &span = f->shelves[s][k];
			if (span.w < need)
				continue;
			*x = span.x, *y = (uint16_t)(s * (size_t)f->shelf_h);
			span.x = (uint16_t)(span.x + need);
			span.w = (uint16_t)(span.w - need);
			if (span.w == 0)
				f->shelves[s].erase(f->shelves[s].begin() + (long)k);
			return true;
		}
	const int top = (int)f->shelves.size() * f->shelf_h;
	if (top + f->shelf_h > f->height) {
		if (top + f->shelf_h > f->max_height)
			return false;
		const int grown = std::min(f->max_height, std::max(f->height * 2, top + f->shelf_h));
		f->atlas.resize((size_t)f->width * (size_t)grown, 0);
		f->height = grown;
	}
	f->shelves.push_back({text_span{(uint16_t)need, (uint16_t)(f->width - need)}});
	*x = 0, *y = (uint16_t)top;
	return true;
}

// Draws the queue so far from the atlas as it is, at the flush: the atlas
// is kept as it stands, and every glyph may be reclaimed again.
static void overflow(ren_font *f)
{
	f->segments.push_back(text_segment{f->queue.size() / 4, f->atlas, f->height});
	f->mark++;
}

// A place for the glyph's w texels, reclaiming the least recently drawn
// glyphs that this batch has not drawn, and at worst the whole atlas once
// the batch so far is set aside to draw from as it was.
static void place(ren_font *f, int w, uint16_t *x, uint16_t *y)
{
	for (;;) {
		if (find_place(f, w, x, y))
			return;
		const int32_t i = f->oldest;
		if (i < 0) { // nothing left to reclaim: the shelves start again
			f->shelves.clear();
			continue;
		}
		if (f->glyphs[(size_t)i].drawn == f->mark) {
			overflow(f);
			continue;
		}
		text_glyph &g = f->glyphs[(size_t)i];
		list_remove(f, i);
		free_place(f, g);
		g.placed = false;
		f->placed--;
	}
}

// Glyphs

// The glyph's index in the font, its past-the-end and missing codes as 0.
static int glyph_index(const text_face *face, uint32_t cp)
{
	const int idx = sfnt_glyph_index(&face->stb, &face->tables, cp);
	return idx < 0 || idx >= face->stb.numGlyphs ? 0 : idx;
}

// Rasterises glyph g (its index set) and gives it a place: its box at
// the font's scale, its outline within the glyph's budgets (drawn empty
// otherwise, its advance kept), and within the draw's.
static void rasterise(ren_font *f, text_glyph *g)
{
	const text_face *face = f->face;
	truetype_faults(); // the count is this glyph's from here
	int advance;
	stbtt_GetGlyphHMetrics(&face->stb, sfnt_metrics_glyph(&face->stb, &face->tables, (int)g->index), &advance,
	                       nullptr);
	g->advance = (float)advance * f->scale;
	g->w = g->h = 0;
	g->left = g->top = 0;
	g->placed = true;
	if (f->spent.work >= f->draw_budget.work || f->spent.bytes >= f->draw_budget.bytes) {
		g->placed = false; // tried again by a later draw
		return;
	}

	stbtt_vertex *shape;
	glyph_cost made = {0, 0};
	const int n = glyph_shape(&face->stb, &face->tables, (int)g->index, &shape, &made);
	int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	uint32_t work = 0, edges = 0;
	if (n >= 0) {
		stbtt_GetGlyphBitmapBoxSubpixel(&face->stb, (int)g->index, f->scale, f->scale, 0, 0, &x0, &y0, &x1, &y1);
		// A box past the shelf is a glyph past the font's own box: cut.
		x1 = std::min(x1, x0 + f->max_w - 1);
		y1 = std::min(y1, y0 + f->shelf_h - 1);
		if (x1 > x0 && y1 > y0)
			work = glyph_raster_work(shape, n, x1 - x0, y1 - y0, f->scale, x0, y0, f->raster_limit, &edges);
	}
	const int w = x1 - x0, h = y1 - y0;
	f->spent.work += (uint64_t)made.vertices + made.steps + work + (uint64_t)edges * FONT_EDGE_COST + FONT_GLYPH_COST;
	f->rasterised++;
	const bool ink = n >= 0 && w > 0 && h > 0 && work <= f->raster_limit;
	if (ink) {
		f->bitmap.resize((size_t)w * (size_t)h);
		glyph_rasterise(shape, n, f->bitmap.data(), w, h, f->scale, x0, y0);
	}
	glyph_free_shape(shape);
	if (!ink || truetype_faults() != 0)
		return;
	// The box of the texels lit, for measuring; none lit is no ink.
	int ix0 = w, iy0 = h, ix1 = 0, iy1 = 0;
	for (int row = 0; row < h; row++)
		for (int col = 0; col < w; col++)
			if (f->bitmap[(size_t)row * (size_t)w + (size_t)col] != 0) {
				ix0 = std::min(ix0, col), ix1 = std::max(ix1, col + 1);
				iy0 = std::min(iy0, row), iy1 = std::max(iy1, row + 1);
			}
	if (ix0 >= ix1)
		return;
	g->ink_x0 = (uint16_t)ix0, g->ink_y0 = (uint16_t)iy0, g->ink_x1 = (uint16_t)ix1, g->ink_y1 = (uint16_t)iy1;
	f->spent.bytes += (uint64_t)w * (uint64_t)h;

	uint16_t x, y;
	place(f, w, &x, &y);
	for (int row = 0; row < h; row++)
		memcpy(&f->atlas[(size_t)(y + row) * (size_t)f->width + x], &f->bitmap[(size_t)row * (size_t)w], (size_t)w);
	f->dirty_y0 = std::min(f->dirty_y0, (int)y);
	f->dirty_y1 = std::max(f->dirty_y1, (int)y + h);
	g->x = x, g->y = y, g->w = (uint16_t)w, g->h = (uint16_t)h;
	g->left = (int16_t)x0, g->top = (int16_t)y0;
}

// The glyph of index as this batch draws it, rasterised if it is not in
// the atlas; null only when the cache cannot grow.
static const text_glyph *glyph_of(ren_font *f, uint32_t index)
{
	auto it = f->by_index.find(index);
	int32_t i;
	if (it == f->by_index.end()) {
		i = (int32_t)f->glyphs.size();
		f->glyphs.push_back(text_glyph{});
		f->glyphs.back().index = index;
		f->glyphs.back().older = f->glyphs.back().newer = -1;
		f->by_index.emplace(index, i);
	} else {
		i = it->second;
	}
	text_glyph *g = &f->glyphs[(size_t)i];
	if (!g->placed) {
		rasterise(f, g);
		if (g->placed && g->w > 0) {
			list_push(f, i);
			f->placed++;
		}
	} else if (g->w > 0 && g->drawn != f->mark) {
		list_remove(f, i);
		list_push(f, i);
	}
	g->drawn = f->mark;
	return g;
}

// Drawing

// Queues the quad of a glyph at (gx, gy), cut to the clip box: the cut is
// whole texels, as the quad's pixels are.
static void push_quad(ren_font *f, const text_glyph *g, int gx, int gy, const ren_style *s)
{
	int x0 = gx + g->left, y0 = gy + g->top, x1 = x0 + g->w, y1 = y0 + g->h;
	int u0 = g->x, v0 = g->y;
	if (s->clip != nullptr) {
		const ren_rect &c = *s->clip;
		const int cx0 = std::max(x0, c.x), cy0 = std::max(y0, c.y);
		const int cx1 = std::min(x1, c.x + c.w), cy1 = std::min(y1, c.y + c.h);
		if (cx0 >= cx1 || cy0 >= cy1)
			return;
		u0 += cx0 - x0, v0 += cy0 - y0;
		x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
	}
	const uint16_t u1 = (uint16_t)(u0 + (x1 - x0)), v1 = (uint16_t)(v0 + (y1 - y0));
	const ren_color c = s->color;
	const text_vertex corners[4] = {
		{(float)x0, (float)y1, (uint16_t)u0, v1, {c.r, c.g, c.b, c.a}},
		{(float)x1, (float)y1, u1, v1, {c.r, c.g, c.b, c.a}},
		{(float)x1, (float)y0, u1, (uint16_t)v0, {c.r, c.g, c.b, c.a}},
		{(float)x0, (float)y0, (uint16_t)u0, (uint16_t)v0, {c.r, c.g, c.b, c.a}},
	};
	f->queue.insert(f->queue.end(), corners, corners + 4);
}

// A pen coordinate as a pixel, far past any viewport where it leaves the
// int range.
static int pixel(double v)
{
	const double r = std::floor(v + 0.5);
	return r > 1 << 30 ? 1 << 30 : r < -(1 << 30) ? -(1 << 30) : (int)r;
}

// Layout: text as the font sets it

// One glyph as shaping sets it: in which font, where from the pen, and
// which code point of its paragraph it came from.
struct text_item {
	ren_font *font;
	uint32_t index;   // glyph index in font
	uint32_t cluster; // the paragraph's code point it starts at
	float advance, dx, dy; // pixels, y up
};

// A run shaped at once: items [first, first + count) of the paragraph, in
// the buffer's (visual) order, of code points [start, end).
struct text_run {
	size_t first, count, start, end;
	bool rtl;
};

// A paragraph: the code points between hard line breaks, shaped.
struct text_paragraph {
	std::vector<uint32_t> cps;
	std::vector<UChar> utf16;
	std::vector<int32_t> at16; // each code point's UTF-16 offset, and the end
	std::vector<text_item> items;
	std::vector<text_run> runs;
	std::vector<float> advance; // the advance of each code point's clusters
};

static bool is_control(uint32_t cp)
{
	return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

static bool is_space(uint32_t cp)
{
	return cp == ' ' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200A) || cp == '\t';
}

// The font that draws cp: f when it has it, else the first fallback that
// does, else f (its missing glyph).
static ren_font *font_for(ren_font *f, uint32_t cp)
{
	if (is_control(cp) || is_space(cp) || glyph_index(f->face, cp) != 0)
		return f;
	for (ren_font *b : f->fallbacks)
		if (glyph_index(b->face, cp) != 0)
			return b;
	return f;
}

// What shaping one text may cost in all. HarfBuzz bounds each buffer it
// shapes (64 glyphs a character, 16,384 at least, and its operations), but
// each run is a buffer of its own, and a lookup that matches nothing still
// walks the buffer: a text cut into many runs, or a font of thousands of
// lookups over a long buffer, is bounded here, per text. Past the glyph
// budget a run is set unshaped, a glyph a character; past the lookup
// budget (glyphs walked, summed over the lookups applied) further lookups
// are skipped.
struct text_budget {
	uint64_t glyphs, lookups;
};

constexpr uint64_t TEXT_GLYPHS_A_CHARACTER = 64;  // HarfBuzz's own factor
constexpr uint64_t TEXT_GLYPHS_AT_LEAST = 16384;  // and its least
// Four times the most a real font needs: Noto Sans Siddham's lookups walk
// 62 glyphs a character of its text, Noto Serif Devanagari's 48, Tibetan's
// 34, DejaVu Sans's 8.
constexpr uint64_t TEXT_LOOKUPS_A_CHARACTER = 256;
constexpr uint32_t TEXT_LOOKUPS_UNCOUNTED = 128;

static text_budget shaping_budget(size_t code_points)
{
	return text_budget{TEXT_GLYPHS_A_CHARACTER * code_points + TEXT_GLYPHS_AT_LEAST,
	                   TEXT_LOOKUPS_A_CHARACTER * (code_points + 64)};
}

// HarfBuzz's message at each lookup it is about to apply: false skips it.
static hb_bool_t lookup_budget(hb_buffer_t *b, hb_font_t *, const char *message, void *data)
{
	if (strncmp(message, "start lookup", 12) != 0)
		return true;
	uint64_t *left = (uint64_t *)data;
	const uint64_t cost = std::max<uint64_t>(hb_buffer_get_length(b), 1);
	if (*left < cost)
		return false;
	*left -= cost;
	return true;
}

// cps[start, end) of p a glyph a character, each its own advance: what a
// run gets once the text's shaping budget is spent.
static void set_unshaped(text_paragraph *p, size_t start, size_t end, bool rtl, ren_font *font)
{
	const size_t first = p->items.size();
	for (size_t k = start; k < end; k++) {
		const size_t i = rtl ? end - 1 - (k - start) : k;
		const int idx = glyph_index(font->face, p->cps[i]);
		int advance;
		stbtt_GetGlyphHMetrics(&font->face->stb, sfnt_metrics_glyph(&font->face->stb, &font->face->tables, idx),
		                       &advance, nullptr);
		p->items.push_back(text_item{font, (uint32_t)idx, (uint32_t)i, (float)advance * font->scale, 0, 0});
	}
	p->runs.push_back(text_run{first, p->items.size() - first, start, end, rtl});
}

// Shapes cps[start, end) of p with HarfBuzz in one direction, script and
// font, appending its items, within the text's budget.
static void shape(text_paragraph *p, size_t start, size_t end, bool rtl, hb_script_t script, ren_font *font,
                  const ren_style *s, text_budget *budget)
{
	const uint64_t most = std::max(TEXT_GLYPHS_A_CHARACTER * (end - start), TEXT_GLYPHS_AT_LEAST);
	if (budget->glyphs < most) {
		set_unshaped(p, start, end, rtl, font);
		return;
	}
	hb_buffer_t *b = font->r->buffer;
	hb_buffer_clear_contents(b);
	hb_buffer_add_utf32(b, p->cps.data(), (int)p->cps.size(), (unsigned)start, (int)(end - start));
	hb_buffer_set_direction(b, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
	hb_buffer_set_script(b, script);
	if (s->language != nullptr)
		hb_buffer_set_language(b, hb_language_from_string(s->language, -1));
	hb_buffer_guess_segment_properties(b);
	hb_feature_t features[3];
	unsigned n = 0;
	if (s->flags & REN_NO_KERNING)
		features[n++] = hb_feature_t{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
	if (s->flags & REN_NO_LIGATURES) {
		features[n++] = hb_feature_t{HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
		features[n++] = hb_feature_t{HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
	}
	// HarfBuzz's messages, which the lookup budget needs, double its time:
	// they are on only for a font of more lookups than text fonts have
	// (DejaVu Sans 56, Noto Sans 52; Noto Serif Tibetan, the most of
	// Debian's, 1,184). Below that a text costs at most those lookups over
	// its buffers.
	const bool counted = font->face->lookups > TEXT_LOOKUPS_UNCOUNTED;
	if (counted)
		hb_buffer_set_message_func(b, lookup_budget, &budget->lookups, nullptr);
	hb_shape(font->hb, b, features, n);
	if (counted)
		hb_buffer_set_message_func(b, nullptr, nullptr, nullptr);
	unsigned count;
	const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, &count);
	const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, nullptr);
	const size_t first = p->items.size();
	// With its messages on, HarfBuzz lets a buffer grow past its own
	// limit; the run keeps no more than that.
	count = (unsigned)std::min<uint64_t>(count, most);
	for (unsigned i = 0; i < count; i++) {
		const float sc = font->scale;
		p->items.push_back(text_item{font, info[i].codepoint, info[i].cluster, (float)pos[i].x_advance * sc,
		                             (float)pos[i].x_offset * sc, (float)pos[i].y_offset * sc});
	}
	p->runs.push_back(text_run{first, p->items.size() - first, start, end, rtl});
	budget->glyphs -= std::min<uint64_t>(budget->glyphs, count);
}

// Splits p into runs of one direction (from the bidirectional levels),
// script (common and inherited characters joining their neighbours) and
// font, and shapes each.
static void shape_paragraph(ren_font *f, text_paragraph *p, const UBiDi *bidi, const ren_style *s,
                            text_budget *budget)
{
	const size_t n = p->cps.size();
	hb_unicode_funcs_t *ufuncs = hb_unicode_funcs_get_default();
	std::vector<hb_script_t> scripts(n);
	hb_script_t last = HB_SCRIPT_INVALID;
	for (size_t i = 0; i < n; i++) {
		const hb_script_t sc = hb_unicode_script(ufuncs, p->cps[i]);
		const bool joins = sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN;
		scripts[i] = joins ? last : sc;
		if (!joins)
			last = sc;
	}
	// Leading common characters take the first real script after them.
	hb_script_t next = HB_SCRIPT_COMMON;
	for (size_t i = n; i-- > 0;)
		if (scripts[i] == HB_SCRIPT_INVALID)
			scripts[i] = next;
		else
			next = scripts[i];
	size_t start = 0;
	ren_font *run_font = nullptr;
	UBiDiLevel run_level = 0;
	for (size_t i = 0; i <= n; i++) {
		UBiDiLevel level = 0;
		ren_font *font = nullptr;
		if (i < n) {
			level = bidi != nullptr ? ubidi_getLevelAt(bidi, p->at16[i]) : 0;
			font = font_for(f, p->cps[i]);
			// A space stays in the run it is in, whatever its font.
			if (i > start && is_space(p->cps[i]) && font == f)
				font = run_font;
		}
		if (i > start && (i == n || level != run_level || font != run_font || scripts[i] != scripts[start])) {
			shape(p, start, i, (run_level & 1) != 0, scripts[start], run_font, s, budget);
			start = i;
		}
		run_font = font, run_level = level;
	}
	p->advance.assign(n, 0.0f);
	for (const text_item &it : p->items)
		if (it.cluster < n)
			p->advance[it.cluster] += it.advance;
}

// A line: code points [start, end) of its paragraph and the width it
// takes, trailing spaces left out.
struct text_line_span {
	size_t start, end;
	float width;
};

// The paragraph's lines: all of it, or broken at the line-breaking
// algorithm's opportunities (ICU's) to fit wrap, a word wider than wrap
// broken where it overflows.
static void break_lines(const text_paragraph *p, float wrap, float tab, std::vector<text_line_span> *lines)
{
	const size_t n = p->cps.size();
	// The pen's run over [a, b) as emit_line moves it: tabs to their stops,
	// other control characters nothing. A line that breaks to wrap leaves
	// its spaces at the end out (trim).
	const auto run = [&](size_t a, size_t b, bool trim) {
		while (trim && b > a && is_space(p->cps[b - 1]))
			b--;
		double pen = 0;
		for (size_t i = a; i < b; i++)
			if (p->cps[i] == '\t')
				pen = (std::floor(pen / tab + 1e-6) + 1) * tab;
			else if (!is_control(p->cps[i]))
				pen += p->advance[i];
		return (float)pen;
	};
	const auto width = [&](size_t a, size_t b) { return run(a, b, true); };
	if (wrap <= 0 || n == 0) {
		lines->push_back(text_line_span{0, n, run(0, n, false)});
		return;
	}
	std::vector<size_t> breaks; // code point offsets where a line may start
	UErrorCode e = U_ZERO_ERROR;
	UBreakIterator *it = ubrk_open(UBRK_LINE, nullptr, p->utf16.data(), (int32_t)p->utf16.size(), &e);
	if (U_SUCCESS(e)) {
		size_t cp = 0;
		for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
			while (cp < n && p->at16[cp] < b)
				cp++;
			breaks.push_back(cp);
		}
		ubrk_close(it);
	} else {
		breaks.push_back(n);
	}
	size_t start = 0, fit = 0; // the line so far, and its last break that fits
	for (size_t k = 0; k < breaks.size();) {
		const size_t b = breaks[k];
		if (width(start, b) <= wrap || b == start) {
			fit = b;
			k++;
			if (b == n)
				break;
			continue;
		}
		if (fit > start) { // the line ends at the last break that fitted
			lines->push_back(text_line_span{start, fit, width(start, fit)});
			start = fit;
			continue;
		}
		// A word wider than the line: cut where it overflows, a code point
		// at least.
		size_t cut = start + 1;
		while (cut < b && width(start, cut + 1) <= wrap)
			cut++;
		lines->push_back(text_line_span{start, cut, width(start, cut)});
		start = fit = cut;
	}
	// The last line ends the paragraph, not a wrap: its spaces count.
	if (start < n || lines->empty())
		lines->push_back(text_line_span{start, n, run(start, n, false)});
}

// Lays out one line of p in display order from pen x at baseline: the
// bidirectional algorithm's visual runs, each run's shaped glyphs in their
// order. Tabs go to the next stop of four spaces from the line's start;
// other control characters draw nothing.
static void emit_line(const text_paragraph *p, UBiDi *bidi, const text_line_span &l, double x,
                      double baseline, float tab, std::vector<text_laid> *out)
{
	std::vector<std::pair<size_t, size_t>> visual; // code point ranges, left to right
	std::vector<bool> rtl;
	UErrorCode e = U_ZERO_ERROR;
	UBiDi *line = bidi != nullptr ? ubidi_openSized((int32_t)p->utf16.size(), 0, &e) : nullptr;
	if (line != nullptr && l.end > l.start) {
		ubidi_setLine(bidi, p->at16[l.start], p->at16[l.end], line, &e);
		const int32_t runs = U_SUCCESS(e) ? ubidi_countRuns(line, &e) : 0;
		for (int32_t r = 0; r < runs && U_SUCCESS(e); r++) {
			int32_t start16, len16;
			const UBiDiDirection d = ubidi_getVisualRun(line, r, &start16, &len16);
			start16 += p->at16[l.start];
			size_t a = l.start, b;
			while (a < l.end && p->at16[a] < start16)
				a++;
			for (b = a; b < l.end && p->at16[b] < start16 + len16;)
				b++;
			visual.emplace_back(a, b);
			rtl.push_back(d == UBIDI_RTL);
		}
	}
	if (line != nullptr)
		ubidi_close(line);
	if (visual.empty()) {
		visual.emplace_back(l.start, l.end);
		rtl.push_back(false);
	}
	double pen = x;
	for (size_t v = 0; v < visual.size(); v++) {
		const auto [a, b] = visual[v];
		const size_t nruns = p->runs.size();
		for (size_t i = 0; i < nruns; i++) {
			const text_run &run = p->runs[rtl[v] ? nruns - 1 - i : i];
			if (run.end <= a || run.start >= b)
				continue;
			for (size_t g = run.first; g < run.first + run.count; g++) {
				const text_item &it = p->items[g];
				if (it.cluster < a || it.cluster >= b)
					continue;
				const uint32_t cp = p->cps[it.cluster];
				if (cp == '\t') {
					pen = x + (std::floor((pen - x) / tab + 1e-6) + 1) * tab;
					continue;
				}
				if (is_control(cp))
					continue;
				ren_font *f = it.font;
				const uint32_t index = it.index < (uint32_t)f->face->stb.numGlyphs ? it.index : 0;
				out->push_back(text_laid{f, index, it.cluster, pen + it.dx, baseline - it.dy, it.advance});
				pen += it.advance;
			}
		}
	}
}

// Code points of utf8, and where hard line breaks end each paragraph:
// U+000A, CR LF as one, CR, U+2028, U+2029.
static void paragraphs(const char *utf8, std::vector<std::vector<uint32_t>> *out)
{
	out->emplace_back();
	uint32_t prev = 0;
	for (size_t off = 0;;) {
		uint_least32_t cp;
		const size_t n = grapheme_decode_utf8(utf8 + off, SIZE_MAX, &cp);
		if (n == 0 || cp == 0)
			break;
		off += n;
		if (cp == '\n' && prev == '\r') {
			prev = 0;
			continue;
		}
		prev = cp;
		if (cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029)
			out->emplace_back();
		else
			out->back().push_back(cp);
	}
}

// Lays out utf8 from (x, y) as the style sets it, into the sink; *extent,
// if not null, gets the longest line's advance and the line count.
static void lay_out(ren_font *f, const char *utf8, const ren_style *s, std::vector<text_laid> *out,
                    ren_extent *extent)
{
	const float x = 0, y = 0; // the caller adds the text's own
	std::vector<std::vector<uint32_t>> paras;
	paragraphs(utf8, &paras);
	const ren_metrics m = {f->ascent, f->descent, f->line_gap, f->ascent - f->descent + f->line_gap};
	int space_idx = glyph_index(f->face, ' ');
	int space_adv;
	stbtt_GetGlyphHMetrics(&f->face->stb, space_idx, &space_adv, nullptr);
	const float tab = std::max(1.0f, 4.0f * (float)space_adv * f->scale);

	size_t code_points = 0;
	for (const std::vector<uint32_t> &para : paras)
		code_points += para.size();
	text_budget budget = shaping_budget(code_points);

	// Every line first, for their count and the widest.
	std::vector<text_paragraph> ps(paras.size());
	std::vector<UBiDi *> bidis(paras.size(), nullptr);
	std::vector<std::vector<text_line_span>> lines(paras.size());
	size_t count = 0;
	float widest = 0;
	for (size_t i = 0; i < paras.size(); i++) {
		text_paragraph &p = ps[i];
		p.cps = std::move(paras[i]);
		for (uint32_t cp : p.cps) {
			p.at16.push_back((int32_t)p.utf16.size());
			if (cp > 0xFFFF) {
				p.utf16.push_back((UChar)(0xD7C0 + (cp >> 10)));
				p.utf16.push_back((UChar)(0xDC00 | (cp & 0x3FF)));
			} else {
				p.utf16.push_back((UChar)cp);
			}
		}
		p.at16.push_back((int32_t)p.utf16.size());
		UErrorCode e = U_ZERO_ERROR;
		bidis[i] = ubidi_openSized((int32_t)p.utf16.size(), 0, &e);
		if (bidis[i] != nullptr)
			ubidi_setPara(bidis[i], p.utf16.data(), (int32_t)p.utf16.size(), UBIDI_DEFAULT_LTR, nullptr, &e);
		if (U_FAILURE(e) && bidis[i] != nullptr) {
			ubidi_close(bidis[i]);
			bidis[i] = nullptr;
		}
		shape_paragraph(f, &p, bidis[i], s, &budget);
		break_lines(&p, s->wrap_width, tab, &lines[i]);
		count += lines[i].size();
		for (const text_line_span &l : lines[i])
			widest = std::max(widest, l.width);
	}
	const float height = (float)count * m.line_height;
	double baseline = y;
	switch (s->valign) {
	case REN_VALIGN_BASELINE: break;
	case REN_VALIGN_MIDDLE: baseline = y - height / 2 + m.ascent; break;
	case REN_VALIGN_BOTTOM: baseline = y - height + m.ascent; break;
	default: baseline = y + m.ascent; break;
	}
	for (size_t i = 0; i < ps.size(); i++) {
		for (const text_line_span &l : lines[i]) {
			const float box = s->wrap_width > 0 ? s->wrap_width : 0;
			const double room = box - l.width; // with no box, about the pen's x
			const double lx = s->align == REN_ALIGN_CENTER ? x + room / 2
			                : s->align == REN_ALIGN_RIGHT  ? x + room
			                                               : (double)x;
			emit_line(&ps[i], bidis[i], l, lx, baseline, tab, out);
			baseline += m.line_height;
		}
		if (bidis[i] != nullptr)
			ubidi_close(bidis[i]);
	}
	if (extent != nullptr) {
		extent->advance = widest;
		extent->lines = (int)count;
		extent->height = height;
	}
}

// The key of a layout: everything of the style that sets the text, then
// the text.
static std::string layout_key(const char *utf8, const ren_style *s)
{
	std::string key;
	const int ints[3] = {s->align, s->valign, (int)s->flags};
	key.append((const char *)&s->wrap_width, sizeof s->wrap_width);
	key.append((const char *)ints, sizeof ints);
	if (s->language != nullptr)
		key += s->language;
	key += '\0';
	key += utf8;
	return key;
}

// The font's layout of utf8 in style s, from its cache when it has been
// laid out since the cache was last emptied. Shaping and breaking a
// paragraph cost more than drawing it, so a UI's labels redrawn each
// frame are laid out once.
static const text_layout &layout_of(ren_font *f, const char *utf8, const ren_style *s)
{
	std::string key = layout_key(utf8, s);
	auto it = f->layouts.find(key);
	if (it != f->layouts.end())
		return it->second;
	if (f->layouts.size() >= TEXT_LAYOUTS_KEPT)
		f->layouts.clear();
	text_layout l;
	lay_out(f, utf8, s, &l.glyphs, &l.extent);
	return f->layouts.emplace(std::move(key), std::move(l)).first->second;
}

static int draw(ren_font *f, const char *utf8, float x, float y, const ren_style *s)
{
	f->spent = font_draw_cost{};
	for (ren_font *b : f->fallbacks)
		b->spent = font_draw_cost{};
	for (const text_laid &g : layout_of(f, utf8, s).glyphs) {
		const text_glyph *cached = glyph_of(g.font, g.index);
		if (cached->w > 0 && cached->placed)
			push_quad(g.font, cached, pixel(x + g.x), pixel(y + g.y), s);
	}
	return 0;
}

int ren_measure(ren_font *f, const char *utf8, const ren_style *style, ren_extent *out)
{
	const ren_style *s = style != nullptr ? style : &TEXT_WHITE;
	if (f == nullptr || utf8 == nullptr || out == nullptr || !std::isfinite(s->wrap_width)) {
		fail(REN_INVAL);
		return -1;
	}
	try {
		const text_layout &l = layout_of(f, utf8, s);
		*out = l.extent;
		// The ink of the glyphs as the draw gives them, rasterised (into the
		// atlas the draw takes them from) when they are not there yet.
		bool inked = false;
		int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
		for (const text_laid &g : l.glyphs) {
			const text_glyph *c = glyph_of(g.font, g.index);
			if (c->w == 0 || !c->placed)
				continue;
			const int left = pixel(g.x) + c->left, top = pixel(g.y) + c->top;
			const int gx0 = left + c->ink_x0, gy0 = top + c->ink_y0, gx1 = left + c->ink_x1, gy1 = top + c->ink_y1;
			x0 = inked ? std::min(x0, gx0) : gx0, y0 = inked ? std::min(y0, gy0) : gy0;
			x1 = inked ? std::max(x1, gx1) : gx1, y1 = inked ? std::max(y1, gy1) : gy1;
			inked = true;
		}
		out->ink = inked ? ren_rect{x0, y0, x1 - x0, y1 - y0} : ren_rect{0, 0, 0, 0};
		return 0;
	} catch (const std::bad_alloc &) {
		errno = ENOMEM;
		fail(REN_ERRNO);
		return -1;
	}
}

std::vector<uint8_t> text_queue(const ren_font *f)
{
	const uint8_t *q = (const uint8_t *)f->queue.data();
	return std::vector<uint8_t>(q, q + f->queue.size() * sizeof(text_vertex));
}

void text_requeue(ren_font *f, const std::vector<uint8_t> &quads)
{
	f->queue.resize(quads.size() / sizeof(text_vertex));
	memcpy(f->queue.data(), quads.data(), f->queue.size() * sizeof(text_vertex));
}

std::vector<text_placed> text_lay_out(ren_font *f, const char *utf8, float x, float y, const ren_style *s)
{
	std::vector<text_placed> placed;
	for (const text_laid &g : layout_of(f, utf8, s != nullptr ? s : &TEXT_WHITE).glyphs)
		placed.push_back(text_placed{g.font, g.index, g.cluster, pixel(x + g.x), pixel(y + g.y), g.advance});
	return placed;
}

int ren_font_metrics(const ren_font *f, ren_metrics *out)
{
	if (f == nullptr || out == nullptr) {
		fail(REN_INVAL);
		return -1;
	}
	*out = ren_metrics{f->ascent, f->descent, f->line_gap, f->ascent - f->descent + f->line_gap};
	return 0;
}

int ren_font_add_fallback(ren_font *f, ren_font *fallback)
{
	if (f == nullptr || fallback == nullptr || f == fallback || f->r != fallback->r) {
		fail(REN_INVAL);
		return -1;
	}
	if (std::find(f->fallbacks.begin(), f->fallbacks.end(), fallback) == f->fallbacks.end())
		f->fallbacks.push_back(fallback);
	f->layouts.clear(); // laid out without it
	return 0;
}

int ren_draw(ren_font *f, const char *utf8, float x, float y, const ren_style *style)
{
	const ren_style *s = style != nullptr ? style : &TEXT_WHITE;
	if (f == nullptr || utf8 == nullptr || (s->clip != nullptr && (s->clip->w < 0 || s->clip->h < 0)) ||
	    !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(s->wrap_width)) {
		fail(REN_INVAL);
		return -1;
	}
	const size_t start = f->queue.size();
	try {
		return draw(f, utf8, x, y, s);
	} catch (const std::bad_alloc &) {
		f->queue.resize(std::min(start, f->queue.size()));
		errno = ENOMEM;
		fail(REN_ERRNO);
		return -1;
	}
}

// Flushing

// Makes the index buffer cover n quads: corners 0 1 2 and 0 2 3 of each.
static void reserve_indices(ren_renderer *r, int n)
{
	if (n <= r->index_quads)
		return;
	int cap = std::max(r->index_quads, 1024);
	while (cap < n)
		cap *= 2;
	std::vector<GLuint> idx((size_t)cap * 6);
	for (GLuint q = 0; q < (GLuint)cap; q++) {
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
	if (end > first)
		glDrawElementsBaseVertex(GL_TRIANGLES, (GLsizei)((end - first) * 6), GL_UNSIGNED_INT, nullptr,
		                         (GLint)(base + first * 4));
}

static void flush_font(ren_font *f, size_t base)
{
	size_t first = 0;
	for (const text_segment &s : f->segments) {
		upload(f, s.atlas.data(), s.height, 0, s.height);
		draw_quads(base, first, s.end);
		first = s.end;
	}
	if (f->segments.empty())
		upload(f, f->atlas.data(), f->height, f->dirty_y0, f->dirty_y1);
	else // the texture holds the last segment's atlas
		upload(f, f->atlas.data(), f->height, 0, f->height);
	f->dirty_y0 = f->height, f->dirty_y1 = 0;
	draw_quads(base, first, f->queue.size() / 4);
}

// Empties every font's queue and lets the glyphs drawn be reclaimed.
static void end_batch(ren_renderer *r)
{
	for (ren_font *f : r->fonts) {
		f->queue.clear();
		f->segments.clear();
		f->mark++;
	}
}

static int flush(ren_renderer *r)
{
	size_t quads = 0;
	for (const ren_font *f : r->fonts)
		quads += f->queue.size() / 4;
	if (quads > (size_t)INT32_MAX / 6) {
		errno = ENOMEM;
		fail(REN_ERRNO);
		return -1;
	}
	gpu_clear_errors(); // the host's
	r->gl_error = false;
	gpu_state saved;
	gpu_save(&r->caps, &saved);
	gpu_neutral(&r->caps, &saved);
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
		glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(quads * 4 * sizeof(text_vertex)), nullptr, GL_STREAM_DRAW);
		size_t base = 0;
		for (const ren_font *f : r->fonts) {
			glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)(base * sizeof(text_vertex)),
			                (GLsizeiptr)(f->queue.size() * sizeof(text_vertex)), f->queue.data());
			base += f->queue.size();
		}
		reserve_indices(r, (int)quads);
		if (gpu_out_of_memory(&r->gl_error)) {
			r->index_quads = 0;
			errno = ENOMEM;
			fail(REN_ERRNO);
			result = -1;
		}
	}
	size_t base = 0;
	for (ren_font *f : r->fonts) {
		if (result == 0 && (!f->queue.empty() || f->dirty_y0 < f->dirty_y1 || f->texture == 0))
			flush_font(f, base);
		base += f->queue.size();
	}
	gpu_restore(&r->caps, &saved);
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
	const REN_ERR busy = gpu_busy(&r->caps);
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
	end_batch(r);
	return result;
}
