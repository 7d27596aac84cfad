// atlastext's version, as C++ has included it since 0.1.0.
#pragma once

#include <atlastext/version.h>
