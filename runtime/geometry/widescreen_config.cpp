/*
 * Keeps the widescreen settings and derives from them the squeeze ratio, the side margins and the
 * wide surface's size and target. Setters store normalised values in globals that the other
 * widescreen code reads directly; gpu_ws_configure also computes the ratio and syncs the wide
 * target last, once its inputs are in place. Projection calls feed a vertex count per frame, which
 * becomes frame stamps of 3D activity. ws_fill_gpu_services hands out functions and addresses of
 * these globals, so later changes show through the table without filling it again.
 */
#include <algorithm>
#include <atomic>
#include <numeric>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "pgxp.h"
#include "psx_ports.h"
#include "widescreen.h"

s32 ws_mode = 0;
s32 ws_cfg_num = 4, ws_cfg_den = 3;
// The horizontal squeeze as a reduced fraction, 1:1 outside mode 1. Code that squeezes divides by
// ws_xden.
s32 ws_xnum = 1, ws_xden = 1;
u32 ws_anchor_addr = 0;
s32 ws_hud_sprt = 0;
// Negative leaves the margin to computed_margin; 0 and above replace its result.
s32 ws_margin_override = -1;
s32 ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
s32 ws_local_view_only = 0, ws_local_view_scope = 0;
s32 ws_full_2d = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0, ws_auto_ui_squash = 0,
    ws_clear_reveal = 0, ws_gte_game_mode_cfg = 0, ws_precise_nclip_cfg = 0;
u32 ws_gameplay_state_addr = 0;
u32 ws_gameplay_state_values[16] = {};
s32 ws_gameplay_state_value_count = 0;
s32 ws_view_manual = 0, ws_view_camera_addr = 0;
s32 ws_ui_prepass_count = 0, ws_ui_prepass_node_count = 0, ws_auto_ui_dense = 0, ws_auto_ui_candidate_count = 0,
    ws_auto_ui_transform_count = 0;
u32 ws_ui_prepass_gen = 1;
u16 ws_ui_prepass_rank = 0;
PsxWsScenePredicate s_ws_world_scene_predicate = nullptr, s_ws_retained_scene_predicate = nullptr,
                    s_ws_native_scene_predicate = nullptr;
u32 s_ws_scene_hold[4] = {0, 1, 0, 0};
u32 ws_gte_frame = u32(-1), ws_gte_count = 0, ws_gte_prev_verts = 0;
// Starting 1000 frames back makes unsigned ages large from the first frame on, so nothing looks
// recent before it has happened.
u32 ws_last_gte_stamp = u32(-1000), ws_last_world3d_stamp = u32(-1000), ws_sust_world3d_stamp = u32(-1000);
u32 ws_world_scale[2] = {u32(-1000), u32(-1000)};
s32 s_native_wide_projection_correction = 0;

