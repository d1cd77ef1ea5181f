// What ROM patches cost on a 64 MiB source: an IPS patch of 4,096 records
// (data and runs) and a BPS patch that keeps the source in 1 MiB source reads
// with new bytes between them (MB/s of source), and the launch's whole patch
// preparation from the files to the published cache file (ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "ips_patch.h"
#include "launcher_model.h"
#include "lodrenui_hash.h"

namespace {

namespace fs = std::filesystem;

// Builds an IPS and a BPS patch in memory for one generated 64 MiB source and times applying them,
// then times the model's whole preparation from files on disk. source makes its bytes once and
// shares them with the patch builders and benchmarks. The BPS builder depends on those exact
// bytes, because its checksums cover them.
constexpr std::size_t kSource = std::size_t(64) << 20;

const std::vector<uint8_t> &source() {
    // Built on first use and then shared by reference; callers copy it when they need to change
    // bytes, as bps_patch does.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kSource);
        uint32_t x = 12345;
        for (uint8_t &v : b) v = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        return b;
    }();
    return bytes;
}

std::vector<uint8_t> ips_patch() {
    std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H'};
    for (uint32_t i = 0; i < 4096; ++i) {
        // Records start 16,384 bytes apart, so i = 1 gives 16,401, written high byte first as 00
        // 40 11. The low byte is 0x11 for each record, so no offset can be mistaken for the EOF
        // marker.
        const uint32_t offset = i * (uint32_t(kSource) / 4096) + 17;
        p.insert(p.end(), {uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)});
        if (i % 2) {
            // A zero data length marks a run: then come the two-byte count, 0 and 64, and the byte
            // to repeat.
            p.insert(p.end(), {0, 0, 0, 64, uint8_t(i)});  // a run of 64
        } else {
            p.insert(p.end(), {0, 32});
            for (int k = 0; k < 32; ++k) p.push_back(uint8_t(i + k));
        }
    }
    p.insert(p.end(), {'E', 'O', 'F'});
    return p;
}

// BPS variable-length number: seven bits per byte, lowest first, with the high bit set on the last
// byte. The decrement after each non-final byte is part of the format, giving each value one
// encoding: 128 becomes 00 80, and 300 becomes 2C 81.
void put_number(std::vector<uint8_t> &p, uint64_t v) {
    for (;;) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (v == 0) {
            p.push_back(uint8_t(0x80 | x));
            return;
        }
        p.push_back(x);
        --v;
    }
}

void put_le32(std::vector<uint8_t> &p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> bps_patch() {
    const std::vector<uint8_t> &src = source();
    std::vector<uint8_t> target(src);
    std::vector<uint8_t> p = {'B', 'P', 'S', '1'};
    // The header gives source size, target size and metadata length, in that order; zero means no
    // metadata follows.
    put_number(p, kSource);
    put_number(p, kSource);
    put_number(p, 0);
    const std::size_t chunk = std::size_t(1) << 20, fresh = 64;
    for (std::size_t at = 0; at < kSource; at += chunk) {
        // An action packs length minus one above a two-bit kind. The 64 fresh bytes give 63 << 2 |
        // 1 = 253, and the data follows at once.
        put_number(p, uint64_t(chunk - fresh - 1) << 2 | 0);  // source read
        put_number(p, uint64_t(fresh - 1) << 2 | 1);          // target read
        for (std::size_t k = 0; k < fresh; ++k) {
            const uint8_t b = uint8_t(at / chunk + k);
            p.push_back(b);
            // target mirrors what the patch will produce, so its checksum below matches the
            // applied result.
            target[at + chunk - fresh + k] = b;
        }
    }
    put_le32(p, lodrenui_crc32_compute(src.data(), src.size()));
    put_le32(p, lodrenui_crc32_compute(target.data(), target.size()));
    // Must come last: this checksum covers the patch so far, including the two checksums just
    // added.
    put_le32(p, lodrenui_crc32_compute(p.data(), p.size()));
    return p;
}

// Each pass gets a new output buffer and frees it, so allocation is part of the time. Throughput
// counts source bytes, not patch bytes.
void apply_bench(benchmark::State &state, const std::vector<uint8_t> &patch) {
    const std::vector<uint8_t> &src = source();
    for (auto _ : state) {
        uint8_t *out = nullptr;
        std::size_t out_len = 0;
        if (!rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &out, &out_len)) {
            state.SkipWithError("patch refused");
            return;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSource));
}

void BM_IpsApply64MiB(benchmark::State &state) { apply_bench(state, ips_patch()); }
BENCHMARK(BM_IpsApply64MiB)->Unit(benchmark::kMillisecond);

void BM_BpsApply64MiB(benchmark::State &state) { apply_bench(state, bps_patch()); }
BENCHMARK(BM_BpsApply64MiB)->Unit(benchmark::kMillisecond);

void write_file(const fs::path &path, const std::vector<uint8_t> &bytes) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before anyone reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Reading both files, applying, two SHA-1s and a CRC-32, writing, syncing
// and publishing the cache file.
void BM_PrepareRomPatch64MiB(benchmark::State &state) {
    const fs::path dir = bench_temp_path("patch");
    fs::create_directories(dir / "cache");
    write_file(dir / "game.sfc", source());
    write_file(dir / "fix.ips", ips_patch());
    const std::string rom = (dir / "game.sfc").string(), patch = (dir / "fix.ips").string(),
                      cache = (dir / "cache").string();
    LodrenLauncherCGameInfo game{};
    game.system_name = "SUPER NINTENDO";
    game.rom_patch_offered = 1;
    // Points into the local string, which must outlive the use of game.
    game.rom_patch_cache_dir = cache.c_str();
    // The expected checksum is that of the unpatched source, which is the ROM chosen below.
    game.build_rom_crc32 = lodrenui_crc32_compute(source().data(), source().size());
    game.build_rom_crc32_valid = 1;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &game, nullptr);
    launcher_model_set_rom(model.get(), rom.c_str());
    launcher_model_set_rom_patch(model.get(), patch.c_str());
    for (auto _ : state) {
        if (!launcher_model_prepare_rom_patch(model.get())) {
            state.SkipWithError(model->status_text);
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSource));
    std::error_code ec;
    // The error_code overload reports a failed cleanup without throwing.
    fs::remove_all(dir, ec);
}
// A fixed five passes, since each one handles 64 MiB through the disk.
BENCHMARK(BM_PrepareRomPatch64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
