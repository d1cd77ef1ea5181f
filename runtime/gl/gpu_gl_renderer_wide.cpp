// Widescreen surfaces: for each display buffer the game draws into, a
// surface at the internal scale wider than VRAM's display, so geometry the
// widescreen layer places past the 4:3 edges survives. Draws reach them a
// second time with an x translation (the batch flushes call in here), and the
// 4:3 centre can be copied from the scaled surface instead of drawn twice.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "gl_internal.h"
#include "gpu_render.h"
#include "gpu_services.h"

namespace glw {
// Width, left margin and display start in unscaled VRAM pixels. The margins are equal, so the
// centre is g_wide_w - 2 * g_wide_off wide: 426 with an offset of 53 leaves 320.
int g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
// Framebuffer of the surface now drawn into, 0 when there is none.
GLuint g_wide_cur = 0;
}  // namespace glw

// A slot is in use exactly when its framebuffer name is nonzero; searches for a free slot or a
// base rely on that.
GLuint s_wide_tex[GL_WIDE_SLOTS], s_wide_rb[GL_WIDE_SLOTS], s_wide_fbo[GL_WIDE_SLOTS];
// The scale each surface was allocated at.
int s_wide_as[GL_WIDE_SLOTS];
// Per slot, the area whose stencil no longer matches its colour, in unscaled pixels with exclusive
// right and bottom edges. All zero means empty.
int s_wst_x0[GL_WIDE_SLOTS], s_wst_y0[GL_WIDE_SLOTS], s_wst_x1[GL_WIDE_SLOTS], s_wst_y1[GL_WIDE_SLOTS];
int s_dyn_wide_y0[GL_WIDE_SLOTS], s_dyn_wide_y1[GL_WIDE_SLOTS];
// The view moves drawing sideways by the shift and narrows the scissor by the pads. While
// disabled, all of these are 0.
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
int s_wide_refused_logged = 0, s_wide_fast = 1, s_wide_suppress = 0, s_bd_gate = 0, s_hq_depth_cur = 0;
u64 s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0, s_cw_fbo_creates = 0, s_bdg_applied = 0;
u64 s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;
double s_cw_wide_ms = 0.0;
GLuint s_fb_prog = 0;

namespace {

// The slot bases: the display start each slot belongs to, -1 when free.
int g_slot_base[GL_WIDE_SLOTS] = {-1, -1, -1, -1};
GLint g_fb_rect = -1, g_fb_size = -1, g_fb_dst_scale = -1, g_fb_src_delta = -1, g_fb_mod = -1, g_fb_raw = -1,
      g_fb_accurate = -1, g_fb_src = -1;


// Milliseconds spent in the configuration operations, from the performance counter.
struct CostTimer {
    // The destructor adds the elapsed time, so early returns in the timed operations are counted
    // too.
    u64 start = SDL_GetPerformanceCounter();
    ~CostTimer() {
        const u64 f = std::max<u64>(SDL_GetPerformanceFrequency(), 1);
        s_cw_wide_ms += double(SDL_GetPerformanceCounter() - start) * 1000.0 / double(f);
    }
};

// Needs a current context. Base, scale and box are left for the caller to reset.
void delete_slot(int i) {
    if (s_wide_fbo[i]) p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
    if (s_wide_tex[i]) p_glDeleteTextures(1, &s_wide_tex[i]);
    if (s_wide_rb[i]) p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
}

void empty_box(int i) { s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0; }
bool box_empty(int i) { return s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]; }

// The limit test of a surface at the dynamic-resolution ceiling.
bool over_limit(int width, int scale) {
    // A limit of 0 means it is not known and nothing is refused. At 8x the height alone needs
    // 4096, and a width of 640 needs 5120.
    return s_gl_max_dim > 0 && (s_gl_max_dim < width * scale || s_gl_max_dim < scale * VRAM_H);
}


void colour_of(u16 colour, float rgb[3]) {
    const int c[3] = {colour & 31, (colour >> 5) & 31, (colour >> 10) & 31};
    // Uses the same scaling as the VRAM fills, so a cleared surface matches a filled one: 31
    // becomes 248/255 or 1.0.
    for (int i = 0; i < 3; ++i) rgb[i] = s_accurate_blend ? float(c[i] * 8) / 255.0f : float(c[i]) / 31.0f;
}

// Rows [y, y + height) at the scale, clipped to the surface; false when empty.
bool clear_rows(int y, int height, int *top, int *bottom) {
    // Computed in 64 bits so that large rows cannot overflow. At scale 4, y -8 with height 16
    // gives 0 to 32.
    const s64 S = gl_out_scale();
    *top = int(std::max<s64>(s64(y) * S, 0));
    *bottom = int(std::min<s64>(VRAM_H * S, (s64(y) + height) * S));
    return *top < *bottom;
}

