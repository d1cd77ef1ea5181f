// Every primitive again on the high-resolution surface and on the current
// widescreen surface, after its VRAM pass. Only positions change here: texels
// come from the 1x VRAM and colours are the same on every surface.
//
// Positions are worked out in 64 bits and cut to the surface before a worker
// sees them, so a precise, stretched or directly passed coordinate of any size
// costs only the pixels on the surface.
#include "sw_surfaces.h"

#include <algorithm>

#include "gpu_calls.h"
#include "gpu_render.h"
#include "sw_raster.h"

namespace {

constexpr s64 TEXEL_PERIOD = 256;

SwRasterTarget hr_target() {
    const s64 s = g_scale;
    return SwRasterTarget{g_hr,
                          g_hr_w,
                          g_hr_h,
                          g_scale,
                          sw_far(s * g_clip_x1),
                          sw_far(s * g_clip_y1),
                          sw_far(s * (s64(g_clip_x2) + 1) - 1),
                          sw_far(s * (s64(g_clip_y2) + 1) - 1)};
}

// The widescreen surface is clipped in x by the view pads only, so primitives
// reach into the margins.
SwRasterTarget wide_raster_target() {
    const s64 s = g_scale;
    return SwRasterTarget{g_wide_cur,
                          sw_far(s * g_wide_w),
                          sw_far(s * 512),
                          g_scale,
                          sw_far(s * g_wide_pad_left),
                          sw_far(s * g_clip_y1),
                          sw_far(s * (s64(g_wide_w) - g_wide_pad_right) - 1),
                          sw_far(s * (s64(g_clip_y2) + 1) - 1)};
}

// VRAM x maps to widescreen x = s * (x + origin).
s64 wide_origin() { return s64(g_wide_view_shift) + g_wide_off - g_wide_cur_base; }
s64 visible_width() { return s64(g_wide_w) - 2 * s64(g_wide_off); }

// 16.16 at scale s, halves away from 0.
s64 precise_round(s32 p, s64 s) {
    const s64 scaled = s * s64(p);
    return scaled >= 0 ? (scaled + 32768) >> 16 : -((32768 - scaled) >> 16);
}

s64 round_f(float z) {
    const float r = z >= 0 ? z + 0.5f : z - 0.5f;
    return s64(std::clamp(r, -1e15f, 1e15f));
}

// The backdrop stretch of the primitive being drawn: X(x) = round_f((x - C) * F + C).
struct Stretch {
    bool on = false;
    float factor = 1, centre = 0;
    s64 at(s64 x) const { return round_f((float(x) - centre) * factor + centre); }
};

// Asked only when the wide surface is drawn and the answer matters, so the
// widescreen layer hears of a primitive at most once.
Stretch backdrop_stretch() {
    Stretch st;
    if (!g_ws_bd_stretch_on || g_wide_w <= 0) return st;
    if (!S.psx_ws_prim_in_backdrop || !S.psx_ws_prim_in_backdrop()) return st;
    const s64 v = visible_width();
    if (v <= 0) return st;
    st.on = true;
    st.factor = g_ws_bd_stretch_pct < 1 ? float(g_wide_w) / float(v) : float(g_ws_bd_stretch_pct) / 100.0f;
    st.centre = float(g_wide_cur_base) + float(v) * 0.5f;
    return st;
}

// One axis of a rectangle, start and length, cut to the surface's pixels
// lo..hi. With a period the start moves only by whole periods, so a texture
// that repeats with it lands where it would have; without one it is exact.
bool cut_axis(s64 start, s64 len, s64 lo, s64 hi, s64 period, s64 *out_start, s64 *out_len) {
    if (len < 1 || lo > hi) return false;
    const s64 first = std::max(start, lo), end = std::min(start + len, hi + 1);
    if (first >= end) return false;
    s64 begin = start;
    if (start < first) begin = period ? start + (first - start) / period * period : first;
    *out_start = begin;
    *out_len = end - begin;
    return true;
}

s64 col_lo(const SwRasterTarget &t) { return std::max(t.clip_x1, 0); }
s64 col_hi(const SwRasterTarget &t) { return std::min(t.clip_x2, t.width - 1); }
s64 row_lo(const SwRasterTarget &t) { return std::max(t.clip_y1, 0); }
s64 row_hi(const SwRasterTarget &t) { return std::min(t.clip_y2, t.height - 1); }

void flat_rect(const SwRasterTarget &t, s64 x, s64 y, s64 w, s64 h, u16 colour) {
    s64 cx, cw, cy, ch;
    if (!cut_axis(x, w, col_lo(t), col_hi(t), 0, &cx, &cw) || !cut_axis(y, h, row_lo(t), row_hi(t), 0, &cy, &ch))
        return;
    raster_flat_rect(t, int(cx), int(cy), int(cw), int(ch), colour);
}

// The texel advances by 1/scale per pixel and wraps at 256, so whole periods
// of 256 * scale pixels may be dropped from the front.
void textured_rect(const SwRasterTarget &t, s64 x, s64 y, s64 w, s64 h, int u, int v, u16 clut_x, u16 clut_y,
                   u16 texpage) {
    const s64 period = TEXEL_PERIOD * std::max(1, t.scale);
    s64 cx, cw, cy, ch;
    if (!cut_axis(x, w, col_lo(t), col_hi(t), period, &cx, &cw) ||
        !cut_axis(y, h, row_lo(t), row_hi(t), period, &cy, &ch))
        return;
    raster_textured_rect(t, int(cx), int(cy), int(cw), int(ch), u, v, clut_x, clut_y, texpage);
}

// One axis of a stretched rectangle: pixels start..start + len - 1 showing
// texels a0 up to a1. Within range the worker gets it unchanged; a rectangle
// reaching past SW_FAR is cut to the surface first, its texel corners carried
// along to the nearest texel and moved by whole 256-texel periods.
struct ScaledAxis {
    int start, len, a0, a1;
};

bool scaled_axis(s64 start, s64 len, s64 a0, s64 a1, s64 lo, s64 hi, ScaledAxis *out) {
    if (len < 1 || lo > hi || start > hi || start + len <= lo) return false;
    const auto fits = [](s64 v) { return v >= -SW_FAR && v <= SW_FAR; };
    if (fits(start) && fits(start + len) && fits(a0) && fits(a1)) {
        *out = ScaledAxis{int(start), int(len), int(a0), int(a1)};
        return true;
    }
    const s64 j0 = std::max<s64>(0, lo - start), j1 = std::min(len, hi + 1 - start);
    const __int128 da = __int128(a1) - a0;
    const s64 b0 = a0 + s64(__int128(j0) * da / len), b1 = a0 + s64(__int128(j1) * da / len);
    const s64 base = b0 - (((b0 % TEXEL_PERIOD) + TEXEL_PERIOD) % TEXEL_PERIOD);
    *out = ScaledAxis{int(start + j0), int(j1 - j0), int(b0 - base), sw_far(b1 - base)};
    return true;
}

void textured_rect_scaled(const SwRasterTarget &t, s64 x, s64 y, s64 w, s64 h, s64 u0, s64 v0, s64 u1, s64 v1,
                          u16 clut_x, u16 clut_y, u16 texpage) {
    ScaledAxis ax, ay;
    if (!scaled_axis(x, w, u0, u1, col_lo(t), col_hi(t), &ax) || !scaled_axis(y, h, v0, v1, row_lo(t), row_hi(t), &ay))
        return;
    raster_textured_rect_scaled(t, ax.start, ay.start, ax.len, ay.len, ax.a0, ay.a0, ax.a1, ay.a1, clut_x, clut_y,
                                texpage);
}

// Calls draw(target, xs, ys) for each extra surface with the triangle's
// vertices there: scaled, precise, or stretched over the widescreen surface.
template <class Draw>
void each_triangle_surface(const s32 xs[3], const s32 ys[3], Draw &&draw) {
    const s64 s = g_scale;
    const bool precise = g_precise_valid != 0;
    int X[3], Y[3];
    if (g_hr) {
        for (int i = 0; i < 3; ++i) {
            X[i] = sw_far(precise ? precise_round(g_precise_x16[i], s) : s * xs[i]);
            Y[i] = sw_far(precise ? precise_round(g_precise_y16[i], s) : s * ys[i]);
        }
        draw(hr_target(), X, Y);
    }
    if (!g_wide_cur) return;
    const s64 o = wide_origin();
    // Precise vertices are never stretched, even for a backdrop primitive.
    const Stretch st = precise ? Stretch{} : backdrop_stretch();
    for (int i = 0; i < 3; ++i) {
        if (precise) {
            X[i] = sw_far(s * o + precise_round(g_precise_x16[i], s));
            Y[i] = sw_far(precise_round(g_precise_y16[i], s));
        } else {
            X[i] = sw_far(s * (o + (st.on ? st.at(xs[i]) : s64(xs[i]))));
            Y[i] = sw_far(s * ys[i]);
        }
    }
    draw(wide_raster_target(), X, Y);
}

}  // namespace

