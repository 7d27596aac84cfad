// truetype: stb_truetype, compiled here from Debian's header. Its internal
// assertions are counted instead of ending the process, so that data the
// checks in sfnt let through can still only fail the font or the glyph.
#pragma once

#include <stb_truetype.h>

// The library's failed assertions on this thread since its last call.
int truetype_faults();