// x, width, top and bottom are surface pixels, already scaled. Afterwards the scissor test is off
// and framebuffer 0 is bound.
void clear_columns(GLuint fbo, int x, int width, int top, int bottom, u16 colour) {
    float rgb[3];
    colour_of(colour, rgb);
    const int S = gl_out_scale();
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, S * g_wide_w, S * VRAM_H);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(x, top, width, bottom - top);
    // Bit 15 of the colour goes to both alpha and stencil, which keeps the two in agreement
    // without a rebuild.
    p_glClearColor(rgb[0], rgb[1], rgb[2], (colour & 0x8000) ? 1.0f : 0.0f);
    p_glClearStencil((colour & 0x8000) ? 1 : 0);
    p_glStencilMask(0xFF);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The corners come from gl_VertexID, so the four-vertex strip needs no vertex buffer. u_rect and
// u_size are in unscaled surface pixels.
const char *FB_VS = "#version 330 core\n"
                    "uniform vec4 u_rect;\n"
                    "uniform vec2 u_size;\n"
                    "void main() {\n"
                    "    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));\n"
                    "    vec2 p = mix(u_rect.xy, u_rect.zw, c);\n"
                    "    gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);\n"
                    "}\n";
// Each fragment is taken back to unscaled pixels, moved by the delta and scaled by the source's
// own height over 512, so both surfaces may differ in scale. Black texels with clear alpha are
// discarded as undrawn. Colours drop to five bits before modulation, where 128 leaves them nearly
// unchanged.
const char *FB_FS = "#version 330 core\n"
                    "uniform sampler2D u_src;\n"
                    "uniform float u_dst_scale;\n"
                    "uniform vec2 u_src_delta;\n"
                    "uniform vec3 u_mod;\n"
                    "uniform int u_raw, u_accurate;\n"
                    "out vec4 o_colour;\n"
                    "void main() {\n"
                    "    vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;\n"
                    "    ivec2 size = textureSize(u_src, 0);\n"
                    "    float ss = float(size.y) / 512.0;\n"
                    "    ivec2 at = ivec2(floor(n * ss));\n"
                    "    if (at.x < 0 || at.y < 0 || at.x >= size.x || at.y >= size.y) discard;\n"
                    "    vec4 t = texelFetch(u_src, at, 0);\n"
                    "    if (t.a < 0.5 && t.r + t.g + t.b == 0.0) discard;\n"
                    "    vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);\n"
                    "    vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
                    "    if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);\n"
                    "    o_colour = vec4(c, 1.0);\n"
                    "}\n";

int feedback_program() {
    // Built at first use; a failed build leaves 0 and is tried again at the next call.
    if (s_fb_prog) return 1;
    s_fb_prog = build_program(FB_VS, FB_FS);
    if (!s_fb_prog) return 0;
    g_fb_rect = p_glGetUniformLocation(s_fb_prog, "u_rect");
    g_fb_size = p_glGetUniformLocation(s_fb_prog, "u_size");
    g_fb_dst_scale = p_glGetUniformLocation(s_fb_prog, "u_dst_scale");
    g_fb_src_delta = p_glGetUniformLocation(s_fb_prog, "u_src_delta");
    g_fb_mod = p_glGetUniformLocation(s_fb_prog, "u_mod");
    g_fb_raw = p_glGetUniformLocation(s_fb_prog, "u_raw");
    g_fb_accurate = p_glGetUniformLocation(s_fb_prog, "u_accurate");
    g_fb_src = p_glGetUniformLocation(s_fb_prog, "u_src");
    return 1;
}

// Everything drawn so far is in the surface of base, its centre included.
int make_complete(int base, int flat_site, int textured_site) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0) return -1;
    const int slot = wide_slot_of_base(base);
    if (slot < 0) return -1;
    gl_break_flat(flat_site);
    gl_break_textured(textured_site);
    if (s_up_nrects > 0) flush_cpu_upload();
    // The breaks above may add to the queue, so it is replayed after them; the centre copy below
    // then reads a finished source.
    gl_draw_queue_replay();
    // Does nothing when the fast path is off, where the centre is not supplied by a copy.
    wide_blit_center(s_wide_fbo[slot], base);
    p_glFinish();
    return slot;
}

// Reads columns [0, w) of rows [r0, r0 + n) of a slot as BGRA words, rows
// row_pixels apart.
void read_rows(int slot, int r0, int n, int w, int row_pixels, u32 *out) {
    gl_read_client_pixels(s_wide_fbo[slot], 0, r0, w, n, GL_BGRA, GL_UNSIGNED_BYTE, 4, row_pixels, out);
}

}  // namespace

// ---- Surfaces

int wide_alloc_surface(int scale, GLuint *out_tex, GLuint *out_rb, GLuint *out_fbo) {
    // Counts attempts, including allocations that fail.
    ++s_cw_fbo_creates;
    return gl_alloc_surface(scale * g_wide_w, scale * VRAM_H, GL_COLOR_BUFFER_BIT, out_tex, out_rb, out_fbo);
}

