// The software rasteriser: keeps the CPU-side picture of VRAM for every
// backend and is the whole of the software backend.
#pragma once

#include "psx_types.h"

struct GpuPixelBuffer;

// Set-up.
void sw_renderer_init(u16 *vram);
void sw_renderer_rebind_vram(u16 *vram);
int sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_faithful_authority(int on);
int sw_faithful_authority();

// Per-primitive hand-offs, consumed by the next triangle.
void sw_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void sw_set_perspective_triangle(int valid, float w0, float w1, float w2);
int sw_perspective_triangle_count();

// Draw state.
int sw_set_texture_filter(int mode);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(u32 word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_draw_area(int left, int top, int right, int bottom);
void sw_get_draw_area(int *left, int *top, int *right, int *bottom);
void sw_set_draw_offset(int x, int y);

// VRAM operations; coordinates wrap at the VRAM edges.
void sw_fill_rect(int x, int y, int w, int h, u16 value);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_vram_write(int x, int y, u16 value);
u16 sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *out);

// Display read-out into 32-bit pixels, clipped to the buffer; pixels written.
int sw_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h);
int sw_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h);
// The scale that read-out delivers (1 without a scaled picture).
int sw_render_display_hires_scale();

// Primitives.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                      int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                  u16 texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);

// Widescreen surfaces.
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
int sw_wide_set_target(int base);
void sw_wide_disable_target();
void sw_wide_clear(int base, int y, int h, u16 colour);
void sw_wide_clear_margins(int base, int y, int h, u16 colour, int sides);
int sw_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height);
int sw_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base);
void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode);
int sw_wide_width();
// One 16 x 16 textured tile onto the current target only.
void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage, u32 colour24,
                       int semi, int semi_mode, int raw);
// Frees every widescreen surface and clears the current target (a scale change).
void sw_wide_release_all();
