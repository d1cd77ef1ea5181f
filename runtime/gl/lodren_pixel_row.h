// Row y of a 32-bit image whose rows are stride bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t *lodren_pixel_row(uint32_t *pixels, int stride, int y) {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<unsigned char *>(pixels) + std::size_t(stride) * y);
}
