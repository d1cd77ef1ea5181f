// Projected triangles: a textured triangle redrawn from its full projection
// (homogeneous positions, texel coordinates and colours), clipped against a
// near plane and the drawing area widened to the widescreen surface, and
// drawn as a fan through the textured preparation.
#include <cstring>
#include <algorithm>
#include <array>
#include <cmath>

#include "gl_internal.h"

namespace {

// Where the current widescreen target places VRAM columns.
struct WidePlacement {
    int base, width, shift, offset;
};
WidePlacement wide_placement() { return {g_wide_cur_base, g_wide_w, s_view_shift, g_wide_off}; }

using Vertex = std::array<double, 8>;

// Keeps the part of the polygon where distance >= 0; count 0 when nothing is left.
template <class Distance>
int clip(const Vertex *in, int count, Vertex *out, Distance distance) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const Vertex &a = in[i], &b = in[(i + 1) % count];
        const double d0 = distance(a), d1 = distance(b);
        if (d0 >= 0) out[n++] = a;
        if ((d0 >= 0) != (d1 >= 0)) {
            const double t = d0 / (d0 - d1);
            Vertex p;
            for (int k = 0; k < 8; ++k) p[k] = a[k] + (b[k] - a[k]) * t;
            out[n++] = p;
        }
    }
    return n;
}

}  // namespace

int gl_renderer_projective_supported() {
    if (s_pass_active) return s_raster_ok ? 1 : 0;
    const int blocked = s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up;
    // While the render thread owns the context its mirror already holds the
    // target selections not yet executed.
    const bool mirrored = s_rth_on && !rt_on_render_thread() && !rt_held();
    const bool current = mirrored ? s_rthm_cur != 0 : wide_surface_current();
    return s_raster_ok && current && !blocked ? 1 : 0;
}

void gl_renderer_draw_projected_triangle(const GpuProjectedTriangle *triangle, int page, int clut_x, int clut_y,
                                         int raw, int semi, int perspective) {
    if (!triangle) return;
    if (rth_recording()) {
        if (u8 *p = static_cast<u8 *>(rt_cmd_begin(RT_DRAW_PROJECTED_TRIANGLE, 0, 216))) {
            const s32 tail[6] = {s32(u16(page)), s32(u16(clut_x)), s32(u16(clut_y)), raw, semi, perspective};
            std::memcpy(p, triangle, sizeof *triangle);
            std::memcpy(p + sizeof *triangle, tail, sizeof tail);
            rt_cmd_commit();
            return;
        }
        gl_direct_access("projected_oversize");
    }
    if (!s_raster_ok) return;

    const WidePlacement wide = wide_placement();
    const double left = std::min(wide.base - wide.shift - wide.offset, s_area_x1) - 1;
    const double right = std::max(wide.base + wide.width - wide.shift - wide.offset, s_area_x2 + 1) + 1;
    const double top = s_area_y1 - 1, bottom = s_area_y2 + 1;

    // Each plane can add one vertex: 3 + 5 at most.
    Vertex a[8], b[8];
    for (int i = 0; i < 3; ++i) std::copy(triangle->v[i], triangle->v[i] + 8, a[i].begin());
    int n = 3;
    n = clip(a, n, b, [](const Vertex &p) { return p[2] - 1.0; });
    if (n) n = clip(b, n, a, [left](const Vertex &p) { return p[0] - p[2] * left; });
    if (n) n = clip(a, n, b, [right](const Vertex &p) { return p[2] * right - p[0]; });
    if (n) n = clip(b, n, a, [top](const Vertex &p) { return p[1] - p[2] * top; });
    if (n) n = clip(a, n, b, [bottom](const Vertex &p) { return p[2] * bottom - p[1]; });
    if (n < 3) return;

    // Limits from the handed vertices, unmasked: the fragment stage wraps.
    double u_lo = triangle->v[0][3], u_hi = u_lo, v_lo = triangle->v[0][4], v_hi = v_lo;
    for (int i = 1; i < 3; ++i) {
        u_lo = std::min(u_lo, triangle->v[i][3]);
        u_hi = std::max(u_hi, triangle->v[i][3]);
        v_lo = std::min(v_lo, triangle->v[i][4]);
        v_hi = std::max(v_hi, triangle->v[i][4]);
    }
    const int limits[4] = {int(u_lo), int(v_lo), int(u_hi), int(v_hi)};

    for (int k = 1; k + 1 < n; ++k) {
        const Vertex *corner[3] = {&b[0], &b[k], &b[k + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float colours[9];
        for (int i = 0; i < 3; ++i) {
            const Vertex &p = *corner[i];
            const double w = p[2];
            s_pc_x[i] = float(p[0] / w);
            s_pc_y[i] = float(p[1] / w);
            xs[i] = int(std::floor(s_pc_x[i]));
            ys[i] = int(std::floor(s_pc_y[i]));
            s_projected_u[i] = float(p[3]);
            s_projected_v[i] = float(p[4]);
            us[i] = int(p[3]);
            vs[i] = int(p[4]);
            s_pq[i] = float(1.0 / w);
            for (int c = 0; c < 3; ++c) colours[3 * i + c] = float(p[5 + c]);
        }
        s_pc_valid = 1;
        s_projected_uv_valid = 1;
        s_pq_valid = perspective ? 1 : 0;
        s_pz_valid = 0;  // projected triangles carry no PGXP depth
        gpu_textured_triangle(xs, ys, us, vs, colours, u16(page), u16(clut_x), u16(clut_y), raw, semi, limits);
    }
    gl_clear_triangle_flags();
}
