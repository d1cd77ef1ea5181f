// The textured batch and the textured primitives that feed it: sprites and
// triangles prepared into ready-to-draw vertices, batched by draw state and
// drawn with the textured program in the passes their semi-transparency and
// mask bits need.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

#include "gl_batch_policy_select.h"
#include "gl_internal.h"
#include "sw_renderer.h"

// Turns textured primitives into vertices in s_tb and draws them a batch at a time. A slot goes
// through textured_draw, which picks GPU, software or both; a rectangle is split in two, and
// gpu_textured_triangle builds three vertices and a TexKey for append. append flushes first if the
// key does not fit, and flush_tex_batch_impl draws the batch into the main target and then hands
// it to tex_wide_pass. s_mask_check is read at draw time and not kept with the batch, so waiting
// vertices must be flushed before it changes.
GlTexVertex s_tb[GL_TB_MAX];
// s_tb_n counts vertices, three to a triangle. The other values come from the first triangle of a
// batch and are kept through its drawing.
int s_tb_n = 0, s_tb_semi = -1, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_depth = 0, s_tb_b3d = 0,
    s_tb_bank_live_clut = 0;
int s_tb_twin[4] = {};
GLuint s_tb_bank_tex = 0, s_tb_hd_tex = 0;
// s_batch_reason is indexed by what break_reason returns; slot 6 counts the batches flushed
// because the buffer was full.
u64 s_batch_total = 0, s_batch_reason[8] = {}, s_scene_prims_tex = 0;
u64 s_cw_batches = 0;
// Depth of nested flushes, so that only the outermost adds its time to s_cw_flush_ms.
int s_cw_flush_depth = 0;
double s_cw_flush_ms = 0.0;
int s_prim_rect = 0, s_tex_lod = 0, s_twin_batching = 0;
float s_projected_u[3] = {}, s_projected_v[3] = {};

