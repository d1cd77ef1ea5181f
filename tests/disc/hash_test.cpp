/*
 * Checks the CRC-32 and SHA-256 routines against fixed known answers, against a slow bit-by-bit
 * CRC, and against the sha256sum tool. The digest tests turn the 32 raw bytes into lowercase hex
 * first, so that a mismatch prints readably and can be compared with text from outside. One-call
 * results serve as the reference for the piecewise tests, which feed the same bytes through the
 * update calls in uneven portions. The file tests work in scratch directories and also cover the
 * failure results.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_guard.h"
#include "crc32.h"
#include "disc_test_util.h"
#include "psx_sha256.h"

namespace {

std::string hex(const u8 *bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first, so byte 0xE3 becomes "e3", the order used by the expected
        // strings and by sha256sum.
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string sha256_hex(const std::string &text) {
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return hex(digest, 32);
}

// Independent reference for crc32_compute: the register starts as all ones and is inverted at the
// end, so zero bytes give ~0xFFFFFFFF = 0.
u32 crc32_bitwise(const u8 *p, std::size_t n) {
    u32 crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, CheckValueAndEmptyInput) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
}

TEST(Crc32, SliceLoopMatchesBitwiseForEveryLengthAndSplit) {
    // 67 = 8 * 8 + 3, so the lengths 0 to 67 leave every possible remainder after whole groups of
    // 8 bytes.
    const std::vector<u8> data = disc_test::pattern_bytes(67, 7);
    for (std::size_t len = 0; len <= data.size(); ++len) {
        const u32 expected = crc32_bitwise(data.data(), len);
        ASSERT_EQ(crc32_compute(data.data(), len), expected) << "length " << len;
        // Steps of 3 still reach every offset modulo 8 (0, 3, 6, 1, 4, 7, 2, 5), and split 0 makes
        // the first piece empty.
        for (std::size_t split = 0; split <= len; split += 3) {
            // crc32_update passes the raw register along, so the starting value and the final
            // inversion belong to the caller; inverting between the pieces would break the chain.
            u32 reg = crc32_update(0xFFFFFFFFu, data.data(), split);
            reg = crc32_update(reg, data.data() + split, len - split);
            ASSERT_EQ(~reg, expected) << "length " << len << " split " << split;
        }
    }
}

TEST(Sha256, Fips180Vectors) {
    const struct {
        std::string input;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding boundary: 55 bytes pad in one block, 56 in two.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    for (const auto &c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << "length " << c.input.size();
}

TEST(Sha256, PiecewiseUpdatesEqualOneCall) {
    const std::vector<u8> data = disc_test::pattern_bytes(1 + 63 + 64 + 64 + 7, 3);
    u8 whole[32];
    psx_sha256_compute(data.data(), data.size(), whole);
    const std::size_t pieces[] = {1, 63, 64, 0, 64, 7};
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        psx_sha256_update(&ctx, data.data() + at, n);
        at += n;
        // A filled block must be consumed at once: 1 + 63 bytes make exactly 64, and the count has
        // to be below 64 again before the next piece.
        EXPECT_LT(ctx.block_used, 64u);
    }
    ASSERT_EQ(at, data.size());
    u8 split[32];
    psx_sha256_final(&ctx, split);
    EXPECT_EQ(hex(split, 32), hex(whole, 32));
}

TEST(Sha256File, EmptyMissingAndUnreadable) {
    disc_test::ScratchDir dir("sha_file");
    disc_test::write_file(dir / "empty.bin", {});
    u8 digest[32] = {};
    ASSERT_EQ(psx_sha256_file(dir / "empty.bin", digest), PsxFileHashResult::Ok);
    EXPECT_EQ(hex(digest, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    u8 untouched[32];
    // The fill pattern shows whether a failed call wrote to the digest; both failures below must
    // leave all 32 bytes alone.
    std::fill(std::begin(untouched), std::end(untouched), u8(0xAA));
    EXPECT_EQ(psx_sha256_file(dir / "missing.bin", untouched), PsxFileHashResult::OpenFailed);
    EXPECT_EQ(psx_sha256_file(dir.path(), untouched), PsxFileHashResult::ReadFailed);
    for (u8 b : untouched) ASSERT_EQ(b, 0xAA);
}

TEST(Sha256File, MatchesSha256sumOnSeveralMegabytes) {
    if (!disc_test::tool_available("sha256sum")) GTEST_SKIP() << "sha256sum not installed";
    disc_test::ScratchDir dir("sha_big");
    // Not a multiple of the 1 MiB read size, so the last read is short.
    const std::filesystem::path file = dir / "big.bin";
    disc_test::write_file(file, disc_test::pattern_bytes(5 * 1048576 + 12345, 11));
    u8 digest[32];
    ASSERT_EQ(psx_sha256_file(file, digest), PsxFileHashResult::Ok);

    const std::string command = "sha256sum '" + file.string() + "'";
    const std::string line = guarded_output(command);
    // The tool prints 64 hex digits before the file name; shorter output means the command failed,
    // and the message then shows which one.
    ASSERT_GE(line.size(), 64u) << command;
    EXPECT_EQ(hex(digest, 32), line.substr(0, 64));
}

}  // namespace
