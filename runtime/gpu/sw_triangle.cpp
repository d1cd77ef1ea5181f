/*
 * Fills flat, Gouraud, textured and shaded textured triangles one pixel row at a time. The sw_draw
 * functions rasterize a triangle into VRAM, pass the same data to the extra surfaces and finally
 * clear the per-triangle precision and perspective flags, so whatever reads those flags has to run
 * before that. The raster functions draw on the target they are given: walk_triangle finds the
 * span of each row and hands it to a lambda, which interpolates along it, writes pixels and
 * reports whether it stored any. Blending, mask and texture settings come from globals that must
 * be set beforehand.
 */
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sw_raster.h"
#include "sw_renderer.h"
#include "sw_surfaces.h"

namespace {

constexpr s64 ONE = s64(1) << 32;

// An edge's x stepped down the rows in 32.32 fixed point.
struct EdgeStep {
    s64 base;  // xa in 32.32 plus the bias that makes near-integers land on the integer
    s64 step;
    int ya;
};

// The bias turns the later floor into a ceiling: an edge at x = 0.5 gives 1, one exactly at 3
// gives 3. Its 2048 units of slack absorb the excess that a step rounded away from zero gathers
// over the rows; a third of a pixel stepped three times ends 2 units past the integer.
EdgeStep make_edge(int xa, int ya, int xb, int yb) {
    EdgeStep e{s64(xa) * ONE + ONE - 2048, 0, ya};
    const s64 dx = s64(xb) - xa, dy = s64(yb) - ya;
    // A level edge has no rows to step through; the step stays 0 and the division is avoided.
    if (dy <= 0) return e;
    // Rounded away from 0, so a long edge never falls short of its end.
    const s64 r = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    // Up to this size of dx the shifted value plus the rounding term fits 64 bits; beyond it the
    // product needs 128.
    if (dx >= -0x7FFFFFFF && dx <= 0x7FFFFFFF)
        e.step = (dx * ONE + r) / dy;
    else
        e.step = s64((__int128(dx) * ONE + r) / dy);
    return e;
}

// The arithmetic shift floors for negative x too: x = -1 leaves a base of -2048, which shifts to
// -1.
inline int edge_x(const EdgeStep &e, int y) { return int((e.base + e.step * (s64(y) - e.ya)) >> 32); }

// Where on an edge a row's end lies: between vertices i0 and i1, at t.
struct EdgeAt {
    // Indices into the caller's vertex arrays in their original order, so attribute arrays need no
    // sorting; t runs from 0 at i0 towards 1 at i1.
    int i0, i1;
    float t;
};

// One row of a triangle: the span's ends (left drawn, right not), the
// clipped pixel range [xa, xb) and where each end sits on its edge.
struct TriRow {
    u16 *pixels;
    int y;
    // These stay unclipped because interpolation is measured from them; clipping only narrows
    // which pixels are visited.
    int left, right;
    int xa, xb;
    EdgeAt l, r;
    float span_len;  // max(1, right - left)

    // Calls f(x, s) for every drawn pixel, s = (x - left) / span_len. The
    // divisions run four at a time; each lane rounds as the scalar one does.
    template <class F>
    void each(F &&f) const {
        constexpr int CHUNK = 64;
        float fractions[CHUNK];
        // Each fraction comes from the whole offset x - left rather than from adding steps, so no
        // rounding error builds up and a clipped span starts at the right value. A span from 10 to
        // 14 yields 0, 0.25, 0.5 and 0.75; 1 belongs to the undrawn right end.
        for (int x = xa; x < xb; x += CHUNK) {
            const int n = std::min(CHUNK, xb - x);
            const int first = x - left;
            int i = 0;
#if defined(__SSE2__)
            const __m128 len = _mm_set1_ps(span_len);
            for (; i + 4 <= n; i += 4) {
                const __m128i k = _mm_add_epi32(_mm_set1_epi32(first + i), _mm_setr_epi32(0, 1, 2, 3));
                _mm_storeu_ps(fractions + i, _mm_div_ps(_mm_cvtepi32_ps(k), len));
            }
#endif
            for (; i < n; ++i) fractions[i] = float(first + i) / span_len;
            for (i = 0; i < n; ++i) f(x + i, fractions[i]);
        }
    }

