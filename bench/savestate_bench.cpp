// Rewind's cost per device: microseconds to write and to read back each
// savestate section, at the size a running game produces.
#include <benchmark/benchmark.h>

#include <vector>

#include "cdrom.h"
#include "gpu.h"
#include "mdec.h"
#include "sio.h"
#include "sio_state.h"
#include "spu.h"

namespace {

// One row per device. write gets no size, so its buffer must hold at least bytes() bytes; read
// gets the length and returns 0 when it refuses the data.
struct Section {
    u32 (*bytes)();
    void (*write)(u8 *);
    int (*read)(const u8 *, u32);
};

void setup_spu_cd() {
    spu_init();
    // Two samples per frame, left and right interleaved, while the push below counts frames:
    // 88,200 values go in as 44,100.
    std::vector<s16> frames(2 * 44100);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = s16(i * 7);
    spu_cd_audio_push(frames.data(), 44100);  // one second queued
}

// The position in this table is the benchmark argument. It must agree with the cases in prepare
// and with the DenseRange bounds, so a new device needs all three changed.
const Section sections[] = {
    {cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read},
    {spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read},
    {spu_cd_snapshot_bytes, spu_cd_snapshot_write, spu_cd_snapshot_read},
    {mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_read},
    {sio_snapshot_bytes, [](u8 *b) { sio_snapshot_write(b); }, sio_snapshot_read},
    {gpu_snapshot_bytes, [](u8 *b) { gpu_snapshot_write(b); }, gpu_snapshot_read},
};

// Runs before bytes() is asked, because the audio queued for index 2 has to be there when its
// section is measured.
void prepare(int which) {
    switch (which) {
        case 0: cdrom_init(""); break;
        case 1: spu_init(); break;
        case 2: setup_spu_cd(); break;
        case 3: mdec_init(); break;
        case 4: sio_init(); break;
        default: gpu_init(); break;
    }
}

void BM_Write(benchmark::State &state) {
    const Section &s = sections[state.range(0)];
    prepare(int(state.range(0)));
    std::vector<u8> buffer(s.bytes());
    for (auto _ : state) {
        s.write(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["bytes"] = double(buffer.size());
}

void BM_Read(benchmark::State &state) {
    const Section &s = sections[state.range(0)];
    prepare(int(state.range(0)));
    std::vector<u8> buffer(s.bytes());
    s.write(buffer.data());
    // One refusal clears ok for good, and the error is raised once after the loop to keep that
    // check out of the timing.
    int ok = 1;
    for (auto _ : state) ok &= s.read(buffer.data(), u32(buffer.size()));
    if (!ok) state.SkipWithError("section refused");
    state.counters["bytes"] = double(buffer.size());
}

// 0 CD-ROM, 1 SPU, 2 SPU-CD (one second queued), 3 MDEC, 4 SIO, 5 GPU block.
BENCHMARK(BM_Write)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
