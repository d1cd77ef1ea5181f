// Backdrop layer decisions: which primitives are stretched over the wide
// surface, and the judgement of a frame's leading rectangles that notices a
// backdrop falling short of the wide surface's sides.
#include <algorithm>
#include <bit>

#include "gpu_state.h"
#include "psx_ports.h"
#include "widescreen.h"

u32 ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, ws_nw_flat_backdrop = 0, ws_nw_backdrop = 0;
s32 g_ws_tex_edge_pct = 0;
u32 s_bg_phase_frame = 0, ws_last_3d_stamp = u32(-1000);
s32 s_bg_phase_over = 0;
GpuWsBackdropCoverage ws_bdx{};
s32 g_dbg_mode = 0;
u32 g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
u32 s_dbg_match_n = 0, s_dbg_match_tagged = 0, g_dbg_match_n = 0, g_dbg_match_tagged = 0;
u32 bdg_src_frame = 0, g_bdg_src_lo = 0, g_bdg_src_hi = 0;

namespace {

constexpr u32 BD_NO_SOURCE = 0xFFFFFFFFu;

u32 backdrop_now() { return psx_host_frame(); }
bool wider_aspect() { return s64(ws_cfg_num) * 3 > s64(ws_cfg_den) * 4; }

bool textured_polygon(u32 op) { return op >= 0x20 && op <= 0x3F && (op & 4) != 0; }

// Rounds down for negatives too: -1 gives -1, where plain division would give 0.
s32 floor_div8(s32 v) { return v >= 0 ? v / 8 : -((7 - v) / 8); }

bool gate_tagged() { return ws_mode != 0 && gp0_cmd_source_addr != BD_NO_SOURCE && psx_ws_prim_is_tagged(); }

bool dbg_gate_matches() {
    const u32 op = gp0_cmd_buf[0] >> 24;
    const bool textured = textured_polygon(op) || (op >= 0x64 && op <= 0x67);
    switch (g_dbg_mode) {
        case 1: {
            const u32 a = gp0_cmd_source_addr & 0x1FFFFFFFu;
            return g_dbg_lo < g_dbg_hi && a >= g_dbg_lo && a <= g_dbg_hi;
        }
        case 2: return textured && (gp0_cmd_buf[2] >> 16) == g_dbg_clut;
        case 3: return textured && ((gp0_cmd_buf[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FF);
        case 4: return gate_tagged();
        case 5: return textured && !gate_tagged();
        case 6: return textured;
        case 7: return true;
        case 8: return !textured;
        default: return false;
    }
}

int diagnostic_gate() {
    if (!dbg_gate_matches()) return 0;
    ++s_dbg_match_n;
    if (gate_tagged()) ++s_dbg_match_tagged;
    return 1;
}

void note_source(u32 src) {
    // The first source of a new frame restarts both bounds; later ones only widen them.
    if (bdg_src_frame != backdrop_now()) {
        bdg_src_frame = backdrop_now();
        g_bdg_src_lo = g_bdg_src_hi = src;
        return;
    }
    g_bdg_src_lo = std::min(g_bdg_src_lo, src);
    g_bdg_src_hi = std::max(g_bdg_src_hi, src);
}

}  // namespace

// Returns 0 for no stretch, 1 for backdrop and 2 for the textured-edge setting. The order sets
// precedence: a live background tag wins, an enabled diagnostic gate then replaces all later
// rules, and a world role excludes a primitive before the broader rules can claim it.
int psx_ws_prim_in_backdrop() {
    const u32 f = backdrop_now();
    const u32 src = gp0_cmd_source_addr;
    const bool known = src != BD_NO_SOURCE;
    if (ws_background_tags_used && ws_mode == 2 && known && f - ws_background_tag_frame <= 2 &&
        !gpu_ws_present_native_43()) {
        WsTagStats &st = ws_background_tag_stats;
        switch (ws_background_tag_state()) {
            case 1:
                ++st.hits;
                st.last_hit_frame = f;
                return 1;
            // Stale and mismatched tags are only counted; the primitive goes on to the rules
            // below.
            case 2: ++st.stale; break;
            case 3: ++st.guard_mismatch; break;
            default: break;
        }
    }
    if (known) note_source(src);
    if (g_dbg_mode != 0) return diagnostic_gate();
    if (known) {
        const GpuWsPrimitiveRole *role = ws_live_role();
        if (role && role->world) return 0;
    }
    if (ws_nw_textured_edges && textured_polygon(gp0_cmd_buf[0] >> 24)) return 2;
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    // With this setting everything drawn before the frame's first shaded polygon is backdrop;
    // without it a primitive must also be tagged.
    if (ws_nw_phase_backdrop) return s_bg_phase_over ? 0 : 1;
    if (s_bg_phase_over || ws_mode == 0 || !known) return 0;
    return psx_ws_prim_is_tagged();
}

u32 ws_bg_phase_note(u32 command) {
    const u32 f = backdrop_now();
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    // A Gouraud-shaded polygon ends the backdrop phase for the rest of the frame. Whichever of
    // this function and psx_ws_prim_in_backdrop runs first in a new frame reopens it.
    if (command >= 0x30 && command <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = f;
    }
    return f;
}

void ws_bdx_evaluate() {
    GpuWsBackdropCoverage &b = ws_bdx;
    if (!b.open || b.rectangles == 0 || b.offset <= 0 || b.width <= 0 || b.height <= 0) return;
    // Columns are 8 pixels wide and start at base_x. The 3 lets an edge a few pixels off the grid
    // snap to the nearest column: base_x = -16 and width 320 give c0 = 2 and c1 = 42, the 40
    // columns of the 4:3 picture.
    const s32 c0 = std::max(0, floor_div8(3 - b.base_x));
    const s32 c1 = std::min(b.columns, floor_div8(b.width - b.base_x + 3));
    const s32 rows = std::clamp(b.rows, 0, 32);
    // Shifting a 32-bit value by 32 is undefined, so 32 rows need their own mask.
    const u32 row_mask = rows >= 32 ? 0xFFFFFFFFu : (1u << rows) - 1u;
    s64 covered = 0;
    s32 row_columns[32] = {};
    for (s32 c = std::max(c0, 0); c < c1; ++c) {
        const u32 bits = b.coverage[c] & row_mask;
        for (s32 r = 0; r < rows; ++r) row_columns[r] += (bits >> r) & 1;
        covered += std::popcount(bits);
    }
    b.eval_frame = b.frame;
    b.eval_rectangles = b.rectangles;
    b.eval_min_x = b.min_x;
    b.eval_max_x = b.max_x;
    b.reveal = b.offset;
    ++b.evaluations;
    b.full = b.is_short = 0;
    b.canon_pct = b.left_pct = b.right_pct = 0;
    if (c1 <= c0 || rows == 0) return;
    const s64 span = c1 - c0;
    b.canon_pct = u32(covered * 100 / (span * rows));
    // Under 90 percent coverage of the 4:3 area the rectangles are not judged as a backdrop at
    // all. For 40 columns by 30 rows that means at least 1080 of 1200 cells.
    if (covered * 100 < span * rows * 90) return;
    b.full = 1;
    u32 full_rows = 0;
    s32 k = 0;
    // Only rows that are 90 percent filled inside the 4:3 area count in the margins, so a row the
    // backdrop leaves open there is not held against its sides.
    for (s32 r = 0; r < rows; ++r)
        if (s64(row_columns[r]) * 100 >= span * 90) {
            full_rows |= 1u << r;
            ++k;
        }
    auto margin_pct = [&](s32 from, s32 to) {
        const s64 possible = s64(k) * std::max(0, to - from);
        // A margin without columns counts as filled; the gap test below then catches a layer that
        // ends too early.
        if (possible == 0) return 100u;
        s64 hit = 0;
        for (s32 c = from; c < to; ++c) hit += std::popcount(b.coverage[c] & full_rows);
        return u32(hit * 100 / possible);
    };
    b.left_pct = margin_pct(0, std::min(c0, b.columns));
    b.right_pct = margin_pct(c1, b.columns);
    // The layer must span the whole wide surface, by its grid or its recorded extent. With width
    // 320 and offset 53 that is from -53 to 373.
    const bool gap = std::min(b.base_x, b.min_x) > -b.offset ||
                     std::max(s64(b.base_x) + s64(b.columns) * 8, s64(b.max_x)) < s64(b.width) + b.offset;
    if (b.left_pct >= 100 && b.right_pct >= 100 && !gap) return;
    b.is_short = 1;
    ++b.short_frames;
    // A single short frame is only recorded; a second one within 6 frames raises the veto.
    if (b.had_short && b.frame - b.last_short_frame <= 6) {
        b.veto = 1;
        b.veto_frame = b.frame;
    }
    b.had_short = 1;
    b.last_short_frame = b.frame;
}

int ws_bdx_veto_live(u32 frame) {
    const GpuWsBackdropCoverage &b = ws_bdx;
    // A later short frame that did not renew the veto moves last_short_frame on and so ends it, as
    // does an age above 6 frames.
    return b.veto && b.veto_frame == b.last_short_frame && frame - b.veto_frame <= 6 ? 1 : 0;
}

int gpu_ws_background_requires_full_composite() {
    return ws_mode == 2 && wider_aspect() && (ws_background_tags_used || ws_nw_phase_backdrop || ws_nw_flat_backdrop)
               ? 1
               : 0;
}

int gpu_ws_background_stretch_active() {
    return ws_background_tags_used && backdrop_now() - ws_background_tag_frame <= 2 && ws_native_wide_active() ? 1 : 0;
}

int psx_ws_backdrop_preload() { return psx_ws_auto_backdrop_on() && ws_native_wide_active() ? 1 : 0; }

void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int scale_pct) {
    ws_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = scale_pct;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return int(ws_nw_flat_backdrop); }
void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

// Hands over the finished frame's counts and restarts the running ones, so readers of the g_
// values do not see a partial count.
void psx_ws_dbg_gate_frame_snapshot() {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}
