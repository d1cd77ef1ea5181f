// Texture-pack images: preloading 500 generated 256 x 256 PNGs of a
// hash-named pack on 4 threads (each iteration a fresh pack), and writing a
// 1024 x 512 texture dump through the dump writer (bytes per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "debug_png.h"
#include "duck_texture_pack.h"

namespace {

namespace fs = std::filesystem;

// The static initializer writes the 500 files on the first call only; later calls reuse the
// folder.
const fs::path &preload_root() {
    static const fs::path root = [] {
        const fs::path made = bench_temp_dir("preload");
        fs::create_directories(made / "replacements");
        std::vector<u8> rgba(256 * 256 * 4), png;
        for (int i = 0; i < 500; ++i) {
            // The image number shifts the byte pattern by 7 per image. It repeats after 256
            // images, but the names below stay distinct.
            for (std::size_t p = 0; p < rgba.size(); ++p) rgba[p] = u8(p * 31 + std::size_t(i) * 7);
            png_encode_channels(rgba.data(), 256, 256, 4, &png);
            char name[96];
            // The hash field is simply i + 1 in 16 hex digits, so no two files share a key.
            std::snprintf(name, sizeof name, "texupload-C16-%016X-256x256-0-0-256x256.png", unsigned(i + 1));
            std::ofstream(made / "replacements" / name, std::ios::binary)
                .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
        }
        return made;
    }();
    return root;
}

void BM_DuckPreload500(benchmark::State &state) {
    const fs::path &root = preload_root();
    for (auto _ : state) {
        // A new pack per iteration, so that no image decoded in an earlier one is already there.
        DuckTexturePack *pack = nullptr;
        if (!duck_texture_pack_create(root.c_str(), &pack, nullptr, 0)) {
            state.SkipWithError("pack not created");
            return;
        }
        TexturePreloadStats stats{};
        // The limit is 512 MiB. 500 images of 256 KiB decoded need 125 MiB, so all of them fit.
        benchmark::DoNotOptimize(duck_texture_pack_preload(pack, 512ull << 20, 4, &stats));
        if (stats.preloaded != 500) state.SkipWithError("not every image was preloaded");
        state.PauseTiming();
        duck_texture_pack_destroy(pack);
        state.ResumeTiming();
    }
}
// Wall time is needed because the decoding runs on worker threads, whose work the main thread's
// CPU time would miss.
BENCHMARK(BM_DuckPreload500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuckDumpWrite1024x512(benchmark::State &state) {
    const fs::path dir = bench_temp_path("dumps");
    // The folder is gone after this and is not made again here, so write_dump has to create it.
    fs::remove_all(dir);
    DecodedTextureImage image;
    image.width = 1024;
    image.height = 512;
    image.pixels.resize(1024 * 512 * 4);
    for (std::size_t p = 0; p < image.pixels.size(); ++p) image.pixels[p] = u8(p * 13);
    u64 n = 0;
    for (auto _ : state) {
        // The counter gives each write a new path, so no dump meets an existing file.
        const std::string path = (dir / (std::to_string(++n) + ".png")).string();
        // write_dump returns a text that is empty on success.
        if (!duck_pack::write_dump(path, image).empty()) state.SkipWithError("dump not written");
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    // Counts the raw pixels, 2,097,152 bytes per dump, not the size of the PNG written.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_DuckDumpWrite1024x512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