    // Calls f(x, colour) with the Gouraud colour of each pixel: per channel
    // clamp(left + truncate(delta * s), 0, 31), four pixels at a time.
    template <class F>
    void each_colour(const int left_c[3], const float delta_c[3], F &&f) const {
        constexpr int CHUNK = 64;
        u16 colours[CHUNK];
        for (int x = xa; x < xb; x += CHUNK) {
            const int n = std::min(CHUNK, xb - x);
            const int first = x - left;
            int i = 0;
#if defined(__SSE2__)
            const __m128 len = _mm_set1_ps(span_len);
            const __m128i top = _mm_set1_epi32(31);
            for (; i + 4 <= n; i += 4) {
                const __m128i k = _mm_add_epi32(_mm_set1_epi32(first + i), _mm_setr_epi32(0, 1, 2, 3));
                const __m128 sv = _mm_div_ps(_mm_cvtepi32_ps(k), len);
                __m128i packed = _mm_setzero_si128();
                for (int c = 0; c < 3; ++c) {
                    // The conversion truncates towards zero like the int cast in the scalar tail:
                    // 10 with delta -10 at s = 0.25 becomes 10 - 2 = 8.
                    __m128i v = _mm_add_epi32(_mm_set1_epi32(left_c[c]),
                                              _mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(delta_c[c]), sv)));
                    // The sign shift makes a mask of ones in negative lanes, which clears them to
                    // 0; the compare after it swaps values over 31 for 31. SSE2 has no 32-bit
                    // minimum or maximum to do this directly.
                    v = _mm_andnot_si128(_mm_srai_epi32(v, 31), v);
                    const __m128i over = _mm_cmpgt_epi32(v, top);
                    v = _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, top));
                    packed = _mm_or_si128(packed, _mm_slli_epi32(v, 5 * c));
                }
                alignas(16) s32 lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i *>(lanes), packed);
                for (int l = 0; l < 4; ++l) colours[i + l] = u16(lanes[l]);
            }
#endif
            for (; i < n; ++i) {
                const float sv = float(first + i) / span_len;
                int packed = 0;
                for (int c = 0; c < 3; ++c) packed |= std::clamp(left_c[c] + int(delta_c[c] * sv), 0, 31) << (5 * c);
                colours[i] = u16(packed);
            }
            for (i = 0; i < n; ++i) f(x + i, colours[i]);
        }
    }

    // Calls f(x, u, v) with the affine texel coordinates truncate(a + d * s)
    // AND 255, computed four pixels at a time exactly as the scalar form.
    template <class F>
    void each_texel(float ul, float du, float vl, float dv, F &&f) const {
        constexpr int CHUNK = 64;
        int us[CHUNK], vs[CHUNK];
        for (int x = xa; x < xb; x += CHUNK) {
            const int n = std::min(CHUNK, xb - x);
            const int first = x - left;
            int i = 0;
#if defined(__SSE2__)
            const __m128 len = _mm_set1_ps(span_len);
            const __m128 u0 = _mm_set1_ps(ul), u_step = _mm_set1_ps(du);
            const __m128 v0 = _mm_set1_ps(vl), v_step = _mm_set1_ps(dv);
            const __m128i mask = _mm_set1_epi32(255);
            for (; i + 4 <= n; i += 4) {
                const __m128i k = _mm_add_epi32(_mm_set1_epi32(first + i), _mm_setr_epi32(0, 1, 2, 3));
                const __m128 sv = _mm_div_ps(_mm_cvtepi32_ps(k), len);
                // Coordinates are truncated before the mask, so -0.5 becomes 0 while -1 wraps to
                // 255. The scalar tail has to keep the same order, or a texel would depend on the
                // pixel's place in the chunk.
                const __m128i uu = _mm_cvttps_epi32(_mm_add_ps(u0, _mm_mul_ps(u_step, sv)));
                const __m128i vv = _mm_cvttps_epi32(_mm_add_ps(v0, _mm_mul_ps(v_step, sv)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(us + i), _mm_and_si128(uu, mask));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(vs + i), _mm_and_si128(vv, mask));
            }
#endif
            for (; i < n; ++i) {
                const float sv = float(first + i) / span_len;
                us[i] = int(ul + du * sv) & 255;
                vs[i] = int(vl + dv * sv) & 255;
            }
            for (i = 0; i < n; ++i) f(x + i, us[i], vs[i]);
        }
    }
};

