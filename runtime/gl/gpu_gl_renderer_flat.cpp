// The flat batch and the untextured primitives that feed it: flat and
// Gouraud triangles, flat rectangles and lines, drawn into the scaled surface
// with one draw call per batch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl_internal.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "sw_renderer.h"

// Collects triangles and lines as vertices in one shared array and sends them to OpenGL when a key
// changes, room runs out or a flush is asked for. The glb_draw_ functions give the software
// renderer its turn, then build vertices, compare their state with the keys of the batch and
// append them. A flush draws into the scaled surface, then queues or repeats the same vertices for
// the widescreen surface and the window tiles. Work drawn directly is preceded by a flush or
// replay of older work, which keeps the drawing order. Batch, keys and counters are shared
// globals, so the sequence of steps matters.
GlFlatVertex s_fb[GL_FB_MAX + 2 * GL_FBL_MAX];
int s_fb_n = 0, s_fb_mode = GL_FB_TRIANGLES, s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0,
    s_fb_b3d = 0;
// End points of the lines whose quads sit in s_fb while the window is on. The flush copies them
// behind the batch, which is what the 2 * GL_FBL_MAX entries of s_fb beyond GL_FB_MAX are for.
GlFlatVertex s_fbl[GL_FBL_MAX][2];
// For each stored line, the index in s_fb of the first of its six quad vertices, in rising order.
int s_fbl_at[GL_FBL_MAX];
int s_fbl_n = 0;
// Set to 1 around a Gouraud triangle or a shaded line and put back to 0 after it. Dithering
// depends on it, so flat primitives are built without the dither flag.
int s_prim_shaded = 0;
u64 s_scene_prims = 0, s_bdg_prims = 0;
u64 s_fb_draws = 0;

