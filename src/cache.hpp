// cache: which of the atlas's 512 cells holds which glyph. Every use of a
// slot marks it and every 256th mark wipes all marks, so at least 256
// slots are always free; unmarked slots are handed out lowest first.
// There is one cache per process.
#pragma once

#include <cstdint>

enum : uint32_t { CACHE_SLOTS = 512 };

// One glyph: where its cell is and how its bitmap sits against the pen.
// x, y and a hold signed values in two's complement.
struct font_glyph {
	uint32_t codepoint;
	uint32_t u, v; // top-left texel of the cell
	uint32_t w, h; // bitmap size in pixels
	uint32_t a;    // horizontal advance in pixels
	uint32_t x, y; // bitmap's top-left relative to the pen
};

// Creates the map. The slots' marks are as the last cache_destroy (or
// the process's start) left them: none.
void cache_init();
// Releases the map and forgets every slot's glyph and mark.
void cache_destroy();

// The record cached for code, marking its slot; null on a miss.
const font_glyph *cache_search(uint32_t code);

// The lowest free slot.
uint32_t cache_get();

// Copies *g into slot x and maps its code point there, marking the slot.
// The slot's previous glyph is forgotten. Null when slot x is marked.
const font_glyph *cache_insert(const font_glyph *g, uint32_t x);
