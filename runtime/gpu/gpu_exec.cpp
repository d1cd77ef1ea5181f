// GP0 command decoding: every complete command becomes GPU state or calls of
// the renderer facade. The widescreen layer is asked at fixed points; while it
// is not attached each of its answers is "no change".
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gpu.h"
#include "gpu_calls.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "mod_memory.h"
#include "psx_fatal.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Turns one complete GP0 command in gp0_cmd_buf into renderer calls or stored GPU state.
// gp0_dispatch_command picks an executor from the opcode. Polygon executors decode the vertices,
// apply the size limit to the raw coordinates, let the widescreen hooks move them, add the drawing
// offset, test the result against draw_bounds and then draw. exec_environment and the textured
// polygons write shared globals (texture page, drawing area, offset, blend mode) that later
// commands read, so commands must run in the order they arrive. The gpu_exec_detail helpers are
// shared with the other executors and give neutral answers when a widescreen hook is absent.
s32 g_doff_cnt_this = 0, g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = s32(0x80000001u);
s32 g_doff_cnt_last = 0, g_doff_min_last = 0, g_doff_max_last = 0;

namespace gpu_exec_detail {

namespace {

// A reference, not a copy, so a hook set in the table later is seen by the next call.
const GpuServices &DS = g_gpu_services;

}  // namespace

// Zero stands for no side margins; callers test for o <= 0 and then leave their bounds and strips
// alone.
s32 nw_offset() { return DS.ws_nw_offset ? DS.ws_nw_offset() : 0; }
s32 display_x() { return DS.ws_disp_x ? DS.ws_disp_x() : 0; }

// Without the hook the width comes from the current display settings, so it can change between two
// calls.
s32 display_w() {
    if (DS.ws_disp_w) return DS.ws_disp_w();
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width;
}

bool native_wide_now() { return ws_mode() == 2 && !present_43(); }

// The scan covers the first ws_fb_n entries and compares for equality; an x inside a framebuffer
// but not at its left edge does not count.
bool is_display_base(s32 x) {
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x) return true;
    return false;
}

// The rectangle written to target is thrown away; only the yes or no matters. With neither
// viewport answering, the target counts as wide when the drawing area starts at a known display
// base.
bool wide_target() {
    s32 target[4];
    if (DS.ws_local_viewport_draw_target && DS.ws_local_viewport_draw_target(target)) return true;
    if (DS.ws_display_viewport_draw_target && DS.ws_display_viewport_draw_target(target)) return true;
    return is_display_base(draw_area_left);
}

// Top and bottom are never widened. With an area of 0 to 319, an offset of 53, a display width of
// 320 and no shift, x runs from -53 to 372. A view shift of 10 moves the left bound to -63, and a
// shift of -10 moves the right bound to 382 instead. The min and max keep the result from ever
// being narrower than the drawing area itself.
DrawBounds draw_bounds() {
    DrawBounds b{draw_area_left, draw_area_right, draw_area_top, draw_area_bottom};
    if (!native_wide_now() || !wide_target()) return b;
    const s32 o = nw_offset();
    if (o <= 0) return b;
    // Zero-initialised, so a missing hook means a shift of 0.
    GpuWsView view{};
    if (DS.ws_view_packet) DS.ws_view_packet(&view);
    const s32 disp_w = display_w();
    b.left = std::min(draw_area_left, draw_area_left - o - std::max(view.shift, 0));
    b.right = std::max(draw_area_right, draw_area_left + o + disp_w - 1 - std::min(view.shift, 0));
    return b;
}

// Compares the bounding box only, with all four bounds inclusive: a vertex exactly on an edge
// keeps the shape. A slanted triangle can pass although none of its pixels fall inside. Needs n of
// at least 1 and coordinates with the drawing offset added.
bool polygon_outside(const s32 *xs, const s32 *ys, int n) {
    const DrawBounds b = draw_bounds();
    const auto [min_x, max_x] = std::minmax_element(xs, xs + n);
    const auto [min_y, max_y] = std::minmax_element(ys, ys + n);
    return *max_x < b.left || *min_x > b.right || *max_y < b.top || *min_y > b.bottom;
}

// x + w is the first column past the rectangle, hence <= on the left but > on the right. With a
// left bound of 0, x = -16 and w = 16 covers -16 to -1 and is outside. Empty or negative sizes
// count as outside, so callers need no test of their own for them.
bool rect_outside(s32 x, s32 y, s32 w, s32 h) {
    if (w <= 0 || h <= 0) return true;
    const DrawBounds b = draw_bounds();
    return x + w <= b.left || x > b.right || y + h <= b.top || y > b.bottom;
}

