// Native-wide drawing: the side offset and the widths derived from it, the HUD
// shift towards the wide edges, the manual view anchor, and the primitives
// that need more than a shift (edge reveals, backdrop stretch, radial masks,
// repeated strips, oversized triangles, projected triangles).
#include <algorithm>
#include <cmath>

#include "gpu.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_state.h"
#include "gte_precision.h"
#include "mod_memory.h"
#include "pgxp.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"

// Adapts guest GP0 primitives to a picture that is ws_nw_offset() columns wider on each side. The
// functions that shift, stretch or scale edit the caller's coordinate arrays in place, while the
// repeat and projected paths issue draws of their own. Packets are recognised through shared
// decoder state, the words in gp0_cmd_buf and the guest address in gp0_cmd_source_addr, so the
// calls belong to the moment when that packet is current. A return of 0 from a tag or projection
// check leaves the packet to the caller's ordinary handling.
u32 ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0;
s32 ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;

namespace {

constexpr u32 NW_NO_SOURCE = 0xFFFFFFFFu;

WsProjectiveSupportedFn s_projective_supported = nullptr;
WsDrawProjectedFn s_draw_projected = nullptr;

// Tags and precise vertices are looked up by the packet's guest address, so a command without one
// has to be turned away before any such lookup.
bool source_known() { return gp0_cmd_source_addr != NW_NO_SOURCE; }
s32 sign_of(s32 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

bool local_split_on() {
    s32 x = 0, half = 0, width = 0, margin = 0;
    return ws_local_viewport_layout(&x, &half, &width, &margin) != 0;
}

s32 full_display_width() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width != 0 ? info.width : 320;
}

s32 display_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height != 0 ? info.height : 240;
}

// An explicit HUD anchor's shift: the offset towards the anchored edge.
bool explicit_anchor_shift(s32 *shift) {
    s32 anchor = 0;
    if (!ws_explicit_hud_anchor_ex(&anchor, nullptr)) return false;
    // An anchor of 0 gives a shift of 0 and still returns true, which stops the caller from going
    // on to automatic placement.
    const s32 o = ws_nw_offset();
    *shift = o < 1 ? 0 : o * sign_of(anchor);
    return true;
}

// The range is half-open, and equal or reversed ends, as at start-up, switch it off. The top three
// address bits are masked here and in the setter, so mirrors of one RAM address compare equal.
bool in_left_hud_range() {
    const u32 lo = u32(ws_nw_left_hud_packet_lo), hi = u32(ws_nw_left_hud_packet_hi);
    const u32 a = gp0_cmd_source_addr & 0x1FFFFFFFu;
    return source_known() && lo < hi && a >= lo && a < hi;
}

void mod_count(const char *name) {
    if (gte_services().psx_mod_counter_add) gte_services().psx_mod_counter_add(name, 1);
}

bool projective_backend() {
    return gr_backend() == GPU_RENDERER_OPENGL && s_projective_supported && s_draw_projected &&
           s_projective_supported() != 0;
}

// Rounds towards minus infinity where plain division truncates: -5 over 4 gives -((5 + 3) / 4) =
// -2, not -1. The divisor must be positive.
s64 floor_div(s64 a, s64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// These are the ends of the 11-bit signed vertex range, where the GTE saturates, so a coordinate
// found here may stand for a point further out.
bool clamped(s32 v) { return v == -1024 || v == 1023; }

}  // namespace

s32 ws_cull_half_width() { return ws_display_half_width(); }

s32 ws_nw_extra() { return ws_native_wide_active() ? 2 * ws_nw_offset() : 0; }

s32 ws_nw_present_width() {
    if (local_split_on()) {
        const s64 w = full_display_width();
        if (w > 1 && (w & 1) == 0) {
            // Scales w by three quarters of the configured aspect, rounded to nearest. With 16:9
            // and w = 320, f is 427 and e is 267, so the result is 160 + 267 rounded down to the
            // even 426.
            const s64 f = (3 * s64(ws_cfg_num) * w + 2 * s64(ws_cfg_den)) / (4 * s64(ws_cfg_den));
            const s64 e = std::max(f, w / 2) - w / 2;
            if (e > 1) return s32((w / 2 + e) & ~s64(1));
        }
    }
    return ws_disp_w() + ws_nw_extra();
}

