// Context creation and shutdown, the entry-point loader and the small GL object
// functions the whole renderer uses.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gl_batch_policy_select.h"
#include "gl_internal.h"

// Init runs in a fixed order: create the context, load the function pointers, read the limits,
// settle the internal scale, build programs, allocate surfaces, then clear them and mark the state
// as started. The results live in shared s_ cells rather than being returned, so later steps read
// what earlier ones stored. A failure after the entry points have been looked up ends in
// pipeline_failed, which drops the context and resets the cells so the caller can use the software
// renderer. Shutdown releases dependants first, destroys the context, and then performs the same
// reset. Environment settings are parsed once, cached, and fed to pure scale rules that take all
// limits as arguments.
#define VX_GL_COUNT(name, type) +1
// Each list entry expands to +1, so the sum after the leading 0 is the entry count. Adding a name
// to a list without updating its constant stops the build here.
static_assert(0 VX_GL_REQUIRED(VX_GL_COUNT) == GL_REQUIRED_ENTRY_POINTS);
static_assert(0 VX_GL_OPTIONAL(VX_GL_COUNT) == GL_OPTIONAL_ENTRY_POINTS);
#undef VX_GL_COUNT

namespace {

// Cached settings; g_env_read tells a cache that was never filled from one whose values are all
// defaults.
GlEnv g_env{};
bool g_env_read = false;

template <class F>
F load(const char *name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// 1 when every base and required entry point is there.
int load_entry_points() {
    // A missing entry point clears ok but does not stop the loop, so the remaining pointers are
    // still filled in. Init relies on that to use the ones that did load, after a null check,
    // before it gives up.
    int ok = 1;
#define VX_GL_LOAD_REQUIRED(name, type)                          \
    p_gl##name = load<std::type_identity_t<type>>("gl" #name);   \
    if (!p_gl##name) ok = 0;
    VX_GL_BASE(VX_GL_LOAD_REQUIRED)
    VX_GL_REQUIRED(VX_GL_LOAD_REQUIRED)
#undef VX_GL_LOAD_REQUIRED
#define VX_GL_LOAD_OPTIONAL(name, type) p_gl##name = load<std::type_identity_t<type>>("gl" #name);
    VX_GL_OPTIONAL(VX_GL_LOAD_OPTIONAL)
#undef VX_GL_LOAD_OPTIONAL
    if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
        // The driver's pointer is saved before the public one is replaced. The comparison above
        // keeps the redirect from being stored as its own raw function, which would make it call
        // itself without end.
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    return ok;
}

void reset_object_state();

// The context goes with every object in it; the cells return to their first
// state so that nothing names a dead object.
int pipeline_failed() {
    // Returns 0 so that init can end with a single return statement. Valid at any stage after
    // context creation, because null cells and zero names are accepted throughout.
    say("vexilcast: GL pipeline init failed \u2014 falling back to software renderer\n");
    if (s_ctx) SDL_GL_DestroyContext(s_ctx);
    s_ctx = nullptr;
    s_raster_ok = 0;
    delete[] s_conv;
    s_conv = nullptr;
    reset_object_state();
    return 0;
}

// The new texture stays bound on unit 0, and init depends on that when it sets filters or uploads
// texels straight after the call. A zero width or height yields a name with its parameters but no
// storage, for textures that are sized later. The non-mipmap filter makes level 0 alone enough for
// a complete texture.
GLuint make_texture(GLenum internal_format, int w, int h, GLenum format, GLenum type) {
    GLuint texture = 0;
    p_glGenTextures(1, &texture);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (w > 0 && h > 0) p_glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, format, type, nullptr);
    return texture;
}

// Zeroing the name through the reference makes a second call harmless; the two helpers below
// follow the same pattern.
void delete_texture(GLuint &texture) {
    if (texture) p_glDeleteTextures(1, &texture);
    texture = 0;
}
void delete_fbo(GLuint &fbo) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    fbo = 0;
}
void delete_rb(GLuint &rb) {
    if (rb) p_glDeleteRenderbuffers(1, &rb);
    rb = 0;
}

// Also cleans up after a half-finished alloc_scaled_surface, since names that were never created
// are 0 and get skipped. The framebuffers go before the images attached to them.
void release_scaled_surface() {
    delete_fbo(s_hr_fbo);
    delete_fbo(s_scratch_fbo);
    delete_rb(s_hr_rb);
    delete_texture(s_hr_tex);
    delete_texture(s_scratch_tex);
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
}

// 1 when the scaled surface and its scratch came up at scale s.
int alloc_scaled_surface(int s) {
    const int w = s * VRAM_W, h = s * VRAM_H;
    s_hr_tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    // The scratch follows the scaled size but stops at 2048 per side, so high scales do not need a
    // second full-size surface.
    s_scratch_w = std::min(2048, w);
    s_scratch_h = std::min(2048, h);
    s_scratch_tex = make_texture(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The GL error flag covers everything since it was last read, so the caller must drain old
    // errors first or a healthy allocation would be rejected. Running out of memory for the
    // textures or the renderbuffer shows up here.
    if (p_glGetError() != GL_NO_ERROR) return 0;
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb)) return 0;
    if (!make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return 0;
    return p_glGetError() == GL_NO_ERROR;
}

void make_vertex_arrays() {
    p_glGenVertexArrays(1, &s_geo_vao);
    p_glGenBuffers(1, &s_geo_vbo);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glEnableVertexAttribArray(0);
    // Stride 24 is six floats: two at byte 0 and four at byte 8.
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void *>(0));
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void *>(8));

    // Textured vertex: 14 attributes, 27 floats.
    static const int sizes[14] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
    p_glGenVertexArrays(1, &s_tex_vao);
    p_glGenBuffers(1, &s_tex_vbo);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    std::size_t offset = 0;
    // Offsets are the running sum of the sizes: attribute 1 starts at byte 8, attribute 2 at 16,
    // attribute 3 at 32. The total of 27 floats gives the 108-byte stride, so the sizes, the
    // stride and the shader's attribute order must change together.
    for (GLuint i = 0; i < 14; ++i) {
        p_glEnableVertexAttribArray(i);
        p_glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, 108, reinterpret_cast<void *>(offset));
        offset += std::size_t(sizes[i]) * sizeof(float);
    }

    p_glGenVertexArrays(1, &s_blit_vao);
    p_glGenBuffers(1, &s_blit_vbo);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void *>(0));

    // Unbinding is harmless to the arrays above, because each attribute recorded its buffer when
    // glVertexAttribPointer was called.
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    p_glBindVertexArray(0);
    p_glGenVertexArrays(1, &s_empty_vao);
}

