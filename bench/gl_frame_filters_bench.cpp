// Frame blend and flash guard over 1920x1080 frames on one core. The time
// column is the cost of one frame; the summary after the table gives
// Mpixels/s and milliseconds a frame for each path. The flash guard is
// measured over alternating black and white frames inside a flash window
// (its limiting frames and the copies between them) and over a still picture.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "lodren_flash_guard.h"
#include "lodren_frame_blend.h"

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr int STRIDE = WIDTH * 4;
constexpr double PIXELS = double(WIDTH) * HEIGHT;

using Clock = std::chrono::steady_clock;

// Seconds and frames of one measured path.
struct Path {
    const char *name;
    double seconds = 0;
    double frames = 0;
};
Path s_blend{"frame blend"}, s_guard_limited{"flash guard, limiting"}, s_guard_copy{"flash guard, between limits"},
    s_guard_still{"flash guard, still picture"};

std::vector<uint32_t> picture(uint32_t seed) {
    std::vector<uint32_t> frame(std::size_t(WIDTH) * HEIGHT);
    uint32_t x = seed;
    for (uint32_t &p : frame) p = x = x * 1664525u + 1013904223u;
    return frame;
}

// Times one call, adds it to `path` and reports it as the iteration's time.
template <typename Call>
int timed(benchmark::State &state, Path &path, Call call) {
    const auto start = Clock::now();
    const int result = call();
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    path.seconds += seconds;
    path.frames += 1;
    return result;
}

void BM_FrameBlend(benchmark::State &state) {
    FrameBlendState *blend = lodren_frame_blend_create();
    const std::vector<uint32_t> sources[2] = {picture(1), picture(2)};
    std::vector<uint32_t> frame = sources[0];
    lodren_frame_blend_apply(blend, frame.data(), WIDTH, HEIGHT, STRIDE);
    s_blend = Path{s_blend.name};
    int n = 0;
    for (auto _ : state) {
        frame = sources[++n & 1];
        timed(state, s_blend, [&] { return lodren_frame_blend_apply(blend, frame.data(), WIDTH, HEIGHT, STRIDE); });
    }
    lodren_frame_blend_destroy(blend);
}

void BM_FlashGuardFlashing(benchmark::State &state) {
    FlashGuardState *guard = lodren_flash_guard_create();
    const std::vector<uint32_t> sources[2] = {std::vector<uint32_t>(std::size_t(WIDTH) * HEIGHT, 0xFF000000u),
                                              std::vector<uint32_t>(std::size_t(WIDTH) * HEIGHT, 0xFFFFFFFFu)};
    std::vector<uint32_t> frame = sources[0];
    lodren_flash_guard_apply(guard, frame.data(), WIDTH, HEIGHT, STRIDE);
    s_guard_limited = Path{s_guard_limited.name};
    s_guard_copy = Path{s_guard_copy.name};
    Path mixed{"mixed"};
    int n = 0;
    for (auto _ : state) {
        frame = sources[++n & 1];
        const double before = mixed.seconds;
        const int limited =
            timed(state, mixed, [&] { return lodren_flash_guard_apply(guard, frame.data(), WIDTH, HEIGHT, STRIDE); });
        Path &path = limited ? s_guard_limited : s_guard_copy;
        path.seconds += mixed.seconds - before;
        path.frames += 1;
    }
    lodren_flash_guard_destroy(guard);
}

void BM_FlashGuardStill(benchmark::State &state) {
    FlashGuardState *guard = lodren_flash_guard_create();
    std::vector<uint32_t> frame = picture(3);
    s_guard_still = Path{s_guard_still.name};
    for (auto _ : state)
        timed(state, s_guard_still, [&] { return lodren_flash_guard_apply(guard, frame.data(), WIDTH, HEIGHT, STRIDE); });
    lodren_flash_guard_destroy(guard);
}

BENCHMARK(BM_FrameBlend)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashGuardFlashing)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashGuardStill)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Path *path : {&s_blend, &s_guard_limited, &s_guard_copy, &s_guard_still}) {
        if (path->frames <= 0 || path->seconds <= 0) continue;
        const double per_frame = path->seconds / path->frames;
        std::printf("%-30s %8.0f Mpixels/s  %6.3f ms a frame (%.0f frames)\n", path->name, PIXELS / per_frame / 1e6,
                    per_frame * 1e3, path->frames);
    }
    return 0;
}