// Finds the surface of a base or allocates one in the first free slot. The result is 0 when
// widescreen is off, the size exceeds the GPU, all slots are taken or the allocation fails.
GLuint wide_fbo_for(int base) {
    if (g_wide_w <= 0) return 0;
    if (const int slot = wide_slot_of_base(base); slot >= 0) return s_wide_fbo[slot];
    // The limit is tested at the larger of the two scales, although the surface is allocated at
    // the output scale, so a later rise to the allocation scale is already covered.
    const int S = std::max(s_out_scale, s_alloc_scale);
    if (over_limit(g_wide_w, S)) {
        if (!s_wide_refused_logged)
            say("vexilcast: GL native-wide surface {}x{} at {}x exceeds the GPU limit {}; presenting 4:3\n",
                g_wide_w * S, S * VRAM_H, S, s_gl_max_dim);
        // Reported once; a change of width or a reset allows it again.
        s_wide_refused_logged = 1;
        return 0;
    }
    int i = 0;
    while (i < GL_WIDE_SLOTS && s_wide_fbo[i]) ++i;
    // A full table gives 0: surfaces of other bases are not evicted.
    if (i == GL_WIDE_SLOTS) return 0;
    if (!wide_alloc_surface(gl_out_scale(), &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i])) return 0;
    s_wide_as[i] = gl_out_scale();
    g_slot_base[i] = base;
    s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
    empty_box(i);
    return s_wide_fbo[i];
}

void wide_free_all() {
    // Queued records carry the framebuffer they draw into, so they are replayed before those names
    // are deleted.
    if (s_ctx && s_hiw_queue_count > 0) gl_draw_queue_replay();
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        // Without a context the names are just forgotten.
        if (s_ctx) delete_slot(i);
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        g_slot_base[i] = -1;
        s_wide_as[i] = 0;
        empty_box(i);
    }
    g_wide_cur = 0;
}

int wide_slot_of(GLuint framebuffer) {
    // Free slots hold 0, so a zero framebuffer would otherwise match one of them.
    if (!framebuffer) return -1;
    for (int i = 0; i < GL_WIDE_SLOTS; ++i)
        if (s_wide_fbo[i] == framebuffer) return i;
    return -1;
}

int wide_slot_base(int slot) { return slot >= 0 && slot < GL_WIDE_SLOTS ? g_slot_base[slot] : -1; }

// The framebuffer is tested as well as the base, so a free slot does not match a base of -1.
int wide_slot_of_base(int base) {
    for (int i = 0; i < GL_WIDE_SLOTS; ++i)
        if (s_wide_fbo[i] && g_slot_base[i] == base) return i;
    return -1;
}

// Forgets the slot without deleting its GL objects; whoever still holds the names owns them from
// here on. The slot must be within range.
void wide_release_slot(int slot) {
    s_wide_fbo[slot] = s_wide_tex[slot] = s_wide_rb[slot] = 0;
    g_slot_base[slot] = -1;
    s_wide_as[slot] = 0;
    empty_box(slot);
}

// Forgets all names without a GL call. Clearing s_fb_prog makes feedback_program build again and
// look up its uniforms anew.
void wide_reset() {
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        g_slot_base[i] = -1;
        s_wide_as[i] = 0;
        s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
        empty_box(i);
    }
    g_wide_w = g_wide_off = g_wide_cur_base = 0;
    g_wide_cur = 0;
    s_view_enabled = s_view_shift = s_view_pad_left = s_view_pad_right = 0;
    s_wide_refused_logged = 0;
    s_wide_suppress = 0;
    s_fb_prog = 0;
}

// ---- Backend operations

void glb_wide_configure(int width, int offset) {
    if (!s_raster_ok) return;
    ++s_cw_wide_cfgs;
    CostTimer timer;
    if (s_fb_mode == GL_FB_LINES && s_fb_n > 0) flush_line_batch();
    if (s_tb_n > 0) gl_break_textured(7289);
    // Work recorded for the old width and offset is drawn before either changes.
    gl_draw_queue_replay();
    if (width < 1) {
        wide_free_all();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    // Surfaces are sized from the width, so a new width drops them all; a new offset alone keeps
    // them and their contents.
    if (width != g_wide_w) {
        wide_free_all();
        s_wide_refused_logged = 0;
    }
    g_wide_w = width;
    g_wide_off = offset;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // Disabled views are reduced to zeros first, so differing arguments to a disabled view do not
    // break the batches.
    const int e = enabled ? 1 : 0, s = enabled ? shift : 0, l = enabled ? pad_left : 0, r = enabled ? pad_right : 0;
    if (e == s_view_enabled && s == s_view_shift && l == s_view_pad_left && r == s_view_pad_right) return;
    // Queued draws keep their own placement: only the batches break.
    gl_break_flat(7278);
    gl_break_textured(7278);
    s_view_enabled = e, s_view_shift = s, s_view_pad_left = l, s_view_pad_right = r;
}

int glb_wide_set_target(int base) {
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return 0;
    }
    ++s_cw_wide_sets;
    CostTimer timer;
    // Pending batches belong to the previous target and must leave before g_wide_cur changes.
    if (s_fb_n > 0) gl_break_flat(7302);
    if (s_tb_n > 0) gl_break_textured(7303);
    g_wide_cur = wide_fbo_for(base);
    // The base is stored even when no surface could be had; g_wide_cur being 0 is what tells that
    // there is no target.
    g_wide_cur_base = base;
    return g_wide_cur ? 1 : 0;
}

