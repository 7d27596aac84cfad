// renderer: the font handles' renderers, the font files they read and
// their fonts. A renderer belongs to one GL context and holds its shader
// program, its vertex buffers, the font files it has read (each read
// once), their faces it has opened (each checked once) and its fonts; a
// font is one face at one size with an atlas of its own, its fallbacks
// and the layouts it keeps.
//
// The records below are the handles' state, which atlas, layout and flush
// read and write; those modules are called from here and never call back.
#pragma once

#include "atlas.hpp"
#include "cells.hpp"
#include "glyph.hpp"
#include "gpu.hpp"
#include "layout.hpp"
#include "sfnt.hpp"
#include "truetype.hpp"

#include <atlastext/atlastext.h>
#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// A font file, read once per renderer however many of its faces are open.
struct renderer_file {
	char *path; // null for a font given in memory
	uint8_t *bytes;
	int size;
	int users; // faces open on it
};

// A face of a font file, checked once per renderer however many sizes of
// it are open.
struct renderer_face {
	renderer_file *source;
	int index;     // its place in a collection; 0 for a single font
	uint8_t *file; // the whole file, which stb_truetype reads
	int size;
	stbtt_fontinfo stb;
	sfnt_tables tables;
	hb_face_t *hb;    // HarfBuzz's face of the same bytes
	uint32_t lookups; // its GSUB's and GPOS's lookups
	// The OpenType scripts (GSUB's and GPOS's tags) whose lookups reach its
	// space glyph, or RENDERER_EVERY_SCRIPT alone: runs of those are shaped
	// whole, the rest a word at a time.
	std::vector<hb_tag_t> space_scripts;
	int users;        // fonts open on it
};

struct ren_font {
	ren_renderer *r;
	renderer_face *face;
	float pixel_size, em_size; // the hhea span and the em, in pixels
	float scale, ascent;     // font units to pixels; the line's ascender in pixels
	float descent, line_gap; // the line's descender (negative) and line gap in pixels
	hb_font_t *hb;           // HarfBuzz's font, in font units
	std::vector<ren_font *> fallbacks;
	layout_cache layouts; // laid out lately
	uint32_t raster_limit; // the rasteriser's work one glyph may ask, at this size

	// The atlas: width x height texels in memory, growing by doubling its
	// height up to max_height; shelves of a height class each, up to
	// shelf_h rows (the font's box) and glyphs max_w texels wide at most.
	std::vector<uint8_t> atlas;
	int width, height, max_height, shelf_h, max_w;
	std::vector<atlas_shelf> shelves; // those in use, by y
	std::vector<atlas_span> rows;     // the rows no shelf holds, as spans of y
	int dirty_y0, dirty_y1; // rows written since the last upload
	unsigned texture;
	int texture_height; // the texture's height, 0 before it is made

	std::vector<atlas_glyph> glyphs;
	std::unordered_map<uint32_t, int32_t> by_index;
	int32_t oldest, newest; // the ends of the list of placed glyphs
	int placed;
	uint64_t mark; // glyphs drawn with this mark keep their place until it moves
	uint64_t moves; // the glyphs that have lost their place so far
	uint64_t rasterised;

	atlas_vertices queue;             // four corners a glyph, until the flush
	size_t draw_start;               // the queue's size when the last draw began
	std::vector<atlas_segment> segments;
	size_t segment_bytes; // the texels the segments copied
	std::vector<uint8_t> bitmap;       // scratch for one glyph
	glyph_lines lines;                 // and its outline's lines
	font_draw_cost spent, draw_budget; // the draw's work and bytes so far, and its budgets
	font_draw_cost measured;           // the measure's, against the same budgets
};

struct ren_renderer {
	// The context it was made in (EGL's or GLX's, never neither), checked
	// before any GL call of its own.
	gpu_context context;
	gpu_egl egl;
	std::vector<unsigned> dead_textures; // fonts' closed in another context, deleted in its own
	gpu_caps caps;
	int max_texture; // its GL's largest texture side
	unsigned program, vao, vertices, indices;
	int viewsize_loc;
	int index_quads; // quads the index buffer covers
	size_t atlas_limit;
	size_t layout_limit; // the bytes of layouts each font opened from now keeps
	std::vector<renderer_file *> files;
	std::vector<renderer_face *> faces;
	std::vector<ren_font *> fonts;
	bool gl_error; // a GL error of the flush's own, read on the way
	hb_buffer_t *buffer; // shaping's, reused
};

constexpr size_t RENDERER_ATLAS_LIMIT = 16u << 20;
constexpr size_t RENDERER_ATLAS_LIMIT_MIN = 64u << 10;
// A face's space_scripts when shaping may join the space to its
// neighbours in every script: it has a kern table read without GPOS, or
// AAT tables, which are not looked into.
constexpr hb_tag_t RENDERER_EVERY_SCRIPT = HB_TAG('*', '*', '*', '*');

// A 100 KB paragraph of Latin prose lays out in about 4 MB; the shaped
// words take up to 1 MiB beside it.
constexpr size_t RENDERER_LAYOUT_LIMIT = 5u << 20;
// The largest size a font opens at, in pixels per em or of its span.
constexpr int RENDERER_MAX_PIXEL_SIZE = 256;
// A shelf or glyph taller or wider than this is no text font's at any
// size the handles open: DejaVuMathTeXGyre's box is 4.5 times its size.
constexpr int RENDERER_MAX_SHELF = 2048;

// The bytes of font file the renderer holds, each file once however many
// faces and fonts share it.
size_t renderer_file_bytes(const ren_renderer *r);
