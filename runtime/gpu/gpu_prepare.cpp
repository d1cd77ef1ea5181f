// Side data for each triangle: precise vertices, depth and perspective
// weights from precise geometry, looked up by each vertex word's guest
// address. Without precise geometry every triangle gets the "off" calls.
#include <algorithm>
#include <cstdlib>

#include "gpu.h"
#include "gpu_calls.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "mod_memory.h"
#include "psx_ports.h"
#include "sw_renderer.h"

// Counts the vertices whose clamped x was replaced by a wider one in prepare_precise_triangle.
u64 s_native_wide_projection_vertices = 0;

namespace {

s32 s_texture_correction_enabled = 0;
// calls, corrected, off, no source, misses
u64 s_texcorr[5] = {};
// Holds what was asked for, while s_render_scope tells whether a scope is really open. The two can
// differ: switching the request off leaves an open scope for gpu_render_projective_end to close.
s32 s_render_projective = 0;
s32 s_render_scope = 0;
// Opaque to us: precise geometry saves what it needs here.
alignas(16) unsigned char s_render_pgxp_scope[256];

bool native_wide_correction() { return flag(S.s_native_wide_projection_correction); }
bool geometry_correction() { return S.gte_geometry_correction_enabled && S.gte_geometry_correction_enabled(); }

// Texture correction turns tracking on by itself; without it, any one of the three other settings
// is enough. The settings are read only when this runs, so a change to one needs another call.
void set_pgxp_enabled() {
    if (!S.pgxp_set_enabled) return;
    if (s_texture_correction_enabled) {
        S.pgxp_set_enabled(1);
        return;
    }
    S.pgxp_set_enabled(flag(S.ws_precise_nclip_cfg) || native_wide_correction() || geometry_correction());
}

// A z of 0xFFFF is the top of the u16 range and may stand for something farther away, so the
// unclamped depth is preferred when it is positive. A z of 0 stays 0, which
// prepare_precise_triangle takes as no depth.
float vertex_depth(u32 address_or_key, u32 word, u16 z) {
    if (z == 0xFFFF && S.pgxp_get_unclamped_depth) {
        const float unclamped = S.pgxp_get_unclamped_depth(address_or_key, word);
        if (unclamped > 0) return unclamped;
    }
    return float(z);
}

// Each vertex contributes one candidate: a lone one, or the one of two that
// agrees with a lone candidate elsewhere in the triangle.
void frame_generation_sources(int i0, int i1, int i2, const s32 *xs, const s32 *ys) {
    const int idx[3] = {i0, i1, i2};
    GpuFgCandidate found[3][2] = {};
    int counts[3];
    for (int k = 0; k < 3; ++k) counts[k] = S.gte_fg_source_lookup ? S.gte_fg_source_lookup(gp0_cmd_buf[idx[k]], found[k]) : 0;
    // Zeroed because a vertex may never get a choice: one with no candidate, or one with two when
    // no vertex has a lone candidate, is sent as zeros.
    GpuFgCandidate chosen[3] = {};
    int first_single = -1;
    for (int k = 0; k < 3; ++k)
        if (counts[k] == 1) {
            chosen[k] = found[k][0];
            if (first_single < 0) first_single = k;
        }
    for (int k = 0; k < 3; ++k) {
        if (counts[k] != 2 || first_single < 0) continue;
        int pick = -1;
        for (int s = 0; s < 3 && pick < 0; ++s) {
            if (counts[s] != 1) continue;
            if (found[s][0].key == found[k][0].key) pick = 0;
            else if (found[s][0].key == found[k][1].key) pick = 1;
        }
        // No key matched, so the candidate closest in position[2] to the first lone one wins, and
        // a tie keeps candidate 0. With a reference of 1000 and candidates at 1200 and 900 the
        // distances are 200 and 100, so candidate 1 is picked. The subtraction is done in 64 bits
        // so it cannot overflow.
        if (pick < 0) {
            const s64 ref = found[first_single][0].position[2];
            const s64 d0 = std::llabs(s64(found[k][0].position[2]) - ref);
            const s64 d1 = std::llabs(s64(found[k][1].position[2]) - ref);
            pick = d1 < d0 ? 1 : 0;
        }
        chosen[k] = found[k][pick];
    }
    u32 values[3];
    s32 positions[3][3];
    s32 weights[3];
    for (int k = 0; k < 3; ++k) {
        values[k] = chosen[k].value;
        std::copy(chosen[k].position, chosen[k].position + 3, positions[k]);
        weights[k] = chosen[k].weight;
    }
    if (S.gl_renderer_fg_source) S.gl_renderer_fg_source(values, positions, weights, xs, ys);
}

}  // namespace

