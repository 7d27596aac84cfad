// The renderer on a real window and GL context: frames are read back from
// the GPU and compared with what the atlas says should be there. CTest
// runs each test in its own process, each with a fresh renderer.
#include "ren_sdl.hpp"
#include "rundir.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_truetype.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

constexpr int W = 500, H = 500;

static SDL_Window *window;
static fs::path run_dir;

class Renderer : public testing::Environment {
	void SetUp() override
	{
		run_dir = make_run_dir();
		fs::current_path(run_dir);
		window = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
		                          W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
		ASSERT_NE(window, nullptr) << SDL_GetError();
		ASSERT_EQ(ren_init(window), 0) << ren_strerror();
	}
	void TearDown() override
	{
		ren_free();
		SDL_DestroyWindow(window);
		SDL_Quit();
		fs::remove_all(run_dir);
	}
};
static auto *const env = testing::AddGlobalTestEnvironment(new Renderer);

// The back buffer as grey levels (red channel), row 0 at the top.
static std::vector<uint8_t> read_frame()
{
	std::vector<uint8_t> rgba((size_t)W * H * 4);
	glFinish();
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	std::vector<uint8_t> grey((size_t)W * H);
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++)
			grey[(size_t)y * W + x] = rgba[((size_t)(H - 1 - y) * W + x) * 4];
	return grey;
}

static const font_glyph *glyph(uint32_t code)
{
	return font_get_glyph_texture(ren.font, code, nullptr);
}

// Coverage blended white over the clear colour, as the blend state does.
static int blend(int clear, int coverage)
{
	return clear + (coverage * (255 - clear) + 127) / 255;
}

// A glyph bitmap placed on the frame at (x, y), top-left.
struct Placed {
	int x, y, w, h;
	std::vector<uint8_t> coverage;
};

static Placed place_from_atlas(const font_glyph *g, int pen_x, int pen_y)
{
	Placed p = {pen_x + (int32_t)g->x, pen_y + (int32_t)g->y, (int)g->w, (int)g->h, {}};
	for (int r = 0; r < p.h; r++)
		for (int c = 0; c < p.w; c++)
			p.coverage.push_back(ren.font->atlas[(g->v + r) * ren.font->width + g->u + c]);
	return p;
}

// The glyphs of an ASCII string as the pen places them from (x, y).
static std::vector<Placed> place_text(const char *text, int x, int y)
{
	std::vector<Placed> placed;
	for (const char *s = text; *s; s++) {
		const font_glyph *g = glyph((uint8_t)*s);
		placed.push_back(place_from_atlas(g, x, y));
		x += (int)g->w + (int32_t)g->a;
	}
	return placed;
}

// Compares the frame with the clear colour plus the placed glyphs, clipped
// to the box, within a rounding step or two.
static void expect_frame(const std::vector<Placed> &glyphs, int bx, int by, int bw, int bh)
{
	const std::vector<uint8_t> frame = read_frame();
	const int clear = frame[0];
	ASSERT_NEAR(clear, 77, 1); // 0.3 of 255
	std::vector<int> want((size_t)W * H, clear);
	for (const Placed &p : glyphs)
		for (int r = 0; r < p.h; r++)
			for (int c = 0; c < p.w; c++) {
				const int x = p.x + c, y = p.y + r;
				if (x >= bx && x < bx + bw && y >= by && y < by + bh && x < W && y < H)
					want[(size_t)y * W + x] = blend(clear, p.coverage[(size_t)r * p.w + c]);
			}
	int wrong = 0;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			const int got = frame[(size_t)y * W + x], exp = want[(size_t)y * W + x];
			if (std::abs(got - exp) > 2 && wrong++ < 10)
				ADD_FAILURE() << "pixel " << x << "," << y << " is " << got << ", want " << exp;
		}
	EXPECT_EQ(wrong, 0);
}

// The corners left on the stack's storage by the last draw: a draw empties
// the stack but keeps the storage, so they can be read back.
static const v_text *corners_of_glyph(int i)
{
	return &ren.font_stack.items[4 * i];
}

TEST(Frame, StartsAsTheClearColour)
{
	expect_frame({}, 0, 0, W, H);
}