// Uniform calls act on the current program, so the caller's program is saved and put back at the
// end. Run it only after the uniform locations have been looked up and s_shift_hr has been
// computed.
void set_program_defaults() {
    GLint current = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    const struct {
        GLuint program;
        GLint shift, xscale, xcenter, xoff, xhalf;
    } placed[2] = {{s_geo_prog, s_geo_uShift, s_geo_uXscale, s_geo_uXcenter, s_geo_uXoff, s_geo_uXhalf},
                   {s_tex_prog, s_tex_uShift, s_tex_uXscale, s_tex_uXcenter, s_tex_uXoff, s_tex_uXhalf}};
    for (const auto &p : placed) {
        p_glUseProgram(p.program);
        p_glUniform1f(p.xscale, 1.0f);
        p_glUniform1f(p.xcenter, 0.0f);
        p_glUniform1f(p.shift, s_shift_hr);
        p_glUniform1f(p.xoff, 0.0f);
        p_glUniform1f(p.xhalf, 512.0f);
    }
    p_glUseProgram(s_tex_prog);
    // Samplers hold texture unit numbers: VRAM on unit 0, the palette on 1, the HD texture on 2.
    // Code that binds these textures must use the same units.
    p_glUniform1i(s_uVram, 0);
    p_glUniform1i(s_uPalette, 1);
    p_glUniform1i(s_uHdTexture, 2);
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(p_glGetUniformLocation(s_blit_prog, "u_shift"), s_shift_hr);
    p_glUseProgram(GLuint(current));
}

