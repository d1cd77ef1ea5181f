// A PNG a debug command wrote, decoded as RGB rows for a test to read.
#pragma once

#include <filesystem>
#include <stb_image.h>
#include <vector>

#include "psx_types.h"

// Empty when the file is missing or does not decode.
inline std::vector<u8> read_png_rgb(const std::filesystem::path &path, int *width, int *height) {
    int channels = 0;
    u8 *decoded = stbi_load(path.c_str(), width, height, &channels, 3);
    if (!decoded) return {};
    std::vector<u8> rgb(decoded, decoded + std::size_t(*width) * std::size_t(*height) * 3);
    stbi_image_free(decoded);
    return rgb;
}
