// CRC-32 (reflected, polynomial 0xEDB88320), as used by zip and PNG.
#pragma once

#include "psx_types.h"

// Advances the raw CRC register over the bytes; no inversion on entry or exit.
// Chain buffers by starting at 0xFFFFFFFF and inverting the last value.
u32 crc32_update(u32 crc, const void *data, u64 size);
// The standard CRC-32 of one buffer.
u32 crc32_compute(const void *data, u64 size);
