// Motion sets: one preparation of 1,000 tracked entries (matrices, vectors
// and angles over a synthetic RAM image).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_machine_util.h"
#include "render_pass_motion.h"

namespace {

constexpr u32 kEntries = 1000;
constexpr u32 kBase = 0x80040000u;

void fill_ram(u32 frame) {
    u8 *ram = memory_get_ram_ptr() + (kBase & 0x1FFFFFu);
    for (u32 i = 0; i < kEntries; ++i) {
        s16 m[16] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
        const s16 s = s16((frame % 20) * 10 + i % 50);  // small turns about z
        m[0] = m[4] = s16(4096 - s * s / 8192);
        m[1] = s16(-s);
        m[3] = s;
        s32 t[3] = {s32(i * 10 + frame), -s32(i), s32(frame * 3)};
        std::memcpy(ram + i * 32, m, 18);
        std::memcpy(ram + i * 32 + 20, t, 12);
    }
}

void BM_MotionPrepare(benchmark::State &state) {
    CPUState cpu{};
    bench_machine_reset(&cpu, false);
    PsxMotionSet *set = psx_motion_set_create(kEntries);
    const u32 kinds[] = {PSX_MOTION_MATRIX, PSX_MOTION_MATRIX_TRANSLATE, PSX_MOTION_LONG_VECTOR, PSX_MOTION_ANGLES,
                         PSX_MOTION_ROTATION};
    const double limits[2] = {1000.0, 1.0};
    u32 frame = 0;
    u64 pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psx_motion_begin(set, ++frame);
        fill_ram(frame);
        // Tracked in descending address order so that the sort has work to do.
        for (u32 i = kEntries; i-- > 0;) psx_motion_track(set, kinds[i % 5], kBase + i * 32, i);
        state.ResumeTiming();
        pairs += psx_motion_prepare(set, limits, nullptr);
    }
    state.counters["pairs"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
    psx_motion_set_destroy(set);
}

BENCHMARK(BM_MotionPrepare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