int sw_surfaces_active() { return g_hr || g_wide_cur ? 1 : 0; }

void sw_surfaces_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    each_triangle_surface(xs, ys, [&](const SwRasterTarget &t, const int *X, const int *Y) {
        raster_flat_triangle(t, X[0], Y[0], X[1], Y[1], X[2], Y[2], colour);
    });
}

void sw_surfaces_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    each_triangle_surface(xs, ys, [&](const SwRasterTarget &t, const int *X, const int *Y) {
        raster_gouraud_triangle(t, X[0], Y[0], c0, X[1], Y[1], c1, X[2], Y[2], c2);
    });
}

void sw_surfaces_textured_triangle(const s32 xs[3], const s32 ys[3], const s32 us[3], const s32 vs[3], u16 clut_x,
                                   u16 clut_y, u16 texpage, int perspective, const float q[3]) {
    each_triangle_surface(xs, ys, [&](const SwRasterTarget &t, const int *X, const int *Y) {
        raster_textured_triangle(t, X[0], Y[0], us[0], vs[0], X[1], Y[1], us[1], vs[1], X[2], Y[2], us[2], vs[2],
                                 clut_x, clut_y, texpage, perspective, q[0], q[1], q[2]);
    });
}

void sw_surfaces_shaded_textured_triangle(const s32 xs[3], const s32 ys[3], const s32 us[3], const s32 vs[3],
                                          const s32 rgb[3][3], u16 clut_x, u16 clut_y, u16 texpage, int raw,
                                          int perspective, const float q[3]) {
    each_triangle_surface(xs, ys, [&](const SwRasterTarget &t, const int *X, const int *Y) {
        raster_shaded_textured_triangle(t, X[0], Y[0], us[0], vs[0], rgb[0][0], rgb[0][1], rgb[0][2], X[1], Y[1],
                                        us[1], vs[1], rgb[1][0], rgb[1][1], rgb[1][2], X[2], Y[2], us[2], vs[2],
                                        rgb[2][0], rgb[2][1], rgb[2][2], clut_x, clut_y, texpage, raw, perspective,
                                        q[0], q[1], q[2]);
    });
}