// Vertex 1 is always part of the triangle: (0, 2) names the first half of a quad and (2, 3) the
// second. Without the hook, an extent of 1023 by 511 still passes and 1024 or 512 is rejected.
// Callers ask before any widescreen transform, so stretching a shape cannot change the answer.
bool triangle_rejected(const s32 *xs, const s32 *ys, int i, int j) {
    if (DS.gpu_triangle_rejected) return DS.gpu_triangle_rejected(xs, ys, i, j) != 0;
    const s32 min_x = std::min({xs[i], xs[1], xs[j]}), max_x = std::max({xs[i], xs[1], xs[j]});
    const s32 min_y = std::min({ys[i], ys[1], ys[j]}), max_y = std::max({ys[i], ys[1], ys[j]});
    return max_x - min_x >= 1024 || max_y - min_y >= 512;
}

// A reported height of 0 is taken as 240, so full-height tests have a usable limit.
s32 visible_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height == 0 ? 240 : info.height;
}

// Must be true before squeeze_about or squeeze_width is called, since both dereference the two
// factors without a check and divide by the denominator. Equal factors mean no squeeze.
bool squeeze_active() { return DS.ws_xnum && DS.ws_xden && *DS.ws_xden != 0 && *DS.ws_xnum != *DS.ws_xden; }

// Scales the distance from the anchor and rounds to nearest. Integer division truncates towards
// zero, so the half has to take the sign of d to round both sides alike. With 3/4 and anchor 160,
// x = 0 gives d = -160, (-480 - 2) / 4 = -120, so 40.
s32 squeeze_about(s32 anchor, s32 x) {
    const s32 num = *DS.ws_xnum, den = *DS.ws_xden;
    const s32 d = x - anchor;
    const s32 half = d < 0 ? -(den / 2) : den / 2;
    return anchor + (num * d + half) / den;
}

// At 3/4 a width of 320 becomes 240. The lower limit of 1 keeps a narrow shape from vanishing, but
// it also turns a width of 0 into 1, so callers sort out empty rectangles separately.
s32 squeeze_width(s32 w) { return std::max<s32>(1, (w * *DS.ws_xnum + *DS.ws_xden / 2) / *DS.ws_xden); }

// The key is made from the word just before the command, hence the - 4; a command without a source
// address has no role.
const GpuWsPrimitiveRole *fresh_primitive_role() {
    if (gp0_cmd_source_addr == 0xFFFFFFFFu || !DS.ws_primitive_roles) return nullptr;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    if (key == 0) return nullptr;
    const u32 frame = psx_host_frame();
    for (u32 i = 0; i < 4; ++i) {
        // Looks at four neighbouring slots from the key's home slot. The mask wraps the index,
        // which needs a table size that is a power of two.
        const GpuWsPrimitiveRole &role = DS.ws_primitive_roles[((key >> 2) + i) & (GPU_WS_PRIMITIVE_ROLES - 1)];
        // In frame 100, entries written in frames 98 to 100 are accepted; an older entry with the
        // same key is passed over.
        if (role.key == key && frame - role.frame <= 2) return &role;
    }
    return nullptr;
}

}  // namespace gpu_exec_detail

// Either pointer may be null when the caller wants one side only.
void draw_area_host_x_bounds(s32 *left, s32 *right) {
    const gpu_exec_detail::DrawBounds b = gpu_exec_detail::draw_bounds();
    if (left) *left = b.left;
    if (right) *right = b.right;
}

// Reads exactly three vertices from each array.
int draw_area_out_bbox(const s32 *xs, const s32 *ys) { return gpu_exec_detail::polygon_outside(xs, ys, 3) ? 1 : 0; }

int draw_area_out_rect(s32 x, s32 y, s32 w, s32 h) { return gpu_exec_detail::rect_outside(x, y, w, h) ? 1 : 0; }

using namespace gpu_exec_detail;

