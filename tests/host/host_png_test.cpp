// The screenshot PNG writer, checked by an independent decoder and by walking
// the stored deflate blocks it writes.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crc32.h"
#include "host_png.h"

namespace {

// Each byte is widened to u32 before the shift, since a plain u8 promotes to int and a top byte of
// 0x80 or more would shift into the sign bit.
u32 be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

std::vector<u8> pattern(int w, int h) {
    std::vector<u8> rgb(size_t(w) * h * 3);
    // The i / 7 term keeps the bytes from repeating every 256, so a shifted or swapped block shows
    // up. Byte 7, for example, is 259 + 1 = 260, stored as 4.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = u8(i * 37 + i / 7);
    return rgb;
}

struct Chunk {
    std::string type;
    std::vector<u8> data;
    bool crc_ok;
};

// Starts past the 8-byte signature. Each chunk takes 12 bytes besides its data: a 4-byte length, a
// 4-byte type and a 4-byte CRC.
std::vector<Chunk> chunks(const std::vector<u8> &png) {
    std::vector<Chunk> out;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const u32 length = be32(&png[at]);
        Chunk c;
        c.type.assign(reinterpret_cast<const char *>(&png[at + 4]), 4);
        c.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // from the type on.
        c.crc_ok = crc32_compute(&png[at + 4], length + 4) == be32(&png[at + 8 + length]);
        out.push_back(c);
        at += 12 + length;
    }
    return out;
}

// Lengths of the stored blocks of a zlib stream; empty when it is malformed.
std::vector<size_t> stored_blocks(const std::vector<u8> &zlib) {
    std::vector<size_t> lengths;
    // Six bytes are the least possible: the two header bytes and the four of the closing Adler-32.
    if (zlib.size() < 6 || zlib[0] != 0x78 || zlib[1] != 0x01) return {};
    size_t at = 2;
    for (;;) {
        if (at + 5 > zlib.size()) return {};
        const u8 header = zlib[at];
        // Deflate stores these lengths low byte first, unlike the big-endian fields of the PNG
        // chunks around them.
        const size_t len = zlib[at + 1] | zlib[at + 2] << 8;
        const size_t nlen = zlib[at + 3] | zlib[at + 4] << 8;
        // Bits 1 and 2 hold the block type, 0 for stored. The second length is the complement of
        // the first: a length of 4 must come with 0xFFFB.
        if ((header & 6) != 0 || (len ^ 0xFFFF) != nlen) return {};
        lengths.push_back(len);
        at += 5 + len;
        // Bit 0 marks the last block.
        if (header & 1) break;
    }
    // Exactly the four checksum bytes must remain, so a truncated stream or trailing bytes count
    // as malformed.
    return at + 4 == zlib.size() ? lengths : std::vector<size_t>{};
}

void expect_decodes_to(const std::vector<u8> &png, const std::vector<u8> &rgb, int w, int h) {
    int dw = 0, dh = 0, channels = 0;
    // Asks for three components whatever the file holds, while channels still reports the file's
    // own count, so an image stored with alpha would fail below.
    u8 *decoded = stbi_load_from_memory(png.data(), int(png.size()), &dw, &dh, &channels, 3);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(std::memcmp(decoded, rgb.data(), rgb.size()), 0);
    stbi_image_free(decoded);
}

TEST(HostPng, Adler32MatchesKnownValues) {
    // The checksum starts with a = 1 and b = 0, so empty input gives 1.
    EXPECT_EQ(host_png_adler32(nullptr, 0), 1u);
    EXPECT_EQ(host_png_adler32(reinterpret_cast<const u8 *>("Wikipedia"), 9), 0x11E60398u);
    // Long runs of 0xFF exercise the deferred modulo.
    std::vector<u8> ones(100000, 0xFF);
    // The reference sum reduces after every byte, which is slow but cannot overflow, so it checks
    // a version that postpones the reduction.
    u32 a = 1, b = 0;
    for (u8 v : ones) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(host_png_adler32(ones.data(), ones.size()), b << 16 | a);
}

