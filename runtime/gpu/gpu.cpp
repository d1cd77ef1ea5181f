/*
 * Decodes GP1 command words into global display and transfer registers, and packs those registers
 * back into GPUSTAT and GPUREAD for the guest. The registers are plain globals, so the display
 * code reads the same variables with no accessor between. gpu_reset_state has to run first: it
 * hands the VRAM array to the renderer, and the pixel reads here go through the renderer. While a
 * VRAM read is active GPUREAD streams its pixels; otherwise it answers from a latch that the GP1
 * info commands fill. Service table entries may be empty, so they are tested before a call.
 */
#include "gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu_calls.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "host_time.h"
#include "psx_fatal.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "vram_dirty.h"

// These hold the raw register fields, not pixel positions. page_from_globals ORs the page fields
// together without masking, so a value wider than its field would spill into the next one.
s32 texpage_x = 0, texpage_y = 0, semi_transparency = 0, texpage_colors = 0, dither_enabled = 0, draw_to_display = 0,
    texture_disable = 0;
u32 texture_window_value = 0;
s32 draw_area_left = 0, draw_area_top = 0, draw_area_right = 0, draw_area_bottom = 0;
s32 draw_offset_x = 0, draw_offset_y = 0;
s32 set_mask_bit = 0, check_mask_bit = 0;

s32 display_area_x = 0, display_area_y = 0;
// Horizontal limits count video clock cycles and vertical limits count scanlines. The initial
// values match the ones gpu_reset_state restores.
s32 h_display_x1 = 0x200, h_display_x2 = 0xC00, v_display_y1 = 0x10, v_display_y2 = 0x100;
s32 hres1 = 0, hres2 = 0, vres = 0, video_mode = 0, display_depth = 0, vertical_interlace = 0, reverse_flag = 0,
    display_disabled = 1;
s32 interlace_field = 0, lcf = 0;
s32 s_power_on_video_mode = 0;

s32 dma_direction = 0, irq1_flag = 0;
// What GPUREAD returns while no VRAM read is active: the last info answer or the last word
// streamed.
u32 gpuread_latch = 0;
s32 gpustat_poll_count = 0;
u64 g_pollhack_vblank_count = 0;

// The last four distinct display x positions, oldest first; only the first ws_fb_n entries are
// valid.
s32 ws_fb_base[4] = {};
s32 ws_fb_n = 0;

// The upload extent is a VRAM column, one past the last one covered, with 0 for nothing uploaded.
// The previous height is 0 until a valid vertical range has been set.
s32 s_d24_upload_x1 = 0, s_d24_present_hold = 0, s_d24_present_skip = 0, s_d24_prev_disp_h = 0;

// Row y starts at element y * 1024, one 16-bit pixel per element.
alignas(64) u16 vram[512 * 1024];

namespace {

// -1 until the environment has been read, then 0 or 1.
int s_pollhack_env = -1;
int s_gpu_up = 0;

void set_video_timing(int pal) { psx_video_timing_set_pal(pal); }

// Forgets how far 24-bit uploads reached, so an extent measured for the old picture height does
// not trim the new one.
void d24_restart_span() {
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 3;
}

void gp1_display_enable(u32 word) {
    const s32 off = s32(word & 1);
    const GpuServices &s = g_gpu_services;
    // Margins are cleared only on the change from shown to blanked, so the test has to run before
    // display_disabled takes the new value.
    if (off && !display_disabled && s.ws_clear_reveal && s.ws_clear_reveal() && s.ws_mode && s.ws_mode() == 2) {
        for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
    }
    display_disabled = off;
}

void gp1_display_start(u32 word) {
    const s32 x = s32(word & 0x3FF);
    const s32 y = s32((word >> 10) & 0x1FF);
    display_area_x = x;
    display_area_y = y;
    bool held = false;
    // A position already in the list keeps its place. With 0, 320, 640 and 512 held, a new 256
    // drops 0 and leaves 320, 640, 512, 256.
    for (int i = 0; i < ws_fb_n; ++i) held = held || ws_fb_base[i] == x;
    if (!held) {
        if (ws_fb_n < 4) {
            ws_fb_base[ws_fb_n++] = x;
        } else {
            std::memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof ws_fb_base[0]);
            ws_fb_base[3] = x;
        }
    }
    timeline_note(2, x, y);
}

