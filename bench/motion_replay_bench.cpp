// Motion sets: one preparation of 1,000 tracked entries (matrices, vectors
// and angles over a synthetic RAM image). Projection replay: the GTE hook's
// cost per recorded and per replayed projection with 4,096 records a frame,
// and the allocations a recorded frame makes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_alloc_count.h"
#include "bench_machine_util.h"
#include "psx_ports.h"
#include "render_pass_motion.h"
#include "render_pass_projection.h"

namespace {

// Drives two separate parts of motion handling, each with generated input that depends only on the
// frame number, so runs can be compared. The motion set part rewrites guest RAM, tracks every
// entry again, and times only the preparation. The projection part loads the GTE registers by hand
// and issues commands, first to record frames into a history and then to replay against it.
// Recording and replay share the register setup, so the replayed commands repeat the recorded ones
// in order, call site and vertex.
constexpr u32 kEntries = 1000;
constexpr u32 kBase = 0x80040000u;

void fill_ram(u32 frame) {
    // The mask turns the guest address into RAM offset 0x40000. At 32 bytes an entry, 1,000
    // entries end at offset 0x47D00, well inside 2 MiB.
    u8 *ram = memory_get_ram_ptr() + (kBase & 0x1FFFFFu);
    for (u32 i = 0; i < kEntries; ++i) {
        s16 m[16] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
        const s16 s = s16((frame % 20) * 10 + i % 50);  // small turns about z
        // 4096 stands for 1.0, and the cosine comes from the sine as 1 - s²/2. The largest s is
        // 190 + 49 = 239, which gives 4096 - 57121 / 8192 = 4090.
        m[0] = m[4] = s16(4096 - s * s / 8192);
        m[1] = s16(-s);
        m[3] = s;
        s32 t[3] = {s32(i * 10 + frame), -s32(i), s32(frame * 3)};
        std::memcpy(ram + i * 32, m, 18);
        // The nine matrix elements take bytes 0 to 17, and the translation starts at 20 to stay
        // aligned to four bytes. It ends at byte 32, where the next entry begins.
        std::memcpy(ram + i * 32 + 20, t, 12);
    }
}

void BM_MotionPrepare(benchmark::State &state) {
    CPUState cpu{};
    bench_machine_reset(&cpu, false);
    PsxMotionSet *set = psx_motion_set_create(kEntries);
    // Picked by i % 5, so each kind gets 200 of the 1,000 entries.
    const u32 kinds[] = {PSX_MOTION_MATRIX, PSX_MOTION_MATRIX_TRANSLATE, PSX_MOTION_LONG_VECTOR, PSX_MOTION_ANGLES,
                         PSX_MOTION_ROTATION};
    const double limits[2] = {1000.0, 1.0};
    u32 frame = 0;
    u64 pairs = 0;
    for (auto _ : state) {
        // Rewriting RAM and tracking the entries again stay off the clock, which leaves the
        // prepare call alone in the measurement.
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

constexpr u32 kRecords = 4096;

// Projection i of a frame: 64 call sites, a vertex each, a matrix turning by frame.
void projection_cpu(CPUState *cpu, u32 i, u32 frame) {
    // Register 31 is the return address, which is how call sites differ here. Projections 1 and 65
    // both come from 0x80010010 but carry different vertices.
    cpu->gpr[31] = 0x80010000u + (i % 64) * 16;
    // X goes in the low half and Y in the high half, with Z in the next register. Projection 4095
    // gets X 2047, Y 255 and Z 755.
    cpu->cop2_data[0] = (i & 0x7FFu) | u32(i >> 4) << 16;
    cpu->cop2_data[1] = 500 + (i & 0xFFu);
    const s16 s = s16(frame % 2 ? 60 : 20);
    // Each control register packs two matrix elements, low half first, so -s lands in row 1,
    // column 2 and s in row 2, column 1. Odd frames use 60 and even frames 20, so consecutive
    // frames always differ.
    cpu->cop2_ctrl[0] = 0x0FFFu | u32(u16(s16(-s))) << 16;
    cpu->cop2_ctrl[1] = u32(u16(s)) << 16;
    cpu->cop2_ctrl[2] = 0x0FFFu;
    cpu->cop2_ctrl[4] = 0x1000u;
    cpu->cop2_ctrl[5] = frame % 2 ? 30 : 0;
    cpu->cop2_ctrl[7] = 4000;
}

// Leaves the capture open, so the caller must end it, and can do so outside its own timing.
void record_frame(ProjectionHistory *h, CPUState *cpu, u32 frame) {
    psx_projection_capture_begin(h);
    for (u32 i = 0; i < kRecords; ++i) {
        projection_cpu(cpu, i, frame);
        // Every third command, starting with the first, is the triple-vertex RTPT and the others
        // are RTPS. The per-projection figures therefore count commands, not vertices.
        psx_projection_command(cpu, i % 3 ? 0x00080001u : 0x00080030u);
    }
}

void BM_ProjectionRecord(benchmark::State &state) {
    CPUState cpu{};
    ProjectionHistory *h = psx_projection_create(kRecords);
    u32 frame = 0;
    u64 allocations = 0;
    for (auto _ : state) {
        const u64 before = g_bench_allocations.load();
        record_frame(h, &cpu, ++frame);
        // Only the recording is counted; whatever ending the capture allocates is left out.
        allocations += g_bench_allocations.load() - before;
        state.PauseTiming();
        psx_projection_capture_end(h, 1, 100.0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["ns_per_projection"] =
        benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate |
                                                                      benchmark::Counter::kInvert);
    state.counters["allocs_per_frame"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    psx_projection_destroy(h);
}

void BM_ProjectionReplay(benchmark::State &state) {
    CPUState cpu{};
    ProjectionHistory *h = psx_projection_create(kRecords);
    // Two frames with different matrices are recorded first, so the replay has a pair to work
    // between.
    for (u32 frame = 1; frame <= 2; ++frame) {
        record_frame(h, &cpu, frame);
        psx_projection_capture_end(h, 1, 100.0);
    }
    g_psx_render_pass_active = 1;
    u64 replaced = 0;
    for (auto _ : state) {
        psx_projection_replay_begin(h, 32768);
        for (u32 i = 0; i < kRecords; ++i) {
            // Uses frame 2 again so that the registers match the last recorded frame projection by
            // projection.
            projection_cpu(&cpu, i, 2);
            psx_projection_command(&cpu, i % 3 ? 0x00080001u : 0x00080030u);
        }
        VAVEreProjectionStats stats{};
        psx_projection_stats(h, &stats);
        replaced += stats.replaced;
        psx_projection_replay_end(h);
    }
    // The flag is global, so it is put back for whatever runs next in this process.
    g_psx_render_pass_active = 0;
    state.counters["ns_per_projection"] =
        benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate |
                                                                      benchmark::Counter::kInvert);
    state.counters["replaced"] = benchmark::Counter(double(replaced), benchmark::Counter::kAvgIterations);
    psx_projection_destroy(h);
}

BENCHMARK(BM_MotionPrepare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectionRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectionReplay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
