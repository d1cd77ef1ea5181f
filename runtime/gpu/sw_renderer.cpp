/*
 * Keeps the drawing state shared through sw_state.h and carries out the operations that move
 * pixels directly: fills, copies, transfers and display read-out. A write lands in the 1024 x 512
 * picture at g_vram, is reported to the dirty tracking, and is repeated as scale x scale blocks on
 * g_hr while that surface exists. The setters only store values for the drawing code to read
 * later. sw_renderer_init or sw_renderer_rebind_vram has to supply g_vram first, since only the
 * two transfer functions test it for null.
 */
#include "sw_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gpu_render.h"
#include "sw_state.h"
#include "vram_dirty.h"

// Borrowed from the caller: it is replaced here but never allocated or freed.
u16 *g_vram = nullptr;
s32 g_scale = 1;
// Owned here and null at scale 1, so a null test is how the code asks whether a scaled picture
// exists.
u16 *g_hr = nullptr;
s32 g_hr_w = 1024, g_hr_h = 512;
// All four edges are inclusive: the full area is 0..1023 by 0..511.
s32 g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 0, g_clip_y2 = 0;
s32 g_semi_trans_enabled = 0;
s32 g_semi_trans_mode = 0;
s32 g_mask_set_bit = 0;
s32 g_mask_check_bit = 0;
u8 g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
u8 g_mod_r = 0, g_mod_g = 0, g_mod_b = 0;
s32 g_raw_texture = 0;
s32 g_texture_filter = 0;
// The filter last asked for, kept apart from the one in effect so that it can return once faithful
// authority is switched off.
s32 g_texture_filter_req = 0;
s32 g_faithful_authority = 0;
s32 g_precise_valid = 0;
// Vertex positions in 16.16 fixed point, so 1.5 pixels is stored as 98304. They count only while
// g_precise_valid is set.
s32 g_precise_x16[3] = {}, g_precise_y16[3] = {};
s32 g_perspective_valid = 0;
float g_perspective_q[3] = {};
s32 g_perspective_triangles = 0;

namespace {

constexpr int VRAM_W = 1024;
constexpr int VRAM_H = 512;

// The % operator keeps the sign of the dividend, so -3 % 1024 is -3; adding size gives 1021, a
// usable index.
inline int wrap_mod(int value, int size) {
    const int r = value % size;
    return r < 0 ? r + size : r;
}

// The scale x scale block of VRAM pixel (x, y) on the high-resolution surface.
void hr_fill_block(int x, int y, u16 value) {
    const int s = g_scale;
    for (int m = 0; m < s; ++m) {
        u16 *row = g_hr + size_t(wrap_mod(y * s + m, g_hr_h)) * size_t(g_hr_w);
        for (int n = 0; n < s; ++n) row[wrap_mod(x * s + n, g_hr_w)] = value;
    }
}

// Widens each VRAM row once and copies the result to s surface rows. If the row buffer cannot be
// allocated, it fills block by block instead, which is slower but gives the same picture.
void hr_rebuild_from_vram() {
    const int s = g_scale;
    u16 *expanded = static_cast<u16 *>(std::malloc(size_t(g_hr_w) * sizeof(u16)));
    for (int y = 0; y < VRAM_H; ++y) {
        const u16 *src = g_vram + size_t(y) * VRAM_W;
        if (!expanded) {
            for (int x = 0; x < VRAM_W; ++x) hr_fill_block(x, y, src[x]);
            continue;
        }
        for (int x = 0; x < VRAM_W; ++x)
            for (int n = 0; n < s; ++n) expanded[x * s + n] = src[x];
        for (int m = 0; m < s; ++m)
            std::memcpy(g_hr + size_t(y * s + m) * size_t(g_hr_w), expanded, size_t(g_hr_w) * sizeof(u16));
    }
    std::free(expanded);
}

}  // namespace

// Resets the drawing state only. The scale, the scaled surface and the faithful authority setting
// stay as they were.
void sw_renderer_init(u16 *vram) {
    g_vram = vram;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = VRAM_W - 1;
    g_clip_y2 = VRAM_H - 1;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = 0;
    g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    // 16 is what sw_set_color_modulation stores for a component of 128 (128 >> 3).
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    // The texture filter is the host's choice, not guest-visible GPU state:
    // a guest's GPU reset keeps it.
}

