// Hash-named texture packs: XXH3 over the whole VRAM (bytes per second), and
// creating a pack over 10,000 and 100,000 replacement files spread over 100
// folders, with a config.yaml of a few options and aliases.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duck_texture_pack.h"

namespace {

namespace fs = std::filesystem;

void BM_DuckHashWholeVram(benchmark::State &state) {
    std::vector<u16> vram(duck_pack::VRAM_WORDS);
    for (u32 i = 0; i < vram.size(); ++i) vram[i] = u16(i * 40503u);
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 1024, 512));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(vram.size() * 2));
}
BENCHMARK(BM_DuckHashWholeVram)->Unit(benchmark::kMicrosecond);

const fs::path &pack_root(int files) {
    static std::vector<std::pair<int, fs::path>> made;
    for (const auto &entry : made)
        if (entry.first == files) return entry.second;
    const fs::path root =
        fs::temp_directory_path() / ("vx_duck_bench_" + std::to_string(::getpid()) + "_" + std::to_string(files));
    fs::remove_all(root);
    for (int folder = 0; folder < 100; ++folder) fs::create_directories(root / "replacements" / std::to_string(folder));
    for (int i = 0; i < files; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "%d/texupload-P8-%016X-%016X-64x64-0-0-128x64-P0-255.png", i % 100,
                      unsigned(i) * 2654435761u, unsigned(i));
        std::ofstream(root / "replacements" / name) << 'x';
    }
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
        duck_texture_pack_destroy(pack);
    }
    state.counters["files"] = double(state.range(0));
}
BENCHMARK(BM_DuckPackCreate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(fs::temp_directory_path(), ec))
        if (entry.path().filename().string().starts_with("vx_duck_bench_" + std::to_string(::getpid()) + "_"))
            fs::remove_all(entry.path(), ec);
    return 0;
}
