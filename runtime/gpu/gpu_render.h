// The renderer facade: the GPU core's only way to a backend. Each gr_
// function forwards to the active backend's operation table and keeps the HD
// texture tracking informed of every change of VRAM.
#pragma once

#include <cstddef>

#include "psx_types.h"

// A caller's picture buffer: width x height 32-bit pixels, rows pitch bytes
// apart. Every read-out writes inside it only, clipping what does not fit.
struct GpuPixelBuffer {
    u32 *pixels;
    int width, height, pitch;
};
// The columns and rows of a w x h picture that fit in out; 0 (and zeros) when
// out cannot take a pixel: no pixels, a size below 1 or a pitch shorter than a
// row or not a whole number of pixels.
int gpu_pixel_buffer_fit(const GpuPixelBuffer *out, long long w, long long h, int *cols, int *rows);
// Row r of the buffer.
inline u32 *gpu_pixel_buffer_row(const GpuPixelBuffer *out, int r) {
    return reinterpret_cast<u32 *>(reinterpret_cast<unsigned char *>(out->pixels) +
                                   std::size_t(r) * std::size_t(out->pitch));
}

// A backend's operations, in their fixed order. Slots marked optional may be
// null; the facade tests them. Colours are 16-bit VRAM values except the
// shaded textured triangle's 24-bit vertex colours (0xBBGGRR).
struct GpuRenderBackend {
    const char *name;
    void (*init)(u16 *vram);
    int (*set_scale)(int scale);
    int (*scale)();
    int (*set_texture_filter)(int mode);
    int (*texture_filter)();
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set_bit, int check_bit);
    void (*set_texture_window)(u32 word);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    void (*set_precise_triangle)(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);  // optional
    void (*set_perspective_triangle)(int valid, float w0, float w1, float w2);                // optional
    void (*set_dither)(int on);                                                               // optional
    void (*fill_rect)(int x, int y, int w, int h, u16 value);
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
    void (*draw_gouraud_triangle)(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                          u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                          u16 texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, u16 colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                      u16 clut_y, u16 texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, u16 colour);
    void (*draw_shaded_line)(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
    // The display area at VRAM resolution, or at the backend's own internal
    // scale; pixels written.
    int (*render_display)(const GpuPixelBuffer *out, int x, int y, int w, int h);
    int (*render_display_hires)(const GpuPixelBuffer *out, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, u16 value);
    u16 (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const u16 *pixels);
    void (*vram_transfer_out)(int x, int y, int w, int h, u16 *out);
    void (*set_draw_area)(int left, int top, int right, int bottom);
    void (*get_draw_area)(int *left, int *top, int *right, int *bottom);
    void (*set_draw_offset)(int x, int y);
    void (*wide_configure)(int width, int offset);                                     // optional
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);        // optional
    int (*wide_set_target)(int base);                                                  // optional
    void (*wide_disable_target)();                                                     // optional
    void (*wide_clear)(int base, int y, int h, u16 colour);                            // optional
    void (*wide_clear_margins)(int base, int y, int h, u16 colour, int sides);         // optional
    // Rows y .. y + h - 1 of base's wide surface at the internal scale: the
    // picture's whole size in *width and *height (with null pixels only that),
    // the pixels written as the result.
    int (*render_wide_display)(const GpuPixelBuffer *out, int base, int y, int h, int *width,
                               int *height);  // optional
    // The whole surface as contiguous rows into capacity pixels (a backend
    // may fill only the first rows that fit); pixels written. Without room
    // (or with null out) the whole surface's size is said and 0 returned.
    int (*wide_dump_full)(u32 *out, int capacity, int *width, int *height, int base);  // optional
    void (*set_depth_triangle)(int valid, float z0, float z1, float z2);               // optional
    void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);       // optional
    void (*vram_upload_open)(int open);                                                // optional
    void (*wide_feedback_rect)(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                               int b, int raw, int semi_mode);  // optional
};
static_assert(sizeof(GpuRenderBackend) == 45 * sizeof(void *), "a name and 44 operation slots");

// 0 software, 1 OpenGL, 2 Vulkan.
using GpuRendererKind = s32;
inline constexpr GpuRendererKind GPU_RENDERER_SOFTWARE = 0;
inline constexpr GpuRendererKind GPU_RENDERER_OPENGL = 1;
inline constexpr GpuRendererKind GPU_RENDERER_VULKAN = 2;

extern const GpuRenderBackend SW_BACKEND;

// Backend selection.
void gr_set_backend(GpuRendererKind kind);
GpuRendererKind gr_backend();
void gr_refresh_backend();
// The active table (for tests and diagnostics).
const GpuRenderBackend *gr_active_table();

void gr_init(u16 *vram);

int gr_set_scale(int scale);
int gr_scale();
int gr_set_texture_filter(int mode);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_texture_window(u32 word);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2);
void gr_set_dither(int on);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);

void gr_fill_rect(int x, int y, int w, int h, u32 value);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour);
void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u32 clut_x, u32 clut_y, u32 texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u32 clut_x, u32 clut_y, u32 texpage,
                                      int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u32 clut_x, u32 clut_y, u32 texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u32 clut_x, u32 clut_y,
                                  u32 texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour);
void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1);

int gr_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h);
int gr_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h);
void gr_vram_write(int x, int y, u32 value);
u16 gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *out);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int *left, int *top, int *right, int *bottom);
void gr_set_draw_offset(int x, int y);

void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
int gr_wide_set_target(int base);
void gr_wide_disable_target();
void gr_wide_clear(int base, int y, int h, u32 colour);
void gr_wide_clear_margins(int base, int y, int h, u32 colour, int sides);
void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode);
int gr_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height);
int gr_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base);
int gr_wide_supported();

// Backdrop stretch over the widescreen surface, read by every renderer and
// written by the widescreen layer: the switch (initially 1), and the factor in
// percent (150 = 1.5 times; 0 or less: surface width over visible width).
extern s32 g_ws_bd_stretch_on;
extern s32 g_ws_bd_stretch_pct;
// The backdrop gate's phase mode (on: backdrop classes from the widescreen
// layer) and its margin in columns for the placement test.
extern s32 g_ws_bd_phase_mode;
extern s32 g_ws_bd_phase_thresh;

// CPU-to-VRAM upload bracket of the GP0 port.
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_upload_set_open(int open);

// The HD-texture bookkeeping of one notice (0 invalidate, 1 track upload, 2 begin
// upload, 3 begin copy, 4 end copy); a backend that defers notices calls it in order.
void gpu_hd_notice_apply(int kind, int a, int b, int c, int d, int e, int f);
