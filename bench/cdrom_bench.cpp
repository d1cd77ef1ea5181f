// CD-ROM controller: host time per sector in instant mode (read from a
// cue/bin, filing in the ring, the guest's acknowledge and a DMA drain of the
// data FIFO), per deadline query while a read streams, and per register
// access with every access entering the diagnostic trace.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "cdrom.h"
#include "mkdisc.h"
#include "psx_cycles.h"

namespace {

constexpr u32 kFileSectors = 4000;
constexpr u32 kStartLba = 24;

const std::string &bench_disc() {
    static const std::string cue = [] {
        const auto dir = bench_temp_dir("disc");
        std::vector<std::uint8_t> data(kFileSectors * 2048);
        u32 x = 2463534242u;
        for (auto &b : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = std::uint8_t(x);
        }
        std::string message;
        const auto path = dir / "bench.cue";
        if (!mkdisc::write_disc(path, "BENCH", {{"DATA.BIN", std::move(data)}}, message)) std::abort();
        return path.string();
    }();
    return cue;
}

void reg(u32 r, u8 v) { cdrom_write(0x1F801800u + r, v); }

void command(u8 cmd, std::initializer_list<u8> params) {
    reg(0, 0);
    for (u8 p : params) reg(2, p);
    reg(1, cmd);
    reg(0, 1);
    reg(3, 0x1F);
    reg(0, 0);
}

u8 bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }

void start_read(u8 mode) {
    const u32 at = kStartLba + 150;
    command(0x0E, {mode});
    command(0x02, {bcd(at / 4500), bcd((at / 75) % 60), bcd(at % 75)});
    command(0x06, {});
}

void setup(u8 mode) {
    psx_cycle_count = 1;
    cdrom_set_services(nullptr);
    cdrom_init(bench_disc().c_str());
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    start_read(mode);
}

void BM_InstantSector(benchmark::State &state) {
    const u8 mode = u8(state.range(0));
    setup(mode);
    const u32 words = (mode & 0x20) ? 585 : 512;
    u32 sectors = 0;
    u32 sum = 0;
    for (auto _ : state) {
        psx_cycle_count += 500;
        cdrom_advance(500);
        reg(0, 1);
        reg(3, 0x1F);
        reg(0, 0);
        reg(3, 0x80);
        for (u32 i = 0; i < words && cdrom_dma_ready(); ++i) sum += cdrom_dma_read();
        reg(3, 0x00);
        if (++sectors == kFileSectors) {
            sectors = 0;
            start_read(mode);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * words * 4);
}
BENCHMARK(BM_InstantSector)->Arg(0x80)->Arg(0xA0);

void BM_CyclesToIrq(benchmark::State &state) {
    setup(0x80);
    for (auto _ : state) benchmark::DoNotOptimize(cdrom_cycles_to_irq(~0u));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CyclesToIrq);

// A status poll as guest code does it: index write, status read, flag read.
void BM_RegisterAccess(benchmark::State &state) {
    setup(0x80);
    u32 sum = 0;
    for (auto _ : state) {
        reg(0, 1);
        sum += cdrom_read(0x1F801803u);
        reg(0, 0);
        sum += cdrom_read(0x1F801800u);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4);
    state.counters["traced"] = double(cdrom_debug_get_trace(nullptr));
}
BENCHMARK(BM_RegisterAccess);

}  // namespace

BENCHMARK_MAIN();
