// The software presenter's own PNG writer: 8-bit RGB, one IDAT holding a zlib
// stream of stored deflate blocks, so a screenshot costs one pass over the pixels.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "psx_types.h"

inline constexpr std::size_t HOST_PNG_STORED_BLOCK_MAX = 65535;  // as the encoder it uses

u32 host_png_adler32(const u8 *data, std::size_t size);
// Encodes tightly packed RGB rows; 1 on success, 0 for an empty or oversized picture.
int host_png_encode_rgb(const u8 *rgb, int width, int height, std::vector<u8> *out);
// Writes the file; 1 when it was opened and every write succeeded.
int host_png_write_rgb(const std::filesystem::path &path, const u8 *rgb, int width, int height);
