// Widescreen surfaces: one wider companion picture per displayed framebuffer,
// so that what the game draws past the 4:3 edges has somewhere to land.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gpu.h"
#include "gpu_render.h"
#include "sw_raster.h"
#include "sw_renderer.h"
#include "sw_state.h"

// Widths and offsets are unscaled: a game column x lands at surface column g_scale * (x - base +
// g_wide_off + g_wide_view_shift). With scale 2, base 0, offset 54 and no shift, x = -54 is column
// 0. A g_wide_w of 0 turns the surfaces off.
s32 g_wide_w = 0;
s32 g_wide_off = 0;
// The slots own their memory, and a null entry is free whatever its base says; g_wide_cur only
// borrows one of them.
u16 *g_wide_surf[kSwWideSlots] = {};
s32 g_wide_base[kSwWideSlots] = {};
u16 *g_wide_cur = nullptr;
s32 g_wide_cur_base = 0;
s32 g_wide_view_enabled = 0;
s32 g_wide_view_shift = 0;
s32 g_wide_pad_left = 0;
s32 g_wide_pad_right = 0;

namespace {

// Sizes follow g_scale at each call, while a surface keeps the size it was allocated with, so
// surfaces must be released before the scale changes.
int surface_width() { return g_wide_w * g_scale; }
int surface_height() { return GPU_VRAM_HEIGHT * g_scale; }

// Does not allocate, so reading a framebuffer that has no surface fails instead of using up a
// slot.
u16 *wide_surf_lookup(int base) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < kSwWideSlots; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
    return nullptr;
}

// Returns the existing surface or puts a zeroed one in the first free slot. A failed allocation
// leaves the slot free, so a later call tries again.
u16 *wide_surf_for(int base) {
    if (g_wide_w <= 0) return nullptr;
    if (u16 *found = wide_surf_lookup(base)) return found;
    for (int i = 0; i < kSwWideSlots; ++i) {
        if (g_wide_surf[i]) continue;
        // No eviction: a fifth framebuffer simply has no surface.
        auto *p = static_cast<u16 *>(std::calloc(size_t(surface_width()) * size_t(surface_height()), sizeof(u16)));
        if (!p) return nullptr;
        g_wide_surf[i] = p;
        g_wide_base[i] = base;
        return p;
    }
    return nullptr;
}

// Surface rows of VRAM rows y .. y + h - 1, as [first, end); wide arithmetic
// so that any passed y and h stays inside the surface.
void surface_rows(int y, int h, int *first, int *end) {
    // At scale 2, y = -4 and h = 10 give rows 0 to 11; a range wholly outside the surface gives
    // first == end.
    const long long s = g_scale;
    const long long lo = std::max(0LL, (long long)y * s);
    const long long hi = std::min(((long long)y + h) * s, (long long)surface_height());
    *first = int(std::min(lo, (long long)surface_height()));
    *end = int(std::max(hi, (long long)*first));
}

void convert_row(u32 *out, const u16 *row, int width) {
    for (int x = 0; x < width; ++x) out[x] = sw_pixel_to_argb(row[x]);
}

}  // namespace

void sw_wide_release_all() {
    for (int i = 0; i < kSwWideSlots; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    // It may point into the memory just freed.
    g_wide_cur = nullptr;
}

void sw_wide_configure(int width, int offset) {
    if (width <= 0) {
        sw_wide_release_all();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    // The row length depends on the width, so old surfaces cannot be reused; a new offset alone
    // keeps them.
    if (width != g_wide_w) sw_wide_release_all();
    g_wide_w = width;
    g_wide_off = offset;
}

// Turning the view off zeroes the shift and the pads, so the drawing code can apply them without
// testing the flag.
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    g_wide_view_enabled = enabled;
    g_wide_view_shift = enabled ? shift : 0;
    g_wide_pad_left = enabled ? pad_left : 0;
    g_wide_pad_right = enabled ? pad_right : 0;
}

int sw_wide_set_target(int base) {
    g_wide_cur = wide_surf_for(base);
    // Recorded even when there is no surface; a null g_wide_cur is what stops the drawing
    // functions.
    g_wide_cur_base = base;
    return g_wide_cur ? 1 : 0;
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

int sw_wide_width() { return g_wide_w; }

void sw_wide_clear(int base, int y, int h, u16 colour) {
    u16 *surf = wide_surf_for(base);
    if (!surf) return;
    int first, end;
    surface_rows(y, h, &first, &end);
    const size_t w = size_t(surface_width());
    std::fill(surf + size_t(first) * w, surf + size_t(end) * w, colour);
}

void sw_wide_clear_margins(int base, int y, int h, u16 colour, int sides) {
    u16 *surf = wide_surf_for(base);
    if (!surf) return;
    const long long margin = (long long)g_scale * g_wide_off, width = surface_width();
    // Without a margin, or when the two would meet, nothing is cleared. With width 856 and margin
    // 108, a sides value of 1 clears columns 0 to 107, 2 clears columns 748 to 855, and 3 clears
    // both.
    if (margin <= 0 || 2 * margin >= width) return;
    int first, end;
    surface_rows(y, h, &first, &end);
    for (int r = first; r < end; ++r) {
        u16 *row = surf + size_t(r) * size_t(width);
        if (sides & 1) std::fill(row, row + margin, colour);
        if (sides & 2) std::fill(row + width - margin, row + width, colour);
    }
}

int sw_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height) {
    const u16 *surf = wide_surf_lookup(base);
    const int s = g_scale;
    if (!surf || g_wide_w <= 0 || (long long)h * s <= 0) return 0;
    const int surface_w = surface_width(), surface_h = surface_height();
    const long long rows = (long long)h * s;
    // The size is reported before the buffer is tried, so a caller whose buffer does not fit still
    // learns it; without a surface both values stay untouched.
    if (width) *width = surface_w;
    if (height) *height = int(std::min<long long>(rows, INT_MAX));
    int cols = 0, fit_rows = 0;
    if (!gpu_pixel_buffer_fit(out, surface_w, rows, &cols, &fit_rows)) return 0;
    for (int k = 0; k < fit_rows; ++k) {
        // Rows past either edge repeat the edge row.
        const long long r = std::clamp((long long)y * s + k, 0LL, (long long)surface_h - 1);
        convert_row(gpu_pixel_buffer_row(out, k), surf + size_t(r) * size_t(surface_w), cols);
    }
    return cols * fit_rows;
}

int sw_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base) {
    const u16 *surf = wide_surf_lookup(base);
    if (!surf || g_wide_w <= 0) return 0;
    const int w = surface_width(), ht = surface_height();
    // The size is said even when the buffer cannot take the surface.
    if (width) *width = w;
    if (height) *height = ht;
    if (!out || (long long)capacity < (long long)w * ht) return 0;
    // Rows follow each other without gaps, so the whole surface converts as one long row.
    convert_row(out, surf, w * ht);
    return w * ht;
}

void sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode) {
    if (g_wide_w < 1 || w <= 0 || h <= 0) return;
    const u16 *src = wide_surf_lookup(src_base);
    u16 *dst = g_wide_cur;
    if (!src || !dst || dst == src) return;

    const long long s = g_scale, width = surface_width(), height = surface_height();
    const long long cs = s * ((long long)src_x - src_base + g_wide_off + g_wide_view_shift);
    const long long cd = s * ((long long)dst_x - g_wide_cur_base + g_wide_off + g_wide_view_shift);
    const long long rs = s * src_y, rd = s * dst_y;

    // Clamp k and m to the ranges where both source and destination are on
    // the surface before iterating, so huge coordinates cost nothing.
    const long long row_lo = std::max({0LL, s * g_clip_y1}), row_hi = std::min(height, s * (g_clip_y2 + 1LL));
    const long long col_lo = std::max(0LL, s * g_wide_pad_left);
    const long long col_hi = std::min(width, s * ((long long)g_wide_w - g_wide_pad_right));
    // Each term is one condition solved for k: inside the rectangle, source row on the surface,
    // target row within the clip. The terms for m do the same for columns. An empty overlap leaves
    // the end at or below the first value, and the loops do not run.
    const long long k_first = std::max({0LL, -rs, row_lo - rd});
    const long long k_end = std::min({s * h, height - rs, row_hi - rd});
    const long long m_first = std::max({0LL, -cs, col_lo - cd});
    const long long m_end = std::min({s * w, width - cs, col_hi - cd});

    // The blend settings are borrowed for this copy and put back at the end; a negative semi_mode
    // means opaque.
    const s32 saved_enabled = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
    g_semi_trans_enabled = semi_mode >= 0;
    g_semi_trans_mode = semi_mode >= 0 ? semi_mode : saved_mode;
    const int mr = (r & 0xFF) >> 3, mg = (g & 0xFF) >> 3, mb = (b & 0xFF) >> 3;
    for (long long k = k_first; k < k_end; ++k) {
        const u16 *src_row = src + size_t(rs + k) * size_t(width);
        u16 *dst_row = dst + size_t(rd + k) * size_t(width);
        for (long long m = m_first; m < m_end; ++m) {
            const u16 f = src_row[cs + m];
            if (f == 0x0000) continue;
            u16 &out = dst_row[cd + m];
            if (g_mask_check_bit && (out & 0x8000)) continue;
            u16 colour = raw ? u16(f & 0x7FFF) : sw_modulate(f, mr, mg, mb);
            if (g_semi_trans_enabled && g_semi_trans_mode >= 0 && g_semi_trans_mode <= 3)
                colour = sw_blend_mode(g_semi_trans_mode, out, colour);
            // Bit 15 is set on each copied pixel whatever g_mask_set_bit says, so a later copy
            // with g_mask_check_bit on skips them.
            out = u16(colour | 0x8000);
        }
    }
    g_semi_trans_enabled = saved_enabled;
    g_semi_trans_mode = saved_mode;
}

void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage, u32 colour24,
                       int semi, int semi_mode, int raw) {
    if (!g_wide_cur) return;
    // These globals configure the rectangle fill and keep their new values after the return.
    g_mod_r = u8((colour24 & 0xFF) >> 3);
    g_mod_g = u8((colour24 >> 11) & 0x1F);
    g_mod_b = u8((colour24 >> 19) & 0x1F);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = semi != 0;
    g_semi_trans_mode = semi_mode & 3;
    const int s = g_scale;
    // Drawing is confined to the 240 lines from band_y: at scale 2 and band_y 256, surface rows
    // 512 to 991.
    const SwRasterTarget t{g_wide_cur, surface_width(), surface_height(), s, 0, s * band_y, surface_width() - 1,
                           s * (band_y + 240) - 1};
    raster_textured_rect(t, s * (x + g_wide_view_shift + g_wide_off - g_wide_cur_base), s * y, 16 * s, 16 * s, u, v, clut_x,
                         clut_y, texpage);
}
