// Frame generation between real presents: the held real frame, the evenly
// spaced ticks that draw and present the generated frames, their cost
// measured with GPU timer queries, the trips, and what the host reads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame_gen.h"
#include "gl_internal.h"

// The breaker, ceiling and cost estimator are set up lazily: each has an init flag, and the first
// use after the flag is cleared sets it up again.
FgBreaker s_fg_brk{};
FgCeiling s_fg_ceil{};
FgCostEstimator s_fg_cost{};
// s_fg_brk_init holds s_fg_method + 1 rather than a plain 1, so a change of method is noticed as
// well as a missing setup.
int s_fg_brk_init = 0, s_fg_ceil_init = 0, s_fg_cost_init = 0;
int s_fg_replay_objects_only = 0, s_fg_reprojected_now = 0, s_fg_src_older = 0;
u64 s_fg_last_gen_ns = 0;
double s_fg_gen_cpu_ms = 0, s_fg_gen_gpu_ms = 0, s_fg_match_ms = 0;
u64 s_fg_generated = 0, s_fg_real_presents = 0, s_fg_skip_unplaced = 0, s_fg_end_ahead = 0, s_fg_end_bp = 0,
    s_fg_end_phase = 0;
u32 s_fg_trips_late = 0, s_fg_trips_backed = 0;
// Only the pointer is kept, and the JSON report reads it later, so a reason given to fg_trip must
// outlive the call, as a string literal does.
const char *s_fg_last_trip = "";
FgCamFit s_fg_fit{};
std::vector<FgVertPlace> s_fg_places;
std::vector<u8> s_fg_real_p;
GLuint s_fg_gen_tex = 0, s_fg_gen_rb = 0, s_fg_gen_fbo = 0;
int s_fg_gen_scale = 0;
GLuint s_fg_wgen_tex = 0, s_fg_wgen_rb = 0, s_fg_wgen_fbo = 0;
int s_fg_wgen_scale = 0, s_fg_wgen_w = 0;

namespace {

// A time on the rt_now_ns clock; 0 means no hold.
std::atomic<u64> s_fg_hold_until{0};
std::atomic<const char *> s_fg_last_hold{""};
// s_fg_seq guards the pair s_fg_measured and s_fg_cost_ns: it is odd while the two are being
// changed and even when they belong together.
std::atomic<u64> s_fg_seq{0}, s_fg_measured{0}, s_fg_cost_ns{0};
// Atomic copies of s_fg_generated and s_fg_real_presents, from which the host's count calls read.
std::atomic<u64> s_fg_pub_gen{0}, s_fg_pub_real{0};
std::atomic<double> s_fg_cost_avg{0};

// The real-frame capture: the composed window of the held real frame.
GLuint s_fg_cap_tex = 0, s_fg_cap_fbo = 0;
int s_fg_cap_w = 0, s_fg_cap_h = 0;

// GPU timer queries of generated frames: a ring of four.
GLuint s_fg_q[4] = {};
// The CPU time of the frame timed by the query in the same ring slot, kept until its GPU result
// arrives.
u64 s_fg_q_cpu[4] = {};
// Head and tail only count up between resets, and modulo 4 gives the slot; head minus tail is the
// number of queries still waiting for a result.
u64 s_fg_q_head = 0, s_fg_q_tail = 0;
// s_fg_q_ok is -1 until the entry points have been looked for, then 1 or 0. s_fg_q_open tells
// fgt_query_end whether the matching begin really started a query.
int s_fg_q_ok = -1, s_fg_q_open = 0;
u64 s_fg_bp_events_seen = 0;

double fgt_now_s() { return double(rt_now_ns()) * 1e-9; }

void fgt_ceiling_ready() {
    if (s_fg_ceil_init) return;
    fg_ceiling_init(&s_fg_ceil, 15, 2);
    s_fg_ceil_init = 1;
}

// Deletes a generation copy and forgets its names.
void fgt_free_copy(GLuint *tex, GLuint *rb, GLuint *fbo) {
    // Names that are 0 are skipped and all three end as 0, so a second call on the same copy does
    // nothing.
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
    if (*tex) p_glDeleteTextures(1, tex);
    *tex = *rb = *fbo = 0;
}

// Ends the series by showing the held real frame. With s_fg_pending at 0, fg_tick has nothing more
// to do until a new series is set up.
void fgt_end_series() {
    s_fg_pending = 0;
    fg_present_real();
}

// Ends a series early. It counts as flushed only if generated frames were still to come: with
// s_fg_n at 3 and s_fg_k at 2 it counts, with s_fg_k at 4 only the real frame was left and it does
// not.
void fgt_flush_and_end() {
    if (s_fg_k <= s_fg_n) ++s_fg_flushed;
    fgt_end_series();
}

int fgt_queries_usable() {
    if (s_fg_q_ok < 0) {
        s_fg_q_ok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v ? 1 : 0;
        if (s_fg_q_ok) p_glGenQueries(4, s_fg_q);
    }
    return s_fg_q_ok;
}

// With four results outstanding, for example head 6 and tail 2, the next slot still belongs to an
// unread query, so this frame goes untimed instead of overwriting it.
void fgt_query_begin() {
    s_fg_q_open = 0;
    if (!fgt_queries_usable() || s_fg_q_head - s_fg_q_tail >= 4) return;
    p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_q_head % 4]);
    s_fg_q_open = 1;
}