namespace {

// Other threads may read the mode and predicates; word stores with release ordering suffice.
template <typename T>
void publish(T &slot, T value) {
    std::atomic_ref<T>(slot).store(value, std::memory_order_release);
}

int bit(int on) { return on ? 1 : 0; }

bool wider_than_43() { return 3LL * ws_cfg_num > 4LL * ws_cfg_den; }
bool widening_by_ratio() { return ws_xnum != ws_xden; }

void rederive_precise_geometry() { gpu_pgxp_rederive_enable(); }

// The split's half width when the local viewport is in force, else 0.
s32 local_split_half() {
    s32 x = 0, half = 0, width = 0, margin = 0;
    return ws_local_viewport_layout(&x, &half, &width, &margin) ? half : 0;
}

// Widths under 64 are taken as unusable and give 160, half of a 320 pixel picture.
s32 half_from_width(s32 w) { return w < 64 ? 160 : w / 2; }

bool present_native_43() { return gpu_ws_present_native_43() != 0; }

// Mode-specific part of the margin; the callers add nothing else.
s32 computed_margin() {
    // This test comes before the override, so outside the local view's scope even a forced margin
    // gives 0.
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_mode == 2 && wider_than_43()) {
        // A frame presented at 4:3 shows nothing past its edges: the game culls as on the console.
        if (present_native_43()) return 0;
        s32 r = gpu_ws_configured_x_reveal();
        // A manual view or a camera address doubles the reveal but not the guard, which is added
        // afterwards.
        if (ws_view_manual != 0 || ws_view_camera_addr != 0) r *= 2;
        return r + ws_cull_guard_pixels;
    }
    if (!widening_by_ratio()) return 0;
    if (ws_mode != 0 && present_native_43()) return 0;
    const s32 h = ws_display_half_width();
    // The extra half width that the squeeze brings into view, rounded. At 3/4 with a half width of
    // 160 it is (160 + 1) / 3 = 53, before the guard.
    return ((ws_xden - ws_xnum) * h + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

// The renderer's wide view takes the shift and the two voids.
GpuWsView gpu_view(void (*query)(WsView *)) {
    WsView v{};
    query(&v);
    return GpuWsView{v.shift, v.left_void, v.right_void};
}

}  // namespace

void gpu_ws_configure(int num, int den, u32 anchor, int hud_sprt, int mode) {
    publish(ws_mode, s32(mode));
    ws_cfg_num = num <= 0 ? 4 : num;
    ws_cfg_den = den <= 0 ? 3 : den;
    if (mode == 1) {
        // For 16:9 this is 36/48, reduced by 12 to 3/4. The products are 64-bit so that large
        // aspect terms cannot overflow before the reduction.
        const s64 xnum = 4LL * ws_cfg_den, xden = 3LL * ws_cfg_num;
        const s64 g = std::gcd(xnum, xden);
        ws_xnum = s32(xnum / g);
        ws_xden = s32(xden / g);
    } else {
        ws_xnum = ws_xden = 1;
    }
    ws_anchor_addr = anchor;
    ws_hud_sprt = hud_sprt;
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on) { ws_full_2d = bit(on); }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = bit(on); }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = bit(on); }
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = bit(on); }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = bit(on); }
void gpu_ws_set_local_view_only(int on) { ws_local_view_only = bit(on); }
void gpu_ws_set_local_view_scope(int on) { ws_local_view_scope = bit(on); }
int gpu_ws_local_view_only() { return ws_local_view_only; }

// Emptying the prepass along with the switch keeps ws_auto_ui_item from matching entries gathered
// under the old setting.
void gpu_ws_set_auto_ui_squash(int on) {
    ws_ui_prepass_count = ws_ui_prepass_node_count = ws_auto_ui_dense = 0;
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
    ++ws_ui_prepass_gen;
    ws_auto_ui_squash = bit(on);
    ws_ui_prepass_rank = 0xFFFF;
}

void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = bit(on);
    rederive_precise_geometry();
}

// Keeps at most 16 values, the size of the array, and returns how many were taken. A null list or
// a count of 0 or less leaves none.
int gpu_ws_set_gameplay_state_gate(u32 address, const u32 *values, int count) {
    const int n = values ? std::clamp(count, 0, 16) : 0;
    ws_gameplay_state_addr = address;
    if (n > 0) std::copy_n(values, n, ws_gameplay_state_values);
    // Published after the address and values, so a reader that acquires the new count also sees
    // them.
    publish(ws_gameplay_state_value_count, s32(n));
    return n;
}

void gpu_ws_set_margin_override(int pixels) { ws_margin_override = pixels; }
void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = std::clamp(pixels, 0, 256); }
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = std::clamp(pixels, 0, 256); }

void psx_mod_set_world_scene_predicate(PsxWsScenePredicate fn) { publish(s_ws_world_scene_predicate, fn); }
void gpu_ws_set_native_scene_predicate(PsxWsScenePredicate fn) { publish(s_ws_native_scene_predicate, fn); }

// The hold state and world-scale stamps are reset before the new predicate is published, so
// nothing learned under the previous one carries over.
void psx_mod_set_retained_scene_predicate(PsxWsScenePredicate fn) {
    s_ws_scene_hold[0] = 0;
    s_ws_scene_hold[1] = 1;
    s_ws_scene_hold[2] = s_ws_scene_hold[3] = 0;
    publish(s_ws_retained_scene_predicate, fn);
    ws_world_scale[0] = ws_world_scale[1] = psx_host_frame() - 1000u;
}

