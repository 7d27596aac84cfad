// A draw the memory cannot take queues nothing, in its font or in the
// fallbacks its glyphs come from, and leaves no glyph blank for a later
// draw: every allocation of the draw is made to fail in turn, by an
// operator new that throws at the n-th call while armed. A real GL
// context.
#include "gl_window.hpp"
#include "renderer.hpp"

#include <atlastext/atlastext.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>

static long failing_at = -1; // the calls of operator new left before one throws; -1: none

void *operator new(size_t n)
{
	if (failing_at >= 0 && failing_at-- == 0)
		throw std::bad_alloc();
	if (void *p = malloc(n > 0 ? n : 1))
		return p;
	throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
	free(p);
}

void operator delete(void *p, size_t) noexcept
{
	free(p);
}

// A font with a fallback, the draw's text taking glyphs from both (the
// fallback's first), each draw laid out anew so that it allocates.
struct TwoFonts {
	GlWindow w{200, 100};
	Renderer r;
	ren_font *f = nullptr, *cjk = nullptr;
	const char *text = "\xE6\xBC\xA2\xE5\xAD\x97 letters";

	bool open()
	{
		if (!w.ok() || r.r == nullptr || ren_renderer_set_layout_limit(r.r, 0) != 0)
			return false;
		f = ren_font_open(r.r, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16);
		cjk = ren_font_open(r.r, "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 16);
		return f != nullptr && cjk != nullptr && ren_font_add_fallback(f, cjk) == 0;
	}

	// Draws the text with its n-th allocation failing, for n from 0 until
	// a draw passes; after each failure check() and a flush. The queues of
	// the draw that passed.
	template <class Check> std::pair<size_t, size_t> fail_in_turn(Check &&check)
	{
		int failures = 0;
		for (long n = 0;; n++) {
			failing_at = n;
			const int result = ren_draw(f, text, 10, 50, nullptr);
			failing_at = -1;
			if (result == 0)
				break;
			failures++;
			EXPECT_EQ(errno, ENOMEM);
			check(n);
			EXPECT_EQ(ren_flush(r.r), 0) << ren_strerror();
		}
		EXPECT_GT(failures, 0);
		return {atlas_queue(f).size(), atlas_queue(cjk).size()};
	}
};

TEST(OutOfMemory, AGlyphWhoseRasterisingFailedIsDrawnByALaterDraw)
{
	TwoFonts t;
	ASSERT_TRUE(t.open()) << ren_strerror();
	const auto queues = t.fail_in_turn([](long) {});
	// Every glyph's quad: the seven letters', the two ideographs'.
	EXPECT_EQ(queues.first, 7 * 4 * sizeof(atlas_vertex));
	EXPECT_EQ(queues.second, 2 * 4 * sizeof(atlas_vertex));
}

TEST(OutOfMemory, AFailedDrawQueuesNothingInItsFontOrItsFallbacks)
{
	TwoFonts t;
	ASSERT_TRUE(t.open()) << ren_strerror();
	t.fail_in_turn([&](long n) {
		EXPECT_TRUE(atlas_queue(t.f).empty()) << "allocation " << n;
		EXPECT_TRUE(atlas_queue(t.cjk).empty()) << "allocation " << n;
	});
}

// The edit queries under the same failures: each fails with ENOMEM
// (moving on screen stays where it was) until one passes, which answers
// as one with the memory to spare does.
TEST(OutOfMemory, AQueryTheMemoryCannotTakeFailsAndTheNextAnswers)
{
	TwoFonts t;
	ASSERT_TRUE(t.open()) << ren_strerror();
	const char *text = "\xE6\xBC\xA2\xE5\xAD\x97 letters \xD7\x90\xD7\x91 end";
	ren_hit want_hit, hit;
	ren_caret_info want_caret, caret;
	ren_rectf want_rects[4], rects[4];
	int trailing = 0;
	ASSERT_EQ(ren_hit_test(t.f, text, nullptr, 60, 5, &want_hit), 0);
	ASSERT_EQ(ren_caret(t.f, text, nullptr, 7, 0, &want_caret), 0);
	const int want_n = ren_selection(t.f, text, nullptr, 3, 20, want_rects, 4);
	ASSERT_GT(want_n, 0);
	const size_t want_step = ren_offset_visual(t.f, text, nullptr, 7, 0, 1, &trailing);
	ASSERT_NE(want_step, 7u);
	const auto fail_in_turn = [&](const char *what, auto &&call) {
		int failures = 0;
		for (long n = 0;; n++) {
			failing_at = n;
			errno = 0;
			const bool passed = call();
			failing_at = -1;
			if (passed)
				break;
			failures++;
			EXPECT_EQ(errno, ENOMEM) << what << " failing at allocation " << n;
		}
		EXPECT_GT(failures, 0) << what;
	};
	fail_in_turn("hit test", [&] { return ren_hit_test(t.f, text, nullptr, 60, 5, &hit) == 0; });
	EXPECT_EQ(hit.offset, want_hit.offset);
	fail_in_turn("caret", [&] { return ren_caret(t.f, text, nullptr, 7, 0, &caret) == 0; });
	EXPECT_EQ(caret.x, want_caret.x);
	int n = -1;
	fail_in_turn("selection", [&] { return (n = ren_selection(t.f, text, nullptr, 3, 20, rects, 4)) >= 0; });
	ASSERT_EQ(n, want_n);
	EXPECT_EQ(rects[0].x, want_rects[0].x);
	size_t step = 7;
	int stays = 0;
	for (long k = 0; step != want_step && k < 100000; k++) {
		failing_at = k;
		trailing = 0;
		step = ren_offset_visual(t.f, text, nullptr, 7, 0, 1, &trailing);
		failing_at = -1;
		if (step != want_step) {
			EXPECT_EQ(step, 7u) << "failing at allocation " << k;
			stays++;
		}
	}
	EXPECT_GT(stays, 0);
	EXPECT_EQ(step, want_step);
}