void sw_renderer_rebind_vram(u16 *vram) { g_vram = vram; }

// Returns the scale really in effect, which can differ from the request: 0 gives 1, 9 gives 4, and
// a failed allocation gives 1. The new surface starts zeroed; sw_vram_transfer_in with the full
// VRAM rectangle fills all of it.
int sw_renderer_set_scale(int scale) {
    int s = std::min(scale, 4);
    if (s <= 0) s = 1;
    std::free(g_hr);
    g_hr = nullptr;
    // The widescreen surfaces are sized by g_scale, so they cannot outlive a change of it.
    sw_wide_release_all();
    g_scale = s;
    g_hr_w = VRAM_W;
    g_hr_h = VRAM_H;
    if (s > 1) {
        g_hr = static_cast<u16 *>(std::calloc(size_t(VRAM_W) * s * size_t(VRAM_H) * s, sizeof(u16)));
        if (g_hr) {
            g_hr_w = VRAM_W * s;
            g_hr_h = VRAM_H * s;
        } else {
            // g_scale must not stay above 1 without a surface, because other code multiplies
            // positions by it.
            g_scale = 1;
        }
    }
    return g_scale;
}

int sw_renderer_scale() { return g_scale; }

// Switching on drops any pending precise or perspective vertices as well as the filter. Switching
// off restores only the requested filter; vertices have to be handed over again.
void sw_set_faithful_authority(int on) {
    g_faithful_authority = on != 0 ? 1 : 0;
    if (g_faithful_authority) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        g_texture_filter = 0;
    } else {
        g_texture_filter = g_texture_filter_req;
    }
}

int sw_faithful_authority() { return g_faithful_authority; }

void sw_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
    // The coordinates above are stored either way; this flag alone decides whether they are used.
    g_precise_valid = (valid != 0 && !g_faithful_authority) ? 1 : 0;
}

// One weight that is zero, negative or NaN turns perspective off for the triangle. The counter
// still advances under faithful authority, so it counts usable hand-offs, not triangles drawn with
// perspective.
void sw_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    g_perspective_q[0] = w0;
    g_perspective_q[1] = w1;
    g_perspective_q[2] = w2;
    if (valid != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f) {
        ++g_perspective_triangles;
        g_perspective_valid = g_faithful_authority ? 0 : 1;
    } else {
        g_perspective_valid = 0;
    }
}

int sw_perspective_triangle_count() { return g_perspective_triangles; }

// Returns the filter in effect, which is 0 under faithful authority even though the request is
// remembered.
int sw_set_texture_filter(int mode) {
    g_texture_filter_req = mode != 0 ? 1 : 0;
    g_texture_filter = (mode != 0 && !g_faithful_authority) ? 1 : 0;
    return g_texture_filter;
}

int sw_texture_filter() { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit) {
    g_mask_set_bit = set_bit;
    g_mask_check_bit = check_bit;
}

// Unpacks four 5-bit fields from the low 20 bits and ignores the rest. For example, 0x421 gives
// mask x 1, mask y 1, offset x 1 and offset y 0.
void sw_set_texture_window(u32 word) {
    g_tw_mask_x = u8(word & 0x1F);
    g_tw_mask_y = u8((word >> 5) & 0x1F);
    g_tw_off_x = u8((word >> 10) & 0x1F);
    g_tw_off_y = u8((word >> 15) & 0x1F);
}

// Reduces 8-bit components to the 5 bits of a VRAM channel, so 255 becomes 31.
void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_mod_r = u8(r >> 3);
    g_mod_g = u8(g >> 3);
    g_mod_b = u8(b >> 3);
    g_raw_texture = raw;
}

// Each edge is clamped on its own and the edges are not reordered, so left > right stays that way
// and describes an empty area.
void sw_set_draw_area(int left, int top, int right, int bottom) {
    g_clip_x1 = std::clamp(left, 0, VRAM_W - 1);
    g_clip_y1 = std::clamp(top, 0, VRAM_H - 1);
    g_clip_x2 = std::clamp(right, 0, VRAM_W - 1);
    g_clip_y2 = std::clamp(bottom, 0, VRAM_H - 1);
}

