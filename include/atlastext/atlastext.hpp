// atlastext's public interface for C++: the C header, whose declarations
// C++ takes as they are (ren_options with its defaults as member values).
#pragma once

#include <atlastext/atlastext.h>
