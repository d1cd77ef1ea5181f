/*
 * Routes the sources that the host's dynamic-resolution code reads to the fields of one global
 * world, so a test moves time, costs and disturbances by assigning to them. Some hooks also write
 * back: a level step or an accepted live scale changes current, and a step moves the clock. Tests
 * change fields after dynres_world_reset, which replaces the whole world and binds it again.
 */
#include "dynres_world.h"

#include <cstdlib>

#include "config_apply.h"
#include "host_state.h"

DynresWorld g_dynres_world;

void dynres_world_bind() {
    // Static, so the lambdas can use it without a capture. It names the global object itself, so
    // the bindings still hold after a reset assigns a new world to it.
    static DynresWorld &w = g_dynres_world;
    HostDynresSources &s = host_dynres_sources();
    s.counter = [] { return w.now; };
    s.frequency = [] { return u64(1'000'000); };
    s.gl_presents = [] { return 1; };
    s.ceiling = [] { return w.ceiling; };
    s.step_now = [](int level) {
        // A step takes time on the clock the host reads: the default 3000 ticks at 1,000,000 per
        // second are 3 ms.
        w.now += u64(w.step_ticks);
        w.current = level;
        ++w.steps;
        return 1;
    };
    s.stats = [](GlDynresStats *out) {
        *out = GlDynresStats{};
        out->current = w.current;
        out->ceiling = w.ceiling;
    };
    s.ledger = [](GlSwapLedger *out) { *out = w.ledger; };
    s.render_thread_active = [] { return w.rt; };
    s.render_thread_costs = [](GlRenderThreadCosts *out) { *out = w.rt_costs; };
    s.render_thread_measure = [](int) { return 0; };
    s.render_thread_times = [](u64 *busy, u64 *idle) { *busy = *idle = 0; };
    s.live_capable = [] { return w.live_capable; };
    s.set_scale_live = [](int scale) {
        // Counted before the refusal, so a test can tell a refused request from one that was not
        // made. A refusal returns 0 and leaves current alone.
        ++w.live_requests;
        if (w.refuse_live) return 0;
        w.current = scale;
        return scale;
    };
    s.game_started = [] { return w.started; };
    s.fast_forward = [] { return w.ff; };
    s.movie_or_no_display = [] { return w.movie; };
    s.overlay_compile_busy = [] { return w.compile; };
    s.window_pixels = [](int *width, int *height) {
        *width = w.win_w;
        *height = w.win_h;
    };
    s.display_pixel_height = [] { return w.display; };
    s.pacer_wait_ticks = [] { return w.pacer; };
    s.render_thread_wait_ns = [] { return w.rt_wait_ns; };
    s.frame_gen_hold = [](int kind, double seconds) { w.fg_holds.push_back({kind, seconds}); };
    s.frame_gen_costs = [](u64 *generated, u64 *measured, u64 *cost_ns) {
        *generated = *measured = *cost_ns = 0;
    };
}

void dynres_world_reset() {
    g_dynres_world = DynresWorld{};
    dynres_world_bind();
    g_video_renderer = 1;
    g_video_ref_lines = 240;
    g_video_match_max_lines = 0;
    g_video_internal_res = -104;
    g_video_internal_res_env = 0;
    g_video_dynres = 1;
    g_video_dynres_env = -1;
    g_video_dynres_min = -101;
    g_video_dynres_min_env = 0;
    g_frame_period_ms = 1000.0 / 60.0;
    ::unsetenv("PSX_DYNRES_TRACE");
    ::unsetenv("PSX_DYNRES_FORCE");
}