void gp1_vertical_range(u32 word) {
    const s32 y1 = s32(word & 0x3FF);
    const s32 y2 = s32((word >> 10) & 0x3FF);
    if (y1 < y2) {
        // The first valid range after a reset never restarts the span, because the previous height
        // is still 0. The comparison has to come before that height is overwritten.
        if (display_depth == 1 && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != y2 - y1) d24_restart_span();
        v_display_y1 = y1;
        v_display_y2 = y2;
        s_d24_prev_disp_h = y2 - y1;
    } else {
        // An empty or inverted range has no height of its own, so the last valid height stays
        // recorded for the next comparison.
        if (display_depth == 1 && s_d24_prev_disp_h != 0) d24_restart_span();
        v_display_y1 = y1;
        v_display_y2 = y2;
    }
}

void gp1_display_mode(u32 word) {
    hres1 = s32(word & 3);
    video_mode = s32((word >> 3) & 1);
    vres = s32((word >> 2) & 1);
    set_video_timing(video_mode);
    const s32 depth = s32((word >> 4) & 1);
    // Upload extents are measured for one colour depth, so a depth change makes the old one
    // meaningless.
    if (depth != display_depth) s_d24_upload_x1 = 0;
    display_depth = depth;
    vertical_interlace = s32((word >> 5) & 1);
    if (!vertical_interlace) interlace_field = 0;
    reverse_flag = s32((word >> 7) & 1);
    hres2 = s32((word >> 6) & 1);
}

// Loads the latch for the next GPUREAD. Only the low four bits select the answer, and an index
// without a case leaves the previous latch in place.
void gp1_gpu_info(u32 word) {
    switch (word & 0xF) {
        case 2: gpuread_latch = texture_window_value; break;
        // The top edge starts at bit 10: top 2 and left 16 give 2 * 1024 + 16 = 2064.
        case 3: gpuread_latch = u32(draw_area_top) * 1024u + u32(draw_area_left); break;
        case 4: gpuread_latch = u32(draw_area_bottom) * 1024u + u32(draw_area_right); break;
        // Both offsets are packed as 11-bit two's complement, and the masks cut off the sign
        // extension. An offset of (-1, -1) gives 0x3FFFFF.
        case 5: gpuread_latch = ((u32(draw_offset_y) * 2048u) & 0x3FF800u) | (u32(draw_offset_x) & 0x7FFu); break;
        case 7: gpuread_latch = 2; break;
        case 8: gpuread_latch = 0; break;
        default: break;
    }
}

// GP1 00h, 06h and 08h: the commands that can change the display width.
void gp1_display_geometry(u32 command, u32 word) {
    if (command == 0x00) {
        gpu_reset_state(0);
    } else if (command == 0x06) {
        h_display_x1 = s32(word & 0xFFF);
        h_display_x2 = s32((word >> 12) & 0xFFF);
    } else {
        gp1_display_mode(word);
    }
}

[[noreturn]] void gp1_unknown(u32 command, u32 word) {
    char message[96];
    std::snprintf(message, sizeof message, "GPU GP1 unknown command 0x%02X (word 0x%08X)", command, word);
    psx_fatal_halt(message);
}

// A busy-wait on the line flag without vertical blanks would never end; fake one.
void gpustat_poll_hack() {
    if (s_pollhack_env < 0) {
        const char *value = std::getenv("PSX_POLLHACK_VBLANK");
        s_pollhack_env = (value && value[0] == '1') ? 1 : 0;
    }
    if (!s_pollhack_env) return;
    ++g_pollhack_vblank_count;
    // The flip happens before GPUSTAT is assembled, so the read that triggered it already sees the
    // new line flag.
    lcf ^= 1;
    psx_irq_raise(0, 0);
    if (g_gpu_services.event_ring_record_aux) g_gpu_services.event_ring_record_aux(10, 16, -1);
}

}  // namespace

int gpu_is_up() { return s_gpu_up; }

// The reset forces video mode 0, so the power-on mode has to be applied after it. A GP1 reset does
// not come through here and stays in mode 0.
void gpu_init() {
    gpu_reset_state(1);
    video_mode = s_power_on_video_mode;
    set_video_timing(video_mode);
}

