// stb_image's PNG and JPEG readers, compiled once for this library so that
// the image probe and the movie workers share one copy.
#pragma once

#include <cstddef>

#include "psx_types.h"

// 1 with the header's size, 0 when stb_image cannot read the header.
int texture_stb_info(const u8 *data, std::size_t size, int *width, int *height);
// RGBA8 pixels to hand back to texture_stb_free, or null.
u8 *texture_stb_load_rgba(const u8 *data, std::size_t size, int *width, int *height);
void texture_stb_free(u8 *pixels);
