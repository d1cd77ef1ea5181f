#pragma once

#include <utility>
#include <vector>

#include "host_dynres.h"

// The world around the dynamic-resolution tick: a microsecond clock, a
// renderer that steps to any level up to its ceiling, the render thread's
// running costs, and the host frame's disturbances.
struct DynresWorld {
    u64 now = 1'000'000;
    int ceiling = 4, current = 4, live_capable = 1, refuse_live = 0;
    int steps = 0, step_ticks = 3000;
    GlSwapLedger ledger{};
    GlRenderThreadCosts rt_costs{};
    int rt = 0, started = 1, ff = 0, movie = 0, compile = 0;
    int win_w = 1280, win_h = 720, display = 1080;
    u64 pacer = 0, rt_wait_ns = 0;
    int live_requests = 0;
    std::vector<std::pair<int, double>> fg_holds;  // kind, seconds
};
extern DynresWorld g_dynres_world;

// Binds host_dynres_sources() to g_dynres_world.
void dynres_world_bind();
// A fresh world, bound, and the host's settings for dynamic resolution on the
// OpenGL renderer: a 4x preset, floor 1x, 60 Hz, no trace or force.
void dynres_world_reset();
