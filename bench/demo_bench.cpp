// The demo headless with no pacing: frames per second and the guest
// instructions per second behind them, against the console's 60 frames; and
// the same with a mod function replacement at an address the demo never runs,
// which should cost next to nothing.
#include <benchmark/benchmark.h>

#include <exception>

#include "config_loader.h"
#include "cpu_state.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "fntrace.h"
#include "gpu.h"
#include "mod_function_replacements.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "demo_session.h"
#include "session_boot.h"

namespace {

int g_frames = 0;
int g_stop_after = 0;

void count_frame() {
    if (++g_frames >= g_stop_after) psx_request_return_to_lobby();
}

// The game's text as it is before any configuration applies.
void use_default_text_range() {
    g_text_image_lo = 0x10000u;
    g_overlay_region_floor = 0x98000u;
}

// The demo's game.toml applied as the executable applies it: the text's end
// from load_address and text_size (its start where it lies above the
// default) at start-up; the entry later, once the machine is prepared.
bool use_configured_text_range(const VexilCastV4::GameConfig &config) {
    const u32 low = config.load_address & 0x1FFFFFFFu;
    const u32 end = (config.load_address + config.text_size) & 0x1FFFFFFFu;
    if (config.entry_pc == 0 || end < 0x10001u) return false;
    g_overlay_region_floor = end;
    if (low >= 0x10001u && low < end) g_text_image_lo = low;
    return true;
}

void run_demo_frames(benchmark::State &state, const VexilCastV4::GameConfig *config) {
    constexpr int FRAMES = 120;
    CPUState ctx;
    u64 instructions = 0, runs = 0;
    for (auto _ : state) {
        demo_session_reset_headless();
        use_default_text_range();
        if (config && !use_configured_text_range(*config)) {
            state.SkipWithError("the demo's game.toml has no text range or entry");
            return;
        }
        if (!demo_session_prepare(&ctx, VX_DEMO_ROM, VX_DEMO_DISC)) {
            state.SkipWithError("demo ROM did not load");
            return;
        }
        fntrace_set_game_range(config ? config->entry_pc : 0);
        g_frames = 0;
        g_stop_after = FRAMES;
        gpu_set_vblank_callback(count_frame);
        const u64 before = g_dirty_ram_insns_run;
        DirtyRamDispatchStats runs_before, runs_after;
        dirty_ram_dispatch_stats(&runs_before);
        psx_session_run(&ctx);
        dirty_ram_dispatch_stats(&runs_after);
        instructions += g_dirty_ram_insns_run - before;
        runs += runs_after.blocks_run - runs_before.blocks_run;
    }
    gpu_set_vblank_callback(nullptr);
    use_default_text_range();
    fntrace_set_game_range(0);
    state.SetItemsProcessed(state.iterations() * FRAMES);
    // Interpreted runs the dispatcher started: calls it was handed count here.
    state.counters["runs_per_frame"] = double(runs) / double(state.iterations() * FRAMES);
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] =
        benchmark::Counter(double(state.iterations() * FRAMES) / 60.0, benchmark::Counter::kIsRate);
}

// No game configuration: the demo's text pages stay dirty and its calls are
// followed in line.
void BM_DemoFrames(benchmark::State &state) { run_demo_frames(state, nullptr); }

// With the demo's game.toml, as the executable runs it: the game starts at
// its entry, and its calls into clean text go to the dispatcher.
void BM_DemoFramesConfigured(benchmark::State &state) {
    VexilCastV4::GameConfig config;
    try {
        config = VexilCastV4::load_game_config(VX_DEMO_GAME);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    run_demo_frames(state, &config);
}

// Above the demo's code and data and below its stack: nothing runs there.
constexpr u32 UNUSED_FUNCTION = 0x80180000u;

s32 never_replaces(CPUState *, u32) { return 0; }

void BM_DemoFramesUnusedReplacement(benchmark::State &state) {
    if (!psx_mod_set_function_replacement(UNUSED_FUNCTION, never_replaces)) {
        state.SkipWithError("the replacement was refused");
        return;
    }
    run_demo_frames(state, nullptr);
    psx_mod_set_function_replacement(UNUSED_FUNCTION, nullptr);
}

}  // namespace

BENCHMARK(BM_DemoFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoFramesUnusedReplacement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoFramesConfigured)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