void sw_get_draw_area(int *left, int *top, int *right, int *bottom) {
    if (left) *left = g_clip_x1;
    if (top) *top = g_clip_y1;
    if (right) *right = g_clip_x2;
    if (bottom) *bottom = g_clip_y2;
}

// Callers pass coordinates with the drawing offset already applied.
void sw_set_draw_offset(int, int) {}

// Writes regardless of the draw area and the mask bits. A fill at x = 1020 with w = 8 covers
// columns 1020..1023 and then 0..3.
void sw_fill_rect(int x, int y, int w, int h, u16 value) {
    x &= 0x3FF;
    y &= 0x1FF;
    if (w <= 0 || h <= 0) return;
    for (int j = 0; j < h; ++j) {
        u16 *row = g_vram + size_t((y + j) & 0x1FF) * VRAM_W;
        if (x + w <= VRAM_W) {
            std::fill(row + x, row + x + w, value);
        } else {
            for (int i = 0; i < w; ++i) row[(x + i) & 0x3FF] = value;
        }
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
    if (!g_hr) return;
    const int s = g_scale;
    for (int r = y * s; r < (y + h) * s; ++r) {
        u16 *row = g_hr + size_t(wrap_mod(r, g_hr_h)) * size_t(g_hr_w);
        for (int c = x * s; c < (x + w) * s; ++c) row[wrap_mod(c, g_hr_w)] = value;
    }
}

// Works row by row from the top, so when the areas overlap vertically a later row can read what an
// earlier one wrote. Columns wrap singly, on both the source and destination side.
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // row_buf holds one VRAM row, so a wider copy would overrun it.
    w = std::min(w, VRAM_W);
    const int s = g_scale;
    u16 *block = nullptr;
    // Room for one VRAM row at full scale: s surface rows of w * s pixels. Copying from the
    // surface itself keeps its finer detail, which expanding the 1x pixels would lose.
    if (g_hr) block = static_cast<u16 *>(std::malloc(size_t(s) * size_t(w) * s * sizeof(u16)));
    u16 row_buf[VRAM_W];
    const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
    for (int i = 0; i < h; ++i) {
        const int sy = (src_y + i) & 0x1FF;
        const int dy = (dst_y + i) & 0x1FF;
        const u16 *src_row = g_vram + size_t(sy) * VRAM_W;
        // The whole source row is read before any of it is written, so a sideways overlap within a
        // row cannot corrupt the copy.
        for (int k = 0; k < w; ++k) row_buf[k] = src_row[(src_x + k) & 0x3FF];
        const int bw = w * s;
        if (block) {
            for (int m = 0; m < s; ++m) {
                const u16 *hr_row = g_hr + size_t(wrap_mod(sy * s + m, g_hr_h)) * size_t(g_hr_w);
                for (int k = 0; k < w; ++k)
                    for (int n = 0; n < s; ++n)
                        block[m * bw + k * s + n] = hr_row[wrap_mod(((src_x + k) & 0x3FF) * s + n, g_hr_w)];
            }
        }
        u16 *dst_row = g_vram + size_t(dy) * VRAM_W;
        for (int k = 0; k < w; ++k) {
            const int dx = (dst_x + k) & 0x3FF;
            // The test uses the 1x pixel and decides for its whole scaled block, which keeps both
            // pictures in step.
            if (g_mask_check_bit && (dst_row[dx] & 0x8000)) continue;
            dst_row[dx] = row_buf[k] | mask_or;
            if (block) {
                for (int m = 0; m < s; ++m) {
                    u16 *hr_row = g_hr + size_t(wrap_mod(dy * s + m, g_hr_h)) * size_t(g_hr_w);
                    for (int n = 0; n < s; ++n)
                        hr_row[wrap_mod(dx * s + n, g_hr_w)] = block[m * bw + k * s + n] | mask_or;
                }
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(u32(dy));
    }
    std::free(block);
}

void sw_vram_write(int x, int y, u16 value) {
    x &= 0x3FF;
    y &= 0x1FF;
    g_vram[size_t(y) * VRAM_W + x] = value;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(u32(y));
    if (g_hr) hr_fill_block(x, y, value);
}

u16 sw_vram_read(int x, int y) { return g_vram[size_t(y & 0x1FF) * VRAM_W + (x & 0x3FF)]; }

// Expects pixels packed tightly, w per row, and ignores the mask bits. The full-VRAM case must be
// tested first, on the raw coordinates, so that the scaled surface is rebuilt in one pass.
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (!pixels || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == VRAM_W && h == VRAM_H) {
        std::memcpy(g_vram, pixels, size_t(VRAM_W) * VRAM_H * sizeof(u16));
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale > 1) hr_rebuild_from_vram();
        return;
    }
    x &= 0x3FF;
    y &= 0x1FF;
    // Plain row copies reach g_vram only, so this shortcut is limited to rectangles that do not
    // wrap while no scaled surface exists.
    if (!g_hr && x + w <= VRAM_W && y + h <= VRAM_H) {
        for (int i = 0; i < h; ++i)
            std::memcpy(g_vram + size_t(y + i) * VRAM_W + x, pixels + size_t(i) * w, size_t(w) * sizeof(u16));
        gpu_vram_dirty_mark_rect(x, y, w, h);
        return;
    }
    for (int i = 0; i < h; ++i) {
        const int row = (y + i) & 0x1FF;
        u16 *dst = g_vram + size_t(row) * VRAM_W;
        const u16 *src = pixels + size_t(i) * w;
        for (int j = 0; j < w; ++j) {
            const int col = (x + j) & 0x3FF;
            dst[col] = src[j];
            if (g_hr) hr_fill_block(col, row, src[j]);
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(u32(row));
    }
}

// Reads the 1x picture at any scale and packs the rows tightly into out, which must hold w * h
// pixels.
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    if (!out || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == VRAM_W && h == VRAM_H) {
        std::memcpy(out, g_vram, size_t(VRAM_W) * VRAM_H * sizeof(u16));
        return;
    }
    x &= 0x3FF;
    y &= 0x1FF;
    if (x + w <= VRAM_W && y + h <= VRAM_H) {
        for (int i = 0; i < h; ++i)
            std::memcpy(out + size_t(i) * w, g_vram + size_t(y + i) * VRAM_W + x, size_t(w) * sizeof(u16));
        return;
    }
    for (int i = 0; i < h; ++i) {
        const u16 *src = g_vram + size_t((y + i) & 0x1FF) * VRAM_W;
        for (int j = 0; j < w; ++j) out[size_t(i) * w + j] = src[(x + j) & 0x3FF];
    }
}

