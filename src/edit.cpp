#include "edit.hpp"

#include "error.hpp"
#include "layout.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstring>

// Moving by grapheme and word

// ICU's break iterators, one of each kind a thread, opened on first use
// and closed as the thread ends. Opening one reads its rules (tens of
// microseconds, as much as breaking a page), and the moving functions
// take no handle to keep one in; an iterator serves one caller at a time,
// hence a pair per thread. Each call points them at its own text.
struct edit_breaks {
	UBreakIterator *characters = nullptr, *words = nullptr;
	~edit_breaks()
	{
		if (characters != nullptr)
			ubrk_close(characters);
		if (words != nullptr)
			ubrk_close(words);
	}
};

// The thread's iterator of kind over text, or null when ICU cannot give
// one. ut must outlive its use.
static UBreakIterator *edit_breaks_on(UBreakIteratorType kind, UText *ut)
{
	thread_local edit_breaks kept;
	UBreakIterator *&it = kind == UBRK_CHARACTER ? kept.characters : kept.words;
	UErrorCode status = U_ZERO_ERROR;
	if (it == nullptr) {
		it = ubrk_open(kind, "", nullptr, 0, &status);
		if (U_FAILURE(status))
			return it = nullptr;
	}
	ubrk_setUText(it, ut, &status);
	return U_SUCCESS(status) ? it : nullptr;
}

// The byte after the code point at i of s[0, n), and in *bad whether it
// is an ill-formed sequence's maximal subpart (one U+FFFD, as ICU and the
// layout read it).
static size_t edit_code_point_end(const char *s, size_t n, size_t i, bool *bad)
{
	int32_t k = (int32_t)i;
	UChar32 c;
	U8_NEXT((const uint8_t *)s, k, (int32_t)n, c);
	*bad = c < 0;
	return (size_t)k;
}

// The text's grapheme clusters: ICU's, but an ill-formed sequence (which
// ICU reads as U+FFFD, and may join to a mark after it) a cluster of its
// own. ICU's boundaries lie at code points, so these are ICU's and the
// edges of each ill-formed sequence.
struct edit_text {
	const char *s;
	size_t n;
	UBreakIterator *it; // the thread's character iterator on s; null: each code point a cluster
};

// The last boundary at or before o.
static size_t edit_cluster_start(const edit_text &t, size_t o)
{
	if (o >= t.n)
		return t.n;
	size_t b = 0;
	if (t.it != nullptr) {
		// ICU takes an offset inside a code point to its start; the first
		// boundary past that is the first past o, and the one before it
		// the last at or before o.
		ubrk_following(t.it, (int32_t)o);
		const int32_t p = ubrk_previous(t.it);
		b = p == UBRK_DONE ? 0 : (size_t)p;
	}
	// The edges of each ill-formed sequence from there to the code point
	// holding o (without ICU, of every code point).
	for (size_t i = b; i <= o;) {
		bool bad;
		const size_t end = edit_code_point_end(t.s, t.n, i, &bad);
		if (bad || t.it == nullptr)
			b = end <= o ? end : i;
		i = end;
	}
	return b;
}

// The first boundary after boundary c (c < n).
static size_t edit_cluster_end(const edit_text &t, size_t c)
{
	size_t f = t.n;
	if (t.it != nullptr) {
		const int32_t p = ubrk_following(t.it, (int32_t)c);
		f = p == UBRK_DONE ? t.n : (size_t)p;
	}
	for (size_t i = c; i < f;) {
		bool bad;
		const size_t end = edit_code_point_end(t.s, t.n, i, &bad);
		if (bad || t.it == nullptr)
			return i > c ? i : end;
		i = end;
	}
	return f;
}

// Whether the word iterator's segment from boundary b is a word: one ICU
// gives a rule status past UBRK_WORD_NONE's range (a number, letters,
// kana or ideographs).
static bool edit_word_at(UBreakIterator *words, int32_t b)
{
	return ubrk_following(words, b) != UBRK_DONE && ubrk_getRuleStatus(words) >= UBRK_WORD_NONE_LIMIT;
}

size_t ren_offset_next(const char *utf8, size_t offset, int unit)
{
	if (utf8 == nullptr)
		return 0;
	const size_t n = strlen(utf8);
	if (offset >= n || n > INT32_MAX - 1) // ICU counts in 32 bits
		return n;
	UText ut = UTEXT_INITIALIZER;
	UErrorCode status = U_ZERO_ERROR;
	utext_openUTF8(&ut, utf8, (int64_t)n, &status);
	const bool open = U_SUCCESS(status);
	const edit_text t{utf8, n, open ? edit_breaks_on(UBRK_CHARACTER, &ut) : nullptr};
	const size_t c = edit_cluster_start(t, offset);
	size_t next = edit_cluster_end(t, c);
	if (unit == REN_BY_WORD) {
		UBreakIterator *words = open ? edit_breaks_on(UBRK_WORD, &ut) : nullptr;
		next = n;
		if (words != nullptr) {
			for (int32_t b = ubrk_following(words, (int32_t)c); b != UBRK_DONE && (size_t)b < n;) {
				const int32_t end = ubrk_next(words);
				if (end == UBRK_DONE)
					break;
				if (ubrk_getRuleStatus(words) >= UBRK_WORD_NONE_LIMIT) {
					next = (size_t)b;
					break;
				}
				b = end;
			}
		}
	}
	if (open)
		utext_close(&ut);
	return next;
}

size_t ren_offset_prev(const char *utf8, size_t offset, int unit)
{
	if (utf8 == nullptr)
		return 0;
	const size_t n = strlen(utf8);
	if (offset > n)
		offset = n;
	if (offset == 0 || n > INT32_MAX - 1)
		return 0;
	UText ut = UTEXT_INITIALIZER;
	UErrorCode status = U_ZERO_ERROR;
	utext_openUTF8(&ut, utf8, (int64_t)n, &status);
	const bool open = U_SUCCESS(status);
	const edit_text t{utf8, n, open ? edit_breaks_on(UBRK_CHARACTER, &ut) : nullptr};
	// The boundary before offset: the start of the cluster that holds the
	// byte before it.
	size_t prev = edit_cluster_start(t, offset - 1);
	if (unit == REN_BY_WORD) {
		UBreakIterator *words = open ? edit_breaks_on(UBRK_WORD, &ut) : nullptr;
		prev = 0;
		// The word starts before offset: from its cluster's start, when
		// that is before it, else from the boundary before.
		const size_t c = edit_cluster_start(t, offset);
		int32_t b = (int32_t)c;
		if (words != nullptr && (c == offset || !ubrk_isBoundary(words, b)))
			b = ubrk_preceding(words, b);
		for (; words != nullptr && b != UBRK_DONE && b > 0; b = ubrk_preceding(words, b))
			if (edit_word_at(words, b)) {
				prev = (size_t)b;
				break;
			}
	}
	if (open)
		utext_close(&ut);
	return prev;
}

int ren_hit_test(ren_font *, const char *, const ren_style *, float, float, ren_hit *)
{
	ren_set_error(REN_INVAL);
	return -1;
}

int ren_caret(ren_font *, const char *, const ren_style *, size_t, int, ren_caret_info *)
{
	ren_set_error(REN_INVAL);
	return -1;
}

int ren_selection(ren_font *, const char *, const ren_style *, size_t, size_t, ren_rectf *, int)
{
	ren_set_error(REN_INVAL);
	return -1;
}

size_t ren_offset_visual(ren_font *, const char *, const ren_style *, size_t offset, int trailing, int,
                         int *trailing_out)
{
	if (trailing_out != nullptr)
		*trailing_out = trailing;
	return offset;
}
