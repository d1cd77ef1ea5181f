// The HD-texture layer's record of which replacements are resident, kept
// beside a savestate so that a load brings them back without new uploads.
#pragma once

#include <cstddef>

#include "psx_types.h"

// 1 with a malloc'd record the caller frees; 0 when there is nothing to keep.
int gpu_hd_textures_residency_save(u8 **data, size_t *size);
// 1 when the record was taken up; 0 when it belongs to another pack or VRAM.
int gpu_hd_textures_residency_load(const u8 *data, size_t size);
