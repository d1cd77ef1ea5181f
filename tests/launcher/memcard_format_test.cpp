// Blank memory-card images: the layout, the runtime's own formatted card,
// and a writer that never leaves a partial card under the name.
#include "memcard_format.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "child_guard.h"
#include "launcher_test_util.h"
#include "lodrenui_hash.h"
#include "memcard.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::scratch;

// Writes the high half of each byte first, in lower case, to match the digest literal in the
// layout test.
std::string hex(const uint8_t *bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// XOR of the first 127 bytes of a 128-byte frame; the last byte holds the checksum this must
// equal. For frame 0, 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
uint8_t frame_xor(const std::string &card, int frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= uint8_t(card[std::size_t(frame) * 128 + std::size_t(i)]);
    return x;
}

TEST(MemcardFormat, BlankCardLayout) {
    const fs::path dir = scratch("memcard_layout");
    const std::string path = (dir / "new.mcd").string();
    ASSERT_EQ(lodrenui_memcard_format_file(path.c_str()), 0);
    const std::string card = read(path);
    ASSERT_EQ(card.size(), 131072u);
    // Exactly read and write for the owner. The mask keeps set-id and sticky bits out of the
    // comparison.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The cast matters where char is signed: a raw 0xA0 would compare as a negative number and
    // never match.
    auto byte = [&](std::size_t at) { return uint8_t(card[at]); };
    EXPECT_EQ(card.substr(0, 2), "MC");
    EXPECT_EQ(byte(127), 0x0E);
    // 64 frames of 128 bytes make up the first 0x2000 bytes. In frames 1 to 15 the two 0xFF bytes
    // cancel in the XOR and leave 0xA0; in frames 16 to 35 the four cancel to 0.
    for (int frame = 0; frame < 64; ++frame) {
        const std::size_t at = std::size_t(frame) * 128;
        if (frame >= 1 && frame <= 15) {
            EXPECT_EQ(byte(at), 0xA0) << frame;
            EXPECT_EQ(byte(at + 8), 0xFF) << frame;
            EXPECT_EQ(byte(at + 9), 0xFF) << frame;
            EXPECT_EQ(byte(at + 127), 0xA0) << frame;
        } else if (frame >= 16 && frame <= 35) {
            EXPECT_EQ(card.substr(at, 4), std::string(4, '\xFF')) << frame;
            EXPECT_EQ(byte(at + 127), 0x00) << frame;
        } else if (frame >= 36 && frame <= 62) {
            EXPECT_EQ(card.substr(at, 128), std::string(128, '\0')) << frame;
        }
        // Frames 36 to 62 are left out because the branch above has already compared them whole.
        if (frame <= 35 || frame == 63) {
            EXPECT_EQ(frame_xor(card, frame), byte(at + 127)) << frame;
        }
    }
    EXPECT_EQ(card.substr(63 * 128, 128), card.substr(0, 128));
    EXPECT_EQ(card.substr(0x2000), std::string(131072 - 0x2000, '\xFF'));

    uint8_t digest[32];
    // Pins the bytes that the checks above do not look at one by one, such as the middle of the
    // directory frames.
    lodrenui_sha256_compute(card.data(), card.size(), digest);
    EXPECT_EQ(hex(digest, 32), "7706c7d43edaf8cb7618e574f03457105153e3bdc196db803a600ad96a8f58e8");

    // The runtime formats the very same card, in memory and as a file.
    std::string runtime_image(MEMCARD_BYTES, '\0');
    // Formats into a buffer of MEMCARD_BYTES. The string comparison covers the length as well, so
    // a differing size constant would also fail.
    memcard_format(reinterpret_cast<u8 *>(runtime_image.data()));
    EXPECT_EQ(runtime_image, card);
    const std::string runtime_path = (dir / "runtime.mcd").string();
    ASSERT_EQ(memcard_format_file(runtime_path.c_str()), 0);
    EXPECT_EQ(read(runtime_path), card);
}

TEST(MemcardFormat, NeverReplacesAFile) {
    const fs::path dir = scratch("memcard_twice");
    const std::string path = (dir / "card.mcd").string();
    ASSERT_EQ(lodrenui_memcard_format_file(path.c_str()), 0);
    // Replaces the card with text that is no card at all: the refusal depends on the name being
    // taken, not on the content.
    launcher_test::write(path, "a save the user cares about");
    EXPECT_EQ(lodrenui_memcard_format_file(path.c_str()), -1);
    EXPECT_EQ(read(path), "a save the user cares about");
    // Nothing is left beside it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_EQ(lodrenui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(lodrenui_memcard_format_file(""), -1);
    // A missing parent directory is an error and is not created on the way.
    EXPECT_EQ(lodrenui_memcard_format_file((dir / "missing" / "card.mcd").c_str()), -1);
}

// A writer stopped part-way (the file-size limit cuts the write) leaves
// neither a short card under the name nor a temporary beside it.
TEST(MemcardFormat, CutWriteLeavesNoFile) {
    const fs::path dir = scratch("memcard_cut");
    const std::string path = (dir / "card.mcd").string();
    // The file-size limit holds for the whole process, so it is set in a child and the test runner
    // keeps its own.
    ChildProcess child = ChildProcess::fork_run([&] {
        // By default this signal ends the process at the limit. Ignored, it lets the write fail
        // with an error, so the writer gets to clean up and return -1.
        std::signal(SIGXFSZ, SIG_IGN);
        // 8192 of the card's 131072 bytes fit, so the write breaks off after it has started.
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return lodrenui_memcard_format_file(path.c_str()) == -1 ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait_exit(60), 0) << "the cut write was reported as success";
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir));
    // The path is free for the next try.
    EXPECT_EQ(lodrenui_memcard_format_file(path.c_str()), 0);
}

}  // namespace