// Takes effect at once and is also kept for the next gpu_init. Any nonzero value is stored as 1,
// since the mode is later used as a single bit.
void gpu_set_power_on_video_mode(int pal) {
    s_power_on_video_mode = pal ? 1 : 0;
    video_mode = s_power_on_video_mode;
    set_video_timing(video_mode);
}

// A full reset also clears VRAM, before the renderer is given the array; GP1 00h passes 0 and
// keeps the picture memory. The service table hook for frame state runs ahead of everything else.
void gpu_reset_state(int full) {
    const GpuServices &s = g_gpu_services;
    if (s.ws_reset_frame_state) s.ws_reset_frame_state();
    if (full) {
        std::memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);
    s_gpu_up = 1;

    gp0_state = 0;
    gp0_words_collected = 0;
    gp0_words_needed = 0;
    // All ones is the value for a command that did not come from guest memory.
    gp0_next_source_addr = 0xFFFFFFFFu;
    gp0_cmd_source_addr = 0xFFFFFFFFu;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);

    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = polyline_semi_trans = polyline_has_prev = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;

    texpage_x = texpage_y = semi_transparency = texpage_colors = dither_enabled = 0;
    gr_set_dither(0);

    gpu_vblank_reset_split_trace();

    draw_to_display = set_mask_bit = check_mask_bit = interlace_field = reverse_flag = texture_disable = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;
    hres2 = hres1 = vres = 0;
    video_mode = 0;
    set_video_timing(0);

    display_depth = 0;
    vertical_interlace = 0;
    display_disabled = 1;
    irq1_flag = 0;
    dma_direction = 0;
    lcf = 0;
    display_area_x = display_area_y = 0;
    h_display_x1 = 0x200;
    h_display_x2 = 0xC00;
    v_display_y1 = 0x10;
    v_display_y2 = 0x100;
    gpuread_latch = 0;
    gpustat_poll_count = 0;
    if (s.ws_fmv_cache_clear) s.ws_fmv_cache_clear();

    s_d24_upload_x1 = s_d24_present_hold = s_d24_present_skip = s_d24_prev_disp_h = 0;
}

void gpu_write_gp1(u32 word) {
    // Only six bits select the command, so codes repeat every 0x40: 0x45 acts as 0x05.
    const u32 command = (word >> 24) & 0x3F;
    if (command == 0x00 || command == 0x06 || command == 0x08) {
        // The wide surface is as wide as the display: a new width here
        // reconfigures it as a new drawing area does.
        GpuDisplayInfo before{}, after{};
        gpu_get_display_info(&before);
        gp1_display_geometry(command, word);
        gpu_get_display_info(&after);
        // Widths are compared after decoding, so rewriting the same mode or a range that rounds to
        // the same width does not touch the wide surface.
        if (after.width != before.width && g_gpu_services.ws_nw_sync_target) g_gpu_services.ws_nw_sync_target();
        return;
    }
    switch (command) {
        case 0x01:
            // An upload in progress has to be closed while gp0_state still says 2; the next line
            // erases that evidence.
            if (gp0_state == 2) gr_vram_upload_set_open(0);
            gp0_state = 0;
            gp0_words_collected = 0;
            gp0_words_needed = 0;
            vram_write_remaining = 0;
            return;
        case 0x02: irq1_flag = 0; return;
        case 0x03: gp1_display_enable(word); return;
        case 0x04: dma_direction = s32(word & 3); return;
        case 0x05: gp1_display_start(word); return;
        case 0x07: gp1_vertical_range(word); return;
        default: break;
    }
    if (command >= 0x10 && command <= 0x1F) {
        gp1_gpu_info(word);
        return;
    }
    gp1_unknown(command, word);
}