// Sorts the vertices by y, steps the long edge against the upper and then the lower short edge,
// and calls span(row) for each row that still has pixels after clipping. span returns true if it
// stored a pixel, and only such rows are marked.
template <class Span>
void walk_triangle(const SwRasterTarget &t, const int xs_in[3], const int ys_in[3], Span &&span) {
    // Directly passed vertices may lie anywhere; far ones are pulled in so the
    // edge arithmetic stays in range (only rows on the surface are visited).
    const int xs[3] = {sw_far(xs_in[0]), sw_far(xs_in[1]), sw_far(xs_in[2])};
    const int ys[3] = {sw_far(ys_in[0]), sw_far(ys_in[1]), sw_far(ys_in[2])};
    int top = 0, mid = 1, bot = 2;
    if (ys[mid] < ys[top]) std::swap(mid, top);
    if (ys[bot] < ys[mid]) std::swap(bot, mid);
    if (ys[mid] < ys[top]) std::swap(mid, top);
    // No height means no rows, and past this point long_h cannot be 0.
    if (ys[top] == ys[bot]) return;
    const EdgeStep long_edge = make_edge(xs[top], ys[top], xs[bot], ys[bot]);
    const EdgeStep upper = make_edge(xs[top], ys[top], xs[mid], ys[mid]);
    const EdgeStep lower = make_edge(xs[mid], ys[mid], xs[bot], ys[bot]);
    const float long_h = float(ys[bot] - ys[top]);
    const float upper_h = float(ys[mid] - ys[top]);
    const float lower_h = float(ys[bot] - ys[mid]);
    const int y_first = sw_row_first(t, ys[top]);
    // The bottom vertex's row is left out, so a triangle that continues below does not draw it a
    // second time: y from 0 to 4 covers rows 0 to 3.
    const int y_last = sw_row_last(t, ys[bot] - 1);
    for (int y = y_first; y <= y_last; ++y) {
        const int x_long = edge_x(long_edge, y);
        const EdgeAt at_long{top, bot, float(y - ys[top]) / long_h};
        int x_short;
        EdgeAt at_short;
        // The middle vertex's row belongs to the lower edge. With a flat top, ys[mid] equals
        // ys[top], so rows from there on do not divide by an upper_h of 0.
        if (y < ys[mid]) {
            x_short = edge_x(upper, y);
            at_short = EdgeAt{top, mid, float(y - ys[top]) / upper_h};
        } else {
            x_short = edge_x(lower, y);
            at_short = EdgeAt{mid, bot, float(y - ys[mid]) / lower_h};
        }
        if (x_long == x_short) continue;
        TriRow row;
        // Sides are compared on each row, so the vertices may come in either winding.
        if (x_long < x_short) {
            row.left = x_long;
            row.right = x_short;
            row.l = at_long;
            row.r = at_short;
        } else {
            row.left = x_short;
            row.right = x_long;
            row.l = at_short;
            row.r = at_long;
        }
        row.xa = sw_col_first(t, row.left);
        // The column at right is not drawn; the + 1 turns the last drawn column back into an
        // exclusive end.
        row.xb = sw_col_last(t, row.right - 1) + 1;
        if (row.xa >= row.xb) continue;
        row.y = y;
        row.pixels = t.pixels + size_t(y) * size_t(t.width);
        row.span_len = float(std::max(1, row.right - row.left));
        if (span(row)) sw_mark_row(t, y);
    }
}

inline float lerp_edge(const float *a, const EdgeAt &e) { return a[e.i0] + (a[e.i1] - a[e.i0]) * e.t; }

inline int clamp5(int c) { return std::clamp(c, 0, 31); }

// Texel coordinates of a textured triangle, interpolated along the row.
struct TexRow {
    // Each pair is a value at the left end and its change over the span; the q group is filled
    // only for perspective and stays zero otherwise.
    float ul, du, vl, dv;
    bool persp;
    float ql, dq, uql, duq, vql, dvq;
};

