// hash: a fixed-size open-addressing map from a non-zero code point to a
// pointer, probed triangularly over a power-of-two table.
#pragma once

#include <cstdint>

struct hm_entry {
	uint64_t code; // the key, widened; 0 marks an empty bucket
	void *data;
};

// Removed keys leave tombstones, which searches must probe past. Once
// they pass an eighth of the table (one, in tables under 16 buckets), or
// the last empty bucket is about to be taken while there are any, the
// table is rebuilt in place from its live keys, so a miss never probes
// much further than on a fresh table.
struct hm_ref {
	uint32_t items;      // 0 at creation, not maintained
	uint32_t size;       // bucket count, a power of two
	uint32_t used;       // buckets not empty: live keys and tombstones
	uint32_t tombstones; // buckets of removed keys
	hm_entry bucket[];   // size buckets in the same allocation
};

// A table of size buckets, size rounded up to a power of two; null for
// size 0 or above 4096.
hm_ref *hm_create(uint32_t size);
void hm_destroy(hm_ref *hm);

// The entry holding code, or null.
hm_entry *hm_search(hm_ref *hm, uint32_t code);

// Stores *entry, overwriting the entry of a present key. Returns the
// bucket now holding it, or null when the table has no room. An ASCII key
// takes its own bucket back from a larger code point, which moves; a
// rebuild may move every entry: bucket pointers from earlier calls are
// stale.
hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry);

// Drops the entry holding code, if any. Its bucket becomes a tombstone
// that searches probe past and inserts reuse, unless a rebuild follows,
// which leaves bucket pointers from earlier calls stale.
void hm_remove(hm_ref *hm, uint32_t code);

// hm_remove for the entry at b, as hm_search gave it with no insert or
// removal since: the same, without searching again.
void hm_drop(hm_ref *hm, hm_entry *b);
