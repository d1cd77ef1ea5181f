/*
 * Holds the OpenGL module's shared state and the backend table through which the GPU core drives
 * it. The state setters here mirror draw state in s_ variables for the GPU path and pass most of
 * it on to the software rasteriser, so that either side can draw the next primitive. Changes of
 * draw area or offset first flush the pending batches, because those were queued under the old
 * values. The routing function then decides per draw whether the GPU, the software rasteriser or
 * both do the work. With the render thread on, direct access must take the context and reunite the
 * two VRAM copies first.
 */
#include "gpu_gl_renderer.h"

#include <algorithm>
#include <cstring>

#include "gl_internal.h"
#include "sw_renderer.h"

// ---- The renderer's state (one set for the whole module)

#define VX_GL_DEFINE(name, type) std::type_identity_t<type> p_gl##name = nullptr;
// The same name lists that declare the entry points define them here, one null p_gl pointer per
// name. type_identity_t lets a function pointer type spelled out in full stand in front of the
// name, which plain declarator syntax does not allow.
VX_GL_REQUIRED(VX_GL_DEFINE)
VX_GL_OPTIONAL(VX_GL_DEFINE)
VX_GL_BASE(VX_GL_DEFINE)
#undef VX_GL_DEFINE
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

SDL_Window *s_win = nullptr;
SDL_GLContext s_ctx = nullptr;
int s_vendor_nvidia = 0;
int s_gl_max_dim = 0;
// 2048 MiB in bytes, 2147483648. The value is widened to u64 before the shift because the result
// does not fit a signed 32-bit int.
u64 s_vram_budget = u64(2048) << 20;
int s_swap_interval = 1;
GLenum s_last_fbo_status = 0;
int s_present_w = 0, s_present_h = 0;

GLuint s_raw_tex = 0, s_raw_fbo = 0, s_up_tex = 0;
u8 *s_conv = nullptr;
GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0;
int s_hr_alloc = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
int s_scratch_refused_logged = 0, s_hiw_scratch_refused_logged = 0;
GLuint s_present_tex = 0, s_interp_tex[3] = {};
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0, s_empty_vao = 0,
       s_present_vao = 0;
GLuint s_raw_pbo = 0;

GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0, s_blit_hi_prog = 0,
       s_pack_prog = 0, s_stencil_prog = 0;
// Uniform locations start at -1, which glUniform calls silently ignore; 0 would be a valid
// location and could hit another uniform.
GLint s_uVram = -1, s_uPalette = -1, s_uSemipass = -1, s_uSemimode = -1, s_uMaskset = -1, s_uHdTexture = -1,
      s_uAniso = -1, s_uAccurate = -1, s_tex_uDither = -1, s_tex_uBcls = -1;
GLint s_tex_uShift = -1, s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1, s_tex_uXcenter = -1,
      s_tex_uZbias = -1;
GLint s_geo_uShift = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1, s_geo_uXcenter = -1,
      s_geo_uZbias = -1, s_geo_uBcls = -1, s_geo_uBadd = -1, s_geo_uDither = -1, s_geo_uAccurate = -1;
GLint s_uBlitSrc = -1, s_uBlitPass = -1, s_uBlitMaskset = -1, s_uBlitSrcDiv = -1, s_uBlitSrcOff = -1;
GLint s_uBhSrc = -1, s_uBhPass = -1, s_uBhMaskset = -1, s_uBhSrcDiv = -1, s_uBhSrcOff = -1, s_uBhShift = -1,
      s_uBhXoff = -1, s_uBhXhalf = -1;
GLint s_uPackHr = -1, s_uPackScale = -1, s_uStencilSrc = -1, s_uStencilOff = -1;
GLint s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1,
      s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1,
      s_present_uScanStrength = -1, s_present_uScanLines = -1, s_present_uScanScale = -1;
GLint s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1, s_interp_uBlendMode = -1,
      s_interp_uUvRect = -1, s_interp_uGamma = -1, s_interp_uScanline = -1, s_interp_uScanStrength = -1,
      s_interp_uScanLines = -1, s_interp_uScanScale = -1;

int s_tex_aniso = 1, s_accurate_blend = 1, s_dither_mode = 0;

// s_req_scale is what was asked for, s_out_scale what glb_scale reports; the two can differ, so do
// not use one for the other.
int s_req_scale = 1, s_out_scale = 1, s_hr_scale = 1, s_hiw = 0, s_scale_clamp_reason = 0, s_scale_alloc_retries = 0;
float s_shift_hr = 0.5f - 1.0f / 64.0f, s_shift_hi = 0.5f - 1.0f / 64.0f;

