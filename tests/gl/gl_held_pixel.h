// A pixel of the window as the last present left it: the renderer's held
// copy, whose rows run bottom-up.
#pragma once

#include <SDL3/SDL.h>

#include "gl_internal.h"

inline u32 gl_held_rgb(SDL_Window *window, int x, int y) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    u8 rgba[4] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_hold_framebuffer());
    p_glReadPixels(x, h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return u32(rgba[0]) << 16 | u32(rgba[1]) << 8 | rgba[2];
}
