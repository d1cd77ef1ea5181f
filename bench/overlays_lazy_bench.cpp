// On-demand overlay loading: ms for the dispatch that loads a library it
// finds in the cache (the frame's hitch), cold and after image warming; and
// us for a data-shard replay beside the interpreted run of the same function.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_temp_dir.h"
#include "bench_util.h"
#include "cpu_state.h"
#include "data_shards.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

namespace fs = std::filesystem;

// The same address is spelled out in the generated library's func_80010000 and in the 00010000_
// file names, so a new value here means changing those strings too.
constexpr u32 BOOT = 0x80010000u;
constexpr u32 STOP = 0x80100F00u;
constexpr u32 DATA = 0x80180000u;
// addiu v0, a0, 5; jr ra; nop
constexpr u32 kAdd5[] = {0x24820005u, 0x03E00008u, 0x00000000u};
// Sums 64 words at a0 into v0 and stores the sum 1 KiB past a0.
constexpr u32 kSum[] = {0x00001021u, 0x24060040u, 0x8C870000u, 0x00471021u, 0x24840004u, 0x24C6FFFFu,
                        0x14C0FFFBu, 0x00000000u, 0xAC820300u, 0x03E00008u, 0x00000000u};

// The function-local static asks for the path once, on first use, so each benchmark and the
// cleanup in main see the same folder.
const fs::path &bench_root() {
    static const fs::path root = bench_temp_path("overlay_lazy");
    return root;
}

void start_machine(CPUState *ctx) {
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
}

