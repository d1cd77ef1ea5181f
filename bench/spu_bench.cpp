// Host time per second of guest audio: 24 voices with reverb and CD input,
// and the idle fast path. "realtime_x" is guest seconds per host second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "psx_cycles.h"
#include "spu.h"

namespace {

constexpr u32 FRAMES_PER_SECOND = 44100;

void w(u32 address, u16 value) { spu_write(0x1F800000u | address, value); }

void upload(u32 byte_address, const std::vector<u8> &bytes) {
    w(0x1DA6, u16(byte_address / 8));
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) w(0x1DA8, u16(bytes[i] | (bytes[i + 1] << 8)));
}

// 64 blocks of a varied waveform with filters in use, looping from the start.
std::vector<u8> sample_data() {
    std::vector<u8> out(64 * 16);
    u32 x = 2463534242u;
    for (u32 b = 0; b < 64; ++b) {
        out[b * 16] = u8(((b % 5) << 4) | (2 + b % 8));
        out[b * 16 + 1] = b == 0 ? 0x04 : b == 63 ? 0x03 : 0x00;
        for (u32 i = 2; i < 16; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[b * 16 + i] = u8(x);
        }
    }
    return out;
}

void setup(bool busy) {
    psx_cycle_count = 0;
    spu_init();
    w(0x1DAA, 0xC0C5);  // on, IRQ armed, reverb writes, CD audio into mix and reverb
    w(0x1D80, 0x3FFF);
    w(0x1D82, 0x3FFF);
    w(0x1DA4, 0x7F000 / 8);
    w(0x1DB0, 0x4000);
    w(0x1DB2, 0x4000);
    // A hall-like reverb configuration over the top 64 KiB.
    const u16 reverb[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
                            0x0876, 0x0D03, 0x0C97, 0x0AEB, 0x09CF, 0x0D02, 0x0C96, 0x0A08, 0x099B, 0x07F3, 0x0762,
                            0x06A5, 0x0619, 0x0834, 0x07A3, 0x0498, 0x0409, 0x01DC, 0x01D2, 0x8000, 0x8000};
    for (u32 i = 0; i < 32; ++i) w(0x1DC0 + i * 2, reverb[i]);
    w(0x1D84, 0x3000);
    w(0x1D86, 0x3000);
    w(0x1DA2, 0x70000 / 8);
    if (!busy) return;
    upload(0x1000, sample_data());
    for (u32 v = 0; v < 24; ++v) {
        const u32 base = 0x1C00 + v * 16;
        w(base + 0, u16(0x0800 + v * 0x80));
        w(base + 2, u16(0x8000 | 0x0040));  // a sweeping right volume
        w(base + 4, u16(0x0800 + v * 0x97));
        w(base + 6, 0x1000 / 8);
        w(base + 8, 0x00FF);
        w(base + 10, 0x1FC0);
    }
    w(0x1D98, 0xFFFF);
    w(0x1D9A, 0x00FF);
    w(0x1D90, 0x0F00);  // voices 8-11 modulated by their neighbours
    w(0x1D94, 0x0001);  // voice 0 plays noise
    w(0x1D88, 0xFFFF);
    w(0x1D8A, 0x00FF);
}

void run_second(std::vector<s16> &out, const std::vector<s16> &cd, bool with_cd) {
    // The host pumps once per 1/60 s, the disc pushes a sector's worth at a time.
    for (u32 step = 0; step < 60; ++step) {
        if (with_cd) spu_cd_audio_push(cd.data(), int(cd.size() / 2));
        psx_cycle_count += PSX_CPU_HZ / 60;
        spu_catch_up();
        spu_output_pop(out.data(), spu_output_available());
    }
}

void report(benchmark::State &state, double host_seconds, u64 seconds) {
    state.counters["realtime_x"] = double(seconds) / host_seconds;
    state.counters["host_ms_per_guest_s"] = host_seconds * 1000.0 / double(seconds);
}

void BM_SpuFullLoad(benchmark::State &state) {
    setup(true);
    std::vector<s16> out(SPU_OUT_FRAMES * 2);
    const std::vector<s16> cd(size_t(FRAMES_PER_SECOND / 60) * 2, 1234);
    double host = 0;
    u64 seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run_second(out, cd, true);
        host += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++seconds;
    }
    SpuDebugInfo d;
    spu_debug_info(&d);
    state.counters["active_voices"] = double(__builtin_popcount(d.active_mask));
    report(state, host, seconds);
}
BENCHMARK(BM_SpuFullLoad)->Unit(benchmark::kMillisecond);

void BM_SpuIdleFastPath(benchmark::State &state) {
    setup(false);
    std::vector<s16> out(SPU_OUT_FRAMES * 2);
    const std::vector<s16> cd;
    double host = 0;
    u64 seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run_second(out, cd, false);
        host += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++seconds;
    }
    report(state, host, seconds);
}
BENCHMARK(BM_SpuIdleFastPath)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
