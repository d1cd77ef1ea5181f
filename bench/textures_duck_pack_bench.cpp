// Hash-named texture packs: XXH3 over the whole VRAM (bytes per second),
// creating a pack over 10,000 and 100,000 replacement files spread over 100
// folders, with a config.yaml of a few options and aliases, a 640 x 480 write
// beside and over 8,192 tracked uploads, and matching a draw over 256 page
// groups from the answer cache, with only the page hashes cached, and with
// nothing cached.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "duck_texture_pack.h"

namespace {

namespace fs = std::filesystem;

void BM_DuckHashWholeVram(benchmark::State &state) {
    std::vector<u16> vram(duck_pack::VRAM_WORDS);
    for (u32 i = 0; i < vram.size(); ++i) vram[i] = u16(i * 40503u);
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 1024, 512));
    // Each VRAM word is two bytes, so the 1024 x 512 rectangle counts as 1 MiB per pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vram.size() * 2));
}
BENCHMARK(BM_DuckHashWholeVram)->Unit(benchmark::kMicrosecond);

// Writing up to 100,000 files is slow, so each size is built once per process and looked up
// afterwards. The reference points into the static vector and holds until a call with a new size
// grows it.
const fs::path &pack_root(int files) {
    static std::vector<std::pair<int, fs::path>> made;
    for (const auto &entry : made)
        if (entry.first == files) return entry.second;
    const fs::path root = bench_temp_path("pack_" + std::to_string(files));
    // Clears what an interrupted run may have left, so that the pack holds just the files written
    // below.
    fs::remove_all(root);
    for (int folder = 0; folder < 100; ++folder) fs::create_directories(root / "replacements" / std::to_string(folder));
    for (int i = 0; i < files; ++i) {
        char name[96];
        // The index picks the folder and both hashes: file 205 goes to folder 5. The second hash
        // is the index itself, so every name is unique.
        std::snprintf(name, sizeof name, "%d/texupload-P8-%016X-%016X-64x64-0-0-128x64-P0-255.png", i % 100,
                      unsigned(i) * 2654435761u, unsigned(i));
        // One byte stands in for the image, so these files can be listed and parsed by name but
        // not decoded.
        std::ofstream(root / "replacements" / name) << 'x';
    }
    // The alias path is relative to the replacements folder, where alias.png is written next. That
    // file comes on top of the count in files.
    std::ofstream(root / "config.yaml") << "DumpTexturePages: true\nMaxHashCacheEntries: 1024\nAliases:\n"
                                           "  texupload-C16-0000000000000001-16x8-0-0-16x8: 0/alias.png\n";
    std::ofstream(root / "replacements" / "0" / "alias.png") << 'x';
    made.emplace_back(files, root);
    return made.back().second;
}