void glb_wide_disable_target() {
    gl_break_flat(7310);
    gl_break_textured(7310);
    g_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int height, u16 colour) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    ++s_cw_wide_clears;
    CostTimer timer;
    gl_break_textured(7318);
    // Replayed first, as older queued draws would otherwise land on top of the clear.
    gl_draw_queue_replay();
    const GLuint f = wide_fbo_for(base);
    int top = 0, bottom = 0;
    if (!f || !clear_rows(y, height, &top, &bottom)) return;
    gl_perf_mirror_begin();
    clear_columns(f, 0, gl_out_scale() * g_wide_w, top, bottom, colour);
    gl_perf_mirror_end();
}

void glb_wide_clear_margins(int base, int y, int height, u16 colour, int sides) {
    // Without an offset there are no margins to clear.
    if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off <= 0) return;
    ++s_cw_wide_clears;
    CostTimer timer;
    gl_break_flat(7350);
    gl_break_textured(7351);
    gl_draw_queue_replay();
    const GLuint f = wide_fbo_for(base);
    int top = 0, bottom = 0;
    if (!f || !clear_rows(y, height, &top, &bottom)) return;
    const int S = gl_out_scale(), m = g_wide_off * S, w = S * g_wide_w;
    // Margins that meet leave no centre, and nothing is cleared. At scale 2, width 426 and offset
    // 53 give m 106 and w 852, so the right margin starts at 746.
    if (2 * m >= w) return;
    gl_perf_mirror_begin();
    // Bit 0 of sides selects the left margin, bit 1 the right.
    if (sides & 1) clear_columns(f, 0, m, top, bottom, colour);
    if (sides & 2) clear_columns(f, w - m, m, top, bottom, colour);
    gl_perf_mirror_end();
}

void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode) {
    if (!s_raster_ok || !g_wide_cur || w <= 0 || h <= 0 || g_wide_w <= 0) return;
    if (s_fb_n > 0) gl_break_flat(7470);
    if (s_tb_n > 0) gl_break_textured(7471);
    gl_draw_queue_replay();
    const int src = wide_slot_of_base(src_base);
    // A surface never samples itself.
    if (src < 0 || s_wide_fbo[src] == g_wide_cur) return;
    if (!feedback_program()) return;
    // VRAM x becomes surface x: with base 320, offset 53 and no shift, 330 lands at 63. The source
    // uses its own base, so the same picture position matches in both surfaces.
    const int dx = dst_x + g_wide_off + s_view_shift - g_wide_cur_base;
    const int sx = src_x - src_base + g_wide_off + s_view_shift;
    const int S = gl_out_scale();
    p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    p_glViewport(0, 0, S * g_wide_w, S * VRAM_H);
    wide_band_scissor_x(s_view_pad_left, g_wide_w - s_view_pad_right - s_view_pad_left);
    p_glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_fb_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
    p_glUniform1i(g_fb_src, 0);
    p_glUniform4f(g_fb_rect, float(dx), float(dst_y), float(dx + w), float(dst_y + h));
    p_glUniform2f(g_fb_size, float(g_wide_w), float(VRAM_H));
    p_glUniform1f(g_fb_dst_scale, float(S));
    // Added to the destination position in unscaled pixels, it yields the source position.
    p_glUniform2f(g_fb_src_delta, float(sx - dx), float(src_y - dst_y));
    p_glUniform3f(g_fb_mod, float(r), float(g), float(b));
    p_glUniform1i(g_fb_raw, raw);
    p_glUniform1i(g_fb_accurate, s_accurate_blend);
    // A negative mode draws opaque.
    if (semi_mode < 0)
        p_glDisable(GL_BLEND);
    else
        apply_psx_blend(semi_mode);
    // A core profile draws nothing without a bound vertex array, even when no attributes are used.
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_restore_draw_state();
    // The draw writes alpha 1 but leaves the stencil alone, so the rectangle joins the area to
    // rebuild.
    wst_add(wide_slot_of(g_wide_cur), dx, dst_y, dx + w, dst_y + h);
}

