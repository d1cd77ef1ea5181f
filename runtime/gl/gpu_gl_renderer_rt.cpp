// The recording table: while the render thread owns the context, each GPU
// core operation becomes a command record that the render thread replays
// into the direct table; read-outs and what cannot be recorded take the
// context back first.
#include <algorithm>
#include <cstring>

#include "gl_internal.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "sw_renderer.h"

// Stands between the GPU core and the direct table GL_BACKEND. Each recordable entry asks
// rth_recording(): if it says yes, the arguments are packed into a command and the call returns at
// once, otherwise the direct table runs. Entries that must return data or a result take the
// context first and then run directly. The s_rthm_ mirrors hold the state as it will be once the
// queued commands have run, so the emulation thread can get answers without waiting. They are
// loaded from the live state by rth_fill_mirrors and then kept up by the recording setters.
int s_rthm_area[4] = {0, 0, 1023, 511};
int s_rthm_scale = 1;
// Base of the wide surface in each slot; -1 marks an empty slot.
int s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_wide_off = 0, s_rthm_wide_w = 0, s_rthm_cur = 0;
// Widescreen values last sent by rth_record_mode. The flags are only ever computed as 0 or 1, so
// starting at -1 forces a record at the first check with widescreen on.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
int s_rth_a0_open = 0;
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;