void BM_DuckPackCreate(benchmark::State &state) {
    const fs::path &root = pack_root(int(state.range(0)));
    for (auto _ : state) {
        DuckTexturePack *pack = nullptr;
        if (!duck_texture_pack_create(root.c_str(), &pack, nullptr, 0)) state.SkipWithError("create failed");
        // Destroying the pack is inside the timed loop, so the result covers creation and teardown
        // together.
        duck_texture_pack_destroy(pack);
    }
    state.counters["files"] = double(state.range(0));
}
BENCHMARK(BM_DuckPackCreate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

std::vector<u16> bench_vram() {
    std::vector<u16> vram(duck_pack::VRAM_WORDS);
    // The wrapped product is shifted and cut to 16 bits, which gives varied words that are the
    // same on each run.
    for (u32 i = 0; i < vram.size(); ++i) vram[i] = u16(i * 2654435761u >> 11);
    return vram;
}

// 8,192 uploads of 4 x 4 in 128 x 64 cells from column `x0`.
DuckTexturePack *tracked_pack(const std::vector<u16> &vram, u16 x0) {
    // No replacement files are written to this folder; the pack serves only to track uploads.
    const fs::path root = bench_temp_path("empty");
    fs::create_directories(root);
    DuckTexturePack *pack = nullptr;
    if (!duck_texture_pack_create(root.c_str(), &pack, nullptr, 0)) return nullptr;
    // Uploads stand 96 to a row, which makes them 384 columns wide and 344 lines high, the last
    // row being part full. With x0 = 640 the right edge is exactly column 1024; a larger x0 would
    // run past VRAM.
    for (u32 i = 0; i < 8192; ++i)
        duck_texture_pack_track_upload(pack, u16(x0 + (i % 96) * 4), u16((i / 96) * 4), 4, 4, vram.data(), vram.size());
    // The caller owns the pack and must destroy it.
    return pack;
}

void BM_DuckInvalidateBeside(benchmark::State &state) {
    const std::vector<u16> vram = bench_vram();
    DuckTexturePack *pack = tracked_pack(vram, 640);
    if (!pack || pack->uploads.size() != 8192) state.SkipWithError("tracking failed");
    // The written area ends at column 639 and the uploads start at 640. None is cut, so the pack
    // needs no restoring between iterations.
    for (auto _ : state) duck_texture_pack_invalidate(pack, 0, 0, 640, 480);
    duck_texture_pack_destroy(pack);
}
BENCHMARK(BM_DuckInvalidateBeside)->Unit(benchmark::kMicrosecond);

void BM_DuckInvalidateOver(benchmark::State &state) {
    const std::vector<u16> vram = bench_vram();
    DuckTexturePack *pack = tracked_pack(vram, 0);
    if (!pack || pack->uploads.size() != 8192) state.SkipWithError("tracking failed");
    const auto uploads = pack->uploads;
    const auto sources = pack->sources;
    const u64 bytes = pack->snapshot_bytes;
    for (auto _ : state) {
        // Copying the containers back is kept off the clock. Uploads, sources and the byte count
        // are restored together because they describe the same tracked state.
        state.PauseTiming();
        pack->uploads = uploads;
        pack->sources = sources;
        pack->snapshot_bytes = bytes;
        state.ResumeTiming();
        duck_texture_pack_invalidate(pack, 0, 0, 640, 480);
    }
    duck_texture_pack_destroy(pack);
}
BENCHMARK(BM_DuckInvalidateOver)->Unit(benchmark::kMicrosecond);

// 256 texpage replacements, one per 16 x 16 tile of the direct-colour page at
// 0; every fourth is named by the tile's hash, so a whole-page draw gets 64.
DuckTexturePack *page_pack(const std::vector<u16> &vram) {
    const fs::path root = bench_temp_path("pages");
    fs::create_directories(root / "replacements");
    for (u32 tile = 0; tile < 256; ++tile) {
        DuckTextureKey key{};
        key.kind = DUCK_TEXTURE_TEXPAGE;
        key.mode = DUCK_TEXTURE_C16;
        key.source_width = 256;
        key.source_height = 256;
        // Tile 17 gives region (16, 16): the remainder picks the column and the quotient the row.
        key.region_x = u16(tile % 16 * 16);
        key.region_y = u16(tile / 16 * 16);
        key.region_width = key.region_height = 16;
        // Flipping the lowest bit gives three tiles in four a hash that differs from their pixels.
        // Their regions still lie in the drawn page, so they are compared and turned down.
        key.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), key.region_x, key.region_y, 16, 16) ^
                           (tile % 4 ? 1 : 0);
        char name[192];
        duck_texture_format_name(&key, name, sizeof name);
        std::ofstream(root / "replacements" / (std::string(name) + ".png")) << 'x';
    }
    DuckTexturePack *pack = nullptr;
    return duck_texture_pack_create(root.c_str(), &pack, nullptr, 0) ? pack : nullptr;
}

// 0 answer cached, 1 page hashes cached, 2 nothing cached.
void BM_DuckMatchParts(benchmark::State &state) {
    const std::vector<u16> vram = bench_vram();
    DuckTexturePack *pack = page_pack(vram);
    // The ranges 0 to 255 in both directions cover the whole page, so all 256 regions are
    // candidates.
    const HdTextureDrawQuery query{0, 0, DUCK_TEXTURE_C16, 0, 255, 0, 255, 0, 0, vram.data(), vram.size()};
    // Has room for exactly the 64 expected parts; the same number is passed as the capacity in
    // both calls.
    DuckTextureMatch parts[64];
    u64 count = 0;
    // Besides checking the count, this call fills the caches, so argument 0 measures a cached
    // answer from its first iteration.
    if (!pack || duck_texture_pack_match_parts(pack, &query, 0, parts, 64, &count) != 1 || count != 64)
        state.SkipWithError("expected 64 parts");
    const auto caches = state.range(0);
    for (auto _ : state) {
        // The levels add up: argument 2 clears the answers as well as the hashes, since a cached
        // answer would make the hashes unneeded. The clearing itself is part of the measured time.
        if (caches >= 1) pack->match_cache.clear();
        if (caches >= 2) pack->rect_hash_cache.clear();
        benchmark::DoNotOptimize(duck_texture_pack_match_parts(pack, &query, 0, parts, 64, &count));
    }
    duck_texture_pack_destroy(pack);
}
BENCHMARK(BM_DuckMatchParts)->ArgName("caches_cleared")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    // Initialize takes the library's own flags out of argv and has to come before the run, or
    // filters and repetition counts would have no effect.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