namespace {

// Red is in the low five bits, then green, then blue. A full channel of 31 becomes 31 * 8 / 255,
// about 0.973, not 1.0.
GlFlatVertex vertex(float x, float y, u16 colour, float code) {
    return {x, y, float((colour & 31) * 8) / 255.0f, float(((colour >> 5) & 31) * 8) / 255.0f,
            float(((colour >> 10) & 31) * 8) / 255.0f, code};
}

// Code of a vertex without depth. With mask and dither both on it is 1 + 262144 = 262145, the same
// value flat_vertex_code gives for a z of 0.
float base_code() {
    const int d = s_dither_mode && s_dither_bit && s_prim_shaded;
    return float((s_mask_set ? 1 : 0) + 262144 * d);
}

// Flushes the other batch and the uploads, counts the primitive and marks
// its box.
void common_start(const int *xs, const int *ys, int count, int precise) {
    // Textured work and pending uploads come earlier in drawing order, so they must go out before
    // this primitive joins the flat batch.
    gl_break_textured(4661);
    if (s_up_nrects > 0) flush_cpu_upload();
    ++s_scene_prims;
    ++s_bdg_prims;
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    // The box is taken from whole coordinates, while precise vertices may carry fractions that
    // reach into the next column or row, so it grows by one to the right and bottom.
    if (precise) {
        ++x1;
        ++y1;
    }
    x0 = std::max(x0, s_area_x1);
    y0 = std::max(y0, s_area_y1);
    x1 = std::min(x1, s_area_x2);
    y1 = std::min(y1, s_area_y2);
    coh_record(5, x0, y0, x1, y1);
    // The recorded box is cut to the drawing area only, the marked one to VRAM as well. A
    // primitive wholly outside the area gives a reversed box: x 400 to 410 with a right edge of
    // 319 becomes 400 to 319, and it is passed on like that.
    gl_mark_drawn(std::max(x0, 0), std::max(y0, 0), std::min(x1, VRAM_W - 1), std::min(y1, VRAM_H - 1));
}

// The keys a primitive brings; a differing key flushes a non-empty batch.
void append_keys(int mode, int semi, int gate, int depth, int b3d, bool flush_on_gate_or_depth, int key_site,
                 int room, int room_site) {
    if (s_fb_n > 0) {
        bool differs = s_fb_mode != mode || s_fb_semi != semi || s_fb_mask != s_mask_set;
        // Lines have neither gate nor depth, so a non-zero value in the batch is already a
        // difference. Their b3d is not compared because the caller took it from the batch itself.
        if (flush_on_gate_or_depth)
            differs = differs || s_fb_gate != 0 || s_fb_depth != 0;
        else
            differs = differs || s_fb_gate != gate || s_fb_depth != depth || s_fb_b3d != b3d;
        if (differs) gl_break_flat(key_site);
    }
    // The room argument is the highest count that still fits the primitive. With GL_FB_MAX - 3, a
    // batch at exactly that count takes one more triangle; one vertex above it is flushed first.
    if (s_fb_n > room) gl_break_flat(room_site);
    // The keys are stored only now because the flushes above still draw with the old ones.
    // s_fb_b3d is left to the caller.
    s_fb_mode = mode;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = gate;
    s_fb_depth = depth;
}

void triangle_geometry(const int *xs, const int *ys, const u16 *colours, int use_precise) {
    // Precise positions need both the caller's consent and valid data. Otherwise the integer
    // corners are drawn and the depth mode stays 0.
    const int precise = use_precise && s_pc_valid;
    common_start(xs, ys, 3, precise);
    const float fx[3] = {float(xs[0]), float(xs[1]), float(xs[2])};
    const int gate = bd_prim_gate(fx, 0);
    const int semi = prim_semi();
    const int depth = precise ? pgxp_tri_depth_mode(semi) : 0;
    const int b3d = s_bcls_on && s_pc_valid && s_pz_valid;
    if (depth) depth_before_tri();
    append_keys(GL_FB_TRIANGLES, semi, gate, depth, b3d, false, 4831, GL_FB_MAX - 3, 4833);
    // Must follow append_keys: a flush in there reads the value of the old batch for its bloom
    // passes.
    s_fb_b3d = b3d;
    const int m = s_mask_set ? 1 : 0;
    const int d = s_dither_mode && s_dither_bit && s_prim_shaded;
    float lx[3], ly[3];
    for (int i = 0; i < 3; ++i) {
        const float x = precise ? s_pc_x[i] : float(xs[i]);
        const float y = precise ? s_pc_y[i] : float(ys[i]);
        float code = base_code();
        if (precise && s_pz_valid) code = flat_vertex_code(m, d, s_pgxp_cpersp, s_pz[i]);
        s_fb[s_fb_n++] = vertex(x, y, colours[i], code);
        lx[i] = x;
        ly[i] = y;
    }
    if (pgxp_tri_log()) pgxp_log_triangle('G', depth, semi, lx, ly);
}

void bind_scaled_surface() {
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, s * VRAM_W, s * VRAM_H);
    p_glEnable(GL_SCISSOR_TEST);
    hr_begin();
}

void draw_line_now(const GlFlatVertex &a, const GlFlatVertex &b) {
    // This line bypasses the batch, so everything collected before it has to be drawn first.
    gl_break_flat(4754);
    bind_scaled_surface();
    gl_flat_draw_state(prim_semi(), s_mask_set);
    p_glLineWidth(float(s_hr_scale));
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    const GlFlatVertex pair[2] = {a, b};
    p_glBufferData(GL_ARRAY_BUFFER, sizeof pair, pair, GL_STREAM_DRAW);
    p_glDrawArrays(GL_LINES, 0, 2);
    if (s_bcls_on && !s_fg_drawing)
        bcls_geo_passes(prim_semi(), s_mask_set, s_mask_check, -1, [] { p_glDrawArrays(GL_LINES, 0, 2); });
    gl_restore_draw_state();
}

