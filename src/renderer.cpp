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

static void file_release(ren_renderer *r, renderer_file *file)
{
	if (--file->users > 0)
		return;
	r->files.erase(std::find(r->files.begin(), r->files.end(), file));
	efree(file->path);
	efree(file->bytes);
	delete file;
}

static void face_release(ren_renderer *r, renderer_face *face)
{
	if (--face->users > 0)
		return;
	r->faces.erase(std::find(r->faces.begin(), r->faces.end(), face));
	hb_face_destroy(face->hb);
	file_release(r, face->source);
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
	for (const renderer_file *f : r->files)
		n += (size_t)f->size;
	return n;
}

// Fonts

// Whether file is the one at path, or the size bytes at data.
static bool same_file(const renderer_file *file, const char *path, const void *data, size_t size)
{
	if (path != nullptr)
		return file->path != nullptr && strcmp(file->path, path) == 0;
	return file->path == nullptr && (size_t)file->size == size && memcmp(file->bytes, data, size) == 0;
}

// The file at path, or a copy of the size bytes at data, read or shared;
// or null with the code set.
static renderer_file *file_open(ren_renderer *r, const char *path, const void *data, size_t size)
{
	for (renderer_file *f : r->files)
		if (same_file(f, path, data, size)) {
			f->users++;
			return f;
		}
	uint8_t *bytes;
	int len;
	if (path != nullptr) {
		if (read_file(path, &bytes, &len) != 0) {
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
		bytes = (uint8_t *)memcpy(emalloc(size > 0 ? size : 1), data, size);
	}
	renderer_file *f = new renderer_file{};
	if (path != nullptr) {
		const size_t n = strlen(path) + 1;
		f->path = (char *)memcpy(emalloc(n), path, n);
	}
	f->bytes = bytes;
	f->size = len;
	f->users = 1;
	r->files.push_back(f);
	return f;
}

// The scripts of a face in which shaping may join a space to its
// neighbours: those any of whose GSUB or GPOS lookups (of any language
// and feature) has the space's glyph (the missing glyph when it has none)
// as input, context or output; every script for a face kerned by a kern
// table (with no GPOS) or shaped by AAT tables.
static std::vector<hb_tag_t> space_scripts(hb_face_t *face)
{
	const auto has_table = [&](hb_tag_t tag) {
		hb_blob_t *b = hb_face_reference_table(face, tag);
		const bool has = hb_blob_get_length(b) > 0;
		hb_blob_destroy(b);
		return has;
	};
	if (has_table(HB_TAG('m', 'o', 'r', 'x')) || has_table(HB_TAG('m', 'o', 'r', 't')) ||
	    has_table(HB_TAG('k', 'e', 'r', 'x')) ||
	    (!hb_ot_layout_has_positioning(face) && has_table(HB_TAG('k', 'e', 'r', 'n'))))
		return {RENDERER_EVERY_SCRIPT};
	hb_font_t *font = hb_font_create(face);
	hb_codepoint_t space = 0;
	if (!hb_font_get_nominal_glyph(font, ' ', &space))
		space = 0;
	hb_font_destroy(font);
	std::vector<hb_tag_t> scripts;
	hb_set_t *sets[4] = {hb_set_create(), hb_set_create(), hb_set_create(), hb_set_create()};
	hb_set_t *lookups = hb_set_create();
	for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
		// The lookups that reach it, then the scripts that use one of them.
		std::vector<bool> reach(hb_ot_layout_table_get_lookup_count(face, table));
		bool any = false;
		for (unsigned i = 0; i < reach.size(); i++) {
			for (hb_set_t *set : sets)
				hb_set_clear(set);
			hb_ot_layout_lookup_collect_glyphs(face, table, i, sets[0], sets[1], sets[2], sets[3]);
			for (hb_set_t *set : sets)
				reach[i] = reach[i] || hb_set_has(set, space);
			any = any || reach[i];
		}
		if (!any)
			continue;
		hb_tag_t tags[64];
		unsigned count = 64;
		for (unsigned at = 0; hb_ot_layout_table_get_script_tags(face, table, at, &count, tags), count > 0;
		     at += count, count = 64)
			for (unsigned k = 0; k < count; k++) {
				const hb_tag_t one[2] = {tags[k], HB_TAG_NONE};
				hb_set_clear(lookups);
				hb_ot_layout_collect_lookups(face, table, one, nullptr, nullptr, lookups);
				bool reached = false;
				for (hb_codepoint_t i = HB_SET_VALUE_INVALID; !reached && hb_set_next(lookups, &i);)
					reached = i < reach.size() && reach[i];
				if (reached && std::find(scripts.begin(), scripts.end(), tags[k]) == scripts.end())
					scripts.push_back(tags[k]);
			}
	}
	hb_set_destroy(lookups);
	for (hb_set_t *set : sets)
		hb_set_destroy(set);
	return scripts;
}

