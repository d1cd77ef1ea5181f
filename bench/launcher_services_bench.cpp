// What the netplay views' services cost: scanning 64 KiB of chat text for
// emoji, drawing one flag from a 1040 x 780 sheet at 32 pixels, and changing
// one entry of a full moderation list (which rewrites moderation.ini).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "bench_temp_dir.h"
#include "lodren_emoji.h"
#include "lodren_moderation.h"

namespace {

namespace fs = std::filesystem;

// Times three independent services, with scratch giving the flag and moderation benchmarks a
// folder each under the temporary path. The scan works purely in memory, the flag benchmark first
// writes and loads a generated sheet, and the moderation benchmark fills its list before timing
// single changes. Both folders are removed at the end.
fs::path scratch(const char *name) {
    const fs::path dir = bench_temp_path("services") / name;
    fs::create_directories(dir);
    return dir;
}

void BM_ScanChatText(benchmark::State &state) {
    const std::string line = "gg wp \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD see you \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 "
                             "round 2? \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB plain words here\n";
    std::string text;
    while (text.size() < 65536) text += line;
    for (auto _ : state) {
        std::size_t start = 0, offset = 0, length = 0, found = 0;
        while (lodren_emoji_scan(text.data(), text.size(), start, &offset, &length)) {
            // Resumes just past the match; without this the scan would find the same emoji for
            // ever.
            start = offset + length;
            ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ScanChatText)->Unit(benchmark::kMicrosecond);

void BM_RenderFlag(benchmark::State &state) {
    // 26 by 26 cells of 40 by 30 pixels, 1,040 by 780 in all.
    const int width = 26 * 40, height = 26 * 30;
    std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
    // Every fourth byte is alpha and fully opaque; the colour bytes follow a simple wrapping
    // pattern.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : (unsigned char)(i * 7);
    const fs::path sheet = scratch("flags") / "flags.png";
    stbi_write_png(sheet.c_str(), width, height, 4, pixels.data(), width * 4);
    // After this error the timed loop runs zero times, but the cleanup below still happens.
    if (!lodren_emoji_flags_load(sheet.c_str())) state.SkipWithError("flag sheet did not load");
    for (auto _ : state) {
        LodrenEmojiBitmap bitmap{};
        lodren_emoji_flags_render('J', 'P', 32, &bitmap);
        benchmark::DoNotOptimize(bitmap.pixels);
        // Each pass renders a new bitmap, so it must be freed here or memory grows with the
        // iterations.
        lodren_emoji_free(&bitmap);
    }
    fs::remove_all(sheet.parent_path());
}
BENCHMARK(BM_RenderFlag)->Unit(benchmark::kMicrosecond);

void BM_ChangeFullModerationList(benchmark::State &state) {
    const fs::path dir = scratch("moderation");
    lodren_moderation_load(dir.c_str());
    for (int i = 0; i < 512; ++i)
        lodren_moderation_set(("account" + std::to_string(i)).c_str(), "Player name", i % 2 ? 2 : 1);
    int level = 1;
    for (auto _ : state) {
        // Swaps 1 and 2. The fill leaves account7 at level 2, so from the second pass on each call
        // asks for a level different from the stored one.
        level = 3 - level;
        lodren_moderation_set("account7", "", level);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ChangeFullModerationList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
