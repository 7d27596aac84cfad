// error: the last failure on this thread, which ren_strerror reads; the
// renderer's and the font handles' alike. It names no GL loader, so that
// the handles' files (libepoxy) and the program's (GLEW) both include it.
#pragma once

#include <atlastext/atlastext.h>

// Keeps code as the last failure, for ren_strerror: the font handles'
// failures are reported as the renderer's.
void ren_set_error(REN_ERR code);
