// Environment changes that SDL's own copy of the environment sees too.
#pragma once

#include <SDL3/SDL.h>

#include <cstdlib>

inline void launcher_setenv(const char *name, const char *value) {
    if (value) {
        ::setenv(name, value, 1);
        SDL_setenv_unsafe(name, value, 1);
    } else {
        ::unsetenv(name);
        SDL_unsetenv_unsafe(name);
    }
}