namespace {

// Stencil of a colour pass: with mask check only pixels whose bit 0 is
// clear pass, and a written mask bit flips it on; without, bit 0 takes the
// written mask bit.
void pass_stencil(int mask_check, int writes_mask) {
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    if (mask_check) {
        // The reference is 0, so REPLACE would leave the bit clear; INVERT under write mask 1
        // turns a passing 0 into 1.
        p_glStencilFunc(GL_EQUAL, 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, writes_mask ? GL_INVERT : GL_KEEP);
    } else {
        p_glStencilFunc(GL_ALWAYS, writes_mask ? 1 : 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// A range inside one 256-texel block keeps its texels; one across a block
// boundary may reach any.
void limit_pair(int lo, int hi, int *out_lo, int *out_hi) {
    // 10 to 200 stays as it is and 256 to 300 becomes 0 to 44, but 250 to 260 crosses a boundary
    // and becomes 0 to 255.
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

// b lies one past the last texel in the direction of travel: 16 to 32 gives 16 to 31, and the
// mirrored 32 to 16 gives 17 to 32. Equal ends keep their one texel.
void rect_axis(int a, int b, int *lo, int *hi) {
    int l = std::min(a, b), h = std::max(a, b);
    if (b - a > 0 && l < h)
        --h;
    else if (b - a < 0 && l < h)
        ++l;
    limit_pair(l, h, lo, hi);
}

// The gradient sign along the one screen axis the texel axis follows; 0
// when it follows both or neither.
s64 axis_gradient(s64 along_x, s64 along_y) {
    if (along_x == 0) return along_y;
    if (along_y == 0) return along_x;
    return 0;
}

// Packs the four window values five bits apart. With values below 32 the word needs 20 bits, so it
// passes through a vertex's float field without loss.
u32 window_word() { return u32(s_tw_mask_x) | u32(s_tw_mask_y) << 5 | u32(s_tw_off_x) << 10 | u32(s_tw_off_y) << 15; }

void flush_tex_at(int site) {
    batch_site_note_half(GL_HALF_TEXTURED, site);
    flush_tex_batch_impl();
}

// The keys a primitive brings to the batch.
struct TexKey {
    // semi is the class answered by gl_batch_classify, not the triangle's own mode, which travels
    // in its vertices. solo asks for a batch with no other triangle in it.
    int semi, solo, mask, filter, gate, depth, b3d, twin[4], live_clut;
    GLuint bank_tex, hd_tex;
};

// The reason a non-empty batch cannot take the primitive, or -1.
int break_reason(const TexKey &k) {
    // Textures are bound once for a whole batch, so a change of one is a break. The checks run in
    // a fixed order, and the first difference gives the number that is counted.
    if (s_tb_bank_tex != k.bank_tex || s_tb_bank_live_clut != k.live_clut || s_tb_hd_tex != k.hd_tex || k.solo)
        return 0;
    if (s_tb_semi != k.semi) return 1;
    if (s_tb_mask != k.mask) return 2;
    // Each vertex carries its own filter, so triangles with different filters can share a batch
    // while mask check is off.
    if (s_mask_check && s_tb_filter != k.filter) return 3;
    if (s_tb_gate != k.gate) return 4;
    if ((s_mask_check || !s_twin_batching) && !std::equal(k.twin, k.twin + 4, s_tb_twin)) return 5;
    if (s_tb_depth != k.depth) return 7;
    return -1;
}

void append(const GlTexVertex v[3], const TexKey &k) {
    if (s_tb_n > 0) {
        const int reason = break_reason(k);
        if (reason >= 0) {
            ++s_batch_reason[reason];
            flush_tex_at(4998);
        }
    }
    if (s_tb_n > GL_TB_MAX - 3) {
        ++s_batch_reason[6];
        flush_tex_at(5000);
    }
    // Either flush above leaves s_tb_n at 0, so the triangle then starts a new batch. Its key must
    // be stored after the flush, which still draws with the old values.
    if (s_tb_n == 0) {
        s_tb_semi = k.semi;
        s_tb_mask = k.mask;
        s_tb_filter = k.filter;
        s_tb_gate = k.gate;
        s_tb_depth = k.depth;
        s_tb_b3d = k.b3d;
        std::copy(k.twin, k.twin + 4, s_tb_twin);
        s_tb_bank_tex = k.bank_tex;
        s_tb_bank_live_clut = k.live_clut;
        s_tb_hd_tex = k.hd_tex;
    }
    std::copy(v, v + 3, s_tb + s_tb_n);
    s_tb_n += 3;
    // break_reason has already sent off any batch waiting before a solo triangle; this flush keeps
    // later ones out.
    if (k.solo) flush_tex_at(5060);
}

// The draw authority rule in the textured order: under HD native authority
// the GPU draws before the software rasteriser.
template <class Sw, class Gpu>
void textured_draw(Sw &&software, Gpu &&gpu) {
    const int route = gl_draw_route();
    if (!(route & GL_ROUTE_GPU)) {
        gl_software_step(software);
        return;
    }
    const bool both = (route & GL_ROUTE_SOFTWARE) != 0;
    if (both && !s_hd_native_authority) gl_software_step(software);
    gpu();
    if (both && s_hd_native_authority) gl_software_step(software);
}

void modulation_colours(float colours[9]) {
    for (int i = 0; i < 3; ++i) {
        colours[3 * i] = float(s_mod_r) / 255.0f;
        colours[3 * i + 1] = float(s_mod_g) / 255.0f;
        colours[3 * i + 2] = float(s_mod_b) / 255.0f;
    }
}

}  // namespace

// ---- Sampling limits

void gl_rect_limits(int ua, int va, int ub, int vb, int limits[4]) {
    rect_axis(ua, ub, &limits[0], &limits[2]);
    rect_axis(va, vb, &limits[1], &limits[3]);
}

// Finds the texel range a triangle may sample and how far its coordinates must shift. d is twice
// the signed area, and along_x and along_y give d times the gradient, so signs suffice and nothing
// is divided. For (0,0), (16,0), (0,16) with u 0, 16, 0, along_x is 256 and along_y 0: u rises and
// its range is 0 to 15. With u 16, 0, 16 it falls, the range is 1 to 16 and shift_u is 1.
void gl_triangle_limits(const int xs[3], const int ys[3], const int us[3], const int vs[3], int perspective,
                        int limits[4], int *shift_u, int *shift_v) {
    int u_lo = std::min({us[0], us[1], us[2]}), u_hi = std::max({us[0], us[1], us[2]});
    int v_lo = std::min({vs[0], vs[1], vs[2]}), v_hi = std::max({vs[0], vs[1], vs[2]});
    *shift_u = *shift_v = 0;
    // Under perspective the gradient varies over the triangle, so the full range is kept and
    // nothing shifts.
    if (!perspective) {
        const s64 x0 = xs[0], x1 = xs[1], x2 = xs[2], y0 = ys[0], y1 = ys[1], y2 = ys[2];
        const s64 d = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        auto along_x = [&](const int *t) {
            return s64(t[0]) * (y1 - y2) + s64(t[1]) * (y2 - y0) + s64(t[2]) * (y0 - y1);
        };
        auto along_y = [&](const int *t) {
            return s64(t[0]) * (x2 - x1) + s64(t[1]) * (x0 - x2) + s64(t[2]) * (x1 - x0);
        };
        s64 gu = axis_gradient(along_x(us), along_y(us)), gv = axis_gradient(along_x(vs), along_y(vs));
        // A triangle wound the other way has a negative d, which flips both signs; one without
        // area has no direction at all.
        if (d < 0) {
            gu = -gu;
            gv = -gv;
        } else if (d == 0) {
            gu = gv = 0;
        }
        // The far texel of an axis-aligned mapping is never reached; a
        // falling axis samples one texel up from its pixel centres.
        if (gu > 0 && u_lo < u_hi) --u_hi;
        if (gu < 0 && u_lo < u_hi) ++u_lo;
        if (gv > 0 && v_lo < v_hi) --v_hi;
        if (gv < 0 && v_lo < v_hi) ++v_lo;
        *shift_u = gu < 0;
        *shift_v = gv < 0;
    }
    limit_pair(u_lo, u_hi, &limits[0], &limits[2]);
    limit_pair(v_lo, v_hi, &limits[1], &limits[3]);
}

// ---- Passes

namespace {

// Blend key 4 in one pass through the dual-source blend; a set mask bit goes
// to stencil bit 0.
void dual_source_blend_state(int mask_set) {
    p_glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // The target's colour is scaled by the alpha of the second output: 0 replaces it with the
    // source, 1 adds the two. The alpha channel takes the source's value as it is, and a later
    // stencil rebuild reads it as the mask bit.
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (mask_set) {
        p_glEnable(GL_STENCIL_TEST);
        p_glStencilMask(1);
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        p_glDisable(GL_STENCIL_TEST);
    }
}

// Draws the batch in the passes its key needs: a negative key is opaque and takes one colour pass,
// key 4 without mask check takes one blended pass, and the rest take an unblended pass and then a
// blended one. Where bit 0 may end up different from the alpha written, s_stencil_valid is cleared
// on request, so that the stencil is rebuilt when mask check goes on.
void tex_colour_passes(int count, int key, int mask_set, int mask_check, int invalidate_stencil) {
    p_glUniform1i(s_uSemimode, key < 0 ? 0 : key);
    auto draw = [count](int pass) {
        p_glUniform1i(s_uSemipass, pass);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
    };
    if (key < 0) {
        p_glDisable(GL_BLEND);
        pass_stencil(mask_check, mask_set);
        draw(0);
        if (mask_check) {
            // Only STP texels reach the stencil: their mask bit is set too.
            p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            // If mask_set was on, the first pass has already flipped these bits; the test for 0
            // keeps them from being flipped back.
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            draw(2);
            p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!mask_set && invalidate_stencil) {
            // STP texels wrote alpha 1 over stencil 0.
            s_stencil_valid = 0;
        }
        return;
    }
    if (key == 4 && !mask_check) {
        dual_source_blend_state(mask_set);
        draw(0);
        if (!mask_set && invalidate_stencil) s_stencil_valid = 0;
        return;
    }
    p_glDisable(GL_BLEND);
    pass_stencil(mask_check, mask_set);
    draw(1);
    apply_psx_blend(key);
    // This pass draws STP texels, whose mask bit is set, so the stencil takes 1 whatever mask_set
    // says.
    pass_stencil(mask_check, 1);
    draw(2);
}

// Bloom-class marking into stencil bit 1, then the state of the last colour pass again.
void tex_bloom_passes(int count, int key, int mask_set, int mask_check, int b3d) {
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDisable(GL_BLEND);
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    auto pass = [count](int mode) {
        p_glStencilFunc(GL_ALWAYS, mode == 1 ? 2 : 0, 0xFF);
        p_glUniform1i(s_tex_uBcls, mode);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
    };
    // Mode 1 writes 2 and mode 2 writes 0. A b3d of 1 or 0 needs just one of them; another value
    // runs both, with mode 1 last so that its mark wins where they overlap.
    if (b3d != 1) pass(2);
    if (b3d != 0) pass(1);
    p_glUniform1i(s_tex_uBcls, 0);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The callers go on to depth_restore_ex with the same vertices, so blend, stencil and pass
    // number must be those of the last colour pass.
    if (key < 0) {
        p_glDisable(GL_BLEND);
        pass_stencil(mask_check, mask_set);
        if (mask_check) {
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        }
        p_glUniform1i(s_uSemipass, mask_check ? 2 : 0);
    } else if (key == 4 && !mask_check) {
        dual_source_blend_state(mask_set);
        p_glUniform1i(s_uSemipass, 0);
    } else {
        apply_psx_blend(key);
        pass_stencil(mask_check, 1);
        p_glUniform1i(s_uSemipass, 2);
    }
}

}  // namespace

void tex_draw_passes_ex(int count, int key, int mask_set, int mask_check, int invalidate_stencil, int b3d) {
    tex_colour_passes(count, key, mask_set, mask_check, invalidate_stencil);
    if (s_bcls_on && !s_fg_drawing) tex_bloom_passes(count, key, mask_set, mask_check, b3d);
}

// ---- The batch

void bind_textured_resources(GLuint vram_texture, GLuint palette_texture, GLuint hd_texture) {
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, vram_texture);
    p_glUniform1i(s_uVram, 0);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, palette_texture);
    p_glUniform1i(s_uPalette, 1);
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_2D, hd_texture ? hd_texture : s_up_tex);
    p_glUniform1i(s_uHdTexture, 2);
    p_glActiveTexture(GL_TEXTURE0);
}

namespace {

// The widescreen pass of the batch just drawn, its program, textures and
// vertex buffer still bound.
void tex_wide_pass(int n, GLuint tex0, GLuint tex1) {
    const int semi = s_tb_semi, mask = s_tb_mask, gate = s_tb_gate, depth = s_tb_depth;
    auto queue = [&](int to_target) {
        GlHqRecord *r = hiw_enqueue(1, s_tb, n, int(sizeof(GlTexVertex) / 4));
        if (!r) {
            // The batch will now be drawn directly, so the records already queued are replayed
            // first to keep the order.
            gl_draw_queue_replay();
            return false;
        }
        r->semi_key = u8(semi < 0 ? 0x80 : semi & 0x7F);
        r->mask_set = u8(mask ? 1 : 0);
        r->tex0 = tex0, r->tex1 = tex1, r->hd = s_tb_hd_tex;
        r->depth = u8(depth);
        r->bloom = s8(s_tb_b3d);
        if (to_target) hiw_wide_set(r, gate);
        return true;
    };
    auto window_only = [&] { hiw_queue_batch(1, s_tb, n, semi, mask, tex0, tex1, s_tb_hd_tex, depth, s_tb_b3d); };
    if (!g_wide_cur || s_ws_ablate == 1) return window_only();
    float x0 = s_tb[0].x, x1 = x0, y0 = s_tb[0].y, y1 = y0;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, s_tb[i].x), x1 = std::max(x1, s_tb[i].x);
        y0 = std::min(y0, s_tb[i].y), y1 = std::max(y1, s_tb[i].y);
    }
    if (gate == 0 && mirror_x_center_only(int(std::floor(x0)), int(std::ceil(x1)))) return window_only();
    if (!s_mask_check) wide_dirty_batch(x0, y0, x1, y1, gate);
    if (s_hiw && s_hiw_tiles > 0) {
        if (queue(1)) return;
    } else if (wide_queue_on() && !s_hiw && s_ws_ablate == 0) {
        if (queue(1)) return;
    }
    s_bd_gate = gate;
    gl_perf_mirror_begin();
    wide_target_begin(wide_xoff(), s_tex_uXoff, s_tex_uXhalf);
    wide_set_bd_scale(s_tex_uXscale, s_tex_uXcenter);
    depth_apply_ex(depth, 1);
    // invalidate_stencil is 0 because s_stencil_valid speaks for the main target, while this draw
    // goes to a wide one.
    if (s_ws_ablate != 2) tex_draw_passes_ex(n, semi, mask, s_mask_check, 0, s_tb_b3d);
    depth_restore_ex(depth, 1, n);
    // The main pass does not set these two uniforms, so they must be back at 1 and 0 before the
    // next batch.
    p_glUniform1f(s_tex_uXscale, 1.0f);
    p_glUniform1f(s_tex_uXcenter, 0.0f);
    wide_target_end(s_tex_uXoff, s_tex_uXhalf);
    gl_perf_mirror_end();
}

}  // namespace