// Closes the query and queues its slot for fg_collect_costs. Without an open query only the
// displayed CPU figure is updated and the cost estimator gets no sample.
void fgt_query_end(u64 cpu_ns) {
    if (!s_fg_q_open) {
        s_fg_gen_cpu_ms = double(cpu_ns) * 1e-6;
        return;
    }
    p_glEndQuery(GL_TIME_ELAPSED);
    s_fg_q_cpu[s_fg_q_head % 4] = cpu_ns;
    ++s_fg_q_head;
    s_fg_q_open = 0;
}

// The overlays of the held real present ride along on the generated frame.
void fgt_overlays_from_held() {
    // Cleared first, so that when the held present is too short to contain a head, no overlay from
    // an earlier present remains.
    s_rth_ov = RthOverlay{};
    if (s_fg_real_p.size() >= sizeof(RthPresentHead)) rth_overlay_take(s_fg_real_p.data());
}

// The drawing state a generated frame changes and gives back.
struct FgSavedState {
    FgListState list;
    // Kept beside the list state because that records only whether a wide surface was current, not
    // which one.
    GLuint wide_cur;
    int dither, pc_valid, pq_valid, pz_valid, uv_valid, depth_used;
};

FgSavedState fgt_save_state() {
    FgSavedState s{};
    s.list = FgListState{s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y, s_tw_off_x,
                         s_tw_off_y, s_mod_r, s_mod_g, s_mod_b, s_mod_raw, s_area_x1, s_area_y1, s_area_x2,
                         s_area_y2, s_off_x, s_off_y, g_wide_cur ? 1 : 0, g_wide_cur_base, s_view_enabled,
                         s_view_shift, s_view_pad_left, s_view_pad_right, s_rths_flat_bd, s_rths_vp_w,
                         s_rths_bg_full};
    s.wide_cur = g_wide_cur;
    s.dither = s_dither_bit;
    s.pc_valid = s_pc_valid, s.pq_valid = s_pq_valid, s.pz_valid = s_pz_valid, s.uv_valid = s_projected_uv_valid;
    s.depth_used = s_depth_used;
    return s;
}

// The list state goes first because it runs the backend's setters; the plain assignments after it
// then have the last word on the wide surface and the valid flags.
void fgt_restore_state(const FgSavedState &s) {
    fg_apply_list_state(s.list);
    g_wide_cur = s.wide_cur;
    g_wide_cur_base = s.list.wide_base;
    s_dither_bit = s.dither;
    s_pc_valid = s.pc_valid, s_pq_valid = s.pq_valid, s_pz_valid = s.pz_valid, s_projected_uv_valid = s.uv_valid;
    s_depth_used = s.depth_used;
}

// Sum of the screen area of newer's unkeyed, drawn-after-the-first-keyed
// triangles that reprojection cannot place, over the largest view's area.
double fgt_unplaced_share(const FgPrimList &prims) {
    double largest = 0, sum = 0;
    for (u32 v = 0; v < std::min<u32>(s_fg_fit.view_count, 4); ++v) {
        const float *a = s_fg_fit.views[v].area;
        largest = std::max(largest, double(a[2] - a[0]) * double(a[3] - a[1]));
    }
    // Without a view of positive area there is nothing to measure against, and the frame counts as
    // fully placed.
    if (largest <= 0) return 0;
    bool keyed_seen = false;
    for (u32 i = 0; i < prims.count; ++i) {
        const FgPrim &p = prims.items[i];
        const bool keyed = p.keys[0] || p.keys[1] || p.keys[2];
        if (keyed) {
            keyed_seen = true;
            continue;
        }
        // Unkeyed triangles ahead of the first keyed one in drawing order do not count.
        if (!keyed_seen) continue;
        const float x0 = std::min({p.sx[0], p.sx[1], p.sx[2]}), x1 = std::max({p.sx[0], p.sx[1], p.sx[2]});
        const float y0 = std::min({p.sy[0], p.sy[1], p.sy[2]}), y1 = std::max({p.sy[0], p.sy[1], p.sy[2]});
        const float w = x1 - x0, h = y1 - y0;
        // Elements 2, 5 and 8 are the third camera coordinate of the three corners; one corner
        // below 1 is enough to count the triangle whatever its size.
        const bool near = p.cam[2] < 1 || p.cam[5] < 1 || p.cam[8] < 1;
        // Small or thin triangles are let through: one of 100 by 10 is not counted, one of 40 by
        // 30 is. Half the cross product of two edges is the area, so a right triangle of 40 by 30
        // adds 600, which over a 320 by 240 view is a share of about 0.008.
        if (near || w > 160 || h > 120 || (w >= 24 && h >= 24))
            sum += std::fabs(double((p.sx[1] - p.sx[0]) * (p.sy[2] - p.sy[0]) - (p.sx[2] - p.sx[0]) * (p.sy[1] - p.sy[0]))) * 0.5;
    }
    return sum / largest;
}

