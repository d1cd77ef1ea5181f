/*
 * Reads texels from VRAM, singly or as a weighted blend of four neighbours, and builds the colour
 * multiplication table. Before a filtered primitive is drawn, one of the two limit functions has
 * to store its texel range in g_uv_lim, because texel_fetch_bilinear clamps the texels it blends
 * to that range. Single and blended reads both end in texel_fetch, which applies the texture
 * window, page and palette. The limits and the table are shared state and hold until the next call
 * that sets them.
 */
#include <algorithm>
#include <cmath>

#include "sw_raster.h"

s32 g_uv_lim[4] = {0, 0, 255, 255};

namespace {

inline bool texture_window_set() { return g_tw_mask_x != 0 || g_tw_mask_y != 0; }

inline int clamp_lim(int value, int lo, int hi) { return value < lo ? lo : std::min(value, hi); }

// A range inside one 256-texel block keeps its texels; one that crosses a
// block boundary may reach anything.
void store_limit_pair(int lo, int hi, s32 *out_lo, s32 *out_hi) {
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

// The far texel of an axis-aligned mapping is never reached by the fill
// rule, so the filter must not blend it in.
void trim_axis(int n_x, int n_y, s64 area, int *lo, int *hi) {
    // Only a mapping where this coordinate changes along exactly one screen axis is trimmed; a
    // constant or rotated one keeps its full range.
    if ((n_x != 0) == (n_y != 0)) return;
    s64 g = n_x != 0 ? n_x : n_y;
    // The numerator carries the sign of the gradient times the area, so a negative area has to be
    // flipped back out.
    if (area < 0) g = -g;
    if (*lo >= *hi) return;
    if (g > 0)
        --*hi;
    else if (g < 0)
        ++*lo;
}

// One axis of a rectangle from its start texel a to its end b (exclusive end;
// a mirrored axis drops its low end instead).
void rect_axis(int a, int b, int *lo, int *hi) {
    *lo = std::min(a, b);
    *hi = std::max(a, b);
    // Going from 16 to 32 gives 16..31, and the mirrored run from 31 to 15 gives 16..31 as well.
    const int d = b - a;
    if (*lo < *hi) {
        if (d >= 1)
            --*hi;
        else if (d < 0)
            ++*lo;
    }
}

}  // namespace

// Keeps one table for the last factors and rebuilds it when they change, so a later call with
// other factors alters what an earlier caller's reference shows. Factor 16 leaves a channel as it
// is: 20 * 16 >> 4 = 20, while 20 * 31 >> 4 = 38 is capped at 31.
const SwModLut &sw_mod_lut(int mr, int mg, int mb) {
    static SwModLut lut;
    static int key = -1;
    const int wanted = mr | mg << 8 | mb << 16;
    if (wanted != key) {
        for (int c = 0; c < 32; ++c) {
            lut.r[c] = u16(std::min(31, (c * mr) >> 4));
            lut.g[c] = u16(std::min(31, (c * mg) >> 4) << 5);
            lut.b[c] = u16(std::min(31, (c * mb) >> 4) << 10);
        }
        key = wanted;
    }
    return lut;
}

u16 texel_fetch(int u, int v, u16 texpage, u16 clut_x, u16 clut_y) {
    // Masks and offsets count in units of 8 texels, and masked bits of the coordinate are replaced
    // by those of the offset. With mask 1 and offset 1, u = 3 becomes 11.
    if (g_tw_mask_x || g_tw_mask_y) {
        u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
        v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
    }
    const int page_x = (texpage & 15) * 64;
    const u16 *row = g_vram + size_t((v + ((texpage & 0x10) ? 256 : 0)) & 511) * 1024;
    const u16 *clut = g_vram + size_t(clut_y & 511) * 1024;
    switch ((texpage >> 7) & 3) {
        case 0: {
            const int index = (row[(page_x + u / 4) & 1023] >> (4 * (u & 3))) & 15;
            return clut[(clut_x + index) & 1023];
        }
        case 1: {
            const int index = (row[(page_x + u / 2) & 1023] >> (8 * (u & 1))) & 255;
            return clut[(clut_x + index) & 1023];
        }
        default: return row[(page_x + u) & 1023];
    }
}

u16 texel_fetch_bilinear(float u, float v, u16 texpage, u16 clut_x, u16 clut_y) {
    const float floor_u = std::floor(u), floor_v = std::floor(v);
    const int fu = int(floor_u), fv = int(floor_v);
    const int fx = int((u - floor_u) * 256.0f), fy = int((v - floor_v) * 256.0f);
    int nx, wx, ny, wy;
    // Texel centres lie at fraction 128, so the nearer neighbour is blended in: u = 10.25 gives fx
    // = 64, neighbour 9 and wx = 64, a quarter of 256.
    if (fx < 128) {
        nx = fu - 1;
        wx = 128 - fx;
    } else {
        nx = fu + 1;
        wx = fx - 128;
    }
    if (fy < 128) {
        ny = fv - 1;
        wy = 128 - fy;
    } else {
        ny = fv + 1;
        wy = fy - 128;
    }
    int a = fu & 255, b = fv & 255, a2 = nx & 255, b2 = ny & 255;
    if (!texture_window_set()) {
        a = clamp_lim(a, g_uv_lim[0], g_uv_lim[2]);
        a2 = clamp_lim(a2, g_uv_lim[0], g_uv_lim[2]);
        b = clamp_lim(b, g_uv_lim[1], g_uv_lim[3]);
        b2 = clamp_lim(b2, g_uv_lim[1], g_uv_lim[3]);
    }
    const u16 t00 = texel_fetch(a, b, texpage, clut_x, clut_y);
    if (t00 == 0) return 0;
    const u16 texels[4] = {t00, texel_fetch(a2, b, texpage, clut_x, clut_y),
                           texel_fetch(a, b2, texpage, clut_x, clut_y), texel_fetch(a2, b2, texpage, clut_x, clut_y)};
    const int weights[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    int total = 0, masked = 0, r = 0, g = 0, bl = 0;
    for (int i = 0; i < 4; ++i) {
        const u16 t = texels[i];
        // Transparent neighbours drop out of the sums and of total alike, so they don't darken an
        // edge. The texel's own weight is at least 128 * 128, which keeps total above zero.
        if (t == 0) continue;
        const int w = weights[i];
        total += w;
        if (t & 0x8000) masked += w;
        r += w * (t & 31);
        g += w * ((t >> 5) & 31);
        bl += w * ((t >> 10) & 31);
    }
    u16 out = u16((r / total) | (g / total) << 5 | (bl / total) << 10);
    if (2 * masked >= total) out |= 0x8000;
    return out;
}

void sw_tri_uv_limits(const s32 xs[3], const s32 ys[3], const s32 us[3], const s32 vs[3]) {
    int u_lo = std::min({us[0], us[1], us[2]}), u_hi = std::max({us[0], us[1], us[2]});
    int v_lo = std::min({vs[0], vs[1], vs[2]}), v_hi = std::max({vs[0], vs[1], vs[2]});
    const s64 area = (s64(xs[1]) - xs[0]) * (s64(ys[2]) - ys[0]) - (s64(xs[2]) - xs[0]) * (s64(ys[1]) - ys[0]);
    // Only affine mappings are trimmed. Each numerator is a gradient times area: corners (0,0),
    // (16,0), (0,16) with u 0, 16, 0 give nux = 256 and nuy = 0, so u stops at 15.
    if (!g_perspective_valid && area != 0) {
        // 32-bit numerators, wrapping rather than overflowing on far vertices.
        auto numerator = [](s64 a, s64 b, s64 c, s64 d) { return s32(u32(u64(a * b - c * d))); };
        const s32 nux = numerator(s64(us[1]) - us[0], s64(ys[2]) - ys[0], s64(us[2]) - us[0], s64(ys[1]) - ys[0]);
        const s32 nuy = numerator(s64(us[2]) - us[0], s64(xs[1]) - xs[0], s64(us[1]) - us[0], s64(xs[2]) - xs[0]);
        const s32 nvx = numerator(s64(vs[1]) - vs[0], s64(ys[2]) - ys[0], s64(vs[2]) - vs[0], s64(ys[1]) - ys[0]);
        const s32 nvy = numerator(s64(vs[2]) - vs[0], s64(xs[1]) - xs[0], s64(vs[1]) - vs[0], s64(xs[2]) - xs[0]);
        trim_axis(nux, nuy, area, &u_lo, &u_hi);
        trim_axis(nvx, nvy, area, &v_lo, &v_hi);
    }
    store_limit_pair(u_lo, u_hi, &g_uv_lim[0], &g_uv_lim[2]);
    store_limit_pair(v_lo, v_hi, &g_uv_lim[1], &g_uv_lim[3]);
}

void sw_rect_uv_limits(int u0, int u1, int v0, int v1) {
    int lo, hi;
    rect_axis(u0, u1, &lo, &hi);
    store_limit_pair(lo, hi, &g_uv_lim[0], &g_uv_lim[2]);
    rect_axis(v0, v1, &lo, &hi);
    store_limit_pair(lo, hi, &g_uv_lim[1], &g_uv_lim[3]);
}
