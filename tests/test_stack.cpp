// The growable vertex stacks, both instances, and the vertex records the
// GPU reads.
#include "ren.hpp"

#include <gtest/gtest.h>

// Runs one set of typed tests over both vertex stacks, with a traits template that maps each stack
// type to its own functions so that a test body is written once. In the stacks, size counts the
// elements there is room for and idx those in use. The fixture gives each test a fresh stack and
// frees it afterwards, even when an assertion ends the test early, so a test that overwrites the
// stack's fields must put them back. An untyped test at the end checks the memory layout of a text
// vertex.
template <typename S>
struct StackOps;

template <>
struct StackOps<vtstack> {
	using T = v_text;
	static vtstack init() { return vtstack_init(); }
	static int grow(vtstack *s, int n) { return vtstack_grow(s, n); }
	static int push(vtstack *s, const T *e) { return vtstack_push(s, e); }
	static T pop(vtstack *s) { return vtstack_pop(s); }
	static int clear(vtstack *s) { return vtstack_clear(s); }
	static int free(vtstack *s) { return vtstack_free(s); }
};

template <>
struct StackOps<vcstack> {
	using T = v_col;
	static vcstack init() { return vcstack_init(); }
	static int grow(vcstack *s, int n) { return vcstack_grow(s, n); }
	static int push(vcstack *s, const T *e) { return vcstack_push(s, e); }
	static T pop(vcstack *s) { return vcstack_pop(s); }
	static int clear(vcstack *s) { return vcstack_clear(s); }
	static int free(vcstack *s) { return vcstack_free(s); }
};

template <typename S>
class Stack : public testing::Test {
protected:
	using Ops = StackOps<S>;
	using T = typename Ops::T;
	S s = Ops::init();
	void TearDown() override { Ops::free(&s); }

	// Gives x and y different values, so elem(2) is at (2, -2). elem(0) has the same position as
	// the zero element an empty pop returns, so the pop tests start from 1.
	static T elem(int n)
	{
		T e{};
		e.pos.x = n;
		e.pos.y = -n;
		return e;
	}
};

using StackTypes = testing::Types<vtstack, vcstack>;
// Any type other than vtstack is named "vcstack", so a third stack type needs a branch of its own
// here.
struct StackName {
	template <typename S>
	static std::string GetName(int) { return std::is_same_v<S, vtstack> ? "vtstack" : "vcstack"; }
};
TYPED_TEST_SUITE(Stack, StackTypes, StackName);

TYPED_TEST(Stack, StartsWithoutStorage)
{
	// The fixture is a dependent base class, so its members are found only through this->.
	EXPECT_EQ(this->s.items, nullptr);
	EXPECT_EQ(this->s.size, 0);
	EXPECT_EQ(this->s.idx, 0);
}

TYPED_TEST(Stack, GrowsByEightAndKeepsStorageOnClear)
{
	using Ops = typename TestFixture::Ops;
	for (int i = 0; i < 8; i++) {
		auto e = this->elem(i);
		ASSERT_EQ(Ops::push(&this->s, &e), 0);
	}
	EXPECT_EQ(this->s.size, 8);
	auto ninth = this->elem(8);
	// Here idx and size are both 8, so this push has to grow the stack to 16 before it stores the
	// element.
	ASSERT_EQ(Ops::push(&this->s, &ninth), 0);
	EXPECT_EQ(this->s.size, 16);
	EXPECT_EQ(this->s.idx, 9);
	for (int i = 9; i < 16; i++) // the new storage is zeroed
		EXPECT_EQ(this->s.items[i].pos.x, 0);

	auto *items = this->s.items;
	EXPECT_EQ(Ops::clear(&this->s), 0);
	EXPECT_EQ(this->s.idx, 0);
	EXPECT_EQ(this->s.size, 16);
	EXPECT_EQ(this->s.items, items);
}

