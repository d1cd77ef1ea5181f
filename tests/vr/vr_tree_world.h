// Synthetic guest RAM for the VR plug-in's walks: box-tree nodes, the game
// camera in the GTE, collision objects with triangles.
#pragma once

#include "brv_mkb_world.h"
#include "cpu_state.h"
#include "psx_memory.h"
#include "psx_types.h"

namespace vr_tree_world {

using brv_mkb_world::r32;
using brv_mkb_world::w16;
using brv_mkb_world::w32;
inline s16 r16s(u32 address) { return static_cast<s16>(brv_mkb_world::r16(address)); }

struct Box {
    s16 min[3], max[3];
};

// A node: box, kind (<= 0 inner, > 0 leaf), visibility bits, children at +0x18, +0x1C, +0x20.
inline void node(u32 at, Box box, s32 kind, u32 c18 = 0, u32 c1c = 0, u32 c20 = 0, u32 bits_a = ~0u,
                 u32 bits_b = ~0u) {
    for (int i = 0; i < 3; ++i) {
        w16(at + 2u * i, static_cast<u16>(box.min[i]));
        w16(at + 6u + 2u * i, static_cast<u16>(box.max[i]));
    }
    w32(at + 0x0C, static_cast<u32>(kind));
    w32(at + 0x10, bits_a);
    w32(at + 0x14, bits_b);
    w32(at + 0x18, c18);
    w32(at + 0x1C, c1c);
    w32(at + 0x20, c20);
}

// Identity rotation, the given translation, the screen centre at (256, 120).
inline void gte_camera(CPUState *ctx, s32 tx = 0, s32 ty = 0, s32 tz = 0) {
    ctx->cop2_ctrl[0] = 0x1000;
    ctx->cop2_ctrl[1] = 0;
    ctx->cop2_ctrl[2] = 0x1000;
    ctx->cop2_ctrl[3] = 0;
    ctx->cop2_ctrl[4] = 0x1000;
    ctx->cop2_ctrl[5] = static_cast<u32>(tx);
    ctx->cop2_ctrl[6] = static_cast<u32>(ty);
    ctx->cop2_ctrl[7] = static_cast<u32>(tz);
    ctx->cop2_ctrl[24] = 256u << 16;
    ctx->cop2_ctrl[25] = 120u << 16;
}

constexpr Box kFront = {{-50, -50, 900}, {50, 50, 1000}};
constexpr Box kBehind = {{-50, -50, -1000}, {50, 50, -900}};
constexpr Box kAll = {{-30000, -30000, -30000}, {30000, 30000, 30000}};

}  // namespace vr_tree_world
