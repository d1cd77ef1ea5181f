// The records that cross between the HD texture session and both pack
// formats: one textured draw as the packs see it, and what a preload reports.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx_types.h"

// VRAM is 1024 x 512 halfwords; a query always names all of it.
constexpr u64 HD_TEXTURE_VRAM_WORDS = 0x80000;

// Built by the session, read by the packs. A semi-transparency flag (`semi`,
// 1 or 0) travels beside it to the DuckStation-format pack.
struct HdTextureDrawQuery {
    u16 page_x;       // (texpage & 0xF) x 64
    u16 page_y;       // 256 when texpage bit 4 is set, else 0
    u8 mode;          // 0 4-bit palette, 1 8-bit palette, 2 15-bit direct
    u8 u_min, u_max;  // texel columns sampled inside the page, texture window applied
    u8 v_min, v_max;  // texel rows
    u16 clut_x;       // palette X in halfwords, a multiple of 16
    u16 clut_y;       // palette row, 0-511
    const u16 *vram;  // the CPU-side VRAM copy at the time of the query
    u64 vram_words;   // halfwords behind vram
};

// Zeroed by the session, filled by a pack's preload.
struct TexturePreloadStats {
    s32 candidates;  // images the pack would preload
    s32 preloaded;
    s32 over_cap;  // left out once the byte budget was spent
    s32 failed;
    s32 worker_errors;
    u64 bytes;  // decoded bytes now held
};

// A tracking-state blob handed out as a malloc'd copy (the caller frees it):
// 1, or 0 with nothing allocated.
inline int texture_pack_blob_out(const std::vector<u8> &blob, u8 **out, u64 *out_len) {
    u8 *block = static_cast<u8 *>(std::malloc(blob.size()));
    if (!block) return 0;
    std::memcpy(block, blob.data(), blob.size());
    *out = block;
    *out_len = blob.size();
    return 1;
}

static_assert(offsetof(HdTextureDrawQuery, mode) == 4 && offsetof(HdTextureDrawQuery, v_max) == 8 &&
              offsetof(HdTextureDrawQuery, clut_x) == 10 && offsetof(HdTextureDrawQuery, clut_y) == 12 &&
              offsetof(HdTextureDrawQuery, vram) == 16 && sizeof(HdTextureDrawQuery) == 32);
static_assert(offsetof(TexturePreloadStats, bytes) == 24 && sizeof(TexturePreloadStats) == 32);
