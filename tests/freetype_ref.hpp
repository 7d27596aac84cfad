// A second reading of a glyph's outline, by FreeType: unscaled and
// unhinted, decomposed into the font library's vertices and rasterised by
// the font library at the atlas's scale and box. It shares nothing with
// the code under test but the rasteriser, so a composition fault shows.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <stb_truetype.h>

#include <cstdint>
#include <vector>

struct FreeTypeFont {
	FT_Library lib = nullptr;
	FT_Face face = nullptr;

	explicit FreeTypeFont(const char *path)
	{
		if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, path, 0, &face) != 0)
			face = nullptr;
	}
	~FreeTypeFont()
	{
		if (face != nullptr)
			FT_Done_Face(face);
		if (lib != nullptr)
			FT_Done_FreeType(lib);
	}
	FreeTypeFont(const FreeTypeFont &) = delete;
	FreeTypeFont &operator=(const FreeTypeFont &) = delete;
};

static void ft_push(std::vector<stbtt_vertex> *v, uint8_t type, long x, long y, long cx, long cy)
{
	stbtt_vertex e = {};
	e.type = type;
	e.x = (short)x, e.y = (short)y, e.cx = (short)cx, e.cy = (short)cy;
	v->push_back(e);
}

// The glyph's outline in font units, as FreeType composes it; false when
// FreeType cannot load it.
static bool ft_outline(FT_Face face, int glyph, std::vector<stbtt_vertex> *out)
{
	out->clear();
	if (FT_Load_Glyph(face, (FT_UInt)glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
	    face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
		return false;
	static const FT_Outline_Funcs funcs = {
		[](const FT_Vector *to, void *u) {
			ft_push((std::vector<stbtt_vertex> *)u, STBTT_vmove, to->x, to->y, 0, 0);
			return 0;
		},
		[](const FT_Vector *to, void *u) {
			ft_push((std::vector<stbtt_vertex> *)u, STBTT_vline, to->x, to->y, 0, 0);
			return 0;
		},
		[](const FT_Vector *c, const FT_Vector *to, void *u) {
			ft_push((std::vector<stbtt_vertex> *)u, STBTT_vcurve, to->x, to->y, c->x, c->y);
			return 0;
		},
		[](const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *u) {
			auto *v = (std::vector<stbtt_vertex> *)u;
			ft_push(v, STBTT_vcubic, to->x, to->y, c1->x, c1->y);
			v->back().cx1 = (short)c2->x, v->back().cy1 = (short)c2->y;
			return 0;
		},
		0, 0,
	};
	return FT_Outline_Decompose(&face->glyph->outline, &funcs, out) == 0;
}

// The glyph's points as FreeType composes them, turned into vertices as the
// font library turns a simple glyph's points into vertices: the correctly
// composed outline of a TrueType glyph, as the library would draw it were
// it a simple glyph. False when FreeType cannot load it.
static bool ft_points_as_simple(FT_Face face, int glyph, std::vector<stbtt_vertex> *out)
{
	out->clear();
	if (FT_Load_Glyph(face, (FT_UInt)glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
	    face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
		return false;
	const FT_Outline &o = face->glyph->outline;
	auto x = [&](int i) { return (long)o.points[i].x; };
	auto y = [&](int i) { return (long)o.points[i].y; };
	auto on = [&](int i) { return (o.tags[i] & 1) != 0; };
	for (int c = 0, s = 0; c < o.n_contours; s = o.contours[c++] + 1) {
		const int e = o.contours[c];
		if (e <= s)
			continue;
		// A contour that starts off the curve starts at the next point,
		// or midway to it when that is off the curve too.
		const bool start_off = !on(s);
		int i = s;
		long sx = x(s), sy = y(s), cx = 0, cy = 0;
		if (start_off && !on(s + 1))
			sx = (x(s) + x(s + 1)) >> 1, sy = (y(s) + y(s + 1)) >> 1;
		else if (start_off)
			sx = x(s + 1), sy = y(s + 1), i++;
		ft_push(out, STBTT_vmove, sx, sy, 0, 0);
		bool was_off = false;
		for (i++; i <= e; i++) {
			if (!on(i)) {
				if (was_off)
					ft_push(out, STBTT_vcurve, (cx + x(i)) >> 1, (cy + y(i)) >> 1, cx, cy);
				cx = x(i), cy = y(i), was_off = true;
			} else {
				ft_push(out, was_off ? STBTT_vcurve : STBTT_vline, x(i), y(i), cx, cy);
				was_off = false;
			}
		}
		if (start_off && was_off)
			ft_push(out, STBTT_vcurve, (cx + x(s)) >> 1, (cy + y(s)) >> 1, cx, cy);
		if (start_off)
			ft_push(out, STBTT_vcurve, sx, sy, x(s), y(s));
		else
			ft_push(out, was_off ? STBTT_vcurve : STBTT_vline, sx, sy, cx, cy);
	}
	return true;
}

// The outline rasterised as the atlas rasterises a glyph: w x h pixels,
// the box's top-left (x0, y0) at pixel (0, 0), y down.
static std::vector<uint8_t> ft_raster(std::vector<stbtt_vertex> &v, int w, int h, float scale, int x0, int y0)
{
	std::vector<uint8_t> px((size_t)w * h, 0);
	stbtt__bitmap bm = {w, h, w, px.data()};
	if (!v.empty())
		stbtt_Rasterize(&bm, 0.35f, v.data(), (int)v.size(), scale, scale, 0, 0, x0, y0, 1, nullptr);
	return px;
}
