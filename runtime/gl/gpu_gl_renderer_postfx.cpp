// Post effects over the presented picture: up to four "pfx 1" chains (bloom,
// the user's preset, FXAA, high-quality FXAA), each reading what the one
// before left in the window, and the mask and depth maps they may read.
#include <SDL3/SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"

// Runs the active post effect stages in array order over the picture already in the window.
// postfx_note_source records the surface that picture came from; postfx_present then clamps the
// rectangle, loads each chain on first use, prepares the mask or depth map it asks for and passes
// it to run_chain. The last pass of a chain draws into the window, which is how the next stage
// gets its input. Programs, maps and surface copies stay allocated between presents and are made
// again when a size or source changes. A source must be noted before the present that is to use
// it.
PfxSlot s_pfx[PFX_STAGES] = {};
// Copy of the window rectangle for passes that sample the source, because a shader can't sample
// the default framebuffer it draws to.
GLuint s_post_copy_tex = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;
// Mask map at the size of the presented rectangle, one byte per pixel. s_mask_ok says it holds a
// finished map, possibly from an earlier present.
GLuint s_mask_tex = 0, s_mask_fbo = 0;
int s_mask_w = 0, s_mask_h = 0, s_mask_ok = 0;
// Same arrangement as the mask map, but in 32-bit float because the stored distances go far above
// 1.
GLuint s_depth_tex = 0, s_depth_fbo = 0;
int s_depth_w = 0, s_depth_h = 0, s_depth_ok = 0;
// Index 0 belongs to the main source, index 1 to the centre source laid over part of it. The
// renderbuffer name and size kept in each entry are the key that decides whether its texture is
// allocated again.
PfxSurfaceCopy s_smask[2] = {}, s_sdepth[2] = {};
int s_mask_src_valid = 0, s_mask_ctr_valid = 0;
GLuint s_mask_src_fbo = 0, s_mask_src_rb = 0, s_mask_ctr_fbo = 0, s_mask_ctr_rb = 0;
int s_mask_src_tw = 0, s_mask_src_th = 0, s_mask_ctr_tw = 0, s_mask_ctr_th = 0;
// Pixel edges as x0, y0, x1, y1 with the far edges exclusive, not an origin and a size.
int s_mask_src[4] = {}, s_mask_ctr[4] = {};
// Left and right edge of the centre source as fractions of the output width; prepare_map turns
// them into columns.
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;
u64 s_pfx_builds = 0, s_pfx_reused = 0, s_bloom_passes = 0, s_paa_passes = 0;

