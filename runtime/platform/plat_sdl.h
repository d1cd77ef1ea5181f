// SDL start-up shared by the launcher and the host. Header only: its includers
// link SDL themselves.
#pragma once

#include <SDL3/SDL.h>

// SDL's X11 driver, started again soon after an SDL_Quit that followed an
// OpenGL window, now and then reports no video device at all; a second
// attempt finds it. A launcher that reopens after a game, or a game after the
// launcher, starts SDL that way.
inline bool plat_sdl_init(SDL_InitFlags flags) { return SDL_Init(flags) || SDL_Init(flags); }