int glb_render_wide_display(const GpuPixelBuffer *out, int base, int y, int rows, int *width, int *height) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || wide_slot_of_base(base) < 0) return 0;
    const int S = gl_out_scale(), W = S * g_wide_w;
    const s64 r0 = std::max<s64>(s64(y) * S, 0), n = std::min<s64>(s64(rows) * S, s64(VRAM_H) * S - r0);
    if (n <= 0) return 0;
    // The size is given before the fit test, so a caller whose buffer does not fit still learns
    // it.
    if (width) *width = W;
    if (height) *height = int(n);
    int cols = 0, fit_rows = 0;
    if (!gpu_pixel_buffer_fit(out, W, n, &cols, &fit_rows)) return 0;
    const int slot = make_complete(base, 7519, 7520);
    if (slot < 0) return 0;
    // The pitch is in bytes, the row length in 4-byte pixels.
    read_rows(slot, int(r0), fit_rows, cols, out->pitch / 4, out->pixels);
    for (int k = 0; k < fit_rows; ++k) {
        u32 *row = gpu_pixel_buffer_row(out, k);
        // Alpha carries the mask bit in these surfaces; it is forced to opaque for display.
        for (int x = 0; x < cols; ++x) row[x] |= 0xFF000000u;
    }
    return cols * fit_rows;
}

int glb_wide_dump_full(u32 *out, int max_pixels, int *width, int *height, int base) {
    // The flat batch goes too: a dump missing the last primitives would not
    // show what was drawn.
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || wide_slot_of_base(base) < 0) return 0;
    const int S = gl_out_scale(), W = S * g_wide_w;
    // Whole rows that fit the pixel budget: with W 852 and 100000 pixels, 117 rows.
    const int rows = int(std::min<s64>(s64(VRAM_H) * S, max_pixels > 0 ? max_pixels / W : 0));
    // Without room the whole surface's size is said.
    if (!out || rows <= 0) {
        if (width) *width = W;
        if (height) *height = VRAM_H * S;
        return 0;
    }
    const int slot = make_complete(base, 7571, 7571);
    if (slot < 0) return 0;
    read_rows(slot, 0, rows, W, W, out);
    if (width) *width = W;
    if (height) *height = rows;
    return W * rows;
}

// ---- Renderer entry points