namespace {

GLuint s_mask_prog = 0, s_mask_map_prog = 0, s_depth_map_prog = 0;
GLint s_mask_uUv = -1, s_mask_uV = -1;
GLint s_mmap_uUv = -1, s_mmap_uS = -1, s_mmap_uSrc = -1, s_mmap_uDst = -1;
GLint s_dmap_uUv = -1, s_dmap_uS = -1, s_dmap_uSrc = -1, s_dmap_uDst = -1;

// Index layout of PfxPassGl::loc: four fixed names at 0 to 3, samplers at 4 to 7, chain uniforms
// at 8 to 15, time at 16 and projection at 17. The first four must keep the order of the name
// table in build_pass.
enum PfxLoc { L_RCP, L_SIZE, L_ORG, L_UV_RECT, L_SAMPLER0, L_UNIFORM0 = L_SAMPLER0 + 4, L_TIME = L_UNIFORM0 + 8, L_PROJ };
static_assert(L_PROJ + 1 == PFX_LOCS);

// One oversized triangle with corners (0,0), (2,0) and (0,2) covers the whole viewport without a
// vertex buffer or a diagonal seam. With the rectangle (0, 1, 1, 0) used throughout, v_uv runs
// from 0 at the bottom left to 1 at the top right, so textures made by earlier passes are read
// upright.
const char *const PFX_VS =
    "#version 330\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    vec2 p = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? 2.0 : 0.0);\n"
    "    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.w, u_uv_rect.y, p.y));\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char *const MASK_FS =
    "#version 330\n"
    "uniform float u_v;\n"
    "out vec4 o;\n"
    "void main() { o = vec4(u_v); }\n";

// Window pixel to source pixel: source rows run top-down, window rows bottom-up.
#define PFX_RESAMPLE_AT                                                             \
    "uniform sampler2D u_s;\n"                                                      \
    "uniform vec4 u_src;\n"                                                         \
    "uniform vec4 u_dst;\n"                                                         \
    "out vec4 o;\n"                                                                 \
    "ivec2 at() {\n"                                                                \
    "    vec2 f = gl_FragCoord.xy;\n"                                               \
    "    float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);\n" \
    "    float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);\n" \
    "    return ivec2(sx, sy);\n"                                                   \
    "}\n"

// at() yields an exact texel, so mask values are never blended across an edge. For a 320x240
// source shown at 640x480, the bottom window row has f.y = 0.5 and reads floor(479.5 * 240 / 480)
// = 239, the last source row; the top row has f.y = 479.5 and reads row 0.
const char *const MASK_MAP_FS =
    "#version 330\n" PFX_RESAMPLE_AT
    "void main() { o = vec4(texelFetch(u_s, at(), 0).r); }\n";

// Turns window depth d back into a distance, 256 / (1 - d) - 256: d = 0 gives 0 and d = 0.75 gives
// 768. Depths at the far plane, and those within a millionth of 0.5, are stored as 0, so a reader
// of the map can't tell them from distance 0.
const char *const DEPTH_MAP_FS =
    "#version 330\n" PFX_RESAMPLE_AT
    "void main() {\n"
    "    float d = texelFetch(u_s, at(), 0).r;\n"
    "    float z = (d >= 0.999999 || abs(d - 0.5) < 0.000001) ? 0.0 : 256.0 / max(1.0 - d, 0.000001) - 256.0;\n"
    "    o = vec4(z);\n"
    "}\n";

// Comes before every pass shader, so a pass must not bring its own #version line or declare these
// names again.
const char *const PROLOGUE =
    "#version 330\nin vec2 v_uv; out vec4 o;\n"
    "uniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
    "uniform float u_time; uniform vec4 u_proj;\n";

const char *const kTypes[4] = {"float", "vec2", "vec3", "vec4"};

// The name is zeroed even without a context, so later code generates a new object and doesn't use
// a stale name. The two helpers below follow the same rule.
void del_tex(GLuint *texture) {
    if (*texture && s_ctx) p_glDeleteTextures(1, texture);
    *texture = 0;
}
void del_fbo(GLuint *framebuffer) {
    if (*framebuffer && s_ctx) p_glDeleteFramebuffers(1, framebuffer);
    *framebuffer = 0;
}
void del_prog(GLuint *program) {
    if (*program && s_ctx && p_glDeleteProgram) p_glDeleteProgram(*program);
    *program = 0;
}

// Leaves the framebuffer bound. run_chain counts on that when it clears a new history texture
// straight after this call.
void fbo_for(GLuint *framebuffer, GLuint texture) {
    if (!*framebuffer) p_glGenFramebuffers(1, framebuffer);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

// The vertex shader reads nothing but gl_VertexID, yet a core profile still refuses to draw
// without a bound vertex array.
void draw_triangle() {
    p_glBindVertexArray(s_present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
}

const char *stage_name(int stage) {
    static const char *const names[PFX_STAGES] = {"bloom", "user", "fxaa", "fxaa_hq"};
    return names[stage];
}

// Has to run after each load, because run_chain allocates and updates a history texture only for
// passes flagged here.
void compute_history_flags(PfxSlot &slot) {
    for (int i = 0; i < slot.chain.pass_count; ++i) {
        slot.gl[i].needs_history = 0;
        for (int k = 0; k < slot.chain.passes[i].input_count; ++k)
            if (slot.chain.passes[i].inputs[k].source == PFX_SRC_HISTORY) slot.gl[i].needs_history = 1;
    }
}

// ---- Program assembly

GLuint build_pass(const PfxPass &pass, PfxPassGl &gl) {
    // Joins the prologue, a sampler line per input, the missing uniform declarations and the pass
    // text into one fragment shader. Returns 0 on failure; on success the locations are written to
    // gl.loc and the caller stores the program.
    const std::size_t shader_len = std::strlen(pass.shader);
    // Allows 64 bytes per declaration plus 512 for the prologue and slack. A 1000-byte shader with
    // two inputs and three uniforms gets 1000 + 64 * 5 + 512 = 1832 bytes.
    const std::size_t size = shader_len + 64 * std::size_t(pass.input_count + pass.uniform_count) + 512;
    char *text = static_cast<char *>(std::malloc(size));
    if (!text) return 0;
    std::size_t n = std::size_t(std::snprintf(text, size, "%s", PROLOGUE));
    for (int k = 0; k < pass.input_count && n < size; ++k)
        n += std::size_t(std::snprintf(text + n, size - n, "uniform sampler2D %s;\n", pass.inputs[k].sampler));
    for (int u = 0; u < pass.uniform_count; ++u) {
        if (size - n < 96) break;
        const PfxUniform &uniform = pass.uniforms[u];
        char declaration[64];
        std::snprintf(declaration, sizeof declaration, "%s %s;", kTypes[std::clamp(uniform.count, 1, 4) - 1],
                      uniform.name);
        // A pass may declare its uniforms itself, and a second declaration would not compile. The
        // search looks for type and name with single spacing, for example "vec2 u_a;", so that
        // text also matches inside "uniform vec2 u_a;".
        if (!std::strstr(pass.shader, declaration))
            n += std::size_t(std::snprintf(text + n, size - n, "uniform %s\n", declaration));
    }
    if (n < size) std::snprintf(text + n, size - n, "%s", pass.shader);
    const GLuint program = build_program_ex(PFX_VS, text, 0);
    std::free(text);
    if (!program) return 0;
    ++s_pfx_builds;
    static const char *const fixed[4] = {"u_rcp", "u_size", "u_org", "u_uv_rect"};
    // A name the shader doesn't use yields -1, and run_chain skips the work for such a location.
    for (int i = 0; i < 4; ++i) gl.loc[i] = p_glGetUniformLocation(program, fixed[i]);
    for (int k = 0; k < 4; ++k)
        gl.loc[L_SAMPLER0 + k] = k < pass.input_count ? p_glGetUniformLocation(program, pass.inputs[k].sampler) : -1;
    for (int u = 0; u < 8; ++u)
        gl.loc[L_UNIFORM0 + u] = u < pass.uniform_count ? p_glGetUniformLocation(program, pass.uniforms[u].name) : -1;
    gl.loc[L_TIME] = p_glGetUniformLocation(program, "u_time");
    gl.loc[L_PROJ] = p_glGetUniformLocation(program, "u_proj");
    return program;
}

// Builds at most once while the program exists; a failed build leaves 0 and is tried again on the
// next call.
int build_shared(GLuint *program, const char *fragment) {
    if (!*program) *program = build_program_ex(PFX_VS, fragment, 0);
    return *program != 0;
}

int shared_programs(int depth) {
    // Both mask programs are required even when only the depth map is wanted. After a failure the
    // fill program is dropped, so the next call builds it again.
    if (!build_shared(&s_mask_prog, MASK_FS) || !build_shared(&s_mask_map_prog, MASK_MAP_FS)) {
        del_prog(&s_mask_prog);
        return 0;
    }
    s_mask_uUv = p_glGetUniformLocation(s_mask_prog, "u_uv_rect");
    s_mask_uV = p_glGetUniformLocation(s_mask_prog, "u_v");
    s_mmap_uUv = p_glGetUniformLocation(s_mask_map_prog, "u_uv_rect");
    s_mmap_uS = p_glGetUniformLocation(s_mask_map_prog, "u_s");
    s_mmap_uSrc = p_glGetUniformLocation(s_mask_map_prog, "u_src");
    s_mmap_uDst = p_glGetUniformLocation(s_mask_map_prog, "u_dst");
    if (!depth) return 1;
    // Failure here affects the depth map alone; the mask programs stay usable.
    if (!build_shared(&s_depth_map_prog, DEPTH_MAP_FS)) return 0;
    s_dmap_uUv = p_glGetUniformLocation(s_depth_map_prog, "u_uv_rect");
    s_dmap_uS = p_glGetUniformLocation(s_depth_map_prog, "u_s");
    s_dmap_uSrc = p_glGetUniformLocation(s_depth_map_prog, "u_src");
    s_dmap_uDst = p_glGetUniformLocation(s_depth_map_prog, "u_dst");
    return 1;
}

// ---- Mask and depth maps

void pfx_surf_mask(int source, GLuint rb, int tw, int th, const int rect[4]) {
    // Turns bit 2 of the surface's stencil into a texture of zeros and ones. Relies on
    // postfx_present having switched off depth, scissor, blend and stencil tests: the first
    // triangle must reach every pixel, and with the depth test off the attached depth buffer is
    // not written.
    PfxSurfaceCopy &c = s_smask[source];
    if (c.rb != rb || c.w != tw || c.h != th) {
        pfx_tex_alloc(&c.tex, tw, th, -1, 1);
        fbo_for(&c.fbo, c.tex);
        c.rb = rb, c.w = tw, c.h = th;
    }
    // Attached at every use: a surface made again may reuse the old name.
    p_glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    // Only the shown rectangle is filled. Texels outside it keep old or undefined content, which
    // is harmless since the resampling reads inside the same rectangle.
    p_glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    p_glUseProgram(s_mask_prog);
    // The first triangle clears the rectangle to 0; the second, under the stencil test, writes 1
    // where the bit is set.
    p_glUniform4f(s_mask_uUv, 0, 1, 1, 0);
    p_glUniform1f(s_mask_uV, 0.0f);
    draw_triangle();
    p_glEnable(GL_STENCIL_TEST);
    // The stencil belongs to the game surface, so it is tested but not written. The full write
    // mask is put back below, because it would also block later stencil clears.
    p_glStencilMask(0);
    // Compares bit 2 alone: a stencil value of 3 passes since 3 & 2 = 2, while 1 or 4 fails.
    p_glStencilFunc(GL_EQUAL, 2, 2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    p_glUniform1f(s_mask_uV, 1.0f);
    draw_triangle();
    p_glStencilMask(0xFF);
    p_glDisable(GL_STENCIL_TEST);
}

// Copies the depth of the whole surface into a texture, since a renderbuffer can be tested against
// but not sampled.
void pfx_surf_depth(int source, GLuint fbo, GLuint rb, int tw, int th) {
    PfxSurfaceCopy &c = s_sdepth[source];
    if (c.rb != rb || c.w != tw || c.h != th) {
        if (!c.tex) p_glGenTextures(1, &c.tex);
        p_glBindTexture(GL_TEXTURE_2D, c.tex);
        // The format has to match the source surface: a depth blit between different depth formats
        // is an error and copies nothing.
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, tw, th, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                       nullptr);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!c.fbo) p_glGenFramebuffers(1, &c.fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, c.tex, 0);
        c.rb = rb, c.w = tw, c.h = th;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.fbo);
    // Depth can be blitted with nearest filtering only. The blit also obeys the scissor, one more
    // reason for postfx_present to disable it.
    p_glBlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

void resample(GLuint program, GLint uv, GLint sampler, GLint src, GLint dst, GLuint framebuffer, GLuint texture,
              const int rect[4], int x0, int x1, int H) {
    // Draws one source into columns x0 to x1 of a map at full height. The viewport confines the
    // triangle, so a second call for the centre source replaces its own columns and leaves the
    // sides as they were.
    p_glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    p_glViewport(x0, 0, x1 - x0, H);
    p_glUseProgram(program);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glUniform1i(sampler, 0);
    p_glUniform4f(uv, 0, 1, 1, 0);
    p_glUniform4f(src, float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3]));
    // Packed as left column, width, height, which is how at() reads u_dst.
    p_glUniform4f(dst, float(x0), float(x1 - x0), float(H), 0.0f);
    draw_triangle();
}

void pfx_mask_map(int source, const int rect[4], int x0, int x1, int H) {
    resample(s_mask_map_prog, s_mmap_uUv, s_mmap_uS, s_mmap_uSrc, s_mmap_uDst, s_mask_fbo, s_smask[source].tex, rect,
             x0, x1, H);
}

void pfx_depth_map(int source, const int rect[4], int x0, int x1, int H) {
    resample(s_depth_map_prog, s_dmap_uUv, s_dmap_uS, s_dmap_uSrc, s_dmap_uDst, s_depth_fbo, s_sdepth[source].tex,
             rect, x0, x1, H);
}

// The map of this present, or of the last fresh one; 0 when none is valid.
int prepare_map(int depth, int fresh, int W, int H) {
    if (!shared_programs(depth)) return 0;
    GLuint &tex = depth ? s_depth_tex : s_mask_tex;
    GLuint &fbo = depth ? s_depth_fbo : s_mask_fbo;
    int &mw = depth ? s_depth_w : s_mask_w;
    int &mh = depth ? s_depth_h : s_mask_h;
    int &ok = depth ? s_depth_ok : s_mask_ok;
    // New storage has undefined content, so a resize also withdraws the old map. Until a fresh
    // source arrives, chains that need the map are skipped.
    if (mw != W || mh != H || !tex) {
        pfx_tex_alloc(&tex, W, H, depth ? -2 : -1, 1);
        fbo_for(&fbo, tex);
        mw = W, mh = H;
        ok = 0;
    }
    // A repeated present, or one without a noted source, keeps using the last finished map if
    // there is one.
    if (!fresh || !s_mask_src_valid) return ok;
    if (depth) {
        pfx_surf_depth(0, s_mask_src_fbo, s_mask_src_rb, s_mask_src_tw, s_mask_src_th);
        if (s_mask_ctr_valid) pfx_surf_depth(1, s_mask_ctr_fbo, s_mask_ctr_rb, s_mask_ctr_tw, s_mask_ctr_th);
    } else {
        // The surfaces are captured first because the map draws below sample those copies.
        pfx_surf_mask(0, s_mask_src_rb, s_mask_src_tw, s_mask_src_th, s_mask_src);
        if (s_mask_ctr_valid) pfx_surf_mask(1, s_mask_ctr_rb, s_mask_ctr_tw, s_mask_ctr_th, s_mask_ctr);
    }
    auto map = depth ? pfx_depth_map : pfx_mask_map;
    // The main source fills the full width first and the centre source then goes over it; the
    // other order would erase the centre.
    map(0, s_mask_src, 0, W, H);
    if (s_mask_ctr_valid) {
        // Each edge is rounded by itself: with W = 1920, fractions 0.125 and 0.875 give columns
        // 240 to 1680. A span that rounds to nothing is not drawn.
        const int x0 = int(std::lround(s_mask_ctr_x0 * W)), x1 = int(std::lround(s_mask_ctr_x1 * W));
        if (x0 < x1) map(1, s_mask_ctr, x0, x1, H);
    }
    ok = 1;
    return 1;
}

// ---- One chain

void set_uniform(GLint location, int count, const float v[4]) {
    switch (count) {
    case 1: p_glUniform1f(location, v[0]); break;
    case 2: p_glUniform2f(location, v[0], v[1]); break;
    case 3: p_glUniform3f(location, v[0], v[1], v[2]); break;
    default: p_glUniform4f(location, v[0], v[1], v[2], v[3]); break;
    }
}

void projection_uniform(GLint location, int W, int H) {
    // Fallback projection: distance 256 and a centre of (160, 120) in 16.16 fixed point. The read
    // goes into a separate array, so a failed one can't leave these half overwritten.
    s32 p[3] = {256, 160 << 16, 120 << 16};
    const GlServices &services = gl_services();
    s32 captured[3];
    if (services.gte_postfx_projection_read && services.gte_postfx_projection_read(captured))
        std::copy(captured, captured + 3, p);
    const float aspect = float(W) / float(H);
    const float ofx = float(p[1]) / 65536.0f, ofy = float(p[2]) / 65536.0f;
    // Packs half the 240-line height over half the projection distance ratio, the centre in 0..1
    // coordinates, and the aspect. The fallback gives 240 / 256 = 0.9375 and a centre of (0.5,
    // 0.5). At 16:9 a centre x of 200 becomes 40 / 426.67 + 0.5 = 0.594. The y is flipped because
    // texture rows count from the bottom; a distance of 0 or less takes the fallback and avoids a
    // division by zero.
    p_glUniform4f(location, p[0] > 0 ? 240.0f / float(p[0]) : 0.9375f, (ofx - 160.0f) / (240.0f * aspect) + 0.5f,
                  ofy > 0 ? 1.0f - ofy / 240.0f : 0.5f, aspect);
}

void run_chain(int stage, PfxSlot &slot, int real, int x, int y, int W, int H) {
    PfxChain &chain = slot.chain;
    // One window copy serves the whole chain, because no pass before the last writes to the
    // window. It is taken anew for each chain, since the previous stage changed the picture.
    int copied = 0;
    for (int i = 0; i < chain.pass_count; ++i) {
        const PfxPass &pass = chain.passes[i];
        PfxPassGl &gl = slot.gl[i];
        const int last = i == chain.pass_count - 1;
        if (!gl.prog) {
            gl.prog = build_pass(pass, gl);
            // Programs are built when a pass is first reached. A failure leaves the window as it
            // was, since the last pass alone draws there, and the flag stops further attempts
            // until the slot is reset.
            if (!gl.prog) {
                say("vexilcast: post effect '{}' pass '{}' did not compile; effect off\n", chain.name, pass.name);
                if (stage == PFX_STAGE_USER)
                    std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "pass '%s' did not compile",
                                  pass.name);
                slot.failed = 1;
                return;
            }
        }
        // Sizes are cut to whole pixels, with 1 as the floor: a width of 1283 at scale 0.25 gives
        // 320. The last pass ignores its scale because it has to fill the window rectangle.
        const int tw = last ? W : std::max(1, int(float(W) * pass.scale));
        const int th = last ? H : std::max(1, int(float(H) * pass.scale));
        // When the present is not a real one, a generated pass may keep its earlier output if the
        // size still fits. The last pass is excluded because the window needs drawing each time.
        if (!real && !last && pass.generated == 1 && gl.out_fbo && gl.out_w == tw && gl.out_h == th) {
            ++s_pfx_reused;
            continue;
        }
        if (!last && (gl.out_w != tw || gl.out_h != th || !gl.out_fbo)) {
            pfx_tex_alloc(&gl.out_tex, tw, th, pass.format, pass.filter);
            fbo_for(&gl.out_fbo, gl.out_tex);
            gl.out_w = tw, gl.out_h = th;
        }
        // Window reads come before the target is bound, since the copies and blits here change the
        // framebuffer bindings.
        for (int k = 0; k < pass.input_count; ++k) {
            const int source = pass.inputs[k].source;
            if (source == PFX_SRC_SOURCE && !copied) {
                if (s_post_copy_w != W || s_post_copy_h != H || !s_post_copy_tex) {
                    pfx_tex_alloc(&s_post_copy_tex, W, H, 0, 0);
                    s_post_copy_w = W, s_post_copy_h = H;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glActiveTexture(GL_TEXTURE0);
                p_glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
                p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, W, H);
                copied = 1;
            } else if (source == PFX_SRC_SOURCE_DOWN) {
                if (gl.down_w != tw || gl.down_h != th || !gl.down_fbo) {
                    pfx_tex_alloc(&gl.down_tex, tw, th, 0, 0);
                    fbo_for(&gl.down_fbo, gl.down_tex);
                    gl.down_w = tw, gl.down_h = th;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.down_fbo);
                // The linear blit shrinks the window to the pass's own size, so the shader needn't
                // sample the full picture. Each pass keeps its own reduced copy, as sizes can
                // differ.
                p_glBlitFramebuffer(x, y, x + W, y + H, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
        }
        if (gl.needs_history && (gl.hist_w != tw || gl.hist_h != th || !gl.hist_fbo)) {
            pfx_tex_alloc(&gl.hist_tex, tw, th, pass.format, pass.filter);
            fbo_for(&gl.hist_fbo, gl.hist_tex);
            gl.hist_w = tw, gl.hist_h = th;
            // A new history starts as transparent black, so the first frame doesn't read undefined
            // memory. The clear colour is context state that other drawing may depend on, hence
            // the save and restore.
            GLfloat clear[4] = {};
            p_glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            p_glClearColor(0, 0, 0, 0);
            p_glClear(GL_COLOR_BUFFER_BIT);
            p_glClearColor(clear[0], clear[1], clear[2], clear[3]);
        }
        if (last) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            p_glViewport(x, y, W, H);
        } else {
            p_glBindFramebuffer(GL_FRAMEBUFFER, gl.out_fbo);
            p_glViewport(0, 0, tw, th);
        }
        p_glUseProgram(gl.prog);
        for (int k = 0; k < pass.input_count; ++k) {
            const int source = pass.inputs[k].source;
            GLuint texture = 0;
            switch (source) {
            case PFX_SRC_SOURCE: texture = s_post_copy_tex; break;
            case PFX_SRC_MASK: texture = s_mask_tex; break;
            case PFX_SRC_SOURCE_DOWN: texture = gl.down_tex; break;
            case PFX_SRC_DEPTH: texture = s_depth_tex; break;
            case PFX_SRC_HISTORY: texture = gl.hist_tex; break;
            // Any other value is the index of a pass in this chain, whose output texture is read.
            default: texture = slot.gl[source].out_tex; break;
            }
            p_glActiveTexture(GLenum(GL_TEXTURE0 + k));
            p_glBindTexture(GL_TEXTURE_2D, texture);
            if (gl.loc[L_SAMPLER0 + k] >= 0) p_glUniform1i(gl.loc[L_SAMPLER0 + k], k);
        }
        p_glActiveTexture(GL_TEXTURE0);
        if (gl.loc[L_RCP] >= 0) p_glUniform2f(gl.loc[L_RCP], 1.0f / float(tw), 1.0f / float(th));
        if (gl.loc[L_SIZE] >= 0) p_glUniform2f(gl.loc[L_SIZE], float(tw), float(th));
        // gl_FragCoord counts from the window corner, so the last pass needs the rectangle's
        // origin to get local coordinates; offscreen targets start at 0.
        if (gl.loc[L_ORG] >= 0) p_glUniform2i(gl.loc[L_ORG], last ? x : 0, last ? y : 0);
        if (gl.loc[L_PROJ] >= 0) projection_uniform(gl.loc[L_PROJ], W, H);
        if (gl.loc[L_TIME] >= 0) {
            const double seconds = double(SDL_GetPerformanceCounter() - slot.start_counter) /
                                   double(std::max<u64>(1, SDL_GetPerformanceFrequency()));
            p_glUniform1f(gl.loc[L_TIME], float(seconds));
        }
        for (int u = 0; u < pass.uniform_count; ++u) {
            const GLint location = gl.loc[L_UNIFORM0 + u];
            if (location < 0) continue;
            const PfxUniform &uniform = pass.uniforms[u];
            float values[4];
            // A live value beats the preset's own. It is looked up on every run, so a change shows
            // at the next draw without a rebuild.
            if (!pfx_live_lookup(uniform.name, values)) std::copy(uniform.values, uniform.values + 4, values);
            set_uniform(location, uniform.count, values);
        }
        if (pass.blend == 1) {
            p_glEnable(GL_BLEND);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending, s + d * (1 - s): 0.5 over 0.5 gives 0.75, and inputs within 0..1
            // can't exceed 1. Destination alpha is kept.
            p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        if (gl.loc[L_UV_RECT] >= 0) p_glUniform4f(gl.loc[L_UV_RECT], 0, 1, 1, 0);
        draw_triangle();
        if (pass.blend == 1) p_glDisable(GL_BLEND);
        // History moves forward on real presents only; otherwise repeating a frame would feed it
        // into the effect twice. The last pass has no texture of its own, so its result is read
        // back from the window.
        if (real && gl.needs_history) {
            if (last) {
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.hist_fbo);
                p_glBlitFramebuffer(x, y, x + W, y + H, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            } else {
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl.out_fbo);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.hist_fbo);
                p_glBlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
    }
}

void release_pass(PfxPassGl &gl) {
    del_prog(&gl.prog);
    del_tex(&gl.out_tex);
    del_fbo(&gl.out_fbo);
    del_tex(&gl.down_tex);
    del_fbo(&gl.down_fbo);
    del_tex(&gl.hist_tex);
    del_fbo(&gl.hist_fbo);
    // Resets sizes and locations along with the names, so the size checks in run_chain can't match
    // a deleted texture.
    gl = PfxPassGl{};
}

}  // namespace

// Creates the texture if needed and replaces its storage under the same name, so framebuffers stay
// attached to it. Content is undefined afterwards, and the texture stays bound to the active unit.
void pfx_tex_alloc(GLuint *texture, int w, int h, int format, int filter) {
    if (!*texture) p_glGenTextures(1, texture);
    p_glBindTexture(GL_TEXTURE_2D, *texture);
    // Format 1 is half-float colour, -1 one byte, -2 one float, and anything else 8-bit colour.
    // Note that filter 0 means linear.
    switch (format) {
    case 1: p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr); break;
    case -1: p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr); break;
    case -2: p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr); break;
    default: p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); break;
    }
    const GLint mode = filter == 0 ? GL_LINEAR : GL_NEAREST;
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mode);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mode);
    // Clamping makes blur taps beyond the border repeat the edge pixel, where wrapping would bring
    // in the opposite side.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Converts a rectangle in source units to texels. With 320 units over a 1280-texel texture the
