#include "renderer.hpp"

#include "error.hpp"
#include "flush.hpp"
#include "glyph.hpp"
#include "util.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <hb-ot.h>

static void fail(REN_ERR code)
{
	ren_set_error(code);
}

// The renderer's memory, its fonts gone and its GL objects deleted or
// left behind.
static void renderer_free(ren_renderer *r)
{
	hb_buffer_destroy(r->buffer);
	gpu_egl_release(&r->egl);
	delete r;
}

ren_renderer *ren_renderer_create(void)
{
	// libepoxy finds each GL entry point on its first call, through EGL
	// or GLX, whichever has the current context: with neither, no GL call.
	gpu_egl egl = {};
	const gpu_context context = gpu_current_context(&egl);
	const REN_ERR usable = context.egl == nullptr && context.glx == nullptr ? REN_GLEW
	                     : epoxy_gl_version() < 33                          ? REN_GL_VERSION
	                                                                        : REN_SUCCESS;
	if (usable != REN_SUCCESS) {
		gpu_egl_release(&egl);
		fail(usable);
		return nullptr;
	}
	ren_renderer *r = new ren_renderer{};
	r->atlas_limit = RENDERER_ATLAS_LIMIT;
	r->layout_limit = RENDERER_LAYOUT_LIMIT;
	r->buffer = hb_buffer_create();
	r->context = context;
	r->egl = egl;
	r->max_texture = 4096;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &r->max_texture);
	gpu_read_caps(&r->caps);
	const REN_ERR busy = gpu_busy(&r->caps);
	if (busy != REN_SUCCESS) {
		fail(busy);
		renderer_free(r);
		return nullptr;
	}
	gpu_clear_errors(); // the host's
	gpu_state saved;
	gpu_save(&r->caps, &saved);
	gpu_neutral(&r->caps, &saved);
	int ok = flush_make_objects(r);
	gpu_restore(&r->caps, &saved);
	if (ok == 0 && gpu_failed(&r->gl_error)) {
		fail(REN_GL);
		ok = -1;
	}
	if (ok != 0) {
		flush_delete_objects(r);
		renderer_free(r);
		return nullptr;
	}
	return r;
}

static void face_release(ren_renderer *r, renderer_face *face)
{
	if (--face->users > 0)
		return;
	r->faces.erase(std::find(r->faces.begin(), r->faces.end(), face));
	hb_face_destroy(face->hb);
	efree(face->path);
	efree(face->file);
	delete face;
}

static void font_free(ren_font *f, bool in_context);

void ren_renderer_destroy(ren_renderer *r)
{
	if (r == nullptr)
		return;
	// Elsewhere its names are another context's objects, or nothing: they
	// are left to its own context, which frees them when it goes.
	const REN_ERR here = gpu_in_context(&r->context, &r->egl);
	if (here != REN_SUCCESS)
		fail(here);
	while (!r->fonts.empty())
		font_free(r->fonts.back(), here == REN_SUCCESS);
	if (here == REN_SUCCESS) {
		flush_delete_dead_textures(r);
		flush_delete_objects(r);
	}
	renderer_free(r);
}

int ren_renderer_set_atlas_limit(ren_renderer *r, size_t bytes)
{
	if (r == nullptr || bytes < RENDERER_ATLAS_LIMIT_MIN) {
		fail(REN_INVAL);
		return -1;
	}
	r->atlas_limit = bytes;
	return 0;
}

int ren_renderer_set_layout_limit(ren_renderer *r, size_t bytes)
{
	if (r == nullptr) {
		fail(REN_INVAL);
		return -1;
	}
	r->layout_limit = bytes;
	return 0;
}

size_t renderer_file_bytes(const ren_renderer *r)
{
	size_t n = 0;
	for (const renderer_face *f : r->faces)
		n += (size_t)f->size;
	return n;
}

// Fonts

// The face of the file, read and checked, or null with the code set. A
// path the renderer has open is taken as it is.
static renderer_face *face_open(ren_renderer *r, const char *path, const void *data, size_t size)
{
	for (renderer_face *f : r->faces)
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
	renderer_face *f = new renderer_face{};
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
	if (box_h > RENDERER_MAX_SHELF || box_w > RENDERER_MAX_SHELF)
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
	if (pixel_size > RENDERER_MAX_PIXEL_SIZE) {
		errno = ERANGE;
		fail(REN_FONT_SIZE);
		return nullptr;
	}
	renderer_face *face = face_open(r, path, data, size);
	if (face == nullptr)
		return nullptr;
	ren_font *f = new ren_font{};
	f->r = r;
	f->face = face;
	f->pixel_size = pixel_size;
	f->oldest = f->newest = -1;
	f->layouts.limit = r->layout_limit;
	f->mark = 1;
	const int e = font_geometry(f, r->max_texture);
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

// Frees the font; its texture is deleted in the renderer's context, and
// outside it left for the renderer's next flush or destroy there.
static void font_free(ren_font *f, bool in_context)
{
	ren_renderer *r = f->r;
	if (in_context)
		flush_delete_texture(f);
	else if (f->texture != 0)
		r->dead_textures.push_back(f->texture);
	r->fonts.erase(std::find(r->fonts.begin(), r->fonts.end(), f));
	// Only a font that has f among its fallbacks can have drawn with it.
	for (ren_font *other : r->fonts) {
		const auto at = std::remove(other->fallbacks.begin(), other->fallbacks.end(), f);
		if (at == other->fallbacks.end())
			continue;
		other->fallbacks.erase(at, other->fallbacks.end());
		layout_forget(other, f);
	}
	hb_font_destroy(f->hb);
	face_release(r, f->face);
	delete f;
}

void ren_font_close(ren_font *f)
{
	if (f != nullptr)
		font_free(f, gpu_in_context(&f->r->context, &f->r->egl) == REN_SUCCESS);
}

int ren_font_pixel_size(const ren_font *f)
{
	return f != nullptr ? f->pixel_size : 0;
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
	if (std::find(f->fallbacks.begin(), f->fallbacks.end(), fallback) == f->fallbacks.end()) {
		f->fallbacks.push_back(fallback);
		layout_forget_all(f); // laid out without it
	}
	return 0;
}