u32 gpu_read_gpustat() {
    // Every 1000th read since the last reset gives the poll hack a chance to run. The count is not
    // cleared by other register accesses here.
    if (++gpustat_poll_count >= 1000) {
        gpustat_poll_count = 0;
        gpustat_poll_hack();
    }
    // Each field is masked to its width so a stray value cannot disturb its neighbours. Straight
    // after a reset, with no VRAM read active, only bits 23, 26 and 28 are set, giving 0x14800000.
    u32 stat = u32(texpage_x & 0xF);
    stat |= u32(texpage_y & 1) << 4;
    stat |= u32(semi_transparency & 3) << 5;
    stat |= u32(texpage_colors & 3) << 7;
    stat |= u32(dither_enabled & 1) << 9;
    stat |= u32(draw_to_display & 1) << 10;
    stat |= u32(set_mask_bit & 1) << 11;
    stat |= u32(check_mask_bit & 1) << 12;
    stat |= u32(interlace_field & 1) << 13;
    stat |= u32(reverse_flag & 1) << 14;
    stat |= u32(texture_disable & 1) << 15;
    stat |= u32(hres2 & 1) << 16;
    stat |= u32(hres1 & 3) << 17;
    stat |= u32(vres & 1) << 19;
    stat |= u32(video_mode & 1) << 20;
    stat |= u32(display_depth & 1) << 21;
    stat |= u32(vertical_interlace & 1) << 22;
    stat |= u32(display_disabled & 1) << 23;
    stat |= u32(irq1_flag & 1) << 24;
    stat |= u32((dma_direction & 3) != 0) << 25;
    // Bits 26 and 28 are constant, so a guest waiting on either one never blocks.
    stat |= 1u << 26;
    stat |= u32(vram_read_active & 1) << 27;
    stat |= 1u << 28;
    stat |= u32(dma_direction & 3) << 29;
    stat |= u32(lcf & 1) << 31;
    return stat;
}

u32 gpu_read_gpuread() {
    if (!vram_read_active) return gpuread_latch;
    u32 result = 0;
    // One word carries two pixels, the first in the low half. The loop also stops when the
    // rectangle ends: a 3 by 1 read takes two words, and the upper half of the second is 0.
    for (int half = 0; half < 2 && vram_read_active; ++half) {
        // Coordinates wrap at the VRAM edges, so a read starting at x 1023 continues at x 0 of the
        // same row.
        const int x = (vram_read_x + vram_read_col) & 0x3FF;
        const int y = (vram_read_y + vram_read_row) & 0x1FF;
        result |= u32(gr_vram_read(x, y)) << (16 * half);
        if (++vram_read_col == vram_read_w) {
            vram_read_col = 0;
            if (++vram_read_row == vram_read_h) vram_read_active = 0;
        }
    }
    gp0_note_vram_read_word(result, !vram_read_active);
    // The final word stays in the latch, so further reads after the transfer repeat it until an
    // info command replaces it.
    gpuread_latch = result;
    return result;
}

void gpu_fill_ports(PsxDevicePorts *ports) {
    ports->gpu_read_gpuread = gpu_read_gpuread;
    ports->gpu_read_gpustat = gpu_read_gpustat;
    ports->gpu_write_gp0 = gpu_write_gp0;
    ports->gpu_write_gp1 = gpu_write_gp1;
    ports->gpu_set_gp0_source = gpu_set_gp0_source;
    ports->gpu_vblank_tick = gpu_vblank_tick;
    // A node with words continues the current ordering-table entry.
    ports->gpu_set_gp0_linked_list_node = [](u32 address, u32 words) {
        gpu_set_gp0_linked_list_node(address, words != 0 ? 1 : 0);
    };
}

u16 *gpu_get_vram() { return vram; }
u16 *gpu_get_vram_ptr() { return vram; }
u32 gpu_get_vram_bytes() { return GPU_VRAM_BYTES; }

// Unlike GPUREAD, coordinates out of range give 0 instead of wrapping.
u16 gpu_vram_peek(u32 x, u32 y) {
    if (x >= 1024u || y >= 512u) return 0;
    return gr_vram_read(int(x), int(y));
}

void gpu_get_draw_area(GpuDrawArea *out) {
    *out = {draw_area_left, draw_area_top, draw_area_right, draw_area_bottom, draw_offset_x, draw_offset_y};
}

// Any pointer may be null; that value is then skipped.
void gpu_get_crtc_debug(s32 *x1, s32 *x2, s32 *y1, s32 *y2, s32 *hres1_out, s32 *hres2_out) {
    if (x1) *x1 = h_display_x1;
    if (x2) *x2 = h_display_x2;
    if (y1) *y1 = v_display_y1;
    if (y2) *y2 = v_display_y2;
    if (hres1_out) *hres1_out = hres1;
    if (hres2_out) *hres2_out = hres2;
}
