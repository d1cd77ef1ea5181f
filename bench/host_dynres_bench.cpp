// What dynamic resolution adds to each host frame: one tick over a renderer
// that stays at its level whatever the controllers ask, in each mode.
#include <benchmark/benchmark.h>

#include "config_apply.h"
#include "host_dynres.h"
#include "host_state.h"

namespace {

// Measures dynres_tick against stub sources, so no window, GL context or render thread has to
// exist. bind fills the shared source table with fixed answers, and only the clock moves,
// advancing whenever it is read. The benchmark binds first, then sets up, ticks in the timed loop
// and shuts down, once for each render-thread setting.
u64 s_now = 0;
// The lambda that reports the render thread captures nothing, so bind hands its argument over
// through this static.
int s_render_thread = 0;

void bind(int render_thread) {
    HostDynresSources &s = host_dynres_sources();
    // At 1,000,000 ticks per second, one read moves time on by 16.667 ms, about one 60 Hz frame.
    s.counter = [] { return s_now += 16'667; };
    s.frequency = [] { return u64(1'000'000); };
    s.gl_presents = [] { return 1; };
    s.ceiling = [] { return 4; };
    s.step_now = [](int) { return 1; };
    s.stats = [](GlDynresStats *out) {
        *out = GlDynresStats{};
        // Matches the ceiling of 4, and step_now leaves it alone, so the reported level never
        // changes.
        out->current = 4;
    };
    s.ledger = [](GlSwapLedger *out) { *out = GlSwapLedger{}; };
    s_render_thread = render_thread;
    s.render_thread_active = [] { return s_render_thread; };
    s.render_thread_costs = [](GlRenderThreadCosts *out) { *out = GlRenderThreadCosts{}; };
    s.render_thread_measure = [](int) { return 0; };
    s.render_thread_times = [](u64 *busy, u64 *idle) { *busy = *idle = 0; };
    s.game_started = [] { return 1; };
    s.fast_forward = [] { return 0; };
    s.movie_or_no_display = [] { return 0; };
    s.overlay_compile_busy = [] { return 0; };
    s.window_pixels = [](int *w, int *h) {
        *w = 1280;
        *h = 720;
    };
    s.display_pixel_height = [] { return 1080; };
    s.pacer_wait_ticks = [] { return u64(0); };
    s.render_thread_wait_ns = [] { return u64(0); };
    s.frame_gen_hold = [](int, double) {};
    s.frame_gen_costs = [](u64 *generated, u64 *measured, u64 *cost_ns) { *generated = *measured = *cost_ns = 0; };
}

void BM_DynresTick(benchmark::State &state) {
    bind(int(state.range(0)));
    g_video_dynres = 1;
    g_video_dynres_min = -101;
    dynres_setup();
    for (auto _ : state) dynres_tick();
    // An inverted rate is elapsed seconds divided by ticks.
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    dynres_shutdown();
}
BENCHMARK(BM_DynresTick)->Arg(0)->Arg(1)->ArgName("render_thread");

}  // namespace

BENCHMARK_MAIN();