int s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
// Corners are inclusive: 0..1023 by 0..511 covers the whole 1024 x 512 VRAM.
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511, s_off_x = 0, s_off_y = 0;
int s_dither_bit = 0, s_tex_filter = 0;
// Per-triangle extras: each array counts only while its flag is set. gl_clear_triangle_flags drops
// the flags and leaves old numbers in the arrays.
int s_pc_valid = 0, s_pq_valid = 0, s_pz_valid = 0, s_projected_uv_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {}, s_pq[3] = {}, s_pz[3] = {};
// The clear is requested from the start, so the first depth use does not depend on what the buffer
// held. Reason 1 is a changed draw area.
int s_depth_used = 0, s_depth_need_clear = 1, s_depth_need_reason = 0;

int s_raster_ok = 0, s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_hd_authority_pending = 0,
    s_depth24_skip_up = 0;
int s_pass_active = 0, s_fg_drawing = 0, s_rth_on = 0;
u16 *s_vram = nullptr;
// The public copy is what s_vram points to after gl_direct_access; the private copy is the render
// thread's own.
u16 *s_rth_vram_pub = nullptr, *s_rth_vram_priv = nullptr;

GLuint s_scene_q[4] = {}, s_present_q[4] = {};
GLuint *s_mq = nullptr;
int s_mq_ok = 0;
u64 s_trace_freq = 1;

int s_hiw_queue_count = 0, s_hiw_tiles = 0;
u32 s_hiw_queue_flushes = 0;

namespace {

// A null entry means the service is off, so test an entry before calling it, as gl_direct_access
// does.
GlServices g_services{};

int clamp_scale(int scale) { return std::clamp(scale, 1, 32); }

// ---- Slots of this module's own

// The software rasteriser starts its draw state afresh here; the mirrors
// of that state start with it so that both sides agree.
void glb_init(u16 *vram) {
    // The renderer and the software rasteriser work on the same VRAM memory; whoever moves one
    // pointer must move the other, as gl_direct_access does.
    s_vram = vram;
    s_area_x1 = s_area_y1 = 0;
    s_area_x2 = 1023;
    s_area_y2 = 511;
    s_semi_en = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
    s_mod_r = s_mod_g = s_mod_b = 128;
    s_mod_raw = 0;
    sw_renderer_init(vram);
}

// Only the GPU side scales; the software rasteriser is held at 1. The return value is the clamped
// request (0 gives 1, 40 gives 32), not the scale in effect.
int glb_set_scale(int scale) {
    s_req_scale = clamp_scale(scale);
    sw_renderer_set_scale(1);
    return s_req_scale;
}

int glb_scale() { return s_out_scale; }

// Modes 1 to 3 are told apart only on the GPU side; the software rasteriser gets 1 for each of
// them.
int glb_set_texture_filter(int mode) {
    s_tex_filter = (mode >= 0 && mode <= 3) ? mode : 0;
    sw_set_texture_filter(mode != 0 ? 1 : 0);
    return s_tex_filter;
}

int glb_texture_filter() { return s_tex_filter; }

void glb_set_semi_transparency(int enabled, int mode) {
    s_semi_en = enabled;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

// Four 5-bit fields, lowest first: mask x, mask y, offset x, offset y. For example 0x8C63 gives
// masks 3 and 3 and offsets 3 and 1.
void glb_set_texture_window(u32 word) {
    s_tw_mask_x = int(word & 31);
    s_tw_mask_y = int((word >> 5) & 31);
    s_tw_off_x = int((word >> 10) & 31);
    s_tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

// Coordinates arrive as 16.16 fixed point, so 98304 becomes 1.5. With valid 0 the old coordinates
// stay in place and only the flag is cleared.
void glb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
    s_pc_valid = valid != 0;
    if (s_pc_valid) {
        const s32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            s_pc_x[i] = float(xs[i]) / 65536.0f;
            s_pc_y[i] = float(ys[i]) / 65536.0f;
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int enable, float w0, float w1, float w2) {
    s_pq[0] = w0;
    s_pq[1] = w1;
    s_pq[2] = w2;
    // One w that is zero, negative or NaN switches perspective off for the whole triangle, since
    // the comparison then fails. The software rasteriser gets the raw enable and values.
    s_pq_valid = enable != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    sw_set_perspective_triangle(enable, w0, w1, w2);
}

// Depth is kept for the GPU path alone and is not passed to the software rasteriser. As with w,
// all three values must be positive.
void glb_set_depth_triangle(int enable, float z0, float z1, float z2) {
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
    s_pz_valid = enable != 0 && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
}

void glb_set_dither(int on) { s_dither_bit = on != 0; }

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    // Setting the same area again keeps the depth contents; a clear is requested only when depth
    // was used and a corner really moved.
    if (s_depth_used && (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2)) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 1;
    }
    // Must come before the new corners are stored, or triangles already queued would be drawn with
    // the new area. The number identifies this call site in the batch statistics.
    gl_break_batches(5426);
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
    // Flushes under the old offset first, for the same reason as in glb_set_draw_area.
    gl_break_batches(5428);
    s_off_x = x;
    s_off_y = y;
    sw_set_draw_offset(x, y);
}

}  // namespace

