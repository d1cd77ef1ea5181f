// A renderer backend for the benchmarks that decodes into nothing: the
// software table with every drawing slot the benchmarks reach left empty.
#pragma once

#include "gpu_render.h"

// Builds a backend table whose setter, triangle, rectangle and line slots listed here discard
// their arguments, so that a benchmark's time goes to the work ahead of the renderer and not to
// pixels.
inline GpuRenderBackend bench_idle_backend() {
    // A copy by value leaves SW_BACKEND itself drawing as before. Slots not reassigned below still
    // run the software code, so a benchmark that reaches another drawing slot needs it emptied
    // here as well.
    GpuRenderBackend b = SW_BACKEND;
    b.name = "idle";
    b.set_semi_transparency = [](int, int) {};
    b.set_color_modulation = [](int, int, int, int) {};
    b.set_precise_triangle = [](int, s32, s32, s32, s32, s32, s32) {};
    b.set_perspective_triangle = [](int, float, float, float) {};
    b.draw_flat_triangle = [](int, int, int, int, int, int, u16) {};
    b.draw_gouraud_triangle = [](int, int, u16, int, int, u16, int, int, u16) {};
    b.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_shaded_textured_triangle = [](int, int, int, int, u32, int, int, int, int, u32, int, int, int, int, u32,
                                         u16, u16, u16, int) {};
    b.draw_flat_rect = [](int, int, int, int, u16) {};
    b.draw_textured_rect = [](int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_textured_rect_scaled = [](int, int, int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_line = [](int, int, int, int, u16) {};
    return b;
}