TEST(Frame, TextIsUprightInsideItsBox)
{
	ASSERT_EQ(ren_render_text("ciao mamma", 100, 100, 100, 100, 12), 0);
	const std::vector<Placed> want = place_text("ciao mamma", 100, 100);
	expect_frame(want, 100, 100, 100, 100);

	// The last glyph crosses the box's right edge and is cut there.
	ASSERT_GT(want.back().x + want.back().w, 200);
	GLint box[4];
	glGetIntegerv(GL_SCISSOR_BOX, box);
	EXPECT_EQ(box[0], 100);
	EXPECT_EQ(box[1], H - 200);
	EXPECT_EQ(box[2], 100);
	EXPECT_EQ(box[3], 100);
}

TEST(Frame, EmptyStringDrawsNothingButSetsTheBox)
{
	ASSERT_EQ(ren_render_text("", 10, 20, 30, 40, 12), 0);
	EXPECT_EQ(ren.font_stack.idx, 0);
	GLint box[4];
	glGetIntegerv(GL_SCISSOR_BOX, box);
	EXPECT_EQ(box[0], 10);
	EXPECT_EQ(box[1], H - 20 - 40);
	EXPECT_EQ(box[2], 30);
	EXPECT_EQ(box[3], 40);
	expect_frame({}, 0, 0, W, H);
}

TEST(Layout, FourCornersPerCodePointThenAnEmptyStack)
{
	testing::internal::CaptureStdout();
	ASSERT_EQ(ren_render_text("ciao mamma", 100, 100, 100, 100, 12), 0);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(ren.font_stack.idx, 0);
	EXPECT_EQ(ren.font_stack.size, 40);
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10);

	const font_glyph *c = glyph('c');
	EXPECT_EQ(out.substr(0, out.find('\n') + 1),
	          "g: u=" + std::to_string(c->u) + " v=0 w=" + std::to_string(c->w) +
	          " h=" + std::to_string(c->h) + " a=" + std::to_string(c->a) +
	          " x=" + std::to_string((int32_t)c->x) + " y=" + std::to_string(c->y) + "\n");
}

TEST(Layout, TraceLinesDescribeEachGlyph)
{
	// Printable ASCII and Greek capitals with tonos, which start left of
	// the pen.
	std::string text;
	for (char c = ' '; c <= '~'; c++)
		text += c;
	text += "\xCE\x88\xCE\x8E"; // U+0388, U+038E
	testing::internal::CaptureStdout();
	ASSERT_EQ(ren_render_text(text.c_str(), 0, 0, 10, 10, 12), 0);
	const std::string out = testing::internal::GetCapturedStdout();

	std::string want;
	bool negative = false;
	std::vector<uint32_t> codes;
	for (uint32_t c = ' '; c <= '~'; c++)
		codes.push_back(c);
	codes.push_back(0x388);
	codes.push_back(0x38E);
	for (uint32_t c : codes) {
		const font_glyph *g = glyph(c);
		char line[128];
		snprintf(line, sizeof line, "g: u=%d v=%d w=%d h=%d a=%d x=%d y=%d\n", (int)g->u,
		         (int)g->v, (int)g->w, (int)g->h, (int)g->a, (int)g->x, (int)g->y);
		want += line;
		negative |= (int32_t)g->x < 0 || (int32_t)g->y < 0;
	}
	EXPECT_TRUE(negative);
	EXPECT_EQ(out, want);
}

TEST(Layout, CornersFollowThePen)
{
	ASSERT_EQ(ren_render_text("ab", 40, 60, 100, 100, 12), 0);
	const font_glyph a = *glyph('a'), b = *glyph('b');
	const v_text *ca = corners_of_glyph(0), *cb = corners_of_glyph(1);

	const int x0 = 40 + (int32_t)a.x, y0 = 60 + (int32_t)a.y;
	const int u0 = (int)a.u, v0 = (int)a.v;
	const int want[4][4] = {
		{x0, y0 + (int)a.h, u0, v0 + (int)a.h},
		{x0 + (int)a.w, y0 + (int)a.h, u0 + (int)a.w, v0 + (int)a.h},
		{x0 + (int)a.w, y0, u0 + (int)a.w, v0},
		{x0, y0, u0, v0},
	};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(ca[i].pos.x, want[i][0]) << "corner " << i + 1;
		EXPECT_EQ(ca[i].pos.y, want[i][1]) << "corner " << i + 1;
		EXPECT_EQ(ca[i].uv.u, want[i][2]) << "corner " << i + 1;
		EXPECT_EQ(ca[i].uv.v, want[i][3]) << "corner " << i + 1;
	}
	// b's pen is further right by a's width plus its advance.
	EXPECT_EQ(cb[3].pos.x - (int32_t)b.x, ca[3].pos.x - (int32_t)a.x + (int)a.w + (int32_t)a.a);
	EXPECT_EQ(cb[3].pos.y - (int32_t)b.y, 60);
}

