// The code-point map: placement, probing and its full-table behaviour.
#include "hash.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

static int tag; // any address will do as a value

static size_t bucket_of(hm_ref *hm, const hm_entry *e)
{
	return (size_t)(e - hm->bucket);
}

static hm_entry *put(hm_ref *hm, uint32_t code, void *data = &tag)
{
	const hm_entry e = {code, data};
	return hm_insert(hm, &e);
}

TEST(HashMap, CreateLimitsAndRounding)
{
	EXPECT_EQ(hm_create(0), nullptr);
	EXPECT_EQ(hm_create(4097), nullptr);

	const struct { uint32_t asked, got; } sizes[] = {
		{1, 1}, {3, 4}, {512, 512}, {513, 1024}, {4096, 4096},
	};
	for (const auto &s : sizes) {
		hm_ref *hm = hm_create(s.asked);
		ASSERT_NE(hm, nullptr);
		EXPECT_EQ(hm->size, s.got) << s.asked;
		EXPECT_EQ(hm->items, 0u);
		for (uint32_t i = 0; i < hm->size; i++)
			EXPECT_EQ(hm->bucket[i].code, 0u);
		hm_destroy(hm);
	}
}

TEST(HashMap, AsciiLandsInItsOwnBucket)
{
	hm_ref *hm = hm_create(512);
	for (uint32_t c = 32; c <= 127; c++)
		EXPECT_EQ(bucket_of(hm, put(hm, c)), c);
	for (uint32_t c = 32; c <= 127; c++)
		EXPECT_EQ(bucket_of(hm, hm_search(hm, c)), c);
	hm_destroy(hm);
}

// A larger code point that took an ASCII key's bucket while that key was
// absent gives it back, and is still found.
TEST(HashMap, AsciiTakesItsBucketBackFromLargerCodes)
{
	hm_ref *hm = hm_create(512);
	uint32_t squatter = 128;
	while ((((uint64_t)squatter * 2654435761u) >> 32) % 512 != 'a')
		squatter++;
	int a, s;
	ASSERT_EQ(bucket_of(hm, put(hm, squatter, &s)), (size_t)'a');
	EXPECT_EQ(bucket_of(hm, put(hm, 'a', &a)), (size_t)'a');
	EXPECT_EQ(hm_search(hm, 'a')->data, &a);
	EXPECT_EQ(hm_search(hm, squatter)->data, &s);
	EXPECT_EQ(bucket_of(hm, put(hm, 'a', &s)), (size_t)'a'); // present: overwritten in place
	EXPECT_EQ(hm_search(hm, squatter)->data, &s);
	hm_destroy(hm);
}

TEST(HashMap, LargerCodesTakeTheFibonacciHash)
{
	// (128 * 2654435761) >> 32 is 79.
	hm_ref *hm = hm_create(512);
	EXPECT_EQ(bucket_of(hm, put(hm, 128)), 79u);
	hm_destroy(hm);
}

TEST(HashMap, CollisionsProbeTriangularly)
{
	// In a table of 4 buckets, codes 1 and 5 share bucket 1; the
	// second goes one further, a third (9) three further: bucket 0.
	hm_ref *hm = hm_create(4);
	EXPECT_EQ(bucket_of(hm, put(hm, 1)), 1u);
	EXPECT_EQ(bucket_of(hm, put(hm, 5)), 2u);
	EXPECT_EQ(bucket_of(hm, put(hm, 9)), 0u);
	EXPECT_NE(hm_search(hm, 9), nullptr);
	hm_destroy(hm);
}

TEST(HashMap, InsertOverwritesPresentKey)
{
	hm_ref *hm = hm_create(512);
	int a, b;
	hm_entry *first = put(hm, 0x4E2D, &a);
	hm_entry *second = put(hm, 0x4E2D, &b);
	EXPECT_EQ(first, second);
	EXPECT_EQ(hm_search(hm, 0x4E2D)->data, &b);
	int entries = 0;
	for (uint32_t i = 0; i < hm->size; i++)
		entries += hm->bucket[i].code == 0x4E2D;
	EXPECT_EQ(entries, 1);
	hm_destroy(hm);
}

TEST(HashMap, CodeZeroIsNeverStored)
{
	hm_ref *hm = hm_create(16);
	EXPECT_EQ(put(hm, 0), nullptr);
	EXPECT_EQ(hm_search(hm, 0), nullptr);
	hm_destroy(hm);
}

