#include "cache.hpp"

#include "hash.hpp"

#include <cstddef>

static font_glyph cache_array[CACHE_SLOTS];
static uint64_t bitmap[CACHE_SLOTS / 64];
static int cycles;
static hm_ref *hash_table;

static void set_bit(uint32_t x)
{
	cycles = (cycles + 1) % 256;
	if (cycles == 0)
		for (uint64_t &word : bitmap)
			word = 0;
	bitmap[x / 64] |= (uint64_t)1 << (x % 64);
}

static bool is_marked(uint32_t x)
{
	return (bitmap[x / 64] >> (x % 64)) & 1;
}

void cache_init()
{
	hash_table = hm_create(CACHE_SLOTS);
}

// The marks, their count and the records go too, so that a cache made
// again afterwards hands out slots exactly as the first one did.
void cache_destroy()
{
	hm_destroy(hash_table);
	hash_table = nullptr;
	for (uint64_t &word : bitmap)
		word = 0;
	cycles = 0;
	for (font_glyph &g : cache_array)
		g = font_glyph{};
}

const font_glyph *cache_search(uint32_t code)
{
	const hm_entry *e = hm_search(hash_table, code);
	if (e == nullptr)
		return nullptr;
	const size_t x = (const font_glyph *)e->data - cache_array;
	if (cache_array[x].codepoint != code)
		return nullptr;
	set_bit((uint32_t)x);
	return &cache_array[x];
}

uint32_t cache_get()
{
	for (uint32_t i = 0; i < CACHE_SLOTS / 64; i++)
		if (bitmap[i] != ~(uint64_t)0)
			return i * 64 + (uint32_t)__builtin_ctzll(~bitmap[i]);
	return CACHE_SLOTS;
}

const font_glyph *cache_insert(const font_glyph *g, uint32_t x)
{
	if (x >= CACHE_SLOTS || is_marked(x))
		return nullptr;
	set_bit(x);

	// Forget the slot's previous glyph, so the map holds at most one live
	// entry per slot and never runs out of room. Its entry may already
	// point elsewhere if the code point was inserted again since.
	font_glyph *slot = &cache_array[x];
	hm_entry *old = hm_search(hash_table, slot->codepoint);
	if (old != nullptr && old->data == slot)
		hm_drop(hash_table, old);

	*slot = *g;
	const hm_entry e = {g->codepoint, slot};
	if (hm_insert(hash_table, &e) == nullptr)
		return nullptr;
	return slot;
}
