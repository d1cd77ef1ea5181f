// What a running game costs the disk: the headless demo as a player runs it
// (no debug server), its storage writes per second from /proc/<pid>/io over
// a 10 s stretch of play, and how often the freeze heartbeat file is replaced
// in that time. VX_BENCH_VEXILCAST names another build of the program to
// measure the same way (an older one, for a before and after).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench_temp_dir.h"
#include "child_guard.h"
#include "debug/file_replacements.h"
#include "host/child_run.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr const char *kHeartbeat = "psx_freeze_heartbeat.json";

std::map<std::string, double> process_io(pid_t pid) {
    std::map<std::string, double> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    double value = 0;
    while (in >> key >> value) fields[key.substr(0, key.size() - 1)] = value;
    return fields;
}

// The frame counter the heartbeat file holds, -1 without one.
long long heartbeat_frame(const fs::path &dir) {
    const std::string text = child_read_file(dir / kHeartbeat);
    const std::size_t at = text.find("\"frame_count\":");
    return at == std::string::npos ? -1 : std::strtoll(text.c_str() + at + 14, nullptr, 10);
}

void BM_HeadlessDemoStorageWrites(benchmark::State &state) {
    const char *other = std::getenv("VX_BENCH_VEXILCAST");
    const fs::path program = other && *other ? fs::path(other) : fs::path(VX_VEXILCAST_EXE);
    const fs::path dir = bench_temp_dir_below("/var/tmp", "storage");  // a disk, not a memory file system
    const fs::path exe = copy_program(program, dir);
    constexpr double kSeconds = 10;
    for (auto _ : state) {
        fs::remove(dir / kHeartbeat);
        ChildProcess child(start_child({exe.string(), "--headless", "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC},
                                       {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "SDL_AUDIO_DRIVER=dummy"}, dir,
                                       dir / "out.txt"));
        // Playing: the watchdog runs and the frames it reports move on.
        long long first = -1;
        for (const auto deadline = clock_type::now() + std::chrono::seconds(60); clock_type::now() < deadline;) {
            const long long frame = heartbeat_frame(dir);
            if (first < 0 && frame >= 0) first = frame;
            if (first >= 0 && frame > first) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (first < 0) {
            state.SkipWithError("the demo did not start");
            break;
        }
        FileReplacements replacements(dir.string(), kHeartbeat);
        const long long frame_before = heartbeat_frame(dir);
        auto before = process_io(child.pid());
        const auto start = clock_type::now();
        long replaced = 0;
        while (clock_type::now() - start < std::chrono::duration<double>(kSeconds)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            replaced += replacements.take();
        }
        auto after = process_io(child.pid());
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        replaced += replacements.take();
        const long long frame_after = heartbeat_frame(dir);
        child.kill_and_reap();
        state.SetIterationTime(seconds);
        state.counters["write_bytes_per_s"] = (after["write_bytes"] - before["write_bytes"]) / seconds;
        state.counters["cancelled_write_bytes_per_s"] =
            (after["cancelled_write_bytes"] - before["cancelled_write_bytes"]) / seconds;
        state.counters["wchar_per_s"] = (after["wchar"] - before["wchar"]) / seconds;
        state.counters["heartbeat_files_per_s"] = double(replaced) / seconds;
        state.counters["frames_per_s"] = double(frame_after - frame_before) / seconds;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_HeadlessDemoStorageWrites)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
