// Internals of the software rasteriser's primitives: the surface record the
// workers draw through, texel fetch, and the per-pixel rules every primitive
// ends in.
#pragma once

#include <algorithm>
#include <type_traits>

#include "psx_types.h"
#include "sw_state.h"
#include "vram_dirty.h"

// One drawing surface: the 1x VRAM or an extra surface. Lives on the caller's
// stack for one operation.
struct SwRasterTarget {
    u16 *pixels;
    s32 width;  // also the row stride
    s32 height;
    s32 scale;                               // surface pixels per VRAM pixel
    s32 clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive
};

// u min, v min, u max, v max: the texels the bilinear filter may read when no
// texture window is set. Kept from one primitive to the next.
extern s32 g_uv_lim[4];

u16 texel_fetch(int u, int v, u16 texpage, u16 clut_x, u16 clut_y);
u16 texel_fetch_bilinear(float u, float v, u16 texpage, u16 clut_x, u16 clut_y);
void sw_tri_uv_limits(const s32 xs[3], const s32 ys[3], const s32 us[3], const s32 vs[3]);
// The rectangle rules: texel range lo..hi along one axis from its two ends.
void sw_rect_uv_limits(int u0, int u1, int v0, int v1);

// A texture page and CLUT resolved once per primitive for the hot loops.
struct SwTexture {
    const u16 *vram;
    s32 page_x;
    s32 page_y;
    s32 depth;  // 0 = 4-bit, 1 = 8-bit, 2 = 15-bit
    s32 clut_x;
    const u16 *clut_row;
    u8 keep_u, set_u, keep_v, set_v;  // texture window as AND / OR masks
};

inline SwTexture sw_texture(u16 texpage, u16 clut_x, u16 clut_y) {
    SwTexture t;
    t.vram = g_vram;
    t.page_x = (texpage & 15) * 64;
    t.page_y = (texpage & 0x10) ? 256 : 0;
    const int depth = (texpage >> 7) & 3;
    t.depth = depth > 2 ? 2 : depth;
    t.clut_x = clut_x;
    t.clut_row = g_vram + size_t(clut_y & 511) * 1024;
    // A zero mask leaves the coordinate as it is, so the window always applies.
    t.keep_u = u8(~(g_tw_mask_x * 8));
    t.set_u = u8((g_tw_off_x & g_tw_mask_x) * 8);
    t.keep_v = u8(~(g_tw_mask_y * 8));
    t.set_v = u8((g_tw_off_y & g_tw_mask_y) * 8);
    return t;
}

// Nearest texel at (u, v), both 0..255, for a page of the given depth.
template <int Depth>
inline u16 sw_fetch(const SwTexture &t, int u, int v) {
    u = (u & t.keep_u) | t.set_u;
    v = (v & t.keep_v) | t.set_v;
    const u16 *row = t.vram + size_t((v + t.page_y) & 511) * 1024;
    if constexpr (Depth == 2) {
        return row[(t.page_x + u) & 1023];
    } else if constexpr (Depth == 1) {
        const int index = (row[(t.page_x + (u >> 1)) & 1023] >> ((u & 1) * 8)) & 0xFF;
        return t.clut_row[(t.clut_x + index) & 1023];
    } else {
        const int index = (row[(t.page_x + (u >> 2)) & 1023] >> ((u & 3) * 4)) & 0xF;
        return t.clut_row[(t.clut_x + index) & 1023];
    }
}