namespace {

// Payload words: 4 little-endian bytes each.
inline void put(u8 *&p, s32 v) {
    // The pointer is a reference and moves on by one word, so successive calls lay the payload out
    // in order. Copying with memcpy asks no alignment of it.
    std::memcpy(p, &v, 4);
    p += 4;
}
inline void put(u8 *&p, u32 v) {
    std::memcpy(p, &v, 4);
    p += 4;
}
// Widened to a full word, because record() sizes the payload at 4 bytes per argument whatever the
// type.
inline void put(u8 *&p, u16 v) { put(p, u32(v)); }
inline void put(u8 *&p, float v) {
    std::memcpy(p, &v, 4);
    p += 4;
}

// Packs the arguments left to right, so the order at the call site is the payload layout: a line
// with five arguments takes 20 bytes. Reordering a call changes what the replay has to read.
template <class... A>
void record(u16 kind, u16 flags, A... args) {
    u8 *p = static_cast<u8 *>(rt_cmd_begin(kind, flags, u32(sizeof...(A) * 4)));
    // Without a slot the operation is dropped, as the callers return straight after and do not try
    // the direct table.
    if (!p) return;
    (put(p, args), ...);
    rt_cmd_commit();
}

// The widescreen layer's classification of a primitive, taken here where
// the GPU core's per-packet state is valid: bit 0 classified, bit 1 tagged
// as HUD, bits 2-3 the backdrop class.
u16 prim_flags() {
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    const GpuServices &S = g_gpu_services;
    // The two modes fill different bits and ask different callbacks. In phase mode a backdrop
    // class of 2 gives 1 | 2 << 2 = 9; outside it a tagged primitive gives 3 and an untagged one
    // 1. A missing callback counts as 0.
    if (g_ws_bd_phase_mode) {
        const int backdrop = S.psx_ws_prim_in_backdrop ? S.psx_ws_prim_in_backdrop() : 0;
        return u16(1 | ((backdrop & 3) << 2));
    }
    const int tagged = S.psx_ws_prim_is_tagged ? S.psx_ws_prim_is_tagged() : 0;
    return u16(1 | (tagged ? 2 : 0));
}

// The read-outs and the setters that need GL take the context; they never
// ask for the recording mode.
void take(const char *name) {
    // Does nothing on the render thread itself or while the context is already held. Asking
    // rth_recording() here instead could queue a mode record just before the hand-over.
    if (s_rth_on && !rt_on_render_thread() && !rt_held()) gl_direct_access(name);
}

// The order matters: the context is taken first, then the public pointer is noted and the direct
// table initialised with it, and only then is the private copy put back in use.
void rtb_init(u16 *vram) {
    if (s_rth_on && !rt_on_render_thread()) take("init");
    if (s_rth_on) s_rth_vram_pub = vram;
    s_vram = vram;
    // A VRAM upload left open before the init no longer counts.
    s_rth_a0_open = 0;
    GL_BACKEND.init(vram);
    if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
    // The render thread keeps drawing into its private copy, which runs
    // behind the new public one until the next hand-over.
    if (s_rth_on && !rt_held() && s_rth_vram_priv) {
        // The renderer, the software renderer and the HD texture service are switched together so
        // that they all work on the same copy.
        s_vram = s_rth_vram_priv;
        sw_renderer_rebind_vram(s_rth_vram_priv);
        if (gl_services().gpu_hd_textures_bind_vram) gl_services().gpu_hd_textures_bind_vram(s_rth_vram_priv);
    }
}

// The caller wants the result now, which a queued command cannot give, so this runs directly.
int rtb_set_scale(int scale) {
    take("set_scale");
    return GL_BACKEND.set_scale(scale);
}

int rtb_scale() {
    // Answers from the mirror without a hand-over. rtb_set_scale does not write that mirror;
    // rth_fill_mirrors copies it from s_out_scale.
    if (s_rth_on && !rt_on_render_thread() && !rt_held()) return s_rthm_scale;
    return GL_BACKEND.scale();
}

int rtb_set_texture_filter(int mode) {
    take("texture_filter");
    return GL_BACKEND.set_texture_filter(mode);
}

// Needs no mirror: the setter above takes the context instead of recording, so it leaves no queued
// change that this value could lag behind.
int rtb_texture_filter() { return s_tex_filter; }

// State changes go through the same queue as the draws, so a replayed draw sees the state that was
// set before it. The same holds for the setters below.
void rtb_set_semi_transparency(int enabled, int mode) {
    if (rth_recording()) return record(RT_SET_SEMI, 0, s32(enabled), s32(mode));
    GL_BACKEND.set_semi_transparency(enabled, mode);
}

void rtb_set_mask_bits(int set_bit, int check_bit) {
    if (rth_recording()) return record(RT_SET_MASK_BITS, 0, s32(set_bit), s32(check_bit));
    GL_BACKEND.set_mask_bits(set_bit, check_bit);
}

void rtb_set_texture_window(u32 word) {
    if (rth_recording()) return record(RT_SET_TEXTURE_WINDOW, 0, word);
    GL_BACKEND.set_texture_window(word);
}

void rtb_set_color_modulation(int r, int g, int b, int raw) {
    if (rth_recording()) return record(RT_SET_COLOR_MODULATION, 0, s32(r), s32(g), s32(b), s32(raw));
    GL_BACKEND.set_color_modulation(r, g, b, raw);
}

// Belongs to the triangle drawn next, so it has to be recorded ahead of that draw and not merged
// or moved.
void rtb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
    if (rth_recording()) return record(RT_SET_PRECISE_TRIANGLE, 0, s32(valid), x0, y0, x1, y1, x2, y2);
    GL_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

// The floats are stored bit for bit, with no rounding on the way to the render thread.
void rtb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    if (rth_recording()) return record(RT_SET_PERSPECTIVE_TRIANGLE, 0, s32(valid), w0, w1, w2);
    GL_BACKEND.set_perspective_triangle(valid, w0, w1, w2);
}

void rtb_set_dither(int on) {
    if (rth_recording()) return record(RT_SET_DITHER, 0, s32(on));
    GL_BACKEND.set_dither(on);
}

void rtb_fill_rect(int x, int y, int w, int h, u16 value) {
    if (rth_recording()) return record(RT_FILL_RECT, 0, s32(x), s32(y), s32(w), s32(h), value);
    GL_BACKEND.fill_rect(x, y, w, h, value);
}

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (rth_recording()) return record(RT_COPY_RECT, 0, s32(sx), s32(sy), s32(dx), s32(dy), s32(w), s32(h));
    GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
}

// rth_recording() runs before prim_flags(), and the flags are computed before record() opens its
// command, so the classification callbacks run while no command is half written.
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    if (rth_recording())
        return record(RT_DRAW_FLAT_TRIANGLE, prim_flags(), s32(x0), s32(y0), s32(x1), s32(y1), s32(x2), s32(y2), c);
    GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

void rtb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    if (rth_recording())
        return record(RT_DRAW_GOURAUD_TRIANGLE, prim_flags(), s32(x0), s32(y0), c0, s32(x1), s32(y1), c1, s32(x2),
                      s32(y2), c2);
    GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

