// The single entry for a complete GP0 command: counts it, applies the
// widescreen view of its packet and clears the wide margins of the rows it
// draws into, then dispatches it.
#include "gpu.h"
#include "gpu_calls.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "psx_ports.h"

using namespace gpu_exec_detail;

namespace {

// Per VRAM row: frame + 1 and background generation of the last margin clear.
u32 clear_frame[512];
u32 clear_generation[512];

u32 bg2d_size() { return S.g_bg2d_host_size ? *S.g_bg2d_host_size : 0; }
u32 bg2d_generation() { return S.g_bg2d_host_generation ? *S.g_bg2d_host_generation : 0; }
bool view_enabled() { return S.ws_view_enabled && S.ws_view_enabled(); }

void clear_margins(u32 frame, const GpuWsView &view) {
    const bool host_bg = bg2d_size() != 0;
    if (!view_enabled() && !(host_bg && ws_mode() == 2 && !present_43() && display_w() <= 384)) return;
    const s32 row = draw_area_top;
    if (row > 511) return;
    const bool needed = host_bg ? clear_generation[row] != bg2d_generation()
                                : (view.pad_left != 0 || view.pad_right != 0) && clear_frame[row] != frame + 1;
    if (!needed || !is_display_base(draw_area_left)) return;
    clear_frame[row] = frame + 1;
    clear_generation[row] = bg2d_generation();
    gr_wide_clear_margins(draw_area_left, row, draw_area_bottom - row + 1, 0, 3);
}

bool primitive_keeps_view() {
    if (bg2d_size() == 0) return false;
    const GpuWsPrimitiveRole *role = fresh_primitive_role();
    return role && role->keep_full_x != 0;
}

void apply_view() {
    GpuWsView view{};
    if (S.ws_view_packet) S.ws_view_packet(&view);
    if (native_wide_now()) {
        const u32 address = gp0_cmd_source_addr & 0x1FFFFFFFu;
        const s32 lo = S.ws_nw_left_hud_packet_lo ? *S.ws_nw_left_hud_packet_lo : 0;
        const s32 hi = S.ws_nw_left_hud_packet_hi ? *S.ws_nw_left_hud_packet_hi : 0;
        s32 anchor = 0;
        if (gp0_cmd_source_addr != NO_SOURCE && lo < hi && address >= u32(lo) && address < u32(hi)) {
            view = {};
        } else if (S.ws_explicit_hud_anchor_ex && S.ws_explicit_hud_anchor_ex(&anchor, nullptr) &&
                   !primitive_keeps_view()) {
            view = {};
        }
    }
    gr_wide_set_view(view_enabled() ? 1 : 0, view.shift, view.pad_left, view.pad_right);
}

}  // namespace

void gp0_execute_command() {
    const u32 op = gp0_cmd_buf[0] >> 24;
    const u32 frame = psx_host_frame();
    ++gp0_opcode_count[op];
    if (S.s_bg_phase_frame && *S.s_bg_phase_frame != frame) {
        *S.s_bg_phase_frame = frame;
        if (S.s_bg_phase_over) *S.s_bg_phase_over = 0;
    }
    if (op >= 0x30 && op <= 0x3F) {
        if (S.s_bg_phase_over) *S.s_bg_phase_over = 1;
        if (S.ws_last_3d_stamp) *S.ws_last_3d_stamp = frame;
    }
    if (flag(S.ws_view_camera_addr) || flag(S.ws_view_manual) || bg2d_size() != 0) {
        GpuWsView view{};
        if (S.ws_view_current) S.ws_view_current(&view);
        if (op >= 0x20 && op <= 0x7F) clear_margins(frame, view);
        apply_view();
    }
    if (op < 0x20 || op >= 0x80) {
        if (op <= 1)
            ++gp0_nop_count;
        else if (op == 2)
            ++gp0_fill_count;
        else if (op >= 0x80 && op <= 0xDF)
            ++gp0_copy_count;
        else if (op >= 0xE1 && op <= 0xE6)
            ++gp0_env_count;
        gp0_dispatch_command(op);
        return;
    }
    ++gp0_draw_count;
    gp0_dispatch_command(op);
}
