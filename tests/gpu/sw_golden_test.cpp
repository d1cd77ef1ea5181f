// Golden pictures: GPU word files replayed through the ports, with the 64 x 64
// corner of VRAM compared against a PNG that was checked by eye when made.
// Run with VX_GOLDEN_UPDATE=1 to rewrite the PNGs after a deliberate change.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_replay.h"
#include "gpu_test_util.h"

namespace {

// Replays a recorded word file into the GPU, converts the top left corner of VRAM to 8-bit RGB and
// compares it with the PNG of the same base name. In update mode the converted corner is written
// as the new PNG and the comparison is skipped. Otherwise differing pixels are counted and the
// first one is located for the failure message.
constexpr int REGION = 64;

std::vector<u8> region_rgb(const u16 *vram_pixels) {
    std::vector<u8> rgb(size_t(REGION) * REGION * 3);
    for (int y = 0; y < REGION; ++y)
        for (int x = 0; x < REGION; ++x) {
            const u32 p = vram_pixels[size_t(y) * 1024 + x];
            for (int c = 0; c < 3; ++c) {
                const u32 c5 = (p >> (5 * c)) & 31;
                // Repeats the top three bits at the bottom so the full range is reached: 0 gives
                // 0, 16 gives 132 and 31 gives 255. Bit 15 is not converted, so a picture cannot
                // show a difference in the mask bit.
                rgb[(size_t(y) * REGION + x) * 3 + c] = u8((c5 << 3) | (c5 >> 2));
            }
        }
    return rgb;
}

class GoldenTest : public GpuTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(GoldenTest, CornerMatchesThePicture) {
    const std::string base = std::string(VX_GPU_FIXTURES) + "/" + GetParam();
    std::vector<GpuReplayWord> words;
    std::string message;
    ASSERT_TRUE(gpu_replay_read(base + ".gpu", &words, &message)) << message;
    gpu_replay_feed(words);
    const std::vector<u8> actual = region_rgb(gpu_get_vram());

    const std::string png = base + ".png";
    const char *update = std::getenv("VX_GOLDEN_UPDATE");
    if (update && update[0] == '1') {
        ASSERT_TRUE(stbi_write_png(png.c_str(), REGION, REGION, 3, actual.data(), REGION * 3)) << png;
        GTEST_SKIP() << "rewrote " << png;
    }
    int w = 0, h = 0, channels = 0;
    // The final 3 forces three channels whatever the PNG stores, which the i * 3 indexing below
    // relies on.
    unsigned char *expected = stbi_load(png.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(expected, nullptr) << png << ": " << stbi_failure_reason();
    // Both sizes must match before the loop, which reads REGION * REGION pixels from the loaded
    // picture.
    ASSERT_EQ(w, REGION);
    ASSERT_EQ(h, REGION);
    int differing = 0, first_x = -1, first_y = -1;
    for (int i = 0; i < REGION * REGION; ++i) {
        bool same = true;
        for (int c = 0; c < 3; ++c) same &= expected[i * 3 + c] == actual[size_t(i) * 3 + c];
        if (same) continue;
        if (differing++ == 0) {
            first_x = i % REGION;
            first_y = i / REGION;
        }
    }
    stbi_image_free(expected);
    EXPECT_EQ(differing, 0) << png << ": first differing pixel at (" << first_x << ", " << first_y << ")";
}

// Each name selects a .gpu and .png pair and also becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Pictures, GoldenTest,
                         ::testing::Values("triangles", "textured", "rects", "lines", "semi", "mask", "straddle"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
