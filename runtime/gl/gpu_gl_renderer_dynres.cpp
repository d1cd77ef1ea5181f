// The internal scale while the game runs: the scaled surface's allocation,
// the live scale change and dynamic resolution. A level change keeps the
// picture on screen by rescaling it (a native copy everywhere, full detail
// in the displayed and drawing rectangles) instead of waiting for a redraw.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"

// Whether dynamic resolution is wanted. It can be set before a context exists;
// gl_dyn_context_start acts on it then.
int s_dyn_on = 0;
// Level waiting for the next present, or 0 for none.
int s_dyn_pending = 0;
// -1 until dyn_apply has read the environment, then 0 or 1.
int s_dyn_timing = -1;
GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
// The display description sent along with a level: off, x, y, width, height. It is valid only
// while gl_rth_internal_scale runs its step.
int s_dyn_rth_disp_valid = 0;
int s_dyn_rth_disp[5] = {};

namespace {

// Guarded by g_stats_lock, since the thread that steps the level and the one that asks for the
// numbers can differ.
GlDynresStats g_stats{};
std::atomic<u8> g_stats_lock{0};
// How many of the next surface allocations are to fail, for tests.
int g_fail_allocs = 0;

GLint g_tl_hr = -1, g_tl_s = -1;
GLint g_seed_src = -1, g_seed_s = -1;
GLint g_rs_src = -1, g_rs_old = -1, g_rs_new = -1, g_rs_off = -1, g_rs_src_off = -1;

// A spin lock that is not recursive. Hold it for a few assignments only; messages are printed
// after it is released.
void stats_lock() {
    while (g_stats_lock.exchange(1, std::memory_order_acquire)) {
    }
}
void stats_unlock() { g_stats_lock.store(0, std::memory_order_release); }

// The emulation thread while the render thread owns the context.
bool recording_side() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }
// On the emulation thread GL calls need the context first, so direct access is taken before the
// caller goes on.
void direct_access_if_recording(const char *name) {
    if (recording_side()) gl_direct_access(name);
}

// One triangle made from the vertex number alone: its corners (-1,-1), (3,-1) and (-1,3) cover the
// whole viewport. That lets the passes draw three vertices with no vertex buffer.
#define VX_DYN_VS                                                                          \
    "#version 330 core\n"                                                                  \
    "void main() {\n"                                                                      \
    "    vec2 c = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));\n"           \
    "    gl_Position = vec4(c * 2.0 - 1.0, 0.0, 1.0);\n"                                   \
    "}\n"

// Scaled to native: takes the first texel of each block, so native pixel (10,5) at scale 4 reads
// texel (40,20).
const char *TL_FS =
    "#version 330 core\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_s;\n"
    "out vec4 frag;\n"
    "void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }\n";
// Native to scaled: repeats each native pixel over a block of u_s by u_s.
const char *SEED_FS =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_s;\n"
    "out vec4 frag;\n"
    "void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }\n";
// Scaled to scaled. b is the native pixel and r the place inside its block, and only r is
// rescaled, so no texel comes from a neighbouring native pixel. From scale 2 to 3, column 7 has b
// 2 and r 1 and reads source column 4.
const char *RS_FS =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_old, u_new;\n"
    "uniform ivec2 u_off, u_src_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;\n"
    "    ivec2 b = d / u_new;\n"
    "    ivec2 r = d - b * u_new;\n"
    "    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);\n"
    "}\n";

// b must not be earlier than a, as the difference is unsigned.
double ms_between(u64 a, u64 b) {
    const u64 f = SDL_GetPerformanceFrequency();
    return f ? double(b - a) * 1000.0 / double(f) : 0.0;
}

// Names that are already 0 are skipped, and the names are zeroed afterwards, so a half-built
// surface can be passed in.
void delete_surface(GLuint *tex, GLuint *rb, GLuint *fbo) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
}

// A rectangle in VRAM pixels; sx is its left column in the scratch, in scaled pixels.
struct KeptRect {
    int x, y, w, h, sx;
};