TEST(Layout, LineFeedMovesDownWithoutReturning)
{
	ASSERT_EQ(ren_render_text("a\nb", 40, 60, 200, 200, 12), 0);
	EXPECT_EQ(ren.font_stack.size, 16); // three glyphs, the line feed's too
	const font_glyph a = *glyph('a'), nl = *glyph('\n'), b = *glyph('b');
	const v_text *cb = corners_of_glyph(2);
	EXPECT_EQ(cb[3].pos.x - (int32_t)b.x, 40 + (int)(a.w + a.a) + (int)(nl.w + nl.a));
	EXPECT_EQ(cb[3].pos.y - (int32_t)b.y, 60 + (int)ren.font->glyph_max_h);
}

TEST(Layout, MalformedByteDrawsReplacementAndDecodingGoesOn)
{
	ASSERT_EQ(ren_render_text("a\xFF" "b", 40, 60, 200, 200, 12), 0);
	const font_glyph *r = glyph(0xFFFD), *b = glyph('b');
	ASSERT_EQ(r->codepoint, 0xFFFDu);
	EXPECT_EQ(corners_of_glyph(1)[3].uv.u, (int)r->u);
	EXPECT_EQ(corners_of_glyph(1)[3].uv.v, (int)r->v);
	EXPECT_EQ(corners_of_glyph(2)[3].uv.u, (int)b->u);
}

static std::vector<uint8_t> texture_image()
{
	std::vector<uint8_t> tex((size_t)ren.font->width * ren.font->height);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, tex.data());
	return tex;
}

TEST(Atlas, NewGlyphIsUploadedAndWrittenBeforeItsTraceLine)
{
	const std::string png = (run_dir / "atlas.png").string();
	fs::remove(png);
	testing::internal::CaptureStdout();
	ASSERT_EQ(ren_render_text("\xC3\xA9", 100, 100, 100, 100, 12), 0); // é
	const std::string out = testing::internal::GetCapturedStdout();

	const font_glyph *e = glyph(0xE9);
	EXPECT_EQ(e->u, 95 * ren.font->glyph_max_w);
	EXPECT_EQ(e->v, 0u);
	EXPECT_EQ(out, "g: u=" + std::to_string(e->u) + " v=0 w=" + std::to_string(e->w) + " h=" +
	                   std::to_string(e->h) + " a=" + std::to_string(e->a) + " x=" +
	                   std::to_string((int32_t)e->x) + " y=" + std::to_string(e->y) + "\n");

	const size_t n = (size_t)ren.font->width * ren.font->height;
	EXPECT_EQ(memcmp(texture_image().data(), ren.font->atlas, n), 0);
	int w, h, ch;
	uint8_t *img = stbi_load(png.c_str(), &w, &h, &ch, 1);
	ASSERT_NE(img, nullptr) << "atlas.png was not rewritten";
	EXPECT_EQ(memcmp(img, ren.font->atlas, n), 0);
	stbi_image_free(img);

	expect_frame({place_from_atlas(e, 100, 100)}, 100, 100, 100, 100);
}

// "./atlas.png" decoded, or empty when it is missing or no PNG.
static std::vector<uint8_t> atlas_png()
{
	int w, h, ch;
	uint8_t *img = stbi_load((run_dir / "atlas.png").c_str(), &w, &h, &ch, 1);
	if (img == nullptr)
		return {};
	std::vector<uint8_t> px;
	if ((uint32_t)w == ren.font->width && (uint32_t)h == ren.font->height)
		px.assign(img, img + (size_t)w * h);
	stbi_image_free(img);
	return px;
}

