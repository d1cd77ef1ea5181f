// The GPU core's registers and port state, shared by the GPU core's source
// files (ports, display, command execution, savestates).
#pragma once

#include "psx_types.h"

// Draw mode and drawing environment.
extern s32 texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display, texture_disable;
extern u32 texture_window_value;
extern s32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern s32 draw_offset_x, draw_offset_y;
extern s32 set_mask_bit, check_mask_bit;

// Display and timing.
extern s32 display_area_x, display_area_y;
extern s32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
extern s32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag, display_disabled;
extern s32 interlace_field, lcf;
extern s32 s_power_on_video_mode;

// Port and interrupt state.
extern s32 dma_direction, irq1_flag;
extern u32 gpuread_latch;
extern s32 gpustat_poll_count;
extern u64 g_pollhack_vblank_count;

// Display starts seen, oldest first: the surfaces whose side margins may be cleared.
extern s32 ws_fb_base[4];
extern s32 ws_fb_n;

// 24-bit display staging.
extern s32 s_d24_upload_x1, s_d24_present_hold, s_d24_present_skip, s_d24_prev_disp_h;

extern u16 vram[512 * 1024];

// GP0 command assembly.
extern s32 gp0_state;  // 0 command, 1 parameters, 2 CPU-to-VRAM data, 3 mono polyline, 4 shaded polyline
extern u32 gp0_cmd_buf[16];
extern s32 gp0_words_collected, gp0_words_needed;
extern u32 gp0_next_source_addr, gp0_cmd_source_addr;
extern u16 gp0_ot_rank;

// Polylines.
extern u16 polyline_color, polyline_prev_c;
extern s32 polyline_prev_x, polyline_prev_y, polyline_semi_trans, polyline_has_prev;

// CPU-to-VRAM stream and VRAM-to-CPU read.
extern u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
extern s32 vram_write_remaining;
extern u16 vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
extern s32 vram_read_active;

// Statistics.
extern u64 gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
extern u32 gp0_opcode_count[256];

// Shaded-quadrilateral capture, appended by the Gouraud quad executor.
struct GpuShadedQuadCapture;
extern s32 sq_cap_armed, sq_cap_count;
extern GpuShadedQuadCapture sq_cap_buf[];

// Transfer set-up, run by the command executor for A0-BF and C0-DF.
void gp0_open_cpu_to_vram();
void gp0_open_vram_to_cpu();
// GPUREAD notes every word of a running read here.
void gp0_note_vram_read_word(u32 word, int ended);
// 15-bit form of a 24-bit colour word.
inline u16 gp0_colour15(u32 word) {
    return u16(((word >> 3) & 0x1F) | (((word >> 11) & 0x1F) << 5) | (((word >> 19) & 0x1F) << 10));
}