// Clipped to VRAM; 0 when nothing is left.
int clip_rect(KeptRect *r) {
    // The width shrinks by the part left of the edge before x is reset: x -16 with width 320
    // becomes x 0 with width 304. Swapping the two steps would lose the offset.
    if (r->x < 0) r->w += r->x, r->x = 0;
    if (r->y < 0) r->h += r->y, r->y = 0;
    r->w = std::min(r->w, VRAM_W - r->x);
    r->h = std::min(r->h, VRAM_H - r->y);
    return r->w > 0 && r->h > 0;
}

void display_description(int *off, int *x, int *y, int *w, int *h) {
    // The render thread runs behind the emulation thread, so it uses the description sent with the
    // level instead of the live one. With none at hand it reports the display as off.
    if (rt_on_render_thread()) {
        if (s_dyn_rth_disp_valid) {
            *off = s_dyn_rth_disp[0], *x = s_dyn_rth_disp[1], *y = s_dyn_rth_disp[2];
            *w = s_dyn_rth_disp[3], *h = s_dyn_rth_disp[4];
        } else {
            *off = 1, *x = *y = *w = *h = 0;
        }
        return;
    }
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    *off = info.disabled ? 1 : 0, *x = info.x, *y = info.y, *w = info.width, *h = info.height;
}

// Chooses up to two rectangles and lays them out side by side in the scratch
// at scale o; returns how many were kept.
int choose_rects(int o, KeptRect out[2]) {
    int off = 0, dx = 0, dy = 0, dw = 0, dh = 0;
    display_description(&off, &dx, &dy, &dw, &dh);
    const int ax1 = s_area_x1, ay1 = s_area_y1, ax2 = s_area_x2, ay2 = s_area_y2;
    const bool area_ok = ax2 >= ax1 && ay2 >= ay1;
    const KeptRect area{ax1, ay1, ax2 - ax1 + 1, ay2 - ay1 + 1, 0};
    KeptRect cand[2];
    int n = 0;
    if (!off && dw > 0 && dh > 0) {
        cand[n++] = KeptRect{dx, dy, dw, dh, 0};
        // The drawing area is a candidate of its own unless the display already contains it. Its
        // corners are inclusive, hence the strict comparison with the display's end.
        const bool inside = ax1 >= dx && ay1 >= dy && ax2 < dx + dw && ay2 < dy + dh;
        if (area_ok && !inside) cand[n++] = area;
    } else if (area_ok) {
        cand[n++] = area;
    }
    int kept = 0;
    // Packing in place works because kept never runs ahead of i.
    for (int i = 0; i < n; ++i)
        if (clip_rect(&cand[i])) cand[kept++] = cand[i];
    int placed = 0, used_w = 0, used_h = 0;
    for (int i = 0; i < kept; ++i) {
        // At scale 4 a 320 by 240 display takes columns 0 to 1279, and a 256 by 256 area starts at
        // 1280, for 2304 by 1024 in total. A rectangle that would pass the texture limit is left
        // out, and the next one may still fit.
        const int w = used_w + cand[i].w * o, h = std::max(used_h, cand[i].h * o);
        if (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim) continue;
        out[placed] = cand[i];
        out[placed].sx = used_w;
        used_w = w, used_h = h;
        ++placed;
    }
    if (placed == 0) return 0;
    // Without room in the scratch nothing is kept, and those parts come back from the native copy
    // with less detail.
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, used_w, used_h, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;
    return placed;
}

