/*
 * Recognises PNG, JPEG and WebP data by its leading bytes and turns it into tightly packed RGBA
 * pixels. Probe and decode share one header check, so both refuse the same headers under the same
 * budget with the same text. Decode allocates its pixel vector only after that check; libwebp then
 * writes straight into it, while the stb wrapper returns its own buffer, which is copied and
 * freed. Results are built in locals and handed over on success only.
 */
#include "texture_image.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "texture_stb.h"

namespace {

constexpr u8 kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Format and size from the header, checked against the limits.
bool read_header(const u8 *bytes, u64 size, u64 budget, TextureImageProbe &out, std::string &error) {
    if (!bytes || size == 0) {
        error = "texture image is empty";
        return false;
    }
    if (size > TEXTURE_IMAGE_MAX_BYTES) {
        error = "texture image exceeds 64 MiB encoded limit";
        return false;
    }
    int width = 0, height = 0;
    u32 format = 0;
    // Each branch tests the length before comparing bytes, so a short input falls through to the
    // refusal at the end instead of being read past its end.
    if (size > 7 && std::memcmp(bytes, kPngSignature, 8) == 0) {
        format = TEXTURE_IMAGE_PNG;
        if (!texture_stb_info(bytes, size, &width, &height)) {
            error = "malformed PNG texture image header";
            return false;
        }
    } else if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        format = TEXTURE_IMAGE_JPEG;
        if (!texture_stb_info(bytes, size, &width, &height)) {
            error = "malformed JPEG texture image header";
            return false;
        }
    } else if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0) {
        format = TEXTURE_IMAGE_WEBP;
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK) {
            error = "malformed WebP texture image header";
            return false;
        }
        if (features.has_animation) {
            error = "animated WebP texture images are unsupported";
            return false;
        }
        width = features.width;
        height = features.height;
    } else {
        error = "texture image must be PNG, JPEG, or WebP";
        return false;
    }
    if (width < 1 || width > TEXTURE_IMAGE_MAX_SIDE || height < 1 || height > TEXTURE_IMAGE_MAX_SIDE) {
        error = "texture image dimensions exceed 8192 pixels per side";
        return false;
    }
    // Both sides are known to be positive here, so the casts keep their values. 4096 x 4096 needs
    // exactly 64 MiB and passes if the budget allows it; 8192 x 4096 needs 128 MiB and fails under
    // any budget.
    if (u64(width) * u64(height) * 4 > std::min(budget, TEXTURE_IMAGE_MAX_BYTES)) {
        error = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
        return false;
    }
    out = {width, u32(height), format};
    return true;
}

}  // namespace

bool texture_image_probe(const void *data, u64 size, u64 budget, TextureImageProbe &probe, std::string &error) {
    probe = {};
    error.clear();
    TextureImageProbe found{};
    if (!read_header(static_cast<const u8 *>(data), size, budget, found, error)) return false;
    probe = found;
    return true;
}

bool texture_image_decode(const void *data, u64 size, u64 budget, DecodedTextureImage &image, std::string &error) {
    image = {};
    error.clear();
    const u8 *bytes = static_cast<const u8 *>(data);
    TextureImageProbe header{};
    if (!read_header(bytes, size, budget, header, error)) return false;
    // The header check limits a row to 8192 x 4 = 32768 bytes, so the stride given to libwebp fits
    // an int.
    const std::size_t row_bytes = std::size_t(header.width) * 4;
    const std::size_t total = row_bytes * header.height;
    std::vector<u8> pixels;
    if (header.format == TEXTURE_IMAGE_WEBP) {
        try {
            pixels.resize(total);
        } catch (const std::bad_alloc &) {
            error = "texture image allocation failed";
            return false;
        }
        if (!WebPDecodeRGBAInto(bytes, size, pixels.data(), total, int(row_bytes))) {
            error = "malformed WebP texture image payload";
            return false;
        }
    } else {
        int width = 0, height = 0;
        u8 *decoded = texture_stb_load_rgba(bytes, size, &width, &height);
        if (!decoded) {
            error = "malformed PNG/JPEG texture image payload";
            return false;
        }
        // The copy below reads as many bytes as the header promised, so a buffer with other
        // dimensions must be turned away first.
        if (width != header.width || u32(height) != header.height) {
            texture_stb_free(decoded);
            error = "texture dimensions changed during decode";
            return false;
        }
        // The stb buffer is a raw pointer: a failed copy has to be caught here to free it before
        // returning.
        try {
            pixels.assign(decoded, decoded + total);
        } catch (const std::bad_alloc &) {
            texture_stb_free(decoded);
            error = "texture image allocation failed";
            return false;
        }
        texture_stb_free(decoded);
    }
    image.width = header.width;
    image.height = header.height;
    image.pixels = std::move(pixels);
    return true;
}
