// Replacement images held in memory (PNG, JPEG, WebP): the header's facts
// without decoding, and RGBA8 pixels, both under the same limits. Failures
// are short English texts for the caller to show or log. No state: safe from
// any number of threads at once.
#pragma once

#include <string>
#include <vector>

#include "psx_types.h"

enum : u32 {
    TEXTURE_IMAGE_PNG = 0,
    TEXTURE_IMAGE_JPEG = 1,
    TEXTURE_IMAGE_WEBP = 2,
};

// At most this many bytes encoded, and decoded whatever the budget.
constexpr u64 TEXTURE_IMAGE_MAX_BYTES = 64ull << 20;
constexpr int TEXTURE_IMAGE_MAX_SIDE = 8192;

struct TextureImageProbe {
    s32 width;
    u32 height;
    u32 format;  // TEXTURE_IMAGE_*
};

struct DecodedTextureImage {
    s32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;  // width x height x 4, rows top down, no padding
};

// `budget` is the decoded RGBA bytes the caller will hold for this image.
// The record is zeroed and the error emptied first; true on success.
bool texture_image_probe(const void *data, u64 size, u64 budget, TextureImageProbe &probe, std::string &error);
bool texture_image_decode(const void *data, u64 size, u64 budget, DecodedTextureImage &image, std::string &error);