void flush_tex_batch_impl() {
    const int n = s_tb_n;
    // Emptied before drawing, so a flush nested in the calls below finds no batch and returns. The
    // vertices in s_tb are still read until the wide pass is over.
    s_tb_n = 0;
    if (n == 0 || !s_raster_ok) return;
    wide_stencil_ready();
    static u64 frequency = 0;
    if (frequency == 0) frequency = std::max<u64>(SDL_GetPerformanceFrequency(), 1);
    const u64 start = SDL_GetPerformanceCounter();
    ++s_cw_batches;
    ++s_cw_flush_depth;
    ++s_batch_total;

    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, s * VRAM_W, s * VRAM_H);
    p_glEnable(GL_SCISSOR_TEST);
    hr_begin();
    p_glUseProgram(s_tex_prog);
    if (s_tb_bank_tex)
        bind_textured_resources(s_tb_bank_tex, s_tb_bank_live_clut ? s_raw_tex : s_tb_bank_tex, s_tb_hd_tex);
    else
        bind_textured_resources(s_raw_tex, s_raw_tex, s_tb_hd_tex);
    p_glUniform1i(s_uMaskset, s_tb_mask);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(std::size_t(n) * sizeof(GlTexVertex)), s_tb, GL_STREAM_DRAW);
    depth_apply_ex(s_tb_depth, 1);
    tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1, s_tb_b3d);
    depth_restore_ex(s_tb_depth, 1, n);
    // The same choice of textures as bound above, by name for queued draws: a bank with a live
    // CLUT still takes its palette from s_raw_tex.
    const GLuint tex0 = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
    const GLuint tex1 = s_tb_bank_tex ? (s_tb_bank_live_clut ? s_raw_tex : s_tb_bank_tex) : s_raw_tex;
    tex_wide_pass(n, tex0, tex1);
    gl_restore_draw_state();

    if (--s_cw_flush_depth == 0)
        s_cw_flush_ms += double(SDL_GetPerformanceCounter() - start) * 1000.0 / double(frequency);
}