void coherence_start() {
    s_pack_dirty.valid = 0;
    s_cpu_dirty.valid = 0;
    s_stencil_stale.valid = 0;
    s_d24_skip_fb.valid = 0;
    // The list is emptied first, then the whole of VRAM is queued as one rectangle, because the
    // fresh textures hold none of the CPU's pixels yet.
    s_up_nrects = 0;
    up_add(0, 0, VRAM_W - 1, VRAM_H - 1);
    s_gpu_dirty = 0;
    s_fb_n = 0;
    s_fbl_n = 0;
    s_tb_n = 0;
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~u64(0));
    // The stencil may be called valid only because init has just cleared it; calling this before
    // that clear would break the claim.
    s_stencil_valid = 1;
    s_last_present_path = -1;
    wide_reset();
}

void make_timing_queries() {
    if (!g_env.frame_trace || g_env.gl_perf_off) return;
    // These entry points are optional, so one missing pointer turns timing off instead of failing
    // init.
    if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v) return;
    p_glGenQueries(4, s_scene_q);
    p_glGenQueries(4, s_present_q);
    if (p_glQueryCounter) {
        // A failed allocation leaves s_mq null and s_mq_ok at 0, while the scene and present
        // queries made above keep working.
        s_mq = new (std::nothrow) GLuint[4 * 2048];
        if (s_mq) {
            p_glGenQueries(4 * 2048, s_mq);
            s_mq_ok = 1;
        }
    }
    s_trace_freq = SDL_GetPerformanceFrequency();
    // Keeps the frequency nonzero.
    if (s_trace_freq == 0) s_trace_freq = 1;
}

// llvmpipe's worker threads still write query results after the draws are
// queued: the context must not go while they can, or they write into freed
// memory. Finish, then hand the queries back; the names are cleared with the
// rest of the object state.
void release_timing_queries() {
    if (!s_scene_q[0] && !s_present_q[0] && !s_mq) return;
    p_glFinish();
    if (p_glDeleteQueries) {
        if (s_scene_q[0]) p_glDeleteQueries(4, s_scene_q);
        if (s_present_q[0]) p_glDeleteQueries(4, s_present_q);
        // Only the GL names are deleted here; the array that holds them is freed later by
        // reset_object_state, so that call must come second.
        if (s_mq && s_mq_ok) p_glDeleteQueries(4 * 2048, s_mq);
    }
}

template <class T, std::size_t N>
void zero_all(T (&cells)[N]) {
    std::fill(std::begin(cells), std::end(cells), T{});
}

// Every object name, size and validity cell back to its first state.
void reset_object_state() {
    // Forgets names without deleting anything in GL. Call it once the context is gone or the
    // objects are released; otherwise live objects would lose their last reference.
    s_raw_tex = s_raw_fbo = s_up_tex = 0;
    s_hr_tex = s_hr_rb = s_hr_fbo = 0;
    s_hr_alloc = 0;
    s_scratch_tex = s_scratch_fbo = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    s_present_tex = 0;
    zero_all(s_interp_tex);
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = s_present_vao = 0;
    s_raw_pbo = 0;
    s_present_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog =
        s_stencil_prog = 0;
    s_present_w = s_present_h = 0;
    zero_all(s_scene_q);
    zero_all(s_present_q);
    delete[] s_mq;
    s_mq = nullptr;
    s_mq_ok = 0;
    s_hiw = 0;
    s_hiw_tiles = 0;
    s_alloc_scale = 0;
    s_up_nrects = 0;
    s_fb_n = 0;
    s_fbl_n = 0;
    s_tb_n = 0;
    s_last_fbo_status = 0;
}

}  // namespace

GLuint gl_make_texture(GLenum internal_format, int w, int h, GLenum format, GLenum type) {
    return make_texture(internal_format, w, h, format, type);
}

// ---- Environment

int gl_parse_positive(const char *text) {
    if (!text || !*text) return 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text after the digits is ignored, so "4096px" gives 4096. No digits, zero, negative values
    // and anything above 2^30 give 0, and so does a number too large for long, because strtol then
    // returns its maximum.
    if (end == text || value <= 0 || value > 1 << 30) return 0;
    return int(value);
}

