// Sequential sector reads from cue/bin and CHD images, CRC-32 and SHA-256.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "crc32.h"
#include "iso_reader.h"
#include "psx_sha256.h"

namespace {

// Times sector reads through PS1::ISOReader beside SHA-256 and CRC-32 hashing. The disc benchmarks
// share one generated image, held by a function static in bench_image(): it is written on the
// first call and its directory is deleted at program exit. Callers fetch their path from it before
// entering the timed loop, so generation and CHD conversion stay out of the figures. The in-memory
// hash benchmarks do not touch the image.
constexpr u32 kSectors = 20000;  // about 45 MiB of raw sectors

// Packs two decimal digits into one byte, as sector headers store time: 28 becomes 0x28. Only the
// last two digits survive, so 100 would give 0x00.
u8 to_bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }

// A Mode 2 raw image with a cue sheet, and a CHD of it when chdman is present.
struct BenchImage {
    std::filesystem::path dir;
    std::filesystem::path cue;
    std::filesystem::path chd;
    bool has_chd = false;

    BenchImage() {
        dir = bench_temp_dir("image");
        std::ofstream bin(dir / "bench.bin", std::ios::binary);
        std::vector<u8> sector(2352, 0);
        // Xorshift state. It must not start at zero, which would yield only zeros; a fixed seed
        // gives the same image on each run.
        u32 x = 12345;
        for (u32 lba = 0; lba < kSectors; ++lba) {
            // Bytes 0 and 11 keep their initial zero, which completes the 12-byte sync pattern 00,
            // ten FF, 00.
            for (int i = 1; i < 11; ++i) sector[i] = 0xFF;
            // Headers count from two seconds (150 sectors) before LBA 0. So LBA 0 reads 00:02:00,
            // and the last one, 19999, gives t = 20149, or 04:28:49.
            const u32 t = lba + 150;
            sector[12] = to_bcd(t / 4500);
            sector[13] = to_bcd((t / 75) % 60);
            sector[14] = to_bcd(t % 75);
            sector[15] = 2;
            // Both copies of the subheader's submode byte mark data; the Form 2 bit (0x20) stays
            // clear, so these are Form 1 sectors.
            sector[18] = sector[22] = 0x08;
            // Half the sector compressible text, half noise, like real game data.
            for (int i = 24; i < 24 + 1024; ++i) sector[i] = u8('A' + (i + lba) % 26);
            for (int i = 24 + 1024; i < 2352; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                sector[i] = u8(x);
            }
            bin.write(reinterpret_cast<const char *>(sector.data()), 2352);
        }
        // Flushes the image to disk before chdman reads it below.
        bin.close();
        cue = dir / "bench.cue";
        // The temporary stream closes at the end of this statement, so the cue is complete before
        // chdman opens it.
        std::ofstream(cue) << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        chd = dir / "bench.chd";
        const std::string command =
            "chdman createcd -i '" + cue.string() + "' -o '" + chd.string() + "' >/dev/null 2>&1";
        // Only a zero exit status counts, so a missing chdman and a failed conversion both leave
        // has_chd false.
        has_chd = std::system(command.c_str()) == 0;
    }
    ~BenchImage() {
        // With the error_code overload, a failed removal cannot throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchImage &bench_image() {
    static BenchImage image;
    return image;
}

void read_sequential(benchmark::State &state, const std::filesystem::path &path, bool raw) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) {
        state.SkipWithError("image did not open");
        return;
    }
    u8 sector[2352];
    u32 lba = 0;
    for (auto _ : state) {
        const bool ok = raw ? reader.ReadRawSector(lba, sector) : reader.ReadSector(lba, sector);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(sector[100]);
        // Wraps after LBA 19999, so any iteration count stays inside the image at the price of one
        // backward seek per pass.
        if (++lba == kSectors) lba = 0;
    }
    state.SetItemsProcessed(state.iterations());
    // Raw reads count whole sectors and user reads only their 2048 data bytes; compare the two
    // through sectors/s, not bytes per second.
    state.SetBytesProcessed(state.iterations() * (raw ? 2352 : 2048));
    state.counters["sectors/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CueBinRawSequential(benchmark::State &state) { read_sequential(state, bench_image().cue, true); }
void BM_CueBinUserSequential(benchmark::State &state) { read_sequential(state, bench_image().cue, false); }

void BM_ChdRawSequential(benchmark::State &state) {
    // The chd path is set even when no CHD was made, so this flag has to be tested before the path
    // is used.
    if (!bench_image().has_chd) {
        state.SkipWithError("chdman is not installed");
        return;
    }
    read_sequential(state, bench_image().chd, true);
}

void BM_Sha256(benchmark::State &state) {
    std::vector<u8> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 31 + 7);
    u8 digest[32];
    for (auto _ : state) {
        psx_sha256_compute(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

void BM_Sha256File(benchmark::State &state) {
    // Calling bench_image() here also makes sure the file exists before hashing starts.
    const std::filesystem::path bin = bench_image().dir / "bench.bin";
    u8 digest[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_sha256_file(bin, digest));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(std::filesystem::file_size(bin)));
}

void BM_Crc32(benchmark::State &state) {
    std::vector<u8> data(1 << 20, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}

}  // namespace

BENCHMARK(BM_CueBinRawSequential);
BENCHMARK(BM_CueBinUserSequential);
BENCHMARK(BM_ChdRawSequential);
BENCHMARK(BM_Sha256);
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32);

BENCHMARK_MAIN();