namespace {

// Both tags are compared with bit 31 masked off, because that bit of the tag word is a separate
// flag that exec_fixed_rect uses to mirror the tile.
constexpr u32 BG2D_TAG = 0x58364247u;
constexpr u32 BG2D_BANK_TAG = 0x58364248u;

// Bit 25 of the command word turns blending on; bit 24 makes a textured draw ignore the command
// colour.
inline int semi_bit(u32 word) { return int((word >> 25) & 1); }
inline int raw_bit(u32 word) { return int((word >> 24) & 1); }

// The low nine bits have the same layout in an 0xE1 word and in a polygon's texture page field, so
// both come here. For 0x125 the results are x 5, y 0, blend mode 1 and colour mode 2. The values
// persist, and later rectangles, which carry no page of their own, draw with them.
void set_texpage_globals(u32 page) {
    texpage_x = s32(page & 0xF);
    texpage_y = s32((page >> 4) & 1);
    semi_transparency = s32((page >> 5) & 3);
    texpage_colors = s32((page >> 7) & 3);
}

bool projective_drawn() { return S.native_wide_projective_draw && S.native_wide_projective_draw(); }
void sync_target() {
    if (S.ws_nw_sync_target) S.ws_nw_sync_target();
}
// Takes a rectangle before the drawing offset, with x1 and y1 one past the last pixel. A missing
// hook answers false, and the caller goes on with its ordinary path.
bool divider(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour, int semi) {
    return S.ws_local_viewport_divider && S.ws_local_viewport_divider(x0, y0, x1, y1, colour, semi);
}

// Drawing-offset point and line test against the host x bounds.
bool points_outside(const s32 *xs, const s32 *ys, int n) { return polygon_outside(xs, ys, n); }

// Callers rely on this not returning: the polyline test in gp0_dispatch_command has no return
// after it. The buffer is static, so the text stays valid for as long as the halt code uses it.
[[noreturn]] void unimplemented(u32 opcode) {
    static char message[96];
    std::snprintf(message, sizeof message, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode,
                  gp0_cmd_buf[0]);
    psx_fatal_halt(message);
}

// Decides whether parse_vertex takes x as a full 16-bit value. It dereferences g_bg2d_host_size,
// which parse_vertex has already found to be non-null and non-zero.
bool keep_full_x() {
    const u32 size = *S.g_bg2d_host_size;
    const u32 a = gp0_cmd_source_addr & 0x1FFFFFFFu;
    const u32 b = S.g_bg2d_host_base ? *S.g_bg2d_host_base : 0;
    // Accepts the address of a command word, 4 bytes into a 32-byte packet of the host buffer.
    // With base 0x1000 and size 64, 0x1004 and 0x1024 pass and 0x1044 does not. size >= 32 has to
    // come before size - 32, which would wrap for a smaller buffer.
    if (a >= b + 4 && (a - b - 4) % 32 == 0 && size >= 32 && a - b - 4 <= size - 32 && a != 4) {
        // a + 24 is byte 28 of the packet, the same tag word that exec_fixed_rect reads.
        const u32 tag = psx_read_word(a + 24) & 0x7FFFFFFFu;
        if (tag == BG2D_TAG || tag == BG2D_BANK_TAG) return true;
    }
    // Outside the host buffer, a packet keeps its wide x only in native-wide mode and with a
    // recent role marked as world.
    if (!native_wide_now()) return false;
    const GpuWsPrimitiveRole *role = fresh_primitive_role();
    return role && role->world != 0;
}

// Triangles 0x20-0x27 and 0x30-0x37.
void exec_triangle(u32 op) {
    const bool textured = op & 0x04;
    const bool gouraud = op & 0x10;
    if (textured && projective_drawn()) return;
    // Words per vertex: position, plus a colour when shaded, plus a texture word when textured. A
    // flat plain triangle has its vertices at words 1, 2 and 3; a shaded textured one at 1, 4 and
    // 7.
    const int stride = 1 + int(gouraud) + int(textured);
    const int vi[3] = {1, 1 + stride, 1 + 2 * stride};
    const u32 w0 = gp0_cmd_buf[0];
    s32 xs[3], ys[3];
    for (int k = 0; k < 3; ++k) parse_vertex(gp0_cmd_buf[vi[k]], &xs[k], &ys[k]);
    // The palette position sits in the upper half of the first vertex's texture word, the texture
    // page in that of the second.
    const u32 clut = textured ? gp0_cmd_buf[vi[0] + 1] : 0;
    const u32 page = textured ? (gp0_cmd_buf[vi[1] + 1] >> 16) & 0x1FF : 0;
    // Done before the size test, so a rejected triangle still changes the page for the commands
    // after it.
    if (textured) set_texpage_globals(page);
    if (triangle_rejected(xs, ys, 0, 2)) return;
    // The hooks work on coordinates without the drawing offset, so the offset is added after them.
    if (S.ws_auto_ui_transform_part) S.ws_auto_ui_transform_part(xs, ys);
    hud_shift_vertices(xs, 3);
    for (int k = 0; k < 3; ++k) {
        xs[k] += draw_offset_x;
        ys[k] += draw_offset_y;
    }
    if (polygon_outside(xs, ys, 3)) return;
    const int semi = semi_bit(w0);
    int us[3] = {}, vs[3] = {};
    if (textured)
        for (int k = 0; k < 3; ++k) {
            us[k] = u_of(gp0_cmd_buf[vi[k] + 1]);
            vs[k] = v_of(gp0_cmd_buf[vi[k] + 1]);
        }
    if (!textured && !gouraud) {
        gr_set_semi_transparency(semi, semi_transparency);
        // The side data belongs to the very next triangle, so nothing may be drawn between this
        // call and the draw.
        prepare_precise_triangle(vi[0], vi[1], vi[2], xs, ys);
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], gp0_colour15(w0));
        return;
    }
    if (!textured) {
        gr_set_semi_transparency(semi, semi_transparency);
        prepare_precise_triangle(vi[0], vi[1], vi[2], xs, ys);
        gr_draw_gouraud_triangle(xs[0], ys[0], gp0_colour15(gp0_cmd_buf[0]), xs[1], ys[1],
                                 gp0_colour15(gp0_cmd_buf[2]), xs[2], ys[2], gp0_colour15(gp0_cmd_buf[4]));
        return;
    }
    if (!gouraud) {
        setup_textured_draw(w0 & 0xFFFFFF, semi, raw_bit(w0));
        prepare_precise_triangle(vi[0], vi[1], vi[2], xs, ys);
        prepare_texture_triangle(vi[0], vi[1], vi[2]);
        gr_draw_textured_triangle(xs[0], ys[0], us[0], vs[0], xs[1], ys[1], us[1], vs[1], xs[2], ys[2], us[2], vs[2],
                                  clut_x_of(clut), clut_y_of(clut), page);
        return;
    }
    // Shaded textured: a mod may name an alternative texture image for it.
    const u32 bank =
        S.mod_texture_packet_bank ? S.mod_texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9) & 0xFFFF : 0;
    // A named bank can be shown only by the OpenGL backend. If it cannot be selected the triangle
    // is dropped, not drawn from ordinary texture memory.
    if (bank != 0 && !(gr_backend() == GPU_RENDERER_OPENGL && S.gl_renderer_select_texture_bank &&
                       S.gl_renderer_select_texture_bank(bank)))
        return;
    gr_set_semi_transparency(semi, semi_transparency);
    prepare_precise_triangle(vi[0], vi[1], vi[2], xs, ys);
    prepare_texture_triangle(vi[0], vi[1], vi[2]);
    if (bank != 0) {
        float weights[3], coords[6];
        // Comes after prepare_precise_triangle, so the mod's own coordinates replace what that
        // call set.
        if (S.mod_texture_packet_precision && S.mod_texture_packet_precision(gp0_cmd_source_addr, weights, coords)) {
            s32 fixed[6];
            for (int i = 0; i < 6; ++i) {
                const float offset = float(i % 2 == 0 ? draw_offset_x : draw_offset_y);
                // The mod's coordinates lack the drawing offset, so it is added here, and the sum
                // becomes 16.16 fixed point: 10.5 with an offset of 2 gives 12.5 * 65536 = 819200.
                fixed[i] = s32(65536.0f * (coords[i] + offset));
            }
            gr_set_precise_triangle(1, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
            gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
        }
    }
    gr_draw_shaded_textured_triangle(xs[0], ys[0], us[0], vs[0], gp0_cmd_buf[0] & 0xFFFFFF, xs[1], ys[1], us[1], vs[1],
                                     gp0_cmd_buf[3] & 0xFFFFFF, xs[2], ys[2], us[2], vs[2], gp0_cmd_buf[6] & 0xFFFFFF,
                                     clut_x_of(clut), clut_y_of(clut), page, raw_bit(w0));
    // Back to bank 0, or the following draws would sample the mod's image too.
    if (bank != 0) S.gl_renderer_select_texture_bank(0);
}