int gl_parse_budget_mb(const char *text, u64 *bytes) {
    if (!text || !*text) return 0;
    u64 value = 0;
    for (const char *c = text; *c; ++c) {
        // Stricter than gl_parse_positive: a sign, a space or a unit suffix rejects the whole
        // text, and *bytes is then left untouched.
        if (*c < '0' || *c > '9') return 0;
        // Checked before the multiplication, so value can reach at most 167772169 and the later
        // scaling to bytes stays within 64 bits.
        if (value > 16777216) return 0;
        value = value * 10 + u64(*c - '0');
    }
    *bytes = value * MIB;
    return 1;
}

void gl_env_reload() {
    // Starting from a fresh struct keeps a variable that has since been unset from leaving its old
    // value behind.
    g_env = GlEnv{};
    g_env.max_dim = gl_parse_positive(std::getenv("PSX_GL_MAX_DIM"));
    u64 budget = 0;
    g_env.budget_given = gl_parse_budget_mb(std::getenv("PSX_GL_VRAM_BUDGET_MB"), &budget);
    // An explicit "0" counts as given and yields a budget of 0, which the scale rules read as no
    // limit. An absent or malformed value gives 2048 MiB.
    g_env.budget = g_env.budget_given ? budget : 2048 * MIB;
    const char *hires = std::getenv("PSX_GL_HIRES_WINDOW");
    // Three states: 1 forces the window where a scale fits, 0 forbids it, and -1 leaves the choice
    // to gl_scale_plan.
    g_env.hires_window = hires && hires[0] == '1' ? 1 : hires && hires[0] == '0' ? 0 : -1;
    g_env.frame_trace = env_on("PSX_FRAME_TRACE");
    const char *perf = std::getenv("PSX_GL_PERF");
    g_env.gl_perf_off = perf && perf[0] == '0';
    g_env_read = true;
}

const GlEnv &gl_env() {
    if (!g_env_read) gl_env_reload();
    return g_env;
}

// Walks down from the request, capped at 32, to the largest scale that fits. A surface is charged
// 4 MiB times n squared: under 2048 MiB, 23 needs 2116 and fails while 22 needs 1936 and fits.
// Bits from each rejected scale are collected in *reason, 1 for the size limit and 2 for the
// budget. Scale 1 is returned without testing the limits, and reason may be null.
int gl_full_surface_rule(int request, int max_dim, u64 budget, int *reason) {
    if (request <= 1) return 1;
    for (int n = std::min(request, 32); n > 1; --n) {
        int failed = 0;
        if (max_dim > 0 && (n * VRAM_W > max_dim || n * VRAM_H > max_dim)) failed |= 1;
        if (budget > 0 && u64(n) * u64(n) * 4 * MIB > budget) failed |= 2;
        if (!failed) return n;
        if (reason) *reason |= failed;
    }
    return 1;
}

GlScalePlan gl_scale_plan(int request, int max_dim, u64 budget, int hires_window) {
    request = std::clamp(request, 1, 32);
    int reason = 0;
    const int s = gl_full_surface_rule(request, max_dim, budget, &reason);
    GlScalePlan plan{s, s, 0, reason};
    if (request > 1 && hires_window != 0) {
        int h = 0;
        // The windowed search charges 1.25 MiB times c squared and needs only c times 512 within
        // the size limit, so it can reach scales that the full surface cannot.
        for (int c = request; c >= 2 && !h; --c) {
            if (max_dim > 0 && c * 512 > max_dim) continue;
            if (budget > 0 && u64(c) * u64(c) * 1310720 > budget) continue;
            h = c;
        }
        // With a request of 32, no size limit, 2048 MiB and hires_window -1, the full surface
        // stops at 22 but the window needs only 1280 MiB. The plan then shows 32 while VRAM itself
        // stays at 1. In automatic mode a window that gains nothing over the full surface is not
        // used.
        if (h && (hires_window == 1 || h > s)) plan = {h, 1, 1, request > h ? 1 : 0};
    }
    return plan;
}

// ---- Object functions

