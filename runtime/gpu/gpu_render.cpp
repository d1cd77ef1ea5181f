/*
 * Sends each drawing, VRAM and display call to the active backend's function table and keeps the
 * HD texture services informed of what changed in VRAM. The table is the software one until
 * another is selected, and selection falls back to it when the wanted backend gives no table.
 * Draws that sample a texture are first reported to an observer if dumping is on, then drawn, and
 * the box they touched is then invalidated. Semi-transparency, texture window and perspective are
 * remembered on the way through for that observer, so state has to be set through these functions
 * before the draw it belongs to.
 */
#include "gpu_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "gpu_services.h"
#include "sw_renderer.h"

s32 g_ws_bd_stretch_on = 1;
s32 g_ws_bd_stretch_pct = 0;
s32 g_ws_bd_phase_mode = 1;
s32 g_ws_bd_phase_thresh = 24;

namespace {

// Never null: it starts on the software table and is replaced only by a table that was checked.
// The wrappers below rely on this.
const GpuRenderBackend *g_b = &SW_BACKEND;
GpuRendererKind g_effective = GPU_RENDERER_SOFTWARE;
int g_hd_semi = 0;
u32 g_hd_texture_window = 0;
// Describes the next triangle only. Each triangle draw clears it afterwards, so weights must be
// set again for every triangle that needs them.
int g_hd_perspective = 0;

int hd_active() { return g_gpu_services.gpu_hd_textures_active && g_gpu_services.gpu_hd_textures_active(); }

// Goes through the backend when it defers work, so the HD bookkeeping stays in
// order with its drawing.
void hd_notice(int kind, int a, int b, int c, int d, int e = 0, int f = 0) {
    if (!hd_active()) return;
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(kind, a, b, c, d, e, f);
        return;
    }
    gpu_hd_notice_apply(kind, a, b, c, d, e, f);
}

// Takes inclusive corners, clips them to the current draw area and drops an empty result. The
// notice wants sizes, hence the + 1: columns 10 to 19 are 10 wide. It reads the area at call time,
// so it must run before the draw area changes.
void hd_invalidate_draw(int x0, int y0, int x1, int y1) {
    if (!hd_active()) return;
    int left = 0, top = 0, right = 0, bottom = 0;
    g_b->get_draw_area(&left, &top, &right, &bottom);
    x0 = std::max(x0, left);
    x1 = std::min(x1, right);
    y0 = std::max(y0, top);
    y1 = std::min(y1, bottom);
    if (x0 > x1 || y0 > y1) return;
    hd_notice(0, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void hd_invalidate_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    hd_invalidate_draw(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

// Also checks that the observer function exists, so hd_observe_final may call it without a test of
// its own.
bool hd_observing() {
    return g_effective != GPU_RENDERER_OPENGL && g_gpu_services.gpu_hd_textures_dump_enabled &&
           g_gpu_services.gpu_hd_textures_dump_enabled() && g_gpu_services.gpu_hd_textures_observe_draw;
}

// A rectangle (or triangle box) inside one 256-texel block keeps its texels;
// one that crosses a block boundary is observed as the whole page axis.
void hd_observe_final(int rect[4], u32 texpage, u32 clut_x, u32 clut_y) {
    for (int axis = 0; axis < 2; ++axis) {
        int &lo = rect[axis];
        int &hi = rect[axis + 2];
        // The rectangle holds low u, low v, high u, high v, all inclusive. 300 to 310 stays in one
        // block and becomes 44 to 54, while 250 to 260 crosses into the next and becomes 0 to 255.
        if ((lo >> 8) == (hi >> 8)) {
            lo &= 0xFF;
            hi &= 0xFF;
        } else {
            lo = 0;
            hi = 255;
        }
    }
    // The value read is thrown away; the call is made for its effect on the backend and has to
    // come before the observer.
    if (g_effective == GPU_RENDERER_VULKAN) g_b->vram_read(0, 0);
    g_gpu_services.gpu_hd_textures_observe_draw(u16(texpage), u16(clut_x), u16(clut_y), rect, g_hd_texture_window,
                                                g_hd_semi);
}

void hd_observe_rect(int u0, int v0, int u1, int v1, u32 texpage, u32 clut_x, u32 clut_y) {
    if (!hd_observing()) return;
    int rect[4];
    const int starts[2] = {u0, v0};
    const int ends[2] = {u1, v1};
    for (int axis = 0; axis < 2; ++axis) {
        int lo = std::min(starts[axis], ends[axis]);
        int hi = std::max(starts[axis], ends[axis]);
        // The end coordinate is not sampled, whichever way the texture runs. From 10 to 26 gives
        // texels 10 to 25, and the mirrored 26 to 10 gives 11 to 26. Equal ends keep the one
        // texel.
        if (ends[axis] > starts[axis])
            --hi;
        else if (ends[axis] < starts[axis])
            ++lo;
        rect[axis] = lo;
        rect[axis + 2] = hi;
    }
    hd_observe_final(rect, texpage, clut_x, clut_y);
}

// An affine triangle whose texel coordinate grows along one screen axis only
// never samples its far edge texel.
void hd_observe_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], u32 texpage, u32 clut_x,
                         u32 clut_y) {
    if (!hd_observing()) return;
    int rect[4];
    // Twice the signed area; its sign depends on the winding. Zero means no gradient exists, and
    // the plain minimum and maximum are kept.
    const s64 area = s64(xs[1] - xs[0]) * (ys[2] - ys[0]) - s64(xs[2] - xs[0]) * (ys[1] - ys[0]);
    const int *coords[2] = {us, vs};
    for (int axis = 0; axis < 2; ++axis) {
        const int *t = coords[axis];
        int lo = std::min({t[0], t[1], t[2]});
        int hi = std::max({t[0], t[1], t[2]});
        if (!g_hd_perspective && area != 0) {
            // tx and ty are the change of this texel coordinate per pixel in x and in y, each
            // multiplied by area. With perspective the change is not constant over the triangle,
            // so this step is skipped.
            const s64 tx = s64(t[0]) * (ys[1] - ys[2]) + s64(t[1]) * (ys[2] - ys[0]) + s64(t[2]) * (ys[0] - ys[1]);
            const s64 ty = s64(t[0]) * (xs[2] - xs[1]) + s64(t[1]) * (xs[0] - xs[2]) + s64(t[2]) * (xs[1] - xs[0]);
            if ((tx != 0) != (ty != 0)) {
                // Multiplying by the sign of the area removes the winding, leaving the true
                // direction of growth. For corners (0,0), (16,0), (0,16) with u of 0, 16, 0, area
                // and tx are 256 and ty is 0, so the range 0 to 16 shrinks to 0 to 15. With u of
                // 16, 0, 16 it becomes 1 to 16.
                const s64 g = (tx != 0 ? tx : ty) * (area > 0 ? 1 : -1);
                if (lo < hi) {
                    if (g > 0)
                        --hi;
                    else if (g < 0)
                        ++lo;
                }
            }
        }
        rect[axis] = lo;
        rect[axis + 2] = hi;
    }
    hd_observe_final(rect, texpage, clut_x, clut_y);
}

void select_software() {
    g_b = &SW_BACKEND;
    g_effective = GPU_RENDERER_SOFTWARE;
}

}  // namespace

