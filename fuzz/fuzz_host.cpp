// libFuzzer target: arbitrary bytes as the string that ren_render_text
// draws through the host entry, in a compatibility context of the target's
// own, with trace lines and atlas.png on, at the pen and box the bytes after
// the string's first zero byte give (fields.hpp: reaching either end of the
// int range; a negative side is refused). The font is heavy-missing.ttf,
// whose missing glyph costs near a glyph's raster budget, so a string of a
// few dozen code points it lacks spends a draw's work budget. After each
// input the draw has succeeded (or refused the box) and raised no GL error, the host's state is
// as the target left it, the text stack is empty, the draw spent at most
// one glyph past its budget, and every cached glyph of the input lies
// inside the atlas.
#include "fields.hpp"
#include "glyph.hpp"
#include "glyph_bounds.hpp"
#include "ren_sdl.hpp"
#include "util.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

static std::filesystem::path run_dir;

// The host's own state, which no draw may change.
constexpr GLint HOST_SCISSOR[4] = {3, 5, 7, 11};
constexpr GLint HOST_ALIGNMENT = 2;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	char tmpl[] = "/tmp/atlastext-fuzz-host-XXXXXX";
	if (mkdtemp(tmpl) == nullptr)
		abort();
	run_dir = tmpl;
	atexit([] { std::filesystem::remove_all(run_dir); });
	std::filesystem::current_path(run_dir);

	SDL_Window *win = SDL_Init(SDL_INIT_VIDEO) == 0
	                      ? SDL_CreateWindow("fuzz host", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
	                                         500, 500, SDL_WINDOW_OPENGL)
	                      : nullptr;
	if (win == nullptr || SDL_GL_CreateContext(win) == nullptr) {
		fprintf(stderr, "fuzz_host: %s\n", SDL_GetError());
		abort();
	}
	ren_options o;
	o.font_path = TEST_FONTS "/heavy-missing.ttf";
	o.trace = true;
	o.atlas_png = "atlas.png";
	if (ren_init_host(&o) != 0) {
		fprintf(stderr, "fuzz_host: renderer init error: %s\n", ren_strerror());
		abort();
	}
	glScissor(HOST_SCISSOR[0], HOST_SCISSOR[1], HOST_SCISSOR[2], HOST_SCISSOR[3]);
	glPixelStorei(GL_UNPACK_ALIGNMENT, HOST_ALIGNMENT);
	// The trace lines would drown libFuzzer's own output.
	if (freopen("/dev/null", "w", stdout) == nullptr)
		abort();
	return 0;
}

static bool host_state_kept()
{
	GLint box[4], alignment, program, texture;
	glGetIntegerv(GL_SCISSOR_BOX, box);
	glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
	glGetIntegerv(GL_CURRENT_PROGRAM, &program);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
	return glGetError() == GL_NO_ERROR && memcmp(box, HOST_SCISSOR, sizeof box) == 0 &&
	       alignment == HOST_ALIGNMENT && program == 0 && texture == 0 && !glIsEnabled(GL_BLEND) &&
	       !glIsEnabled(GL_SCISSOR_TEST);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text((const char *)data, size); // drawn up to its first zero byte
	fuzz_fields fields(data, data + size);
	const int x = fields.next(0), y = fields.next(0), w = fields.next(500), h = fields.next(500);
	if (ren_render_text(text.c_str(), x, y, w, h, 12) != ((w < 0 || h < 0) ? -1 : 0)) {
		fprintf(stderr, "ren_render_text at %d, %d, %d x %d: %s\n", x, y, w, h, ren_strerror());
		abort();
	}
	glFinish(); // the driver's frees for the draw within the input, as in fuzz_draw
	if (!host_state_kept()) {
		fprintf(stderr, "the draw changed the host's GL state\n");
		abort();
	}
	if (ren.font_stack.idx != 0)
		abort();
	// One glyph may pass the budget: at most its points, work, edges and
	// the comparisons of their sort.
	const font_draw_cost spent = font_draw_spent(ren.font), budget = font_draw_budget(ren.font->size);
	const uint64_t glyph_most = 65535 + (uint64_t)GLYPH_MAX_RASTER_WORK +
	                            (uint64_t)GLYPH_MAX_EDGES * GLYPH_EDGE_COST +
	                            (GLYPH_MAX_COMPARES + 1) / GLYPH_COMPARES_A_UNIT + 1 + GLYPH_COST;
	if (spent.work > budget.work + glyph_most) {
		fprintf(stderr, "the draw spent %llu of a budget of %llu\n", (unsigned long long)spent.work,
		        (unsigned long long)budget.work);
		abort();
	}

	const char *s = text.c_str();
	uint_least32_t cp;
	for (size_t n; (n = grapheme_decode_utf8(s, SIZE_MAX, &cp)) != 0 && cp != 0; s += n) {
		const font_glyph *g = cache_search(cp);
		if (g != nullptr && !glyph_in_atlas(ren.font, g)) {
			fprintf(stderr, "U+%04X: cell %u,%u size %ux%u outside the atlas\n", g->codepoint, g->u, g->v,
			        g->w, g->h);
			abort();
		}
	}
	return 0;
}