// The environment is read on the first call only, since the result is then never negative.
// Missing, negative or non-numeric text gives 0.02, while an explicit 0 is accepted and lets no
// counted triangle through.
double fgt_max_unplaced() {
    static double limit = -1;
    if (limit < 0) {
        const char *text = std::getenv("PSX_FG_MAX_UNPLACED");
        char *end = nullptr;
        const double v = text ? std::strtod(text, &end) : 0;
        limit = text && end != text && v >= 0 ? v : 0.02;
    }
    return limit;
}

// The strips along each view's edges that the moved picture uncovered show
// the real frame. Views are in display columns; `lo` and `hi` clip them, and
// `x` is where display column 0 lies in the two surfaces.
void fgt_fill_borders(GLuint real, GLuint generated, int x, int y, int lo, int hi, int h, int S) {
    const FgMargins &m = fg_replay_margins();
    for (u32 v = 0; v < std::min<u32>(s_fg_fit.view_count, 4); ++v) {
        const float *a = s_fg_fit.views[v].area;
        // Rounding outwards keeps partly covered edge pixels inside the view before it is clipped
        // to the picture.
        const int x0 = std::max(lo, int(std::floor(a[0]))), y0 = std::max(0, int(std::floor(a[1])));
        const int x1 = std::min(hi, int(std::ceil(a[2]))), y1 = std::min(h, int(std::ceil(a[3])));
        const int vw = x1 - x0, vh = y1 - y0;
        if (vw <= 0 || vh <= 0) continue;
        int side[4];
        for (int k = 0; k < 4; ++k) {
            const float e = m.w[v][k];
            // One pixel more than the rounded margin is taken, limited to the view: a margin of
            // 2.3 gives 4 pixels. Odd k are the top and bottom strips, limited by the height; even
            // k are left and right, limited by the width.
            side[k] = e > 0 ? std::min(int(std::ceil(e)) + 1, k % 2 ? vh : vw) : 0;
        }
        const int strips[4][4] = {{x0, y0, side[0], vh},
                                  {x0, y0, vw, side[1]},
                                  {x1 - side[2], y0, side[2], vh},
                                  {x0, y1 - side[3], vw, side[3]}};
        // Sides without a margin give empty rectangles, which fg_blit2 ignores. The strips may
        // overlap in the corners, which is harmless because they copy the same pixels from the
        // same place.
        for (const auto &r : strips)
            fg_blit2(real, generated, (x + r[0]) * S, (y + r[1]) * S, (x + r[0]) * S, (y + r[1]) * S, r[2] * S,
                     r[3] * S);
    }
}