// Swaps only the table and the recorded kind; a backend's init runs through gr_init. Any kind
// other than OpenGL or Vulkan selects software.
void gr_set_backend(GpuRendererKind kind) {
    if (kind == GPU_RENDERER_OPENGL || kind == GPU_RENDERER_VULKAN) {
        const bool gl = kind == GPU_RENDERER_OPENGL;
        const auto getter = gl ? g_gpu_services.gl_backend_get : g_gpu_services.vk_backend_get;
        const GpuRenderBackend *table = getter ? getter() : nullptr;
        if (table) {
            g_b = table;
            g_effective = kind;
            fmt::print("vexilcast: renderer = {} ({})\n", gl ? "opengl" : "vulkan", table->name);
            std::fflush(stdout);
            return;
        }
        fmt::print("vexilcast: renderer = {} requested but unavailable \u2014 falling back to software\n",
                   gl ? "opengl" : "vulkan");
        std::fflush(stdout);
    }
    select_software();
}

// Tells which backend is really in use, so after a failed OpenGL request it returns software.
GpuRendererKind gr_backend() { return g_effective; }

// Fetches the OpenGL table again without changing the kind. If the getter returns null, the
// current table stays.
void gr_refresh_backend() {
    if (g_effective != GPU_RENDERER_OPENGL || !g_gpu_services.gl_backend_get) return;
    if (const GpuRenderBackend *table = g_gpu_services.gl_backend_get()) g_b = table;
}

const GpuRenderBackend *gr_active_table() { return g_b; }

void gr_init(u16 *vram) {
    if (g_gpu_services.gpu_hd_textures_set_vram) g_gpu_services.gpu_hd_textures_set_vram(vram);
    g_b->init(vram);
    // The remembered draw state goes back to zero so nothing set before the init reaches the
    // observer.
    g_hd_semi = 0;
    g_hd_texture_window = 0;
    g_hd_perspective = 0;
}