// Gouraud (0x38-0x3B) and shaded textured (0x3C-0x3F) quads: triangles
// (P0, P1, P2) and (P2, P1, P3).
void exec_shaded_quad(u32 op) {
    const bool textured = op & 0x04;
    if (textured && projective_drawn()) return;
    const int stride = textured ? 3 : 2;
    const int vi[4] = {1, 1 + stride, 1 + 2 * stride, 1 + 3 * stride};
    const u32 w0 = gp0_cmd_buf[0];
    s32 xs[4], ys[4];
    for (int k = 0; k < 4; ++k) parse_vertex(gp0_cmd_buf[vi[k]], &xs[k], &ys[k]);
    const u32 clut = textured ? gp0_cmd_buf[2] : 0;
    const u32 page = textured ? (gp0_cmd_buf[5] >> 16) & 0x1FF : 0;
    if (textured) set_texpage_globals(page);
    // The halves are judged separately on the untransformed vertices, so one may be drawn while
    // the other is dropped.
    const bool reject_a = triangle_rejected(xs, ys, 0, 2);
    const bool reject_b = triangle_rejected(xs, ys, 2, 3);
    if (reject_a && reject_b) return;
    if (!textured) {
        // When the radial mask claims the quad, it has already placed the vertices, and the other
        // transforms and the HUD shift are skipped.
        if (!(S.ws_nw_radial_mask_transform && S.ws_nw_radial_mask_transform(xs, ys))) {
            if (S.ws_screen_transform_quad) S.ws_screen_transform_quad(xs);
            if (S.ws_auto_ui_transform_quad) S.ws_auto_ui_transform_quad(xs, ys);
            if (S.ws_nw_backdrop_stretch_quad) S.ws_nw_backdrop_stretch_quad(xs, ys);
            hud_shift_vertices(xs, 4);
        }
    } else {
        if (S.ws_screen_transform_quad) S.ws_screen_transform_quad(xs);
        if (S.ws_auto_ui_transform_quad) S.ws_auto_ui_transform_quad(xs, ys);
        hud_shift_vertices(xs, 4);
    }
    for (int k = 0; k < 4; ++k) {
        xs[k] += draw_offset_x;
        ys[k] += draw_offset_y;
    }
    if (polygon_outside(xs, ys, 4)) return;
    // The capture stores final positions, with transforms and offset applied, and skips quads
    // outside the drawing area. Once the buffer is full, further quads are drawn but not recorded.
    if (!textured && sq_cap_armed && sq_cap_count < GPU_SHADED_QUAD_CAPTURE_MAX) {
        GpuShadedQuadCapture &entry = sq_cap_buf[sq_cap_count++];
        for (int k = 0; k < 4; ++k) {
            entry.x[k] = xs[k];
            entry.y[k] = ys[k];
            entry.colour[k] = gp0_cmd_buf[2 * k] & 0xFFFFFF;
        }
    }
    gr_set_semi_transparency(semi_bit(w0), semi_transparency);
    // Triangle A uses vertices 0, 1, 2; triangle B vertices 2, 1, 3.
    static constexpr int order[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < 2; ++t) {
        if (t == 0 ? reject_a : reject_b) continue;
        const int *o = order[t];
        const s32 tx[3] = {xs[o[0]], xs[o[1]], xs[o[2]]};
        const s32 ty[3] = {ys[o[0]], ys[o[1]], ys[o[2]]};
        // Indices of the vertex words in the command. The word before each holds that vertex's
        // colour, the word after it the texture coordinates when there are any.
        const int i0 = vi[o[0]], i1 = vi[o[1]], i2 = vi[o[2]];
        prepare_precise_triangle(i0, i1, i2, tx, ty);
        if (!textured) {
            gr_draw_gouraud_triangle(tx[0], ty[0], gp0_colour15(gp0_cmd_buf[i0 - 1]), tx[1], ty[1],
                                     gp0_colour15(gp0_cmd_buf[i1 - 1]), tx[2], ty[2],
                                     gp0_colour15(gp0_cmd_buf[i2 - 1]));
            continue;
        }
        prepare_texture_triangle(i0, i1, i2);
        const u32 t0 = gp0_cmd_buf[i0 + 1], t1 = gp0_cmd_buf[i1 + 1], t2 = gp0_cmd_buf[i2 + 1];
        gr_draw_shaded_textured_triangle(tx[0], ty[0], u_of(t0), v_of(t0), gp0_cmd_buf[i0 - 1] & 0xFFFFFF, tx[1], ty[1],
                                         u_of(t1), v_of(t1), gp0_cmd_buf[i1 - 1] & 0xFFFFFF, tx[2], ty[2], u_of(t2),
                                         v_of(t2), gp0_cmd_buf[i2 - 1] & 0xFFFFFF, clut_x_of(clut), clut_y_of(clut),
                                         page, raw_bit(w0));
    }
}

