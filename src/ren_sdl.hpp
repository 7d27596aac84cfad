// ren_sdl: the program's start-up on an SDL2 window, ren_init (declared in
// the public header). Apart from the renderer so that a host making its
// own context links no SDL: this module is its own archive,
// libatlastext_sdl.a (atlastext::sdl), over libatlastext.a.
#pragma once

#include "ren.hpp"

#include <SDL2/SDL.h>