TEST(HostPng, OnePixelHoldsOneStoredBlockOfFourBytes) {
    const std::vector<u8> rgb = {0x12, 0x34, 0x56};
    std::vector<u8> png;
    ASSERT_EQ(host_png_encode_rgb(rgb.data(), 1, 1, &png), 1);
    const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_EQ(std::memcmp(png.data(), signature, 8), 0);
    const std::vector<Chunk> c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].type, "IHDR");
    // Width 1 and height 1 as big-endian words, then 8 bits per sample, colour type 2 for RGB, and
    // zeros for compression, filter and interlace.
    EXPECT_EQ(c[0].data, (std::vector<u8>{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    EXPECT_EQ(c[1].type, "IDAT");
    EXPECT_EQ(c[2].type, "IEND");
    EXPECT_TRUE(c[2].data.empty());
    for (const Chunk &chunk : c) EXPECT_TRUE(chunk.crc_ok) << chunk.type;
    // The four bytes are the row's filter byte and the pixel's three samples.
    EXPECT_EQ(stored_blocks(c[1].data), std::vector<size_t>{4});
    expect_decodes_to(png, rgb, 1, 1);
}

TEST(HostPng, PicturesDecodeToTheirPixelsAcrossBlockSplits) {
    struct Case {
        int w, h;
        // Expected stored block lengths, each at most 65,535 because the length field has 16 bits.
        // At 28x772 the extra row spills into a second block of 85. At 640x480, 480 rows of 1,921
        // bytes make 922,080: fourteen full blocks and 4,590 left over.
        std::vector<size_t> blocks;
    };
    // Rows of 3w + 1 bytes: 85-byte rows fill 65,535 bytes exactly at 771 rows.
    const Case cases[] = {
        {3, 5, {50}},
        {7, 2, {44}},
        {101, 13, {3952}},
        {28, 771, {65535}},
        {28, 772, {65535, 85}},
        {640,
         480,
         {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 4590}},
    };
    for (const Case &c : cases) {
        const std::vector<u8> rgb = pattern(c.w, c.h);
        std::vector<u8> png;
        ASSERT_EQ(host_png_encode_rgb(rgb.data(), c.w, c.h, &png), 1);
        const std::vector<Chunk> parts = chunks(png);
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(stored_blocks(parts[1].data), c.blocks) << c.w << "x" << c.h;
        EXPECT_TRUE(parts[1].crc_ok);
        expect_decodes_to(png, rgb, c.w, c.h);
    }
}

TEST(HostPng, RefusesEmptyPicturesAndUnwritablePaths) {
    const std::vector<u8> rgb(3, 0);
    std::vector<u8> png;
    EXPECT_EQ(host_png_encode_rgb(rgb.data(), 0, 1, &png), 0);
    EXPECT_EQ(host_png_encode_rgb(rgb.data(), 1, -1, &png), 0);
    EXPECT_EQ(host_png_encode_rgb(nullptr, 1, 1, &png), 0);
    // Two folder levels are absent, so the write must fail and not create them.
    const auto missing = std::filesystem::temp_directory_path() / "vx_png_missing_dir" / "x" / "shot.png";
    EXPECT_EQ(host_png_write_rgb(missing, rgb.data(), 1, 1), 0);
    // The process id keeps test runs that happen at the same time off each other's file.
    const auto good = std::filesystem::temp_directory_path() / ("vx_png_" + std::to_string(::getpid()) + ".png");
    ASSERT_EQ(host_png_write_rgb(good, rgb.data(), 1, 1), 1);
    int w = 0, h = 0, n = 0;
    u8 *decoded = stbi_load(good.string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w * h, 1);
    stbi_image_free(decoded);
    // A write that cannot finish leaves the picture that was there.
    std::filesystem::permissions(good, std::filesystem::perms::owner_read);
    // The new picture is 4x4, so the size read back tells the two apart: 1 pixel if the old file
    // survived, 16 if it was replaced.
    EXPECT_EQ(host_png_write_rgb(good, pattern(4, 4).data(), 4, 4), 0);
    decoded = stbi_load(good.string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w * h, 1) << "the old one-pixel picture";
    stbi_image_free(decoded);
    std::filesystem::remove(good);
}

}  // namespace