void line_geometry(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    common_start(xs, ys, 2, s_pc_valid);
    const float code = base_code();
    const GlFlatVertex a = vertex(float(x0), float(y0), c0, code), b = vertex(float(x1), float(y1), c1, code);
    const int semi = prim_semi();
    // Lines take one of three routes. At 1x with a wide surface they gather as GL_LINES, at a
    // larger output scale they become quads among the triangles, and otherwise each one is drawn
    // at once.
    if (s_hr_scale == 1 && !s_hiw && wide_surface_current()) {
        append_keys(GL_FB_LINES, semi, 0, 0, s_fb_b3d, true, 4685, GL_FB_MAX - 2, 4687);
        s_fb[s_fb_n++] = a;
        s_fb[s_fb_n++] = b;
    } else if (s_out_scale > 1) {
        append_keys(GL_FB_TRIANGLES, semi, 0, 0, s_fb_b3d, true, 4732, GL_FB_MAX - 6, 4734);
        // With the window on, the tiles get the quad and the scaled surface gets a real line, so
        // the end points are kept too. The index must be noted before s_fb_n moves past the quad.
        if (s_hiw) {
            s_fbl[s_fbl_n][0] = a;
            s_fbl[s_fbl_n][1] = b;
            s_fbl_at[s_fbl_n++] = s_fb_n;
        }
        line_to_quad(a, b, s_fb + s_fb_n);
        s_fb_n += 6;
    } else {
        draw_line_now(a, b);
    }
}

}  // namespace

// ---- Vertex code and line quads

float flat_vertex_code(int m, int d, int p, float z) {
    // Without a positive z only m and d are packed, and p is dropped.
    if (z <= 0.0f) return float(m + 262144 * d);
    // The fields share one sum: m in the ones, twice z above it, then 131072 for p and 262144 for
    // d. For example m = 1, d = 0, p = 1 and z = 100 give 1 + 200 + 131072 = 131273. At z = 65535
    // the low part is at most 131071, so it never spills into p.
    if (z <= 65535.0f) return float(m + 262144 * d) + 2.0f * z + (p ? 131072.0f : 0.0f);
    u32 bits = 0;
    const float shifted = z + 2.0f;
    // Larger depths are returned negative, which the sums above never are, so the sign tells the
    // two forms apart. The flags take the three lowest mantissa bits: z = 70000 is shifted to
    // 70002, where one step is 1/128, so m = p = 1 and d = 0 return -(70002 + 3/128).
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits & ~7u) | u32(m & 1) | (u32(p & 1) << 1) | (u32(d & 1) << 2);
    float magnitude = 0.0f;
    std::memcpy(&magnitude, &bits, sizeof magnitude);
    return -magnitude;
}

// Builds two triangles around the pixel centres, half a pixel longer at each end along the major
// axis and one pixel wide across it. A line from (0,0) to (3,0) has centres 0.5 and 3.5 and
// becomes the rectangle (0,0) to (4,1), covering four pixels.
void line_to_quad(const GlFlatVertex &a, const GlFlatVertex &b, GlFlatVertex out[6]) {
    const float ax = a.x + 0.5f, ay = a.y + 0.5f, bx = b.x + 0.5f, by = b.y + 0.5f;
    const float dx = bx - ax, dy = by - ay;
    float ex = 0.0f, ey = 0.0f, hx = 0.0f, hy = 0.0f;
    if (std::fabs(dx) >= std::fabs(dy)) {
        ex = dx < 0.0f ? -0.5f : 0.5f;
        // A zero-length line also lands here. The test avoids 0 / 0 and leaves a square of one
        // pixel. In the other branch dy cannot be 0, as it is the larger difference.
        ey = dx == 0.0f ? 0.0f : dy * ex / dx;
        hy = 0.5f;
    } else {
        ey = dy < 0.0f ? -0.5f : 0.5f;
        ex = dx * ey / dy;
        hx = 0.5f;
    }
    const float sx = ax - ex, sy = ay - ey, tx = bx + ex, ty = by + ey;
    // Each corner copies colour and code from its own end, so shading still runs along the line.
    auto at = [](const GlFlatVertex &from, float x, float y) {
        GlFlatVertex v = from;
        v.x = x;
        v.y = y;
        return v;
    };
    out[0] = at(a, sx - hx, sy - hy);
    out[1] = at(b, tx - hx, ty - hy);
    out[2] = at(a, sx + hx, sy + hy);
    out[3] = at(a, sx + hx, sy + hy);
    out[4] = at(b, tx - hx, ty - hy);
    out[5] = at(b, tx + hx, ty + hy);
}