TYPED_TEST(Stack, PopReturnsLastPushedFirst)
{
	using Ops = typename TestFixture::Ops;
	auto a = this->elem(1), b = this->elem(2);
	Ops::push(&this->s, &a);
	Ops::push(&this->s, &b);
	EXPECT_EQ(Ops::pop(&this->s).pos.x, 2);
	EXPECT_EQ(Ops::pop(&this->s).pos.x, 1);
	EXPECT_EQ(this->s.idx, 0);
}

TYPED_TEST(Stack, EmptyPopGivesZeroAndChangesNothing)
{
	using Ops = typename TestFixture::Ops;
	auto e = Ops::pop(&this->s);
	EXPECT_EQ(e.pos.x, 0);
	EXPECT_EQ(e.pos.y, 0);
	EXPECT_EQ(this->s.size, 0);
	// Now there is room but still no element: pop must go by idx, not size, or idx would drop to
	// -1.
	Ops::grow(&this->s, 8);
	e = Ops::pop(&this->s);
	EXPECT_EQ(e.pos.x, 0);
	EXPECT_EQ(this->s.idx, 0);
	EXPECT_EQ(this->s.size, 8);
}

TYPED_TEST(Stack, NullArgumentsAreRefused)
{
	using Ops = typename TestFixture::Ops;
	auto e = this->elem(1);
	EXPECT_EQ(Ops::grow(nullptr, 8), -1);
	EXPECT_EQ(Ops::push(nullptr, &e), -1);
	EXPECT_EQ(Ops::push(&this->s, nullptr), -1);
	EXPECT_EQ(Ops::clear(nullptr), -1);
	// Pop returns an element, not a status, so a refusal shows as a zero element.
	EXPECT_EQ(Ops::pop(nullptr).pos.x, 0);
	EXPECT_EQ(Ops::free(nullptr), 0);
	EXPECT_EQ(Ops::grow(&this->s, -8), -1);
	EXPECT_EQ(this->s.size, 0);
}

// Failures return -1 with errno set and leave the stack as it was; a stack
// at its limit is refused more storage before anything is allocated.
TYPED_TEST(Stack, FailuresSetErrnoAndChangeNothing)
{
	using Ops = typename TestFixture::Ops;
	using T = typename TestFixture::T;
	auto e = this->elem(1);
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(Ops::push(&this->s, &e), 0);
	// Copies the pointer and the counts, not the elements; both copies refer to the same storage.
	const auto before = this->s;

	// Successful calls need not reset errno, so it is cleared before each check lest an earlier
	// failure's value pass for this one.
	errno = 0;
	EXPECT_EQ(Ops::grow(&this->s, -8), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(Ops::push(&this->s, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);

	// Full at the limit: the next push needs storage past it. Its storage
	// is not that large, but nothing is written to it.
	this->s.size = this->s.idx = vstack_max<T>;
	errno = 0;
	EXPECT_EQ(Ops::grow(&this->s, 8), -1);
	EXPECT_EQ(errno, ENOMEM);
	errno = 0;
	EXPECT_EQ(Ops::push(&this->s, &e), -1);
	EXPECT_EQ(errno, ENOMEM);
	EXPECT_EQ(this->s.size, vstack_max<T>);
	EXPECT_EQ(this->s.idx, vstack_max<T>);
	EXPECT_EQ(this->s.items, before.items);
	// The real counts must be back before the pop, which would otherwise read far past the eight
	// stored elements.
	this->s = before;
	EXPECT_EQ(Ops::pop(&this->s).pos.x, 1);
}

TEST(VertexLayout, NamesShareStorage)
{
	v_text t{};
	t.pos.x = 5;
	t.pos.y = 6;
	t.uv.u = 7;
	t.uv.v = 8;
	EXPECT_EQ(t.pos.u, 5);
	EXPECT_EQ(t.pos.v, 6);
	EXPECT_EQ(t.uv.x, 7);
	const int32_t *raw = (const int32_t *)&t; // as the vertex buffer sees it
	// Position comes first and uv follows without padding; reordering or widening a field would
	// shift these indices.
	EXPECT_EQ(raw[0], 5);
	EXPECT_EQ(raw[1], 6);
	EXPECT_EQ(raw[2], 7);
	EXPECT_EQ(raw[3], 8);
}