void gpu_ws_set_manual_view_anchor(int on, s32 shift) {
    if (on) {
        const s32 r = ws_nw_configured_offset();
        // Clamping to the configured offset keeps both side widths from going negative, and they
        // still add up to 2r. With r = 53, a request of 80 becomes 53 and the sides are 106 and 0.
        const s32 s = std::clamp(shift, -r, r);
        ws_view_manual = 1;
        ws_view = WsView{r + s, r - s, s, 0, 0};
        ws_view_frame = s32(psx_host_frame());
        const bool enabled = ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384;
        gr_wide_set_view(enabled ? 1 : 0, s, 0, 0);
        return;
    }
    const bool was_on = ws_view_manual != 0;
    ws_view_manual = 0;
    // The renderer's view is reset only if a manual anchor was really in force and no camera
    // address is set; otherwise switching off leaves the current view alone.
    if (was_on && ws_view_camera_addr == 0) {
        ws_view_frame = -1;
        gr_wide_set_view(0, 0, 0, 0);
    }
}

int gpu_ws_precise_nclip_enabled() { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0 ? 1 : 0; }

void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on ? 1 : 0; }
int gpu_ws_set_nw_hud_tag_rects(int on) { return int(ws_nw_hud_tag_rects = on ? 1 : 0); }

void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi) {
    ws_nw_left_hud_packet_lo = s32(lo & 0x1FFFFFFFu);
    ws_nw_left_hud_packet_hi = s32(hi & 0x1FFFFFFFu);
}

// The sources of a shift are tried in a fixed order: the live role, then an explicit anchor, then
// the position on screen. The first that applies decides, so the rule by thirds at the end sees
// only unmarked elements.
s32 ws_nw_hud_shift(s32 x, s32 w) {
    if (!ws_native_wide_active()) return 0;
    const GpuWsPrimitiveRole *role = ws_live_role();
    if (g_bg2d_host_size != 0 && source_known() && role && role->world) return 0;
    const s32 r = ws_nw_configured_offset();
    if (r < 1) return 0;
    if (role && role->hud_anchor != 0) {
        WsView view{};
        ws_view_current(&view);
        // The view's own shift is taken off, so a view moved sideways does not carry the anchored
        // element away from its edge.
        return r * role->hud_anchor - view.shift;
    }
    s32 shift = 0;
    if (explicit_anchor_shift(&shift)) return shift;
    if (!in_left_hud_range() && !ws_nw_hud_corners) return 0;
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    const s64 left = s64(x) - ws_disp_x();
    const s64 dw = ws_disp_w();
    // Interface elements are laid out on the 4:3 screen; what reaches past its
    // edges was kept for the margins (a widened cull) and stays where it is.
    if (left < 0 || left + w > dw) return 0;
    // t is six times the element's centre, which compares it with the thirds of the screen without
    // fractions. With dw = 320 and w = 32, left = 16 gives 192, below 640, so it moves left; left
    // = 144 gives 960 and stays; left = 272 gives 1728 and moves right.
    const s64 t = 3 * (s64(w) + 2 * left);
    if (t < 2 * dw) return -r;
    return t <= 4 * dw ? 0 : r;
}

// One shift is worked out from the bounding box and added to all vertices, so the shape keeps its
// size. Without an explicit anchor, a set ws_anchor_addr leaves the vertices where they are.
void ws_nw_hud_shift_vertices(s32 *xs, int count) {
    if (count < 1) return;
    s32 shift = 0;
    const bool anchored = ws_native_wide_active() && explicit_anchor_shift(&shift);
    if (!anchored && ws_anchor_addr == 0) {
        const auto [lo, hi] = std::minmax_element(xs, xs + count);
        shift = ws_nw_hud_shift(*lo, *hi - *lo);
    }
    if (shift != 0)
        for (int i = 0; i < count; ++i) xs[i] += shift;
}

