// The glyph slot cache. It is process-wide, and CTest runs every test here
// in a fresh process, so each test starts from the cache's initial state.
#include "cache.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

static font_glyph glyph(uint32_t code)
{
	return font_glyph{code, code % 97, code % 89, 7, 9, 6, (uint32_t)-1, 3};
}

static const font_glyph *insert(uint32_t code, uint32_t slot)
{
	const font_glyph g = glyph(code);
	return cache_insert(&g, slot);
}

class Cache : public testing::Test {
protected:
	void SetUp() override { cache_init(); }
	void TearDown() override { cache_destroy(); }
};

TEST_F(Cache, HandsOutTheLowestFreeSlot)
{
	EXPECT_EQ(cache_get(), 0u);
	for (uint32_t k = 0; k <= 94; k++)
		ASSERT_NE(insert(32 + k, k), nullptr);
	EXPECT_EQ(cache_get(), 95u);
	ASSERT_NE(insert(0xE9, 200), nullptr);
	EXPECT_EQ(cache_get(), 95u);
}

TEST_F(Cache, InsertCopiesTheRecordAndSearchFindsIt)
{
	const font_glyph *g = insert(0x4E2D, 0);
	ASSERT_NE(g, nullptr);
	const font_glyph want = glyph(0x4E2D);
	EXPECT_EQ(memcmp(g, &want, sizeof want), 0);
	EXPECT_EQ(cache_search(0x4E2D), g);
	EXPECT_EQ(cache_search(0x4E2E), nullptr);
}

TEST_F(Cache, MarkedSlotRefusesInsertAndKeepsItsGlyph)
{
	const font_glyph *a = insert('a', 3);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(insert('b', 3), nullptr);
	EXPECT_EQ(cache_search('a'), a);
	EXPECT_EQ(a->codepoint, (uint32_t)'a');
	EXPECT_EQ(cache_search('b'), nullptr);
	EXPECT_EQ(insert('c', CACHE_SLOTS), nullptr);
}

TEST_F(Cache, The256thMarkWipesAllMarksFirst)
{
	for (uint32_t k = 0; k < 255; k++)
		ASSERT_NE(insert(1000 + k, k), nullptr);
	EXPECT_EQ(cache_get(), 255u);

	// Mark 256: every mark is cleared, then slot 255's is set.
	ASSERT_NE(insert(2000, 255), nullptr);
	EXPECT_EQ(cache_get(), 0u);
	EXPECT_EQ(insert(3000, 255), nullptr);
	for (uint32_t k = 0; k < 255; k++) // the wipe forgot marks, not glyphs
		EXPECT_NE(cache_search(1000 + k), nullptr) << k;
}

TEST_F(Cache, SearchHitsCountAsMarks)
{
	ASSERT_NE(insert('x', 0), nullptr);
	for (int i = 0; i < 254; i++)
		ASSERT_NE(cache_search('x'), nullptr);
	EXPECT_EQ(cache_get(), 1u);
	cache_search('x'); // mark 256 wipes, then re-marks slot 0
	EXPECT_EQ(cache_get(), 1u);
	EXPECT_EQ(cache_search('y'), nullptr); // a miss marks nothing
	EXPECT_EQ(cache_get(), 1u);
}

TEST_F(Cache, ReusedSlotMakesItsOldCodeMiss)
{
	ASSERT_NE(insert('a', 0), nullptr);
	for (uint32_t k = 1; k < 256; k++) // marks 2 to 256: the last one wipes
		ASSERT_NE(insert(5000 + k, k), nullptr);
	ASSERT_EQ(cache_get(), 0u);

	const font_glyph *b = insert('b', 0);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(cache_search('a'), nullptr);
	EXPECT_EQ(cache_search('b'), b);
	EXPECT_EQ(b->codepoint, (uint32_t)'b');
}

// Thousands of distinct code points through the cache, as the font module
// inserts them (lowest free slot after a miss), with lookups of earlier
// ones in between. The map forgets a slot's glyph when the slot is reused,
// so it never runs out of room, and every search answers as the slots say.
TEST_F(Cache, LongRunNeverRefusesAndSearchesMatchTheSlots)
{
	std::mt19937 rng(42);
	std::map<uint32_t, uint32_t> slot_of;  // code -> slot it was put in
	std::map<uint32_t, uint32_t> occupant; // slot -> code it holds now
	uint32_t next_code = 0x100;

	for (int step = 0; step < 20000; step++) {
		const uint32_t slot = cache_get();
		ASSERT_LT(slot, CACHE_SLOTS);
		const uint32_t code = next_code++;
		const font_glyph *g = insert(code, slot);
		ASSERT_NE(g, nullptr) << "refused at step " << step;
		ASSERT_EQ(g->codepoint, code);
		slot_of[code] = slot;
		occupant[slot] = code;

		// Look up a few recent and old code points.
		for (int i = 0; i < 3; i++) {
			const uint32_t back = std::uniform_int_distribution<uint32_t>(1, 1500)(rng);
			if (back > code - 0x100)
				continue;
			const uint32_t c = code - back;
			const bool live = occupant[slot_of[c]] == c;
			const font_glyph *hit = cache_search(c);
			ASSERT_EQ(hit != nullptr, live) << "code " << c << " at step " << step;
			if (hit != nullptr) {
				ASSERT_EQ(hit->codepoint, c);
			}
		}
	}
}