// Decides whether a primitive is gated as backdrop. For untextured input the flat backdrop setting
// wins, then phase mode answers alone, and last comes the position test. xs must hold three
// values. On the render thread the s_rth variables are read in place of the service callbacks.
int bd_prim_gate(const float *xs, int textured) {
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    const GpuServices &S = g_gpu_services;
    const bool render_thread = rt_on_render_thread();
    if (!textured) {
        const int flat = render_thread ? s_rths_flat_bd
                                       : (S.gpu_ws_nw_flat_backdrop_enabled ? S.gpu_ws_nw_flat_backdrop_enabled() : 0);
        if (flat) return 1;
    }
    if (g_ws_bd_phase_mode) {
        if (render_thread) return s_rthx_prim ? s_rthx_backdrop : 0;
        return S.psx_ws_prim_in_backdrop ? S.psx_ws_prim_in_backdrop() : 0;
    }
    const int span = g_wide_w - 2 * g_wide_off, base = g_wide_cur_base, t = g_ws_bd_phase_thresh;
    if (span <= 0) return 0;
    const int tagged = render_thread ? s_rthx_tagged : (S.psx_ws_prim_is_tagged ? S.psx_ws_prim_is_tagged() : 0);
    if (tagged) return 0;
    const float lo = std::min({xs[0], xs[1], xs[2]}), hi = std::max({xs[0], xs[1], xs[2]});
    // Both ends must lie within the native span widened by the threshold. With a span of 320, base
    // 0 and threshold 16, x from -16 to 336 passes and 337 does not.
    if (lo < float(base - t)) return 0;
    return hi <= float(span + base + t) ? 1 : 0;
}

// ---- Draw state of a flush

