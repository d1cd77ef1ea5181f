// The HD texture session's per-draw lookup: a draw the renderer's cache
// already holds, a draw answered by a cached composition, a whole 256 x 256
// 4-bit page composed at 4x, and configuring over a pack of 5,000 images
// (catalogue and preload).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "duck_texture_pack.h"
#include "hd_textures_session.h"

namespace {

namespace fs = std::filesystem;

// Times the texture session against a synthetic VRAM image and packs generated to match it.
// page_pack hashes the page and palette words in vram() and puts the hashes into the replacement's
// file name; open_session then reports uploads of the same two rectangles, so that the session can
// pair them with the file. The GL side is a table of stub callbacks, and g_cached decides whether
// the stub claims to hold a texture already. The draw benchmarks differ in region size, scale and
// what they reset between passes.
constexpr u16 kPage = 10;  // x 640, 4-bit
// Row 480 lies below the page's rows 0 to 255, so palette and texels do not overlap in vram().
constexpr int kClutY = 480;

// The lambdas in kGl capture nothing, as function pointers require, so this switch has to be a
// global.
int g_cached = 0;
const HdTexturesGlCalls kGl{[](int) {}, [] {}, [](u64, u64, int *w, int *h) {
                                // Zero reports a miss and leaves the sizes untouched.
                                if (!g_cached) return 0;
                                *w = *h = 256;
                                return 1;
                            },
                            [](const char *) {}};

std::vector<u16> &vram() {
    static std::vector<u16> words = [] {
        std::vector<u16> v(HD_TEXTURE_VRAM_WORDS, 0);
        // 0x0421 is 1 in each 5-bit colour channel, so the entries form a grey ramp from 1 up to
        // 16 (0x4210). None is 0, which the PlayStation treats as transparent.
        for (int i = 0; i < 16; ++i) v[kClutY * 1024 + i] = u16(0x0421 * (i + 1));
        // 64 words of 16 bits hold 256 texels of 4 bits. Rows are 1024 words apart: x 3, y 2 is
        // word 2 * 1024 + 643 = 2691.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 64; ++x) v[y * 1024 + 640 + x] = u16(x * 2654435761u + y * 40503u);
        return v;
    }();
    return words;
}

// Deletes what the folder held, so each benchmark needs a name of its own: a shared one would wipe
// a pack that another still refers to through its static path.
fs::path bench_dir(const std::string &name) {
    const fs::path dir = bench_temp_path("hd_session") / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "replacements");
    return dir;
}

void png(const fs::path &path, int w, int h) {
    DecodedTextureImage image;
    image.width = w;
    image.height = u32(h);
    image.pixels.assign(std::size_t(w) * h * 4, 0xC0);
    duck_pack::write_dump(path.string(), image);
}

// A pack with one replacement for a region of the page's upload (64 x 256 words).
fs::path page_pack(const std::string &name, int region_w, int region_h, int scale) {
    const fs::path root = bench_dir(name);
    std::vector<u16> words;
    // The page is copied row by row into one unbroken run of 64 * 256 = 16,384 words, because in
    // VRAM its rows are separated by the rest of each 1024-word line.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) words.push_back(vram()[y * 1024 + 640 + x]);
    char file[128];
    // The name carries the page hash, the palette hash, the upload size in words, the region's
    // offset and size in texels, and the palette range 0 to 15. Computing the hashes from vram()
    // keeps the names right if its contents change.
    std::snprintf(file, sizeof file, "texupload-P4-%016llX-%016llX-64x256-0-0-%dx%d-P0-15.png",
                  (unsigned long long)duck_texture_hash_words_le(words.data(), words.size()),
                  (unsigned long long)duck_texture_hash_words_le(&vram()[kClutY * 1024], 16), region_w, region_h);
    // The scale enlarges the picture and not the region named: 128 x 256 at 4 is a 512 x 1024
    // file.
    png(root / "replacements" / file, region_w * scale, region_h * scale);
    return root;
}

