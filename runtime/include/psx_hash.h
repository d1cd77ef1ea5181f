// The one 64-bit FNV-1a family every state and content hash uses, so hashes
// made in different modules compare equal. The start value differs from the
// published offset basis on purpose.
#pragma once

#include "psx_types.h"

inline constexpr u64 PSX_FNV1A64_SEED = 0x14650FB0739D0383ull;
inline constexpr u64 PSX_FNV1A64_PRIME = 0x100000001B3ull;

// Byte-wise, continuing from `hash`.
inline u64 psx_fnv1a64(const void *data, u64 len, u64 hash = PSX_FNV1A64_SEED) {
    const u8 *p = static_cast<const u8 *>(data);
    for (u64 i = 0; i < len; ++i) hash = (hash ^ p[i]) * PSX_FNV1A64_PRIME;
    return hash;
}

// One whole word (zero-extended) in a single step.
inline u64 psx_fnv1a64_word(u64 hash, u64 word) { return (hash ^ word) * PSX_FNV1A64_PRIME; }