// Face index of the file, read and checked, or null with the code set. A
// face the renderer has open is taken as it is; another face of a file it
// has open is checked, and the file not read again.
static renderer_face *face_open(ren_renderer *r, const char *path, const void *data, size_t size, int index)
{
	for (renderer_face *f : r->faces)
		if (f->index == index && same_file(f->source, path, data, size)) {
			f->users++;
			return f;
		}
	renderer_file *file = file_open(r, path, data, size);
	if (file == nullptr)
		return nullptr;
	renderer_face *f = new renderer_face{};
	f->source = file;
	f->index = index;
	f->file = file->bytes;
	f->size = file->size;
	truetype_faults();
	if (sfnt_check(f->file, f->size, (uint32_t)index) != 0 ||
	    !stbtt_InitFont(&f->stb, f->file, (int)sfnt_face(f->file, (uint32_t)index)) || truetype_faults() != 0) {
		// A face past a font's or a well-made collection's count is no
		// face of the file; anything else, no font the library can use.
		const uint32_t faces = sfnt_faces(f->file, f->size);
		const int e = faces > 0 && (uint32_t)index >= faces ? ENOENT : EINVAL;
		file_release(r, file);
		delete f;
		errno = e;
		fail(REN_FONT);
		return nullptr;
	}
	sfnt_bound(&f->stb, f->file, f->size, &f->tables);
	// HarfBuzz reads the same bytes, checked by its own sanitiser: the
	// same face of a collection as stb_truetype's.
	hb_blob_t *blob =
	    hb_blob_create((const char *)f->file, (unsigned)f->size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
	f->hb = hb_face_create(blob, (unsigned)index);
	hb_blob_destroy(blob);
	f->lookups = hb_ot_layout_table_get_lookup_count(f->hb, HB_OT_TAG_GSUB) +
	             hb_ot_layout_table_get_lookup_count(f->hb, HB_OT_TAG_GPOS);
	f->space_scripts = space_scripts(f->hb);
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

// The font's scale, metrics and atlas geometry at its size, its em or
// its span (the other 0): 0, or the errno value of a size the font cannot
// take (ERANGE) or of a font whose numbers are no use (EINVAL).
static int font_geometry(ren_font *f, GLint max_texture)
{
	const stbtt_fontinfo *stb = &f->face->stb;
	sfnt_vmetrics vm;
	sfnt_read_vmetrics(stb, f->face->file, f->face->size, &vm);
	const int span = vm.hhea_ascent - vm.hhea_descent;
	if (f->em_size > 0) {
		f->scale = stbtt_ScaleForMappingEmToPixels(stb, f->em_size);
		f->pixel_size = (float)span * f->scale;
	} else {
		f->scale = stbtt_ScaleForPixelHeight(stb, f->pixel_size);
		f->em_size = (float)vm.units_per_em * f->scale;
	}
	// A unit wider than 256 pixels is no text font's; past it, a glyph's
	// box or advance could leave the int range.
	if (!std::isfinite(f->scale) || f->scale <= 0.0f || span <= 0)
		return EINVAL;
	if (f->scale > 256.0f)
		return ERANGE;
	int x0, y0, x1, y1;
	stbtt_GetFontBoundingBox(stb, &x0, &y0, &x1, &y1);
	f->ascent = (float)vm.ascent * f->scale;
	f->descent = (float)vm.descent * f->scale;
	f->line_gap = (float)vm.line_gap * f->scale;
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
	// The work of a glyph, and with it its edges, and a draw's grow with
	// the size: its span, a whole pixel up (a span past any shelf draws no
	// larger glyphs).
	const int px = (int)std::ceil(std::min(f->pixel_size, (float)RENDERER_MAX_SHELF));
	f->raster_limit = (uint32_t)std::min<uint64_t>(
	    (uint64_t)GLYPH_MAX_RASTER_WORK * (uint64_t)std::max(px, 12) / 12, UINT32_MAX / 2);
	f->draw_budget = font_draw_budget(px);
	return 0;
}

// A font of face index of the file at path or of the size bytes at data,
// at em_size pixels per em or pixel_size pixels of span (the other 0),
// both checked by the caller.
static ren_font *font_open(ren_renderer *r, const char *path, const void *data, size_t size, int index,
                           float em_size, float pixel_size)
{
	renderer_face *face = face_open(r, path, data, size, index);
	if (face == nullptr)
		return nullptr;
	ren_font *f = new ren_font{};
	f->r = r;
	f->face = face;
	f->em_size = em_size;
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
	r->fonts.push_back(f);
	return f;
}

// The first face of a file or of bytes in memory at a whole pixel size.
static ren_font *font_open_sized(ren_renderer *r, const char *path, const void *data, size_t size, int pixel_size)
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
	return font_open(r, path, data, size, 0, 0, (float)pixel_size);
}

ren_font *ren_font_open(ren_renderer *r, const char *path, int pixel_size)
{
	if (path == nullptr) {
		fail(REN_INVAL);
		return nullptr;
	}
	return font_open_sized(r, path, nullptr, 0, pixel_size);
}

ren_font *ren_font_open_memory(ren_renderer *r, const void *data, size_t size, int pixel_size)
{
	if (data == nullptr) {
		fail(REN_INVAL);
		return nullptr;
	}
	return font_open_sized(r, nullptr, data, size, pixel_size);
}

// A size a desc gives: 0 for none, else finite, 1 to the largest.
static bool size_given(float v)
{
	return v != 0;
}
static bool size_usable(float v)
{
	return std::isfinite(v) && v >= 1 && v <= (float)RENDERER_MAX_PIXEL_SIZE;
}

ren_font *ren_font_open_desc(ren_renderer *r, const ren_font_desc *d)
{
	if (r == nullptr || d == nullptr || (d->path == nullptr) == (d->data == nullptr) ||
	    size_given(d->em_size) == size_given(d->pixel_size) ||
	    !size_usable(size_given(d->em_size) ? d->em_size : d->pixel_size) || d->face_index < 0 ||
	    d->variations != nullptr || d->palette != 0) {
		fail(REN_INVAL);
		return nullptr;
	}
	return font_open(r, d->path, d->data, d->path != nullptr ? 0 : d->size, d->face_index, d->em_size,
	                 d->pixel_size);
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
	return f != nullptr ? (int)std::lround(f->pixel_size) : 0;
}

int ren_font_metrics(const ren_font *f, ren_metrics *out)
{
	if (f == nullptr || out == nullptr) {
		fail(REN_INVAL);
		return -1;
	}
	const float height = f->ascent - f->descent + f->line_gap;
	*out = ren_metrics{f->ascent, f->descent, f->line_gap, height, f->em_size, f->pixel_size};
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