// Draws and presents generated frame k at phase; 0 when it was skipped.
int fgt_draw_generated(double phase) {
    const u64 t0 = rt_now_ns();
    rthf_pause();
    // The destructor resumes on every way out, including the early returns below.
    struct Resume {
        ~Resume() { rthf_resume(); }
    } resume;
    // The checks that can refuse the frame all come before fgt_query_begin and the first change to
    // the surfaces, so a return here leaves no open query and nothing to restore. A new check
    // belongs above that point too.
    if (s_hiw || s_fg_pa < 0 || s_fg_pb < 0) return 0;
    const FgListInfo &older = s_fg_l[s_fg_pa], &newer = s_fg_l[s_fg_pb];
    const bool wide = newer.wide != 0;
    if (!fg_surfaces_ensure(wide)) return 0;
    // When the warp's resources cannot be had, the method itself falls back to 0 for the following
    // frames, and fg_breaker_ready then picks that method's settings.
    if (s_fg_method == 1 && !s_rp_wprog && !rp_resources()) s_fg_method = 0;
    if (!older.valid || !newer.valid) return 0;
    // Both lists must show the same column and size, because a single rectangle is used below for
    // saving, drawing and restoring.
    if (older.x != newer.x || older.w != newer.w || older.h != newer.h) return 0;
    // A wide frame is drawn on the surface of its display start, as wide as it was presented.
    const int slot = wide ? wide_slot_of_base(newer.x) : -1;
    if (wide && (slot < 0 || newer.wide_w != g_wide_w || older.wide_w != newer.wide_w)) return 0;
    // Too much of the picture would stay unplaced by the warp. fg_tick still moves on to the next
    // slot, so the picture already on screen simply stays up longer.
    if (s_fg_method == 1 && s_fg_fit.ok && fgt_unplaced_share(s_fg_list[s_fg_pb].prims) > fgt_max_unplaced()) {
        ++s_fg_skip_unplaced;
        return 0;
    }
    fgt_query_begin();
    fgt_overlays_from_held();
    // Work still batched or queued belongs to the real picture. It has to reach the surfaces
    // before they are copied, or it would be missing from the copy and mix with the generated
    // frame.
    gl_break_flat(10740);
    gl_break_textured(10741);
    if (s_up_nrects > 0) flush_cpu_upload();
    gl_draw_queue_replay();
    const FgSavedState saved = fgt_save_state();
    const int S = std::max(1, s_hr_scale);
    const int x = newer.x, y = newer.y, w = newer.w, h = newer.h;
    const GLuint wide_fbo = wide ? s_wide_fbo[slot] : 0;
    const int ww = wide ? g_wide_w : 0, off = wide ? g_wide_off : 0;
    // The generated frame is drawn over the displayed region, which the
    // generation copies keep and give back once it is shown; a wide surface
    // is completed with its centre first.
    fg_blit2(s_hr_fbo, s_fg_gen_fbo, x * S, y * S, x * S, y * S, w * S, h * S);
    if (wide) {
        wide_blit_center(wide_fbo, x);
        fg_blit2(wide_fbo, s_fg_wgen_fbo, 0, y * S, 0, y * S, ww * S, h * S);
    }
    s_fg_drawing = 1;
    // t runs from the other list at 0 to the source list at 1. At phase 0.25 the newer list as
    // source gives 0.25, while the older one as source gives 0.75, counted back from the newer.
    const int source = s_fg_src_older ? s_fg_pa : s_fg_pb, other = s_fg_src_older ? s_fg_pb : s_fg_pa;
    const double t = s_fg_src_older ? 1.0 - phase : phase;
    int reprojected = 0;
    if (s_fg_method == 1) {
        reprojected = wide ? fg_reproject(source, other, t, wide_fbo, 0, y, ww, h, float(off), S)
                           : fg_reproject(source, other, t, s_hr_fbo, x, y, w, h, 0.0f, S);
        if (reprojected && wide) {
            // The present takes the centre from the scaled surface.
            fg_blit2(wide_fbo, s_hr_fbo, off * S, y * S, x * S, y * S, (ww - 2 * off) * S, h * S);
        } else if (!reprojected) {
            // A failed warp may have left another real image: the newer one is redrawn.
            fg_blit2(s_fg_gen_fbo, s_hr_fbo, x * S, y * S, x * S, y * S, w * S, h * S);
            if (wide) fg_blit2(s_fg_wgen_fbo, wide_fbo, 0, y * S, 0, y * S, ww * S, h * S);
        }
    }
    s_fg_reprojected_now = reprojected;
    // Set for this one replay and cleared right after it; without a successful warp the replay is
    // not limited by it.
    s_fg_replay_objects_only = reprojected;
    // The redrawn texture pages are not the guest's: nothing of them is dumped.
    const auto suppress = gl_services().gpu_hd_textures_suppress_dumps;
    if (suppress) suppress(1);
    fg_replay(other, source, t, wide_fbo);
    if (suppress) suppress(0);
    s_fg_replay_objects_only = 0;
    s_fg_drawing = 0;
    // The copies still hold the picture from before the drawing, so they can serve as the real
    // frame here. This has to come after the replay, which could draw over the strips, and before
    // the present.
    fgt_fill_borders(s_fg_gen_fbo, s_hr_fbo, x, y, 0, w, h, S);
    if (wide) fgt_fill_borders(s_fg_wgen_fbo, wide_fbo, off, y, -off, w + off, h, S);

    // Swap time is taken out of the measured cost below, as waiting in the swap is not work of the
    // generated frame. A frame that took 9 ms with 6 ms of swapping is recorded as 3 ms.
    const u64 swaps0 = s_rthf_swap_ns;
    s_fg_presenting = 1;
    if (wide)
        gl_present_wide_again(x, y, h, newer.linear);
    else
        gl_present_vram_again(x, y, w, h, newer.linear, newer.force43);
    s_fg_presenting = 0;
    s_rth_ov.active = 0;
    // Puts the saved picture back, so later drawing continues on what was there before the
    // generated frame.
    fg_blit2(s_fg_gen_fbo, s_hr_fbo, x * S, y * S, x * S, y * S, w * S, h * S);
    if (wide) {
        fg_blit2(s_fg_wgen_fbo, wide_fbo, 0, y * S, 0, y * S, ww * S, h * S);
        // Colour came back; the mask stencil follows it at the next rebuild.
        wst_add(slot, 0, y, ww, y + h);
    }
    fgt_restore_state(saved);
    const u64 spent = rt_now_ns() - t0, swap = s_rthf_swap_ns - swaps0;
    fgt_query_end(spent > swap ? spent - swap : 0);
    ++s_fg_generated;
    s_fg_pub_gen.store(s_fg_generated, std::memory_order_relaxed);
    // fg_tick uses this time to tell whether a frame was generated within the last half second.
    s_fg_last_gen_ns = rt_now_ns();
    return 1;
}

}  // namespace

// Applies a recorded state to the GL backend and, for blending, texture window and modulation, to
// the software rasteriser as well, so the two do not drift apart.
void fg_apply_list_state(const FgListState &s) {
    GL_BACKEND.wide_set_view(s.view_enabled, s.shift, s.pad_left, s.pad_right);
    s_semi_en = s.semi_en, s_semi_mode = s.semi_mode;
    sw_set_semi_transparency(s.semi_en, s.semi_mode);
    GL_BACKEND.set_mask_bits(s.mask_set, s.mask_check);
    s_tw_mask_x = s.tw_mask_x, s_tw_mask_y = s.tw_mask_y, s_tw_off_x = s.tw_off_x, s_tw_off_y = s.tw_off_y;
    // Four fields of five bits each: mask x from bit 0, mask y from 5, offset x from 10, offset y
    // from 15. Mask x 3 with offset y 1 gives 3 + 32768 = 32771. Each value must stay below 32 or
    // it runs into its neighbour.
    sw_set_texture_window(u32(s.tw_mask_x) | u32(s.tw_mask_y) << 5 | u32(s.tw_off_x) << 10 | u32(s.tw_off_y) << 15);
    s_mod_r = s.mod_r, s_mod_g = s.mod_g, s_mod_b = s.mod_b, s_mod_raw = s.mod_raw;
    sw_set_color_modulation(s.mod_r, s.mod_g, s.mod_b, s.mod_raw);
    GL_BACKEND.set_draw_area(s.area_x1, s.area_y1, s.area_x2, s.area_y2);
    GL_BACKEND.set_draw_offset(s.off_x, s.off_y);
    s_rths_flat_bd = s.flat_backdrop, s_rths_vp_w = s.viewport_w, s_rths_bg_full = s.full_bg;
}