// ---- Primitives

void gpu_textured_rect(int x, int y, int w, int h, int ua, int va, int ub, int vb, u16 clut_x, u16 clut_y, u16 page,
                       int semi) {
    int limits[4];
    // The limits come from the unshifted ends. For 32 to 16 over 16 pixels they are 17 to 32;
    // after the shift below the ends are 33 and 17, and the pixel centres run from 32.5 down to
    // 17.5, inside those texels.
    gl_rect_limits(ua, va, ub, vb, limits);
    // A mirrored axis samples from one texel further along.
    if (ub < ua) {
        ++ua;
        ++ub;
    }
    if (vb < va) {
        ++va;
        ++vb;
    }
    float colours[9];
    modulation_colours(colours);
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, uA[3] = {ua, ub, ua}, vA[3] = {va, va, vb};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, uB[3] = {ub, ua, ub}, vB[3] = {va, vb, vb};
    // Both halves get the limits of the whole rectangle, which also keeps gl_triangle_limits from
    // shifting the coordinates a second time.
    gpu_textured_triangle(xa, ya, uA, vA, colours, page, clut_x, clut_y, s_mod_raw, semi, limits);
    gpu_textured_triangle(xb, yb, uB, vB, colours, page, clut_x, clut_y, s_mod_raw, semi, limits);
}