// The indices select words in gp0_cmd_buf, while xs and ys are the final positions to draw at.
// Call this before prepare_texture_triangle, because it clears the perspective weights that the
// other one sets.
void prepare_precise_triangle(int i0, int i1, int i2, const s32 *xs, const s32 *ys) {
    using namespace gpu_exec_detail;
    const int idx[3] = {i0, i1, i2};
    if (gr_backend() == GPU_RENDERER_OPENGL) {
        if (S.gl_renderer_note_wide_triangle_recovery) {
            bool wide = false;
            if (native_wide_correction() && native_wide_now()) {
                s32 rx[3], ry[3];
                for (int k = 0; k < 3; ++k) parse_vertex(gp0_cmd_buf[idx[k]], &rx[k], &ry[k]);
                // The extent is measured on the raw packet vertices, not on xs and ys. For
                // example, x values of -600 and 500 span 1100, which counts as wide.
                wide = *std::max_element(rx, rx + 3) - *std::min_element(rx, rx + 3) >= 1024 ||
                       *std::max_element(ry, ry + 3) - *std::min_element(ry, ry + 3) >= 512;
            }
            S.gl_renderer_note_wide_triangle_recovery(wide);
        }
        const int fg = S.gl_renderer_frame_generation ? S.gl_renderer_frame_generation() : 0;
        const int fg_on = S.gte_fg_source_enabled ? S.gte_fg_source_enabled() : 0;
        // Only a change between off and on is passed along. The state is then queried again, so
        // the sources are looked up by the setting that is really in force.
        if ((fg != 0) != (fg_on != 0) && S.gte_fg_source_set) S.gte_fg_source_set(fg);
        if (S.gte_fg_source_enabled && S.gte_fg_source_enabled()) frame_generation_sources(i0, i1, i2, xs, ys);
    }
    gr_set_perspective_triangle(0, 0, 0, 0);
    const bool want_depth = S.gl_renderer_pgxp_render_wanted && S.gl_renderer_pgxp_render_wanted();
    // Sent before the early return below, so that a depth left by the previous triangle cannot
    // apply to this one.
    if (want_depth) gr_set_depth_triangle(0, 0, 0, 0);
    const bool gc = geometry_correction();
    const bool nw = native_wide_correction();
    if (!gc && !nw) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const bool restore_wide = nw && native_wide_now() && S.ws_nw_configured_offset && S.ws_nw_configured_offset() > 0;
    bool precise = false;
    int found_count = 0;
    s32 fx[3], fy[3];
    float depth[3];
    GpuPreciseTriangleRecord record{};
    record.frame = psx_host_frame();
    record.source_addr = gp0_cmd_source_addr;
    record.opcode = u8(gp0_cmd_buf[0] >> 24);
    for (int k = 0; k < 3; ++k) {
        const u32 word = gp0_cmd_buf[idx[k]];
        s32 x, y;
        parse_vertex(word, &x, &y);
        // A command word takes four bytes, so index 3 lies 12 bytes after the packet start.
        // NO_SOURCE is passed on unchanged, as adding to it would make a false address.
        const u32 address = gp0_cmd_source_addr == NO_SOURCE ? NO_SOURCE : gp0_cmd_source_addr + 4u * u32(idx[k]);
        // Positions are 16.16 fixed point, and the whole-pixel vertex is the default when no
        // lookup succeeds: x = 10 becomes 655360.
        s32 px = x * 65536, py = y * 65536;
        u16 z = 0;
        depth[k] = 0;
        bool found = false;
        if (gc && S.pgxp_get_precise_vertex) {
            found = S.pgxp_get_precise_vertex(address, word, x, y, &px, &py, &z) != 0;
            if (found) {
                ++found_count;
                precise = true;
            }
            depth[k] = vertex_depth(address, word, z);
        }
        // 1023 and -1024 are the limits the GTE clamps screen coordinates to, so only a vertex
        // sitting on one of them can have lost its real x.
        if (restore_wide && (x == 1023 || x == -1024) && address != NO_SOURCE && S.gte_precision_load_word) {
            s32 wide_x = 0;
            u32 sxy = 0;
            u16 z2 = 0;
            // The stored entry must have a depth and the same y as the packet word, or it belongs
            // to another vertex. The range keeps wide_x within about 4096 pixels either way.
            if (S.gte_precision_load_word(address, word, &wide_x, &sxy, &z2) && z2 != 0 && s32(s16(sxy >> 16)) == y &&
                wide_x > -0x10000000 && wide_x < 0x0FFFFFFF) {
                // The wide x must lie beyond the same limit the vertex sits on. A vertex at 1023
                // takes 1500 but not 1023.5, whose whole part is still 1023.
                if ((x == -1024 && (wide_x >> 16) < -1024) || (x == 1023 && (wide_x >> 16) > 1023)) {
                    px = wide_x;
                    ++s_native_wide_projection_vertices;
                    precise = true;
                }
            }
        }
        // Keep what the widescreen transforms and the drawing offset added.
        fx[k] = (xs[k] - x) * 65536 + px;
        fy[k] = (ys[k] - y) * 65536 + py;
        record.vertex[k] = {u8(found), u8(idx[k]), s16(x), s16(y), z, word, fx[k], fy[k]};
    }
    if (gc) {
        if (S.pgxp_note_triangle) S.pgxp_note_triangle(found_count);
        if (S.pgxp_note_triangle_detail) S.pgxp_note_triangle_detail(&record);
    }
    // Depth needs all three vertices; a single zero leaves it off for the whole triangle. Depths
    // are filled only under geometry correction, so wide correction alone never gets here.
    if (want_depth && depth[0] != 0 && depth[1] != 0 && depth[2] != 0) {
        gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
        gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
    } else if (precise) {
        // One recovered vertex is enough, since the others carry their whole-pixel positions in
        // the same format.
        gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// The weights are cleared first and set again only if all three vertices have a depth. Past the
// call counter, each way out adds to exactly one other counter, so those four sum to the calls.
void prepare_texture_triangle(int i0, int i1, int i2) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    ++s_texcorr[0];
    if (!s_texture_correction_enabled) {
        ++s_texcorr[2];
        return;
    }
    if (gp0_cmd_source_addr == NO_SOURCE) {
        ++s_texcorr[3];
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float inverse[3];
    for (int k = 0; k < 3; ++k) {
        const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr + 4u * u32(idx[k]));
        const u32 word = gp0_cmd_buf[idx[k]];
        u16 z = 0;
        if (!S.gte_precision_load_word || !S.gte_precision_load_word(key, word, nullptr, nullptr, &z) || z == 0) {
            ++s_texcorr[4];
            return;
        }
        inverse[k] = 1.0f / vertex_depth(key, word, z);
    }
    // Dividing by the largest puts the weights in the range up to 1 and keeps their ratios, which
    // is all perspective needs. Depths 100, 200 and 400 give 0.01, 0.005 and 0.0025, sent as 1,
    // 0.5 and 0.25.
    const float m = std::max({inverse[0], inverse[1], inverse[2]});
    if (!(m > 0.0f)) {
        ++s_texcorr[4];
        return;
    }
    ++s_texcorr[1];
    gr_set_perspective_triangle(1, inverse[0] / m, inverse[1] / m, inverse[2] / m);
}

void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on != 0;
    set_pgxp_enabled();
}