// Lines 0x40-0x47 (colour, P0, P1) and shaded lines 0x50-0x57 (c0, P0, c1, P1).
void exec_line(u32 op) {
    const bool shaded = op & 0x10;
    const u32 w0 = gp0_cmd_buf[0];
    s32 xs[2], ys[2];
    parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
    // A shaded line has a second colour at word 2, which moves its end point to word 3.
    parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    const u16 c0 = gp0_colour15(w0);
    const int semi = semi_bit(w0);
    // A plain vertical line is offered to the divider hook as a rectangle one pixel wide. A line
    // at x = 160 from y 0 to 239 is passed as (160, 0) to (161, 240), as the far corner is
    // exclusive.
    if (!shaded && xs[0] == xs[1] &&
        divider(xs[0], std::min(ys[0], ys[1]), xs[0] + 1, std::max(ys[0], ys[1]) + 1, c0, semi)) {
        // The wide target is off for this draw alone; sync_target has to follow so that later
        // draws are not left without it.
        gr_wide_disable_target();
        gr_set_semi_transparency(0, semi_transparency);
        gr_draw_line(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[0] + draw_offset_x, ys[1] + draw_offset_y, c0);
        sync_target();
        return;
    }
    hud_shift_vertices(xs, 2);
    for (int k = 0; k < 2; ++k) {
        xs[k] += draw_offset_x;
        ys[k] += draw_offset_y;
    }
    if (points_outside(xs, ys, 2)) return;
    gr_set_semi_transparency(semi, semi_transparency);
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], c0, xs[1], ys[1], gp0_colour15(gp0_cmd_buf[2]));
    else
        gr_draw_line(xs[0], ys[0], xs[1], ys[1], c0);
}