// Copies colour only, at equal size. A blit is clipped by the scissor test, hence the disable. On
// return the scissor is off and both framebuffer bindings are 0, so callers that go on drawing
// must set their own.
void fg_blit2(GLuint from, GLuint to, int sx, int sy, int tx, int ty, int w, int h) {
    if (w <= 0 || h <= 0) return;
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, tx, ty, tx + w, ty + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void fg_surface_warm(GLuint framebuffer) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glClearDepth(1.0);
    // glClear obeys the depth and stencil write masks, so both are opened first or those parts
    // could keep their old contents.
    p_glDepthMask(GL_TRUE);
    p_glStencilMask(0xFF);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glFlush();
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The estimator is told to expect at least two more cold frames, so the first uses of a new
    // surface are not taken as normal cost. A larger remaining number is kept.
    if (s_fg_cost_init) s_fg_cost.cold_remaining = std::max(s_fg_cost.cold_remaining, 2);
}

// Makes the generation copies fit the current scale and returns 1 when they can be used. The wide
// copy is looked at only when asked for; after a failed allocation the next call tries again.
int fg_surfaces_ensure(int wide) {
    if (!s_ctx || !s_raster_ok) return 0;
    const int scale = std::max(1, s_hr_alloc);
    if (!s_fg_gen_fbo || s_fg_gen_scale != scale) {
        fgt_free_copy(&s_fg_gen_tex, &s_fg_gen_rb, &s_fg_gen_fbo);
        s_fg_gen_scale = 0;
        if (!hr_alloc_surface(scale, &s_fg_gen_tex, &s_fg_gen_rb, &s_fg_gen_fbo)) return 0;
        s_fg_gen_scale = scale;
        fg_surface_warm(s_fg_gen_fbo);
    }
    if (!wide) return 1;
    // The wide copy is as wide as the surfaces and at their scale.
    const int wide_scale = gl_out_scale();
    // A change of either scale or width makes the wide copy unusable, as the blits copy between
    // surfaces without scaling.
    if (s_fg_wgen_fbo && s_fg_wgen_scale == wide_scale && s_fg_wgen_w == g_wide_w) return 1;
    fgt_free_copy(&s_fg_wgen_tex, &s_fg_wgen_rb, &s_fg_wgen_fbo);
    s_fg_wgen_scale = s_fg_wgen_w = 0;
    if (g_wide_w <= 0 ||
        !gl_alloc_surface(wide_scale * g_wide_w, wide_scale * VRAM_H, 0, &s_fg_wgen_tex, &s_fg_wgen_rb, &s_fg_wgen_fbo))
        return 0;
    s_fg_wgen_scale = wide_scale, s_fg_wgen_w = g_wide_w;
    fg_surface_warm(s_fg_wgen_fbo);
    return 1;
}

// Resets everything tied to the context. The query counters must go back with the names, or
// fg_collect_costs would ask for results of queries that no longer exist, and a pending series
// would want to present a capture that is gone.
void fg_release_gl() {
    if (s_ctx) {
        rp_free();
        fg_surfaces_free();
    }
    // The queries go with the context; the next one makes its own queries and
    // records its own lists.
    std::memset(s_fg_q, 0, sizeof s_fg_q);
    s_fg_q_ok = -1;
    s_fg_q_head = s_fg_q_tail = 0;
    s_fg_q_open = 0;
    s_fg_pending = 0;
    s_fg_real_kept = s_fg_capture_real = 0;
    for (FgListInfo &l : s_fg_l) l.valid = 0;
    s_fg_have_last = 0;
}

void fg_surfaces_free() {
    fgt_free_copy(&s_fg_gen_tex, &s_fg_gen_rb, &s_fg_gen_fbo);
    fgt_free_copy(&s_fg_wgen_tex, &s_fg_wgen_rb, &s_fg_wgen_fbo);
    if (s_fg_cap_fbo) p_glDeleteFramebuffers(1, &s_fg_cap_fbo);
    if (s_fg_cap_tex) p_glDeleteTextures(1, &s_fg_cap_tex);
    s_fg_cap_tex = s_fg_cap_fbo = 0;
    s_fg_gen_scale = s_fg_wgen_scale = s_fg_wgen_w = s_fg_cap_w = s_fg_cap_h = 0;
}

// Makes a texture with a single level; the nearest minification filter is what makes it complete
// without mipmaps. Unit 0 is left active with no 2D texture bound.
GLuint fg_texture(int w, int h, GLenum internal_format, GLenum format, GLenum type) {
    GLuint texture = 0;
    p_glGenTextures(1, &texture);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, format, type, nullptr);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Copies the window's back buffer, so it must run after the real frame is composed and before the
