/*
 * Draws rectangles and lines in software, first into the 1x VRAM and then on the extra surfaces.
 * The sw_draw rectangle functions run a raster worker on the VRAM target and hand the same
 * arguments to the matching sw_surfaces call, while the line functions walk the points once and
 * offer each to both. Rectangles are clipped to a row and column range before their loops; lines
 * bound the walk by a box and still test each point. Clip, blend, mask and modulation settings are
 * read from globals, so they must be in place before a call.
 */
#include <algorithm>
#include <cstdlib>

#include "sw_raster.h"
#include "sw_renderer.h"
#include "sw_surfaces.h"

namespace {

// The textured rectangle workers share this loop: texel_at(i, k) gives the
// texel of row i, column k of the rectangle. Only the rows and columns on the
// surface are visited, however far the rectangle reaches.
template <int Mode, class TexelAt>
void textured_rect_rows(const SwRasterTarget &t, int x, int y, int w, int h, TexelAt &&texel_at) {
    // Bounds are offsets into the rectangle, so clipping does not shift the texture: with x = -5,
    // w = 20 and a clip from 0 to 1023, k runs from 5 to 19 and surface column 0 gets texel column
    // 5. The 64-bit sums keep y + h - 1 from overflowing.
    const s64 y_first = std::max<s64>(0, s64(sw_row_first(t, y)) - y);
    const s64 y_last = s64(sw_row_last(t, s64(y) + h - 1)) - y;
    const s64 k_first = std::max<s64>(0, s64(sw_col_first(t, x)) - x);
    const s64 k_last = s64(sw_col_last(t, s64(x) + w - 1)) - x;
    if (k_first > k_last) return;
    // A factor of 16 gives (c * 16) >> 4 = c, so the table can be skipped. Bit 15 may be lost from
    // the foreground either way, since sw_shade takes it from the raw texel.
    const bool neutral = g_raw_texture || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16);
    const SwModLut &lut = sw_mod_lut(g_mod_r, g_mod_g, g_mod_b);
    const bool check = g_mask_check_bit != 0;
    const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
    for (s64 i = y_first; i <= y_last; ++i) {
        u16 *row = t.pixels + size_t(y + i) * size_t(t.width);
        bool stored = false;
        for (s64 k = k_first; k <= k_last; ++k) {
            const u16 texel = texel_at(i, k);
            const u16 fg = neutral ? u16(texel & 0x7FFF) : lut.apply(texel);
            stored |= sw_put_textured<Mode>(row + (x + k), sw_shade(texel, fg), check, mask_or);
        }
        if (stored) sw_mark_row(t, int(y + i));
    }
}