// scale is 4, so x = 8 and w = 304 give 32 to 1248. Edges are rounded, not the width, so
// neighbouring rectangles meet without a gap. Both unit sizes must be above zero.
void pfx_rect_px(GLuint tex, int units_w, int units_h, int x, int y, int w, int h, int out_rect[4], int *out_tw,
                 int *out_th) {
    GLint tw = 0, th = 0;
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    const float sx = float(tw) / float(units_w), sy = float(th) / float(units_h);
    out_rect[0] = int(lrintf(float(x) * sx));
    out_rect[1] = int(lrintf(float(y) * sy));
    out_rect[2] = int(lrintf(float(x + w) * sx));
    out_rect[3] = int(lrintf(float(y + h) * sy));
    *out_tw = tw;
    *out_th = th;
}

// Both flags drop first, so a refused call leaves no stale source and the present falls back on
// the last map. A centre source therefore has to be set after this call.
void postfx_note_source(GLuint fbo, GLuint tex, int units_w, int units_h, int x, int y, int w, int h) {
    s_mask_src_valid = 0;
    s_mask_ctr_valid = 0;
    if (!(s_bcls_on || s_pfx_depth_on) || !fbo || !tex || units_w <= 0 || units_h <= 0) return;
    GLuint rb = 0;
    // The maps need the depth-stencil renderbuffer behind the framebuffer, so it is searched for
    // among the known render targets. An unknown framebuffer, or one without a renderbuffer,
    // counts as no source.
    if (fbo == s_hr_fbo) rb = s_hr_rb;
    for (int i = 0; !rb && i < std::min(s_hiw_tiles, GL_HIW_TILES); ++i)
        if (s_hiw_t[i].fbo == fbo) rb = s_hiw_t[i].rb;
    for (int i = 0; !rb && i < GL_WIDE_SLOTS; ++i)
        if (s_wide_fbo[i] == fbo) rb = s_wide_rb[i];
    if (!rb) return;
    pfx_rect_px(tex, units_w, units_h, x, y, w, h, s_mask_src, &s_mask_src_tw, &s_mask_src_th);
    s_mask_src_fbo = fbo;
    s_mask_src_rb = rb;
    s_mask_src_valid = 1;
}

