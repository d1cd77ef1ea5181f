// The one PNG encoder of the system (debug images, screenshots, texture
// dumps): 8-bit RGB or RGBA, no compression — one IDAT holding a zlib stream of stored deflate blocks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "psx_types.h"

inline constexpr std::size_t PNG_STORED_BLOCK_MAX = 65535;

u32 png_adler32(const u8 *data, std::size_t size);
// Tightly packed RGB rows, top row first; 1 on success, 0 for an empty or
// oversized picture.
int png_encode_rgb(const u8 *rgb, int width, int height, std::vector<u8> *out);
// The same for 3 (RGB) or 4 (RGBA) channels per pixel.
int png_encode_channels(const u8 *pixels, int width, int height, int channels, std::vector<u8> *out);
// One chunk (length, type, data, CRC) to an open stream; the last write's result.
std::size_t png_chunk(std::FILE *file, const char type[4], const u8 *data, u32 length);
// A whole PNG of 3- or 4-channel rows to a stream opened "wb"; 1 when written
// without a stream error, 0 also when memory for the encoding ran out.
int png_write_channels(std::FILE *file, const u8 *pixels, u32 width, u32 height, int channels);
