// Latency of saving to a memory card: one sector written and flushed (a full
// atomic publish of the card file with its fsyncs), and a 64-sector block
// save as the card protocol does it, one flushed sector at a time. Also the
// whole card protocol exchange of one sector write over the serial port.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "memcard.h"
#include "psx_interrupts.h"
#include "sio.h"

namespace {

struct BenchCards {
    std::filesystem::path dir;
    BenchCards() {
        dir = bench_temp_dir_below(VX_BENCH_CARD_DIR, "cards");
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_init_slots(dir.c_str(), nullptr);
    }
    ~BenchCards() { std::filesystem::remove_all(dir); }
};

void flush_sector(u32 sector, u8 fill) {
    u8 data[MEMCARD_SECTOR_BYTES];
    for (u8 &b : data) b = fill;
    memcard_write_sector(0, sector, data);
    memcard_flush(0);
}

void BM_MemcardFlushedSector(benchmark::State &state) {
    BenchCards cards;
    u8 fill = 0;
    for (auto _ : state) flush_sector(64, ++fill);
    if (memcard_last_flush_result(0) != MEMCARD_WRITTEN) state.SkipWithError("flush failed");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MemcardFlushedSector)->Unit(benchmark::kMillisecond)->UseRealTime();

// One save block is 64 sectors.
void BM_MemcardSaveBlock64(benchmark::State &state) {
    BenchCards cards;
    u8 fill = 0;
    for (auto _ : state) {
        ++fill;
        for (u32 s = 64; s < 128; ++s) flush_sector(s, fill);
    }
    if (memcard_last_flush_result(0) != MEMCARD_WRITTEN) state.SkipWithError("flush failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_MemcardSaveBlock64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The guest's view: the 138-byte write command on the timed path.
void BM_MemcardSectorWriteExchange(benchmark::State &state) {
    BenchCards cards;
    interrupts_init();
    sio_init();
    std::vector<u8> bytes = {0x81, 0x57, 0x00, 0x00, 0x00, 0x40};
    u8 sum = 0x40;
    for (u32 i = 0; i < MEMCARD_SECTOR_BYTES; ++i) {
        bytes.push_back(u8(i));
        sum ^= u8(i);
    }
    bytes.insert(bytes.end(), {sum, 0, 0, 0});
    u32 end = 0;
    for (auto _ : state) {
        sio_write(SIO_ADDR_CTRL, 0x1003);
        for (u8 b : bytes) {
            sio_write(SIO_ADDR_DATA, b);
            sio_advance(SIO_BYTE_CYCLES + SIO_ACK_CYCLES);
            end = sio_read(SIO_ADDR_DATA);
            sio_write(SIO_ADDR_CTRL, 0x1013);
        }
        sio_write(SIO_ADDR_CTRL, 0);
    }
    if (end != 0x47) state.SkipWithError("the write did not end with 0x47");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MemcardSectorWriteExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
