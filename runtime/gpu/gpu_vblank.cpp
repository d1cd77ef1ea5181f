// The vertical blank: the only regular point at which the host gets control.
// The tick rolls the frame state over, raises interrupt 0 and runs the host
// frame, or defers it to a safe point during netplay.
#include "gpu.h"
#include "gpu_calls.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

GpuSplitTrace split_trace_this{}, split_trace_last{};
u16 split_recent_display_w = 0, split_recent_display_h = 0;
u8 split_recent_left_age = 255, split_recent_right_age = 255;

namespace {

GpuVblankCallback vblank_callback = nullptr;
s32 s_present_pending = 0;
s32 s_flushing_present = 0;

// Guest code addresses at which the game must not be interrupted by a present.
constexpr u32 PRESENT_WITHHELD_PC[2] = {0x8006CD54u, 0x800768C8u};

bool netplay_active() { return S.psx_netplay_active && S.psx_netplay_active(); }

// The guest core runs the flush at its interrupt checks while a present waits;
// with none waiting the flush would do nothing, so the checks skip the call.
void set_present_pending(s32 count) {
    s_present_pending = count;
    g_psx_hooks.gpu_vblank_flush_present = count > 0 ? gpu_vblank_flush_present : nullptr;
}

u8 age_step(u8 age, bool drawn) { return drawn ? 0 : (age == 255 ? 255 : u8(age + 1)); }

void roll_split_trace() {
    split_trace_last = split_trace_this;
    const u16 w = split_trace_this.display_w, h = split_trace_this.display_h;
    const bool left = split_trace_this.left_drawn != 0, right = split_trace_this.right_drawn != 0;
    if (w != 0 && (w != split_recent_display_w || h != split_recent_display_h)) {
        split_recent_display_w = w;
        split_recent_display_h = h;
        split_recent_left_age = left ? 0 : 255;
        split_recent_right_age = right ? 0 : 255;
    } else {
        split_recent_left_age = age_step(split_recent_left_age, left);
        split_recent_right_age = age_step(split_recent_right_age, right);
    }
    split_trace_this = {};
}

u32 guest_position() {
    if (const u32 pc = psx_compiled_irq_resume_pc()) return pc;
    if (const u32 pc = psx_last_irq_check_pc()) return pc;
    return S.psx_netplay_rb_sticky_bb_pc ? S.psx_netplay_rb_sticky_bb_pc() : 0;
}

}  // namespace

void gpu_set_vblank_callback(GpuVblankCallback fn) { vblank_callback = fn; }

void gpu_vblank_reset_split_trace() {
    split_trace_this = {};
    split_trace_last = {};
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = 255;
}

void gpu_vblank_tick() {
    lcf ^= 1;
    timeline_note(1, lcf, 0);
    if (vertical_interlace) interlace_field = 1 - lcf;
    s_d24_present_skip = s_d24_present_hold > 0 ? 1 : 0;
    if (s_d24_present_hold > 0) --s_d24_present_hold;
    if (g_doff_cnt_this != 0) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = s32(0x80000001u);
    g_doff_cnt_this = 0;
    roll_split_trace();
    gpustat_poll_count = 0;
    if (S.mod_runtime_on_vblank) S.mod_runtime_on_vblank();
    psx_irq_raise(0, 0);
    if (!vblank_callback) return;
    if (!netplay_active()) {
        vblank_callback();
        return;
    }
    if (s_present_pending <= 0) set_present_pending(1);
}

void gpu_vblank_flush_present() {
    if (s_flushing_present || s_present_pending <= 0) return;
    if (psx_get_in_exception()) return;
    if (netplay_active()) {
        if (S.sio_hold_present_for_card && S.sio_hold_present_for_card()) return;
        const u32 pc = guest_position();
        if (pc == PRESENT_WITHHELD_PC[0] || pc == PRESENT_WITHHELD_PC[1]) return;
    }
    s_flushing_present = 1;
    while (vblank_callback && s_present_pending > 0) {
        --s_present_pending;
        vblank_callback();
    }
    if (!vblank_callback && s_present_pending > 0) s_present_pending = 0;
    set_present_pending(s_present_pending);
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present() {
    set_present_pending(0);
    s_flushing_present = 0;
}

void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }

int gpu_vblank_arm_deferred_present() {
    const int previous = s_present_pending;
    if (s_present_pending <= 0) set_present_pending(1);
    return previous;
}

int gpu_vblank_present_pending() { return s_present_pending > 0 ? 1 : 0; }