void full_pass_end() {
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int lookup(GLuint program, const char *name) { return p_glGetUniformLocation(program, name); }

// The widescreen surfaces at a new level: the kept columns (only the margins
// under fast composition; the centre is copied again at the next present)
// over the displayed rows are rescaled, everything else starts clear.
void rescale_wide_surfaces(int o, int t) {
    // Width of the centre between the two margins. With margins only, the two spans leave that
    // centre out.
    const int c = g_wide_w - 2 * g_wide_off;
    const bool margins = wide_fast_applies() && c > 0 && g_wide_off > 0;
    int spans[2][2] = {{0, g_wide_w}, {0, 0}};
    if (margins) spans[0][1] = g_wide_off, spans[1][0] = g_wide_w - g_wide_off, spans[1][1] = g_wide_w;
    for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
        if (!s_wide_fbo[i]) continue;
        // A slot without a recorded row range is rescaled over its full height.
        const bool span = s_dyn_wide_y0[i] < s_dyn_wide_y1[i];
        const int y0 = span ? std::max(s_dyn_wide_y0[i], 0) : 0, y1 = span ? std::min(s_dyn_wide_y1[i], VRAM_H) : VRAM_H;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (wide_alloc_surface(t, &tex, &rb, &fbo)) {
            // The new surface is separate from the old one, so the old texture can be sampled
            // directly, without the scratch.
            for (const auto &cols : spans)
                if (cols[0] < cols[1] && y0 < y1)
                    dyn_rescale_rect(s_wide_tex[i], cols[0] * o, y0 * o, o, fbo, cols[0], y0, cols[1] - cols[0],
                                     y1 - y0, t);
            // g_wide_cur holds a framebuffer name and must move to the new one before the old is
            // deleted.
            if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = fbo;
            delete_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
            s_wide_tex[i] = tex, s_wide_rb[i] = rb, s_wide_fbo[i] = fbo;
            s_wide_as[i] = t;
            stats_lock();
            ++g_stats.wide_reallocs;
            stats_unlock();
        } else if (t > s_wide_as[i]) {
            // The old allocation is too small for the new level and no larger one could be had, so
            // the slot is given up.
            if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
            delete_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
            wide_release_slot(i);
            continue;
        } else {
            // The larger allocation stays: rescale in place, band by band
            // through the scratch, in the order that never overwrites rows
            // still to be read.
            if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, g_wide_w * o, 64 * o,
                                "copy/stencil scratch", &s_scratch_refused_logged))
                continue;
            const int bands = (y1 - y0 + 63) / 64;
            for (int k = 0; k < bands; ++k) {
                // Going down, band k lands below the rows still unread: from scale 4 to 2, band 1
                // writes rows 128 to 255 while band 2 is read from row 512. Going up, the same
                // holds from the last band backwards. These rows are for y0 0.
                const int band = t < o ? k : bands - 1 - k;
                const int b0 = y0 + band * 64, b1 = std::min(b0 + 64, y1);
                // Bound again for each band, because dyn_rescale_rect binds its target for both
                // reading and drawing.
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[i]);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
                p_glDisable(GL_SCISSOR_TEST);
                p_glBlitFramebuffer(0, b0 * o, g_wide_w * o, b1 * o, 0, 0, g_wide_w * o, (b1 - b0) * o,
                                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
                for (const auto &cols : spans)
                    if (cols[0] < cols[1])
                        dyn_rescale_rect(s_scratch_tex, cols[0] * o, 0, o, s_wide_fbo[i], cols[0], b0,
                                         cols[1] - cols[0], b1 - b0, t);
            }
        }
        wst_add(i, 0, 0, g_wide_w, VRAM_H);
    }
    full_pass_end();
}

}  // namespace

// Uses up one requested failure; gl_alloc_surface then reports failure before creating anything.
int gl_test_fail_surface_take() {
    if (g_fail_allocs <= 0) return 0;
    --g_fail_allocs;
    return 1;
}

// ---- The scaled surface

int gl_full_surface_scale(int request) { return gl_full_surface_rule(request, s_gl_max_dim, s_vram_budget, nullptr); }

