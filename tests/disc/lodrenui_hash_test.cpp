// The launcher's digests: SHA-1 against sha1sum, and its CRC-32 and SHA-256
// against the runtime's.
#include "lodrenui_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_guard.h"
#include "crc32.h"
#include "disc_test_util.h"
#include "psx_sha256.h"

namespace {

std::string sha1_text(const std::vector<u8> &bytes) {
    u8 digest[20];
    lodrenui_sha1_compute(bytes.data(), bytes.size(), digest);
    // Forty hex digits and the terminating NUL.
    char text[41];
    lodrenui_sha1_hex(digest, text);
    return text;
}

std::string sha1sum_of(const std::filesystem::path &file) {
    const std::string line = guarded_output("sha1sum '" + file.string() + "'");
    // sha1sum prints the digest first and the file name after it. Shorter output yields an empty
    // string, which cannot equal a digest, so a failed command fails the comparison.
    return line.size() >= 40 ? line.substr(0, 40) : std::string();
}

TEST(LauncherSha1, MatchesSha1sumAcrossPaddingBoundaries) {
    if (!disc_test::tool_available("sha1sum")) GTEST_SKIP() << "sha1sum not installed";
    disc_test::ScratchDir dir("sha1");
    std::vector<std::vector<u8>> inputs = {{}, {'a', 'b', 'c'}};
    // Padding adds at least 9 bytes, a marker and a 64-bit length. 55 bytes therefore still fit
    // one 64-byte block, while 56 spill into a second.
    for (std::size_t size : {55, 56, 63, 64, 65}) inputs.push_back(disc_test::pattern_bytes(size, u32(size)));
    inputs.emplace_back(1000000, u8('a'));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].size());
        const std::filesystem::path file = dir / ("in" + std::to_string(i));
        disc_test::write_file(file, inputs[i]);
        EXPECT_EQ(sha1_text(inputs[i]), sha1sum_of(file));
    }
    EXPECT_EQ(sha1_text({'a', 'b', 'c'}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_text(std::vector<u8>(1000000, u8('a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(LauncherSha1, HexIsFortyOneBytesLowerCase) {
    u8 digest[20];
    // The values run from 0xA0 to 0xA0 + 57 = 0xD9, so the digits include letters and their case
    // is tested.
    for (int i = 0; i < 20; ++i) digest[i] = u8(0xA0 + i * 3);
    char text[48];
    // The fill shows that the NUL is written at index 40 and that the byte after it is left alone.
    std::memset(text, 'X', sizeof text);
    lodrenui_sha1_hex(digest, text);
    EXPECT_EQ(text[40], '\0');
    EXPECT_EQ(text[41], 'X');
    EXPECT_STREQ(text, "a0a3a6a9acafb2b5b8bbbec1c4c7cacdd0d3d6d9");
}

TEST(LauncherHashes, AgreeWithTheRuntimeSet) {
    const std::vector<u8> bytes = disc_test::pattern_bytes(4097, 7);
    // Every length from 0 to 4097 is tried, which covers each position within a 64-byte block and
    // a message just past 64 whole blocks.
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        ASSERT_EQ(lodrenui_crc32_compute(bytes.data(), size), crc32_compute(bytes.data(), size)) << size;
        u8 ours[32], theirs[32];
        lodrenui_sha256_compute(bytes.data(), size, ours);
        psx_sha256_compute(bytes.data(), size, theirs);
        ASSERT_EQ(std::memcmp(ours, theirs, 32), 0) << size;
    }
    // This is the published check value of the common CRC-32, so the two implementations cannot
    // merely agree on a wrong result.
    EXPECT_EQ(lodrenui_crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(lodrenui_crc32_compute(nullptr, 0), 0u);
}

}  // namespace