// swap, which leaves the back buffer undefined. Returns 0 without a window of positive size.
int fg_capture_window() {
    int W = 0, H = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &W, &H);
    if (W <= 0 || H <= 0) return 0;
    // The texture is remade only when the window's pixel size changes; the recorded size is
    // updated last, after the framebuffer was made.
    if (!s_fg_cap_tex || W != s_fg_cap_w || H != s_fg_cap_h) {
        if (s_fg_cap_tex) p_glDeleteTextures(1, &s_fg_cap_tex);
        s_fg_cap_tex = fg_texture(W, H, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        if (s_fg_cap_fbo) p_glDeleteFramebuffers(1, &s_fg_cap_fbo);
        s_fg_cap_fbo = 0;
        if (!make_fbo(&s_fg_cap_fbo, s_fg_cap_tex, 0)) return 0;
        s_fg_cap_w = W, s_fg_cap_h = H;
    }
    fg_blit2(0, s_fg_cap_fbo, 0, 0, 0, 0, W, H);
    s_fg_real_kept = 1;
    return 1;
}

void fg_present_real() {
    if (!s_fg_real_kept) return;
    // Cleared before presenting, so each capture is shown at most once however many paths end the
    // series.
    s_fg_real_kept = 0;
    int W = 0, H = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &W, &H);
    if (s_ctx && s_fg_cap_fbo && W > 0 && H > 0) {
        // After a resize the old capture does not match the window. The rest is cleared to black
        // and the common part copied unscaled: a 1280 by 720 capture in a 1600 by 900 window fills
        // 1280 by 720 from the lower left corner.
        if (W != s_fg_cap_w || H != s_fg_cap_h) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            p_glDisable(GL_SCISSOR_TEST);
            p_glViewport(0, 0, W, H);
            p_glClearColor(0, 0, 0, 1);
            p_glClear(GL_COLOR_BUFFER_BIT);
        }
        fg_blit2(s_fg_cap_fbo, 0, 0, 0, 0, 0, std::min(W, s_fg_cap_w), std::min(H, s_fg_cap_h));
        gl_present_shot();
        gl_swap_now();
    }
    ++s_fg_real_presents;
    s_fg_pub_real.store(s_fg_real_presents, std::memory_order_relaxed);
    s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

// Sets the breaker up for the current method and does nothing while the method stays the same.
// Going from method 0 to 1 changes the expected value from 1 to 2, which starts a fresh breaker.
void fg_breaker_ready() {
    if (s_fg_brk_init == s_fg_method + 1) return;
    if (s_fg_method == 1)
        fg_breaker_init(&s_fg_brk, 0.1, 1, 1);
    else
        fg_breaker_init(&s_fg_brk, 0.5, 8, 2);
    s_fg_brk_init = s_fg_method + 1;
}

void fg_trip(const char *reason) {
    fg_breaker_ready();
    // Only the first letter decides the counter: a reason starting with g counts as late, anything
    // else, null included, as backed up.
    if (reason && reason[0] == 'g')
        ++s_fg_trips_late;
    else
        ++s_fg_trips_backed;
    s_fg_last_trip = reason ? reason : "";
    const double now = fgt_now_s();
    fg_breaker_trip(&s_fg_brk, now, reason);
    fgt_ceiling_ready();
    // The ceiling is told how many generated frames were being attempted: those of the running
    // series, or of the last one when none is pending.
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now);
}

// Reads finished queries, oldest first, without waiting for the GPU, and feeds their cost to the
// estimator.
void fg_collect_costs(double budget) {
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2, 16);
        s_fg_cost_init = 1;
    }
    while (s_fg_q_ok == 1 && s_fg_q_tail < s_fg_q_head) {
        const GLuint q = s_fg_q[s_fg_q_tail % 4];
        GLuint64 available = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &available);
        // Queries finish in the order they were issued, so the first unfinished one ends the loop.
        // Asking for its result anyway would block until the GPU is done.
        if (!available) break;
        GLuint64 gpu_ns = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu_ns);
        const u64 cpu_ns = s_fg_q_cpu[s_fg_q_tail % 4];
        ++s_fg_q_tail;
        // CPU and GPU work overlap, so the longer of the two is the cost, not the sum: 2 ms of CPU
        // and 3 ms of GPU give 0.003 s.
        const double cost = double(std::max<u64>(cpu_ns, gpu_ns)) * 1e-9;
        s_fg_cost.spike_clamp = s_fg_method == 1;
        fg_cost_add(&s_fg_cost, cost, budget);
        s_fg_cost_avg.store(s_fg_cost.average, std::memory_order_relaxed);
        // The first increment makes the sequence odd, the second even again; both totals must
        // change between them.
        s_fg_seq.fetch_add(1);
        s_fg_measured.fetch_add(1, std::memory_order_relaxed);
        s_fg_cost_ns.fetch_add(u64(cost * 1e9), std::memory_order_relaxed);
        s_fg_seq.fetch_add(1);
        s_fg_gen_cpu_ms = double(cpu_ns) * 1e-6;
        s_fg_gen_gpu_ms = double(gpu_ns) * 1e-6;
    }
}

double fg_cost_average() { return s_fg_cost_avg.load(std::memory_order_relaxed); }

u64 fg_hold_until() { return s_fg_hold_until.load(std::memory_order_relaxed); }

