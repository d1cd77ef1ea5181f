/*
 * Follows a replay from text to picture: gpu_replay_read turns lines into port and value pairs,
 * gpu_replay_feed sends them to the GPU, and gpu_replay_write_png saves VRAM. The parsing tests
 * stop after the first step; the upload test runs all three and reads the picture back with
 * stb_image. Files are written to a temporary directory that lasts for one test.
 */
#include <stb_image.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu_replay.h"
#include "gpu_test_util.h"

namespace {

namespace fs = std::filesystem;

class ReplayTest : public GpuTest {
protected:
    fs::path dir;
    void SetUp() override {
        GpuTest::SetUp();
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("gpu_replay_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        GpuTest::TearDown();
    }
    // The unnamed stream is destroyed at the end of its statement, so the text is closed and on
    // disk before the path is returned.
    std::string write(const std::string &name, const std::string &text) {
        const fs::path path = dir / name;
        std::ofstream(path) << text;
        return path.string();
    }
};

// Leading blanks, a tab as separator and fewer than eight digits are all accepted; "1" reads as
// the word 1.
TEST_F(ReplayTest, ReadsWordsSkippingCommentsAndBlankLines) {
    const std::string path = write("ok.txt",
                                   "# a comment\n"
                                   "\n"
                                   "GP1 08000001\n"
                                   "  GP0 a0000000   # trailing comment\n"
                                   "GP0\t1\n");
    std::vector<GpuReplayWord> words;
    std::string message;
    ASSERT_TRUE(gpu_replay_read(path, &words, &message)) << message;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].port, 1);
    EXPECT_EQ(words[0].value, 0x08000001u);
    EXPECT_EQ(words[1].port, 0);
    EXPECT_EQ(words[1].value, 0xA0000000u);
    EXPECT_EQ(words[2].value, 1u);
}

TEST_F(ReplayTest, BadLinesNameTheFileAndLine) {
    struct Case {
        const char *text;
        const char *expected_tail;
    };
    // Line numbers start at 1. For a bad value the message quotes all that follows the port name,
    // hence '12 34', and '' when nothing does.
    const Case cases[] = {
        {"GP0 00000000\nGP2 00000000\n", ":2: expected GP0 or GP1, got 'GP2'"},
        {"GP0 1234567890\n", ":1: expected a hexadecimal word of up to 8 digits, got '1234567890'"},
        {"GP1 xyz\n", ":1: expected a hexadecimal word of up to 8 digits, got 'xyz'"},
        {"GP1\n", ":1: expected a hexadecimal word of up to 8 digits, got ''"},
        {"GP0 12 34\n", ":1: expected a hexadecimal word of up to 8 digits, got '12 34'"},
    };
    for (const Case &c : cases) {
        const std::string path = write("bad.txt", c.text);
        std::vector<GpuReplayWord> words;
        std::string message;
        EXPECT_FALSE(gpu_replay_read(path, &words, &message));
        EXPECT_EQ(message, "vexilcast: " + path + c.expected_tail);
    }
    std::vector<GpuReplayWord> words;
    std::string message;
    EXPECT_FALSE(gpu_replay_read((dir / "missing.txt").string(), &words, &message));
    // No line number here, since no line was ever read.
    EXPECT_EQ(message, "vexilcast: " + (dir / "missing.txt").string() + ": cannot open the replay file");
}

TEST_F(ReplayTest, UploadLandsInThePng) {
    // A 3 x 1 upload at (1022, 7): its third pixel wraps to column 0.
    const std::string path = write("upload.txt",
                                   "GP0 A0000000\n"
                                   "GP0 000703FE\n"
                                   "GP0 00010003\n"
                                   "GP0 801F7C00\n"  // blue, then red with the mask bit
                                   "GP0 000003E0\n"  // green
                                   "GP1 10000007\n");
    std::vector<GpuReplayWord> words;
    std::string message;
    ASSERT_TRUE(gpu_replay_read(path, &words, &message)) << message;
    gpu_replay_feed(words);
    // The GP1 word asks for GPU information, and the answer 2 arrives through GPUREAD. Sent to GP0
    // it would not have asked for this.
    EXPECT_EQ(gpu_read_gpuread(), 2u) << "GP1 words reach the GP1 port";
    const std::string png = (dir / "vram.png").string();
    ASSERT_TRUE(gpu_replay_write_png(png, gpu_get_vram(), &message)) << message;

    int w = 0, h = 0, channels = 0;
    // The final 3 forces three bytes a pixel whatever the file holds, and at() relies on that
    // step.
    unsigned char *pixels = stbi_load(png.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    auto at = [&](int x, int y) {
        const unsigned char *p = pixels + (size_t(y) * 1024 + x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Each five-bit channel at its full 31 becomes 255, and the mask bit leaves the red pixel's
    // colour unchanged.
    EXPECT_EQ(at(1022, 7), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(at(1023, 7), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(at(0, 7), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(at(1, 7), (std::vector<int>{0, 0, 0}));
    stbi_image_free(pixels);

    // The parent directories don't exist, and the writer must report failure rather than create
    // them.
    EXPECT_FALSE(gpu_replay_write_png((dir / "no" / "such" / "dir.png").string(), gpu_get_vram(), &message));
}

}  // namespace