void gl_discard_errors() {
    // The count bounds the loop in case the driver goes on reporting an error, as it can without a
    // usable context.
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Callers bind 0 to mean the output target, and this swaps in whatever pt_target_fbo names at that
// moment. It must go through the raw pointer, as the public one leads back here.
void gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
    if (framebuffer == 0) framebuffer = pt_target_fbo();
    p_glBindFramebuffer_raw(target, framebuffer);
}

GLuint compile_shader(GLenum kind, const char *source) {
    const GLuint shader = p_glCreateShader(kind);
    p_glShaderSource(shader, 1, &source, nullptr);
    p_glCompileShader(shader);
    GLint ok = 0;
    p_glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    // Zero-filled so the message is still a terminated string if the driver writes no log.
    char log[1024] = {};
    p_glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    say("vexilcast: GL shader compile failed: {}\n", log);
    p_glDeleteShader(shader);
    return 0;
}

GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual_source) {
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_source);
    const GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment_source);
    // Both stages are compiled before the check, so errors in either are logged in one run; the
    // one that succeeded is then deleted.
    if (!vs || !fs) {
        if (vs) p_glDeleteShader(vs);
        if (fs) p_glDeleteShader(fs);
        return 0;
    }
    const GLuint program = p_glCreateProgram();
    p_glAttachShader(program, vs);
    p_glAttachShader(program, fs);
    if (dual_source) {
        // Both outputs go to colour 0, index 0 for the colour and index 1 for the blend factor.
        // The bindings take effect at link time, so they must come before glLinkProgram.
        p_glBindFragDataLocationIndexed(program, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(program, 0, 1, "blend_factor");
    }
    p_glLinkProgram(program);
    // The shaders are still attached, so GL only marks them for deletion and frees them along with
    // the program.
    p_glDeleteShader(vs);
    p_glDeleteShader(fs);
    GLint ok = 0;
    p_glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[1024] = {};
    p_glGetProgramInfoLog(program, sizeof log, nullptr, log);
    say("vexilcast: GL program link failed: {}\n", log);
    if (p_glDeleteProgram) p_glDeleteProgram(program);
    return 0;
}

GLuint build_program(const char *vertex_source, const char *fragment_source) {
    return build_program_ex(vertex_source, fragment_source, 0);
}

// On failure the framebuffer name stays in *out_fbo for the caller to delete. Either way the call
// ends by binding 0, which the redirect turns into the current output target, so a caller's own
// binding is lost.
int make_fbo(GLuint *out_fbo, GLuint colour_texture, GLuint depth_stencil_renderbuffer) {
    p_glGenFramebuffers(1, out_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *out_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_texture, 0);
    if (depth_stencil_renderbuffer)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                    depth_stencil_renderbuffer);
    s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
    say("vexilcast: GL FBO incomplete (0x{:X})\n", unsigned(s_last_fbo_status));
    return 0;
}

int stage_tex_grow(GLuint texture, int *in_out_w, int *in_out_h, int need_w, int need_h, const char *label,
                   int *in_out_refused_logged) {
    const int old_w = *in_out_w, old_h = *in_out_h;
    if (old_w >= need_w && old_h >= need_h) return 1;
    // Sides grow independently and never shrink: 256x128 asked for 128x256 becomes 256x256.
    // Growing discards the old texels, so the caller has to fill the texture again.
    const int new_w = std::max(old_w, need_w), new_h = std::max(old_h, need_h);
    // A refusal at this point leaves the texture and its contents alone. A limit of 0 means that
    // no limit is known.
    bool refused = new_w <= 0 || new_h <= 0 || (s_gl_max_dim > 0 && std::max(new_w, new_h) > s_gl_max_dim);
    if (!refused) {
        gl_discard_errors();
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, texture);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, new_w, new_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (p_glGetError() == GL_NO_ERROR) {
            *in_out_w = new_w;
            *in_out_h = new_h;
            return 1;
        }
        // The failed call may have cost the texture its storage, so the old size is allocated
        // again to match the unchanged *in_out values. The contents are not brought back.
        if (old_w > 0 && old_h > 0)
            p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, old_w, old_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_discard_errors();
        refused = true;
    }
    // The caller's flag limits the message to one per flag, since a request that cannot be met may
    // come again and again.
    if (!*in_out_refused_logged) {
        say("vexilcast: GL {} {}x{} refused (GPU limit {}); kept at {}x{}\n", label, new_w, new_h, s_gl_max_dim,
            old_w, old_h);
        *in_out_refused_logged = 1;
    }
    return 0;
}

