// libFuzzer target: arbitrary bytes as the font file, through font_load
// (the checks, the library's start-up and the printable-ASCII preload) and
// a few glyphs beyond it. Whatever the bytes, the load succeeds or returns
// -1, and a loaded font hands out glyphs inside its atlas.
#include "font.hpp"
#include "glyph_bounds.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static std::string path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	path = "/tmp/atlastext-fuzz-font-" + std::to_string(getpid()) + ".ttf";
	atexit([] { unlink(path.c_str()); });
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0)
		abort();

	font_atlas *atlas = font_init();
	if (font_load(atlas, path.c_str(), 12) == 0) {
		for (uint32_t code : {0xE9u, 0xFFFDu, 0x4E2Du})
			if (!glyph_in_atlas(atlas, font_get_glyph_texture(atlas, code, nullptr)))
				abort();
	}
	font_free(atlas);
	return 0;
}