// For perspective, q, u * q and v * q are interpolated as well, since they vary linearly across
// the screen where u and v do not; tex_sample divides them again at each pixel.
TexRow tex_row(const TriRow &row, const float u[3], const float v[3], bool persp, const float q[3], const float uq[3],
               const float vq[3]) {
    TexRow r{};
    r.ul = lerp_edge(u, row.l);
    r.du = lerp_edge(u, row.r) - r.ul;
    r.vl = lerp_edge(v, row.l);
    r.dv = lerp_edge(v, row.r) - r.vl;
    r.persp = persp;
    if (persp) {
        r.ql = lerp_edge(q, row.l);
        r.dq = lerp_edge(q, row.r) - r.ql;
        r.uql = lerp_edge(uq, row.l);
        r.duq = lerp_edge(uq, row.r) - r.uql;
        r.vql = lerp_edge(vq, row.l);
        r.dvq = lerp_edge(vq, row.r) - r.vql;
    }
    return r;
}

template <int Fetch, bool Persp>
inline u16 tex_sample(const SwTexture &tex, const TexRow &r, float s, float bias, u16 texpage, u16 clut_x, u16 clut_y) {
    float u = r.ul + r.du * s;
    float v = r.vl + r.dv * s;
    if constexpr (Persp) {
        const float q = r.ql + r.dq * s;
        // With u 0 and q 1 on the left, u 64 and q 0.5 on the right, halfway gives 16 / 0.75 =
        // 21.3, against 32 for the affine value. A q near zero or below keeps the affine
        // coordinates instead of dividing.
        if (q > 1e-12f) {
            u = (r.uql + r.duq * s) / q;
            v = (r.vql + r.dvq * s) / q;
        }
    }
    if constexpr (Fetch == 3) {
        return texel_fetch_bilinear(u + bias, v + bias, texpage, clut_x, clut_y);
    } else {
        (void)bias;
    }
    // Kind 3 has returned above, but this line is still compiled for it, so the argument is
    // swapped for 2 and sw_fetch is not instantiated with 3.
    return sw_fetch < Fetch == 3 ? 2 : Fetch > (tex, int(u) & 255, int(v) & 255);
}

void prepare_tex_vertices(const int us[3], const int vs[3], const float q[3], float u[3], float v[3], float uq[3],
                          float vq[3]) {
    for (int i = 0; i < 3; ++i) {
        u[i] = float(us[i]);
        v[i] = float(vs[i]);
        uq[i] = u[i] * q[i];
        vq[i] = v[i] * q[i];
    }
}

// Both flags describe a single triangle. Every way out of the sw_draw functions comes through
// here, otherwise the next triangle would take over stale perspective values.
void clear_handoffs() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

bool zero_area(int x0, int y0, int x1, int y1, int x2, int y2) {
    return (s64(x1) - x0) * (s64(y2) - y0) - (s64(x2) - x0) * (s64(y1) - y0) == 0;
}

}  // namespace

void raster_flat_triangle(const SwRasterTarget &t, int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    // With neither blending nor the mask test, nothing depends on what a pixel held before, so the
    // row is filled with one value, bit 15 included.
    if (!g_semi_trans_enabled && !g_mask_check_bit) {
        const u16 value = u16(colour | (g_mask_set_bit ? 0x8000 : 0));
        walk_triangle(t, xs, ys, [&](const TriRow &row) {
            std::fill(row.pixels + row.xa, row.pixels + row.xb, value);
            return true;
        });
        return;
    }
    walk_triangle(t, xs, ys, [&](const TriRow &row) {
        bool stored = false;
        // The |= runs the store for every pixel; a short-circuiting || would stop drawing after
        // the first success.
        for (int x = row.xa; x < row.xb; ++x) stored |= sw_put_untextured(row.pixels + x, colour);
        return stored;
    });
}

void raster_gouraud_triangle(const SwRasterTarget &t, int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                             u16 c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {c0, c1, c2};
    int ch[3][3];
    // Stored channel first, so that one channel's three vertex values can be looked up with the
    // row's edge indices.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) ch[k][i] = (cs[i] >> (5 * k)) & 31;
    const bool plain = !g_semi_trans_enabled && !g_mask_check_bit;
    const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
    walk_triangle(t, xs, ys, [&](const TriRow &row) {
        int left[3], delta[3];
        for (int k = 0; k < 3; ++k) {
            const int *c = ch[k];
            // Each end is truncated to a whole level before the delta is taken: 0 to 31 at t = 0.5
            // starts at 15. Subtracting untruncated values would shift some shades along the span.
            const int cl = c[row.l.i0] + int(float(c[row.l.i1] - c[row.l.i0]) * row.l.t);
            const int cr = c[row.r.i0] + int(float(c[row.r.i1] - c[row.r.i0]) * row.r.t);
            left[k] = cl;
            delta[k] = cr - cl;
        }
        const float delta_f[3] = {float(delta[0]), float(delta[1]), float(delta[2])};
        bool stored = false;
        row.each_colour(left, delta_f, [&](int x, u16 colour) {
            if (plain) {
                row.pixels[x] = colour | mask_or;
                stored = true;
            } else {
                stored |= sw_put_untextured(row.pixels + x, colour);
            }
        });
        return stored;
    });
}

