// Choosing a large cartridge ROM (read whole, three digests, the verdict)
// and the launcher's SHA-1 on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "launcher_model.h"
#include "lodrenui_hash.h"

namespace {

// Measures ROM selection through the launcher model and each digest function by itself. filler
// makes the same pseudo-random bytes on each run; BM_SetRom writes them to a temporary file and
// times launcher_model_set_rom on its path, while the digest benchmarks hash them straight from
// memory.
std::vector<uint8_t> filler(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x12345678u;
    for (uint8_t &b : bytes) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        b = uint8_t(x >> 24);
    }
    return bytes;
}

void BM_SetRom(benchmark::State &state) {
    // The argument is in MiB: 64 << 20 is 67,108,864 bytes.
    const std::size_t size = std::size_t(state.range(0)) << 20;
    const std::string path = bench_temp_path("rom.bin").string();
    {
        // This scope frees the 64 MiB buffer before the timed loop, which needs only the file.
        const std::vector<uint8_t> rom = filler(size);
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size()) {
            state.SkipWithError("cannot write the ROM");
            if (f) std::fclose(f);
            return;
        }
        // Closing flushes the buffered bytes, so the launcher reads the whole file.
        std::fclose(f);
    }
    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo game{};
    game.system_name = "NINTENDO 64";
    game.build_rom_crc32_valid = 1;
    launcher_model_init(model.get(), nullptr, &game, nullptr);
    for (auto _ : state) launcher_model_set_rom(model.get(), path.c_str());
    std::remove(path.c_str());
    // Reports the verdict beside the time, so a change in the outcome shows up with the numbers.
    state.counters["verdict"] = model->media_verdict;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
// Wall time is reported, so waiting on file reads counts too.
BENCHMARK(BM_SetRom)->Arg(64)->ArgName("MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1(benchmark::State &state) {
    const std::vector<uint8_t> bytes = filler(std::size_t(state.range(0)));
    uint8_t digest[20];
    for (auto _ : state) {
        lodrenui_sha1_compute(bytes.data(), bytes.size(), digest);
        // Marks the digest as used, so the hash work cannot be dropped.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Sha1)->Arg(64)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// The other two digests of a selection, for comparison.
void BM_Sha256(benchmark::State &state) {
    // 16 MiB, the same as the largest SHA-1 size, so the rates compare directly.
    const std::vector<uint8_t> bytes = filler(std::size_t(16) << 20);
    uint8_t digest[32];
    for (auto _ : state) {
        lodrenui_sha256_compute(bytes.data(), bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State &state) {
    const std::vector<uint8_t> bytes = filler(std::size_t(16) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(lodrenui_crc32_compute(bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
