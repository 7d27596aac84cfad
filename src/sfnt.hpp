// sfnt: checks a font file before the font library reads it. The library
// follows offsets and counts found in the file without range checks, so
// data that is not a usable font must be refused here rather than read out
// of bounds: first the whole file and the tables the library walks at
// load, then each glyph before it is measured or rasterised. It also
// reads, for the composer in glyph, the component records of compound
// glyphs and the points of simple ones, and a face's vertical metrics,
// from data it has checked.
#pragma once

#include "truetype.hpp"

#include <cstdint>

// The faces the len bytes at file hold: 1 for a single font, a
// collection's count when its header and offsets lie inside the buffer, 0
// for neither. Whether a face is usable is sfnt_check's to say.
uint32_t sfnt_faces(const uint8_t *file, int64_t len);

// 0 when face of the len bytes at file (0 for a single font) is a TrueType
// or CFF-outline font whose tables the library can walk inside the buffer;
// -1 otherwise, also for a face past those the file holds.
int sfnt_check(const uint8_t *file, int64_t len, uint32_t face = 0);

// Where the library is to start reading face of a file checked for it: 0
// for a single font, the face's offset in a collection.
uint32_t sfnt_face(const uint8_t *file, uint32_t face = 0);

// A face's vertical metrics in font units. Pixel sizes measure the hhea
// span; a line takes OS/2's typographic ascender, descender and line gap
// where its fsSelection sets USE_TYPO_METRICS (bit 7) and the table holds
// every field of its version, and hhea's otherwise.
struct sfnt_vmetrics {
	int units_per_em;
	int hhea_ascent, hhea_descent;
	int ascent, descent, line_gap; // the line's
	bool typo;                     // whether they are OS/2's
};

// The vertical metrics of the face the library was started on, in a
// checked file.
void sfnt_read_vmetrics(const stbtt_fontinfo *info, const uint8_t *file, int64_t len, sfnt_vmetrics *out);

// The tables that glyph lookups read, found once per font: a file can
// make its table directory 65,535 records long, and a lookup reads it
// record by record.
struct sfnt_tables {
	const uint8_t *loca, *glyf; // null for CFF outlines
	uint32_t glyf_len;
	bool long_loca;
	const uint8_t *cmap4; // the selected character map when it is format 4
	uint32_t cmap4_len;   // the bytes of cmap from it on
	// The checks of simple and empty glyphs met so far, by glyph: 0 not yet
	// checked, 1 failed, 2 + its points passed. A component shared by many
	// compound glyphs (a base letter, an accent) is then read once. Null
	// (as sfnt_bound leaves it) for none; else numGlyphs zeros, the
	// caller's, which the checks fill in.
	uint32_t *checked;
};

// After stbtt_InitFont on a checked file: bounds the library's view of the
// font to what its tables hold, and finds the tables glyph lookups read,
// into *t. The library takes the CFF table to be half a gigabyte long, and
// maxp's glyph count on trust; glyphs past those hmtx and loca hold are
// taken out of its count, so they are glyphs the font lacks.
void sfnt_bound(stbtt_fontinfo *info, const uint8_t *file, int64_t len, sfnt_tables *t);

// The glyph for code, as stbtt_FindGlyphIndex finds it, or 0 when the font
// lacks it. A format 4 segment whose glyph ids lie past the character map
// (monofur gives its last, U+FFFF, an offset of 0xFFFF) maps nothing, and
// so does a code point past U+10FFFF.
int sfnt_glyph_index(const stbtt_fontinfo *info, const sfnt_tables *t, uint32_t code);

// 0 when glyph's data can be read: it lies inside its table, its counts
// fit that data, and a compound glyph places its components by offsets,
// nests at most a few levels without cycles and stays inside the work
// budgets (components visited and points after expansion, with repeats).
// -1 otherwise. Where the outline lies is checked on the composed outline.
// A CFF glyph's charstring steps, run to its budget at most, are added to
// *steps.
int sfnt_check_glyph(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, uint32_t *steps);

// Component flags beyond those the checks need.
enum {
	SFNT_HAS_SCALE = 0x0008 | 0x0040 | 0x0080, // one scale, x and y scales, or 2x2
	SFNT_USE_MY_METRICS = 0x0200,
	SFNT_SCALED_OFFSET = 0x0800,
	SFNT_UNSCALED_OFFSET = 0x1000,
};

// One component of a compound TrueType glyph, as stored: glyph's outline
// is transformed by the matrix m (F2Dot14: xx, yx, xy, yy, so that
// x' = xx x + xy y and y' = yx x + yy y; the identity when the record has
// none), then moved by the offset (dx, dy).
struct sfnt_component {
	uint16_t flags;
	uint16_t glyph;
	int16_t dx, dy;
	int16_t m[4];
};

// The component records of one compound glyph, in order.
struct sfnt_compound {
	const uint8_t *g;
	uint32_t len, pos;
	bool more;
};

// 0 with *c at glyph's first component when glyph is a compound TrueType
// glyph of a checked font; -1 when it is simple, empty or from CFF.
int sfnt_compound_open(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, sfnt_compound *c);

// The next component into *out, or -1 after the last or when the record
// does not fit the glyph's data.
int sfnt_compound_next(sfnt_compound *c, sfnt_component *out);

// The glyph whose advance and bearing glyph takes: a compound's last
// component flagged USE_MY_METRICS, followed down through compounds
// nested that way, or glyph itself. The walk reads no more component
// records than the glyph check allows; past them, glyph itself.
int sfnt_metrics_glyph(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph);

// The points of one simple TrueType glyph, in order.
struct sfnt_points {
	const uint8_t *ends; // each contour's last point, 16 bits big-endian
	int contours;
	const uint8_t *flags;
	uint8_t flag, repeat;
};

// 0 with *p at glyph's first point when glyph is a simple TrueType glyph
// of a checked font whose data passed sfnt_check_glyph; -1 otherwise.
int sfnt_points_open(const stbtt_fontinfo *info, const sfnt_tables *t, int glyph, sfnt_points *p);

// The index of contour c's last point.
int sfnt_contour_end(const sfnt_points *p, int c);

// Whether the next point lies on the curve.
bool sfnt_next_on_curve(sfnt_points *p);