void raster_textured_triangle(const SwRasterTarget &t, int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                              int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage, int perspective,
                              float q0, float q1, float q2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const float q[3] = {q0, q1, q2};
    float u[3], v[3], uq[3], vq[3];
    prepare_tex_vertices(us, vs, q, u, v, uq, vq);
    const SwTexture tex = sw_texture(texpage, clut_x, clut_y);
    // A factor of 16 multiplies by one, so the table can be skipped. Bit 15 is dropped from the
    // colour here, while sw_shade still gets the original texel.
    const bool neutral = g_raw_texture || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16);
    const SwModLut &lut = sw_mod_lut(g_mod_r, g_mod_g, g_mod_b);
    const bool check = g_mask_check_bit != 0;
    const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
    const float bias = sw_bilinear_bias(t.scale);
    const bool persp = perspective != 0;
    // The fetch kind and blend mode arrive as types, so the loops below are compiled once for each
    // combination and the choice is made per triangle instead of per pixel.
    sw_with_fetch(tex, [&](auto fetch) {
        constexpr int kind = decltype(fetch)::value;
        sw_with_blend([&](auto mode) {
            constexpr int blend = decltype(mode)::value;
            walk_triangle(t, xs, ys, [&](const TriRow &row) {
                const TexRow tr = tex_row(row, u, v, persp, q, uq, vq);
                bool stored = false;
                // Unfiltered affine texels need only whole coordinates and take the four-at-a-time
                // path. Kind 3 needs the fractions, and perspective needs a division per pixel, so
                // both go through tex_sample.
                if constexpr (kind < 3) {
                    if (!persp) {
                        row.each_texel(tr.ul, tr.du, tr.vl, tr.dv, [&](int x, int tu, int tv) {
                            const u16 texel = sw_fetch<kind>(tex, tu, tv);
                            const u16 fg = neutral ? u16(texel & 0x7FFF) : lut.apply(texel);
                            stored |= sw_put_textured<blend>(row.pixels + x, sw_shade(texel, fg), check, mask_or);
                        });
                        return stored;
                    }
                }
                auto pixel = [&](auto persp_c) {
                    row.each([&](int x, float s) {
                        const u16 texel =
                            tex_sample<kind, decltype(persp_c)::value>(tex, tr, s, bias, texpage, clut_x, clut_y);
                        const u16 fg = neutral ? u16(texel & 0x7FFF) : lut.apply(texel);
                        stored |= sw_put_textured<blend>(row.pixels + x, sw_shade(texel, fg), check, mask_or);
                    });
                };
                if (persp)
                    pixel(std::true_type{});
                else
                    pixel(std::false_type{});
                return stored;
            });
        });
    });
}