inline SwRasterTarget sw_vram_target() {
    return SwRasterTarget{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

// Offset added to an interpolated texel coordinate before a bilinear sample.
inline float sw_bilinear_bias(int scale) { return 0.5f / float(std::max(1, scale)) - 1.0f / 64.0f; }

// Far beyond every surface, yet near enough to 0 that the workers' 32-bit and
// 32.32 arithmetic cannot overflow; coordinates are clamped into it.
inline constexpr s64 SW_FAR = (s64(1) << 30) - 1;
inline int sw_far(s64 v) { return int(std::clamp(v, -SW_FAR, SW_FAR)); }

// Rows first..last (inclusive) and columns of a surface that may be written;
// first lies in 0..size and last in -1..size - 1, so an empty range stays one.
inline int sw_first(s64 v, s32 clip, s32 size) { return int(std::min<s64>(std::max<s64>({v, clip, 0}), size)); }
inline int sw_last(s64 v, s32 clip, s32 size) { return int(std::max<s64>(std::min<s64>({v, clip, s64(size) - 1}), -1)); }
inline int sw_row_first(const SwRasterTarget &t, s64 y) { return sw_first(y, t.clip_y1, t.height); }
inline int sw_row_last(const SwRasterTarget &t, s64 y) { return sw_last(y, t.clip_y2, t.height); }
inline int sw_col_first(const SwRasterTarget &t, s64 x) { return sw_first(x, t.clip_x1, t.width); }
inline int sw_col_last(const SwRasterTarget &t, s64 x) { return sw_last(x, t.clip_x2, t.width); }

inline void sw_mark_row(const SwRasterTarget &t, int y) {
    if (g_psx_vram_dirty_tracking && t.pixels == g_vram) gpu_vram_dirty_mark_row_impl(u32(y));
}

// Blend of foreground f over background b by mode; bit 15 of the result clear.
template <int Mode>
inline u16 sw_blend(u16 b, u16 f) {
    if constexpr (Mode == 0) {
        // Per-channel floor((b + f) / 2) without unpacking: the carry-free half
        // of the differing bits plus the common ones.
        return u16((b & f & 0x7FFF) + (((b ^ f) & 0x7BDE) >> 1));
    } else {
        const int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
        const int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
        int r, g, bl;
        if constexpr (Mode == 1) {
            r = std::min(31, br + fr);
            g = std::min(31, bg + fg);
            bl = std::min(31, bb + fb);
        } else if constexpr (Mode == 2) {
            r = std::max(0, br - fr);
            g = std::max(0, bg - fg);
            bl = std::max(0, bb - fb);
        } else {
            r = std::min(31, br + (fr >> 2));
            g = std::min(31, bg + (fg >> 2));
            bl = std::min(31, bb + (fb >> 2));
        }
        return u16(r | g << 5 | bl << 10);
    }
}

inline u16 sw_blend_mode(int mode, u16 b, u16 f) {
    switch (mode & 3) {
        case 0: return sw_blend<0>(b, f);
        case 1: return sw_blend<1>(b, f);
        case 2: return sw_blend<2>(b, f);
        default: return sw_blend<3>(b, f);
    }
}

// Texel t modulated by 5-bit channels (16 leaves a channel unchanged).
inline u16 sw_modulate(u16 t, int mr, int mg, int mb) {
    const int r = std::min(31, ((t & 31) * mr) >> 4);
    const int g = std::min(31, (((t >> 5) & 31) * mg) >> 4);
    const int b = std::min(31, (((t >> 10) & 31) * mb) >> 4);
    return u16(r | g << 5 | b << 10);
}

// Modulation by one colour as three tables of 5-bit channels, each already
// in its channel's place; rebuilt only when the colour changes.
struct SwModLut {
    u16 r[32], g[32], b[32];
    u16 apply(u16 t) const { return u16(r[t & 31] | g[(t >> 5) & 31] | b[(t >> 10) & 31]); }
};
const SwModLut &sw_mod_lut(int mr, int mg, int mb);

// The pixel pipeline for an untextured pixel of colour c (bit 15 as passed);
// returns whether it was stored.
inline bool sw_put_untextured(u16 *dst, u16 c) {
    const u16 d = *dst;
    if (g_mask_check_bit && (d & 0x8000)) return false;
    u16 out = c;
    if (g_semi_trans_enabled) out = sw_blend_mode(g_semi_trans_mode, d, c);
    if (g_mask_set_bit) out |= 0x8000;
    *dst = out;
    return true;
}

// A textured pixel's shading result: 0 = transparent texel, otherwise
// SW_TEXEL_DRAWN | texel bit 15 | the 15-bit foreground colour.
inline constexpr u32 SW_TEXEL_DRAWN = 0x10000;

inline u32 sw_shade(u16 texel, u16 foreground) {
    return texel ? SW_TEXEL_DRAWN | (texel & 0x8000u) | (foreground & 0x7FFFu) : 0;
}

// The pixel pipeline for a shaded texel; Mode is the blend mode, or -1 while
// semi-transparency is off. Returns whether the pixel was stored.
template <int Mode>
inline bool sw_put_textured(u16 *dst, u32 shaded, bool check, u16 mask_or) {
    if (!shaded) return false;
    const u16 d = *dst;
    if (check && (d & 0x8000)) return false;
    u16 fg = u16(shaded & 0x7FFF);
    const u16 bit = u16(shaded & 0x8000);
    if constexpr (Mode >= 0) {
        if (bit) fg = sw_blend<Mode>(d, fg);
    }
    *dst = u16(fg | bit | mask_or);
    return true;
}

template <int N>
using SwConst = std::integral_constant<int, N>;

// Calls f with the blend mode as a constant (-1 when semi-transparency is off).
template <class F>
inline void sw_with_blend(F &&f) {
    if (!g_semi_trans_enabled) return f(SwConst<-1>{});
    switch (g_semi_trans_mode & 3) {
        case 0: return f(SwConst<0>{});
        case 1: return f(SwConst<1>{});
        case 2: return f(SwConst<2>{});
        default: return f(SwConst<3>{});
    }
}

// Calls f with the fetch kind as a constant: the page depth 0..2, or 3 for
// the bilinear filter.
template <class F>
inline void sw_with_fetch(const SwTexture &tex, F &&f) {
    if (g_texture_filter) return f(SwConst<3>{});
    switch (tex.depth) {
        case 0: return f(SwConst<0>{});
        case 1: return f(SwConst<1>{});
        default: return f(SwConst<2>{});
    }
}

// Workers: one primitive on one surface.
void raster_flat_triangle(const SwRasterTarget &t, int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void raster_gouraud_triangle(const SwRasterTarget &t, int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                             u16 c2);
void raster_textured_triangle(const SwRasterTarget &t, int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                              int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage, int perspective,
                              float q0, float q1, float q2);
void raster_shaded_textured_triangle(const SwRasterTarget &t, int x0, int y0, int u0, int v0, int r0, int g0, int b0,
                                     int x1, int y1, int u1, int v1, int r1, int g1, int b1, int x2, int y2, int u2,
                                     int v2, int r2, int g2, int b2, u16 clut_x, u16 clut_y, u16 texpage, int raw,
                                     int perspective, float q0, float q1, float q2);
void raster_flat_rect(const SwRasterTarget &t, int x, int y, int w, int h, u16 colour);
void raster_textured_rect(const SwRasterTarget &t, int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                          u16 texpage);
void raster_textured_rect_scaled(const SwRasterTarget &t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 u16 clut_x, u16 clut_y, u16 texpage);