static bool png_is_atlas()
{
	const std::vector<uint8_t> png = atlas_png();
	return !png.empty() && memcmp(png.data(), ren.font->atlas, png.size()) == 0;
}

// After each draw that adds glyphs, in every cell row and across a reuse
// of cells, the file is the atlas exactly.
TEST(Atlas, FileIsTheAtlasAfterEveryDrawThatAddsGlyphs)
{
	EXPECT_TRUE(png_is_atlas()) << "as start-up wrote it";
	testing::internal::CaptureStdout();
	for (uint32_t base : {0xC0u, 0x100u, 0x180u, 0x400u, 0x450u, 0x500u}) {
		std::vector<uint32_t> codes;
		for (uint32_t c = base; c < base + 60; c++)
			codes.push_back(c);
		ASSERT_EQ(ren_render_text(utf8(codes).c_str(), 0, 0, W, H, 12), 0);
		EXPECT_TRUE(png_is_atlas()) << "after U+" << std::hex << base;
	}
	testing::internal::GetCapturedStdout();
	const uint8_t *row1 = ren.font->atlas + (size_t)ren.font->width * ren.font->glyph_max_h;
	EXPECT_TRUE(std::any_of(row1, row1 + (size_t)ren.font->width * ren.font->glyph_max_h,
	                        [](uint8_t c) { return c != 0; }))
	    << "no glyph reached the second cell row";
}

// Ways "./atlas.png" cannot be written, made after start-up wrote it.
struct Unwritable {
	const char *name;
	void (*make)(const fs::path &png);
	const char *reason;
};

// Takes an exclusive flock on the file at p, created if missing, through a
// descriptor of its own, and lets the one taken before go.
static void lock_file(const fs::path &p)
{
	static int held = -1;
	if (held != -1)
		close(held);
	held = open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_NE(held, -1);
	ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
}

static void PrintTo(const Unwritable &u, std::ostream *os) { *os << u.name; }

static const Unwritable unwritable[] = {
	{"directory", [](const fs::path &p) { fs::remove(p), fs::create_directory(p); }, "Is a directory"},
	{"full_disk", [](const fs::path &p) { fs::remove(p), fs::create_symlink("/dev/full", p); },
	 "No space left on device"},
	// Another writer that keeps its lock, on each file made here in turn.
	{"locked", [](const fs::path &p) { lock_file(p); }, "Resource temporarily unavailable"},
};

class AtlasFile : public testing::TestWithParam<Unwritable> {};

// Drawing goes on and succeeds; the failure is one line on standard
// error, once until a write succeeds again.
TEST_P(AtlasFile, UnwritableIsReportedOnceAndDrawingGoesOn)
{
	const fs::path png = run_dir / "atlas.png";
	const std::string line = std::string(program_invocation_short_name) +
	                         ": Cannot write ./atlas.png: " + GetParam().reason + "\n";
	// Each string adds one glyph to the atlas.
	const auto draw = [](const char *s) {
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		EXPECT_EQ(ren_render_text(s, 0, 0, W, H, 12), 0) << s;
		EXPECT_EQ(testing::internal::GetCapturedStdout().find("g: u="), 0u) << s;
		return testing::internal::GetCapturedStderr();
	};

	GetParam().make(png);
	EXPECT_EQ(draw("\xC3\xA9"), line);  // é
	EXPECT_EQ(draw("\xC3\xA8"), "");    // è: still failing, not reported again
	EXPECT_EQ(memcmp(texture_image().data(), ren.font->atlas, (size_t)ren.font->width * ren.font->height), 0);

	fs::remove(png);
	EXPECT_EQ(draw("\xC3\xAA"), "");    // ê: written again
	EXPECT_TRUE(png_is_atlas());

	GetParam().make(png);
	EXPECT_EQ(draw("\xC3\xAB"), line);  // ë: a new run of failures
}

INSTANTIATE_TEST_SUITE_P(Cases, AtlasFile, testing::ValuesIn(unwritable),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Errors, LastFailureOutlivesASuccess)
{
	EXPECT_STREQ(ren_strerror(), "Success");
	EXPECT_EQ(ren_init(nullptr), -1);
	EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
	ASSERT_EQ(ren_render_text("ok", 0, 0, 10, 10, 12), 0);
	EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
}

