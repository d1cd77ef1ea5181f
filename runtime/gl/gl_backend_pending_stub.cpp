// Stand-in for the renderer's operations that the GL pipeline does not draw
// yet: each one makes CPU VRAM current first, lets the software rasteriser
// draw and queues the box it touched for upload, so both copies stay alike.
// The high-resolution queue and the render thread are never active; no
// texture bank is selected and no HD replacement is found.
#include "gl_internal.h"
#include "sw_renderer.h"

namespace {

// The software step of an operation the GPU does not draw yet.
template <class F>
void software_only(F &&draw) {
    ensure_cpu();
    gl_software_step(draw);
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

void gl_hiw_queue_flush_tiles() { s_hiw_queue_count = 0; }
void gl_hiw_queue_replay_tail() { s_hiw_queue_count = 0; }
GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;
int mod_texture_bank_batchable(int, int, int) { return 0; }
GLuint gl_hd_draw_texture(u16, u16, u16, const int *, u32, int, float *) { return 0; }
void gl_texture_banks_release() {}
void gl_hd_texture_cache_clear() {}
void gl_picture_policy_24bit() {}
