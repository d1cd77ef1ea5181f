// The on-screen display's text image (redrawn after a change, cached
// otherwise), the volume bar, and one overlay and HUD draw through the hooks.
#include <benchmark/benchmark.h>

#include <string>

#include "host_osd.h"
#include "host_pause.h"

namespace {

// Drives the on-screen display and the draw hooks with a clock that stays at zero, so no time
// passes for the display during a run. The text benchmarks differ in whether the content changes
// inside the loop, the volume one changes its value each time, and the hook one registers
// callbacks, draws and unregisters them.
u32 g_ticks = 0;

void BM_OsdTextRedraw(benchmark::State &state) {
    host_osd_set_tick_source([] { return g_ticks; });
    const std::string line(63, 'W');
    const u32 *px;
    int w, h;
    int flip = 0;
    for (auto _ : state) {
        // flip alternates between 1 and 0, so the first line differs from the one set just before
        // it and an earlier image cannot be reused.
        host_osd_set_diagnostics((flip ^= 1) ? "frame 1" : "frame 2", line.c_str());
        host_osd_push(line.c_str(), 1000);
        benchmark::DoNotOptimize(host_osd_image(&px, &w, &h));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pixels"] = double(w) * h;
}

void BM_OsdTextCached(benchmark::State &state) {
    host_osd_set_tick_source([] { return g_ticks; });
    host_osd_push(std::string(63, 'W').c_str(), 1000);
    const u32 *px;
    int w, h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host_osd_needs_present());
        benchmark::DoNotOptimize(host_osd_image(&px, &w, &h));
        host_osd_present_done();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OsdVolumeBar(benchmark::State &state) {
    host_osd_set_tick_source([] { return g_ticks; });
    const u32 *px;
    int w, h;
    int percent = 0;
    for (auto _ : state) {
        // 101 is prime, so steps of 7 visit every percentage from 0 to 100 before repeating, and
        // neighbours always differ: 91, 98, then 4.
        host_osd_show_volume(percent = (percent + 7) % 101, 1000);
        benchmark::DoNotOptimize(host_osd_volume_image(&px, &w, &h));
    }
    state.SetItemsProcessed(state.iterations());
}

void noop_draw(int w, int h, void *user) { *static_cast<int *>(user) += w ^ h; }

void BM_OverlayAndHudDraw(benchmark::State &state) {
    static int sink = 0;
    psx_host_overlay_set_draw_cb(noop_draw, &sink);
    psx_host_set_hud_draw_cb(noop_draw, &sink);
    for (auto _ : state) {
        psx_host_overlay_draw(1280, 720);
        psx_host_hud_draw(1280, 720);
    }
    // The hooks are cleared so that no later draw reaches this benchmark's callback.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OsdTextRedraw);
BENCHMARK(BM_OsdTextCached);
BENCHMARK(BM_OsdVolumeBar);
BENCHMARK(BM_OverlayAndHudDraw);
BENCHMARK_MAIN();
