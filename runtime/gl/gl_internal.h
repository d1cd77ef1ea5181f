// Shared state of the OpenGL renderer. Every source file of the renderer
// module sees the same statics; nothing outside runtime/gl and its tests
// includes this header.
#pragma once

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <fmt/format.h>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gpu.h"
#include "pfx_chain.h"
#include "gpu_gl_renderer.h"
#include "frame_gen.h"
#include "present_thread.h"
#include "psx_types.h"
#include "render_thread.h"
#include "sw_renderer.h"

// Entry points beyond OpenGL 1.1: any required one missing fails the pipeline.
#define VX_GL_REQUIRED(X)                                                                                        \
    X(CreateShader, PFNGLCREATESHADERPROC)                                                                       \
    X(ShaderSource, PFNGLSHADERSOURCEPROC)                                                                       \
    X(CompileShader, PFNGLCOMPILESHADERPROC)                                                                     \
    X(GetShaderiv, PFNGLGETSHADERIVPROC)                                                                         \
    X(GetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                                                               \
    X(DeleteShader, PFNGLDELETESHADERPROC)                                                                       \
    X(CreateProgram, PFNGLCREATEPROGRAMPROC)                                                                     \
    X(AttachShader, PFNGLATTACHSHADERPROC)                                                                       \
    X(LinkProgram, PFNGLLINKPROGRAMPROC)                                                                         \
    X(GetProgramiv, PFNGLGETPROGRAMIVPROC)                                                                       \
    X(GetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                                                             \
    X(UseProgram, PFNGLUSEPROGRAMPROC)                                                                           \
    X(GetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                                                           \
    X(Uniform1i, PFNGLUNIFORM1IPROC)                                                                             \
    X(Uniform1f, PFNGLUNIFORM1FPROC)                                                                             \
    X(Uniform2i, PFNGLUNIFORM2IPROC)                                                                             \
    X(Uniform4i, PFNGLUNIFORM4IPROC)                                                                             \
    X(Uniform2f, PFNGLUNIFORM2FPROC)                                                                             \
    X(Uniform4f, PFNGLUNIFORM4FPROC)                                                                             \
    X(Uniform3f, PFNGLUNIFORM3FPROC)                                                                             \
    X(Uniform4fv, PFNGLUNIFORM4FVPROC)                                                                           \
    X(BlendColor, PFNGLBLENDCOLORPROC)                                                                           \
    X(BlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                                                             \
    X(BlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)                                                     \
    X(GenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                                                                 \
    X(BindVertexArray, PFNGLBINDVERTEXARRAYPROC)                                                                 \
    X(ActiveTexture, PFNGLACTIVETEXTUREPROC)                                                                     \
    X(GenBuffers, PFNGLGENBUFFERSPROC)                                                                           \
    X(GenerateMipmap, PFNGLGENERATEMIPMAPPROC)                                                                   \
    X(DeleteBuffers, PFNGLDELETEBUFFERSPROC)                                                                     \
    X(DeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                                                           \
    X(BindBuffer, PFNGLBINDBUFFERPROC)                                                                           \
    X(BufferData, PFNGLBUFFERDATAPROC)                                                                           \
    X(VertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                                         \
    X(EnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                                 \
    X(BindFragDataLocationIndexed, PFNGLBINDFRAGDATALOCATIONINDEXEDPROC)                                         \
    X(GenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                                                 \
    X(BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                                                 \
    X(DeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                                                           \
    X(FramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                                       \
    X(CheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)                                                   \
    X(BlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                                                                 \
    X(GenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                                                               \
    X(DeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                                                         \
    X(BindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                                                               \
    X(RenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                                                         \
    X(FramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)

// A null optional entry point only switches off the feature it serves.
#define VX_GL_OPTIONAL(X)                                  \
    X(GenQueries, PFNGLGENQUERIESPROC)                     \
    X(DeleteQueries, PFNGLDELETEQUERIESPROC)               \
    X(BeginQuery, PFNGLBEGINQUERYPROC)                     \
    X(EndQuery, PFNGLENDQUERYPROC)                         \
    X(GetQueryObjectui64v, PFNGLGETQUERYOBJECTUI64VPROC)   \
    X(QueryCounter, PFNGLQUERYCOUNTERPROC)                 \
    X(DeleteProgram, PFNGLDELETEPROGRAMPROC)               \
    X(FenceSync, PFNGLFENCESYNCPROC)                       \
    X(WaitSync, PFNGLWAITSYNCPROC)                         \
    X(DeleteSync, PFNGLDELETESYNCPROC)

// OpenGL 1.1 itself, loaded the same way so that nothing links the GL library.
#define VX_GL_BASE(X)                                                       \
    X(GetString, const GLubyte *(APIENTRY *)(GLenum))                       \
    X(GetIntegerv, void(APIENTRY *)(GLenum, GLint *))                       \
    X(GetError, GLenum(APIENTRY *)())                                       \
    X(Enable, void(APIENTRY *)(GLenum))                                     \
    X(Disable, void(APIENTRY *)(GLenum))                                    \
    X(Viewport, void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei))           \
    X(Scissor, void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei))            \
    X(Clear, void(APIENTRY *)(GLbitfield))                                  \
    X(ClearColor, void(APIENTRY *)(GLfloat, GLfloat, GLfloat, GLfloat))     \
    X(ClearStencil, void(APIENTRY *)(GLint))                                \
    X(ClearDepth, void(APIENTRY *)(GLdouble))                               \
    X(StencilMask, void(APIENTRY *)(GLuint))                                \
    X(StencilFunc, void(APIENTRY *)(GLenum, GLint, GLuint))                 \
    X(StencilOp, void(APIENTRY *)(GLenum, GLenum, GLenum))                  \
    X(DepthFunc, void(APIENTRY *)(GLenum))                                  \
    X(DepthMask, void(APIENTRY *)(GLboolean))                               \
    X(ColorMask, void(APIENTRY *)(GLboolean, GLboolean, GLboolean, GLboolean)) \
    X(BlendFunc, void(APIENTRY *)(GLenum, GLenum))                          \
    X(GenTextures, void(APIENTRY *)(GLsizei, GLuint *))                     \
    X(DeleteTextures, void(APIENTRY *)(GLsizei, const GLuint *))            \
    X(BindTexture, void(APIENTRY *)(GLenum, GLuint))                        \
    X(TexImage2D, void(APIENTRY *)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *)) \
    X(TexSubImage2D,                                                        \
      void(APIENTRY *)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *))            \
    X(TexParameteri, void(APIENTRY *)(GLenum, GLenum, GLint))               \
    X(PixelStorei, void(APIENTRY *)(GLenum, GLint))                         \
    X(ReadPixels, void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *)) \
    X(DrawArrays, void(APIENTRY *)(GLenum, GLint, GLsizei))                 \
    X(LineWidth, void(APIENTRY *)(GLfloat))                                 \
    X(Finish, void(APIENTRY *)())                                           \
    X(Flush, void(APIENTRY *)())                                            \
    X(IsEnabled, GLboolean(APIENTRY *)(GLenum))                             \
    X(GetFloatv, void(APIENTRY *)(GLenum, GLfloat *))                       \
    X(GetTexLevelParameteriv, void(APIENTRY *)(GLenum, GLint, GLenum, GLint *)) \
    X(CopyTexSubImage2D, void(APIENTRY *)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei)) \
    X(CopyTexImage2D, void(APIENTRY *)(GLenum, GLint, GLenum, GLint, GLint, GLsizei, GLsizei, GLint)) \
    X(GetTexParameteriv, void(APIENTRY *)(GLenum, GLenum, GLint *))        \
    X(GetBooleanv, void(APIENTRY *)(GLenum, GLboolean *))                   \
    X(ReadBuffer, void(APIENTRY *)(GLenum))

#define VX_GL_DECLARE(name, type) extern std::type_identity_t<type> p_gl##name;
VX_GL_REQUIRED(VX_GL_DECLARE)
VX_GL_OPTIONAL(VX_GL_DECLARE)
VX_GL_BASE(VX_GL_DECLARE)
#undef VX_GL_DECLARE
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

inline constexpr int GL_REQUIRED_ENTRY_POINTS = 47;
inline constexpr int GL_OPTIONAL_ENTRY_POINTS = 10;

const GlServices &gl_services();

// ---- Context and limits
extern SDL_Window *s_win;
extern SDL_GLContext s_ctx;
extern int s_vendor_nvidia;
extern int s_gl_max_dim;
extern u64 s_vram_budget;
extern int s_swap_interval;
extern GLenum s_last_fbo_status;
extern int s_present_w, s_present_h;

// ---- Core objects
extern GLuint s_raw_tex, s_raw_fbo, s_up_tex;
extern u8 *s_conv;
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
extern int s_hr_alloc;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
extern int s_hiw_scratch_w, s_hiw_scratch_h;
extern int s_scratch_refused_logged, s_hiw_scratch_refused_logged;
extern GLuint s_present_tex, s_interp_tex[3];
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;
extern GLuint s_raw_pbo;

// ---- Programs and their uniform cells (-1 until looked up)
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
    s_stencil_prog;
extern GLint s_uVram, s_uPalette, s_uSemipass, s_uSemimode, s_uMaskset, s_uHdTexture, s_uAniso, s_uAccurate,
    s_tex_uDither, s_tex_uBcls;
extern GLint s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uZbias;
extern GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias, s_geo_uBcls,
    s_geo_uBadd, s_geo_uDither, s_geo_uAccurate;
extern GLint s_uBlitSrc, s_uBlitPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff;
extern GLint s_uBhSrc, s_uBhPass, s_uBhMaskset, s_uBhSrcDiv, s_uBhSrcOff, s_uBhShift, s_uBhXoff, s_uBhXhalf;
extern GLint s_uPackHr, s_uPackScale, s_uStencilSrc, s_uStencilOff;
extern GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp,
    s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanStrength, s_present_uScanLines,
    s_present_uScanScale;
extern GLint s_interp_uPrev, s_interp_uCurr, s_interp_uAlpha, s_interp_uBlendMode, s_interp_uUvRect,
    s_interp_uGamma, s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale;

// ---- Settings the uniform appliers push into the programs
extern int s_tex_aniso, s_accurate_blend, s_dither_mode;

// ---- Internal scale
extern int s_req_scale, s_out_scale, s_hr_scale, s_hiw, s_scale_clamp_reason, s_scale_alloc_retries;
// The output scale the surfaces are sized by, never below 1.
inline int gl_out_scale() { return s_out_scale > 1 ? s_out_scale : 1; }
extern float s_shift_hr, s_shift_hi;

// ---- Draw state
extern int s_semi_en, s_semi_mode, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2, s_off_x, s_off_y;
extern int s_dither_bit, s_tex_filter;
extern int s_pc_valid, s_pq_valid, s_pz_valid, s_projected_uv_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];
extern int s_depth_used, s_depth_need_clear, s_depth_need_reason;

// ---- Authority and ownership
extern int s_raster_ok, s_cpu_auth_dual, s_hd_native_authority, s_hd_authority_pending, s_depth24_skip_up;
extern int s_pass_active, s_fg_drawing, s_rth_on;
extern u16 *s_vram;
extern u16 *s_rth_vram_pub, *s_rth_vram_priv;

// ---- Coherence between CPU VRAM and the GPU copies
// Both corners inclusive, VRAM pixels.
struct GlDirtyRect {
    s32 x0, y0, x1, y1, valid;
};
void dirty_add(GlDirtyRect *rect, int x0, int y0, int x1, int y1);
extern GlDirtyRect s_pack_dirty, s_cpu_dirty, s_stencil_stale, s_d24_skip_fb;
extern int s_gpu_dirty, s_stencil_valid, s_last_present_path;
extern int s_alloc_scale;

struct GlUpRect {
    s32 x0, y0, x1, y1;
};
inline constexpr int GL_UP_RECTS = 16;
extern GlUpRect s_up_rects[GL_UP_RECTS];
extern int s_up_nrects;
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void ensure_cpu();
// Dirty marking of a drawn box already clipped to the area and to VRAM.
void gl_mark_drawn(int x0, int y0, int x1, int y1);

struct GlCoherenceEvent {
    u32 frame;
    u8 kind;
    s16 x0, y0, x1, y1;
};
static_assert(sizeof(GlCoherenceEvent) == 16 && offsetof(GlCoherenceEvent, kind) == 4 &&
              offsetof(GlCoherenceEvent, x0) == 6 && offsetof(GlCoherenceEvent, y1) == 12);
inline constexpr int GL_COH_RING = 65536;
extern GlCoherenceEvent *s_coh_ring;
extern u64 s_coh_seq;
void coh_record(int kind, int x0, int y0, int x1, int y1);

// Bit c of word r: the 16x16 cell at column 16c, row 16r changed.
inline constexpr int GL_PRESENT_ROWS = 32;
extern u64 s_present_dirty[GL_PRESENT_ROWS];
// 1 when any 16x16 present tile in the inclusive rectangle is dirty.
int gl_present_tiles_dirty(int x0, int y0, int x1, int y1);
extern u64 s_probe_dirty_marks;

struct GlRuntimeDiag {
    u64 flushes, rects, pixels, conv_ticks, upload_ticks, blit_ticks;
};
extern GlRuntimeDiag s_rt_up_diag;

// ---- GPU timing of the frame trace
extern GLuint s_scene_q[4], s_present_q[4];
extern GLuint *s_mq;  // 4 sets of 2048 timestamp queries
extern int s_mq_ok;
extern u64 s_trace_freq;

// ---- Batch breaks: slots 0-127 count the textured batch, 128-255 the flat one
struct GlBatchSite {
    s32 id;
    u64 count;
};
inline constexpr int GL_BATCH_SITES = 256;
enum GlBatchHalf { GL_HALF_TEXTURED = 0, GL_HALF_FLAT = 128 };
extern GlBatchSite s_batch_sites[GL_BATCH_SITES];
extern int s_hiw_queue_count, s_hiw_tiles;
extern u32 s_hiw_queue_flushes;
void batch_site_note_half(int half, int site);
// Counts one break of the flat batch.
void batch_site_note(int site);
// The count of a site in a half; 0 when it has none.
u64 gl_batch_site_count(int half, int site);
void gl_break_batches(int site);
void gl_break_flat(int site);
void gl_break_textured(int site);

// ---- The flat batch
struct GlFlatVertex {
    float x, y, r, g, b, code;
};
static_assert(sizeof(GlFlatVertex) == 24);
inline constexpr int GL_FB_MAX = 8190;
inline constexpr int GL_FBL_MAX = 1365;
enum GlFbMode { GL_FB_TRIANGLES = 0, GL_FB_LINES = 1 };
extern GlFlatVertex s_fb[GL_FB_MAX + 2 * GL_FBL_MAX];
extern int s_fb_n, s_fb_mode, s_fb_semi, s_fb_mask, s_fb_gate, s_fb_depth, s_fb_b3d;
extern GlFlatVertex s_fbl[GL_FBL_MAX][2];
extern int s_fbl_at[GL_FBL_MAX];
extern int s_fbl_n;
extern int s_prim_shaded;
extern u64 s_scene_prims, s_bdg_prims;
extern u64 s_fb_draws;  // draw calls of the colour pass, for the figures
void flush_flat_batch_impl();
void flush_line_batch();
void flat_batch_draw_hr_lines(int first, int lines);
int bd_prim_gate(const float *xs, int textured);
// The vertex code: mask-set m, dithering d, perspective-colour p, depth z.
float flat_vertex_code(int m, int d, int p, float z);
// Six vertices of a one-pixel-wide quad along the line, S then E.
void line_to_quad(const GlFlatVertex &a, const GlFlatVertex &b, GlFlatVertex out[6]);
void hr_begin();
void apply_psx_blend(int mode);
// Blending and mask stencil of a flush for a semi mode and mask-set state.
// The mask rules as stencil state: with mask check only clear pixels pass,
// mask-set leaves stencil 1.
void gl_mask_stencil(int mask_set);
void gl_flat_draw_state(int semi, int mask_set);
// Two triangles over the rectangle into the bound array buffer.
void gl_blit_rect_vertices(float x0, float y0, float x1, float y1);
// A blit in two passes through the program's pass uniform: texels with the
// mask bit clear write stencil 0, set ones 1.
void gl_blit_two_passes(GLint pass_cell);
// A copy's two passes: source texels without, then with, the mask bit; mask
// check skips protected pixels, mask set (or a set source bit) leaves stencil 1.
void gl_copy_stencil_passes(GLint pass_cell);
void gl_restore_draw_state();

// ---- Mask-bit stencils (bit 0 of the stencil mirrors alpha >= 0.5)
void rebuild_mask_stencils();
// 1 when bit 0 of the w x h target was rebuilt; 0 when the scratch could not grow.
int rebuild_target_stencil(GLuint fbo, int w, int h);
int rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x, int y, int w, int h);
// A rectangle clipped to its target and cut into tiles of at most 2048x2048,
// rows from y upwards, tiles from x rightwards; cols or rows is 0 when empty.
struct GlTilePlan {
    int x, y, w, h, tile_w, tile_h, cols, rows;
};
struct GlTile {
    int x, y, w, h;
};
GlTilePlan gl_stencil_tile_plan(int target_w, int target_h, int x, int y, int w, int h);
GlTile gl_stencil_tile_at(const GlTilePlan &plan, int col, int row);

// ---- The textured batch
// One triangle corner, laid out as the textured program's attributes.
struct GlTexVertex {
    float x, y;            // native VRAM pixels (precise when handed)
    float u, v;            // texel coordinate
    float r, g, b, a;      // modulation colour / 255; a: 1 or a depth code
    float page_x, page_y;  // texture page origin
    float clut_x, clut_y;  // CLUT origin
    float depth;           // 0 4-bit, 1 8-bit, 2 15-bit
    float raw;             // 1 unmodulated
    float limits[4];       // u min, v min, u max, v max (inclusive)
    float semi;            // 0 opaque, else mode + 1; +8 dither-eligible
    float q;               // perspective weight, 0 without
    float twin;            // texture window word
    float hd_source[4];    // HD source rectangle, 0 without
    float hd_mode;         // 0 none
    float filter;          // bits 0-3 mode, 16 level-of-detail
};
static_assert(sizeof(GlTexVertex) == 108 && offsetof(GlTexVertex, limits) == 56 && offsetof(GlTexVertex, semi) == 72 &&
              offsetof(GlTexVertex, hd_source) == 84 && offsetof(GlTexVertex, filter) == 104);
inline constexpr int GL_TB_MAX = 8190;
extern GlTexVertex s_tb[GL_TB_MAX];
extern int s_tb_n, s_tb_semi, s_tb_mask, s_tb_filter, s_tb_gate, s_tb_depth, s_tb_b3d, s_tb_bank_live_clut;
extern int s_tb_twin[4];
extern GLuint s_tb_bank_tex, s_tb_hd_tex;
extern u64 s_batch_total, s_batch_reason[8], s_scene_prims_tex;
extern u64 s_cw_batches;
extern int s_cw_flush_depth;
extern double s_cw_flush_ms;
extern int s_prim_rect, s_tex_lod, s_twin_batching;
extern float s_projected_u[3], s_projected_v[3];
void flush_tex_batch_impl();
void bind_textured_resources(GLuint vram_texture, GLuint palette_texture, GLuint hd_texture);
void tex_draw_passes_ex(int count, int key, int mask_set, int mask_check, int invalidate_stencil, int b3d);
// A rectangle as two triangles with the rectangle sampling limits.
void gpu_textured_rect(int x, int y, int w, int h, int ua, int va, int ub, int vb, u16 clut_x, u16 clut_y, u16 page,
                       int semi);
// One textured triangle prepared and appended; colours r, g, b per vertex
// (0..1); limits (u min, v min, u max, v max) or null to compute them.
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float colours[9],
                           u16 page, u16 clut_x, u16 clut_y, int raw, int semi, const int *limits);
// Sampling limits and texel shift of a triangle without perspective:
// limits[4] as above, shift_u / shift_v 1 when every u / v moves up by one.
void gl_triangle_limits(const int xs[3], const int ys[3], const int us[3], const int vs[3], int perspective,
                        int limits[4], int *shift_u, int *shift_v);
void gl_rect_limits(int ua, int va, int ub, int vb, int limits[4]);

// ---- Draw authority
enum GlDrawRoute { GL_ROUTE_SOFTWARE = 1, GL_ROUTE_GPU = 2, GL_ROUTE_BOTH = 3 };
int gl_draw_route();
// The software step of a draw: faithful mode forced under HD native authority.
template <class F>
void gl_software_step(F &&draw) {
    const int saved = sw_faithful_authority();
    if (s_hd_native_authority) sw_set_faithful_authority(1);
    draw();
    if (s_hd_native_authority) sw_set_faithful_authority(saved);
}
void gl_clear_triangle_flags();
// The direct-access preamble of entry points the emulation thread calls.
void gl_direct_access(const char *name);

// ---- Object functions
GLuint compile_shader(GLenum kind, const char *source);
GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual_source);
GLuint build_program(const char *vertex_source, const char *fragment_source);
int make_fbo(GLuint *out_fbo, GLuint colour_texture, GLuint depth_stencil_renderbuffer);
// A texture with nearest filtering and clamped edges; storage only when w and h are positive.
GLuint gl_make_texture(GLenum internal_format, int w, int h, GLenum format, GLenum type);
int stage_tex_grow(GLuint texture, int *in_out_w, int *in_out_h, int need_w, int need_h, const char *label,
                   int *in_out_refused_logged);
void lod_apply_uniforms();
void accurate_apply_uniforms();
void dither_apply_uniforms();
void gl_bind_fb_redirect(GLenum target, GLuint framebuffer);
void gl_discard_errors();
// Reads a rectangle of fbo into client memory, rows row_pixels apart (0: w),
// with no pack buffer, row length or skips that other code left in force;
// the pack state and the read binding are restored.
void gl_read_client_pixels(GLuint fbo, int x, int y, int w, int h, GLenum format, GLenum type, int alignment,
                           int row_pixels, void *dst);

// ---- Programs (the sources and their build)
enum GlProgram {
    GL_PROG_PRESENT,
    GL_PROG_INTERP,
    GL_PROG_GEO,
    GL_PROG_TEX,
    GL_PROG_BLIT,
    GL_PROG_BLIT_HI,
    GL_PROG_PACK,
    GL_PROG_STENCIL,
    GL_PROG_COUNT
};
const char *gl_program_vertex_source(int program);
const char *gl_program_fragment_source(int program);
// Builds one program into its static; 0 on failure.
int gl_build_program(int program);
void gl_lookup_uniforms();
// Test hook: the program with this index fails to build (-1: none).
void gl_test_fail_program(int program);

// ---- Environment, read once
struct GlEnv {
    int max_dim;       // 0: not given
    int budget_given;  // 0: default budget
    u64 budget;        // bytes, 0 = no budget
    int hires_window;  // 1 forced, 0 forbidden, -1 allowed
    int frame_trace;
    int gl_perf_off;
};
const GlEnv &gl_env();
void gl_env_reload();
int gl_parse_positive(const char *text);
// 1 with *bytes set when the text is a valid budget.
int gl_parse_budget_mb(const char *text, u64 *bytes);

// ---- The scale choice
struct GlScalePlan {
    int out_scale, hr_scale, hiw, reason;
};
GlScalePlan gl_scale_plan(int request, int max_dim, u64 budget, int hires_window);
// The largest full scaled surface for a request: no side above max_dim and at
// most the budget (0: no test). Why larger scales failed is or-ed into *reason
// when given: 1 the size limit, 2 the budget.
int gl_full_surface_rule(int request, int max_dim, u64 budget, int *reason);

// ---- The scaled surface at a live scale and dynamic resolution
extern int s_dyn_on, s_dyn_pending, s_dyn_timing, s_dyn_rth_disp_valid;
// Pacing waits and presents, counted while dynamic resolution is on.
extern GlSwapLedger s_ledger;
extern int s_dyn_rth_disp[5];
extern GLuint s_dyn_tl_prog, s_dyn_seed_prog, s_dyn_rs_prog, s_dyn_tl_tex, s_dyn_tl_fbo;
// The full-surface rule with the context's limit and budget.
int gl_full_surface_scale(int request);
// A nearest-sampled RGBA8 texture with a depth-stencil renderbuffer and its
// framebuffer, depth and stencil cleared (and what `clear` adds); 0 and no
// objects on failure.
int gl_alloc_surface(int w, int h, GLbitfield clear, GLuint *out_tex, GLuint *out_rb, GLuint *out_fbo);
int hr_alloc_surface(int scale, GLuint *out_tex, GLuint *out_rb, GLuint *out_fbo);
int dyn_resources();
int dyn_apply(int level);
void dyn_pass_begin(GLuint program, GLuint framebuffer, int x, int y, int width, int height, GLuint texture);
void dyn_rescale_rect(GLuint source, int source_x, int source_y, int old_scale, GLuint framebuffer, int x, int y,
                      int width, int height, int new_scale);
// Context creation: forget the old objects, prepare the levels when switched on.
void gl_dyn_context_start();
void gl_dyn_forget();
// A pending level applied after a present made directly.
void gl_dyn_after_present();
// The render thread's execution of a level record.
void gl_rth_internal_scale(const void *payload);
// Test hook: the next `count` surface and tile allocations fail.
void gl_test_fail_surface_allocs(int count);

// ---- High-resolution window: tiles over VRAM columns [x0, x1), all rows
struct GlHiwTile {
    s32 x0, x1;
    GLuint tex, fbo, rb;
};
inline constexpr int GL_HIW_TILES = 4;
extern GlHiwTile s_hiw_t[GL_HIW_TILES];
extern int s_hiw_grows, s_hiw_refused_logged, s_hiw_last_x0, s_hiw_last_x1;
// A queued draw for the tiles (no widescreen target exists on the GPU).
struct GlHqRecord {
    u8 kind, semi_key, mask_set, mask_check;  // kind 1 textured, 2 untextured; key bit 7 opaque
    u32 tex0, tex1, hd;
    s32 area[4];
    s64 voff;
    s32 count;
    u32 target;
    s32 xoff;
    float xscale, xcenter;
    s32 scissor[4];
    u8 depth;
    s8 bloom;  // untextured: the bloom class, -2 for no bloom-source passes; textured: the 3-D flag
};
extern GlHqRecord *s_hq;
extern int s_hq_cap;
extern float *s_hq_v;
extern s64 s_hq_vn, s_hq_vcap;
extern u64 s_hq_cmds;
GlHiwTile *hiw_ensure(int x0, int x1);
GlHiwTile *hiw_alloc_tile(int x0, int x1, unsigned replace_mask);
void hiw_flush_queue();
void hiw_flush_tail();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
void hiw_blit_begin(const GlHiwTile &tile, GLuint source, int divisor, int offset_x, int offset_y, int mask_set);
// The rectangles (VRAM pixels, inclusive) of a source at `source_scale` into every tile.
void hiw_blit_rects_from_1x(const GlUpRect *rects, int count, GLuint source, int source_scale);
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void hiw_rebuild_stencils();
void hiw_capture_size(int w, int h, int fit_4_3, int *out_w, int *out_h);
GlHqRecord *hiw_enqueue(int kind, const void *vertices, int count, int floats_per_vertex);
// `bloom` as the record's field.
void hiw_queue_batch(int kind, const void *vertices, int count, int semi, int mask_set, GLuint tex0, GLuint tex1,
                     GLuint hd, int depth, int bloom);
// Context creation: no tiles, counters and flags cleared.
void hiw_reset();
void hiw_release();
// Test hook shared with the scaled surface: 1 when this allocation is to fail.
int gl_test_fail_surface_take();
extern int s_aspect_num, s_aspect_den;

// ---- High-resolution window and render thread (later work)
void gl_hiw_queue_flush_tiles();
void gl_hiw_queue_replay_tail();
// Replays the draw queue: to the window's tiles and the widescreen targets
// when tiles exist, else to the targets alone (counted as a queue flush).
void gl_draw_queue_replay();
void gl_release_presentation_objects();
// Swap stage: the pending screenshot or burst frame of the composed window.
void gl_present_shot();
// Tests: the shot switches are read again and a running burst is dropped.
void gl_shot_test_reset();
// Every present path: one probe record of the present (kind as GlPresentProbe).
void pres_record(int kind, int vx, int vy, int vw, int vh, int px, int py, int pw, int ph);
// Presents skipped as unchanged and presents that reached the swap stage.
extern u64 s_probe_skip, s_probe_swap;
// Tests: probe mode is read again and the ring starts empty.
void gl_probe_test_reset();
// GPU timing around each present and each widescreen mirror stage.
void gl_perf_present_enter();
void gl_perf_present_exit(int wide);
void gl_perf_mirror_begin();
void gl_perf_mirror_end();
void gl_perf_reset();
u64 gl_perf_ring_total();

// ---- Fills, transfers, copies and 24-bit pictures
extern int s_pass_x, s_pass_y, s_pass_w, s_pass_h;
extern u64 s_pj_total, s_pass_leaks;
// The render-pass write policy; 0 when the operation must be dropped.
int gl_pass_write_allowed(const char *operation, int x, int y, int w, int h);
// The generations of in-between images that mono passes fill.
inline constexpr int GL_PGEN_SLOTS = 3, GL_PGEN_IMAGES = 17;
struct GlPassGeneration {
    s32 valid, promoted;
    u64 serial, cycle;
    s32 cap_x, cap_y, cap_w, cap_h;  // native pixels the images show
    s32 rect_x, rect_y, rect_w, rect_h;
    s32 out_w, out_h;  // the images' size
    s32 wide;
    u32 count;
    u32 phases[GL_PGEN_IMAGES];  // 16.16, ascending; image 0 is the real frame
    s32 period, flip_shown;
    double start, duration;  // performance-counter ticks, set at promotion
};
extern GlPassGeneration s_pgen[GL_PGEN_SLOTS];
extern int s_pgen_cur, s_pgen_write, s_pgen_promote, s_pass_flip_shown;
extern u64 s_pgen_order, s_pgen_promotions, s_pgen_presents, s_pgen_blends, s_pgen_expired, s_pgen_late,
    s_pgen_unmatched, s_pgen_early;
// Images per generation that keep three generations below 2^28 bytes (at most 17).
int gl_pass_image_limit(int w, int h);
int pass_gen_reserve(int generation, int count, int w, int h);
GLuint gl_pass_gen_texture(int generation, int image);
void pass_gen_insert(int generation, GLuint texture, u32 phase);
void pgen_release(int generation);
void pgen_release_all();
// A new real frame: the oldest generation drawn for it waits for promotion.
void pgen_match_frame(int origin_x, int origin_y, int wide, int w, int h, u64 cycle, u64 vblank_cycles);
void pgen_promote(double start, double length);
// 1 when the current generation presented an image for `now`.
int pass_gen_present(u64 now, int source_path, int capture_w, int capture_h, int hold);
void pass_dump_generation(int generation);
void gl_pass_gen_release();
// The current picture (the record's capture rectangle) into an image texture.
void pass_capture_into(GLuint texture, const GlPassGeneration &record);
// A colour texture with an optional depth-stencil renderbuffer and its framebuffer.
struct GlPassFbo {
    GLuint tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
};
// Keeps a framebuffer of the same size; 0 (and size 0) when none could be made.
int pass_make_color_fbo(GlPassFbo &f, int w, int h, bool depth_stencil, GLenum internal_format, GLenum format,
                        GLenum type);
void pass_release(GlPassFbo &f);
// Puts the pass rectangle, the journaled writes and CPU VRAM back; `keep`
// leaves a local view's picture on the surface.
void transaction_restore_ex(int keep);
// The stereo pair slots: one published, the other staged.
struct GlStereoPair {
    u32 tex[2], fbo[2];
    s32 width[2], height[2];
    s32 src_x, src_y, src_w, src_h;  // the display rectangle the pair came from
    u32 eye_mask;
    u64 pair_id, guest_cycle;
    s32 view_offset[2][3];
};
extern GlStereoPair s_stereo_pair[2];
extern int s_stereo_current, s_stereo_valid, s_stereo_mode;
extern u64 s_stereo_presents;
// A stereo or local-pair pass begins over this rectangle.
void gl_stereo_stage_rect(int x, int y, int w, int h);
// After the picture is drawn into the window rectangle (GL window
// coordinates): in local-pair mode it is shown twice side by side in an 8:3
// frame, written back.
void local_pair_present_shared(int *x, int *y, int *w, int *h);
// The 8:3 frame of the shared local view in a window.
struct GlRect;
GlRect gl_local_pair_frame(int window_w, int window_h);
void gl_stereo_release();
void gl_pass_note_resource(const char *resource);
// The GL error pending before an allocation (kept when none) and the one it raised.
void gl_pass_note_gl_error(u32 before, u32 error);
void gl_pass_note_alloc();
u64 gl_pass_cost_rewarms();
// 1 when blended presents may be made now (the OpenXR edge is taken here).
int gl_interp_present_gate();
int gl_interp_capture_w();
int gl_interp_capture_h();
int gl_interp_source_path();
// The framebuffer of the pass rectangle's surface backup (0 before the first).
GLuint gl_pass_backup_fbo();
struct RenderPassJournal;
const RenderPassJournal *gl_pass_journal();
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
void gpu_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
int depth24_upload_policy();
void depth24_mark_scanout_band();
// The scan-out band of a display in VRAM words; 0 when empty.
int depth24_band(const GpuDisplayInfo &info, GlDirtyRect *band);
// 1 when a transfer in 24-bit mode is held back from the GPU.
int depth24_holds_transfer(const GpuDisplayInfo &info, int x, int y, int w, int h);

// ---- Texture banks and the HD-texture GL cache
// Texture banks: the selected bank's texture (0 none) and its live-CLUT flag.
extern GLuint s_bank_tex[65536];
extern GLuint s_selected_bank_tex;
extern int s_selected_bank_live_clut;
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi);
// The HD replacement texture for a draw (0 none); fills the five HD fields.
GLuint gl_hd_draw_texture(u16 page, u16 clut_x, u16 clut_y, const int limits[4], u32 window, int semi,
                          float hd_fields[5]);
struct GlHdCacheEntry {
    u64 key_b, key_a, last_use;
    u32 texture;
    u64 bytes;
    u32 width, height;
};
inline constexpr int GL_HD_CACHE = 4096;
extern GlHdCacheEntry s_hd_gl_cache[GL_HD_CACHE];
extern s16 s_hd_gl_hint[8192];
extern u64 s_hd_gl_cache_clock, s_hd_gl_cache_bytes;
int hd_gl_hint_index(u64 a, u64 b);
u32 hd_gl_find(u64 a, u64 b);
// The cache budget in MiB for a PSX_HD_GL_CACHE_MIB value (null: unset).
u64 hd_gl_budget_mib(const char *text);
// The cached texture for an image, inserting it; 0 when not cacheable.
GLuint hd_gl_texture_for(const GlHdTextureImage &image);
void gl_texture_banks_release();
void gl_hd_texture_cache_clear();

// ---- Presents
struct GlRect {
    int x, y, w, h;
};
// Where the picture lands in a W x H window: 4:3 when forced, else num:den.
GlRect gl_picture_rect(int window_w, int window_h, int force43, int num, int den);
// The loaded bezel artwork over the whole viewport; nothing without one.
void gl_present_bezel();
// 1 when a scale-s source shrinks by more than 1.25 into the viewport (area filter).
int gl_present_downscales(int scale, float source_w, float source_h, int viewport_w, int viewport_h);
// On-screen images, in the host's order; the host places them (nothing
// without its service).
enum GlOsdImage { GL_OSD_MESSAGE, GL_OSD_VOLUME, GL_OSD_REWIND, GL_OSD_MENU };
GlRect gl_osd_place(int which, int image_w, int image_h, int window_w, int window_h, float slide);
// Lays the host's images out for the window as gl_osd_place draws them.
void gl_osd_fit_window();
// The CPU frame inside the picture rectangle; *right_edge is the last texture u shown.
GlRect gl_cpu_frame_rect(GlRect picture, int frame_w, int frame_h, int visible_w, float *right_edge);
// A window copy shown again with its own aspect.
GlRect gl_hold_copy_rect(int copy_w, int copy_h, int window_w, int window_h);
void present_target_quad(GLuint texture, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                         int vx, int vy, int vw, int vh, int top_down, int apply_gamma, int scale);
void gl_draw_osd_image(const u32 *pixels, int image_w, int image_h, int w, int h, int x, int y, int window_w,
                       int window_h);
int ov_needs_present();
void gl_swap_with_osd();
// VR output: the native-surface settings, the swap stage's headset frame, the
// present stage's note of each presented rectangle, the swapchain copies, the
// desktop mirror mode and the release of the VR objects.
extern int s_native_surface_enabled, s_native_surface_pending;
extern int s_native_surface_rect[4];
extern double s_native_surface_distance, s_native_surface_width, s_native_surface_units;
void gl_xr_native_surface_frame();
void gl_xr_note_present(int kind, int x, int y, int w, int h);
int openxr_surface_draw(int eye);
int openxr_copy_eye(int eye, u32 texture, int width, int height);
int openxr_copy_native(int eye, u32 texture, int width, int height);
int gl_xr_mirror();
void gl_xr_mirror_reread();
void gl_xr_release();
// The present path's full-screen vertex shader text (one triangle, u_uv_rect).
const char *gl_present_vs_text();
void gl_swap_now();
// Hands the slot to the present thread when it runs, else swaps the window.
void gl_present_swap();
void gl_window_swap();
// Counts one measured swap at performance-counter value `now`.
void gl_swap_timing_note(u64 now, u64 frequency);
u64 gl_swap_gap_bucket(int bucket);
void gl_swap_timing_reload();
void hold_capture_drawable();
void hold_capture_native_fbo(GLuint framebuffer, int x, int y, int w, int h, int force43, int linear);
void hold_ensure_tex(int w, int h);
// The framebuffer of the held window copy (0 before the first capture).
GLuint gl_hold_framebuffer();
extern int s_force_present_remaining, s_hold_kind, s_fmvhd_uploads;
extern u64 s_present_skips;
extern int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
// The last VRAM present's rectangle against the GPU core's display start, taken
// on the thread that asked for the present (never the render thread).
extern int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;

// ---- The present thread's renderer side
extern SDL_GLContext s_pt_ctx;
extern int s_pt_on, s_pt_want, s_pt_slots;
extern GLenum s_pt_format;
extern GLuint s_pts_tex[PT_MAX_SLOTS], s_pts_rb[PT_MAX_SLOTS], s_pts_fbo[PT_MAX_SLOTS];
extern int s_pts_w[PT_MAX_SLOTS], s_pts_h[PT_MAX_SLOTS], s_pts_gen[PT_MAX_SLOTS];
extern GLuint s_ptp_fbo[PT_MAX_SLOTS];
extern int s_ptp_gen[PT_MAX_SLOTS];
// Raised by every swap-interval change; the present context applies it at its next present.
void pt_note_swap_interval(int interval);
int pt_cb_ctx(void *user, int on);
u64 pt_cb_present(void *user, int slot, void *fence);
void pt_cb_dispose(void *user, u64 fence);
// The framebuffer a binding of the window framebuffer lands in: the current
// slot, (re)made at the window size; 0 while the present thread is off.
GLuint pt_target_fbo();
// Stops the present thread and frees its objects; the main context is current afterwards.
void pt_end();
// The shared context and the present thread, when wanted and not yet running;
// 1 when the thread runs afterwards. Swaps stay on the drawing thread otherwise.
int gl_present_thread_start();
// ---- Renderer settings
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted;
extern float s_pgxp_depth_threshold;
extern int s_fmv_chroma, s_ws_ablate;
extern u64 s_fmv_chroma_frames;
// Bloom-source marking of the post effects; their settings switch it.
extern int s_bcls_on;

// ---- Post effects: four chains over the presented picture
enum PfxStage { PFX_STAGE_BLOOM, PFX_STAGE_USER, PFX_STAGE_FXAA, PFX_STAGE_FXAA_HQ, PFX_STAGES };
inline constexpr int PFX_LOCS = 18;
struct PfxPassGl {
    GLuint prog;
    // u_rcp, u_size, u_org, u_uv_rect, four samplers, eight preset uniforms, u_time, u_proj
    GLint loc[PFX_LOCS];
    GLuint out_tex, out_fbo;
    int out_w, out_h;
    GLuint down_tex, down_fbo;
    int down_w, down_h;
    GLuint hist_tex, hist_fbo;
    int hist_w, hist_h;
    int needs_history;
};
struct PfxSlot {
    PfxChain chain;
    int loaded, failed;
    u64 start_counter;
    PfxPassGl gl[PFX_MAX_PASSES];
};
extern PfxSlot s_pfx[PFX_STAGES];
// A source-resolution copy of a presented surface's mask or depth.
struct PfxSurfaceCopy {
    GLuint rb, tex, fbo;
    int w, h;
};
extern PfxSurfaceCopy s_smask[2], s_sdepth[2];
extern GLuint s_post_copy_tex, s_mask_tex, s_mask_fbo, s_depth_tex, s_depth_fbo;
extern int s_post_copy_w, s_post_copy_h, s_mask_w, s_mask_h, s_mask_ok, s_depth_w, s_depth_h, s_depth_ok;
extern int s_mask_src_valid, s_mask_ctr_valid;
extern GLuint s_mask_src_fbo, s_mask_src_rb, s_mask_ctr_fbo, s_mask_ctr_rb;
extern int s_mask_src_tw, s_mask_src_th, s_mask_ctr_tw, s_mask_ctr_th;
extern int s_mask_src[4], s_mask_ctr[4];
extern float s_mask_ctr_x0, s_mask_ctr_x1;
extern u64 s_pfx_builds, s_pfx_reused, s_bloom_passes, s_paa_passes;
// Settings of the post effects.
extern float s_bloom, s_bloom_thr, s_scanline_strength, s_present_gamma;
extern int s_post_aa, s_pfx_user_env, s_pfx_depth_on, s_scanline_on;
// The user's preset, whole; empty means none.
extern std::string s_pfx_user_path;
extern char s_pfx_user_status[192];
extern u64 s_bloom_us_n, s_bloom_gus_n;
extern double s_bloom_us_sum, s_bloom_gus_sum;
// The live override of a preset uniform; 1 with its four values.
int pfx_live_lookup(const char *name, float out[4]);

// Runs the active chains over the window rectangle (origin bottom-left).
void postfx_present(int fresh, int real, int x, int y, int w, int h);
void postfx_note_source(GLuint fbo, GLuint tex, int units_w, int units_h, int x, int y, int w, int h);
void pfx_rect_px(GLuint tex, int units_w, int units_h, int x, int y, int w, int h, int out_rect[4], int *out_tw,
                 int *out_th);
// format 1 RGBA16F, -1 R8, -2 R32F, else RGBA8; filter 0 linear, else nearest.
void pfx_tex_alloc(GLuint *texture, int w, int h, int format, int filter);
int pfx_stage_load(int stage);
int postfx_stage_active(int stage, int real);
// Empties a slot: GL objects, shader texts, flags.
void pfx_slot_reset(int stage);
void pfx_mask_wanted_update();
// The next `forced` presents redraw whatever changed.
void gl_present_invalidate(int forced);
void present_set_sharp(int mode, int tex_w, int tex_h, int out_w, int out_h);
void present_set_scanline(int loc_on, int loc_strength, int loc_lines, int loc_scale, int lines, int src_h,
                          int dst_h);
// Context end: every GL object of the post effects is forgotten.
void postfx_release();
// Bloom-class marking of untextured geometry: begin, one pass (mode 1 marks,
// 2 clears) and the geometry state after it.
void bcls_begin();
void bcls_pass(int mode, int additive);
void bcls_end_geo(int blend_mode, int mask_set, int mask_check);
// The bloom-source passes over untextured geometry just drawn in colour;
// `draw` draws it again. Class 1 is 3-D geometry, 0 follows the blend mode,
// -1 clears and then marks (lines).
template <class Draw>
void bcls_geo_passes(int semi, int mask_set, int mask_check, int bloom_class, Draw &&draw) {
    bcls_begin();
    if (semi < 0 && bloom_class != 1) {
        bcls_pass(2, 0);
        draw();
        if (bloom_class == -1) {
            bcls_pass(1, 0);
            draw();
        }
    } else {
        bcls_pass(1, semi == 1 || semi == 3);
        draw();
    }
    bcls_end_geo(semi, mask_set, mask_check);
}

// ---- PGXP depth and seam widening
extern float s_depth_last_avg;
extern u64 s_depth_tris, s_depth_clears, s_seam_tris, s_depth_clear_reason[5];
struct GlPgxpEnv {
    float near_z;   // smallest SZ of a depth-tested triangle
    float tol;      // near bias of the colour pass
    float seam_px;  // seam width in output pixels (mode 1)
    std::string log_path;  // empty: no triangle log
};
const GlPgxpEnv &pgxp_env();
void pgxp_env_reload();
// 1 when a triangle of this semi mode is drawn with the depth test.
int pgxp_tri_depth_mode(int semi);
// The clear rule before a depth-tested triangle; its average SZ.
float depth_before_tri();
// Asks for a depth clear before the next depth-tested triangle.
void pgxp_depth_request_clear(int reason);
// Depth code of a textured vertex (its colour alpha); 1 when z <= 0.
float tex_depth_code(float z, int cp);
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int count);
float pgxp_seam_width();
// Widens the triangle by width; weights[3i..3i+2] are corner i's
// barycentric coordinates in the old triangle. 0 when left unchanged.
int seam_expand(float xs[3], float ys[3], float width, float weights[9]);
// Three floats per vertex at `attributes`, vertices `stride` floats apart,
// weighted by q when given.
void seam_attr(const float weights[9], float *attributes, int stride, const float *q);
void seam_sz(const float weights[9], float z[3]);
// Seam widening, depth code and triangle log of three filled records.
void pgxp_finish_textured(GlTexVertex v[3], int depth_mode, int semi);
// The open triangle log, or null.
std::FILE *pgxp_tri_log();
void pgxp_log_triangle(char letter, int depth_mode, int semi, const float xs[3], const float ys[3]);

// ---- The render thread's recording side, execution and control
// Ring size of the render thread (tests may shrink it before starting).
extern u64 s_rth_ring_bytes;
extern int s_rthm_area[4], s_rthm_scale, s_rthm_base[4], s_rthm_wide_off, s_rthm_wide_w, s_rthm_cur;
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;
extern int s_rth_a0_open;
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
extern int s_interp_enabled, s_interp_suspended;
// Temporal blending inside the present paths: 2 captured, 1 a flip-aware
// VBlank without a new frame.
int interp_capture(GLuint read_fbo, int x, int y, int w, int h, int linear, int force_4_3, int source_path,
                   int origin_x, int origin_y, int changed);
void interp_present_source_interval();
int interp_present_pair(GLuint prev_tex, GLuint cur_tex, float alpha, int blend_mode);
// 1 when blending presents this guest frame instead of the plain path.
int gl_interp_takes_present();
void gl_interp_apply_suspended(int on);
void gl_interp_reset();
void gl_interp_service_presents();
// What the render-pass planner takes from the blending at each plan; the
// accumulators restart at 0.
struct GlInterpWindow {
    double idle_ticks, present_ticks, present_cost_ema;
    u32 intervals;
    double next_present, present_interval, next_frame;
};
GlInterpWindow gl_interp_take_window();
void gl_interp_release();
int gl_interp_source_flip();
double gl_interp_source_hz();
int gl_interp_history();
// The texture index of the previous (0) or the newest (1) frame.
int gl_interp_history_index(int newest);
void gl_interp_phase_range(double *lo, double *hi);
extern u64 s_wide_tri_recoveries;
extern std::atomic<u64> s_rth_presents, s_rth_presents_stale;
// The last present record was skipped because the render thread lagged.
extern int s_rth_prev_skipped;
extern const GpuRenderBackend GL_RT_BACKEND;

// 1 when the calling operation is to be recorded (the whole recording rule).
int rth_recording();
int rth_record_mode();
// The HD-texture note of a type, run where the draws around it run.
void gl_hd_texture_note(int type, int a, int b, int c, int d, int e, int f);
// Fills the emulation-side mirrors from the live state.
void rth_fill_mirrors();

// The kinds of command records.
enum RtCmdKind : u16 {
    RT_SET_SEMI = 1,
    RT_SET_MASK_BITS,
    RT_SET_TEXTURE_WINDOW,
    RT_SET_COLOR_MODULATION,
    RT_SET_PRECISE_TRIANGLE,
    RT_SET_PERSPECTIVE_TRIANGLE,
    RT_FILL_RECT,
    RT_COPY_RECT,
    RT_DRAW_FLAT_TRIANGLE,
    RT_DRAW_GOURAUD_TRIANGLE,
    RT_DRAW_TEXTURED_TRIANGLE,
    RT_DRAW_SHADED_TEXTURED_TRIANGLE,
    RT_DRAW_FLAT_RECT,
    RT_DRAW_TEXTURED_RECT,
    RT_DRAW_TEXTURED_RECT_SCALED,
    RT_DRAW_LINE,
    RT_DRAW_SHADED_LINE,
    RT_VRAM_WRITE,
    RT_VRAM_TRANSFER_IN,
    RT_SET_DRAW_AREA,
    RT_SET_DRAW_OFFSET,
    RT_WIDE_CONFIGURE,
    RT_WIDE_SET_VIEW,
    RT_WIDE_SET_TARGET,
    RT_WIDE_DISABLE_TARGET,
    RT_WIDE_CLEAR,
    RT_WIDE_CLEAR_MARGINS,
    RT_DRAW_PROJECTED_TRIANGLE,
    RT_NOTE_WIDE_TRIANGLE_RECOVERY,
    RT_SET_INTERPOLATION_SUSPENDED,
    RT_PRESENT_VRAM,
    RT_PRESENT_WIDE_FBO,
    RT_RECORD_MODE,
    RT_FBO_PEEK_DEFERRED,
    RT_UNUSED_35,
    RT_INTERNAL_SCALE,
    RT_FRAME_BOUNDARY,
    RT_FG_SOURCE,
    RT_SET_DEPTH_TRIANGLE,
    RT_HD_TEXTURE_NOTE,
    RT_SET_DITHER,
    RT_WIDE_FEEDBACK_RECT,
};
static_assert(RT_WIDE_FEEDBACK_RECT == 42 && RT_PRESENT_VRAM == 31 && RT_FRAME_BOUNDARY == 37);

// The head of a present record; the attached images follow it.
struct RthPresentHead {
    s32 osd_needs_present;
    u32 image_mask;
    s32 widths[4];
    s32 heights[4];
    float slide;
    u32 args[8];
    u32 arg_count;
};
static_assert(sizeof(RthPresentHead) == 80 && offsetof(RthPresentHead, slide) == 40 &&
              offsetof(RthPresentHead, args) == 44 && offsetof(RthPresentHead, arg_count) == 76);

// The overlay images of the present record being executed.
struct RthOverlay {
    s32 active, osd_needs_present;
    const u32 *pixels[4];
    s32 widths[4], heights[4];
    float slide;
};
extern RthOverlay s_rth_ov;

void gl_rth_exec(void *context, const RtCmdHeader *header, const void *payload);
// 1 when committed; 0 when refused (the caller presents directly).
int rth_record_present(int kind, int arg_count, const u32 *args);
void rth_present_payload(int kind, const void *payload);
// Points the overlay images at those a present record carries.
void rth_overlay_take(const void *payload);
// The largest payload a record may carry in the current ring.
u64 rth_payload_limit();

// ---- Render-thread control
extern int s_rthf_want, s_rthf_qok, s_rthf_open, s_rthf_taint, s_rthf_paused, s_rthf_has_q;
extern u64 s_rthf_swap_ns;
// The ring of frames whose GPU times are pending.
extern u64 s_rthf_head, s_rthf_tail;
void gl_rth_ctx(void *user, int on);
void rthf_open();
void rthf_close();
void rthf_pause();
void rthf_resume();
// Render thread: a present record of the current frame; late = the thread lags.
void rth_present_scheduled(int kind, const void *payload);

// ---- Frame generation's present-side bookkeeping (render thread only)
struct FgBufRect {
    s32 x, y, w, h;
};
// One primitive list as the present step sees it; frame generation fills
// the geometry when it closes a list.
struct FgListInfo {
    int valid, wide, x, y, w, h, wide_w, wide_off, scale, linear, force43;
};
extern int s_fg_on, s_fg_method, s_fg_force, s_fg_broken, s_fg_partial;
extern double s_fg_guest_hz, s_fg_refresh_hz;
extern FgBufRect s_fg_buf[4];
extern int s_fg_nbuf, s_fg_cur_buf;
extern int s_fg_last_dx, s_fg_last_dy, s_fg_have_last, s_fg_vblanks, s_fg_flip_vb;
extern u64 s_fg_flips, s_fg_dups;
// A generated frame is being presented (screenshots name it 'g').
extern int s_fg_presenting;
extern FgListInfo s_fg_l[4];
extern int s_fg_cur, s_fg_newer, s_fg_older;
extern int s_fg_pending, s_fg_n, s_fg_k, s_fg_pa, s_fg_pb;
extern u64 s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due;
extern int s_fg_late, s_fg_real_kept, s_fg_capture_real;
extern double s_fg_real_ema, s_fg_real_gpu_ema, s_fg_swap_ema, s_fg_fit_s;
extern u64 s_fg_src_seen;
extern int s_fg_src_valid;
// The payload of a frame-source record: camera-space data of the next triangle.
struct FgFrameSource {
    u32 keys[3];
    s32 screen[6];  // x, y of vertex 0, 1, 2
    s32 cam[9];     // X, Y, Z of vertex 0, 1, 2
    s32 h[3];
};
static_assert(sizeof(FgFrameSource) == 84);
extern FgFrameSource s_fg_src;
// One triangle as recorded, before its list closes.
struct FgRawPrim {
    u32 cmd_index, vertex_hash;
    u32 keys[3];
    float sx[3], sy[3];
    float cam[9], h[3], depth[3];
    s32 area[4];
};
static_assert(sizeof(FgRawPrim) == 30 * 4);
// Drawing state at the start of a recorded frame.
struct FgListState {
    int semi_en, semi_mode, mask_set, mask_check, tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int mod_r, mod_g, mod_b, mod_raw, area_x1, area_y1, area_x2, area_y2, off_x, off_y;
    int wide_current, wide_base, view_enabled, shift, pad_left, pad_right, flat_backdrop, viewport_w, full_bg;
};
// The recorded content of one real frame; s_fg_l holds its presentation facts.
struct FgList {
    u8 *stream;
    u32 used, capacity;
    u32 *offsets;
    u32 offset_count, offset_capacity;
    FgPrimList prims;
    s32 *prim_of;
    u32 prim_of_capacity;
    FgListState start;
};
extern FgList s_fg_list[4];
extern FgRawPrim *s_fg_raw;
extern u32 s_fg_raw_count, s_fg_raw_capacity;
extern int s_fg_pc_valid, s_fg_dz_valid;
extern s32 s_fg_pc[6];
extern float s_fg_dz[3];
// The recording hook of the command executor; 1 when the record is consumed.
int fg_record_command(u32 kind, u32 flags, const u8 *payload, u32 payload_len);
void fg_list_open();
// Closes the current list: it becomes the newer one.
void fg_rotate();
extern u64 s_fg_ignored_late, s_fg_ignored_bp, s_fg_trip_behind, s_fg_flushed, s_fg_skipped_plan, s_fg_np_held,
    s_fg_np_room, s_fg_np_brk, s_fg_np_stale, s_fg_rejected;
extern int s_fg_last_n, s_fg_last_slots;
extern const char *s_fg_noplan_why;
extern const char *s_fg_reject_why;
extern char s_fg_size_why[96];
// The step of a present record with frame generation on; late = the thread lags.
void fg_present_step(int kind, const void *payload, int late);
// Settles a running plan when the context leaves the render thread.
void fg_settle_plan();
// Per-run reset of the present-side bookkeeping.
void fg_present_reset();

// ---- Generated frames (render thread only)
extern FgBreaker s_fg_brk;
extern FgCeiling s_fg_ceil;
extern FgCostEstimator s_fg_cost;
extern int s_fg_brk_init, s_fg_ceil_init, s_fg_cost_init;
extern int s_fg_replay_objects_only, s_fg_reprojected_now, s_fg_src_older;
extern u64 s_fg_last_gen_ns;
extern double s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, s_fg_match_ms;
extern u64 s_fg_generated, s_fg_real_presents, s_fg_skip_unplaced, s_fg_end_ahead, s_fg_end_bp, s_fg_end_phase;
extern u32 s_fg_trips_late, s_fg_trips_backed;
extern const char *s_fg_last_trip;
// The camera fit of the running series and its per-vertex classes.
extern FgCamFit s_fg_fit;
extern std::vector<FgVertPlace> s_fg_places;
// The present record of the held real frame.
extern std::vector<u8> s_fg_real_p;
extern GLuint s_fg_gen_tex, s_fg_gen_rb, s_fg_gen_fbo;
extern int s_fg_gen_scale;
u64 fg_tick(void *user, u64 now_ns);
void fg_run_reset();
void fg_present_real();
void fg_trip(const char *reason);
// Sets the breaker up for the current method when it was set up for another.
void fg_breaker_ready();
int fg_surfaces_ensure(int wide);
void fg_surfaces_free();
// Every GL object of frame generation deleted while the context exists, every
// name forgotten and no series left, so that a later context starts afresh.
void fg_release_gl();
void fg_surface_warm(GLuint framebuffer);
void fg_blit2(GLuint from, GLuint to, int sx, int sy, int tx, int ty, int w, int h);
// A nearest-filtered, edge-clamped texture without contents.
GLuint fg_texture(int w, int h, GLenum internal_format, GLenum format, GLenum type);
// Copies the composed window into the real-frame capture; 1 when kept.
int fg_capture_window();
// Takes the finished GPU timer queries into the cost estimator.
void fg_collect_costs(double budget);
double fg_cost_average();
u64 fg_hold_until();
const char *fg_last_hold();
void fg_apply_list_state(const FgListState &state);
// Present the VRAM rectangle or a wide surface even when nothing changed since the last present.
void gl_present_vram_again(int x, int y, int width, int height, int linear, int force43);
void gl_present_wide_again(int key, int y, int height, int linear);
// Places the source list at phase for the series; 0 when positions cannot be held.
int fg_place_probe(int list, float phase);
void fg_replay(int other, int list, double t, GLuint wide_target);
// The uncovered margins per view the last redraw's placement left.
const FgMargins &fg_replay_margins();
// Runs one recorded command kind as the command executor does.
void rth_exec_kind(u32 kind, const u8 *payload, u32 len);

// ---- Depth reprojection (render thread only)
extern GLuint s_rp_zprog, s_rp_wprog, s_rp_rprog;
extern u64 s_rp_frames, s_rp_fallback, s_rp_older_frames;
extern u32 s_rp_zn;
extern double s_rp_t_z, s_rp_t_w;
extern float s_rp_pzs_last;
extern u8 *s_rp_needle;
extern u32 s_rp_needle_n;
extern int s_rp_ls_li[2], s_rp_ls_S[2], s_rp_ls_w[2], s_rp_ls_h[2], s_rp_ls_new;
int rp_resources();
void rp_free();
int fg_reproject(int a, int b, double t, GLuint dst_fbo, int x0, int y0, int w, int h, float ox, int S);
float rp_pz_scale(const FgPrimList *list);
int rp_is_car(const FgPrimList *prims, u32 index);
int rp_push_quad(float x0, float y0, float x1, float y1);
// Reads texel (x, y) of list a's (0) or list b's (1) tag buffer; 0 when absent.
int rp_tag_texel(int list_b, int x, int y, float out[4]);
// Captures the displayed area of list's real frame into a source slot.
void fg_capture_live(int list);

// Helpers the renderer's files share.
inline constexpr int VRAM_W = 1024;
inline constexpr int VRAM_H = 512;
inline constexpr u64 MIB = u64(1) << 20;

// The common switch rule: set, non-empty and not beginning with "0".
inline bool env_on(const char *name) {
    const char *value = std::getenv(name);
    return value && value[0] != '\0' && value[0] != '0';
}

// One line on stdout, flushed at once.
template <class... Args>
void say(fmt::format_string<Args...> format, Args &&...args) {
    fmt::print(format, std::forward<Args>(args)...);
    std::fflush(stdout);
}

// The CPU's copy of VRAM is the one to trust.
inline bool cpu_is_authority() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }
// The primitive's blend mode, -1 for opaque.
inline int prim_semi() { return s_semi_en ? s_semi_mode : -1; }

// ---- Widescreen surfaces: one wider picture per display buffer at the
// internal scale. The software rasteriser's surfaces carry the same names in
// the GPU library, so these live in a namespace of their own.
inline constexpr int GL_WIDE_SLOTS = 4;
namespace glw {
extern int g_wide_w, g_wide_off, g_wide_cur_base;
extern GLuint g_wide_cur;
}  // namespace glw
using glw::g_wide_cur;
using glw::g_wide_cur_base;
using glw::g_wide_off;
using glw::g_wide_w;
extern GLuint s_wide_tex[GL_WIDE_SLOTS], s_wide_rb[GL_WIDE_SLOTS], s_wide_fbo[GL_WIDE_SLOTS];
extern int s_wide_as[GL_WIDE_SLOTS];
// The stencil dirty boxes: surface columns, native rows, half-open.
extern int s_wst_x0[GL_WIDE_SLOTS], s_wst_y0[GL_WIDE_SLOTS], s_wst_x1[GL_WIDE_SLOTS], s_wst_y1[GL_WIDE_SLOTS];
extern int s_dyn_wide_y0[GL_WIDE_SLOTS], s_dyn_wide_y1[GL_WIDE_SLOTS];
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
extern int s_wide_refused_logged, s_wide_fast, s_wide_suppress, s_bd_gate, s_hq_depth_cur;
extern u64 s_cw_wide_cfgs, s_cw_wide_sets, s_cw_wide_clears, s_cw_fbo_creates, s_bdg_applied;
extern u64 s_wst_rebuilds, s_wst_px, s_wst_deferred;
extern double s_cw_wide_ms;
extern GLuint s_fb_prog;
inline bool wide_surface_current() { return g_wide_cur != 0; }
int wide_alloc_surface(int scale, GLuint *out_tex, GLuint *out_rb, GLuint *out_fbo);
GLuint wide_fbo_for(int base);
void wide_free_all();
// The slot of a framebuffer, -1 when it is none of the surfaces.
int wide_slot_of(GLuint framebuffer);
// The display start a slot belongs to, -1 when free.
int wide_slot_base(int slot);
// The slot holding the surface of a display start, -1 when none is allocated.
int wide_slot_of_base(int base);
// Forgets a slot whose objects are already deleted.
void wide_release_slot(int slot);
// Context creation and shutdown: every slot free, the geometry cleared.
void wide_reset();
// Fast composition applies: the switch, no split viewport, no full
// background composite and no manual view.
int wide_fast_applies();
int mirror_x_center_only(int x0, int x1);
int wide_queue_on();
// The x translation of the current target.
inline int wide_xoff() { return g_wide_off + s_view_shift - g_wide_cur_base; }
void wide_target_begin(int x_translation, GLint loc_xoff, GLint loc_xhalf);
void wide_target_end(GLint loc_xoff, GLint loc_xhalf);
void wide_band_scissor_x(int x, int width);
void wide_bd_scale(int gate, float *scale, float *centre);
void wide_set_bd_scale(GLint loc_xscale, GLint loc_xcenter);
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_rebuild(int slot, int fast);
void wide_stencil_ready();
// PSX_GL_WIDE_STENCIL_FULL: whole-surface stencil rebuilds.
int wide_stencil_full();
// Adds a batch's box (native pixels) mapped to the target to its dirty box.
void wide_dirty_batch(float min_x, float min_y, float max_x, float max_y, int gate);
void wide_blit_center(GLuint target, int base);
int hiw_enqueue_geo(const void *vertices, int count, int semi, int mask_set, int to_target, int gate, int bloom);
void hiw_wide_set(GlHqRecord *record, int gate);
// Replays one queued record into the bound framebuffer.
void hiw_draw_record(const GlHqRecord &record);
// The render thread's mirror of the slot choice for a display start.
int rthm_reserve(int base);
