// The launcher's toolchain readiness query over a pack of wrappers around the
// system's cmake, clang and lld: a healthy pack, and a broken pack that the
// query quarantines before it finds the healthy one. And the generator's
// output: lines per second through the line splitter, the progress reader
// and the failure notes, and the delay from a generator's flush to the
// launcher's callback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_temp_dir.h"
#include "vexilcast_codegen_host.h"

namespace {

namespace fs = std::filesystem;

// Measures the launcher's code generation host from outside: how long the toolchain query takes
// against packs made of shell wrappers, how fast generator output is parsed, and how late a
// child's flushed line reaches the callback. The query benchmarks build a Scene, which redirects
// the environment to scratch folders and puts a healthy pack under a made-up home. The output
// benchmarks need no Scene and pass their results back through the callback's user pointer.
void write_file(const fs::path &path, const std::string &text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// Each tool is a script that hands its arguments to the system's own program. With linker_works
// false only ld.lld differs: it exits with 1, so the pack has all its files and fails only when
// its linker is run.
void make_pack(const fs::path &root, bool linker_works) {
    const fs::perms run = fs::perms(0755);
    write_file(root / "bin/cmake", "#!/bin/sh\nexec /usr/bin/cmake \"$@\"\n", run);
    write_file(root / "bin/clang", "#!/bin/sh\nexec /usr/bin/clang-14 \"$@\"\n", run);
    write_file(root / "bin/ld.lld", linker_works ? "#!/bin/sh\nexec /usr/bin/ld.lld-14 \"$@\"\n" : "#!/bin/sh\nexit 1\n",
               run);
    write_file(root / "python/bin/python3", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", run);
    write_file(root / "hadrova-toolchain.json", "{\"version\": \"1.0.14\"}\n", fs::perms(0644));
    write_file(root / vx_codegen::kToolchainHostMarker, "vexilcast\n", fs::perms(0644));
}

// Owns the folder tree that the environment variables point into. The variables stay set after
// destruction, and the next Scene overwrites them with its own paths.
struct Scene {
    fs::path dir;
    Scene() {
        // Made before TMPDIR points into the scene.
        dir = bench_temp_dir("scene");
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "project");
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        // Nothing exists at this path in a new scene; the broken-pack benchmark fills it, while
        // the healthy one leaves the query to find the pack under HOME.
        setenv("HADROVA_TOOLCHAIN_CACHE", (dir / "first").c_str(), 1);
        // Cleared so that settings in the user's own shell cannot steer the query to another
        // toolchain.
        for (const char *name : {"HADROVA_DATA_HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "HADROVA_TOOLCHAIN_DIR",
                                 "VEXILCAST_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "KVT_TOOLCHAIN_DIR", "CMAKE",
                                 "HADROVA_TOOLCHAIN_MIN_VERSION"})
            unsetenv(name);
        make_pack(dir / "home/.local/share/hadrova/toolchains/cmake-clang-v1/latest", true);
        vx_codegen::codegen_host_reset(nullptr);
        vx_codegen::g_project_root.set((dir / "project").string());
    }
    ~Scene() { fs::remove_all(dir); }
};

// The host is reset once, in the Scene, so later iterations run with whatever state earlier
// queries left.
void BM_ReadyHealthyPack(benchmark::State &state) {
    Scene scene;
    for (auto _ : state)
        if (!vx_codegen::host_toolchain_is_ready()) state.SkipWithError("the healthy pack is not ready");
}

void BM_ReadyAfterDiscardingABrokenPack(benchmark::State &state) {
    Scene scene;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous query renamed its pack to 1.0.14.broken. Removing the whole parent folder
        // clears that as well, so each timed query meets a newly made broken pack, and the
        // rebuilding stays outside the timing.
        fs::remove_all(scene.dir / "first");
        make_pack(scene.dir / "first/1.0.14", false);
        state.ResumeTiming();
        if (!vx_codegen::host_toolchain_is_ready()) state.SkipWithError("the healthy pack is not ready");
    }
    // Looks at what the last iteration left, proving that the query met the broken pack and did
    // not simply pass it by.
    if (!fs::exists(scene.dir / "first/1.0.14.broken")) state.SkipWithError("the broken pack was not quarantined");
}

// A generator's typical mix: phase records, log records and plain lines.
void BM_ProgressLines(benchmark::State &state) {
    std::string output;
    for (int i = 0; i < 64; ++i) {
        output += "{\"event\":\"phase\",\"phase\":\"lift\",\"message\":\"Lifting function " + std::to_string(i) +
                  " of 4096\",\"pct\":0." + std::to_string(i) + "}\n";
        output += "{\"event\":\"log\",\"message\":\"wrote generated/SLUS_088.20_part" + std::to_string(i) + ".c\"}\n";
        // Unlike the two records, this line is not JSON, contains the word error and ends in a
        // carriage return and newline.
        output += "compiling overlay " + std::to_string(i) + " (no error)\r\n";
    }
    constexpr int kLines = 64 * 3;
    int reports = 0;
    const auto count = [](void *user, float, const char *) { ++*static_cast<int *>(user); };
    for (auto _ : state) {
        vx_codegen::CliNotes notes;
        vx_codegen::CliLineReader reader;
        const auto on_line = [&](std::string_view line) {
            vx_codegen::handle_progress_line(line, count, &reports);
            vx_codegen::cli_tail_note(&notes, line);
        };
        // Pieces of 512 bytes cut through lines, so the reader has to join a line's parts across
        // feeds; substr shortens the last piece by itself.
        for (std::size_t at = 0; at < output.size(); at += 512)
            reader.feed(std::string_view(output).substr(at, 512), on_line);
        reader.finish(on_line);
        benchmark::DoNotOptimize(notes.last.data());
    }
    // Two of the three lines in each round are records, so one pass must report 128 times; a plain
    // line that reported, or a lost record, breaks the equality.
    if (reports != 2 * 64 * static_cast<int>(state.iterations())) state.SkipWithError("records were not all reported");
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}

// Reads the same clock as the Python child, which makes times from the two processes comparable.
long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// A child that flushes a log record every 2 ms carrying the time of its flush.
void BM_FlushToCallback(benchmark::State &state) {
    const fs::path script = bench_temp_path("flush.py");
    std::ofstream(script) << "import sys, time\n"
                             "for i in range(200):\n"
                             "    t = time.clock_gettime_ns(time.CLOCK_MONOTONIC)\n"
                             "    sys.stdout.write('{\"event\":\"log\",\"message\":\"%d\"}\\n' % t)\n"
                             "    sys.stdout.flush()\n"
                             "    time.sleep(0.002)\n";
    std::vector<long long> delays;
    // The message text is the child's time stamp in nanoseconds. The child takes it just before
    // writing, so the delay also includes its formatting and flush.
    const auto arrived = [](void *user, float, const char *text) {
        static_cast<std::vector<long long> *>(user)->push_back(monotonic_ns() - std::atoll(text));
    };
    for (auto _ : state) {
        vx_codegen::CliNotes notes;
        int code = -1;
        std::string message;
        if (!vx_codegen::run_generator({"/usr/bin/python3", script.string()}, {}, arrived, &delays, &notes, &code,
                                       &message) ||
            code != 0)
            state.SkipWithError("the flushing child did not run");
    }
    fs::remove(script);
    // Without a sample the percentile indexes below would read past the end.
    if (delays.empty()) return;
    std::sort(delays.begin(), delays.end());
    // Three iterations of 200 records give 600 delays, so the sorted entries 300 and 594 are
    // shown, turned from nanoseconds into milliseconds.
    state.counters["p50_ms"] = delays[delays.size() / 2] / 1e6;
    state.counters["p99_ms"] = delays[delays.size() * 99 / 100] / 1e6;
}

}  // namespace

BENCHMARK(BM_ProgressLines);
// The count is fixed because one iteration already sleeps for at least 200 * 2 ms = 0.4 s.
BENCHMARK(BM_FlushToCallback)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadyHealthyPack)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadyAfterDiscardingABrokenPack)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
