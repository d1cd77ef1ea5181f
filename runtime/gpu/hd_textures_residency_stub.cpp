// No HD textures yet: no record to keep, none accepted.
#include "hd_textures_residency.h"

int gpu_hd_textures_residency_save(u8 **data, size_t *size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    return 0;
}

int gpu_hd_textures_residency_load(const u8 *, size_t) { return 0; }