void psx_mod_set_native_wide_projection_correction(int on) {
    s_native_wide_projection_vertices = 0;
    s_native_wide_projection_correction = bit(on);
    // Tracking stays on without the correction while the renderer's projective mode is enabled.
    pgxp_set_projection_tracking(s_native_wide_projection_correction || gpu_render_projective_enabled() ? 1 : 0);
    rederive_precise_geometry();
}

int gpu_ws_native_wide_projection_correction(u64 *vertices) {
    if (vertices) *vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

void psx_mod_set_native_wide_near_clip() {}

void psx_ws_note_gte_project(int vertices) {
    const u32 frame = psx_host_frame();
    u32 total = ws_gte_count;
    if (ws_gte_frame != frame) {
        // The last count is kept as the previous frame's only if that frame directly precedes this
        // one; after a gap it is 0.
        ws_gte_prev_verts = ws_gte_frame + 1u == frame ? ws_gte_count : 0u;
        ws_gte_frame = frame;
        total = 0;
    }
    total += u32(vertices);
    ws_gte_count = total;
    // From 512 vertices a frame counts as world scale. Slot 0 holds the latest such frame, slot 1
    // the latest that directly followed another.
    if (total >= 512) {
        if (ws_world_scale[0] != frame) {
            if (ws_world_scale[0] + 1u == frame) ws_world_scale[1] = frame;
            ws_world_scale[0] = frame;
        }
        if (ws_gte_game_mode_cfg) ws_last_gte_stamp = frame;
    } else {
        if (ws_gte_game_mode_cfg && total >= 3) ws_last_gte_stamp = frame;
        // Under 48 vertices a frame does not yet count as 3D. Two calls of 30 return here the
        // first time and stamp the frame at 60.
        if (total < 48) return;
    }
    if (ws_last_world3d_stamp != frame) {
        // If frames 10 and 11 both get this far, the sustained stamp becomes 11; a lone frame
        // leaves it alone.
        if (ws_last_world3d_stamp + 1u == frame) ws_sust_world3d_stamp = frame;
        ws_last_world3d_stamp = frame;
    }
}

s32 ws_display_half_width() {
    if (const s32 v = local_split_half()) return half_from_width(v);
    s32 base = 320, divisor = 8;
    // The divisor is the number of video clocks per pixel in each horizontal mode, and the base
    // that mode's nominal width.
    if (hres2 & 1) {
        base = 368;
        divisor = 7;
    } else {
        static constexpr s32 bases[4] = {256, 320, 512, 640}, divisors[4] = {10, 8, 5, 4};
        base = bases[hres1 & 3];
        divisor = divisors[hres1 & 3];
    }
    // An empty or reversed display range gives no width, so the nominal one is used.
    if (h_display_x1 >= h_display_x2) return base / 2;
    // Clocks become pixels, rounded to a multiple of 4. A range of 2560 clocks at 8 per pixel
    // gives 320, and so a half width of 160.
    u32 w = (u32(h_display_x2 - h_display_x1) / u32(divisor) + 2u) & ~3u;
    if (w == 0) return 160;
    return half_from_width(s32(std::min(w, 640u)));
}

s32 gpu_ws_configured_x_reveal() {
    if (ws_mode != 2 || !wider_than_43()) return 0;
    s32 x = 0, half = 0, width = 0, margin = 0;
    if (ws_local_viewport_layout(&x, &half, &width, &margin)) return margin;
    const s64 num = ws_cfg_num, den = ws_cfg_den, d = ws_disp_w();
    // The extra width on one side, rounded. For 16:9 and a 320 wide display it is (12 * 320 + 36)
    // / 72 = 53. A local viewport layout supplies its own margin instead.
    return s32(((3 * num - 4 * den) * d + 4 * den) / (8 * den));
}

s32 psx_ws_x_margin() { return computed_margin(); }

s32 ws_margin320(s32 margin, s32 half) {
    // Rescales a margin to a 320 pixel picture: 106 at a half width of 320 becomes 53. A half
    // width of 0 or less returns the margin unchanged and avoids the division.
    if (half == 160 || half <= 0) return margin;
    return s32((s64(margin) * 160 + half / 2) / half);
}

int gpu_ws_display_width() { return ws_disp_w(); }

s32 ws_nw_configured_offset() { return gpu_ws_configured_x_reveal(); }

// Drops to 0 while a frame is presented at 4:3, whereas the configured offset keeps its value.
s32 ws_nw_offset() { return ws_mode == 2 && !present_native_43() ? ws_nw_configured_offset() : 0; }

void ws_nw_sync_target() {
    if (ws_mode != 2 || present_native_43()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    s32 x = 0, half = 0, width = 0, margin = 0;
    const bool layout = ws_local_viewport_layout(&x, &half, &width, &margin) != 0;
    const s32 offset = gpu_ws_configured_x_reveal();
    // Without a local layout the surface is the display plus the offset on both sides, such as 320
    // + 2 * 53 = 426.
    if (!layout) width = ws_disp_w() + 2 * ws_nw_offset();
    gr_wide_configure(width, offset);
    s32 target[4];
    // The local viewport's own target comes first. If a layout is in force but has no target, wide
    // drawing is switched off rather than falling back to the full display's target.
    if (ws_local_viewport_draw_target(target)) {
        gr_wide_set_target(target[0]);
    } else if (layout) {
        gr_wide_disable_target();
    } else if (ws_display_viewport_draw_target(target)) {
        gr_wide_set_target(target[0]);
    } else if (const s32 *end = ws_fb_base + std::clamp(ws_fb_n, 0, 4);
               std::find(static_cast<const s32 *>(ws_fb_base), end, draw_area_left) != end) {
        // As a last resort the drawing area is accepted if its left edge matches a known
        // framebuffer base. The clamp keeps that search within four entries.
        gr_wide_set_target(draw_area_left);
    } else {
        gr_wide_disable_target();
    }
}

void ws_fill_gpu_services(GpuServices *services) {
    GpuServices &s = *services;
    s.ws_mode = [] { return int(ws_mode); };
    s.ws_clear_reveal = [] { return int(ws_clear_reveal); };
    s.gpu_ws_present_native_43 = gpu_ws_present_native_43;
    s.ws_nw_offset = ws_nw_offset;
    s.ws_nw_configured_offset = ws_nw_configured_offset;
    s.ws_disp_x = ws_disp_x;
    s.ws_disp_w = ws_disp_w;
    // Settings go out by address, so the receiver reads the current value at each use; the globals
    // must keep their place and type.
    s.ws_xnum = &ws_xnum;
    s.ws_xden = &ws_xden;
    s.ws_hud_sprt = &ws_hud_sprt;
    s.ws_local_viewport_draw_target = ws_local_viewport_draw_target;
    s.ws_display_viewport_draw_target = ws_display_viewport_draw_target;
    s.ws_local_viewport_divider = ws_local_viewport_divider;
    s.ws_nw_sync_target = ws_nw_sync_target;
    s.split_trace_note_draw_area = split_trace_note_draw_area;
    s.ws_precise_nclip_cfg = &ws_precise_nclip_cfg;
    s.s_native_wide_projection_correction = &s_native_wide_projection_correction;
    s.ws_reset_frame_state = ws_reset_frame_state;
    s.ws_fmv_cache_clear = ws_fmv_cache_clear;
    s.ws_pass_presentation_save = ws_pass_presentation_save;
    s.ws_pass_presentation_restore = ws_pass_presentation_restore;
    s.ws_pass_scene_transfer = ws_pass_scene_transfer;
    s.ws_explicit_hud_anchor_ex = ws_explicit_hud_anchor_ex;
    s.psx_ws_prim_is_tagged = psx_ws_prim_is_tagged;
    s.psx_ws_prim_in_backdrop = psx_ws_prim_in_backdrop;
    s.gpu_ws_nw_flat_backdrop_enabled = gpu_ws_nw_flat_backdrop_enabled;
    s.gpu_ws_netplay_local_viewport_width = gpu_ws_netplay_local_viewport_width;
    s.gpu_ws_background_requires_full_composite = gpu_ws_background_requires_full_composite;
    s.g_ws_tex_edge_pct = &g_ws_tex_edge_pct;
    s.ws_reveal_clear_tagged = ws_reveal_clear_tagged;
    s.ws_screen_mask_tagged = ws_screen_mask_tagged;
    s.ws_feedback_rect_tagged = ws_feedback_rect_tagged;
    s.ws_bdx_evaluate = ws_bdx_evaluate;
    s.psx_ws_dbg_gate_frame_snapshot = psx_ws_dbg_gate_frame_snapshot;
    s.ws_overhang = &ws_overhang;
    s.ws_bdx = &ws_bdx;
    s.ws_split_sprite_base = ws_split_sprite_base;
    s.ws_local_viewport_cfg = &ws_local_viewport_cfg;
    s.ws_primitive_roles = ws_primitive_roles;
    s.s_bg_phase_frame = &s_bg_phase_frame;
    s.s_bg_phase_over = &s_bg_phase_over;
    s.ws_last_3d_stamp = &ws_last_3d_stamp;
    // The wrapper converts between the two view types, passing on just the shift and the two
    // voids.
    s.ws_view_current = [](GpuWsView *view) { *view = gpu_view(ws_view_current); };
    s.ws_view_packet = [](GpuWsView *view) { *view = gpu_view(ws_view_packet); };
    s.ws_view_enabled = ws_view_enabled;
    s.gpu_triangle_rejected = gpu_triangle_rejected;
    s.native_wide_projective_draw = native_wide_projective_draw;
    s.ws_nw_hud_shift = ws_nw_hud_shift;
    s.ws_nw_hud_shift_vertices = ws_nw_hud_shift_vertices;
    s.ws_nw_reveal_edges = ws_nw_reveal_edges;
    s.ws_nw_radial_mask_transform = ws_nw_radial_mask_transform;
    s.ws_nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad;
    s.ws_repeat_textured_rect_reveal = ws_repeat_textured_rect_reveal;
    s.ws_bg2d_host_packet = ws_bg2d_host_packet;
    s.g_bg2d_host_size = &g_bg2d_host_size;
    s.g_bg2d_host_base = &g_bg2d_host_base;
    s.g_bg2d_host_generation = &g_bg2d_host_generation;
    s.ws_nw_left_hud_packet_lo = &ws_nw_left_hud_packet_lo;
    s.ws_nw_left_hud_packet_hi = &ws_nw_left_hud_packet_hi;
    s.ws_view_camera_addr = &ws_view_camera_addr;
    s.ws_view_manual = &ws_view_manual;
    s.ws_auto_ui_transform_part = ws_auto_ui_transform_part;
    s.ws_auto_ui_transform_quad = ws_auto_ui_transform_quad;
    s.ws_auto_ui_transform_rect = ws_auto_ui_transform_rect;
    s.ws_sprt_fixed_transform = ws_sprt_fixed_transform;
    // Reports whether a tag exists even when given a null pointer, and leaves the output untouched
    // when there is none.
    s.ws_screen_tag = [](GpuWsScreenTag *tag) {
        const WsScreenTag *e = ws_screen_tag();
        if (e && tag) *tag = GpuWsScreenTag{e->anchor_x, e->tile_period, e->tile_width};
        return e ? 1 : 0;
    };
    s.ws_tagged_anchor = ws_tagged_anchor;
    s.ws_screen_transform_quad = ws_screen_transform_quad;
    s.ws_auto_ui_item = ws_auto_ui_item;
    s.ws_ui_prepass = ws_ui_prepass;
    s.ws_ui_prepass_count = &ws_ui_prepass_count;
    s.ws_shared_ui_copy = &ws_shared_ui_copy;
    s.ws_local_viewport_state_addr = &ws_local_viewport_state_addr;
    s.ws_local_viewport_state_value_count = &ws_local_viewport_state_value_count;
    s.ws_local_viewport_state_values = ws_local_viewport_state_values;
}