// 0x60-0x63: flat rectangle of given size.
void exec_sized_flat_rect() {
    const u32 w0 = gp0_cmd_buf[0];
    const u16 colour = gp0_colour15(w0);
    const int semi = semi_bit(w0);
    s32 x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    // Both sizes are unsigned 16-bit fields, so they cannot be negative; anything larger is cut to
    // 1023 by 511. A size of 0 reaches rect_outside and is dropped there.
    s32 w = s32(gp0_cmd_buf[2] & 0xFFFF), h = s32(gp0_cmd_buf[2] >> 16);
    if (w >= 1024) w = 1023;
    if (h > 511) h = 511;
    if (divider(x, y, x + w, y + h, colour, semi)) {
        gr_wide_disable_target();
        gr_set_semi_transparency(0, semi_transparency);
        gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, colour);
        sync_target();
        return;
    }
    if (native_wide_now()) {
        const s32 dx = display_x();
        const s32 dw = display_w();
        // A rectangle covering the whole display is taken as a full-screen fill and stretched over
        // both margins: with an offset of 53, x = 0 and w = 320 become x = -53 and w = 426.
        if (x <= dx && x + w >= dx + dw && y <= 0 && y + h >= visible_height()) {
            const s32 o = nw_offset();
            x -= o;
            w += 2 * o;
        }
    }
    if (squeeze_active() && w > 0 && !(S.gpu_ws_present_native_43 && S.gpu_ws_present_native_43())) {
        GpuWsScreenTag tag{};
        if (S.ws_screen_tag && S.ws_screen_tag(&tag)) {
            x = squeeze_about(tag.anchor_x, x);
            w = squeeze_width(w);
        } else if (S.ws_auto_ui_transform_rect) {
            // The hook works on copies. Its position is always taken over, its size only when it
            // reports a change.
            s32 nx = x, ny = y, nw = w, nh = h;
            const int changed = S.ws_auto_ui_transform_rect(&nx, &ny, &nw, &nh);
            x = nx;
            y = ny;
            if (changed) {
                w = nw;
                h = nh;
            }
        }
    }
    // hud_shift must see x before the drawing offset; it is evaluated first, so one statement is
    // enough.
    x += hud_shift(x, w) + draw_offset_x;
    y += draw_offset_y;
    if (rect_outside(x, y, w, h)) return;
    gr_set_semi_transparency(semi, semi_transparency);
    gr_draw_flat_rect(x, y, w, h, colour);
}

