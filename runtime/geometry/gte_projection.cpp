// Projection controls inside the perspective transform. Every control is
// off at start: the transform then gives exactly the console's results.
#include "gte_projection.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "gpu.h"
#include "gte_precision.h"
#include "pgxp.h"
#include "widescreen.h"

// The controls' state, outside the namespace so the C entry points below reach it.
namespace {

struct DomeProbeRecord {
    u32 ra;
    u32 n;
    s32 max_sz;
};

// Control, sequence, published control, H, OFX, OFY; then the writer's copies.
struct PostfxProjection {
    std::atomic<u32> control{0};
    std::atomic<u32> sequence{0};
    std::atomic<u32> published_control{0};
    std::atomic<u32> h{0};
    std::atomic<u32> ofx{0};
    std::atomic<u32> ofy{0};
    u32 last_control = 0, last_h = 0, last_ofx = 0, last_ofy = 0;
};

s32 s_h_scale_num = 1, s_h_scale_den = 1;
s32 s_ws_xnum = 1, s_ws_xden = 1;
int s_ws_dome_on = 0;
s32 s_ws_dome_num = 1, s_ws_dome_den = 1;
s32 s_ws_far_threshold = 900;
int s_ws_suppress = 0;
s32 s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0;
u32 s_ws_sz_n = 0, s_ws_sz_far = 0;
u32 s_ws_dome_call_sites[32];
int s_ws_dome_call_sites_n = 0;
u32 s_gte_caller_ra = 0;
int s_dome_probe_on = 0;
s32 s_dome_probe_thr = 4000;
DomeProbeRecord s_dome_probe[48];
VAVEreRenderView s_render_pose{};
int s_render_rotate = 0;
s32 s_render_view[3] = {0, 0, 0};
PostfxProjection s_postfx_projection;
bool s_netplay_warned = false;

}  // namespace