namespace {

// Sets one integer uniform on each program, restoring the current program.
void apply_int(GLuint program, GLint *cell, const char *name, int value) {
    if (!program) return;
    // A cell of -1 means not looked up yet. If the program lacks the uniform, the cell stays at -1
    // and GL ignores the write. The program is left current here; saving and restoring it is up to
    // the three functions below.
    if (*cell == -1) *cell = p_glGetUniformLocation(program, name);
    p_glUseProgram(program);
    p_glUniform1i(*cell, value);
}

// Settings can change before a context exists. The value then just stays in its cell, and init
// calls the apply functions once the programs are built.
bool can_apply() { return s_ctx && p_glUseProgram; }

}  // namespace

void lod_apply_uniforms() {
    if (!can_apply()) return;
    GLint current = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    apply_int(s_tex_prog, &s_uAniso, "u_aniso", s_tex_aniso);
    p_glUseProgram(GLuint(current));
}

void accurate_apply_uniforms() {
    if (!can_apply()) return;
    GLint current = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    apply_int(s_tex_prog, &s_uAccurate, "u_accurate", s_accurate_blend);
    apply_int(s_geo_prog, &s_geo_uAccurate, "u_accurate", s_accurate_blend);
    p_glUseProgram(GLuint(current));
}

void dither_apply_uniforms() {
    if (!can_apply()) return;
    GLint current = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    apply_int(s_geo_prog, &s_geo_uDither, "u_dither", s_dither_mode);
    apply_int(s_tex_prog, &s_tex_uDither, "u_dither", s_dither_mode);
    p_glUseProgram(GLuint(current));
}

// ---- Context creation

