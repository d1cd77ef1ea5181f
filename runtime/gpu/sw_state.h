// The software rasteriser's state, shared by its source files.
#pragma once

#include "psx_types.h"

extern u16 *g_vram;
extern s32 g_scale;
extern u16 *g_hr;
extern s32 g_hr_w, g_hr_h;
extern s32 g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern s32 g_semi_trans_enabled;
extern s32 g_semi_trans_mode;
extern s32 g_mask_set_bit;
extern s32 g_mask_check_bit;
extern u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern u8 g_mod_r, g_mod_g, g_mod_b;
extern s32 g_raw_texture;
extern s32 g_texture_filter;
extern s32 g_texture_filter_req;
extern s32 g_faithful_authority;
extern s32 g_precise_valid;
extern s32 g_precise_x16[3], g_precise_y16[3];
extern s32 g_perspective_valid;
extern float g_perspective_q[3];
extern s32 g_perspective_triangles;

// Widescreen surfaces, one per framebuffer base; a null slot is free.
inline constexpr int kSwWideSlots = 4;
extern s32 g_wide_w, g_wide_off;
extern u16 *g_wide_surf[kSwWideSlots];
extern s32 g_wide_base[kSwWideSlots];
extern u16 *g_wide_cur;
extern s32 g_wide_cur_base;
extern s32 g_wide_view_enabled, g_wide_view_shift, g_wide_pad_left, g_wide_pad_right;

// 0xFF000000 | R8 << 16 | G8 << 8 | B8 with each channel widened as (c << 3) | (c >> 2).
inline u32 sw_pixel_to_argb(u16 p) {
    const u32 r = p & 0x1Fu, g = (p >> 5) & 0x1Fu, b = (p >> 10) & 0x1Fu;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}