// Compiles a native twin of kAdd5 and returns true only when the compiler exits with status 0. The
// struct in the source names just gpr[32] and pc, so the library works only while the real
// CPUState begins with those members in that order.
bool make_library(const fs::path &so) {
    const fs::path src = bench_root() / "lib.c";
    // The stream is a temporary, closed at the end of this statement, so the source is complete on
    // disk before the compiler reads it.
    std::ofstream(src) << "#include \"psx_overlay_abi.h\"\n"
                          "uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI_VERSION; }\n"
                          "void overlay_init(const OverlayRuntimeCallbacks *t) { (void)t; }\n"
                          "void overlay_flush_cycles(void) {}\n"
                          "struct CPUState { uint32_t gpr[32], pc; };\n"
                          "void func_80010000(struct CPUState *c) { c->gpr[2] = c->gpr[4] + 5; c->pc = c->gpr[31]; }\n";
    const std::string cmd = std::string(VX_BENCH_CC) + " -shared -fPIC -I'" + VX_BENCH_ABI_INCLUDE + "' -o '" +
                            so.string() + "' '" + src.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

void BM_OnDemandLoadInDispatch(benchmark::State &state) {
    const bool warm = state.range(0) != 0;
    CPUState ctx{};
    start_machine(&ctx);
    std::memcpy(memory_get_ram_ptr() + (BOOT & g_psx_ram_mask), kAdd5, sizeof kAdd5);
    fs::create_directories(bench_root());
    // Each run its own game folder: libraries of the other stay out of its cache.
    const std::string game = warm ? "WARM" : "COLD";
    overlay_loader_init(bench_root().c_str(), game.c_str(), 0);
    const fs::path build = overlay_loader_build_folder("gcc");
    fs::create_directories(build);
    // Compiled once and then copied per iteration, which keeps the compiler out of the loop.
    const fs::path master = bench_root() / "master.so";
    if (!make_library(master)) {
        state.SkipWithError("no C compiler");
        return;
    }
    OverlayManifestRecord r{};
    r.entry = BOOT;
    r.range_count = 1;
    r.range_start[0] = BOOT;
    r.range_len[0] = sizeof kAdd5;
    // Two lines of 20 characters, entry with CRC and then start with length: the second reads "R
    // 80010000 0000000C" for the 12 bytes of kAdd5.
    char line[64];
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %08X\n", BOOT, overlay_manifest_record_crc(&r), BOOT,
                  u32(sizeof kAdd5));
    // Set before the loop, so each loader init inside it runs under the chosen setting, and
    // removed after it so that the next run starts without it.
    setenv("PSX_OVERLAY_IMAGE_WARM", warm ? "1" : "0", 1);
    u32 round = 0;
    fs::path previous;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh file each time: a library once mapped stays mapped for the process.
        if (!previous.empty()) {
            // The library and its manifest go together, leaving only the current pair in the build
            // folder.
            fs::remove(previous);
            fs::remove(fs::path(previous).replace_extension(".ranges"));
        }
        char name[32];
        std::snprintf(name, sizeof name, "00010000_%08X", ++round);
        previous = build / (std::string(name) + ".so");
        fs::copy_file(master, previous, fs::copy_options::overwrite_existing);
        std::ofstream(build / (std::string(name) + ".ranges")) << line;
        // Starts the loader over once the new pair is in place; the init before the loop ran
        // without it.
        overlay_loader_init(bench_root().c_str(), game.c_str(), 0);
        // Waiting until nothing is pending keeps the warming itself out of the timed dispatch.
        if (warm) {
            overlay_image_warm_set_not_before(0);
            while (overlay_image_warm_pending() > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The mask drops the segment bits: 0x80010000 becomes physical 0x00010000.
        dirty_ram_mark_executable_range(BOOT & 0x1FFFFFFFu, sizeof kAdd5);
        ctx.gpr[4] = 1;
        ctx.gpr[31] = STOP;
        state.ResumeTiming();
        // The only timed statement. With a0 = 1 the function yields v0 = 6 and returns through ra
        // to STOP.
        benchmark::DoNotOptimize(dirty_ram_dispatch(&ctx, BOOT, STOP));
    }
    state.counters["libraries"] = overlay_loader_library_count();
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
}

// Word i holds 3i, so the sum is 3 x 2016 = 6048. The loop moves a0 on by 0x100 and the store adds
// 0x300, which puts the result at DATA + 0x400, clear of the input.
void plant_sum(CPUState *ctx) {
    start_machine(ctx);
    std::memcpy(memory_get_ram_ptr() + (0x80100000u & g_psx_ram_mask), kSum, sizeof kSum);
    for (u32 i = 0; i < 64; ++i) psx_write_word(DATA + 4 * i, i * 3);
}

// Reloads a0 on each call because the guest loop advances it; without that, the next call would
// sum the words after the table.
void call_sum(CPUState *ctx) {
    ctx->gpr[4] = DATA;
    ctx->gpr[31] = STOP;
    ctx->gpr[29] = 0x801FF000u;
    dirty_ram_dispatch(ctx, 0x80100000u, STOP);
}

void BM_ShardFunctionInterpreted(benchmark::State &state) {
    CPUState ctx{};
    plant_sum(&ctx);
    for (auto _ : state) call_sum(&ctx);
    // Should match the counter of the replay run, 6048, which shows that both produced the same
    // result.
    state.counters["sum"] = ctx.gpr[2];
}

void BM_ShardReplay(benchmark::State &state) {
    CPUState ctx{};
    plant_sum(&ctx);
    ds_reset();
    ds_set_enabled(1);
    ctx.gpr[4] = DATA;
    ctx.gpr[5] = ctx.gpr[6] = ctx.gpr[7] = 0;
    ctx.gpr[31] = STOP;
    ctx.gpr[29] = 0x801FF000u;
    // A zero return means there is nothing to replay, so the function is interpreted between enter
    // and ret to make the recording. Registers are set before enter because they are part of what
    // a later call must match.
    if (!psx_datashard_enter(&ctx, 0x5u)) {
        call_sum(&ctx);
        psx_datashard_ret(&ctx);
    }
    for (auto _ : state) {
        // The same arguments as recorded: the run left its loop registers in a2 and a3.
        ctx.gpr[4] = DATA;
        ctx.gpr[5] = ctx.gpr[6] = ctx.gpr[7] = 0;
        ctx.gpr[31] = STOP;
        ctx.gpr[29] = 0x801FF000u;
        // A miss ends the run: timing it would mix something other than replays into the figure,
        // and no ret follows here to complete a recording.
        if (!psx_datashard_enter(&ctx, 0x5u)) {
            char why[1024];
            ds_stats_json(why, sizeof why);
            state.SkipWithError((std::string("no replay: ") + why).c_str());
            break;
        }
    }
    state.counters["sum"] = ctx.gpr[2];
    ds_reset();
}

}  // namespace

// The count is fixed because each iteration leaves another library mapped until the process ends.
BENCHMARK(BM_OnDemandLoadInDispatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ShardFunctionInterpreted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShardReplay)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload does not throw, so a failed cleanup leaves the exit status at 0.
    fs::remove_all(bench_root(), ec);
    return 0;
}