// 0x68-0x7F: rectangles of fixed size 1, 8 or 16.
void exec_fixed_rect(u32 op) {
    const u32 w0 = gp0_cmd_buf[0];
    const u16 colour = gp0_colour15(w0);
    const int semi = semi_bit(w0);
    const bool textured = op & 0x04;
    // Bits 3 and 4 choose the size: 0x68 gives 1, 0x70 gives 8 and 0x78 gives 16. The fourth
    // value, free size, is handled by the other rectangle executors.
    const s32 size = (op & 0x18) == 0x08 ? 1 : (op & 0x18) == 0x10 ? 8 : 16;
    s32 x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const u32 t0 = textured ? gp0_cmd_buf[2] : 0;
    const int u = u_of(t0), v = v_of(t0);
    const u32 cx = clut_x_of(t0), cy = clut_y_of(t0);
    const u32 host_packet = (textured && size == 16 && S.ws_bg2d_host_packet) ? S.ws_bg2d_host_packet() : 0;
    s32 w = size, h = size;
    // A host background packet gets the drawing offset only; the sprite transform and the HUD
    // shift are for the game's own sprites.
    if (host_packet != 0) {
        x += draw_offset_x;
        y += draw_offset_y;
    } else {
        const s32 r = S.ws_sprt_fixed_transform ? S.ws_sprt_fixed_transform(&x, &y, size, &h) : 0;
        if (size == 1) h = 1;
        // The hook returns the new width, where 0 means unchanged; it sets the height through its
        // last argument. One-pixel rectangles stay 1 by 1 whatever it answers, though they may
        // move.
        w = (r == 0 || r == size || size == 1) ? size : r;
        x += hud_shift(x, size) + draw_offset_x;
        y += draw_offset_y;
    }
    if (size == 1) {
        if (!textured) {
            const s32 xs[1] = {x}, ys[1] = {y};
            if (points_outside(xs, ys, 1)) return;
            gr_set_semi_transparency(semi, semi_transparency);
            gr_draw_flat_rect(x, y, 1, 1, colour);
            return;
        }
        setup_textured_draw(w0 & 0xFFFFFF, semi, raw_bit(w0));
        gr_draw_textured_rect(x, y, 1, 1, u, v, cx, cy, page_from_globals());
        return;
    }
    if (!textured) {
        // A 16x16 tile is drawn without the drawing-area test.
        if (size == 8 && rect_outside(x, y, w, h)) return;
        gr_set_semi_transparency(semi, semi_transparency);
        gr_draw_flat_rect(x, y, w, h, colour);
        return;
    }
    if (rect_outside(x, y, w, h)) return;
    bool bank_selected = false;
    u32 tag_word = 0;
    if (host_packet != 0) {
        tag_word = psx_read_word(host_packet + 28);
        if ((tag_word & 0x7FFFFFFFu) == BG2D_BANK_TAG) {
            // The bank number is the upper half of the word at byte 16. Zero means ordinary
            // texture memory, and no bank is selected.
            const u32 bank = psx_read_word(host_packet + 16) >> 16;
            if (bank != 0) {
                if (!(gr_backend() == GPU_RENDERER_OPENGL && S.gl_renderer_select_texture_bank_live_clut &&
                      S.gl_renderer_select_texture_bank_live_clut(bank)))
                    return;
                bank_selected = true;
            }
        }
    }
    setup_textured_draw(w0 & 0xFFFFFF, semi, raw_bit(w0));
    const u32 page = page_from_globals();
    // Bit 31 mirrors the tile: u runs from u + 15 down to an exclusive end of u - 1. For u = 32
    // the texels are 47 to 32.
    if (host_packet != 0 && (tag_word & 0x80000000u))
        gr_draw_textured_rect_scaled(x, y, 16, 16, u + 15, v, u - 1, v + 16, cx, cy, page);
    else if (w == size && h == size)
        gr_draw_textured_rect(x, y, size, size, u, v, cx, cy, page);
    else
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + size, v + size, cx, cy, page);
    if (bank_selected && S.gl_renderer_select_texture_bank) S.gl_renderer_select_texture_bank(0);
}

void exec_fill() {
    const u16 colour = gp0_colour15(gp0_cmd_buf[0]);
    // A fill works in whole blocks of 16 pixels: x is rounded down and the width up, so 1 becomes
    // 16, 0x3FF becomes 1024 and 0 stays 0. Neither the drawing offset nor the drawing area is
    // applied.
    const s32 x = s32(gp0_cmd_buf[1] & 0x3F0);
    const s32 y = s32((gp0_cmd_buf[1] >> 16) & 0x1FF);
    const s32 w = s32(((gp0_cmd_buf[2] & 0x3FF) + 15) & ~0xFu);
    const s32 h = s32((gp0_cmd_buf[2] >> 16) & 0x1FF);
    gr_fill_rect(x, y, w, h, colour);
    timeline_note(9, x | y << 16, w | h << 16);
    if (!native_wide_now()) return;
    s32 target[4];
    // The wide surface is cleared along with VRAM only when the fill starts exactly at the left
    // edge of a display buffer or of the local viewport's target.
    if (is_display_base(x) ||
        (S.ws_local_viewport_draw_target && S.ws_local_viewport_draw_target(target) && target[0] == x))
        gr_wide_clear(x, y, h, colour);
}

void exec_copy() {
    const u32 src = gp0_cmd_buf[1], dst = gp0_cmd_buf[2], size = gp0_cmd_buf[3];
    // A size field of 0 stands for the maximum, 1024 across and 512 down, so a copy is never
    // empty.
    const s32 w = (size & 0x3FF) == 0 ? 1024 : s32(size & 0x3FF);
    const s32 h = ((size >> 16) & 0x1FF) == 0 ? 512 : s32((size >> 16) & 0x1FF);
    gr_copy_rect(s32(src & 0x3FF), s32((src >> 16) & 0x1FF), s32(dst & 0x3FF), s32((dst >> 16) & 0x1FF), w, h);
}