int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }
// Comes from the software renderer's own count, not from the corrected counter above.
int gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

// The outputs follow the order of s_texcorr, and a null pointer skips that counter.
void gpu_texture_correction_stats(u64 *calls, u64 *corrected, u64 *off, u64 *no_source, u64 *misses) {
    u64 *out[5] = {calls, corrected, off, no_source, misses};
    for (int i = 0; i < 5; ++i)
        if (out[i]) *out[i] = s_texcorr[i];
}

void gpu_pgxp_rederive_enable() { set_pgxp_enabled(); }

void psx_mod_set_render_projective(int on) {
    s_render_projective = on != 0;
    // Tracking stays on after a switch-off if wide correction still needs it.
    if (S.pgxp_set_projection_tracking) S.pgxp_set_projection_tracking((on != 0) || native_wide_correction());
}

// Returns 0 only when a wanted scope could not be opened. Scopes do not nest: a second begin
// returns 1 without opening another, and the first end closes the scope.
int gpu_render_projective_begin() {
    if (!s_render_projective || s_render_scope) return 1;
    if (!S.pgxp_projective_scope_begin || !S.pgxp_projective_scope_begin(s_render_pgxp_scope)) return 0;
    s_render_scope = 1;
    return 1;
}

void gpu_render_projective_end() {
    if (!s_render_scope) return;
    if (S.pgxp_projective_scope_end) S.pgxp_projective_scope_end(s_render_pgxp_scope);
    s_render_scope = 0;
}

int gpu_render_projective_enabled() { return s_render_projective && s_render_scope && g_psx_render_pass_active; }

int psx_mod_texture_banks_supported() {
    return gr_backend() == GPU_RENDERER_OPENGL && S.gl_renderer_texture_banks_supported &&
                   S.gl_renderer_texture_banks_supported()
               ? 1
               : 0;
}
