// The Vulkan benchmarks' window on the test display (Mesa lavapipe under
// Xvfb, no validation layer) and a quiet start of the renderer.
#pragma once

#include <SDL3/SDL.h>

#include <cstdlib>

#include "bench_gl_util.h"
#include "gpu_vk_renderer.h"

inline SDL_Window *bench_vk_window() {
    static SDL_Window *w = nullptr;
    if (w) return w;
    // The loader reads the driver list when the library is loaded.
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
    w = SDL_CreateWindow("vexilcast vk bench", 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    return w;
}

inline int bench_vk_start(SDL_Window *w, u16 *vram, int scale) {
    VK_BACKEND.init(vram);
    VK_BACKEND.set_scale(scale);
    QuietStdout quiet;
    return vk_renderer_init_context(w);
}