TEST(HashMap, FullTableRefusesNewKeysButKeepsOld)
{
	hm_ref *hm = hm_create(64);
	for (uint32_t c = 1; c <= 64; c++)
		ASSERT_NE(put(hm, c * 1000), nullptr);
	EXPECT_EQ(hm_search(hm, 7), nullptr); // ends after 64 probes
	EXPECT_EQ(put(hm, 7), nullptr);
	for (uint32_t c = 1; c <= 64; c++)
		EXPECT_NE(hm_search(hm, c * 1000), nullptr);
	int other;
	EXPECT_NE(put(hm, 5000, &other), nullptr);
	EXPECT_EQ(hm_search(hm, 5000)->data, &other);
	hm_destroy(hm);
}

TEST(HashMap, RemovedKeysMissAndTheirBucketIsReused)
{
	hm_ref *hm = hm_create(4);
	put(hm, 1);
	put(hm, 5); // probes past 1
	hm_remove(hm, 1);
	EXPECT_EQ(hm_search(hm, 1), nullptr);
	EXPECT_NE(hm_search(hm, 5), nullptr); // found past the tombstone
	hm_remove(hm, 1);                     // absent: nothing happens
	EXPECT_EQ(bucket_of(hm, put(hm, 9)), 1u);

	// A table of live keys and tombstones still takes new keys.
	put(hm, 2);
	put(hm, 3);
	hm_remove(hm, 3);
	EXPECT_NE(put(hm, 3 + 4 * 100), nullptr);
	hm_destroy(hm);
}

// What a bucket scan finds: live keys, tombstones and empty buckets.
struct Census {
	uint32_t live = 0, tombstones = 0, empty = 0;
};

static Census census(const hm_ref *hm)
{
	Census c;
	for (uint32_t i = 0; i < hm->size; i++) {
		const uint64_t code = hm->bucket[i].code;
		code == 0 ? c.empty++ : code == ~(uint64_t)0 ? c.tombstones++ : c.live++;
	}
	return c;
}

// Long churn of inserts and removals, with a model of which keys hold
// which value. Every search answers as the model says, and however many
// keys have come and gone, tombstones stay within an eighth of the table
// (one in the smallest)
// and never take its last empty bucket, so a miss ends early.
TEST(HashMap, ChurnKeepsTombstonesBoundedAndAnswersAsTheModel)
{
	static int values[8];
	for (const uint32_t size : {4u, 64u, 512u}) {
		hm_ref *hm = hm_create(size);
		std::map<uint32_t, void *> model;
		std::mt19937 rng(size);
		// Keys from a range a few times the table, so most inserts are new
		// and removals find their key; live keys stay under half the table,
		// as in the glyph cache.
		std::uniform_int_distribution<uint32_t> key(1, 4 * size), value(0, 7);
		for (int step = 0; step < 200000; step++) {
			const uint32_t k = key(rng);
			if (model.size() < size / 2 && rng() % 2) {
				void *v = &values[value(rng)];
				ASSERT_NE(put(hm, k, v), nullptr) << "step " << step;
				model[k] = v;
			} else {
				hm_remove(hm, k);
				model.erase(k);
			}
			const hm_entry *e = hm_search(hm, k);
			const auto it = model.find(k);
			ASSERT_EQ(e != nullptr, it != model.end()) << "key " << k << " at step " << step;
			if (e != nullptr) {
				ASSERT_EQ(e->data, it->second);
			}

			const Census c = census(hm);
			ASSERT_EQ(c.live, model.size()) << "step " << step;
			ASSERT_LE(c.tombstones, std::max(size / 8, 1u)) << "step " << step;
			ASSERT_TRUE(c.empty > 0 || c.tombstones == 0) << "step " << step;
		}
		for (const auto &[k, v] : model)
			ASSERT_EQ(hm_search(hm, k)->data, v) << k;
		hm_destroy(hm);
	}
}

// A table filled to its last bucket with live keys and tombstones: the
// insert that would take the last empty bucket clears the tombstones
// instead, and every key is still found.
TEST(HashMap, LastEmptyBucketGoesOnlyToALiveTable)
{
	hm_ref *hm = hm_create(16);
	for (uint32_t c = 1; c <= 15; c++)
		put(hm, c);
	hm_remove(hm, 1);
	hm_remove(hm, 2); // two tombstones: an eighth of the table
	EXPECT_EQ(census(hm).tombstones, 2u);
	ASSERT_NE(put(hm, 16), nullptr); // bucket 0 is the last empty one
	ASSERT_NE(put(hm, 32), nullptr);
	const Census c = census(hm);
	EXPECT_EQ(c.live, 15u);
	EXPECT_EQ(c.tombstones, 0u);
	EXPECT_EQ(c.empty, 1u);
	EXPECT_EQ(hm_search(hm, 1), nullptr);
	EXPECT_EQ(hm_search(hm, 2), nullptr);
	for (uint32_t k = 3; k <= 16; k++)
		EXPECT_NE(hm_search(hm, k), nullptr) << k;
	EXPECT_NE(hm_search(hm, 32), nullptr);
	hm_destroy(hm);
}