// On success the caller owns the three names. On failure they are 0 and nothing stays allocated,
// so an existing surface can be kept.
int gl_alloc_surface(int w, int h, GLbitfield clear, GLuint *out_tex, GLuint *out_rb, GLuint *out_fbo) {
    *out_tex = *out_rb = *out_fbo = 0;
    // Old errors are dropped first, so that the checks below speak for this allocation alone.
    gl_discard_errors();
    if (gl_test_fail_surface_take()) return 0;
    p_glGenTextures(1, out_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, *out_tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glGenRenderbuffers(1, out_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *out_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    int ok = p_glGetError() == GL_NO_ERROR && make_fbo(out_fbo, *out_tex, *out_rb);
    if (ok) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, *out_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glClearColor(0, 0, 0, 0);
        p_glClearDepth(1.0);
        // glClear obeys the scissor and the write masks, so these are opened before it.
        p_glDepthMask(GL_TRUE);
        p_glClearStencil(0);
        p_glStencilMask(0xFF);
        // Depth and stencil are cleared in any case, colour only if the caller asks for it in
        // clear.
        p_glClear(clear | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // A driver may put off providing the memory until first use, so the error is checked again
        // after the clear.
        ok = p_glGetError() == GL_NO_ERROR;
    }
    if (!ok) delete_surface(out_tex, out_rb, out_fbo);
    return ok;
}

int hr_alloc_surface(int scale, GLuint *out_tex, GLuint *out_rb, GLuint *out_fbo) {
    // No colour clear is asked for. dyn_apply follows with a seed pass that covers the level's
    // whole picture.
    return gl_alloc_surface(scale * VRAM_W, scale * VRAM_H, 0, out_tex, out_rb, out_fbo);
}

void hr_begin() {
    const int s = s_hr_scale;
    int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
    // During a pass the drawing area is also cut to the pass rectangle. If nothing is left the
    // size becomes 0, as glScissor rejects negative sizes.
    if (s_pass_active) {
        x2 = std::min(x2, s_pass_x + s_pass_w - 1);
        x1 = std::max(x1, s_pass_x);
        y1 = std::max(y1, s_pass_y);
        y2 = std::min(y2, s_pass_y + s_pass_h - 1);
    }
    p_glScissor(x1 * s, y1 * s, std::max(0, x2 - x1 + 1) * s, std::max(0, y2 - y1 + 1) * s);
}

int gl_renderer_internal_scale_live_capable() {
    return s_ctx && s_raster_ok && !s_hiw && !s_cpu_auth_dual ? 1 : 0;
}

// Returns the scale now in use, or 0 with the old scale still in place. Unlike a dynamic step, it
// may go above the present ceiling.
int gl_renderer_set_internal_scale_live(int request) {
    if (!s_ctx) return 0;
    direct_access_if_recording("set_internal_scale_live");
    if (!s_raster_ok || s_hiw || s_cpu_auth_dual || s_pass_active) return 0;
    const int n = request < 2 ? 1 : gl_full_surface_scale(request);
    int restore = s_alloc_scale;
    if (s_alloc_scale == 0) {
        if (!dyn_resources()) return 0;
        restore = s_hr_scale;
    }
    // dyn_apply clamps to s_alloc_scale, so the ceiling has to move first. It is put back if the
    // step fails.
    s_alloc_scale = n;
    if (!dyn_apply(n) || s_hr_scale != n) {
        s_alloc_scale = restore;
        return 0;
    }
    s_dyn_pending = 0;
    s_rthm_scale = n;
    s_req_scale = n;
    return n;
}

// ---- Dynamic resolution

void gl_dyn_forget() {
    // The names are dropped without deleting anything: gl_dyn_context_start calls this for a new
    // context, where the old names mean nothing.
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_alloc_scale = 0;
    s_dyn_pending = 0;
    s_dyn_rth_disp_valid = 0;
}

void gl_dyn_context_start() {
    gl_dyn_forget();
    // At scale 1 there is no lower level to step to.
    if (!s_dyn_on || s_hiw || s_cpu_auth_dual || s_hr_scale <= 1) return;
    if (dyn_resources()) {
        // The starting scale becomes the ceiling that later levels are clamped to.
        s_alloc_scale = s_hr_scale;
        say("vexilcast: GL dynamic resolution: levels 1x..{}x (surfaces allocated at the level, ceiling {}x)\n",
            s_hr_scale, s_hr_scale);
    } else {
        say("vexilcast: GL dynamic resolution unavailable (step resources failed); the scale stays {}x\n",
            s_hr_scale);
    }
}

int dyn_resources() {
    struct {
        GLuint *program;
        const char *fs;
    } programs[3] = {{&s_dyn_tl_prog, TL_FS}, {&s_dyn_seed_prog, SEED_FS}, {&s_dyn_rs_prog, RS_FS}};
    // What already exists is kept, so the function can be called repeatedly, and after a failure
    // it goes on with what is missing.
    for (auto &p : programs) {
        if (*p.program) continue;
        *p.program = build_program(VX_DYN_VS, p.fs);
        if (!*p.program) return 0;
    }
    // Looked up on each successful pass through here, since the programs may have been rebuilt for
    // a new context.
    g_tl_hr = lookup(s_dyn_tl_prog, "u_hr"), g_tl_s = lookup(s_dyn_tl_prog, "u_s");
    g_seed_src = lookup(s_dyn_seed_prog, "u_src"), g_seed_s = lookup(s_dyn_seed_prog, "u_s");
    g_rs_src = lookup(s_dyn_rs_prog, "u_src"), g_rs_old = lookup(s_dyn_rs_prog, "u_old");
    g_rs_new = lookup(s_dyn_rs_prog, "u_new"), g_rs_off = lookup(s_dyn_rs_prog, "u_off");
    g_rs_src_off = lookup(s_dyn_rs_prog, "u_src_off");
    if (!s_dyn_tl_fbo) {
        p_glGenTextures(1, &s_dyn_tl_tex);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_dyn_tl_tex);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, VRAM_W, VRAM_H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
            if (s_dyn_tl_fbo) p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
            p_glDeleteTextures(1, &s_dyn_tl_tex);
            s_dyn_tl_tex = s_dyn_tl_fbo = 0;
            return 0;
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glClearColor(0, 0, 0, 0);
        p_glClear(GL_COLOR_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

// Sets up a pass whose single triangle fills the viewport, so the viewport alone bounds what is
// written. The program is left current, and uniforms must be set after this call. A vertex array
// has to be bound even though no attributes are read.
void dyn_pass_begin(GLuint program, GLuint framebuffer, int x, int y, int width, int height, GLuint texture) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    p_glViewport(x, y, width, height);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glUseProgram(program);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glBindVertexArray(s_empty_vao);
}

// The source position is in texels of the source texture, while x, y, width and height are in VRAM
// pixels. The source must not be the target's own texture, as sampling and drawing the same one is
// undefined.
void dyn_rescale_rect(GLuint source, int source_x, int source_y, int old_scale, GLuint framebuffer, int x, int y,
                      int width, int height, int new_scale) {
    dyn_pass_begin(s_dyn_rs_prog, framebuffer, x * new_scale, y * new_scale, width * new_scale,
                   height * new_scale, source);
    p_glUniform1i(g_rs_src, 0);
    p_glUniform1i(g_rs_old, old_scale);
    p_glUniform1i(g_rs_new, new_scale);
    p_glUniform2i(g_rs_off, x * new_scale, y * new_scale);
    p_glUniform2i(g_rs_src_off, source_x, source_y);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Saves the picture, replaces the surface, puts the picture back and then switches the scale.
// Returns 1 when the level is in force, also when it already was, and 0 when refused or put off.
// The scale variables change only after the last point of failure, so a refusal leaves the old
// level working.
int dyn_apply(int level) {
    const int o = s_hr_scale;
    if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
        stats_lock();
        ++g_stats.refused;
        stats_unlock();
        return 0;
    }
    const int t = std::min(std::max(level, 1), s_alloc_scale);
    if (t == o) return 1;
    if (s_pass_active) {
        stats_lock();
        ++g_stats.deferred;
        stats_unlock();
        // A pass in progress still draws at the old scale, so the level waits for
        // gl_dyn_after_present.
        s_dyn_pending = t;
        return 0;
    }
    if (s_dyn_timing < 0) {
        const char *v = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = v && v[0] != '\0' && v[0] != '0' ? 1 : 0;
    }
    const bool timing = s_dyn_timing == 1;
    const u64 t0 = SDL_GetPerformanceCounter();

    // Batches, uploads and queued work were prepared for the old scale and must land on the old
    // surface before it is copied.
    gl_break_flat(11273);
    gl_break_textured(11274);
    if (s_up_nrects > 0) flush_cpu_upload();
    if (s_hiw_queue_count > 0) {
        ++s_hiw_queue_flushes;
        gl_hiw_queue_replay_tail();
    }
    if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
    // Waiting for the GPU makes the clock readings cover its work. That stalls the pipeline, so it
    // happens only when timing is on.
    if (timing) p_glFinish();
    const u64 t1 = SDL_GetPerformanceCounter();

    // The native copy, then the rectangles kept at full detail.
    dyn_pass_begin(s_dyn_tl_prog, s_dyn_tl_fbo, 0, 0, VRAM_W, VRAM_H, s_hr_tex);
    p_glUniform1i(g_tl_hr, 0);
    p_glUniform1i(g_tl_s, o);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    KeptRect rects[2];
    // Chosen before the old surface goes away, because their pixels are copied from it into the
    // scratch just below.
    const int nrects = choose_rects(o, rects);
    if (nrects > 0) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        for (int i = 0; i < nrects; ++i) {
            const KeptRect &r = rects[i];
            p_glBlitFramebuffer(r.x * o, r.y * o, (r.x + r.w) * o, (r.y + r.h) * o, r.sx, 0, r.sx + r.w * o, r.h * o,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    if (timing) p_glFinish();
    const u64 t2 = SDL_GetPerformanceCounter();

    GLuint tex = 0, rb = 0, fbo = 0;
    // The old surface is deleted only once the new one exists, so for a moment both take memory.
    // The picture is already held in the native copy and the scratch.
    if (hr_alloc_surface(t, &tex, &rb, &fbo)) {
        delete_surface(&s_hr_tex, &s_hr_rb, &s_hr_fbo);
        s_hr_tex = tex, s_hr_rb = rb, s_hr_fbo = fbo;
        s_hr_alloc = t;
        stats_lock();
        ++g_stats.hr_reallocs;
        stats_unlock();
    } else if (t > s_hr_alloc) {
        // The old surface is untouched and s_hr_scale still matches it, so drawing can go on at
        // the old level.
        full_pass_end();
        stats_lock();
        ++g_stats.refused;
        stats_unlock();
        say("vexilcast: dynamic resolution {}x -> {}x refused (the surface could not be allocated)\n", o, t);
        return 0;
    } else {
        // The larger surface stays; the level draws into its lower-left part.
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glClearStencil(0);
        p_glStencilMask(0xFF);
        p_glClearDepth(1.0);
        p_glDepthMask(GL_TRUE);
        // A new surface starts with clear depth and stencil, so the one being reused gets the
        // same. Its colour is overwritten by the seed pass.
        p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    dyn_pass_begin(s_dyn_seed_prog, s_hr_fbo, 0, 0, t * VRAM_W, t * VRAM_H, s_dyn_tl_tex);
    p_glUniform1i(g_seed_src, 0);
    p_glUniform1i(g_seed_s, t);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    if (timing) p_glFinish();
    const u64 t3 = SDL_GetPerformanceCounter();

    // Must follow the seed pass, which would otherwise cover the detailed rectangles with native
    // pixels.
    for (int i = 0; i < nrects; ++i)
        dyn_rescale_rect(s_scratch_tex, rects[i].sx, 0, o, s_hr_fbo, rects[i].x, rects[i].y, rects[i].w, rects[i].h,
                         t);
    if (timing) p_glFinish();
    const u64 t4 = SDL_GetPerformanceCounter();

    if (g_wide_w > 0) rescale_wide_surfaces(o, t);
    // Gives back scratch memory grown for the step. With VRAM of 1024 by 512 the scratch is cut to
    // 2048 by 1024 at level 2 and 2048 by 2048 at level 4. Respecifying the texture discards its
    // contents, so this has to come after the last read. Larger copies make it grow again.
    const int need_w = t < 3 ? t * VRAM_W : 2048, need_h = t < 3 ? t * VRAM_H : std::min(t * VRAM_H, 2048);
    if (s_scratch_w > need_w || s_scratch_h > need_h) {
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, need_w, need_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        s_scratch_w = need_w, s_scratch_h = need_h;
    }
    if (timing) p_glFinish();
    const u64 t5 = SDL_GetPerformanceCounter();
    full_pass_end();

    s_out_scale = s_hr_scale = t;
    // Depends on the scale: 0.484375 at level 1, 0.234375 at level 2 and 0.109375 at level 4. The
    // programs keep the value as a uniform, so each is updated below.
    s_shift_hi = s_shift_hr = 0.5f / float(t) - 0.015625f;
    GLint current = 0;
    // Uniforms are set on the current program, so it is remembered and restored around the loop.
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    const struct {
        GLuint program;
        GLint cell;
    } shifts[3] = {{s_geo_prog, s_geo_uShift}, {s_tex_prog, s_tex_uShift}, {s_blit_prog, -2}};
    for (const auto &p : shifts) {
        if (!p.program) continue;
        p_glUseProgram(p.program);
        // -2 marks the program whose location is looked up by name here.
        p_glUniform1f(p.cell == -2 ? p_glGetUniformLocation(p.program, "u_shift") : p.cell, s_shift_hr);
    }
    p_glUseProgram(GLuint(current));

    // The stencil was cleared with the surface and no longer matches the mask bits in the picture.
    // It is rebuilt at once only if the mask check needs it; otherwise the whole of VRAM stays
    // marked stale.
    s_stencil_valid = 0;
    dirty_add(&s_stencil_stale, 0, 0, VRAM_W - 1, VRAM_H - 1);
    if (s_mask_check && s_raster_ok) rebuild_mask_stencils();
    // With all bits set, the next present treats the whole picture as changed.
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~u64(0));

    const u64 end = SDL_GetPerformanceCounter();
    stats_lock();
    ++g_stats.steps;
    g_stats.last_from = o;
    g_stats.last_to = t;
    g_stats.last_total_ms = ms_between(t0, end);
    g_stats.last_prep_ms = ms_between(t0, t1);
    g_stats.last_seed_ms = ms_between(t1, t3);
    g_stats.last_rects_ms = ms_between(t3, t4);
    g_stats.last_wide_ms = ms_between(t4, t5);
    g_stats.rect_count = u32(nrects);
    // Copied under the lock so that the message can be formatted after releasing it.
    const GlDynresStats copy = g_stats;
    stats_unlock();
    if (timing)
        say("vexilcast: dynamic resolution {}x -> {}x in {:.2f} ms (drain {:.2f}, 1x+rects {:.2f}, reseed {:.2f}, "
            "rects back {:.2f}, wide {:.2f})\n",
            o, t, copy.last_total_ms, ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3), ms_between(t3, t4),
            ms_between(t4, t5));
    return 1;
}

// Without a context only the wish is stored, and the return value is 0 or 1. With one it is the
// ceiling, or 0 if dynamic resolution could not start or a ceiling was already set.
int gl_renderer_set_dynamic_resolution(int on) {
    if (!s_ctx) {
        s_dyn_on = on != 0;
        return s_dyn_on;
    }
    direct_access_if_recording("set_dynamic_resolution");
    s_dyn_on = on != 0;
    if (!s_raster_ok) return 0;
    if (s_dyn_on) {
        if (s_alloc_scale || s_hiw || s_cpu_auth_dual || s_hr_scale < 2) return 0;
        if (!dyn_resources()) return 0;
        s_alloc_scale = s_hr_scale;
        return s_alloc_scale;
    }
    // Switching off brings the game back to the ceiling after the next present instead of leaving
    // it at a lower level.
    if (s_alloc_scale) s_dyn_pending = s_alloc_scale;
    return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling() { return s_dyn_on && s_raster_ok ? s_alloc_scale : 0; }

namespace {

// 1 when the level went to the render thread; -1 when the caller now holds
// the context and goes on directly.
int send_level(int t) {
    if (gpu_display_is_depth24()) {
        gl_direct_access("depth24");
        return -1;
    }
    // s_rthm_scale is the level last sent, which the render thread may not have reached yet.
    // Sending it again would be wasted work.
    if (t == s_rthm_scale) return 1;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    u8 *p = static_cast<u8 *>(rt_cmd_begin(RT_INTERNAL_SCALE, 0, 24));
    if (!p) {
        gl_direct_access("dyn_step");
        return -1;
    }
    // Six 32-bit words fill the 24 bytes: the level, then the display in the order of
    // s_dyn_rth_disp. gl_rth_internal_scale reads the same layout, so both must change together.
    const s32 words[6] = {t, info.disabled ? 1 : 0, info.x, info.y, info.width, info.height};
    std::memcpy(p, words, sizeof words);
    rt_cmd_commit();
    s_rthm_scale = t;
    return 1;
}

int level_request(int level, int step) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    const int t = std::clamp(level, 1, s_alloc_scale);
    // When send_level gives -1 the context has been taken over, and the request goes on below as
    // on a single thread.
    if (recording_side() && send_level(t) == 1) return 1;
    if (!step) {
        // Asking for the level already in force cancels a waiting change.
        s_dyn_pending = t == s_hr_scale ? 0 : t;
        return 1;
    }
    // An immediate step replaces an older waiting request. During a pass dyn_apply sets it again
    // and this returns 0, so 0 can also mean put off.
    s_dyn_pending = 0;
    return dyn_apply(t) && s_hr_scale == t ? 1 : 0;
}

}  // namespace

int gl_renderer_request_internal_scale(int level) { return level_request(level, 0); }
int gl_renderer_step_internal_scale_now(int level) { return level_request(level, 1); }

void gl_rth_internal_scale(const void *payload) {
    // Copied out rather than cast, so the payload needs no particular alignment.
    s32 words[6];
    std::memcpy(words, payload, sizeof words);
    std::memcpy(s_dyn_rth_disp, words + 1, sizeof s_dyn_rth_disp);
    s_dyn_rth_disp_valid = 1;
    dyn_apply(words[0]);
    // The description fits this one step and must not be used for a later one.
    s_dyn_rth_disp_valid = 0;
}

void gl_dyn_after_present() {
    // While a render thread runs, the emulation thread leaves the waiting level alone, because the
    // step needs the context.
    if (!s_dyn_pending || (s_rth_on && !rt_on_render_thread())) return;
    const int level = s_dyn_pending;
    // Cleared before the step, since dyn_apply may store the level again when a pass is active.
    s_dyn_pending = 0;
    dyn_apply(level);
}

void gl_renderer_dynres_stats(GlDynresStats *out) {
    if (!out) return;
    stats_lock();
    *out = g_stats;
    stats_unlock();
    const int ready = s_raster_ok != 0;
    out->ceiling = s_dyn_on ? s_alloc_scale : 0;
    // The scale in force belongs to the render thread here, so the level last sent is reported,
    // with nothing pending.
    if (recording_side()) {
        out->current = ready ? s_rthm_scale : 0;
        out->pending = 0;
    } else {
        out->current = ready ? s_hr_scale : 0;
        out->pending = s_dyn_pending;
    }
}

// Sets the count that gl_test_fail_surface_take uses up; 0 or less turns the failures off.
void gl_test_fail_surface_allocs(int count) { g_fail_allocs = count; }