void gpu_textured_triangle(const int xs[3], const int ys[3], const int us_in[3], const int vs_in[3],
                           const float colours[9], u16 page, u16 clut_x, u16 clut_y, int raw, int semi,
                           const int *limits_in) {
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    const GLuint bank_tex = s_selected_bank_tex;
    // A rectangle is never placed by the one-shot data of a triangle.
    const int precise = s_pc_valid && !s_prim_rect;
    const int perspective = s_pq_valid && !s_prim_rect;
    const int projected = s_projected_uv_valid && !s_prim_rect;

    const int dither = s_dither_mode && s_dither_bit && !raw && !s_prim_rect;
    int filter = 0;
    if (!bank_tex) {
        const bool three_d = (precise || perspective) && (!limits_in || projected);
        // Bank textures stay at filter 0. A 3D triangle takes s_tex_filter, plus 16 with LOD, so 2
        // becomes 18; in 2D a filter of 2 falls back to 0.
        filter = three_d ? s_tex_filter + (s_tex_lod ? 16 : 0) : (s_tex_filter == 2 ? 0 : s_tex_filter);
    }
    int limits[4];
    if (limits_in) {
        std::copy(limits_in, limits_in + 4, limits);
    } else {
        int shift_u = 0, shift_v = 0;
        gl_triangle_limits(xs, ys, us, vs, perspective, limits, &shift_u, &shift_v);
        for (int i = 0; i < 3; ++i) {
            us[i] += shift_u;
            vs[i] += shift_v;
        }
    }

    ++s_scene_prims_tex;
    // Page 0x0115 gives page_x 320, page_y 256 and depth 2; a depth of 3 is taken as 2.
    const int page_x = (page & 15) * 64, page_y = (page & 0x10) ? 256 : 0;
    const int depth = std::min((page >> 7) & 3, 2);

    // Sampled VRAM must hold what earlier draws wrote.
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
    // Without a bank both page and palette are read from VRAM; a bank with a live CLUT reads only
    // the palette there, hence the -1 for the page, and another bank reads nothing.
    if (s_pack_dirty.valid) {
        if (!bank_tex)
            flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
        else if (s_selected_bank_live_clut)
            flush_pack_if_sampling(-1, page_y, depth, clut_x, clut_y);
    }

    const u32 twin = window_word();
    float hd[5] = {};
    GLuint hd_tex = 0;
    if (s_hd_native_authority && !bank_tex)
        hd_tex = gl_hd_draw_texture(page, clut_x, clut_y, limits, twin, semi >= 0, hd);

    int x0 = std::min({xs[0], xs[1], xs[2]}), x1 = std::max({xs[0], xs[1], xs[2]});
    int y0 = std::min({ys[0], ys[1], ys[2]}), y1 = std::max({ys[0], ys[1], ys[2]});
    // Exact positions can lie a fraction past the whole-number ones, so the marked area grows by
    // one pixel.
    if (precise) {
        ++x1;
        ++y1;
    }
    x0 = std::max(x0, s_area_x1);
    y0 = std::max(y0, s_area_y1);
    x1 = std::min(x1, s_area_x2);
    y1 = std::min(y1, s_area_y2);
    ++s_scene_prims;
    gl_mark_drawn(std::max(x0, 0), std::max(y0, 0), std::min(x1, VRAM_W - 1), std::min(y1, VRAM_H - 1));
    coh_record(5, x0, y0, x1, y1);

    // A waiting flat batch was issued earlier and must be drawn first.
    gl_break_flat(4965);
    const int depth_mode = s_prim_rect ? 0 : pgxp_tri_depth_mode(semi);
    if (depth_mode) depth_before_tri();
    const u64 answer =
        gl_batch_classify(semi, s_mask_check, mod_texture_bank_batchable(bank_tex != 0, s_mask_check, semi));
    const float fx[3] = {float(xs[0]), float(xs[1]), float(xs[2])};
    TexKey key{gl_batch_answer_class(answer),
               gl_batch_answer_isolate(answer),
               s_mask_set,
               filter,
               bd_prim_gate(fx, 1),
               depth_mode,
               s_bcls_on && s_pc_valid && s_pz_valid,
               {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y},
               bank_tex ? s_selected_bank_live_clut : 0,
               bank_tex,
               hd_tex};

    GlTexVertex v[3];
    // 0 means opaque, a mode is stored plus 1, and dithering adds 8: mode 2 with dither gives 11.
    const float semi_field = float((semi < 0 ? 0 : semi + 1) + (dither ? 8 : 0));
    for (int i = 0; i < 3; ++i) {
        GlTexVertex &t = v[i];
        t.x = precise ? s_pc_x[i] : float(xs[i]);
        t.y = precise ? s_pc_y[i] : float(ys[i]);
        t.u = projected ? s_projected_u[i] : float(us[i]);
        t.v = projected ? s_projected_v[i] : float(vs[i]);
        t.r = colours[3 * i];
        t.g = colours[3 * i + 1];
        t.b = colours[3 * i + 2];
        t.a = 1.0f;
        t.page_x = float(page_x);
        t.page_y = float(page_y);
        t.clut_x = float(clut_x);
        t.clut_y = float(clut_y);
        t.depth = float(depth);
        t.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k) t.limits[k] = float(limits[k]);
        t.semi = semi_field;
        t.q = perspective ? s_pq[i] : 0.0f;
        t.twin = float(twin);
        for (int k = 0; k < 4; ++k) t.hd_source[k] = hd[k];
        t.hd_mode = hd[4];
        t.filter = float(filter);
    }
    pgxp_finish_textured(v, depth_mode, semi);
    append(v, key);
}

