// Names the library uses inside that a program may well have of its own:
// stb_truetype compiled in (as fontstash's users do), an SDL_Renderer
// called ren, helpers called emalloc and read_file. The installed archive
// keeps its own local, so these link beside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int stbtt_InitFont(void *, const unsigned char *, int) { return 0; }
extern "C" int stbtt_FindGlyphIndex(const void *, int) { return 0; }
void *ren = nullptr;
void *emalloc(size_t size) { return malloc(size); }
int read_file(const char *, uint8_t **, int *) { return -1; }
void cache_init() {}