// The callbacks and VRAM are in place before configure, and the uploads are reported after it.
// Their rectangles must equal the ones page_pack hashed.
void open_session(const fs::path &root) {
    gpu_hd_textures_set_gl_calls(&kGl);
    gpu_hd_textures_set_vram(vram().data());
    std::fflush(stdout);
    gpu_hd_textures_configure(root.c_str(), 1, 0, nullptr, 0);
    gpu_hd_textures_track_upload(0, kClutY, 16, 1);
    gpu_hd_textures_track_upload(640, 0, 64, 256);
}

int acquire(const int uv[4]) {
    GlHdTextureImage image{};
    const int found = gpu_hd_textures_acquire_gl_draw(kPage, 0, kClutY, uv, 0, 0, &image);
    // Released whether or not a replacement was found; image starts zeroed for the case where
    // nothing fills it in.
    gpu_hd_textures_release_image(&image);
    return found;
}

void BM_AcquireGlCacheHit(benchmark::State &state) {
    static const fs::path root = page_pack("gl_hit", 256, 256, 1);
    open_session(root);
    // Cleared again after the loop, since the other benchmarks count on the stub reporting a miss.
    // The 256 x 256 pack at scale 1 agrees with the size the stub returns.
    g_cached = 1;
    const int uv[4] = {0, 0, 255, 255};
    for (auto _ : state)
        if (!acquire(uv)) state.SkipWithError("no replacement");
    g_cached = 0;
    gpu_hd_textures_shutdown();
}
BENCHMARK(BM_AcquireGlCacheHit)->Unit(benchmark::kMicrosecond);

void BM_AcquireCompositionHit(benchmark::State &state) {
    static const fs::path root = page_pack("composition_hit", 32, 32, 2);
    open_session(root);
    // The draw spans 64 x 64 texels while the pack replaces 32 x 32 of them. Nothing is reset
    // between passes, so a composition once built can serve later ones.
    const int uv[4] = {0, 0, 63, 63};
    for (auto _ : state)
        if (!acquire(uv)) state.SkipWithError("no replacement");
    gpu_hd_textures_shutdown();
}
BENCHMARK(BM_AcquireCompositionHit)->Unit(benchmark::kMicrosecond);

void BM_ComposePageAt4x(benchmark::State &state) {
    static const fs::path root = page_pack("compose", 128, 256, 4);
    open_session(root);
    const int uv[4] = {0, 0, 255, 255};
    for (auto _ : state) {
        state.PauseTiming();
        // Tracking is dropped and the page reported afresh with the clock stopped, so the timed
        // part is the acquire alone.
        gpu_hd_textures_reset_tracking();
        gpu_hd_textures_track_upload(640, 0, 64, 256);
        state.ResumeTiming();
        if (!acquire(uv)) state.SkipWithError("no composition");
    }
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    // Mean pixels per build, with a divisor of 1 when nothing was built. For comparison, a full
    // page at 4x is 1024 * 1024 = 1,048,576 pixels.
    state.counters["pixels"] = double(diag.composition_pixels) / double(diag.composition_builds ? diag.composition_builds : 1);
    gpu_hd_textures_shutdown();
}
BENCHMARK(BM_ComposePageAt4x)->Unit(benchmark::kMillisecond);

void BM_ConfigurePreload5000(benchmark::State &state) {
    static const fs::path root = [] {
        const fs::path dir = bench_dir("preload");
        for (int i = 0; i < 5000; ++i) {
            char file[96];
            // Multiplying by an odd constant modulo 2^32 maps different numbers to different
            // results, so the 5,000 names cannot collide: 0 gives 00000001 and 1 gives 9E3779B2,
            // padded to 16 digits.
            std::snprintf(file, sizeof file, "texupload-C16-%016X-16x16-0-0-16x16.png", unsigned(i) * 2654435761u + 1);
            png(dir / "replacements" / file, 32, 32);
        }
        return dir;
    }();
    gpu_hd_textures_set_gl_calls(&kGl);
    gpu_hd_textures_set_vram(vram().data());
    for (auto _ : state) {
        if (!gpu_hd_textures_configure(root.c_str(), 1, 0, nullptr, 0)) state.SkipWithError("configure failed");
        state.PauseTiming();
        // Closed off the clock, so every pass configures from a session that has been shut down.
        gpu_hd_textures_shutdown();
        state.ResumeTiming();
    }
    state.counters["images"] = 5000;
}
BENCHMARK(BM_ConfigurePreload5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