u32 ws_nw_reveal_edges(int words) {
    if (!ws_reveal_edge_tags_used || !ws_native_wide_active() || !source_known()) return 0;
    if (words != 5 && words != 9) return 0;
    const WsPacketTag *tag = ws_reveal_edge_tag(words);
    if (!tag || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    // The result is a bit mask: 1 for the negative side, 2 for the positive side, and 3 for both
    // when the tag names no side.
    return tag->side < 0 ? 1 : tag->side > 0 ? 2 : 3;
}

void ws_nw_backdrop_stretch_quad(s32 *xs, s32 *ys) {
    const s32 o = ws_nw_offset();
    if (!ws_nw_backdrop || !ws_native_wide_active() || 2 * o < 1) return;
    if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return;
    const s32 d = ws_disp_x(), w = ws_disp_w();
    if (w <= 0) return;
    const auto [min_x, max_x] = std::minmax_element(xs, xs + 4);
    const auto [min_y, max_y] = std::minmax_element(ys, ys + 4);
    const s32 x0 = *min_x, x1 = *max_x, y0 = *min_y, y1 = *max_y;
    // A backdrop has to come within 24 pixels of both screen edges and be at least 64 lines high.
    // The loop below then wants each vertex near a corner of the bounding box, which keeps slanted
    // quads out.
    if (x0 > d + 24 || x1 < d + w - 24 || y1 - y0 < 64) return;
    for (int i = 0; i < 4; ++i) {
        const bool near_x = xs[i] - x0 <= 24 || x1 - xs[i] <= 24;
        const bool near_y = ys[i] - y0 <= 24 || y1 - ys[i] <= 24;
        if (!near_x || !near_y) return;
    }
    const s64 c = d + w / 2;
    for (int i = 0; i < 4; ++i) {
        const s64 dx = xs[i] - c;
        // Half the divisor is added with the sign of dx, so both sides round alike. With d = 0, w
        // = 320 and o = 53, x = 0 becomes -53 and x = 320 becomes 373.
        const s64 half = dx < 0 ? -(w / 2) : w / 2;
        xs[i] = s32(c + (dx * (w + 2 * o) + half) / w);
    }
}

u32 ws_nw_radial_mask_transform(s32 *xs, s32 *ys) {
    if (!ws_native_wide_active() || psx_ws_x_margin() <= 0 || !source_known()) return 0;
    const WsRadialTag *tag = ws_radial_mask_tag();
    if (!tag) return 0;
    const s32 w = ws_disp_w(), h = display_height();
    const double r = tag->radius;
    if (w > 0 && h > 0 && std::isfinite(r) && r >= 1.0 && r <= 64.0) {
        const double cx = w * 0.5, cy = h * 0.5;
        for (int i = 0; i < 4; ++i) {
            xs[i] = s32(std::llround((xs[i] - cx) * r + cx));
            ys[i] = s32(std::llround((ys[i] - cy) * r + cy));
        }
    }
    // A tagged packet reports 1 even when the size or radius check failed and its coordinates were
    // left unchanged.
    return 1;
}

void ws_repeat_textured_rect_reveal(s32 x, s32 y, s32 w, s32 h, s32 u, s32 v, s32 clut_x, s32 clut_y) {
    const s32 o = ws_nw_offset();
    if (!ws_native_wide_active() || !gpu_exec_detail::wide_target() || o <= 0 || !source_known()) return;
    const s32 dw = ws_disp_w(), l = draw_area_left;
    if (draw_area_right + 1 - l != dw) return;
    const WsRectTag *tag = ws_repeat_rect_tag();
    if (!tag) return;
    const s64 p = tag->value;
    // These limits keep the divisor p positive and the copy count small, and u + w may not run
    // past the 256 texels of a texture page.
    if (p < 1 || p > 4096 || x < -8192 || x > 8192 || w < 1 || w > 256 || u + w > 256 || dw < 1 || dw > 1024 ||
        l >= 1024 || o > 2048)
        return;
    // k_lo is the first copy whose right end passes the outer left edge, k_hi the last that starts
    // before the outer right edge. With l = 0, dw = 320, o = 53, x = 0 and w = p = 64 they are -1
    // and 5.
    const s64 k_lo = -floor_div(s64(x) - l + o + w - 1, p);
    const s64 k_hi = floor_div(s64(l) + dw + o - 1 - x, p);
    if (k_hi - k_lo + 1 > 128) return;
    struct Piece {
        s32 x, w, u;
    } pieces[128];
    int n = 0;
    const s64 margins[2][2] = {{s64(l) - o, l}, {s64(l) + dw, s64(l) + dw + o}};
    for (s64 k = k_lo; k <= k_hi; ++k) {
        const s64 cx = x + k * p;
        for (const auto &m : margins) {
            // Copies are cut to the two margins, so nothing is redrawn inside the guest's own
            // area. In that example copy -1 starts at -64 and leaves the piece from -53 to 0, with
            // u moved on by 11.
            const s64 a = std::max(cx, m[0]), b = std::min(cx + w, m[1]);
            if (a >= b) continue;
            // Pieces are gathered before the first draw, so running out of room draws nothing
            // instead of part of a row.
            if (n == 128) return;
            pieces[n++] = Piece{s32(a), s32(b - a), s32(u + (a - cx))};
        }
    }
    const u32 page =
        u32(texpage_x) | u32(texpage_y) << 4 | u32(semi_transparency) << 5 | u32(texpage_colors) << 7;
    for (int i = 0; i < n; ++i) {
        if (draw_area_out_rect(pieces[i].x, y, pieces[i].w, h)) continue;
        gr_draw_textured_rect(pieces[i].x, y, pieces[i].w, h, pieces[i].u, v, u32(clut_x), u32(clut_y), page);
    }
}

int gpu_triangle_rejected(const s32 *xs, const s32 *ys, int i, int j) {
    const int idx[3] = {i, 1, j};
    const s32 min_x = std::min({xs[i], xs[1], xs[j]}), max_x = std::max({xs[i], xs[1], xs[j]});
    const s32 min_y = std::min({ys[i], ys[1], ys[j]}), max_y = std::max({ys[i], ys[1], ys[j]});
    // The console's GPU drops polygons that span 1024 columns or 512 lines. The checks below let
    // one through only when the precise coordinates of all three corners account for the size.
    if (max_x - min_x < 1024 && max_y - min_y < 512) return 0;
    if (!s_native_wide_projection_correction || !ws_native_wide_active() || ws_nw_offset() <= 0 ||
        gr_backend() != GPU_RENDERER_OPENGL || !source_known())
        return 1;
    const u32 op = gp0_cmd_buf[0] >> 24;
    // Shading and texturing each add a word per vertex. Opcode 0x3C has both, so the stride is 3
    // and the coordinates are words 1, 4, 7 and 10.
    const int stride = 1 + int((op >> 4) & 1) + int((op >> 2) & 1);
    for (const int k : idx) {
        const int index = 1 + k * stride;
        s32 x16 = 0;
        u32 y16 = 0;
        u16 z = 0;
        if (!gte_precision_load_word(gp0_cmd_source_addr + 4u * u32(index), gp0_cmd_buf[index], &x16, &y16, &z) ||
            z == 0)
            return 1;
        const s32 px = xs[k], py = ys[k];
        if ((s32(y16) >> 16) != py || clamped(py)) return 1;
        if (x16 <= -(4096 << 16) || x16 >= (4096 << 16)) return 1;
        const s32 ix = x16 >> 16;
        // X may differ from its precise value only by saturation: 1023 with a precise 1400 passes,
        // 1000 with 1400 does not. Y has no such allowance.
        const bool x_ok = ix == px || (px == -1024 && ix <= -1024) || (px == 1023 && ix >= 1023);
        if (!x_ok) return 1;
    }
    return 0;
}

void gpu_ws_set_projective_renderer(WsProjectiveSupportedFn supported, WsDrawProjectedFn draw) {
    s_projective_supported = supported;
    s_draw_projected = draw;
}

// Returns 1 when the polygon was drawn here and 0 when the caller still has to draw it. With the
// projective mode on, all textured polygons with complete data are taken; otherwise at least one
// vertex must need it.
int native_wide_projective_draw() {
    const u32 c = gp0_cmd_buf[0];
    const u32 op = c >> 24;
    if (op < 0x20 || op > 0x3F || !(op & 4)) return 0;
    const bool pass = gpu_render_projective_enabled() && projective_backend();
    if (pass) {
        mod_count("vr.projective.packet");
    } else if (!pgxp_projection_tracking() || !s_native_wide_projection_correction || ws_mode != 2 ||
               gpu_ws_present_native_43() || ws_nw_offset() < 1 || !projective_backend()) {
        return 0;
    }
    if (!source_known()) return 0;
    const bool shaded = (op & 0x10) != 0;
    const int count = (op & 8) ? 4 : 3;
    const int stride = shaded ? 3 : 2;
    double rec[4][8];
    bool needed = pass;
    for (int k = 0; k < count; ++k) {
        const int index = 1 + stride * k;
        float proj[4];
        // A single vertex without projection data gives up the whole polygon. Nothing has been
        // drawn or changed in the texture state by then, so the ordinary path starts clean.
        if (!pgxp_load_projection(gp0_cmd_source_addr + 4u * u32(index), gp0_cmd_buf[index], proj)) {
            if (pass) mod_count(k == 0 ? "vr.projective.miss0" : k == 1 ? "vr.projective.miss1" : "vr.projective.miss2");
            return 0;
        }
        s32 px, py;
        parse_vertex(gp0_cmd_buf[index], &px, &py);
        if (proj[2] < proj[3] || clamped(px) || clamped(py)) needed = true;
        // A shaded vertex has its colour in the word before its coordinate, except vertex 0, whose
        // colour shares the command word.
        const u32 colour = shaded && k > 0 ? gp0_cmd_buf[index - 1] : c;
        const u32 tex = gp0_cmd_buf[index + 1];
        const double z = proj[2];
        // Positions stay undivided, so the drawing offset is multiplied by z to survive the later
        // division: an offset of 160 with proj[0] = 200 and z = 100 gives 16200, which divides to
        // 162.
        rec[k][0] = draw_offset_x * z + proj[0];
        rec[k][1] = draw_offset_y * z + proj[1];
        rec[k][2] = z;
        rec[k][3] = double(tex & 0xFF);
        rec[k][4] = double((tex >> 8) & 0xFF);
        rec[k][5] = double(colour & 0xFF) / 255.0;
        rec[k][6] = double((colour >> 8) & 0xFF) / 255.0;
        rec[k][7] = double((colour >> 16) & 0xFF) / 255.0;
    }
    if (!needed) return 0;
    // The page sits in the upper half of the second vertex's texture word, which is word 4 when
    // flat and word 5 when shaded. The globals are updated because a textured polygon also sets
    // the page for later commands.
    const u32 page = (gp0_cmd_buf[1 + stride + 1] >> 16) & 0xFFFF;
    texpage_x = s32(page & 0xF);
    texpage_y = s32((page >> 4) & 1);
    semi_transparency = s32((page >> 5) & 3);
    texpage_colors = s32((page >> 7) & 3);
    const u32 clut = gp0_cmd_buf[2] >> 16;
    const int clut_x = int((clut & 0x3F) * 16), clut_y = int((clut >> 6) & 0x1FF);
    const int semi = (op & 2) ? semi_transparency : -1;
    const int raw = int(op & 1);
    const int perspective = pass || gpu_texture_correction_enabled() ? 1 : 0;
    auto triangle = [&](int a, int b, int d) {
        WsProjectedTriangle t;
        std::copy_n(rec[a], 8, t.v[0]);
        std::copy_n(rec[b], 8, t.v[1]);
        std::copy_n(rec[d], 8, t.v[2]);
        s_draw_projected(&t, int(page & 0x1FF), clut_x, clut_y, raw, semi, perspective);
    };
    triangle(0, 1, 2);
    if (count == 4) triangle(1, 2, 3);
    if (pass) mod_count("vr.projective.draw");
    return 1;
}