// Fifteen words, 60 bytes: four per corner, then the palette position and page.
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 page) {
    if (rth_recording())
        return record(RT_DRAW_TEXTURED_TRIANGLE, prim_flags(), s32(x0), s32(y0), s32(u0), s32(v0), s32(x1), s32(y1),
                      s32(u1), s32(v1), s32(x2), s32(y2), s32(u2), s32(v2), clut_x, clut_y, page);
    GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
}

// Corner colours are 32-bit here, not 16-bit as in the Gouraud call. The payload is 19 words, 76
// bytes.
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 page, int raw) {
    if (rth_recording())
        return record(RT_DRAW_SHADED_TEXTURED_TRIANGLE, prim_flags(), s32(x0), s32(y0), s32(u0), s32(v0), c0, s32(x1),
                      s32(y1), s32(u1), s32(v1), c1, s32(x2), s32(y2), s32(u2), s32(v2), c2, clut_x, clut_y, page,
                      s32(raw));
    GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, page, raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, u16 c) {
    if (rth_recording()) return record(RT_DRAW_FLAT_RECT, prim_flags(), s32(x), s32(y), s32(w), s32(h), c);
    GL_BACKEND.draw_flat_rect(x, y, w, h, c);
}

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 page) {
    if (rth_recording())
        return record(RT_DRAW_TEXTURED_RECT, prim_flags(), s32(x), s32(y), s32(w), s32(h), s32(u), s32(v), clut_x,
                      clut_y, page);
    GL_BACKEND.draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 page) {
    if (rth_recording())
        return record(RT_DRAW_TEXTURED_RECT_SCALED, prim_flags(), s32(x), s32(y), s32(w), s32(h), s32(u0), s32(v0),
                      s32(u1), s32(v1), clut_x, clut_y, page);
    GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, u16 c) {
    if (rth_recording()) return record(RT_DRAW_LINE, prim_flags(), s32(x0), s32(y0), s32(x1), s32(y1), c);
    GL_BACKEND.draw_line(x0, y0, x1, y1, c);
}

void rtb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (rth_recording())
        return record(RT_DRAW_SHADED_LINE, prim_flags(), s32(x0), s32(y0), c0, s32(x1), s32(y1), c1);
    GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// Fills the caller's buffer before returning, so it cannot be queued.
int rtb_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    take("render_display");
    return GL_BACKEND.render_display(out, x, y, w, h);
}

int rtb_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    take("render_display_hires");
    return GL_BACKEND.render_display_hires(out, x, y, w, h);
}

void rtb_vram_write(int x, int y, u16 value) {
    if (rth_recording()) return record(RT_VRAM_WRITE, 0, s32(x), s32(y), value);
    GL_BACKEND.vram_write(x, y, value);
}

u16 rtb_vram_read(int x, int y) {
    take("vram_read");
    return GL_BACKEND.vram_read(x, y);
}

// The one entry here with a payload of variable size. The pixels are copied into the command, so
// the replay does not depend on the caller's buffer.
void rtb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (rth_recording()) {
        const bool empty = w <= 0 || h <= 0 || !pixels;
        // A 64 by 32 upload takes 16 + 64 * 32 * 2 = 4112 bytes. The product is formed in 64 bits
        // so that a huge size cannot wrap and slip under the limit. An empty upload still sends
        // its four header words.
        const u64 len = 16 + (empty ? 0 : u64(w) * u64(h) * 2);
        u8 *p = len <= rth_payload_limit() ? static_cast<u8 *>(rt_cmd_begin(RT_VRAM_TRANSFER_IN, 0, u32(len)))
                                           : nullptr;
        if (p) {
            put(p, s32(x));
            put(p, s32(y));
            put(p, s32(w));
            put(p, s32(h));
            if (!empty) std::memcpy(p, pixels, len - 16);
            rt_cmd_commit();
            return;
        }
        // With the render thread stopped the upload is dropped. Otherwise the context is taken and
        // the call falls through to the direct table, which has no payload limit to meet.
        if (!rt_running()) return;
        gl_direct_access("oversize_upload");
    }
    GL_BACKEND.vram_transfer_in(x, y, w, h, pixels);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    take("vram_transfer_out");
    GL_BACKEND.vram_transfer_out(x, y, w, h, out);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (rth_recording()) {
        // The mirror is updated along with the record, so rtb_get_draw_area returns the new area
        // even before the command has run.
        s_rthm_area[0] = x1, s_rthm_area[1] = y1, s_rthm_area[2] = x2, s_rthm_area[3] = y2;
        return record(RT_SET_DRAW_AREA, 0, s32(x1), s32(y1), s32(x2), s32(y2));
    }
    GL_BACKEND.set_draw_area(x1, y1, x2, y2);
}

