#include "hash.hpp"

#include "util.hpp"

#include <cstddef>

enum : uint32_t { HM_MAX_SIZE = 4096 };

// Keys are 32-bit code points, so no key ever equals this.
constexpr uint64_t HM_TOMBSTONE = ~(uint64_t)0;

// ASCII hashes to itself, so printable text never collides; anything
// larger takes the high half of a Fibonacci product.
static uint32_t hash(uint32_t code)
{
	if (code < 128)
		return code;
	return (uint32_t)(((uint64_t)code * 2654435761u) >> 32);
}

// The bucket holding code, else where it would go: the first tombstone
// passed or the empty bucket that ends the probe. Null when the table is
// full of other keys. Triangular offsets visit every bucket of a
// power-of-two table once in size probes.
static hm_entry *lookup(hm_ref *hm, uint32_t code)
{
	const uint32_t mask = hm->size - 1;
	hm_entry *tomb = nullptr;
	uint32_t i = hash(code);

	for (uint32_t j = 1; j <= hm->size; i += j, j++) {
		hm_entry *b = &hm->bucket[i & mask];
		if (b->code == code)
			return b;
		if (b->code == 0)
			return tomb != nullptr ? tomb : b;
		if (b->code == HM_TOMBSTONE && tomb == nullptr)
			tomb = b;
	}
	return tomb;
}

hm_ref *hm_create(uint32_t size)
{
	if (size == 0 || size > HM_MAX_SIZE)
		return nullptr;
	uint32_t n = 1;
	while (n < size)
		n <<= 1;

	const size_t bytes = sizeof(hm_ref) + n * sizeof(hm_entry);
	hm_ref *hm = (hm_ref *)emalloc(bytes);
	hm->items = 0;
	hm->size = n;
	hm->used = 0;
	hm->tombstones = 0;
	for (uint32_t i = 0; i < n; i++)
		hm->bucket[i] = hm_entry{0, nullptr};
	return hm;
}

void hm_destroy(hm_ref *hm)
{
	efree(hm);
}

// lookup's probe, for a search alone: it ends at code or at an empty
// bucket, and needs no note of the tombstones it passes.
hm_entry *hm_search(hm_ref *hm, uint32_t code)
{
	if (code == 0)
		return nullptr;
	const uint32_t mask = hm->size - 1;
	uint32_t i = hash(code);
	for (uint32_t j = 1; j <= hm->size; i += j, j++) {
		hm_entry *b = &hm->bucket[i & mask];
		if (b->code == code)
			return b;
		if (b->code == 0)
			return nullptr;
	}
	return nullptr;
}

static bool live(const hm_entry *b)
{
	return b->code != 0 && b->code != HM_TOMBSTONE;
}

// Empties the table and inserts its live keys again, ASCII first, so that
// each of those gets its own bucket back.
static void rebuild(hm_ref *hm)
{
	const uint32_t n = hm->used - hm->tombstones;
	hm_entry *keep = (hm_entry *)emalloc((n > 0 ? n : 1) * sizeof *keep);
	uint32_t ascii = 0, other = n;
	for (uint32_t i = 0; i < hm->size; i++) {
		if (live(&hm->bucket[i]))
			keep[hm->bucket[i].code < 128 ? ascii++ : --other] = hm->bucket[i];
		hm->bucket[i] = hm_entry{0, nullptr};
	}
	// lookup's probe on a table of distinct keys and no tombstones: each
	// key goes to the first empty bucket, and one is always left.
	const uint32_t mask = hm->size - 1;
	for (uint32_t k = 0; k < n; k++) {
		uint32_t i = hash((uint32_t)keep[k].code);
		for (uint32_t j = 1; hm->bucket[i & mask].code != 0; i += j, j++) {
		}
		hm->bucket[i & mask] = keep[k];
	}
	hm->used = n;
	hm->tombstones = 0;
	efree(keep);
}

hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry)
{
	if (entry->code == 0 || entry->code > UINT32_MAX)
		return nullptr;
	const uint32_t code = (uint32_t)entry->code;
	hm_entry *b = lookup(hm, code);
	if (b == nullptr)
		return nullptr;
	// The last empty bucket ends every miss's probe: keep one while
	// tombstones can be cleared instead.
	if (b->code == 0 && hm->used + 1 == hm->size && hm->tombstones > 0) {
		rebuild(hm);
		b = lookup(hm, code);
	}
	// ASCII is its own hash and meant to find its key at once: a larger
	// code point that has since taken the bucket is inserted again, which
	// finds it a place (b at least) without moving any other.
	hm_entry *home = &hm->bucket[code & (hm->size - 1)];
	if (code < 128 && b->code != code && live(home) && home->code >= 128) {
		const hm_entry moved = *home;
		*home = *entry;
		hm_insert(hm, &moved);
		return hm_search(hm, code);
	}
	if (b->code == 0)
		hm->used++;
	else if (b->code == HM_TOMBSTONE)
		hm->tombstones--;
	*b = *entry;
	return b;
}

void hm_remove(hm_ref *hm, uint32_t code)
{
	hm_entry *b = hm_search(hm, code);
	if (b != nullptr)
		hm_drop(hm, b);
}

void hm_drop(hm_ref *hm, hm_entry *b)
{
	*b = hm_entry{HM_TOMBSTONE, nullptr};
	// At least one tombstone is kept, so that tiny tables reuse buckets.
	const uint32_t limit = hm->size >= 16 ? hm->size / 8 : 1;
	if (++hm->tombstones > limit)
		rebuild(hm);
}