void raster_shaded_textured_triangle(const SwRasterTarget &t, int x0, int y0, int u0, int v0, int r0, int g0, int b0,
                                     int x1, int y1, int u1, int v1, int r1, int g1, int b1, int x2, int y2, int u2,
                                     int v2, int r2, int g2, int b2, u16 clut_x, u16 clut_y, u16 texpage, int raw,
                                     int perspective, float q0, float q1, float q2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const float q[3] = {q0, q1, q2};
    float u[3], v[3], uq[3], vq[3];
    prepare_tex_vertices(us, vs, q, u, v, uq, vq);
    const float ch[3][3] = {
        {float(r0), float(r1), float(r2)}, {float(g0), float(g1), float(g2)}, {float(b0), float(b1), float(b2)}};
    const SwTexture tex = sw_texture(texpage, clut_x, clut_y);
    const bool check = g_mask_check_bit != 0;
    const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
    const float bias = sw_bilinear_bias(t.scale);
    const bool persp = perspective != 0;
    sw_with_fetch(tex, [&](auto fetch) {
        constexpr int kind = decltype(fetch)::value;
        sw_with_blend([&](auto mode) {
            constexpr int blend = decltype(mode)::value;
            walk_triangle(t, xs, ys, [&](const TriRow &row) {
                const TexRow tr = tex_row(row, u, v, persp, q, uq, vq);
                // Unlike in the Gouraud fill, the ends stay fractional and truncation happens only
                // at the pixel: 0 to 31 at s = 0.5 gives int(15.5) = 15.
                float cl[3], dc[3];
                for (int k = 0; k < 3; ++k) {
                    cl[k] = lerp_edge(ch[k], row.l);
                    dc[k] = lerp_edge(ch[k], row.r) - cl[k];
                }
                bool stored = false;
                auto pixel = [&](auto persp_c) {
                    row.each([&](int x, float s) {
                        const u16 texel =
                            tex_sample<kind, decltype(persp_c)::value>(tex, tr, s, bias, texpage, clut_x, clut_y);
                        // An all-zero texel is transparent; returning from the lambda moves on to
                        // the next pixel and leaves stored as it was.
                        if (!texel) return;
                        u16 fg;
                        if (raw) {
                            fg = u16(texel & 0x7FFF);
                        } else {
                            fg = sw_modulate(texel, clamp5(int(cl[0] + dc[0] * s)), clamp5(int(cl[1] + dc[1] * s)),
                                             clamp5(int(cl[2] + dc[2] * s)));
                        }
                        stored |= sw_put_textured<blend>(row.pixels + x, sw_shade(texel, fg), check, mask_or);
                    });
                };
                if (persp)
                    pixel(std::true_type{});
                else
                    pixel(std::false_type{});
                return stored;
            });
        });
    });
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    raster_flat_triangle(sw_vram_target(), x0, y0, x1, y1, x2, y2, colour);
    sw_surfaces_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    clear_handoffs();
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    raster_gouraud_triangle(sw_vram_target(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
    sw_surfaces_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    clear_handoffs();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    // A triangle without area draws nothing, but it still has to use up the flags that were set
    // for it.
    if (zero_area(x0, y0, x1, y1, x2, y2)) {
        clear_handoffs();
        return;
    }
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Has to come before rasterizing, since the bilinear fetch reads these limits, and before
    // clear_handoffs, since they depend on g_perspective_valid.
    if (g_texture_filter) sw_tri_uv_limits(xs, ys, us, vs);
    raster_textured_triangle(sw_vram_target(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage,
                             g_perspective_valid, g_perspective_q[0], g_perspective_q[1], g_perspective_q[2]);
    sw_surfaces_textured_triangle(xs, ys, us, vs, clut_x, clut_y, texpage, g_perspective_valid, g_perspective_q);
    clear_handoffs();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                      int raw) {
    if (zero_area(x0, y0, x1, y1, x2, y2)) {
        clear_handoffs();
        return;
    }
    const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (g_texture_filter) sw_tri_uv_limits(xs, ys, us, vs);
    const u32 cs[3] = {c0, c1, c2};
    s32 rgb[3][3];
    // Takes the top five bits of each byte, with red in the lowest byte: a byte of 128 becomes 16.
    for (int i = 0; i < 3; ++i) {
        rgb[i][0] = s32((cs[i] >> 3) & 31);
        rgb[i][1] = s32((cs[i] >> 11) & 31);
        rgb[i][2] = s32((cs[i] >> 19) & 31);
    }
    raster_shaded_textured_triangle(sw_vram_target(), x0, y0, u0, v0, rgb[0][0], rgb[0][1], rgb[0][2], x1, y1, u1, v1,
                                    rgb[1][0], rgb[1][1], rgb[1][2], x2, y2, u2, v2, rgb[2][0], rgb[2][1], rgb[2][2],
                                    clut_x, clut_y, texpage, raw, g_perspective_valid, g_perspective_q[0],
                                    g_perspective_q[1], g_perspective_q[2]);
    sw_surfaces_shaded_textured_triangle(xs, ys, us, vs, rgb, clut_x, clut_y, texpage, raw, g_perspective_valid,
                                         g_perspective_q);
    clear_handoffs();
}