int gr_set_scale(int scale) { return g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
int gr_set_texture_filter(int mode) { return g_b->set_texture_filter(mode); }
int gr_texture_filter() { return g_b->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
    g_b->set_semi_transparency(enabled, mode);
    // Remembered for the observer; calling the backend table directly would leave this copy
    // behind.
    g_hd_semi = enabled;
}

void gr_set_mask_bits(int set_bit, int check_bit) { g_b->set_mask_bits(set_bit, check_bit); }

void gr_set_texture_window(u32 word) {
    g_b->set_texture_window(word);
    g_hd_texture_window = word;
}

void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

void gr_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
    // Entries tested like this are optional in a backend table. Those called without a test, such
    // as draw_line, must be filled in by every backend.
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    // All three weights must be positive to count as perspective; otherwise the observer treats
    // the triangle as affine, even if valid is set.
    g_hd_perspective = (valid != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f) ? 1 : 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, w0, w1, w2);
}

void gr_set_dither(int on) {
    if (g_b->set_dither) g_b->set_dither(on);
}

void gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
}

void gr_fill_rect(int x, int y, int w, int h, u32 value) {
    g_b->fill_rect(x, y, w, h, u16(value));
    // The whole rectangle is reported, without the draw-area clipping that drawn primitives get.
    hd_notice(0, x, y, w, h);
}

void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!hd_active()) {
        g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        return;
    }
    // The backend takes the notes itself, so the copy has to sit between note 3 and note 4 to keep
    // its place in the order. Note 3 carries the destination first and the source last.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(3, dst_x, dst_y, w, h, src_x, src_y);
        g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        g_b->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
        return;
    }
    const GpuServices &s = g_gpu_services;
    const bool vulkan = g_effective == GPU_RENDERER_VULKAN;
    // Under Vulkan one pixel is read and discarded before each bookkeeping step, once ahead of the
    // copy and once after it.
    if (vulkan) g_b->vram_read(0, 0);
    if (s.gpu_hd_textures_begin_copy) s.gpu_hd_textures_begin_copy(src_x, src_y, dst_x, dst_y, w, h);
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    if (vulkan) g_b->vram_read(0, 0);
    if (s.gpu_hd_textures_end_copy) s.gpu_hd_textures_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, u16(colour));
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2) {
    g_b->draw_gouraud_triangle(x0, y0, u16(c0), x1, y1, u16(c1), x2, y2, u16(c2));
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, u32 clut_x, u32 clut_y, u32 texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Observed before the draw, because the triangle may write over the texels or palette it
    // samples, and because the perspective flag is cleared at the end.
    hd_observe_triangle(xs, ys, us, vs, texpage, clut_x, clut_y);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, u16(clut_x), u16(clut_y), u16(texpage));
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                      int x2, int y2, int u2, int v2, u32 c2, u32 clut_x, u32 clut_y, u32 texpage,
                                      int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    hd_observe_triangle(xs, ys, us, vs, texpage, clut_x, clut_y);
    // The vertex colours go through at full width here, whereas gr_draw_gouraud_triangle cuts them
    // to 16 bits.
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, u16(clut_x),
                                       u16(clut_y), u16(texpage), raw);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour) {
    g_b->draw_flat_rect(x, y, w, h, u16(colour));
    // Turns a size into an inclusive corner: x = 10 with w = 16 covers 10 to 25.
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u32 clut_x, u32 clut_y, u32 texpage) {
    // One texel per pixel, so u = 8 and w = 16 pass 8 and 24 and are observed as 8 to 23.
    hd_observe_rect(u, v, u + w, v + h, texpage, clut_x, clut_y);
    g_b->draw_textured_rect(x, y, w, h, u, v, u16(clut_x), u16(clut_y), u16(texpage));
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u32 clut_x, u32 clut_y,
                                  u32 texpage) {
    hd_observe_rect(u0, v0, u1, v1, texpage, clut_x, clut_y);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, u16(clut_x), u16(clut_y), u16(texpage));
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour) {
    g_b->draw_line(x0, y0, x1, y1, u16(colour));
    // Both end points belong to the line, so the box needs no adjustment.
    hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
    g_b->draw_shaded_line(x0, y0, u16(c0), x1, y1, u16(c1));
    hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// Works out how much of a w by h image fits in the buffer. cols and rows must not be null; they
// are zeroed first, so a rejected buffer leaves 0 by 0. A 640 by 240 image in a 320 by 480 buffer
// gives 320 by 240.
int gpu_pixel_buffer_fit(const GpuPixelBuffer *out, long long w, long long h, int *cols, int *rows) {
    *cols = *rows = 0;
    if (!out || !out->pixels || out->width < 1 || out->height < 1 || w < 1 || h < 1) return 0;
    // The pitch is in bytes and must hold a full row of 32-bit pixels: a width of 320 needs at
    // least 1280, and 1281 is refused as it is not a multiple of 4. The product uses long long so
    // a large width cannot overflow.
    if (out->pitch % int(sizeof(u32)) != 0 || (long long)out->pitch < (long long)out->width * int(sizeof(u32)))
        return 0;
    *cols = int(std::min<long long>(w, out->width));
    *rows = int(std::min<long long>(h, out->height));
    return 1;
}

int gr_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    return g_b->render_display(out, x, y, w, h);
}