int pfx_stage_load(int stage) {
    PfxSlot &slot = s_pfx[stage];
    // Both outcomes stick, so a broken preset is not read and reported again at every present.
    // pfx_slot_reset is what allows another try.
    if (slot.loaded) return 1;
    if (slot.failed) return 0;
    char err[256] = "";
    if (stage == PFX_STAGE_USER) {
        if (!pfx_chain_load_file(s_pfx_user_path.c_str(), &slot.chain, err, sizeof err)) {
            say("vexilcast: post effect '{}' not loaded: {}\n", s_pfx_user_path, err);
            std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %s", err);
            slot.failed = 1;
            return 0;
        }
        slot.loaded = 1;
        compute_history_flags(slot);
        say("vexilcast: post shader '{}' ({} passes{})\n", s_pfx_user_path, slot.chain.pass_count,
            slot.chain.uses_mask ? ", mask" : "");
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", slot.chain.pass_count);
        return 1;
    }
    // The user entry is null because that stage has returned above.
    static const char *const texts[PFX_STAGES] = {BLOOM_PFX, nullptr, FXAA_PFX, FXAA_HQ_PFX};
    if (!pfx_chain_parse(texts[stage], stage_name(stage), pfx_builtin_only, nullptr, &slot.chain, err, sizeof err)) {
        say("vexilcast: post effect 'built-in' not loaded: {}\n", err);
        slot.failed = 1;
        return 0;
    }
    slot.loaded = 1;
    compute_history_flags(slot);
    return 1;
}