int gl_renderer_fit_wide_aspect(int w, int *num, int *den) {
    if (!s_raster_ok || s_gl_max_dim <= 0 || w <= 0 || !num || !den) return 0;
    const int S = std::max({s_out_scale, s_alloc_scale, 1});
    int W = s_gl_max_dim / S;
    // When the height alone is too large, a width of 1 forces the fallback to 4:3 for ordinary
    // widths.
    if (S * VRAM_H > s_gl_max_dim || W <= 0) W = 1;
    s64 needed = w;
    const s64 n = *num, d = *den;
    // The margin per side is rounded to the nearest pixel. For w 320 at 16:9 it is (36 + 3840) /
    // 72 = 53, so 426 columns are needed; at 4:3 or narrower w itself is enough.
    if (n > 0 && d > 0 && 3 * n > 4 * d) needed = w + 2 * ((4 * d + s64(w) * (3 * n - 4 * d)) / (8 * d));
    if (needed <= W) return 0;
    if (w < W - 1) {
        // The aspect is aimed one column below the limit to leave room for rounding. With W 400
        // and w 320 it becomes 133:80, whose margin of 40 fills exactly 400.
        const s64 a = 4 * s64(W - 1), b = 3 * s64(w), g = std::gcd(a, b);
        *num = int(a / g);
        *den = int(b / g);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

int gl_renderer_set_wide_fast(int on) {
    gl_direct_access("set_wide_fast");
    s_wide_fast = on != 0;
    return s_wide_fast;
}

int gl_renderer_get_wide_fast() { return s_wide_fast; }

u64 gl_renderer_wide_triangle_recovery_count() {
    gl_direct_access("wide_triangle_recovery_count");
    return s_wide_tri_recoveries;
}

// ---- Drawing into the surfaces

int wide_fast_applies() {
    // The fast path copies the centre from the scaled VRAM surface, which would not match a view
    // that shifts or pads its drawing.
    if (!s_wide_fast || s_view_enabled) return 0;
    int viewport_w = 0, full = 0;
    // The render thread reads its own stored values and does not call the services; elsewhere an
    // absent service counts as 0.
    if (rt_on_render_thread()) {
        viewport_w = s_rths_vp_w, full = s_rths_bg_full;
    } else {
        const GpuServices &S = g_gpu_services;
        viewport_w = S.gpu_ws_netplay_local_viewport_width ? S.gpu_ws_netplay_local_viewport_width() : 0;
        full = S.gpu_ws_background_requires_full_composite ? S.gpu_ws_background_requires_full_composite() : 0;
    }
    return viewport_w <= 0 && !full ? 1 : 0;
}

// Tells whether a primitive lies wholly in the centre, where the copy makes a second draw
// unnecessary. Both x are inclusive VRAM positions: with base 320 and a centre of 320, 320 to 639
// qualifies and 640 does not.
int mirror_x_center_only(int x0, int x1) {
    const int c = g_wide_w - 2 * g_wide_off;
    return wide_fast_applies() && c > 0 && x0 >= g_wide_cur_base && x1 < g_wide_cur_base + c ? 1 : 0;
}

int wide_queue_on() {
    // The environment is read once, so later changes have no effect. The queue is on unless the
    // value begins with 0.
    static const int on = [] {
        const char *v = std::getenv("PSX_GL_WIDE_QUEUE");
        return v && v[0] == '0' ? 0 : 1;
    }();
    return on;
}

// Points the current program at the wide surface. The program must already be in use and the
// locations must be its own; wide_target_end takes the same two.
void wide_target_begin(int x_translation, GLint loc_xoff, GLint loc_xhalf) {
    const int S = gl_out_scale();
    if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    if (s_hiw) {
        GLint program = 0;
        // The shift uniform has a different location in each program, so the one in use is asked
        // for.
        p_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        p_glUniform1f(GLuint(program) == s_tex_prog ? s_tex_uShift : s_geo_uShift, s_shift_hi);
    }
    p_glViewport(0, 0, S * g_wide_w, S * VRAM_H);
    wide_band_scissor_x(s_view_pad_left, g_wide_w - s_view_pad_right - s_view_pad_left);
    p_glUniform1f(loc_xoff, float(x_translation));
    // Half the target's width turns x into clip space; for VRAM itself it is 512.
    p_glUniform1f(loc_xhalf, float(g_wide_w) * 0.5f);
}

// Restores the shift, the uniforms and the framebuffer, but not the viewport or scissor, which
// stay as the wide pass set them.
void wide_target_end(GLint loc_xoff, GLint loc_xhalf) {
    if (s_hiw) {
        GLint program = 0;
        p_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        p_glUniform1f(GLuint(program) == s_tex_prog ? s_tex_uShift : s_geo_uShift, s_shift_hr);
    }
    p_glUniform1f(loc_xoff, 0.0f);
    p_glUniform1f(loc_xhalf, 512.0f);
    if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

namespace {

// The band's rows: the drawing area, clipped to a running render pass.
void band_rows(int *top, int *height) {
    int y1 = s_area_y1, y2 = s_area_y2;
    if (s_pass_active) {
        y1 = std::max(y1, s_pass_y);
        y2 = std::min(y2, s_pass_y + s_pass_h - 1);
    }
    *top = std::max(y1, 0);
    // The bottom row is inclusive. Rows -10 to 20 give top 0 and height 21; rows 100 to 600 give
    // 412.
    int h = y2 >= VRAM_H ? VRAM_H - *top : y1 < 0 ? y2 + 1 : y2 - y1 + 1;
    *height = std::max(h, 0);
}

}  // namespace

// x and width are unscaled. The scissor test is left enabled.
void wide_band_scissor_x(int x, int width) {
    const int S = gl_out_scale();
    int top = 0, height = 0;
    band_rows(&top, &height);
    // glScissor rejects a negative width, so pads wider than the surface give an empty band
    // instead.
    p_glScissor(x * S, top * S, std::max(width, 0) * S, height * S);
    p_glEnable(GL_SCISSOR_TEST);
}

void wide_bd_scale(int gate, float *scale, float *centre) {
    *scale = 1.0f;
    *centre = 0.0f;
    // The width of the centre, which must be positive as it is a divisor below.
    const int c = g_wide_w - 2 * g_wide_off;
    // Gate 0 or a disabled stretch keeps the identity, scale 1 about 0. Otherwise a configured
    // percentage wins over the ratio of surface to centre, 426 / 320 or about 1.33.
    if (gate == 0 || !g_ws_bd_stretch_on || g_wide_w <= 0 || c <= 0) return;
    *scale = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(c);
    *centre = float(g_wide_cur_base) + float(c) * 0.5f;
    // Gate 2 is passed on as a negative scale: its size is the stretch factor, and its sign says
    // that just the parts beyond the middle are stretched. An edge percentage replaces the factor
    // when positive.
    if (gate == 2) {
        const s32 *edge = g_gpu_services.g_ws_tex_edge_pct;
        *scale = -(edge && *edge > 0 ? float(*edge) / 100.0f : *scale);
        ++s_bdg_applied;
    } else if (*scale != 1.0f) {
        ++s_bdg_applied;
    }
}

void wide_set_bd_scale(GLint loc_xscale, GLint loc_xcenter) {
    float scale = 1.0f, centre = 0.0f;
    wide_bd_scale(s_bd_gate, &scale, &centre);
    p_glUniform1f(loc_xscale, scale);
    p_glUniform1f(loc_xcenter, centre);
}

// ---- Stencil dirty boxes

void wst_add(int slot, int x0, int y0, int x1, int y1) {
    // Out-of-range slots are ignored, so the -1 of wide_slot_of can be passed straight in.
    if (slot < 0 || slot >= GL_WIDE_SLOTS) return;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, g_wide_w), y1 = std::min(y1, VRAM_H);
    if (x0 >= x1 || y0 >= y1) return;
    // An empty box is replaced, not joined, since its zeros would drag the union to the origin.
    if (box_empty(slot)) {
        s_wst_x0[slot] = x0, s_wst_y0[slot] = y0, s_wst_x1[slot] = x1, s_wst_y1[slot] = y1;
        return;
    }
    // One box per slot: two distant areas also take in the space between them.
    s_wst_x0[slot] = std::min(s_wst_x0[slot], x0), s_wst_y0[slot] = std::min(s_wst_y0[slot], y0);
    s_wst_x1[slot] = std::max(s_wst_x1[slot], x1), s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
}

namespace {

void rebuild_part(int slot, int x0, int x1) {
    // Callers pass clipped ranges that may have crossed over, which means nothing to do.
    if (x0 >= x1) return;
    const int S = gl_out_scale(), y0 = s_wst_y0[slot], y1 = s_wst_y1[slot];
    rebuild_target_stencil_tiled(s_wide_fbo[slot], S * g_wide_w, S * VRAM_H, x0 * S, y0 * S, (x1 - x0) * S,
                                 (y1 - y0) * S);
    ++s_wst_rebuilds;
    // Counted in unscaled pixels.
    s_wst_px += u64(x1 - x0) * u64(y1 - y0);
}

}  // namespace

// Brings the stencil of the dirty area back in line and empties the box. With fast set just the
// margins are rebuilt, and the centre stays marked for later.
void wst_rebuild(int slot, int fast) {
    if (slot < 0 || slot >= GL_WIDE_SLOTS || !s_wide_fbo[slot] || box_empty(slot)) return;
    const int x0 = s_wst_x0[slot], x1 = s_wst_x1[slot];
    if (fast && 0 < g_wide_off && g_wide_off < g_wide_w - g_wide_off) {
        // With width 426 and offset 53, a box from 10 to 400 rebuilds 10 to 53 and 373 to 400, and
        // keeps 53 to 373.
        const int left_end = g_wide_off, right_start = g_wide_w - g_wide_off;
        rebuild_part(slot, x0, std::min(x1, left_end));
        rebuild_part(slot, std::max(x0, right_start), x1);
        const int c0 = std::max(x0, left_end), c1 = std::min(x1, right_start);
        if (c0 < c1) {
            // The rows of the box stay as they are; just its columns shrink to the centre.
            s_wst_x0[slot] = c0, s_wst_x1[slot] = c1;
            ++s_wst_deferred;
            return;
        }
        empty_box(slot);
        return;
    }
    rebuild_part(slot, x0, x1);
    empty_box(slot);
}

int wide_stencil_full() {
    // Read once, and off unless the value begins with 1.
    static const int whole = [] {
        const char *v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        return v && v[0] == '1' ? 1 : 0;
    }();
    return whole;
}

void wide_stencil_ready() {
    // The stencil matters here when mask checking is on and the output scale is above 1.
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1) return;
    if (wide_stencil_full()) return;
    const int slot = wide_slot_of(g_wide_cur);
    if (slot < 0 || box_empty(slot) || wide_fast_applies()) return;
    // Queued draws come first, so that the rebuild works from their results.
    gl_draw_queue_replay();
    wst_rebuild(slot, 0);
}

// Adds a flat or textured batch's extent to the dirty box, after the same stretch and translation
// as its vertices.
void wide_dirty_batch(float min_x, float min_y, float max_x, float max_y, int gate) {
    const int slot = wide_slot_of(g_wide_cur);
    if (slot < 0) return;
    float scale = 1.0f, centre = 0.0f;
    // wide_bd_scale counts applications; this call just measures, so the count is put back.
    const u64 applied = s_bdg_applied;
    wide_bd_scale(gate, &scale, &centre);
    s_bdg_applied = applied;
    // The x range through the stretch, as the vertex programs map it.
    auto stretch = [&](float x) {
        if (scale < 0.0f) {
            // The middle stays unscaled between l and r, which stretch out to the surface's full
            // width. With s 1.5 and width 426, h is 142, and a point 10 past r moves to 15 past
            // it.
            const float s = -scale, h = float(g_wide_w) * 0.5f / s, l = centre - h, r = centre + h;
            if (x < l) return l + (x - l) * s;
            if (x > r) return r + (x - r) * s;
            return x;
        }
        return (x - centre) * scale + centre;
    };
    const float a = stretch(min_x), b = stretch(max_x);
    const int t = wide_xoff();
    // A few pixels are added on each side beyond the rounding, so the box errs on the large side.
    wst_add(slot, t + int(std::floor(std::min(a, b))) - 2, int(std::floor(min_y)) - 2,
            t + int(std::ceil(std::max(a, b))) + 3, int(std::ceil(max_y)) + 3);
}

// Copies the display's columns from the scaled VRAM surface into the centre of the target. It does
// nothing when the fast path does not apply, because the centre then has its own draws.
void wide_blit_center(GLuint target, int base) {
    const int c = g_wide_w - 2 * g_wide_off;
    if (!wide_fast_applies() || g_wide_w < 1 || c <= 0) return;
    const GLbitfield mask = s_bcls_on && s_hiw ? GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
    // The whole centre is marked, because a copy of colour alone leaves the stencil behind it.
    if (target) wst_add(wide_slot_of(target), g_wide_off, 0, g_wide_w - g_wide_off, VRAM_H);
    const int S = gl_out_scale();
    // Blits obey the scissor test, so a leftover scissor would cut the copy.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    if (!s_hiw) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(base * S, 0, (base + c) * S, VRAM_H * S, g_wide_off * S, 0, (g_wide_off + c) * S,
                            VRAM_H * S, mask, GL_NEAREST);
    } else {
        const GlHiwTile *tile = s_raster_ok ? hiw_ensure(base, base + c) : nullptr;
        // Bound again because hiw_ensure runs in between and may change the binding.
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        auto blit_tile = [&](const GlHiwTile &t) {
            // The tile is cut to the display's columns. With base 320, offset 53 and a tile from
            // 512, columns 512 to 640 land at 245 to 373.
            const int a = std::max(t.x0, base), b = std::min(t.x1, base + c);
            if (a >= b) return;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
            p_glBlitFramebuffer((a - t.x0) * S, 0, (b - t.x0) * S, VRAM_H * S, (g_wide_off + a - base) * S, 0,
                                (g_wide_off + b - base) * S, VRAM_H * S, mask, GL_NEAREST);
        };
        if (tile) {
            blit_tile(*tile);
        } else {
            // No single tile covers the display: the unscaled surface is enlarged over the whole
            // centre first, then the tiles overwrite the parts they hold at full scale. The other
            // order would hide the tiles.
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            p_glBlitFramebuffer(base, 0, base + c, VRAM_H, g_wide_off * S, 0, (g_wide_off + c) * S, VRAM_H * S,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
            for (int i = 0; i < s_hiw_tiles; ++i) blit_tile(s_hiw_t[i]);
        }
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- The queue's widescreen records

void hiw_wide_set(GlHqRecord *r, int gate) {
    // Target, translation and stretch are stored in the record, so later changes of target or view
    // do not move it.
    r->target = g_wide_cur;
    r->xoff = wide_xoff();
    wide_bd_scale(gate, &r->xscale, &r->xcenter);
    int top = 0, height = 0;
    if (s_hiw) {
        r->scissor[0] = 0, r->scissor[2] = g_wide_w;
        // Uses the rows stored in the record, so its area must be filled in before this call. The
        // other branch uses the current drawing area, cut to a running pass.
        const int y1 = r->area[1], y2 = r->area[3];
        top = std::max(y1, 0);
        height = std::max(y2 >= VRAM_H ? VRAM_H - top : y1 < 0 ? y2 + 1 : y2 - y1 + 1, 0);
    } else {
        r->scissor[0] = s_view_pad_left, r->scissor[2] = std::max(g_wide_w - s_view_pad_right - s_view_pad_left, 0);
        band_rows(&top, &height);
    }
    r->scissor[1] = top, r->scissor[3] = height;
}

int hiw_enqueue_geo(const void *vertices, int count, int semi, int mask_set, int to_target, int gate, int bloom) {
    // Vertex size counted in 4-byte words, the unit the queue takes.
    const int fpv = int(sizeof(GlFlatVertex) / 4);
    if (to_target && g_wide_cur && s_ws_ablate == 0) {
        GlHqRecord *r = hiw_enqueue(2, vertices, count, fpv);
        // No record could be had: the queue is emptied and 0 tells the caller that these vertices
        // were not queued.
        if (!r) {
            gl_draw_queue_replay();
            return 0;
        }
        // 0x80 marks an opaque batch; blend modes keep the lower seven bits.
        r->semi_key = u8(semi < 0 ? 0x80 : semi & 0x7F);
        r->mask_set = u8(mask_set ? 1 : 0);
        r->depth = u8(s_hq_depth_cur);
        r->bloom = s8(bloom);
        hiw_wide_set(r, gate);
        return 1;
    }
    hiw_queue_batch(2, vertices, count, semi, mask_set, 0, 0, 0, s_hq_depth_cur, bloom);
    return 1;
}

// ---- The render thread's mirror

int rthm_reserve(int base) {
    // A base that already has an entry is accepted again without using a second one.
    for (int b : s_rthm_base)
        if (b == base) return 1;
    const int S = std::max(s_alloc_scale, s_rthm_scale);
    // Tested at the larger of the two scales, before an entry is taken, so a refusal leaves the
    // table unchanged.
    if (over_limit(s_rthm_wide_w, S)) return 0;
    for (int &b : s_rthm_base)
        if (b < 0) {
            b = base;
            return 1;
        }
    // No free entry is left; the existing ones stay.
    return 0;
}