void sw_surfaces_flat_rect(int x, int y, int w, int h, u16 colour) {
    const s64 s = g_scale;
    if (g_hr) flat_rect(hr_target(), s * x, s * y, s * w, s * h, colour);
    if (!g_wide_cur) return;
    const s64 v = visible_width();
    // A rectangle over the whole display (a screen clear drawn as a tile)
    // covers the whole surface, backdrop or not.
    if (x <= g_wide_cur_base && v >= 1 && s64(x) + w - g_wide_cur_base >= v) {
        flat_rect(wide_raster_target(), 0, s * y, s * g_wide_w, s * h, colour);
        return;
    }
    const s64 o = wide_origin();
    const Stretch st = backdrop_stretch();
    if (st.on) {
        const s64 left = st.at(x), right = st.at(s64(x) + w);
        flat_rect(wide_raster_target(), s * (o + left), s * y, s * (right - left), s * h, colour);
    } else {
        flat_rect(wide_raster_target(), s * (s64(x) + o), s * y, s * w, s * h, colour);
    }
}

void sw_surfaces_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    const s64 s = g_scale;
    if (g_hr) textured_rect(hr_target(), s * x, s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
    if (!g_wide_cur) return;
    const s64 o = wide_origin();
    const Stretch st = backdrop_stretch();
    if (st.on) {
        // The sprite stretches with the backdrop it belongs to.
        const s64 left = st.at(x), right = st.at(s64(x) + w);
        if (s * (right - left) > 0 && s * h > 0)
            textured_rect_scaled(wide_raster_target(), s * (o + left), s * y, s * (right - left), s * h, u, v, s64(u) + w,
                                 s64(v) + h, clut_x, clut_y, texpage);
    } else {
        textured_rect(wide_raster_target(), s * (s64(x) + o), s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
    }
}

void sw_surfaces_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                      u16 clut_y, u16 texpage) {
    const s64 s = g_scale;
    if (g_hr && s * w >= 1 && s * h >= 1)
        textured_rect_scaled(hr_target(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (!g_wide_cur) return;
    const Stretch st = backdrop_stretch();
    const s64 left = st.on ? st.at(x) : s64(x);
    const s64 width = st.on ? st.at(s64(x) + w) - left : s64(w);
    if (s * width >= 1 && s * h >= 1)
        textured_rect_scaled(wide_raster_target(), s * (left + wide_origin()), s * y, s * width, s * h, u0, v0, u1, v1,
                             clut_x, clut_y, texpage);
}

void sw_surfaces_line_columns(s64 *lo, s64 *hi) {
    *lo = 0;
    *hi = -1;
    if (g_hr) {
        *lo = std::max(g_clip_x1, 0);
        *hi = std::min(g_clip_x2, 1023);
    }
    if (!g_wide_cur) return;
    // A point's block starts at s * (x + origin) and is s wide: it touches the
    // surface when x + origin lies in the pads' columns.
    const s64 o = wide_origin();
    const s64 wide_lo = std::max(g_wide_pad_left, 0) - o;
    const s64 wide_hi = std::min(s64(g_wide_w) - g_wide_pad_right, s64(g_wide_w)) - 1 - o;
    if (wide_lo > wide_hi) return;
    if (*lo > *hi) {
        *lo = wide_lo;
        *hi = wide_hi;
    } else {
        *lo = std::min(*lo, wide_lo);
        *hi = std::max(*hi, wide_hi);
    }
}

void sw_surfaces_line_point(int x, int y, u16 colour) {
    const s64 s = g_scale;
    const auto block = [&](const SwRasterTarget &t, s64 left, s64 top) {
        const int c0 = sw_col_first(t, left), c1 = sw_col_last(t, left + s - 1);
        const int r0 = sw_row_first(t, top), r1 = sw_row_last(t, top + s - 1);
        for (int r = r0; r <= r1; ++r) {
            u16 *row = t.pixels + size_t(r) * size_t(t.width);
            for (int c = c0; c <= c1; ++c) sw_put_untextured(row + c, colour);
        }
    };
    if (g_hr) block(hr_target(), s * x, s * y);
    if (g_wide_cur) block(wide_raster_target(), s * (x + wide_origin()), s * y);
}