// A line point on VRAM, then on the extra surfaces.
inline void line_point(int x, int y, u16 colour, bool extra) {
    // The clip rectangle may reach past VRAM, so the fixed bounds are tested as well before the
    // address is formed.
    if (x >= g_clip_x1 && x <= g_clip_x2 && y >= g_clip_y1 && y <= g_clip_y2 && x >= 0 && x < 1024 && y >= 0 &&
        y < 512) {
        if (sw_put_untextured(g_vram + size_t(y) * 1024 + x, colour) && g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(u32(y));
    }
    // Passed on even when VRAM refused the point, because line_box may have widened the walk to
    // columns that only the extra surfaces have.
    if (extra) sw_surfaces_line_point(x, y, colour);
}

// Inclusive range of VRAM positions where a line point can land on some surface.
struct LineBox {
    s64 x_lo, x_hi, y_lo, y_hi;
};

LineBox line_box(bool extra) {
    LineBox b{std::max(g_clip_x1, 0), std::min(g_clip_x2, 1023), std::max(g_clip_y1, 0), std::min(g_clip_y2, 511)};
    if (!extra) return b;
    s64 lo, hi;
    sw_surfaces_line_columns(&lo, &hi);
    if (lo > hi) return b;
    // An empty VRAM range is replaced, not merged: its crossed ends are not real columns and would
    // stretch the union. Rows are never widened.
    if (b.x_lo > b.x_hi) {
        b.x_lo = lo;
        b.x_hi = hi;
    } else {
        b.x_lo = std::min(b.x_lo, lo);
        b.x_hi = std::max(b.x_hi, hi);
    }
    return b;
}

// Bresenham over all octants; point(k, x, y) for the k-th point, both ends
// included. Only the points whose major coordinate lies in the box are
// visited: the walk starts at the first of them with the state the full walk
// would have there, so a line of any length costs at most the box's size.
template <class Point>
void walk_line(int x0, int y0, int x1, int y1, const LineBox &box, Point &&point) {
    const s64 dx = std::llabs(s64(x1) - x0), dy = std::llabs(s64(y1) - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool x_major = dx >= dy;
    const s64 steps = x_major ? dx : dy;
    const s64 start = x_major ? x0 : y0;
    const s64 lo = x_major ? box.x_lo : box.y_lo, hi = x_major ? box.x_hi : box.y_hi;
    const int dir = x_major ? sx : sy;
    // For x from -100 to 2000 and a box of 0..1023, k runs from 100 to 1123. A leftward or upward
    // line enters the box at its high end, hence start - hi.
    const s64 k_first = std::max<s64>(0, dir > 0 ? lo - start : start - hi);
    const s64 k_last = std::min(steps, dir > 0 ? hi - start : start - lo);
    if (k_first > k_last) return;
    // Minor steps taken in the first k_first steps: floor((2k minor + major) / (2 major)).
    const s64 minor = x_major ? dy : dx;
    // With dx = 10, dy = 4 and k_first = 5 this is (40 + 10) / 20 = 2, and err below becomes 6 -
    // 20 + 20 = 6, as five single steps would leave it. The product can exceed 64 bits for extreme
    // end points; a single-point line has steps = 0 and must not divide.
    const s64 m = steps ? s64((__int128(2) * k_first * minor + steps) / (2 * __int128(steps))) : 0;
    int x = int(x_major ? x0 + sx * k_first : x0 + sx * m);
    int y = int(x_major ? y0 + sy * m : y0 + sy * k_first);
    s64 err = x_major ? s64(__int128(dx) - dy - __int128(k_first) * dy + __int128(m) * dx)
                      : s64(__int128(dx) - dy + __int128(k_first) * dx - __int128(m) * dy);
    for (s64 k = k_first;; ++k) {
        point(k, x, y);
        if (k == k_last) return;
        const s64 e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace

void raster_flat_rect(const SwRasterTarget &t, int x, int y, int w, int h, u16 colour) {
    if (w < 1 || h < 1) return;
    const int x_first = sw_col_first(t, x), x_last = sw_col_last(t, s64(x) + w - 1);
    const int y_first = sw_row_first(t, y), y_last = sw_row_last(t, s64(y) + h - 1);
    // std::fill needs an ordered range, so crossed columns must leave here; crossed rows simply
    // give the loop no passes.
    if (x_first > x_last) return;
    // Without blending or a mask test the result does not depend on the old pixel, so whole rows
    // can be filled with one value.
    const bool plain = !g_semi_trans_enabled && !g_mask_check_bit;
    const u16 value = u16(colour | (g_mask_set_bit ? 0x8000 : 0));
    for (int row_y = y_first; row_y <= y_last; ++row_y) {
        u16 *row = t.pixels + size_t(row_y) * size_t(t.width);
        bool stored = false;
        if (plain) {
            std::fill(row + x_first, row + x_last + 1, value);
            stored = true;
        } else {
            for (int px = x_first; px <= x_last; ++px) stored |= sw_put_untextured(row + px, colour);
        }
        if (stored) sw_mark_row(t, row_y);
    }
}

void raster_textured_rect(const SwRasterTarget &t, int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                          u16 texpage) {
    if (h <= 0 || w <= 0) return;
    const SwTexture tex = sw_texture(texpage, clut_x, clut_y);
    // Width and height count surface pixels, so k / s turns a column back into a texel step: at
    // scale 2, columns 0 and 1 share a texel.
    const int s = std::max(1, t.scale);
    const float bias = sw_bilinear_bias(t.scale);
    sw_with_fetch(tex, [&](auto fetch) {
        constexpr int kind = decltype(fetch)::value;
        sw_with_blend([&](auto mode) {
            constexpr int blend = decltype(mode)::value;
            textured_rect_rows<blend>(t, x, y, w, h, [&](s64 i, s64 k) -> u16 {
                if constexpr (kind == 3) {
                    return texel_fetch_bilinear(float(u) + float(k) / float(s) + bias,
                                                float(v) + float(i) / float(s) + bias, texpage, clut_x, clut_y);
                }
                // Coordinates wrap within the 256-texel page: u = 250 at step 10 reads texel 4.
                // The bilinear kind has already returned, but this line is still instantiated for
                // it, so it is given a valid depth.
                return sw_fetch < kind == 3 ? 2 : kind > (tex, int((u + k / s) & 255), int((v + i / s) & 255));
            });
        });
    });
}

void raster_textured_rect_scaled(const SwRasterTarget &t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 u16 clut_x, u16 clut_y, u16 texpage) {
    if (h <= 0 || w <= 0) return;
    const SwTexture tex = sw_texture(texpage, clut_x, clut_y);
    const s64 du = s64(u1) - u0, dv = s64(v1) - v0;
    const float bias = sw_bilinear_bias(t.scale);
    sw_with_fetch(tex, [&](auto fetch) {
        constexpr int kind = decltype(fetch)::value;
        sw_with_blend([&](auto mode) {
            constexpr int blend = decltype(mode)::value;
            textured_rect_rows<blend>(t, x, y, w, h, [&](s64 i, s64 k) -> u16 {
                if constexpr (kind == 3) {
                    return texel_fetch_bilinear(float(u0) + float(du) * float(k) / float(w) + bias,
                                                float(v0) + float(dv) * float(i) / float(h) + bias, texpage, clut_x,
                                                clut_y);
                }
                // The far end is exclusive: u0 = 0, u1 = 16 and w = 32 give 31 * 16 / 32 = 15 at
                // the last column. A negative du runs the texture backwards.
                return sw_fetch < kind == 3
                           ? 2
                           : kind > (tex, int((u0 + (k * du) / w) & 255), int((v0 + (i * dv) / h) & 255));
            });
        });
    });
}

void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    raster_flat_rect(sw_vram_target(), x, y, w, h, colour);
    sw_surfaces_flat_rect(x, y, w, h, colour);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    // The limits must be set before either draw, since the bilinear fetch reads them from shared
    // state. One texel per VRAM pixel puts the far ends at u + w and v + h.
    if (g_texture_filter) sw_rect_uv_limits(u, u + w, v, v + h);
    raster_textured_rect(sw_vram_target(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    sw_surfaces_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                  u16 texpage) {
    if (w < 1 || h < 1) return;
    if (g_texture_filter) sw_rect_uv_limits(u0, u1, v0, v1);
    raster_textured_rect_scaled(sw_vram_target(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    sw_surfaces_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    const bool extra = sw_surfaces_active() != 0;
    walk_line(x0, y0, x1, y1, line_box(extra), [&](s64, int x, int y) { line_point(x, y, colour, extra); });
}

void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    const bool extra = sw_surfaces_active() != 0;
    // At least 1, so that a line whose ends coincide does not divide by zero below.
    const s64 n = std::max<s64>({std::llabs(s64(x1) - x0), std::llabs(s64(y1) - y0), 1});
    int start[3], delta[3];
    for (int ch = 0; ch < 3; ++ch) {
        start[ch] = (c0 >> (5 * ch)) & 31;
        delta[ch] = ((c1 >> (5 * ch)) & 31) - start[ch];
    }
    walk_line(x0, y0, x1, y1, line_box(extra), [&](s64 k, int x, int y) {
        u16 colour = 0;
        // k counts from the line's true start even when the walk skips clipped points, so clipping
        // leaves the gradient unchanged. From 31 to 0 over n = 10, k = 3 gives 31 - 9 = 22, and k
        // = n gives exactly the end colour.
        for (int ch = 0; ch < 3; ++ch) colour |= u16((start[ch] + (k * delta[ch]) / n) << (5 * ch));
        line_point(x, y, colour, extra);
    });
}