void rtb_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    // Each output may be null on this path.
    if (s_rth_on && !rt_on_render_thread() && !rt_held()) {
        if (x1) *x1 = s_rthm_area[0];
        if (y1) *y1 = s_rthm_area[1];
        if (x2) *x2 = s_rthm_area[2];
        if (y2) *y2 = s_rthm_area[3];
        return;
    }
    GL_BACKEND.get_draw_area(x1, y1, x2, y2);
}

void rtb_set_draw_offset(int x, int y) {
    // No mirror is kept, as this table has no getter for the offset.
    if (rth_recording()) return record(RT_SET_DRAW_OFFSET, 0, s32(x), s32(y));
    GL_BACKEND.set_draw_offset(x, y);
}

// Widescreen: the mirror predicts the render thread's surfaces so that the
// emulation thread's own later decisions see operations not yet executed.
void rtb_wide_configure(int width, int offset) {
    if (rth_recording()) {
        if (s_raster_ok) {
            // Width below 1 turns widescreen off and empties the whole mirror. A changed width
            // empties the slots and the current target, since surfaces of the old width no longer
            // fit. The same width keeps both, so going from 426 to 426 with another offset only
            // moves the offset.
            if (width < 1) {
                s_rthm_cur = 0, s_rthm_wide_w = 0, s_rthm_wide_off = 0;
                for (int &b : s_rthm_base) b = -1;
            } else if (width != s_rthm_wide_w) {
                s_rthm_cur = 0, s_rthm_wide_w = width;
                for (int &b : s_rthm_base) b = -1;
            }
            if (width >= 1) s_rthm_wide_off = offset;
        }
        return record(RT_WIDE_CONFIGURE, 0, s32(width), s32(offset));
    }
    GL_BACKEND.wide_configure(width, offset);
}

void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (rth_recording()) return record(RT_WIDE_SET_VIEW, 0, s32(enabled), s32(shift), s32(pad_left), s32(pad_right));
    GL_BACKEND.wide_set_view(enabled, shift, pad_left, pad_right);
}

int rtb_wide_set_target(int base) {
    if (rth_recording()) {
        // The caller needs an answer before the command runs, so the mirror predicts it: the
        // result of reserving a slot for this base, or 0 when rasterising is unavailable or
        // widescreen is off.
        s_rthm_cur = s_raster_ok && s_rthm_wide_w >= 1 ? rthm_reserve(base) : 0;
        record(RT_WIDE_SET_TARGET, 0, s32(base));
        return s_rthm_cur;
    }
    return GL_BACKEND.wide_set_target(base);
}

void rtb_wide_disable_target() {
    if (rth_recording()) {
        s_rthm_cur = 0;
        return record(RT_WIDE_DISABLE_TARGET, 0, s32(0));
    }
    GL_BACKEND.wide_disable_target();
}

void rtb_wide_clear(int base, int y, int h, u16 colour) {
    if (rth_recording()) {
        // A clear can claim a slot too, so the mirror must reserve it or later predictions would
        // drift. The current target is not assigned here.
        if (s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_w > 0) rthm_reserve(base);
        return record(RT_WIDE_CLEAR, 0, s32(base), s32(y), s32(h), colour);
    }
    GL_BACKEND.wide_clear(base, y, h, colour);
}

void rtb_wide_clear_margins(int base, int y, int h, u16 colour, int sides) {
    if (rth_recording()) {
        // With offset 0 there are no margins, so no slot is reserved, though the command is still
        // sent.
        if (s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_w > 0 && s_rthm_wide_off > 0) rthm_reserve(base);
        return record(RT_WIDE_CLEAR_MARGINS, 0, s32(base), s32(y), s32(h), colour, s32(sides));
    }
    GL_BACKEND.wide_clear_margins(base, y, h, colour, sides);
}

int rtb_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height) {
    take("render_wide_display");
    return GL_BACKEND.render_wide_display(out, base, y, h, width, height);
}