// Clearing the init flags makes the breaker and ceiling start afresh on next use. The current
// event count becomes the baseline, so backpressure from before the reset does not end the first
// new series.
void fg_run_reset() {
    s_fg_brk_init = s_fg_ceil_init = 0;
    s_fg_last_gen_ns = 0;
    s_fg_hold_until.store(0);
    s_fg_q_ok = -1;
    s_fg_q_head = s_fg_q_tail = 0;
    s_fg_q_open = 0;
    s_fg_bp_events_seen = rt_backpressure_events();
    s_fg_real_kept = 0;
}

// Takes one step of the series and returns the time of the next, or 0 when nothing is pending.
// With s_fg_n at 2, the due ticks at s_fg_k 1 and 2 draw generated frames, and the one at 3 shows
// the real frame.
u64 fg_tick(void *, u64 now) {
    if (!s_fg_pending) return 0;
    // A forced run skips all checks for waiting frames and backpressure.
    if (!s_fg_force) {
        const u64 events = rt_backpressure_events();
        const bool new_bp = events != s_fg_bp_events_seen;
        s_fg_bp_events_seen = events;
        const int ahead = rt_frames_ahead();
        const bool recent = s_fg_last_gen_ns && now - s_fg_last_gen_ns < 500000000ull;
        if (ahead > 0) {
            // Two or more frames waiting shortly after a generated one lowers the ceiling's
            // opinion of this many frames; new backpressure is excluded here.
            if (!new_bp && ahead >= 2 && recent) {
                ++s_fg_trip_behind;
                fgt_ceiling_ready();
                fg_ceiling_trip(&s_fg_ceil, s_fg_n, double(now) * 1e-9);
            }
            // Once only the real frame is left there is nothing to cut short, and it still waits
            // for its due time below.
            if (s_fg_k <= s_fg_n) {
                if (new_bp)
                    ++s_fg_end_bp;
                else
                    ++s_fg_end_ahead;
                fgt_flush_and_end();
                return 0;
            }
        } else if (new_bp) {
            ++s_fg_end_bp;
            fgt_flush_and_end();
            return 0;
        }
    }
    if (now < s_fg_due) return s_fg_due;
    if (s_fg_k > s_fg_n) {
        fgt_end_series();
        return 0;
    }
    const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
    // No usable position between the two frames: the series ends with the real frame at once.
    if (phase <= 0) {
        ++s_fg_end_phase;
        fgt_flush_and_end();
        return 0;
    }
    // The result is ignored on purpose of the schedule: a skipped frame uses up its slot, so the
    // real frame is not moved.
    fgt_draw_generated(phase);
    ++s_fg_k;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}

// ---- What the host reads and sets

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    // These plain doubles are shared with other threads, so they are written and read through the
    // atomic builtins.
    __atomic_store(&s_fg_refresh_hz, &refresh_hz, __ATOMIC_RELAXED);
    // A rate of 1 or less leaves the previous one in place.
    if (guest_hz > 1) __atomic_store(&s_fg_guest_hz, &guest_hz, __ATOMIC_RELAXED);
}

// Asks for a pause in generation. With method 1, kind 1 is ignored and the other kinds are cut to
// 0.05 s; a time of 0 or less becomes 0.1 s.
void gl_renderer_frame_gen_hold(int kind, double seconds) {
    if (!s_fg_on) return;
    const int reproject = s_fg_method == 1;
    const char *reason;
    if (kind == 1) {
        if (reproject) return;
        reason = "dynres over budget";
    } else {
        reason = "dynres stepped down";
        if (reproject) seconds = std::min(seconds, 0.05);
    }
    if (seconds <= 0) seconds = 0.1;
    const u64 until = rt_now_ns() + u64(seconds * 1e9);
    u64 current = s_fg_hold_until.load();
    // The hold can only be extended: with 200 ms still to run, a request for 50 ms changes
    // nothing. A failed exchange reloads current, so the comparison is made again with the other
    // thread's value.
    while (until > current && !s_fg_hold_until.compare_exchange_weak(current, until)) {
    }
    s_fg_last_hold.store(reason);
}

const char *fg_last_hold() { return s_fg_last_hold.load(); }

void gl_renderer_frame_gen_counts(u64 *generated, u64 *real) {
    if (generated) *generated = s_fg_pub_gen.load(std::memory_order_relaxed);
    if (real) *real = s_fg_pub_real.load(std::memory_order_relaxed);
}

void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    u64 m = 0, c = 0;
    for (;;) {
        const u64 before = s_fg_seq.load();
        // Odd means the totals are being changed. An even value that is the same before and after
        // the reads proves that both belong together.
        if (before & 1) continue;
        m = s_fg_measured.load();
        c = s_fg_cost_ns.load();
        if (s_fg_seq.load() == before) break;
    }
    // Read outside the guarded pair. It can be ahead of the measured count, as GPU results come in
    // later and some frames are not timed.
    if (generated) *generated = s_fg_pub_gen.load(std::memory_order_relaxed);
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
}