// Frees the GL objects and the parsed chain and clears the failure flag, so the next
// pfx_stage_load starts over. Shader time restarts as well.
void pfx_slot_reset(int stage) {
    PfxSlot &slot = s_pfx[stage];
    for (PfxPassGl &gl : slot.gl) release_pass(gl);
    pfx_chain_free(&slot.chain);
    slot.loaded = slot.failed = 0;
    slot.start_counter = 0;
}

int postfx_stage_active(int stage, int real) {
    switch (stage) {
    case PFX_STAGE_BLOOM: return s_bloom > 0.0f;
    case PFX_STAGE_USER: return !s_pfx_user_path.empty();
    // The two FXAA stages exclude each other and are left out when the present is not a real one.
    case PFX_STAGE_FXAA: return s_post_aa == 1 && real;
    default: return s_post_aa == 2 && real;
    }
}

void postfx_present(int fresh, int real, int x, int y, int w, int h) {
    if (!s_ctx) {
        s_mask_src_valid = 0;
        return;
    }
    int ww = 0, wh = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &ww, &wh);
    // Cutting off a negative origin shortens the size first: x = -10 with w = 100 becomes x = 0
    // with w = 90. Without a window both limits are 0, and the size test below ends the call.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > ww) w = ww - x;
    if (y + h > wh) h = wh - y;
    if (w < 8 || h < 8) {
        s_mask_src_valid = 0;
        return;
    }
    const int W = w, H = h;
    // The caller's state is saved here and put back at the end. The passes need these switched
    // off, as full-screen triangles must not be blended, tested or cut.
    const GLboolean blend = p_glIsEnabled(GL_BLEND), depth = p_glIsEnabled(GL_DEPTH_TEST),
                    scissor = p_glIsEnabled(GL_SCISSOR_TEST), stencil = p_glIsEnabled(GL_STENCIL_TEST);
    GLint viewport[4] = {};
    p_glGetIntegerv(GL_VIEWPORT, viewport);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_DEPTH_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_STENCIL_TEST);

    // Each map is prepared at most once per call and shared by the stages that read it.
    int mask_state = -1, depth_state = -1;  // -1 not prepared this call
    for (int stage = 0; stage < PFX_STAGES; ++stage) {
        if (!postfx_stage_active(stage, real)) continue;
        PfxSlot &slot = s_pfx[stage];
        // The flag is tested on its own because a chain that parsed but failed to compile is still
        // marked as loaded.
        if (slot.failed || !pfx_stage_load(stage)) continue;
        if (slot.chain.uses_mask) {
            if (mask_state < 0) mask_state = prepare_map(0, fresh, W, H);
            // Without a map the stage is skipped and the picture passes on unchanged.
            if (!mask_state) continue;
        }
        if (slot.chain.uses_depth) {
            if (depth_state < 0) depth_state = prepare_map(1, fresh, W, H);
            if (!depth_state) continue;
        }
        if (stage == PFX_STAGE_BLOOM) {
            // Set at every run, so a changed bloom setting needs no reload.
            pfx_chain_set_uniform(&slot.chain, "u_strength", 1, &s_bloom);
            pfx_chain_set_uniform(&slot.chain, "u_thr", 1, &s_bloom_thr);
        }
        if (!slot.start_counter) slot.start_counter = SDL_GetPerformanceCounter();
        run_chain(stage, slot, real, x, y, W, H);
        // Covers the four units a pass can use, counting down so that unit 0 ends up active.
        for (int unit = 3; unit >= 0; --unit) {
            p_glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            p_glBindTexture(GL_TEXTURE_2D, 0);
        }
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        if (stage == PFX_STAGE_BLOOM) ++s_bloom_passes;
        if (stage >= PFX_STAGE_FXAA) ++s_paa_passes;
    }

    // A noted source counts for one present, because its surface may be redrawn or freed
    // afterwards.
    s_mask_src_valid = 0;
    s_mask_ctr_valid = 0;
    auto restore = [](GLenum cap, GLboolean on) { on ? p_glEnable(cap) : p_glDisable(cap); };
    restore(GL_BLEND, blend);
    restore(GL_DEPTH_TEST, depth);
    restore(GL_SCISSOR_TEST, scissor);
    restore(GL_STENCIL_TEST, stencil);
    p_glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
}

// Needs the context to be still alive; without one the names are merely forgotten. Parsed chains
// and their loaded flags stay, so no preset is read from disk again.
void postfx_release() {
    for (PfxSlot &slot : s_pfx)
        for (PfxPassGl &gl : slot.gl) release_pass(gl);
    for (PfxSurfaceCopy *copies : {s_smask, s_sdepth})
        for (int i = 0; i < 2; ++i) {
            del_tex(&copies[i].tex);
            del_fbo(&copies[i].fbo);
            // Clears the remembered renderbuffer too, since a new context may hand out the same
            // name for another surface.
            copies[i] = PfxSurfaceCopy{};
        }
    del_tex(&s_post_copy_tex);
    del_tex(&s_mask_tex);
    del_fbo(&s_mask_fbo);
    del_tex(&s_depth_tex);
    del_fbo(&s_depth_fbo);
    del_prog(&s_mask_prog);
    del_prog(&s_mask_map_prog);
    del_prog(&s_depth_map_prog);
    s_post_copy_w = s_post_copy_h = s_mask_w = s_mask_h = s_depth_w = s_depth_h = 0;
    s_mask_ok = s_depth_ok = 0;
    s_mask_src_valid = s_mask_ctr_valid = 0;
}
