// The road of one overlay through the staged test toolchain: wall time from
// the first interpreted call of its two functions to the first native one
// (capture, compile, publication and 32 shadow-diffed calls each), then ns
// per call of each function native against interpreted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "autocompile.h"
#include "bench_temp_dir.h"
#include "bench_util.h"
#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "fntrace.h"
#include "overlay_capture.h"
#include "overlay_loader.h"
#include "overlay_road_program.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

namespace fs = std::filesystem;
using namespace overlay_road;

constexpr u32 STOP = 0x80100F00u;

const fs::path &bench_root() {
    static const fs::path root = bench_temp_path("overlay_road");
    return root;
}

// One machine serves all the runs: the published library and the guest state from the road carry
// over into the timed calls.
CPUState s_ctx{};
bool s_ready = false;
double s_road_seconds = 0;

// Sets the arguments and the return address anew on each call, since guest code may overwrite
// them; other registers keep what the last call left.
void call(u32 entry, u32 a0, u32 a1, u32 a2) {
    s_ctx.gpr[A0] = a0;
    s_ctx.gpr[A1] = a1;
    s_ctx.gpr[A2] = a2;
    s_ctx.gpr[RA] = STOP;
    s_ctx.pc = 0;
    dirty_ram_dispatch(&s_ctx, entry, STOP);
}

// Varies the operands of MULDIV with n, so repeated shadow comparisons see different values: n = 1
// passes 0x12346 and 978. MIX gets the same arguments each time.
void both(u32 n) {
    call(MIX, DATA, 12, OUT);
    call(MULDIV, 0x12345u + n, 977u + n, 0);
}

// The whole road once per process; false when the toolchain could not publish.
bool road() {
    // Only success is remembered; after a failed attempt the next caller goes through the whole
    // setup again.
    if (s_ready) return true;
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    psx_cpu_reset(&s_ctx);
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
    fs::create_directories(bench_root() / "work");
    std::ofstream(bench_root() / "game.toml") << "[game]\nname = \"Road\"\nid = \"ROAD\"\n";
    // In force before the loader starts and cleared once the loop below is done.
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    g_fntrace_game_started = 1;
    g_overlay_region_floor = 0x80000;
    overlay_capture_set_path((bench_root() / "overlay_captures.json").c_str());
    overlay_capture_configure_history(0, nullptr, nullptr);
    overlay_capture_set_enabled(1);
    // load_overlay puts the code in RAM, and the two capture calls then report it as a DMA
    // transfer of the same range.
    load_overlay();
    overlay_capture_before_dma(OVL, OVL_BYTES);
    overlay_capture_on_dma(OVL, OVL_BYTES, memory_get_ram_ptr() + (OVL & g_psx_ram_mask));
    const fs::path cache = bench_root() / "cache";
    overlay_loader_init(cache.c_str(), "ROAD", 0);
    const auto start = std::chrono::steady_clock::now();
    // The functions run before the capture is written, and the capture is written before the
    // request, because the toolchain command reads that file by its path.
    both(0);
    overlay_capture_write_json();
    autocompile_set_cache_paths(cache.c_str(), overlay_capture_path());
    autocompile_configure_argv(toolchain_command(VX_OVERLAY_TOOLCHAIN, overlay_capture_path(),
                                                 bench_root() / "game.toml", cache),
                               (bench_root() / "work").c_str());
    if (!autocompile_request()) return false;
    u32 n = 1;
    // Keeps calling both functions, as a new library must pass its shadow comparisons before it
    // runs natively. The limit on n ends the wait when nothing is published.
    while (overlay_loader_stats().native_dispatches == 0 && n < 1000000) {
        autocompile_poll_main();
        both(n++);
        // Sleeps only while a compile is running; afterwards the calls follow one another without
        // a pause.
        if (autocompile_busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s_road_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsetenv("PSX_OVERLAY_DIFF");
    // Native calls alone are not enough: a single divergence also counts as failure.
    s_ready = overlay_loader_stats().native_dispatches > 0 && overlay_loader_shadow_counters().divergences == 0;
    return s_ready;
}

template <u32 Entry>
void BM_Call(benchmark::State &state) {
    if (!road()) {
        state.SkipWithError("the toolchain did not publish a library that passed its diffs");
        return;
    }
    // 0 forces the interpreter and 1 allows native code. It is put back to 1 after the loop so
    // that a later run does not inherit the interpreted setting.
    overlay_loader_set_native_exec(int(state.range(0)));
    u32 n = 0;
    for (auto _ : state) {
        // Entry is a template constant, so the choice costs nothing per call.
        if (Entry == MIX) call(MIX, DATA, 12, OUT);
        else call(MULDIV, 0x12345u + n, 977u + n, 0);
        ++n;
        benchmark::DoNotOptimize(s_ctx.gpr[V0]);
    }
    overlay_loader_set_native_exec(1);
    // Measured once, so every row of the report shows the same number.
    state.counters["road_s"] = s_road_seconds;
}

}  // namespace

BENCHMARK(BM_Call<MIX>)->Name("mix")->ArgName("native")->Arg(0)->Arg(1);
BENCHMARK(BM_Call<MULDIV>)->Name("muldiv")->ArgName("native")->Arg(0)->Arg(1);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stops the compile side before its work folder is deleted.
    autocompile_shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