// Slots defined in the other sources of the module.
void glb_set_mask_bits(int set_bit, int check_bit);
void glb_fill_rect(int x, int y, int w, int h, u16 value);
void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int glb_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h);
int glb_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h);
void glb_vram_write(int x, int y, u16 value);
u16 glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void glb_vram_transfer_out(int x, int y, int w, int h, u16 *out);
void glb_wide_configure(int width, int offset);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
int glb_wide_set_target(int base);
void glb_wide_disable_target();
void glb_wide_clear(int base, int y, int h, u16 colour);
void glb_wide_clear_margins(int base, int y, int h, u16 colour, int sides);
int glb_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height);
int glb_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base);
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode);

// Entries are positional and must follow the member order of GpuRenderBackend. The compiler does
// not catch every swap: glb_set_scale and glb_set_texture_filter, for instance, have the same
// signature.
const GpuRenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,
    nullptr,
    glb_wide_feedback_rect,
};

// The choice reflects s_rth_on at the time of the call; a stored pointer does not follow a later
// switch.
const GpuRenderBackend *gl_backend_get() { return s_rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }

// The table is copied, so the caller's struct may go away afterwards. References from gl_services
// stay valid and see the replacement.
void gl_set_services(const GlServices *services) { g_services = services ? *services : GlServices{}; }
const GlServices &gl_services() { return g_services; }

int gl_draw_route() {
    if (!s_raster_ok) return GL_ROUTE_SOFTWARE;
    depth24_upload_policy();
    // Tested again because the policy call above can change the state the first test relied on.
    if (!s_raster_ok) return GL_ROUTE_SOFTWARE;
    if (s_depth24_skip_up) return GL_ROUTE_BOTH;
    if (!s_cpu_auth_dual && !s_hd_native_authority) return GL_ROUTE_GPU;
    // With the CPU copy as authority, draws normally go to both sides. While a pass or a generated
    // frame is being drawn they go to the GPU alone, so those pictures do not reach CPU VRAM
    // through the software rasteriser.
    if (s_pass_active || s_fg_drawing) return GL_ROUTE_GPU;
    return GL_ROUTE_BOTH;
}

void gl_clear_triangle_flags() {
    s_pc_valid = 0;
    s_pq_valid = 0;
    s_pz_valid = 0;
    s_projected_uv_valid = 0;
}

void gl_direct_access(const char *name) {
    if (!s_rth_on || rt_on_render_thread() || rt_held()) return;
    // Take the context before copying: until then the render thread may still be writing the
    // private copy.
    rt_acquire(name);
    // Uploads and word writes made on the render thread live only in the
    // private copy: the public one takes it over whatever the authority, and
    // the read-back then brings in what the GPU drew.
    if (s_rth_vram_priv && s_rth_vram_pub)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, 1024 * 512 * sizeof(u16));
    // The renderer, the software rasteriser and the HD-texture front end must all move to the
    // public copy together, or they would read and write different VRAMs.
    s_vram = s_rth_vram_pub;
    sw_renderer_rebind_vram(s_vram);
    if (g_services.gpu_hd_textures_bind_vram) g_services.gpu_hd_textures_bind_vram(s_vram);
}

void gl_break_flat(int site) {
    // An empty batch returns before the note, so the site statistics count only breaks that
    // flushed something.
    if (s_fb_n == 0) return;
    batch_site_note_half(GL_HALF_FLAT, site);
    flush_flat_batch_impl();
}

void gl_break_textured(int site) {
    if (s_tb_n == 0) return;
    batch_site_note_half(GL_HALF_TEXTURED, site);
    flush_tex_batch_impl();
}

// Flat triangles go first, then textured ones, then the draw queue, which is replayed even when
// both batches were empty.
void gl_break_batches(int site) {
    gl_break_flat(site);
    gl_break_textured(site);
    gl_draw_queue_replay();
}