// A clip box glScissor would refuse is refused before anything is laid
// out, and the frame keeps the last draw's box and text.
TEST(Errors, NegativeClipBoxIsRefused)
{
	glClear(GL_COLOR_BUFFER_BIT);
	ASSERT_EQ(ren_render_text("ab", 100, 100, 100, 100, 12), 0);
	const std::vector<uint8_t> before = read_frame();
	for (auto [w, h] : {std::pair{-1, 100}, {100, -1}}) {
		EXPECT_EQ(ren_render_text("cd", 100, 100, w, h, 12), -1);
		EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
		EXPECT_EQ(ren.font_stack.idx, 0);
		EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
	}
	EXPECT_TRUE(read_frame() == before);
}

// A text stack that cannot grow fails the draw with errno's reason, and
// nothing of the string is drawn or left on the stack. The stack is set
// full at its size limit, where growing is refused before anything is
// allocated; its storage is not that large, but no push writes to it.
TEST(Errors, TextStackThatCannotGrowFailsTheDraw)
{
	const vtstack saved = ren.font_stack;
	ren.font_stack.size = ren.font_stack.idx = vstack_max<v_text>;
	errno = 0;
	testing::internal::CaptureStdout();
	const int r = ren_render_text("ab", 100, 100, 100, 100, 12);
	const int e = errno;
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(r, -1);
	EXPECT_EQ(e, ENOMEM);
	EXPECT_STREQ(ren_strerror(), "Look at errno");
	EXPECT_EQ(ren.font_stack.idx, vstack_max<v_text>);
	EXPECT_EQ(ren.font_stack.size, vstack_max<v_text>);
	EXPECT_EQ(ren.font_stack.items, saved.items);
	ren.font_stack = saved;
	expect_frame({}, 0, 0, W, H);

	// Once the stack can grow again, a draw shows its own string whole.
	ASSERT_EQ(ren_render_text("ab", 100, 100, 100, 100, 12), 0);
	expect_frame(place_text("ab", 100, 100), 100, 100, 100, 100);
}

// A draw the memory cannot take fails with ENOMEM, draws nothing and
// leaves the process running: first an index buffer whose indices cannot
// be made, then, with indices to spare, vertices the GL cannot store. The
// text stack is grown first, so that only the draw meets the limit on the
// address space. The sanitizers reserve far more address space than any
// limit here leaves.
TEST(Errors, DrawOutOfMemoryFailsAndTheNextDrawWorks)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
	GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
#endif
#endif
	ASSERT_EQ(vtstack_grow(&ren.font_stack, 4 << 21), 0);
	rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
	// The draw of glyphs 'a's with room MiB of address space to spare.
	const auto draw = [&](int glyphs, rlim_t room, int box) {
		long pages = 0;
		std::ifstream("/proc/self/statm") >> pages;
		const rlimit limit = {(rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (room << 20), old.rlim_max};
		if (room > 0) {
			EXPECT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
		}
		testing::internal::CaptureStdout();
		errno = 0;
		const int r = ren_render_text(std::string(glyphs, 'a').c_str(), 0, 0, box, box, 12);
		const int e = errno;
		EXPECT_EQ(setrlimit(RLIMIT_AS, &old), 0);
		testing::internal::GetCapturedStdout();
		return r == 0 ? 0 : e;
	};
	// 64 MiB of vertices fit, 48 MiB of indices for 2^21 glyphs do not.
	EXPECT_EQ(draw((1 << 20) + 1, 96, W), ENOMEM);
	EXPECT_STREQ(ren_strerror(), "Look at errno");
	EXPECT_EQ(ren.font_stack.idx, 0);
	EXPECT_EQ(draw((1 << 20) + 1, 0, 0), 0); // makes those indices, draws nothing
	EXPECT_EQ(draw(1 << 21, 32, W), ENOMEM); // 128 MiB of vertices
	EXPECT_EQ(ren.font_stack.idx, 0);
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

	ASSERT_EQ(ren_render_text("ab", 100, 100, 100, 100, 12), 0);
	expect_frame(place_text("ab", 100, 100), 100, 100, 100, 100);
}