int rtb_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base) {
    take("wide_dump_full");
    return GL_BACKEND.wide_dump_full(out, capacity, width, height, base);
}

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (rth_recording()) return record(RT_SET_DEPTH_TRIANGLE, 0, s32(valid), z0, z1, z2);
    GL_BACKEND.set_depth_triangle(valid, z0, z1, z2);
}

// The direct path goes to gl_hd_texture_note, not through GL_BACKEND as the other entries do.
void rtb_hd_texture_note(int type, int a, int b, int c, int d, int e, int f) {
    if (rth_recording())
        return record(RT_HD_TEXTURE_NOTE, 0, s32(type), s32(a), s32(b), s32(c), s32(d), s32(e), s32(f));
    gl_hd_texture_note(type, a, b, c, d, e, f);
}

void rtb_vram_upload_open(int open) {
    s_rth_a0_open = open;
    // Under native HD authority the context is taken as soon as the upload opens, before its pixel
    // data arrives.
    if (open && s_hd_native_authority) take("hd_upload");
    // A pending authority change is applied when the upload closes, not while it is open.
    if (!open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

void rtb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode) {
    if (rth_recording())
        return record(RT_WIDE_FEEDBACK_RECT, 0, s32(src_base), s32(src_x), s32(src_y), s32(dst_x), s32(dst_y), s32(w),
                      s32(h), s32(r), s32(g), s32(b), s32(raw), s32(semi_mode));
    GL_BACKEND.wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
}

}  // namespace

void gl_hd_texture_note(int type, int a, int b, int c, int d, int e, int f) { gpu_hd_notice_apply(type, a, b, c, d, e, f); }

// Returns 1 when commands may be recorded. It has side effects: a 24-bit display takes the context
// back and answers 0, which sends the caller to the direct table.
int rth_record_mode() {
    if (gpu_display_is_depth24()) {
        if (s_rth_on && !rt_on_render_thread() && !rt_held()) gl_direct_access("depth24");
        return 0;
    }
    // With widescreen off the three values are not needed, so the callbacks are not asked.
    if (s_rthm_wide_w <= 0) return 1;
    const GpuServices &S = g_gpu_services;
    const int flat = S.gpu_ws_nw_flat_backdrop_enabled && S.gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
    const int viewport_w = S.gpu_ws_netplay_local_viewport_width ? S.gpu_ws_netplay_local_viewport_width() : 0;
    const int full =
        S.gpu_ws_background_requires_full_composite && S.gpu_ws_background_requires_full_composite() ? 1 : 0;
    if (flat == s_rthe_flat_bd && viewport_w == s_rthe_vp_w && full == s_rthe_bg_full) return 1;
    s_rthe_flat_bd = flat, s_rthe_vp_w = viewport_w, s_rthe_bg_full = full;
    // Queued ahead of the command whose caller is asking, so the replay has the new values in
    // place before that command. It calls record() directly and therefore does not come back into
    // this check.
    record(RT_RECORD_MODE, 0, s32(flat), s32(viewport_w), s32(full));
    return 1;
}

// The mode check comes last because it may queue a record or take the context, and must not do so
// on the render thread or while the context is held. Do not call this between rt_cmd_begin and
// rt_cmd_commit.
int rth_recording() { return s_rth_on && !rt_on_render_thread() && !rt_held() && rth_record_mode(); }

// Copies the live state, so it fits only a moment when no recorded command is still waiting;
// otherwise the mirrors would miss that command's effect. Slots without a framebuffer become -1.
void rth_fill_mirrors() {
    s_rthm_scale = s_out_scale;
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) s_rthm_base[i] = s_wide_fbo[i] ? wide_slot_base(i) : -1;
    s_rthm_wide_off = g_wide_off;
    s_rthm_wide_w = g_wide_w;
    s_rthm_area[0] = s_area_x1, s_rthm_area[1] = s_area_y1, s_rthm_area[2] = s_area_x2, s_rthm_area[3] = s_area_y2;
    s_rthm_cur = g_wide_cur ? 1 : 0;
}

// Filled by position, so the order must match the fields of GpuRenderBackend. Some neighbours
// share a signature, such as rtb_render_display and rtb_render_display_hires, and swapping them
// would still compile.
const GpuRenderBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
};