void apply_psx_blend(int mode) {
    // 128/255 and 64/255 are exact steps of an 8-bit channel, whereas 0.5 and 0.25 fall between
    // two steps (127.5 and 63.75).
    const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
    const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
    p_glEnable(GL_BLEND);
    // The modes are B/2 + F/2, B + F, B - F and B + F/4, with B the stored and F the new colour.
    // Alpha is replaced, not blended. An opaque -1 would end up as mode 3 here, so callers test
    // for it first.
    switch (mode & 3) {
    case 0:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendColor(half, half, half, half);
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 1:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendColor(quarter, quarter, quarter, quarter);
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

void gl_mask_stencil(int mask_set) {
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    if (s_mask_check) {
        // Only pixels whose mask bit is clear are drawn; mask-set flips it on.
        p_glStencilFunc(GL_EQUAL, 0, 1);
        // The reference is 0, so GL_REPLACE could not set the bit. A pixel that passed has bit 0
        // clear, and inverting it under write mask 1 gives 1.
        p_glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        // Without the check each drawn pixel takes the new mask state, so a draw with mask_set 0
        // also clears the bit.
        p_glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void gl_flat_draw_state(int semi, int mask_set) {
    if (semi < 0)
        p_glDisable(GL_BLEND);
    else
        apply_psx_blend(semi);
    gl_mask_stencil(mask_set);
}

// Bloom-class marking writes stencil bit 1 only, colour untouched.
void bcls_begin() {
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDisable(GL_BLEND);
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// Mode 1 marks (reference 2), mode 2 clears (reference 0).
void bcls_pass(int mode, int additive) {
    p_glStencilFunc(GL_ALWAYS, mode == 1 ? 2 : 0, 0xFF);
    p_glUniform1i(s_geo_uBcls, mode);
    p_glUniform1i(s_geo_uBadd, additive);
}

// Undoes bcls_begin and puts blending and stencil back as the colour draw had them. The write mask
// must return to 1, or later draws would alter the bloom bit. Mask checking comes in as an
// argument here, not from s_mask_check.
void bcls_end_geo(int blend_mode, int mask_set, int mask_check) {
    p_glUniform1i(s_geo_uBcls, 0);
    p_glUniform1i(s_geo_uBadd, 0);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (blend_mode < 0)
        p_glDisable(GL_BLEND);
    else
        apply_psx_blend(blend_mode);
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    if (mask_check) {
        p_glStencilFunc(GL_EQUAL, 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        p_glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void gl_restore_draw_state() {
    p_glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- Flush

namespace {

// The widescreen pass of the batch just drawn into the scaled surface, with
// its program and vertex buffer still bound; `colour_and_bloom` draws it.
template <class Draw>
void flat_wide_pass(int n, int depth, int bloom, Draw &&colour_and_bloom) {
    const int semi = s_fb_semi, mask = s_fb_mask, gate = s_fb_gate;
    // Used when the wide surface gets nothing from this batch; the tiles still need it.
    // s_hq_depth_cur carries the depth mode into the enqueue call and is zero again afterwards.
    auto window_only = [&] {
        if (!s_hiw || s_hiw_tiles == 0) return;
        s_hq_depth_cur = depth;
        hiw_enqueue_geo(s_fb, n, semi, mask, 0, gate, bloom);
        s_hq_depth_cur = 0;
    };
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1 || n == 0) return window_only();
    float x0 = s_fb[0].x, x1 = x0, y0 = s_fb[0].y, y1 = y0;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, s_fb[i].x), x1 = std::max(x1, s_fb[i].x);
        y0 = std::min(y0, s_fb[i].y), y1 = std::max(y1, s_fb[i].y);
    }
    // The centre comes from the scaled surface under fast composition.
    if (!g_ws_bd_stretch_on && mirror_x_center_only(int(std::floor(x0)), int(std::ceil(x1)))) return window_only();
    if (!s_mask_check) wide_dirty_batch(x0, y0, x1, y1, gate);
    const bool triangles = s_fb_mode == GL_FB_TRIANGLES;
    bool queued = false;
    s_hq_depth_cur = depth;
    // Tiles take lines and triangles through the queue. Without the window only triangles may be
    // queued; what is not queued is drawn directly below.
    if (s_hiw && s_hiw_tiles > 0)
        queued = hiw_enqueue_geo(s_fb, n, semi, mask, 1, gate, bloom);
    else if (triangles && wide_queue_on() && !s_hiw && s_ws_ablate == 0)
        queued = hiw_enqueue_geo(s_fb, n, semi, mask, 1, gate, bloom);
    s_hq_depth_cur = 0;
    if (queued) return;
    s_bd_gate = gate;
    gl_perf_mirror_begin();
    wide_target_begin(wide_xoff(), s_geo_uXoff, s_geo_uXhalf);
    wide_set_bd_scale(s_geo_uXscale, s_geo_uXcenter);
    depth_apply_ex(depth, 0);
    if (s_ws_ablate != 2) {
        gl_flat_draw_state(semi, mask);
        if (!triangles) p_glLineWidth(float(std::max(s_out_scale, 1)));
        colour_and_bloom();
    }
    depth_restore_ex(depth, 0, n);
    // Scale 1 and centre 0 are the neutral values. They must be restored because uniforms stay
    // with the program for its next draw.
    p_glUniform1f(s_geo_uXscale, 1.0f);
    p_glUniform1f(s_geo_uXcenter, 0.0f);
    wide_target_end(s_geo_uXoff, s_geo_uXhalf);
    gl_perf_mirror_end();
}

}  // namespace

void flush_flat_batch_impl() {
    // Without tiles a line batch is not queued for the wide surface but drawn directly. Triangles
    // queued earlier are therefore replayed first, or they would land on top of the lines.
    if (s_fb_mode == GL_FB_LINES && !(s_hiw && s_hiw_tiles > 0) && s_hiw_queue_count > 0) {
        ++s_hiw_queue_flushes;
        gl_hiw_queue_replay_tail();
    }
    const int n = s_fb_n, lines = s_fbl_n;
    // The counts are cleared before any drawing, so a nested flush finds an empty batch. They are
    // cleared too when rasterising is off, which drops the vertices.
    s_fb_n = 0;
    s_fbl_n = 0;
    if (n == 0 || !s_raster_ok) return;
    wide_stencil_ready();
    bind_scaled_surface();
    gl_flat_draw_state(s_fb_semi, s_fb_mask);
    if (s_fb_mode == GL_FB_LINES) p_glLineWidth(float(s_hr_scale));
    p_glUseProgram(s_geo_prog);
    const int depth = s_fb_mode == GL_FB_TRIANGLES ? s_fb_depth : 0;
    depth_apply_ex(depth, 0);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    // With 12 vertices and 2 lines, the end points go to indices 12 to 15 and 16 vertices are
    // uploaded. The queue is later given only the first n, so the tiles see the quads.
    for (int i = 0; i < lines; ++i) {
        s_fb[n + 2 * i] = s_fbl[i][0];
        s_fb[n + 2 * i + 1] = s_fbl[i][1];
    }
    p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(std::size_t(n + 2 * lines) * sizeof(GlFlatVertex)), s_fb,
                   GL_STREAM_DRAW);
    auto draw = [&] {
        if (lines > 0)
            flat_batch_draw_hr_lines(n, lines);
        else
            p_glDrawArrays(s_fb_mode == GL_FB_LINES ? GL_LINES : GL_TRIANGLES, 0, n);
    };
    // The bloom class the queued copies replay with; -2 for no bloom-source passes.
    const int bloom = s_bcls_on && depth != 2 && !s_fg_drawing ? (lines > 0 ? -1 : s_fb_b3d) : -2;
    auto colour_and_bloom = [&] {
        draw();
        if (bloom > -2) bcls_geo_passes(s_fb_semi, s_fb_mask, s_mask_check, bloom, draw);
    };
    colour_and_bloom();
    depth_restore_ex(depth, 0, n);
    ++s_fb_draws;
    flat_wide_pass(n, depth, bloom, colour_and_bloom);
    gl_restore_draw_state();
}

void flush_line_batch() {
    if (s_fb_n == 0) return;
    batch_site_note(4883);
    flush_flat_batch_impl();
}

// Draws the batch in its original order but puts real lines in place of the line quads. With 21
// vertices and quads at 3 and 9, it draws triangles 0 to 2, then four line vertices from index 21,
// then triangles 15 to 20. Neighbouring quads are joined into one line call.
void flat_batch_draw_hr_lines(int first, int lines) {
    p_glLineWidth(float(s_hr_scale));
    int next = 0;
    for (int j = 0; j < lines;) {
        int k = j;
        while (k + 1 < lines && s_fbl_at[k + 1] == s_fbl_at[k] + 6) ++k;
        const int start = s_fbl_at[j];
        if (start > next) p_glDrawArrays(GL_TRIANGLES, next, start - next);
        p_glDrawArrays(GL_LINES, first + 2 * j, 2 * (k - j + 1));
        next = s_fbl_at[k] + 6;
        j = k + 1;
    }
    if (next < first) p_glDrawArrays(GL_TRIANGLES, next, first - next);
}

// ---- The untextured slots

namespace {

// Runs the software version if the route asks for it and returns whether the GPU should draw as
// well. The callers' lambdas capture by reference, so they must not outlive the call.
template <class F>
bool software_first(F &&draw) {
    const int route = gl_draw_route();
    if (route & GL_ROUTE_SOFTWARE) gl_software_step(draw);
    return s_raster_ok != 0 && (route & GL_ROUTE_GPU);
}

}  // namespace

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    if (software_first([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const u16 cs[3] = {colour, colour, colour};
        triangle_geometry(xs, ys, cs, 1);
    }
    // Reached whether or not the GPU drew, so the flags are cleared on the software route too.
    gl_clear_triangle_flags();
}

void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    if (software_first([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const u16 cs[3] = {c0, c1, c2};
        s_prim_shaded = 1;
        triangle_geometry(xs, ys, cs, 1);
        s_prim_shaded = 0;
    }
    gl_clear_triangle_flags();
}

namespace {

// A rectangle over the whole native display span is drawn over the whole
// width of the current wide surface, directly, instead of by the wide pass.
void full_width_band(int y, int h, u16 colour) {
    if (s_ws_ablate == 1) return;
    wide_stencil_ready();
    // Queued draws are older than this band and must reach the wide surface before it.
    gl_draw_queue_replay();
    if (!s_mask_check) wst_add(wide_slot_of(g_wide_cur), 0, y, g_wide_w, y + h);
    bind_scaled_surface();
    gl_perf_mirror_begin();
    if (g_wide_w > 0) {
        const int S = gl_out_scale(), semi = prim_semi();
        p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
        p_glViewport(0, 0, S * g_wide_w, S * VRAM_H);
        wide_band_scissor_x(0, g_wide_w);
        p_glUseProgram(s_geo_prog);
        gl_flat_draw_state(semi, s_mask_set);
        p_glUniform1f(s_geo_uShift, s_hiw ? s_shift_hi : s_shift_hr);
        p_glUniform1f(s_geo_uXoff, 0.0f);
        p_glUniform1f(s_geo_uXhalf, float(g_wide_w) * 0.5f);
        // Only the mask flag goes into the code; the band is flat and has no depth.
        const float code = float(s_mask_set ? 1 : 0), W = float(g_wide_w), top = float(y), bottom = float(y + h);
        const GlFlatVertex band[6] = {vertex(0, top, colour, code),    vertex(W, top, colour, code),
                                      vertex(0, bottom, colour, code), vertex(W, top, colour, code),
                                      vertex(0, bottom, colour, code), vertex(W, bottom, colour, code)};
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, sizeof band, band, GL_STREAM_DRAW);
        const auto draw = [] { p_glDrawArrays(GL_TRIANGLES, 0, 6); };
        draw();
        if (s_bcls_on && !s_fg_drawing) bcls_geo_passes(semi, s_mask_set, s_mask_check, 0, draw);
        // Back to the placement of the scaled surface, which the batches expect to find in the
        // program.
        p_glUniform1f(s_geo_uShift, s_shift_hr);
        p_glUniform1f(s_geo_uXoff, 0.0f);
        p_glUniform1f(s_geo_uXhalf, 512.0f);
        bind_scaled_surface();
    }
    gl_perf_mirror_end();
    gl_restore_draw_state();
}

}  // namespace

void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    if (!software_first([&] { sw_draw_flat_rect(x, y, w, h, colour); })) return;
    if (w <= 0 || h <= 0) return;
    const int span = g_wide_w - 2 * g_wide_off;
    // The rectangle must cover the native span from edge to edge. With base 0 and span 320, x = 0
    // and w = 320 qualify; x = 1 does not, however wide it is.
    const bool full_width = g_wide_cur && span > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= span;
    if (full_width) {
        // Older batches must be flushed before the suppress flag goes up, since the wide pass
        // reads it at flush time and would skip them.
        gl_break_flat(s_fb_mode == GL_FB_LINES ? 4883 : 5127);
        gl_break_textured(5128);
        s_wide_suppress = 1;
    }
    const u16 cs[3] = {colour, colour, colour};
    // A rectangle is never placed by the precise positions of a triangle.
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    triangle_geometry(xa, ya, cs, 0);
    triangle_geometry(xb, yb, cs, 0);
    if (!full_width) return;
    // The two triangles reach only the scaled surface.
    gl_break_flat(5136);
    // Cleared only after the flush above, so the two triangles stay off the wide surface and the
    // band alone paints it.
    s_wide_suppress = 0;
    full_width_band(y, h, colour);
}

void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    if (software_first([&] { sw_draw_line(x0, y0, x1, y1, colour); })) line_geometry(x0, y0, colour, x1, y1, colour);
}

void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (!software_first([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) return;
    s_prim_shaded = 1;
    line_geometry(x0, y0, c0, x1, y1, c1);
    s_prim_shaded = 0;
}
