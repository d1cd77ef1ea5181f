// CD audio and host sound: the ring's pull rate (output frames per second of
// host time), XA decoding with resampling per sector, and the shadow mix per
// second of guest audio with 24 voices busy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "audio_ring.h"
#include "cdrom_xa.h"
#include "psx_cycles.h"
#include "spu.h"
#include "spu_shadow.h"

namespace {

// Times three audio paths on the host: keeping a RabState ring fed while pulling from it, decoding
// and resampling one synthetic XA sector, and running the SPU through whole guest seconds. Each
// benchmark prepares fixed input before its timed loop, so the loop holds little but the audio
// calls. The SPU case works through global state, its registers and psx_cycle_count, so its set-up
// writes must stay in order ahead of the loop.
void BM_RabPull(benchmark::State &state) {
    RabConfig config{};
    rab_config_defaults(&config);
    config.in_rate = 44100;
    config.out_rate = double(state.range(0));
    RabState ring;
    rab_init(&ring, &config);
    const u32 chunk = 1024;
    std::vector<s16> in(size_t(chunk) * 2), out(size_t(chunk) * 2);
    for (u32 i = 0; i < chunk; ++i) in[2 * i] = in[2 * i + 1] = s16((i * 97) % 20000 - 10000);
    // Eight chunks, 8192 frames, go in before timing so that the ring starts with a reserve.
    for (int i = 0; i < 8; ++i) rab_push(&ring, in.data(), chunk);
    u64 frames = 0;
    for (auto _ : state) {
        // Pushes about what one pull uses up: at 48000 out, 1024 * 44100 / 48000 = 940.8 is cut to
        // 940, and the reserve covers the lost fraction. The input buffer holds 1024 frames, so an
        // output rate below 44100 would need a larger one.
        rab_push(&ring, in.data(), u32(chunk * config.in_rate / config.out_rate));
        rab_pull(&ring, out.data(), chunk);
        frames += chunk;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(s64(frames));
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    RabStats stats{};
    rab_get_stats(&ring, &stats);
    state.counters["underruns"] = double(stats.underruns);
    rab_free(&ring);
}
BENCHMARK(BM_RabPull)->Arg(44100)->Arg(48000);

void BM_XaDecodeSector(benchmark::State &state) {
    const bool stereo = state.range(0) != 0;
    std::vector<u8> raw(2352);
    // The seed must not be zero, which xorshift maps to itself; being fixed, it gives the same
    // sector on every run.
    u32 x = 2463534242u;
    for (u8 &b : raw) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = u8(x);
    }
    // Ranges 4..11 and all four filters, as real streams use them.
    for (int g = 0; g < 18; ++g)
        for (int i = 0; i < 16; ++i) raw[24 + g * 128 + i] = u8(((g + i) % 4) << 4 | (4 + (g + i) % 8));
    std::vector<s16> source(XA_MAX_SOURCE_FRAMES * 2), out(XA_MAX_OUTPUT_FRAMES * 2);
    const u8 matrix[4] = {0x70, 0x10, 0x10, 0x70};
    // The decoder history lives outside the loop, so each pass continues from the sector before
    // it.
    s32 hl[2] = {0, 0}, hr[2] = {0, 0};
    u64 sectors = 0;
    for (auto _ : state) {
        const int n = xa_decode_sector(raw.data(), stereo, hl, hr, source.data());
        const int m = xa_resample(source.data(), n, 37800, out.data());
        cd_apply_volume(out.data(), m, matrix);
        benchmark::DoNotOptimize(out.data());
        ++sectors;
    }
    state.SetItemsProcessed(s64(sectors));
}
BENCHMARK(BM_XaDecodeSector)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void w(u32 address, u16 value) { spu_write(0x1F800000u | address, value); }

void BM_ShadowMixSecond(benchmark::State &state) {
    const bool shadow = state.range(0) != 0;
    ::setenv("PSX_AUDIO_SHADOW", shadow ? "1" : "0", 1);
    spu_shadow_set_enabled(shadow);
    spu_shadow_install_hooks(nullptr);
    psx_cycle_count = 0;
    spu_init();
    w(0x1DAA, 0xC000);
    w(0x1D80, 0x3FFF);
    w(0x1D82, 0x3FFF);
    w(0x1DA6, 0x1000 / 8);
    u32 x = 88172645u;
    for (u32 b = 0; b < 64; ++b)
        for (u32 i = 0; i < 8; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            u16 word = u16(x);
            // The first word of each 16-byte block is its ADPCM header: block 63 gives 0x30 | 6 |
            // 0x0300 = 0x0336. The flags on the first and last blocks make the sample loop, which
            // keeps the voices busy however long the run lasts.
            if (i == 0) word = u16(((b % 4) << 4) | (3 + b % 6) | (b == 0 ? 0x0400 : b == 63 ? 0x0300 : 0));
            w(0x1DA8, word);
        }
    for (u32 v = 0; v < 24; ++v) {
        const u32 base = 0x1C00 + v * 16;
        w(base + 0, 0x1000);
        w(base + 2, 0x1000);
        w(base + 4, u16(0x0800 + v * 0x97));
        // The upload address again, in units of 8 bytes: 0x1000 / 8 = 0x200.
        w(base + 6, 0x1000 / 8);
        w(base + 8, 0x00FF);
        w(base + 10, 0x1FC0);
    }
    // Key-on follows the voice registers because a voice starts with what they hold; 16 bits here
    // and 8 in the next write cover all 24 voices.
    w(0x1D88, 0xFFFF);
    w(0x1D8A, 0x00FF);
    std::vector<s16> out(SPU_OUT_FRAMES * 2);
    double host = 0;
    u64 seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int step = 0; step < 60; ++step) {
            psx_cycle_count += PSX_CPU_HZ / 60;
            spu_catch_up();
            spu_output_pop(out.data(), spu_output_available());
        }
        host += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++seconds;
    }
    state.counters["host_ms_per_guest_s"] = host * 1000.0 / double(seconds);
    ShadowInfo info{};
    spu_shadow_get_info(&info);
    state.counters["proven"] = info.proven;
}
BENCHMARK(BM_ShadowMixSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