// Advances of 393,204 pixels take the pen past the int range within
// 5,462 glyphs. The pen stops far out instead of overflowing, and a glyph
// past the range is placed at its edge, off every screen; the glyphs
// before stand where the pen put them.
TEST(Layout, PenPastTheIntRangeStaysThere)
{
	ren_free();
	fs::copy_file(TEST_FONTS "/long-advance.ttf", run_dir / "monospace.ttf",
	              fs::copy_options::overwrite_existing);
	ASSERT_EQ(ren_init(window), 0) << ren_strerror();
	const font_glyph a = *glyph('a');
	ASSERT_EQ((int32_t)a.a, 393204);
	const int n = 6000;
	testing::internal::CaptureStdout();
	ASSERT_EQ(ren_render_text(std::string(n, 'a').c_str(), 10, 10, W, H, 12), 0);
	testing::internal::GetCapturedStdout();
	const int64_t step = (int64_t)a.w + (int32_t)a.a;
	for (int i = 0; i < n; i++) {
		const int64_t left = 10 + (int32_t)a.x + step * i;
		const int32_t want = left > INT32_MAX ? INT32_MAX : (int32_t)left;
		ASSERT_EQ(corners_of_glyph(i)[3].pos.x, want) << "glyph " << i;
	}
	EXPECT_EQ(corners_of_glyph(n - 1)[1].pos.x, INT32_MAX);
}

// One string of several hundred distinct code points crosses a wipe of the
// cache's marks, after which new glyphs reuse cells that glyphs earlier in
// the same string were drawn from. Each character must still show its own
// glyph, checked against the font library's rasterisation of it.
TEST(Atlas, CellReusedWithinOneStringKeepsEarlierGlyphs)
{
	std::vector<uint8_t> file;
	{
		std::ifstream f(MONO_FONT, std::ios::binary);
		file.assign(std::istreambuf_iterator<char>(f), {});
	}
	stbtt_fontinfo ref;
	ASSERT_TRUE(stbtt_InitFont(&ref, file.data(), 0));
	const float scale = stbtt_ScaleForPixelHeight(&ref, 12);
	const int cw = (int)ren.font->glyph_max_w, ch = (int)ren.font->glyph_max_h;

	std::vector<uint32_t> codes;
	for (const auto &[lo, hi] : {std::pair{0x100u, 0x24Fu}, {0x391u, 0x3C9u}, {0x400u, 0x4FFu}})
		for (uint32_t c = lo; c <= hi && codes.size() < 420; c++)
			if (stbtt_FindGlyphIndex(&ref, (int)c) != 0)
				codes.push_back(c);
	ASSERT_GE(codes.size(), 400u);

	const std::string text = utf8(codes);
	testing::internal::CaptureStdout();
	ASSERT_EQ(ren_render_text(text.c_str(), 0, 100, W, H, 12), 0);
	testing::internal::GetCapturedStdout();

	// The first glyphs' cells have been handed to later ones by now.
	const font_glyph *first = font_get_glyph_texture(ren.font, codes[0], nullptr);
	ASSERT_NE(first->u, 95u * cw) << "the string did not reuse its own cells";

	std::vector<Placed> want;
	int pen = 0;
	for (uint32_t c : codes) {
		if (pen >= W)
			break;
		const int idx = stbtt_FindGlyphIndex(&ref, (int)c);
		int x0, y0, x1, y1, adv, lsb;
		stbtt_GetGlyphBitmapBoxSubpixel(&ref, idx, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
		stbtt_GetGlyphHMetrics(&ref, idx, &adv, &lsb);
		std::vector<uint8_t> bits((size_t)cw * ch);
		stbtt_MakeGlyphBitmapSubpixel(&ref, bits.data(), cw, ch, cw, scale, scale, 0, 0, idx);
		Placed p = {pen + (int)((float)lsb * scale), 100 + ch + y0, std::min(x1 - x0, cw),
		            std::min(y1 - y0, ch), {}};
		for (int r = 0; r < p.h; r++)
			for (int col = 0; col < p.w; col++)
				p.coverage.push_back(bits[(size_t)r * cw + col]);
		want.push_back(p);
		pen += p.w + (int)((float)adv * scale);
	}
	expect_frame(want, 0, 0, W, H);
}