// The share of a flip period that real frames may use once the generated ones are paid for; 1
// whenever generation is off, held or lacks figures to calculate with.
double gl_renderer_frame_gen_real_share() {
    if (!s_fg_on || !s_rth_on || rt_on_render_thread() || rt_held()) return 1;
    double guest = 0, refresh = 0;
    __atomic_load(&s_fg_guest_hz, &guest, __ATOMIC_RELAXED);
    __atomic_load(&s_fg_refresh_hz, &refresh, __ATOMIC_RELAXED);
    const int vblanks = __atomic_load_n(&s_fg_flip_vb, __ATOMIC_RELAXED);
    // Length of one flip in seconds: 2 vblanks at 60 Hz are 0.0333; an unset guest rate counts as
    // 59.94.
    const double p = double(vblanks) / (guest > 1 ? guest : 59.94);
    const double average = fg_cost_average();
    if (p <= 0 || refresh <= 0 || vblanks <= 1 || average <= 0) return 1;
    const int slots = fg_slots(p, refresh);
    double swap = 0;
    __atomic_load(&s_fg_swap_ema, &swap, __ATOMIC_RELAXED);
    const double g = average + swap;
    if (slots <= 1 || g <= 0) return 1;
    // One slot belongs to the real frame, the others to generated ones. With p 33.3 ms, 4 slots
    // and g 3 ms this is (28.3 - 9) / 33.3, about 0.58. The result never falls below 0.35.
    return std::clamp((0.85 * p - g * (slots - 1)) / p, 0.35, 1.0);
}

// Writes the fields without surrounding braces, for the caller to place inside an object, and
// returns the number of characters stored without the terminator.
int gl_renderer_frame_gen_json(char *buffer, std::size_t size) {
    if (!buffer || !size) return 0;
    using ull = unsigned long long;
    const double now = fgt_now_s();
    // Open means generation is allowed here: a breaker not yet set up counts as open, and
    // breaker_s is the time left until it opens.
    const int brk_open = !s_fg_brk_init || fg_breaker_open(&s_fg_brk, now);
    const double breaker_s = brk_open ? 0.0 : s_fg_brk.open_at - now;
    const u64 hold = fg_hold_until(), now_ns = rt_now_ns();
    const double held_s = hold > now_ns ? double(hold - now_ns) * 1e-9 : 0.0;
    const FgViewFit &v0 = s_fg_fit.views[0];
    // The rotation angle of a unit quaternion is twice the arc cosine of its first element. The
    // absolute value treats q and -q as the same rotation, and the limit of 1 keeps rounding from
    // giving acos an invalid argument. A q[0] of 0.9962 is about 10 degrees.
    const double angle = 2.0 * std::acos(std::min(1.0, std::fabs(v0.q[0]))) * 180.0 / 3.14159265358979323846;
    const double shift = std::sqrt(v0.t[0] * v0.t[0] + v0.t[1] * v0.t[1] + v0.t[2] * v0.t[2]);
    const u32 src_triangles = u32(s_fg_src_seen);
    double swap = 0;
    __atomic_load(&s_fg_swap_ema, &swap, __ATOMIC_RELAXED);
    const int n = std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%llu,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,"
        "\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,"
        "\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        s_fg_on, s_fg_on && brk_open && s_rth_on ? 1 : 0, s_fg_force, ull(s_fg_generated), ull(s_fg_real_presents),
        ull(s_fg_flips), ull(s_fg_dups), ull(s_fg_flushed), ull(s_fg_skipped_plan), s_fg_last_n, s_fg_last_slots,
        s_fg_flip_vb, s_fg_refresh_hz, s_fg_real_ema * 1e3, fg_cost_average() * 1e3, s_fg_gen_cpu_ms, s_fg_gen_gpu_ms,
        swap * 1e3, s_fg_match_ms, s_fg_fit.prim_count, s_fg_fit.view_count, v0.pairs, v0.inliers,
        src_triangles, breaker_s, s_fg_brk_init ? s_fg_brk.trips : 0u, s_fg_last_trip, held_s, fg_last_hold(),
        ull(gl_renderer_swap_count()), s_fg_cost.samples, s_fg_cost.cold_skipped, s_fg_cost.probes, ull(s_fg_ignored_late),
        ull(s_fg_ignored_bp), s_fg_real_ema * 1e3, s_fg_real_gpu_ema * 1e3, s_fg_ceil_init ? s_fg_ceil.current : 15,
        s_fg_trips_late, s_fg_trips_backed, ull(s_fg_trip_behind), s_fg_fit.n_camera, s_fg_fit.n_object,
        s_fg_fit.n_neighbour, s_fg_fit.n_unchanged, ull(s_fg_skip_unplaced), ull(s_rp_older_frames), s_rp_pzs_last,
        angle, shift, s_fg_fit.clamped, s_fg_fit.guessed, s_fg_fit.ok, ull(s_fg_rejected), s_fg_reject_why,
        s_fg_noplan_why, 0.0, s_rp_t_z, s_rp_t_w, s_rp_zn, ull(s_rp_frames), ull(s_rp_fallback), s_fg_method,
        ull(s_fg_np_brk), ull(s_fg_np_stale), ull(s_fg_np_held), ull(s_fg_np_room), ull(s_fg_end_ahead),
        ull(s_fg_end_bp), ull(s_fg_end_phase));
    // snprintf returns the length the full text would have had, so a cut text is reported as size
    // - 1: a result of 1500 for a buffer of 100 returns 99.
    return n < 0 ? 0 : int(std::min<std::size_t>(std::size_t(n), size - 1));
}
