// Stand-in for the renderer's operations that the GL pipeline does not draw
// yet: each one makes CPU VRAM current first, lets the software rasteriser
// draw and queues the box it touched for upload, so both copies stay alike.
// The textured batch, the high-resolution queue and the render thread are
// never active.
#include "gl_internal.h"
#include "sw_renderer.h"

#include <algorithm>

namespace {

// The software step of an operation the GPU does not draw yet.
template <class F>
void software_only(F &&draw) {
    ensure_cpu();
    gl_software_step(draw);
}

// A primitive's box clipped to the drawing area, queued for upload.
void queue_drawn(const int *xs, const int *ys, int count) {
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    x0 = std::max({x0, s_area_x1, 0});
    y0 = std::max({y0, s_area_y1, 0});
    x1 = std::min(x1, s_area_x2);
    y1 = std::min(y1, s_area_y2);
    up_add(x0, y0, x1, y1);
}

}  // namespace

void glb_fill_rect(int x, int y, int w, int h, u16 value) {
    software_only([&] { sw_fill_rect(x, y, w, h, value); });
    up_add_transfer(x, y, w, h);
}

void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    software_only([&] { sw_copy_rect(src_x, src_y, dst_x, dst_y, w, h); });
    up_add_transfer(dst_x, dst_y, w, h);
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    software_only([&] {
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    });
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    queue_drawn(xs, ys, 3);
    gl_clear_triangle_flags();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw) {
    software_only([&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         texpage, raw);
    });
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    queue_drawn(xs, ys, 3);
    gl_clear_triangle_flags();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    software_only([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); });
    const int xs[2] = {x, x + w - 1}, ys[2] = {y, y + h - 1};
    if (w > 0 && h > 0) queue_drawn(xs, ys, 2);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage) {
    software_only([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); });
    const int xs[2] = {x, x + w - 1}, ys[2] = {y, y + h - 1};
    if (w > 0 && h > 0) queue_drawn(xs, ys, 2);
}

void glb_render_display(u32 *out, int pitch, int x, int y, int w, int h) {
    ensure_cpu();
    sw_render_display(out, pitch, x, y, w, h);
}

void glb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h) {
    ensure_cpu();
    sw_render_display_hires(out, pitch, x, y, w, h);
}

void glb_vram_write(int x, int y, u16 value) {
    ensure_cpu();
    sw_vram_write(x, y, value);
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

u16 glb_vram_read(int x, int y) {
    ensure_cpu();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    ensure_cpu();
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (pixels) up_add_transfer(x, y, w, h);
}

void glb_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, out);
}

void glb_wide_configure(int width, int offset) { sw_wide_configure(width, offset); }
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    sw_wide_set_view(enabled, shift, pad_left, pad_right);
}
int glb_wide_set_target(int base) { return sw_wide_set_target(base); }
void glb_wide_disable_target() { sw_wide_disable_target(); }
void glb_wide_clear(int base, int y, int h, u16 colour) { sw_wide_clear(base, y, h, colour); }
void glb_wide_clear_margins(int base, int y, int h, u16 colour, int sides) {
    sw_wide_clear_margins(base, y, h, colour, sides);
}
int glb_render_wide_display(u32 *out, int pitch, int base, int y, int h) {
    return sw_render_wide_display(out, pitch, base, y, h);
}
int glb_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base) {
    return sw_wide_dump_full(out, capacity, width, height, base);
}
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode) {
    sw_wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
}

void gl_tex_flush() { s_tex_count = 0; }
void gl_hiw_queue_flush_tiles() { s_hiw_queue_count = 0; }
void gl_hiw_queue_replay_tail() { s_hiw_queue_count = 0; }
const char *gl_batch_policy_name() { return "LLE"; }
void gl_texture_banks_release() {}
void gl_hd_texture_cache_clear() {}
void gl_picture_policy_24bit() {}