// ---- The textured slots

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    textured_draw(
        [&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            float colours[9];
            modulation_colours(colours);
            gpu_textured_triangle(xs, ys, us, vs, colours, texpage, clut_x, clut_y, s_mod_raw, prim_semi(), nullptr);
        });
    // Runs after either route, since the one-shot data belongs to this triangle and must not reach
    // the next.
    gl_clear_triangle_flags();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                       int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                       int raw) {
    textured_draw(
        [&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                             texpage, raw);
        },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            // Red is the low byte: 0x00FF8040 gives 64, 128 and 255, each divided by 255.
            const u32 cs[3] = {c0, c1, c2};
            float colours[9];
            for (int i = 0; i < 3; ++i)
                for (int ch = 0; ch < 3; ++ch) colours[3 * i + ch] = float((cs[i] >> (8 * ch)) & 0xFF) / 255.0f;
            gpu_textured_triangle(xs, ys, us, vs, colours, texpage, clut_x, clut_y, raw, prim_semi(), nullptr);
        });
    gl_clear_triangle_flags();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
    textured_draw([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); },
                  [&] {
                      // Makes gpu_textured_triangle ignore the one-shot data and leave out
                      // dithering and depth. It has to be 0 again before a triangle slot draws.
                      s_prim_rect = 1;
                      if (w > 0 && h > 0)
                          gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage, prim_semi());
                      s_prim_rect = 0;
                  });
}

// Unlike in the plain rectangle, the texel ends do not depend on w and h, so the texture can
// stretch, and u1 below u0 or v1 below v0 mirrors it.
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                   u16 texpage) {
    textured_draw([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); },
                  [&] {
                      s_prim_rect = 1;
                      // An empty rectangle adds no triangles here, while the software step gets
                      // the call whatever its size.
                      if (w > 0 && h > 0)
                          gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, prim_semi());
                      s_prim_rect = 0;
                  });
}
