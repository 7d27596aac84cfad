// edit: text as a person edits it. Hit tests, carets and selections take
// the walk over a laid-out line that draws it (layout's), so they find
// the text where a draw puts it; moving by grapheme and word takes ICU's
// break iterators over the bytes. Offsets are byte offsets into the
// UTF-8 text at grapheme cluster boundaries.
#pragma once

#include <atlastext/atlastext.h>
