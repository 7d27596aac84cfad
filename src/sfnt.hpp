// sfnt: checks a font file before the font library reads it. The library
// follows offsets found in the file without range checks, so data that is
// not a usable font must be refused here rather than read out of bounds.
#pragma once

#include <cstdint>

// 0 when the len bytes at file are a single TrueType or CFF-outline font
// whose structure the library can walk inside the buffer; -1 otherwise.
int sfnt_check(const uint8_t *file, int64_t len);
