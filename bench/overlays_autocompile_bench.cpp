// On-demand compilation: ms from a request to the poll that commits the first
// published library (the child is printf announcing a ready library), and ms
// of one poll that commits a prepared library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "autocompile.h"
#include "bench_overlay_lib.h"
#include "bench_temp_dir.h"
#include "bench_util.h"
#include "overlay_loader.h"

namespace {

namespace fs = std::filesystem;

// Runs the whole path from compile request to registered library without a compiler in the timed
// part. Setup builds one real library with its manifest and configures a child command that merely
// names it. Each iteration initialises the loader again, makes a request, and then polls from the
// main thread until the commit happens. The two benchmarks differ in where the clock starts: at
// the request, or just before the poll that commits. Both drain the run afterwards, before the
// next request is made.
constexpr u32 CODE = 0x80100000u;

const fs::path &bench_root() {
    static const fs::path root = bench_temp_path("autocompile");
    return root;
}

using Clock = std::chrono::steady_clock;

// A library of one function in the cache, and a command that announces it.
bool prepare_cache(std::string *library) {
    bench_load_blank_bios();
    fs::create_directories(bench_root());
    overlay_loader_init(bench_root().c_str(), "BENCH", 0);
    // The build folder is asked for only after the loader has been given its root.
    const fs::path build = overlay_loader_build_folder("gcc");
    fs::create_directories(build);
    const fs::path so = build / "00100000_00000001.so", src = bench_root() / "lib.c";
    if (!bench_build_add5_library(so, src)) return false;
    fs::permissions(so, fs::perms(0755));
    // The record must be complete before its checksum is taken for the manifest line. It describes
    // one 12-byte range, three instructions long, that starts at the entry itself.
    OverlayManifestRecord r{};
    r.entry = CODE;
    r.range_count = 1;
    r.range_start[0] = CODE;
    r.range_len[0] = 12;
    char line[64];
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %08X\n", CODE, overlay_manifest_record_crc(&r), CODE, 12u);
    // The temporary stream closes at the end of this statement, so the manifest is on disk before
    // any child can announce the library.
    std::ofstream(build / "00100000_00000001.ranges") << line;
    *library = so.string();
    autocompile_reset();
    autocompile_set_cache_paths(bench_root().c_str(), (bench_root() / "caps.json").c_str());
    // The doubled backslashes leave a literal \n in the argument, which printf itself turns into a
    // line break. The library path fills the %s.
    autocompile_configure_argv({"printf", "PSX_SHARD_PUBLISHED %s\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n",
                                so.string()},
                               nullptr);
    return autocompile_configured() == 1;
}

// Keeps polling until the run is over, so the next iteration does not make its request while this
// one is still busy.
void finish_run() {
    while (autocompile_busy()) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void BM_RequestToFirstCommit(benchmark::State &state) {
    std::string library;
    if (!prepare_cache(&library)) {
        state.SkipWithError("no C compiler or no printf");
        return;
    }
    for (auto _ : state) {
        // Starts each iteration from a fresh loader, since the wait below depends on the
        // registered count being zero at first.
        overlay_loader_init(bench_root().c_str(), "BENCH", 0);
        const auto start = Clock::now();
        if (!autocompile_request()) {
            state.SkipWithError("request refused");
            return;
        }
        // The busy test ends the wait if a run finishes without registering anything. The 50
        // microsecond sleep is part of the measured time and limits its resolution.
        while (overlay_loader_registered_count() == 0 && autocompile_busy()) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        finish_run();
    }
    autocompile_reset();
}

void BM_CommittingPoll(benchmark::State &state) {
    std::string library;
    if (!prepare_cache(&library)) {
        state.SkipWithError("no C compiler or no printf");
        return;
    }
    char status[16384];
    for (auto _ : state) {
        overlay_loader_init(bench_root().c_str(), "BENCH", 0);
        if (!autocompile_request()) {
            state.SkipWithError("request refused");
            return;
        }
        // Watches the status text without calling the main-thread poll, because a poll here could
        // do the commit before the clock starts.
        do {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            autocompile_status_json(status, sizeof status);
        } while (!std::strstr(status, "\"publish_ready\":1"));
        const auto start = Clock::now();
        autocompile_poll_main();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        finish_run();
    }
    autocompile_reset();
}

}  // namespace

// The count is fixed because every iteration starts a child process. With manual timing, the
// library would otherwise add iterations until the short measured times summed to its minimum.
BENCHMARK(BM_RequestToFirstCommit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CommittingPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleanup has to follow the benchmarks, hence a hand-written main. The error code overload
    // keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