int gl_renderer_init_context(SDL_Window *window) {
    s_present_w = s_present_h = 0;
    s_win = window;

    // These attributes count only for contexts created afterwards, so they must be set before
    // SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    s_ctx = SDL_GL_CreateContext(window);
    if (!s_ctx) {
        say("vexilcast: GL context creation failed ({})\n", SDL_GetError());
        return 0;
    }
    if (!SDL_GL_MakeCurrent(window, s_ctx)) {
        say("vexilcast: MakeCurrent failed ({})\n", SDL_GetError());
        SDL_GL_DestroyContext(s_ctx);
        s_ctx = nullptr;
        return 0;
    }
    // A negative interval asks for adaptive sync, which not every driver offers; ordinary sync
    // replaces it, and the cell records what is really in use.
    if (!SDL_GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }

    // The result is not acted on until the version and renderer have been logged, so a failed
    // start still names the driver.
    const int loaded = load_entry_points();
    if (p_glDisable) {
        p_glDisable(GL_DEPTH_TEST);
        p_glDisable(GL_CULL_FACE);
    }
    auto text = [](GLenum name) {
        const GLubyte *s = p_glGetString ? p_glGetString(name) : nullptr;
        // Never returns null, which lets strstr and the formatter use the result directly.
        return s ? reinterpret_cast<const char *>(s) : "?";
    };
    say("vexilcast: OpenGL context created ({}; {})\n", text(GL_VERSION), text(GL_RENDERER));
    s_vendor_nvidia = std::strstr(text(GL_VENDOR), "NVIDIA") != nullptr;
    if (!loaded) return pipeline_failed();

    // Presentation programs and objects.
    s_present_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    // Acts on s_present_tex, which make_texture has left bound, replacing its nearest filtering
    // with linear.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (!gl_build_program(GL_PROG_PRESENT) || !gl_build_program(GL_PROG_INTERP)) return pipeline_failed();
    p_glGenVertexArrays(1, &s_present_vao);
    for (GLuint &texture : s_interp_tex) texture = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);

    // Limits.
    const GLenum limits[3] = {GL_MAX_TEXTURE_SIZE, GL_MAX_RENDERBUFFER_SIZE, GL_MAX_VIEWPORT_DIMS};
    // Four slots for three queries, because GL_MAX_VIEWPORT_DIMS writes a width and a height into
    // the last two.
    GLint values[4] = {};
    p_glGetIntegerv(limits[0], &values[0]);
    p_glGetIntegerv(limits[1], &values[1]);
    p_glGetIntegerv(limits[2], &values[2]);
    gl_discard_errors();
    s_gl_max_dim = 0;
    // The smallest positive answer wins, so 16384, 16384, 32768 and 32768 give 16384. The
    // environment value can lower that but not raise it.
    for (GLint v : values)
        if (v > 0 && (s_gl_max_dim == 0 || v < s_gl_max_dim)) s_gl_max_dim = v;
    const GlEnv &env = gl_env();
    if (env.max_dim > 0 && (s_gl_max_dim == 0 || env.max_dim < s_gl_max_dim)) s_gl_max_dim = env.max_dim;
    s_vram_budget = env.budget;

    // Internal scale and the high-resolution window.
    const GlScalePlan full = gl_scale_plan(s_req_scale, s_gl_max_dim, s_vram_budget, 0);
    s_scale_clamp_reason = full.reason;
    s_out_scale = s_hr_scale = full.out_scale;
    s_hiw = 0;
    hiw_reset();
    const GlScalePlan plan = gl_scale_plan(s_req_scale, s_gl_max_dim, s_vram_budget, env.hires_window);
    const u64 budget_mib = s_vram_budget / MIB;
    if (plan.hiw) {
        say("vexilcast: GL internal scale {}x: the full-VRAM surface stops at {}x here (GPU max texture {}, budget "
            "{} MiB); keeping VRAM at 1x and the displayed area at {}x (high-resolution window)\n",
            s_req_scale, full.out_scale, s_gl_max_dim, budget_mib, plan.out_scale);
        s_hiw = 1;
        s_out_scale = plan.out_scale;
        s_hr_scale = 1;
        s_scale_clamp_reason = plan.reason;
    } else if (s_out_scale != s_req_scale) {
        say("vexilcast: GL internal scale {}x clamped to {}x ({}{}{}; GPU max texture {}, budget {} MiB)\n",
            s_req_scale, s_out_scale, (s_scale_clamp_reason & 1) ? "texture limit " : "",
            (s_scale_clamp_reason & 2) ? "memory budget " : "", "", s_gl_max_dim, budget_mib);
    }
    s_scale_alloc_retries = 0;

    for (int program = GL_PROG_GEO; program < GL_PROG_COUNT; ++program)
        if (!gl_build_program(program)) return pipeline_failed();

    s_conv = new (std::nothrow) u8[std::size_t(VRAM_W) * VRAM_H * 4];
    if (!s_conv) return pipeline_failed();
    // Four zero bytes, enough for the one RGBA8 texel and the one 16-bit texel uploaded below.
    const u32 zero = 0;
    s_up_tex = make_texture(GL_RGBA8, VRAM_W, VRAM_H, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    s_raw_tex = make_texture(GL_R16UI, VRAM_W, VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // Stays set for later uploads too. With GL's default of 4, a row of three 16-bit texels would
    // be read as 8 bytes instead of 6 and the rows would skew.
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    p_glFinish();
    gl_discard_errors();

    // Tries one scale lower after each failure, releasing the partial objects and draining errors
    // first so the next attempt is judged on its own. With the window on, s_hr_scale starts at 1,
    // so a failure there ends init and the assignment to s_out_scale below cannot overwrite the
    // window's scale.
    for (int s = s_hr_scale;; --s) {
        if (alloc_scaled_surface(s)) {
            s_hr_alloc = s;
            break;
        }
        release_scaled_surface();
        if (s <= 1) return pipeline_failed();
        say("vexilcast: GL hr surface {}x{} ({}x) failed to allocate; retrying at {}x\n", s * VRAM_W, s * VRAM_H, s,
            s - 1);
        ++s_scale_alloc_retries;
        s_hr_scale = s_out_scale = s - 1;
        gl_discard_errors();
    }

    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return pipeline_failed();

    if (s_hiw) {
        s_hiw_scratch_w = s_hiw_scratch_h = 64;
        s_hiw_scratch_tex = make_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        // Losing this scratch does not end init; its names and size go back to 0.
        if (!make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) {
            delete_fbo(s_hiw_scratch_fbo);
            delete_texture(s_hiw_scratch_tex);
            s_hiw_scratch_w = s_hiw_scratch_h = 0;
        }
    }

    gl_lookup_uniforms();
    lod_apply_uniforms();
    accurate_apply_uniforms();
    dither_apply_uniforms();
    // Computed after the allocation loop, which may have lowered the scale. Scale 1 gives
    // 0.484375, scale 4 gives 0.109375 and scale 32 gives exactly 0, so the shift is not negative
    // for any scale the plan allows.
    s_shift_hr = 0.5f / float(s_hr_scale) - 1.0f / 64.0f;
    s_shift_hi = 0.5f / float(s_out_scale) - 1.0f / 64.0f;
    set_program_defaults();

    make_vertex_arrays();

    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // glClear obeys the scissor box and the write masks, so the box is turned off and the stencil
    // and depth masks are opened to reach the whole surface.
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glStencilMask(0xFF);
    p_glClearDepth(1.0);
    p_glDepthMask(GL_TRUE);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    coherence_start();
    // Set only after the last step that can fail, so a nonzero value means the whole pipeline came
    // up.
    s_raster_ok = 1;
    make_timing_queries();
    gl_perf_reset();
    gl_dyn_context_start();

    if (s_cpu_auth_dual)
        say("vexilcast: GL GPU pipeline ready (dual-raster, internal scale {}x{}, SW@1x authority, no FBO readback)\n",
            s_out_scale, s_hiw ? " windowed" : "");
    else
        say("vexilcast: GL GPU pipeline ready (internal scale {}x{}, mask-bit stencil, texture window, GPU "
            "copy/upload)\n",
            s_out_scale, s_hiw ? " windowed" : "");
    say("vexilcast: GL textured batching = {}\n", gl_batch_policy_name());
    return 1;
}

// ---- Shutdown

void gl_renderer_shutdown() {
    const GlServices &services = gl_services();
    // The render thread is stopped before anything is released, so it cannot use objects that are
    // going away.
    gl_renderer_render_thread_stop();
    pt_end();  // the present context shares this context's objects
    // Service hooks are optional, so each pointer is tested before its call.
    if (services.gpu_fmv_hd_shutdown) services.gpu_fmv_hd_shutdown();
    if (services.psx_host_set_hud_draw_cb) services.psx_host_set_hud_draw_cb(nullptr, nullptr);
    gl_hd_texture_cache_clear();
    if (services.psx_openxr_shutdown) services.psx_openxr_shutdown();
    gl_xr_release();
    gl_release_presentation_objects();
    postfx_release();
    // The context may already be gone if init failed, so this call and the next are skipped then.
    if (s_ctx) hiw_release();
    if (s_ctx) wide_free_all();
    fg_release_gl();
    gl_renderer_pass_release();
    gl_interp_release();
    gl_pass_gen_release();
    gl_stereo_release();
    gl_texture_banks_release();
    // Everything that needs a live context must finish inside this block. Programs, vertex arrays
    // and surfaces that are not deleted one by one go with the context.
    if (s_ctx) {
        ensure_cpu();
        if (s_raw_pbo && p_glDeleteBuffers) p_glDeleteBuffers(1, &s_raw_pbo);
        s_raw_pbo = 0;
        release_timing_queries();
        SDL_GL_DestroyContext(s_ctx);
        s_ctx = nullptr;
    }
    delete[] s_conv;
    s_conv = nullptr;
    s_hiw_queue_count = 0;
    s_raster_ok = 0;
    // Comes after the context is destroyed, so the names are dropped only once their objects no
    // longer exist, and a later init starts from zeroed cells.
    reset_object_state();
    gl_dyn_forget();
    hiw_reset();
    if (services.gte_postfx_projection_enable) services.gte_postfx_projection_enable(0);
}