namespace VexilCast::GTE {

bool g_gte_proj_any_controls = false;
bool g_gte_proj_scale_x_controls = false;
bool g_gte_fov_scaled = false;

namespace {

// What the enhancement points of the vertex being transformed decided.
struct VertexPlan {
    bool projective = false;  // the pose's override and the GPU renders projectively
    bool use_double = false;
    bool rotate = false;
    bool pose_projected = false;
    bool squeezed = false;
    s64 f_num = 1, f_den = 1;
};
VertexPlan s_plan{};

void refresh_controls() {
    g_gte_proj_scale_x_controls = s_ws_xnum != s_ws_xden || s_ws_dome_on || s_dome_probe_on ||
                         (s_postfx_projection.control.load(std::memory_order_relaxed) & 1u);
    g_gte_proj_any_controls = g_gte_proj_scale_x_controls || s_render_pose.view_mode || s_render_rotate || s_render_view[0] ||
                     s_render_view[1] || s_render_view[2];
    // The fast path leaves the plan alone, so it must hold the defaults.
    if (!g_gte_proj_any_controls) s_plan = VertexPlan{};
}

s64 round_half_away(double value) { return s64(value < 0 ? value - 0.5 : value + 0.5); }

bool dome_site() {
    if (s_ws_dome_call_sites_n == 0) return false;
    const u32 site = (s_gte_caller_ra - 8u) & 0x1FFFFFFFu;
    for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

void record_sz(s32 sz3) {
    if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
    if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
    ++s_ws_sz_n;
}

bool dome_factor_wide() { return s_ws_dome_on && s_ws_dome_num != s_ws_dome_den; }

void dome_probe_note(s32 sz3) {
    DomeProbeRecord *chosen = nullptr;
    for (DomeProbeRecord &r : s_dome_probe)
        if (r.n != 0 && r.ra == s_gte_caller_ra) {
            chosen = &r;
            break;
        }
    if (!chosen)
        for (DomeProbeRecord &r : s_dome_probe)
            if (r.n == 0) {
                chosen = &r;
                break;
            }
    if (!chosen) return;
    chosen->ra = s_gte_caller_ra;
    ++chosen->n;
    if (sz3 > chosen->max_sz) chosen->max_sz = sz3;
}

void postfx_capture(const GTEState &s) {
    PostfxProjection &p = s_postfx_projection;
    const u32 control = p.control.load(std::memory_order_acquire);
    if (!(control & 1u)) return;
    const u32 h = s.h, ofx = u32(s.ofx), ofy = u32(s.ofy);
    if (control == p.last_control && h == p.last_h && ofx == p.last_ofx && ofy == p.last_ofy) return;
    p.sequence.fetch_add(1, std::memory_order_acq_rel);
    p.h.exchange(h, std::memory_order_acq_rel);
    p.ofx.exchange(ofx, std::memory_order_acq_rel);
    p.ofy.exchange(ofy, std::memory_order_acq_rel);
    p.published_control.exchange(control, std::memory_order_acq_rel);
    p.sequence.fetch_add(1, std::memory_order_acq_rel);
    p.last_control = control;
    p.last_h = h;
    p.last_ofx = ofx;
    p.last_ofy = ofy;
}

s32 clamp_screen(s64 value) {
    if (value < -0x10000000) return -0x10000000;
    if (value > 0x0FFFFFFF) return 0x0FFFFFFF;
    return s32(value);
}

bool sf_without_lm(u32 command) { return (command & GTE_CMD_SF) && !(command & GTE_CMD_LM); }

double pose_h(u32 h_scaled) {
    return s_render_pose.view_h != 0 ? double(h_scaled) / double(s_render_pose.view_h) : 1.0;
}

void precise_handoff(const GTEState &s, const ProjectVertex &v) {
    const s32 sxc = clamp_screen(v.sx), syc = clamp_screen(v.sy);
    const u32 word = s.sxy[2];
    const u16 sz3 = s.sz[3];
    if (s_plan.pose_projected) {
        pgxp_gte_push_sxy(sxc, syc, sz3, word);
    } else if (pgxp_preserve_projection() && pgxp_active()) {
        s32 px = 0, py = 0;
        const s32 shift = (v.command & GTE_CMD_SF) ? 12 : 0;
        const int r = pgxp_project_precise(v.sum[0], v.sum[1], v.sum[2], shift, s.ir[1], s.ir[2], sz3, v.h, s.ofx,
                                           s.ofy, s_plan.f_num, s_plan.f_den, &px, &py);
        if (r == 2) {
            pgxp_gte_push_sxy(px, py, sz3, word);
            pgxp_gte_mark_unclamped(u32(v.sum[2] >> 12));
        } else if (r == 1 && pgxp_ppp_accept(px, py, word)) {
            pgxp_gte_push_sxy(px, py, sz3, word);
        } else {
            pgxp_gte_push_sxy(sxc, syc, sz3, word);
        }
    } else {
        pgxp_gte_push_sxy(sxc, syc, sz3, word);
    }

    const bool sf_nolm = sf_without_lm(v.command);
    if (!s_plan.pose_projected && sf_nolm && pgxp_projection_tracking()) {
        double g = 1.0;
        if (s_plan.squeezed)
            g = double(s_ws_xnum) / double(s_ws_xden);
        else if (dome_factor_wide() && !gpu_ws_present_native_43() && s32(sz3) >= s_ws_far_threshold)
            g = double(s_ws_dome_num) / double(s_ws_dome_den);
        const double z = double(v.sum[2] >> 12);
        const double h = v.h;
        const float record[4] = {float(s.ofx / 65536.0 * z + double(s.mac[1]) * h * g),
                                 float(s.ofy / 65536.0 * z + double(s.mac[2]) * h), float(z), float(h / 2.0)};
        pgxp_gte_set_projection(record);
    }

    if (s_plan.projective && sf_nolm && pgxp_projection_tracking()) {
        const double z = double(v.sum[2]) / 4096.0;
        const double h = pose_h(v.h);
        const VAVEreRenderView &p = s_render_pose;
        const float record[4] = {
            float((p.offset_x + s.ofx) / 65536.0 * z + h * (p.scale_x / 65536.0) * (double(v.sum[0]) / 4096.0)),
            float((p.offset_y + s.ofy) / 65536.0 * z + h * (p.scale_y / 65536.0) * (double(v.sum[1]) / 4096.0)),
            float(z), 1.0f};
        pgxp_gte_set_projection(record);
    }
}

}  // namespace

void gte_proj_translation_controlled(const GTEState &s, s64 translation[3]) {
    s_plan = VertexPlan{};
    if (s_render_pose.view_mode) {
        s_plan.projective = gpu_render_projective_enabled() != 0;
        s_plan.use_double = s_plan.projective && s_render_pose.projective;
    }
    s_plan.rotate = s_render_rotate != 0;
    const bool shift = !s_plan.use_double && !s_plan.rotate;
    for (int i = 0; i < 3; ++i) translation[i] = s64(s.tr[i]) + (shift ? s_render_view[i] : 0);
}

int gte_proj_sums_controlled(ProjectVertex &v) {
    if (!s_plan.rotate && !s_plan.use_double) return 0;
    const s64 u[3] = {v.sum[0], v.sum[1], v.sum[2]};
    if (s_plan.use_double) {
        const double *d = s_render_pose.rotation_d;
        for (int i = 0; i < 3; ++i)
            v.sum[i] = round_half_away(d[3 * i] * double(u[0]) + d[3 * i + 1] * double(u[1]) +
                                       d[3 * i + 2] * double(u[2]) + 4096.0 * s_render_pose.translation_d[i]);
    } else {
        const s32 *r = s_render_pose.rotation;
        for (int i = 0; i < 3; ++i)
            v.sum[i] = ((u[0] * r[3 * i] + u[1] * r[3 * i + 1] + u[2] * r[3 * i + 2]) >> 12) + s64(s_render_view[i]) * 4096;
    }
    return 1;
}

namespace {

void scale_x_controlled(const GTEState &s, ProjectVertex &v) {
    const s32 sz3 = s.sz[3];
    const bool sandbox = gte_replay_sandbox_open() != 0;
    const bool squeeze = s_ws_xnum != s_ws_xden && !gpu_ws_present_native_43();
    s64 num = 1, den = 1;
    bool dome_rule = true;
    if (squeeze && !dome_site()) {
        dome_rule = false;
        if (!s_ws_suppress) {
            num = s_ws_xnum, den = s_ws_xden;
            s_plan.squeezed = true;
        } else {
            if (!sandbox) record_sz(sz3);
            if (sz3 < s_ws_far_threshold) {
                num = s_ws_xnum, den = s_ws_xden;
                s_plan.squeezed = true;
            } else {
                if (!sandbox) ++s_ws_sz_far;
                dome_rule = s_ws_dome_on != 0;
            }
        }
    }
    if (dome_rule && dome_factor_wide() && !gpu_ws_present_native_43()) {
        if (!sandbox) record_sz(sz3);
        if (sz3 >= s_ws_far_threshold) {
            if (!sandbox) ++s_ws_sz_far;
            num = s_ws_dome_num, den = s_ws_dome_den;
        }
    }
    if (num != den) v.x = v.x * num / den;
    s_plan.f_num = num;
    s_plan.f_den = den;

    if (sandbox) return;
    if (s_dome_probe_on && sz3 >= s_dome_probe_thr) dome_probe_note(sz3);
    postfx_capture(s);
}

void pose_screen(const GTEState &s, ProjectVertex &v) {
    const VAVEreRenderView &p = s_render_pose;
    const s64 sz3 = s.sz[3];
    s64 qx = s64(s.ir[1]) * p.scale_x / sz3;
    s64 qy = s64(s.ir[2]) * p.scale_y / sz3;
    if (p.view_h != 0) {
        qx = s64(v.h) * qx / s64(p.view_h);
        qy = s64(v.h) * qy / s64(p.view_h);
    }
    v.sx = s64(s.ofx) + p.offset_x + qx;
    v.sy = s64(s.ofy) + p.offset_y + qy;
    s_plan.pose_projected = true;
    if (v.sum[2] > 4095 && s_plan.projective && sf_without_lm(v.command)) {
        const double h = pose_h(v.h);
        const double z = double(v.sum[2]);
        v.sx = s64(s.ofx) + p.offset_x + round_half_away(p.scale_x * (double(v.sum[0]) / z) * h);
        v.sy = s64(s.ofy) + p.offset_y + round_half_away(p.scale_y * (double(v.sum[1]) / z) * h);
    }
}

}  // namespace

void gte_proj_scale_x_controlled(const GTEState &s, ProjectVertex &v) { scale_x_controlled(s, v); }

void gte_proj_screen_controlled(const GTEState &s, ProjectVertex &v) {
    if (s_render_pose.view_mode && s.sz[3] != 0) pose_screen(s, v);
}

void gte_proj_pushed_tracked(const GTEState &s, const ProjectVertex &v) {
    if (g_pgxp_active) precise_handoff(s, v);
    if (g_gte_geom_enabled) gte_geometry_correction_note(v.sx, v.sy, s.sxy[2]);
}

void gte_set_caller_ra(u32 ra) { s_gte_caller_ra = ra; }
u32 gte_caller_ra() { return s_gte_caller_ra; }
int gte_render_pose_view_mode() { return s_render_pose.view_mode != 0; }

}  // namespace VexilCast::GTE

u32 gte_h_scaled_controlled(u32 h) {
    if (s_h_scale_num == s_h_scale_den || h == 0) return h;
    if (gte_services().psx_netplay_active && gte_services().psx_netplay_active()) {
        if (!s_netplay_warned) {
            s_netplay_warned = true;
            fmt::print(stderr, "vexilcast: fov_scale ignored while netplay is active\n");
        }
        return h;
    }
    const s64 scaled = s64(h) * s_h_scale_num / s_h_scale_den;
    return scaled < 1 ? 1u : (scaled > 0xFFFF ? 0xFFFFu : u32(scaled));
}

void gte_set_fov_scale(s32 num, s32 den) {
    const bool valid = num > 0 && den > 0;
    s_h_scale_num = valid ? num : 1;
    s_h_scale_den = valid ? den : 1;
    VexilCast::GTE::g_gte_fov_scaled = s_h_scale_num != s_h_scale_den;
}

void gte_set_display_aspect(s32 num, s32 den) {
    if (num <= 0 || den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        VexilCast::GTE::refresh_controls();
        return;
    }
    const s64 a = 4 * s64(den), b = 3 * s64(num);
    const s64 g = std::gcd(a, b);
    s_ws_xnum = s32(a / g);
    s_ws_xden = s32(b / g);
    VexilCast::GTE::refresh_controls();
}

void gte_ws_set_dome_expand(int on, s32 num, s32 den) {
    s_ws_dome_on = on != 0;
    const s32 wide_den = s32(u32(den) * 4u), wide_num = s32(u32(num) * 3u);
    if (wide_den > 0 && wide_den < wide_num) {
        s_ws_dome_num = wide_num;
        s_ws_dome_den = wide_den;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
    VexilCast::GTE::refresh_controls();
}

void gte_ws_set_far_threshold(s32 value) { s_ws_far_threshold = value; }
s32 gte_ws_get_far_threshold() { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(s32 *min, s32 *max, u32 *count, u32 *far) {
    if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max) *max = s_ws_sz_max;
    if (count) *count = s_ws_sz_n;
    if (far) *far = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = 0;
    s_ws_sz_n = s_ws_sz_far = 0;
}

int gte_ws_set_suppress(int on) { return s_ws_suppress = on != 0; }

void gte_ws_configure_dome_sites(const u32 *addresses, int count) {
    const int n = addresses ? (count < 0 ? 0 : (count > 32 ? 32 : count)) : 0;
    for (int i = 0; i < n; ++i) s_ws_dome_call_sites[i] = addresses[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = n;
}

void gte_dome_probe(int on, s32 threshold) {
    s_dome_probe_on = on != 0;
    if (threshold > 0) s_dome_probe_thr = threshold;
    if (on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
    VexilCast::GTE::refresh_controls();
}

int gte_dome_probe_dump(u32 ra[], u32 n[], s32 max_sz[], int capacity) {
    if (capacity <= 0) return 0;
    int copied = 0;
    for (const DomeProbeRecord &r : s_dome_probe) {
        if (r.n == 0) continue;
        if (copied == capacity) break;
        if (ra) ra[copied] = r.ra;
        if (n) n[copied] = r.n;
        if (max_sz) max_sz[copied] = r.max_sz;
        ++copied;
    }
    return copied;
}

void gte_render_pose_set(const VAVEreRenderView *record) {
    if (!record) return;
    std::memcpy(&s_render_pose, record, sizeof s_render_pose);
    static const s32 identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    const bool is_identity = std::memcmp(s_render_pose.rotation, identity, sizeof identity) == 0;
    s_render_rotate = !(is_identity || s_render_pose.struct_size == 0);
    for (int i = 0; i < 3; ++i) s_render_view[i] = s_render_pose.translation[i];
    VexilCast::GTE::refresh_controls();
}

void gte_render_pose_get(VAVEreRenderView *record) {
    if (record) std::memcpy(record, &s_render_pose, sizeof s_render_pose);
}

void gte_render_view_set(const s32 view[3]) {
    if (!view) return;
    for (int i = 0; i < 3; ++i) s_render_pose.translation[i] = s_render_view[i] = view[i];
    VexilCast::GTE::refresh_controls();
}

void gte_render_view_get(s32 view[3]) {
    if (view)
        for (int i = 0; i < 3; ++i) view[i] = s_render_view[i];
}

void gte_postfx_projection_enable(int on) {
    std::atomic<u32> &control = s_postfx_projection.control;
    const u32 want = on != 0;
    u32 current = control.load(std::memory_order_acquire);
    while ((current & 1u) != want)
        if (control.compare_exchange_weak(current, ((current + 2u) & ~1u) | want, std::memory_order_acq_rel)) break;
    VexilCast::GTE::refresh_controls();
}

int gte_postfx_projection_read(s32 out[3]) {
    if (!out) return 0;
    const PostfxProjection &p = s_postfx_projection;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const u32 control_before = p.control.load(std::memory_order_acquire);
        if (!(control_before & 1u)) return 0;
        const u32 sequence = p.sequence.load(std::memory_order_acquire);
        if (sequence & 1u) continue;
        const u32 published = p.published_control.load(std::memory_order_acquire);
        const u32 h = p.h.load(std::memory_order_acquire);
        const u32 ofx = p.ofx.load(std::memory_order_acquire);
        const u32 ofy = p.ofy.load(std::memory_order_acquire);
        const u32 control_after = p.control.load(std::memory_order_acquire);
        if (p.sequence.load(std::memory_order_acquire) != sequence || published != control_before ||
            published != control_after)
            continue;
        out[0] = s32(h);
        out[1] = s32(ofx);
        out[2] = s32(ofy);
        return 1;
    }
    return 0;
}

u32 gte_postfx_projection_control() { return s_postfx_projection.control.load(std::memory_order_acquire); }