// Returns 0 when gpu_pixel_buffer_fit refuses the buffer, otherwise the number of pixels written
// after clipping.
int sw_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    int cols = 0, rows = 0;
    if (!gpu_pixel_buffer_fit(out, w, h, &cols, &rows)) return 0;
    for (int r = 0; r < rows; ++r) {
        u32 *dst = gpu_pixel_buffer_row(out, r);
        const u16 *src = g_vram + size_t((y + r) & 0x1FF) * VRAM_W;
        for (int c = 0; c < cols; ++c) dst[c] = sw_pixel_to_argb(src[(x + c) & 0x3FF]);
    }
    return cols * rows;
}

int sw_render_display_hires_scale() { return g_hr && g_scale > 1 ? g_scale : 1; }

// Position and size are in VRAM pixels: 320 x 240 at scale 2 delivers up to 640 x 480. Without a
// scaled surface the 1x read-out answers instead.
int sw_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    if (!g_hr || g_scale <= 1) return sw_render_display(out, x, y, w, h);
    const int s = g_scale;
    int cols = 0, rows = 0;
    // The size is multiplied in 64 bits so that a large w or h cannot overflow before it is
    // clipped.
    if (!gpu_pixel_buffer_fit(out, (long long)w * s, (long long)h * s, &cols, &rows)) return 0;
    for (int k = 0; k < rows; ++k) {
        u32 *dst = gpu_pixel_buffer_row(out, k);
        const u16 *src = g_hr + size_t(wrap_mod(y * s + k, g_hr_h)) * size_t(g_hr_w);
        for (int m = 0; m < cols; ++m) dst[m] = sw_pixel_to_argb(src[wrap_mod(x * s + m, g_hr_w)]);
    }
    return cols * rows;
}