int gr_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    return g_b->render_display_hires(out, x, y, w, h);
}

void gr_vram_write(int x, int y, u32 value) {
    g_b->vram_write(x, y, u16(value));
    hd_notice(0, x, y, 1, 1);
}

u16 gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    // Sent after the pixels are in place, and as kind 1, so it is tracked as an upload and not as
    // a plain invalidation.
    hd_notice(1, x, y, w, h);
}

void gr_vram_transfer_out(int x, int y, int w, int h, u16 *out) { g_b->vram_transfer_out(x, y, w, h, out); }
void gr_set_draw_area(int left, int top, int right, int bottom) { g_b->set_draw_area(left, top, right, bottom); }
void gr_get_draw_area(int *left, int *top, int *right, int *bottom) { g_b->get_draw_area(left, top, right, bottom); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

void gr_wide_configure(int width, int offset) {
    if (g_b->wide_configure) g_b->wide_configure(width, offset);
}

void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}

// Returns 0 when the backend has no wide targets.
int gr_wide_set_target(int base) { return g_b->wide_set_target ? g_b->wide_set_target(base) : 0; }

void gr_wide_disable_target() {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}

void gr_wide_clear(int base, int y, int h, u32 colour) {
    if (g_b->wide_clear) g_b->wide_clear(base, y, h, u16(colour));
}

void gr_wide_clear_margins(int base, int y, int h, u32 colour, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base, y, h, u16(colour), sides);
}

void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                           int raw, int semi_mode) {
    if (g_b->wide_feedback_rect)
        g_b->wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
}

int gr_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height) {
    int ignored_w = 0, ignored_h = 0;
    // Callers may pass null for a size they don't need. Both sizes are zeroed before the call, so
    // a backend without wide display reports 0 by 0.
    if (!width) width = &ignored_w;
    if (!height) height = &ignored_h;
    *width = *height = 0;
    return g_b->render_wide_display ? g_b->render_wide_display(out, base, y, h, width, height) : 0;
}

int gr_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, width, height, base) : 0;
}

// Judged by the display entry alone; the other wide entries are each tested where they are used.
int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }

void gr_vram_upload_begin(int x, int y, int w, int h) {
    // Opens the upload before the notice goes out. gr_vram_upload_commit mirrors this: it
    // transfers, sends its notice and closes last, so both notices fall inside the open period.
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    hd_notice(2, x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    hd_notice(1, x, y, w, h);
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

void gr_vram_upload_set_open(int open) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0 ? 1 : 0);
}

// The entries are positional and must follow the order of the GpuRenderBackend declaration; two
// entries with the same signature could be swapped without an error. A null is allowed only where
// the wrapper tests the entry before calling it.
const GpuRenderBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,
    nullptr,
    nullptr,
    sw_wide_feedback_rect,
};

// Turns a numbered notice into the matching service call, with the same arguments that hd_notice
// gives a backend's hd_texture_note. A service that isn't set is skipped, and an unknown kind does
// nothing.
void gpu_hd_notice_apply(int kind, int a, int b, int c, int d, int e, int f) {
    const GpuServices &s = g_gpu_services;
    switch (kind) {
        case 0:
            if (s.gpu_hd_textures_invalidate) s.gpu_hd_textures_invalidate(a, b, c, d);
            break;
        case 1:
            if (s.gpu_hd_textures_track_upload) s.gpu_hd_textures_track_upload(a, b, c, d);
            break;
        case 2:
            if (s.gpu_hd_textures_begin_upload) s.gpu_hd_textures_begin_upload(a, b, c, d);
            break;
        case 3:
            // Puts the source back in front, since the notice carries it in e and f, behind the
            // destination and size.
            if (s.gpu_hd_textures_begin_copy) s.gpu_hd_textures_begin_copy(e, f, a, b, c, d);
            break;
        case 4:
            if (s.gpu_hd_textures_end_copy) s.gpu_hd_textures_end_copy();
            break;
        default: break;
    }
}
