// Replacement images as users put them in packs: every text a file can cause,
// the size limits at their edges and pixels against PIL's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_guard.h"
#include "test_temp_dir.h"
#include "texture_image.h"

namespace {

namespace fs = std::filesystem;

// Feeds image files to the probe, which reads only the header, and to the full decoder, and
// compares error text, size and pixels with fixed expectations. Most inputs come from a script
// that images() runs once, on first use, and read() loads them into memory. Both functions get the
// same bytes and budget, so a file may pass the probe and still fail to decode. Outputs are filled
// with stale values or reused between calls, since a failure has to clear them.
constexpr u64 kMiB = 1ull << 20;

// The static is initialised by the first caller, so the tests work in any order or alone and share
// one folder. A failing script is reported once here, and later through the files that read()
// cannot open.
const fs::path &images() {
    static const fs::path dir = [] {
        const fs::path made = vx_test_process_dir("vx_texture_image_");
        const std::string command = std::string(VX_PYTHON3) + " " + VX_MAKE_IMAGES + " '" + made.string() + "' 2>&1";
        EXPECT_EQ(guarded_system(command), 0) << command;
        return made;
    }();
    return dir;
}

// Binary mode keeps the bytes unchanged on every platform. A missing file fails the test but still
// returns an empty string, so the caller carries on with empty input.
std::string read(const std::string &name) {
    std::ifstream in(images() / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One file under one budget. The size and format are what the probe must report, and they are 0
// when it fails; a successful decode must give the same size.
struct ImageCase {
    const char *file;
    u64 budget;
    const char *probe_error;   // "" for success
    const char *decode_error;  // "" for success
    int width, height;
    u32 format;
};

TEST(TextureImage, EachFileGivesItsVerdict) {
    // An empty text stands for success. Paired with a decode error it marks a file whose header is
    // good and whose fault lies further in.
    const char *header_ok = "";
    const char *payload_png = "malformed PNG/JPEG texture image payload";
    const char *budget = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
    const char *sides = "texture image dimensions exceed 8192 pixels per side";
    // The limits are tested on both sides. 8192 x 2048 x 4 bytes is exactly 64 MiB, so it passes
    // at that budget and fails with one byte less. One row more fails even under a budget of 1 <<
    // 40, because a caller cannot raise the maximum. 8193 x 1 needs only about 32 KiB, so the side
    // limit alone refuses it. The small picture needs 7 * 5 * 4 = 140 bytes and fails at 139.
    const std::vector<ImageCase> cases = {
        {"rgba.png", 64 * kMiB, header_ok, "", 7, 5, TEXTURE_IMAGE_PNG},
        {"photo.jpg", 64 * kMiB, header_ok, "", 24, 16, TEXTURE_IMAGE_JPEG},
        {"progressive.jpg", 64 * kMiB, header_ok, "", 40, 24, TEXTURE_IMAGE_JPEG},
        // More than 256 Huffman codes in a table, which the JPEG reader would
        // write past its tables.
        {"overlong_table.jpg", 64 * kMiB, "malformed JPEG texture image header", "malformed JPEG texture image header",
         0, 0, 0},
        {"overlong_table_between_scans.jpg", 64 * kMiB, header_ok, payload_png, 40, 24, TEXTURE_IMAGE_JPEG},
        // Tables the decoder would read as it found them in memory.
        {"undefined_table.jpg", 64 * kMiB, header_ok, payload_png, 16, 16, TEXTURE_IMAGE_JPEG},
        {"lossless.webp", 64 * kMiB, header_ok, "", 11, 3, TEXTURE_IMAGE_WEBP},
        {"lossy.webp", 64 * kMiB, header_ok, "", 20, 10, TEXTURE_IMAGE_WEBP},
        {"animated.webp", 64 * kMiB, "animated WebP texture images are unsupported",
         "animated WebP texture images are unsupported", 0, 0, 0},
        {"jpeg_start_7.bin", 64 * kMiB, "malformed JPEG texture image header", "malformed JPEG texture image header", 0,
         0, 0},
        {"png_start_7.bin", 64 * kMiB, "texture image must be PNG, JPEG, or WebP",
         "texture image must be PNG, JPEG, or WebP", 0, 0, 0},
        {"bmp.bin", 64 * kMiB, "texture image must be PNG, JPEG, or WebP", "texture image must be PNG, JPEG, or WebP",
         0, 0, 0},
        {"broken_header.png", 64 * kMiB, "malformed PNG texture image header", "malformed PNG texture image header", 0,
         0, 0},
        {"broken_header.webp", 64 * kMiB, "malformed WebP texture image header", "malformed WebP texture image header",
         0, 0, 0},
        {"cut_after_ihdr.png", 64 * kMiB, header_ok, payload_png, 16, 16, TEXTURE_IMAGE_PNG},
        {"broken_payload.png", 64 * kMiB, header_ok, payload_png, 16, 16, TEXTURE_IMAGE_PNG},
        // A data chunk claiming a gigabyte of a file of a hundred bytes; the
        // end chunk's checksum is never needed.
        {"huge_idat.png", 64 * kMiB, header_ok, payload_png, 16, 16, TEXTURE_IMAGE_PNG},
        {"no_iend_crc.png", 64 * kMiB, header_ok, "", 16, 16, TEXTURE_IMAGE_PNG},
        {"cut_payload.webp", 64 * kMiB, header_ok, "malformed WebP texture image payload", 64, 64, TEXTURE_IMAGE_WEBP},
        // The size limits, read from headers alone.
        {"header_8192x2048.png", 64 * kMiB, header_ok, payload_png, 8192, 2048, TEXTURE_IMAGE_PNG},
        {"header_8192x2048.png", 64 * kMiB - 1, budget, budget, 0, 0, 0},
        {"header_8192x2048.png", 1ull << 40, header_ok, payload_png, 8192, 2048, TEXTURE_IMAGE_PNG},
        {"header_8192x2049.png", 1ull << 40, budget, budget, 0, 0, 0},
        {"header_8192x8192.png", ~0ull, budget, budget, 0, 0, 0},
        {"header_8193x1.png", 64 * kMiB, sides, sides, 0, 0, 0},
        {"header_1x8192.png", 64 * kMiB, header_ok, payload_png, 1, 8192, TEXTURE_IMAGE_PNG},
        {"rgba.png", 0, budget, budget, 0, 0, 0},
        {"rgba.png", 7 * 5 * 4, header_ok, "", 7, 5, TEXTURE_IMAGE_PNG},
        {"rgba.png", 7 * 5 * 4 - 1, budget, budget, 0, 0, 0},
    };
    for (const ImageCase &c : cases) {
        const std::string bytes = read(c.file);
        const std::string what = std::string(c.file) + " budget " + std::to_string(c.budget);
        // Values no case expects, together with leftover error text, show that the probe resets
        // its outputs on failure and empties the text on success.
        TextureImageProbe probe{1, 2, 3};
        std::string error = "left over";
        const bool probed = texture_image_probe(bytes.data(), bytes.size(), c.budget, probe, error);
        // The first character of an empty text is the terminator, so the negation is true exactly
        // when success is expected.
        EXPECT_EQ(probed, !*c.probe_error) << what;
        EXPECT_EQ(error, c.probe_error) << what;
        EXPECT_EQ(probe.width, c.width) << what;
        EXPECT_EQ(probe.height, u32(c.height)) << what;
        EXPECT_EQ(probe.format, c.format) << what;

        DecodedTextureImage image;
        // Stale pixels and width from an imagined earlier decode; after a failure none of it may
        // remain, or a caller could use an old picture.
        image.pixels.assign(16, 0xAB);
        image.width = 9;
        const bool decoded = texture_image_decode(bytes.data(), bytes.size(), c.budget, image, error);
        EXPECT_EQ(decoded, !*c.decode_error) << what;
        EXPECT_EQ(error, c.decode_error) << what;
        if (decoded) {
            EXPECT_EQ(image.width, c.width) << what;
            EXPECT_EQ(image.height, u32(c.height)) << what;
            // Rows are packed without padding, four bytes a pixel: 140 bytes for the 7 x 5
            // picture.
            EXPECT_EQ(image.pixels.size(), std::size_t(c.width) * c.height * 4) << what;
        } else {
            EXPECT_EQ(image.width, 0) << what;
            EXPECT_EQ(image.height, 0u) << what;
            EXPECT_TRUE(image.pixels.empty()) << what;
        }
    }
}

// A fuzzed JPEG whose entropy-coded data holds a Huffman code outside its
// table: the reader's own check of the code ends the decode, and the file is
// refused like any broken payload (before, the reader went on and read its
// tables at the index the code gave).
TEST(TextureImage, AHuffmanCodeOutsideItsTableIsABrokenPayload) {
    std::ifstream in(fs::path(VX_TEXTURE_FIXTURES) / "huffman_code_outside_table.jpg", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string error;
    TextureImageProbe probe{};
    // The header is intact, so the probe accepts the file; the bad code only shows once the pixel
    // data is decoded.
    EXPECT_TRUE(texture_image_probe(bytes.data(), bytes.size(), 64 * kMiB, probe, error)) << error;
    DecodedTextureImage image;
    // The second run repeats the decode with the same image and error objects, so a failure that
    // left something behind in the decoder would show up here.
    for (int run = 0; run < 2; ++run) {
        EXPECT_FALSE(texture_image_decode(bytes.data(), bytes.size(), 64 * kMiB, image, error));
        EXPECT_EQ(error, "malformed PNG/JPEG texture image payload");
        EXPECT_TRUE(image.pixels.empty());
    }
    // The decoder is whole again afterwards.
    const std::string good = read("photo.jpg");
    // A good file goes into the image object that just failed twice, so neither the object nor the
    // decoder may carry the failure over.
    EXPECT_TRUE(texture_image_decode(good.data(), good.size(), 64 * kMiB, image, error)) << error;
}

TEST(TextureImage, DecodedPixelsEqualPils) {
    // Only lossless files are listed, since JPEG decoders may round differently and could not be
    // compared byte for byte. The grey and palette pictures also check the expansion to four
    // channels.
    for (const char *name : {"rgba.png", "rgb.png", "gray.png", "palette.png", "lossless.webp"}) {
        // The script leaves the expected bytes beside each picture: rgba.png has its raw pixels in
        // rgba.png.rgba.
        const std::string bytes = read(name), expected = read(std::string(name) + ".rgba");
        DecodedTextureImage image;
        std::string error;
        ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64 * kMiB, image, error)) << name << error;
        EXPECT_EQ(std::string(image.pixels.begin(), image.pixels.end()), expected) << name;
    }
}

TEST(TextureImage, EmptyAndOversizedInputsAreRefusedBeforeTheirContent) {
    std::string error;
    TextureImageProbe probe{};
    // A null pointer counts as empty even though the size says 10; further down a valid pointer
    // with size 0 gets the same text.
    EXPECT_FALSE(texture_image_probe(nullptr, 10, 64 * kMiB, probe, error));
    EXPECT_EQ(error, "texture image is empty");
    const std::string header = read("header_8192x2048.png");
    EXPECT_FALSE(texture_image_probe(header.data(), 0, 64 * kMiB, probe, error));
    EXPECT_EQ(error, "texture image is empty");

    // A header followed by padding up to the encoded limit, then one byte more.
    std::vector<u8> file(64 * kMiB + 1, 0);
    std::memcpy(file.data(), header.data(), header.size());
    // Exactly at both limits: 64 MiB of file, and 8192 x 2048 pixels that decode to 64 MiB. The
    // zeros after the header do not matter to the probe.
    EXPECT_TRUE(texture_image_probe(file.data(), 64 * kMiB, 64 * kMiB, probe, error)) << error;
    EXPECT_EQ(probe.width, 8192);
    EXPECT_FALSE(texture_image_probe(file.data(), file.size(), 64 * kMiB, probe, error));
    EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
    // The width of 8192 from the call before must be gone, so the size check clears the probe as
    // well.
    EXPECT_EQ(probe.width, 0);
    DecodedTextureImage image;
    EXPECT_FALSE(texture_image_decode(file.data(), file.size(), 64 * kMiB, image, error));
    EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
}

}  // namespace