void exec_environment(u32 op) {
    const u32 word = gp0_cmd_buf[0];
    switch (op) {
        case 0xE1:
            set_texpage_globals(word);
            dither_enabled = s32((word >> 9) & 1);
            gr_set_dither(dither_enabled);
            // The texture-disable bit is never honoured.
            texture_disable = 0;
            draw_to_display = s32((word >> 10) & 1);
            return;
        case 0xE2:
            texture_window_value = word & 0xFFFFF;
            gr_set_texture_window(texture_window_value);
            return;
        case 0xE3:
        case 0xE4:
            // Each command carries one corner. The backend gets the full area every time, with the
            // other corner as last set, so between the two commands it can briefly be a mix of old
            // and new.
            if (op == 0xE3) {
                draw_area_left = s32(word & 0x3FF);
                draw_area_top = s32((word >> 10) & 0x3FF);
            } else {
                draw_area_right = s32(word & 0x3FF);
                draw_area_bottom = s32((word >> 10) & 0x3FF);
            }
            if (S.split_trace_note_draw_area) S.split_trace_note_draw_area();
            gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
            // Runs after the area is stored, because the choice of wide target depends on
            // draw_area_left.
            sync_target();
            if (op == 0xE3) timeline_note(3, draw_area_left, draw_area_top);
            return;
        case 0xE5:
            // Shifting left and then arithmetically right extends the sign of an 11-bit field: x
            // is in bits 0 to 10, y in bits 11 to 21. An x field of 0x7FF becomes -1.
            draw_offset_x = s32(word << 21) >> 21;
            draw_offset_y = s32(word << 10) >> 21;
            // Counts the offset changes and tracks the range of y; the extreme starting values let
            // the first change set both limits.
            ++g_doff_cnt_this;
            g_doff_min_this = std::min(g_doff_min_this, draw_offset_y);
            g_doff_max_this = std::max(g_doff_max_this, draw_offset_y);
            gr_set_draw_offset(draw_offset_x, draw_offset_y);
            return;
        case 0xE6:
            set_mask_bit = s32(word & 1);
            check_mask_bit = s32((word >> 1) & 1);
            gr_set_mask_bits(set_mask_bit, check_mask_bit);
            return;
        default: return;
    }
}

}  // namespace

// Each coordinate is an 11-bit signed field, x from bit 0 and y from bit 16, so 0x3FF is 1023 and
// 0x400 is -1024. Where keep_full_x agrees, x is read again from all 16 bits: 0x0500 is then 1280
// and not -768. y stays at 11 bits.
void parse_vertex(u32 word, s32 *x_out, s32 *y_out) {
    *x_out = s32(word << 21) >> 21;
    *y_out = s32(word << 5) >> 21;
    if (S.g_bg2d_host_size && *S.g_bg2d_host_size != 0 && keep_full_x()) *x_out = s32(s16(word & 0xFFFF));
}

// Uses the blend mode held in semi_transparency, so a polygon has to store its texture page first.
void setup_textured_draw(u32 colour24, int semi, int raw) {
    gr_set_color_modulation(int(colour24 & 0xFF), int((colour24 >> 8) & 0xFF), int((colour24 >> 16) & 0xFF), raw);
    gr_set_semi_transparency(semi, semi_transparency);
}

// The top three bits of the opcode select the command class. Classes 0 and 7 leave the switch and
// are sorted out by exact value below.
void gp0_dispatch_command(u32 opcode) {
    opcode &= 0xFF;
    switch (opcode >> 5) {
        case 1:  // 0x20-0x3F polygons
            // Bit 3 tells quads from triangles. Quads below 0x30 have a single colour and go to
            // the separate quad executors.
            if ((opcode & 0x08) == 0) {
                exec_triangle(opcode);
            } else if (opcode < 0x30) {
                if (opcode & 0x04)
                    gp0_exec_textured_quad();
                else
                    gp0_exec_mono_quad();
            } else {
                exec_shaded_quad(opcode);
            }
            return;
        case 2:  // 0x40-0x5F lines; polylines are drawn by the port
            if (opcode & 0x08) unimplemented(opcode);
            exec_line(opcode);
            return;
        case 3:  // 0x60-0x7F rectangles
            if (opcode < 0x64)
                exec_sized_flat_rect();
            else if (opcode < 0x68)
                gp0_exec_textured_rect();
            else
                exec_fixed_rect(opcode);
            return;
        case 4: exec_copy(); return;
        case 5: gp0_open_cpu_to_vram(); return;
        case 6: gp0_open_vram_to_cpu(); return;
        default: break;
    }
    if (opcode == 0x02) {
        exec_fill();
        return;
    }
    if (opcode >= 0xE1 && opcode <= 0xE6) {
        exec_environment(opcode);
        return;
    }
    // These opcodes draw nothing and are ignored. 0x02 lies in the first range but was handled
    // above; 0x1F and 0xF0 to 0xFE fall through to the halt.
    if (opcode <= 0x1E || opcode == 0xE0 || (opcode >= 0xE7 && opcode <= 0xEF) || opcode == 0xFF) return;
    unimplemented(opcode);
}
