#include "sfnt.hpp"


// Font files are big-endian.
static uint16_t u16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint32_t u32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static constexpr uint32_t tag(const char s[5])
{
	return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 |
	       (uint32_t)(uint8_t)s[2] << 8 | (uint32_t)(uint8_t)s[3];
}

struct sfnt_table {
	const uint8_t *data; // null when the font has no such table
	uint32_t len;
};

struct sfnt_font {
	const uint8_t *file;
	int64_t len;
	uint16_t ntables;
};

// The first table with this tag, as the library looks it up: a record
// whose offset is 0 counts as missing there, so it does here too.
static sfnt_table find(const sfnt_font *f, uint32_t t)
{
	for (uint16_t i = 0; i < f->ntables; i++) {
		const uint8_t *rec = f->file + 12 + 16 * i;
		if (u32(rec) == t && u32(rec + 8) != 0)
			return {f->file + u32(rec + 8), u32(rec + 12)};
	}
	return {nullptr, 0};
}

// Only single fonts at offset 0: TrueType outlines (1.0 or 'true') or
// CFF outlines ('OTTO'). A collection would be read as if its header
// were a table directory.
static int check_header(const sfnt_font *f)
{
	if (f->len < 12)
		return -1;
	const uint32_t v = u32(f->file);
	if (v != 0x00010000 && v != tag("true") && v != tag("OTTO"))
		return -1;
	return 0;
}

// The table directory, and every table it lists, lies inside the file,
// so no table lookup or read at a table's start leaves the buffer.
static int check_directory(const sfnt_font *f)
{
	if (f->ntables == 0 || 12 + 16 * (int64_t)f->ntables > f->len)
		return -1;
	for (uint16_t i = 0; i < f->ntables; i++) {
		const uint8_t *rec = f->file + 12 + 16 * i;
		if ((uint64_t)u32(rec + 8) + u32(rec + 12) > (uint64_t)f->len)
			return -1;
	}
	return 0;
}

// The tables the library reads at load and per glyph, each at least as
// long as the fixed fields read from it. glyf selects TrueType outlines
// and then needs loca; without glyf the outlines come from CFF.
static int check_required(const sfnt_font *f)
{
	static constexpr struct {
		uint32_t tag;
		uint32_t min_len;
	} required[] = {
		{tag("cmap"), 4},  // version, number of encoding records
		{tag("head"), 54}, // bounding box at 36, loca format at 50
		{tag("hhea"), 36}, // ascent, descent, number of long metrics at 34
		{tag("hmtx"), 4},  // at least the first long metric
		{tag("maxp"), 6},  // number of glyphs at 4
	};
	for (const auto &r : required) {
		const sfnt_table t = find(f, r.tag);
		if (t.data == nullptr || t.len < r.min_len)
			return -1;
	}
	if (find(f, tag("glyf")).data != nullptr) {
		const sfnt_table loca = find(f, tag("loca"));
		if (loca.data == nullptr || loca.len < 4)
			return -1;
	} else {
		const sfnt_table cff = find(f, tag("CFF "));
		if (cff.data == nullptr || cff.len < 4)
			return -1;
	}
	return 0;
}

int sfnt_check(const uint8_t *file, int64_t len)
{
	if (file == nullptr || len < 0)
		return -1;
	sfnt_font f = {file, len, 0};
	if (check_header(&f) != 0)
		return -1;
	f.ntables = u16(file + 4);
	if (check_directory(&f) != 0 || check_required(&f) != 0)
		return -1;
	return 0;
}
