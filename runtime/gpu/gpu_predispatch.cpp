// The single entry for a complete GP0 command: counts it, applies the
// widescreen view of its packet, clears the wide margins of the rows it
// draws into, records it in the census, notes overhanging polygons and the
// frame's leading backdrop rectangles, then dispatches it (twice for an
// interface element shared by both halves of a split screen).
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "gpu.h"
#include "gpu_calls.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "mod_memory.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Allocated by note_census at the first drawing command and then used as a ring; ws_census_seq
// counts all records ever written.
GpuWsCensusRecord *ws_census = nullptr;
u64 ws_census_seq = 0;
s32 ws_census_on = 1;

using namespace gpu_exec_detail;

namespace {

// Per VRAM row: frame + 1 and background generation of the last margin clear.
u32 clear_frame[512];
u32 clear_generation[512];

// Service pointers may be null. A size of 0 means there is no host background, and the code below
// branches on that.
u32 bg2d_size() { return S.g_bg2d_host_size ? *S.g_bg2d_host_size : 0; }
u32 bg2d_generation() { return S.g_bg2d_host_generation ? *S.g_bg2d_host_generation : 0; }
bool view_enabled() { return S.ws_view_enabled && S.ws_view_enabled(); }

// Clears the margins beside the draw area once per need, using its top row as the key.
void clear_margins(u32 frame, const GpuWsView &view) {
    const bool host_bg = bg2d_size() != 0;
    if (!view_enabled() && !(host_bg && ws_mode() == 2 && !present_43() && display_w() <= 384)) return;
    const s32 row = draw_area_top;
    if (row > 511) return;
    // With a host background a new generation calls for a clear; without one, it is the first
    // padded draw of each frame. Storing frame + 1 keeps the zeroed table from matching frame 0.
    const bool needed = host_bg ? clear_generation[row] != bg2d_generation()
                                : (view.pad_left != 0 || view.pad_right != 0) && clear_frame[row] != frame + 1;
    // Leaving here before the row is marked lets a later draw into a display buffer still clear
    // it.
    if (!needed || !is_display_base(draw_area_left)) return;
    clear_frame[row] = frame + 1;
    clear_generation[row] = bg2d_generation();
    gr_wide_clear_margins(draw_area_left, row, draw_area_bottom - row + 1, 0, 3);
}

bool primitive_keeps_view() {
    if (bg2d_size() == 0) return false;
    const GpuWsPrimitiveRole *role = fresh_primitive_role();
    return role && role->world != 0;
}

// Sets the view for this one packet. An all-zero view means no shift and no padding, which is what
// interface packets get in native wide mode.
void apply_view() {
    GpuWsView view{};
    if (S.ws_view_packet) S.ws_view_packet(&view);
    if (native_wide_now()) {
        const u32 address = gp0_cmd_source_addr & 0x1FFFFFFFu;
        const s32 lo = S.ws_nw_left_hud_packet_lo ? *S.ws_nw_left_hud_packet_lo : 0;
        const s32 hi = S.ws_nw_left_hud_packet_hi ? *S.ws_nw_left_hud_packet_hi : 0;
        s32 anchor = 0;
        // The range is half open and compared with the segment bits masked off, so 0x80012340
        // matches as 0x00012340. With both bounds absent lo equals hi and nothing matches.
        if (gp0_cmd_source_addr != NO_SOURCE && lo < hi && address >= u32(lo) && address < u32(hi)) {
            view = {};
        } else if (S.ws_explicit_hud_anchor_ex && S.ws_explicit_hud_anchor_ex(&anchor, nullptr) &&
                   !primitive_keeps_view()) {
            view = {};
        }
    }
    gr_wide_set_view(view_enabled() ? 1 : 0, view.shift, view.pad_left, view.pad_right);
}

bool tagged() {
    return ws_mode() != 0 && gp0_cmd_source_addr != NO_SOURCE && S.psx_ws_prim_is_tagged && S.psx_ws_prim_is_tagged();
}

// Polygons reaching past the 4:3 screen are evidence of a widened 3-D world.
void note_overhang(u32 op, u32 frame) {
    GpuWsOverhang *o = S.ws_overhang;
    if (!o || tagged()) return;
    // Words per vertex: the position, plus a colour if bit 4 is set and a texture word if bit 2
    // is. Opcode 0x34 gives 3, so its vertices are at words 1, 4 and 7.
    const int step = 1 + int((op >> 4) & 1) + int((op >> 2) & 1);
    const int count = (op & 8) ? 4 : 3;
    // The margin is 24 pixels on both sides; a width of 320 accepts x from -24 to 344.
    const s32 right = display_w() + 24;
    bool overhang = false;
    for (int k = 0; k < count; ++k) {
        s32 x, y;
        parse_vertex(gp0_cmd_buf[1 + k * step], &x, &y);
        overhang |= x < -24 || x > right;
    }
    if (!overhang) return;
    if (frame != o->frame) {
        // The old count carries over only from the directly preceding frame; after a gap it is 0.
        o->prev = o->frame + 1 == frame ? o->count : 0;
        o->frame = frame;
        o->count = 1;
        return;
    }
    // The fourth overhanging polygon marks the frame, once. sust_stamp needs the frame before to
    // be marked as well, so last_stamp must be compared before it is overwritten.
    if (++o->count > 3 && o->last_stamp != frame) {
        if (o->last_stamp == frame - 1) o->sust_stamp = frame;
        o->last_stamp = frame;
    }
}

// C++ division rounds towards zero, which would be wrong left of or above the grid: -1 / 8 is 0,
// while this gives -1. b must be positive.
s32 floor_div(s32 a, s32 b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }
s32 ceil_div(s32 a, s32 b) { return -floor_div(-a, b); }

void open_coverage(GpuWsBackdropCoverage &b, u32 frame, s32 offset) {
    b.frame = frame;
    b.open = b.collecting = 1;
    b.width = display_w();
    b.height = visible_height();
    b.offset = offset;
    // The grid has 8-pixel columns over the screen and both margins. Width 320 with offset 53
    // gives 426 pixels from x -53, in 54 columns. Past 8192 pixels it is cut to a span centred on
    // the screen.
    const s32 total = b.width + 2 * offset;
    if (total > 8192) {
        b.base_x = (b.width - 8192) / 2;
        b.columns = GPU_WS_BDX_COLUMNS;
    } else {
        b.base_x = -offset;
        b.columns = (total + 7) / 8;
    }
    // Chosen so that there are at most 32 rows, one per bit of a coverage word: height 240 gives
    // rows of 8 pixels and 30 of them.
    b.row_height = b.height <= 0 ? 1 : (b.height + 31) >> 5;
    b.rows = b.height <= 0 ? 0 : (b.height + b.row_height - 1) / b.row_height;
    b.min_x = 0x7FFFFFFF;
    b.max_x = s32(0x80000000u);
    b.rectangles = 0;
    std::fill(std::begin(b.coverage), std::end(b.coverage), 0u);
}

void evaluate_coverage() {
    if (S.ws_bdx_evaluate) S.ws_bdx_evaluate();
}

// The frame's leading textured rectangles on the wide surface's column grid.
void collect_coverage(u32 op, u32 frame) {
    GpuWsBackdropCoverage *record = S.ws_bdx;
    if (!record || ws_mode() != 2 || !S.ws_nw_configured_offset) return;
    const s32 offset = S.ws_nw_configured_offset();
    if (offset <= 0) return;
    GpuWsBackdropCoverage &b = *record;
    if (!b.open || b.frame != frame) {
        // A frame number that went backwards drops the old record unevaluated. Moving forwards, a
        // record still collecting is evaluated before it is replaced.
        if (b.open && s32(frame - b.frame) < 0) {
            b = {};
        } else if (b.open && b.collecting) {
            b.collecting = 0;
            evaluate_coverage();
        }
        open_coverage(b, frame, offset);
    }
    // The first polygon or line ends the leading run; rectangles after it in the same frame no
    // longer count.
    if (op < 0x60) {
        if (b.collecting) {
            b.collecting = 0;
            evaluate_coverage();
        }
        return;
    }
    if (!(op & 4) || !b.collecting || tagged()) return;
    if (S.psx_ws_prim_in_backdrop && S.psx_ws_prim_in_backdrop() != 0) return;
    if (S.ws_bg2d_host_packet && S.ws_bg2d_host_packet() != 0) return;
    s32 x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    // Bits 3 and 4 of the opcode select the size; 0 means that it comes from the packet's size
    // word.
    static constexpr s32 sizes[4] = {0, 1, 8, 16};
    s32 w = sizes[(op >> 3) & 3], h = w;
    if (w == 0) {
        const u32 size = gp0_cmd_buf[op & 4 ? 3 : 2];
        w = s32(size & 0x3FF);
        h = s32((size >> 16) & 0x1FF);
    }
    if (w <= 0 || h <= 0) return;
    ++b.rectangles;
    b.min_x = std::min(b.min_x, x);
    b.max_x = std::max(b.max_x, x + w);
    // A column counts when the rectangle covers its pixel 4. From the grid's left edge a width of
    // 16 gives c0 = 0 and c1 = 19 / 8 = 2, so columns 0 and 1. Rows below are tested at their
    // middle line in the same way.
    const s32 c0 = std::max(0, floor_div(x - b.base_x + 3, 8));
    const s32 c1 = std::min(b.columns, floor_div(x + w - b.base_x + 3, 8));
    const s32 half = b.row_height / 2;
    const s32 r0 = std::max(0, ceil_div(y - half, b.row_height));
    const s32 r1 = std::min(b.rows, ceil_div(y + h - half, b.row_height));
    if (c0 >= c1 || r0 >= r1) return;
    // Rows 2 to 4 give 7 << 2 = 0x1C. All 32 rows need the separate case, as shifting a 32-bit
    // value by 32 is undefined.
    const u32 bits = (r1 - r0 >= 32 ? 0xFFFFFFFFu : ((1u << (r1 - r0)) - 1u)) << r0;
    for (s32 c = c0; c < c1; ++c) b.coverage[c] |= bits;
}

// Scratchpad camera words, read without the load hooks that observe the guest.
s16 camera_half(u32 address) {
    u32 word = 0;
    psx_peek_word(address & ~3u, &word);
    // Bit 1 of the address picks the half: 0x1F800176 is the upper half of the word at 0x1F800174.
    return s16(u16(word >> ((address & 2u) * 8)));
}

void note_census(u32 op, u32 frame) {
    if (!ws_census_on) return;
    if (!ws_census) {
        ws_census = static_cast<GpuWsCensusRecord *>(std::calloc(GPU_WS_CENSUS_RECORDS, sizeof(GpuWsCensusRecord)));
        if (!ws_census) {
            // A failed allocation turns the census off, so it isn't tried again for each draw.
            ws_census_on = 0;
            return;
        }
    }
    s32 x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    s32 xmin = x, xmax = x;
    // Only polygons widen the range; for lines and rectangles xmin and xmax stay at the first
    // vertex.
    if (op < 0x40) {
        const int step = 1 + int((op >> 4) & 1) + int((op >> 2) & 1);
        const int count = (op & 8) ? 4 : 3;
        for (int k = 1; k < count; ++k) {
            s32 vx, vy;
            parse_vertex(gp0_cmd_buf[1 + k * step], &vx, &vy);
            xmin = std::min(xmin, vx);
            xmax = std::max(xmax, vx);
        }
    }
    // The mask works as a ring index only while GPU_WS_CENSUS_RECORDS is a power of two.
    ws_census[ws_census_seq & (GPU_WS_CENSUS_RECORDS - 1)] =
        GpuWsCensusRecord{frame,          gp0_cmd_source_addr, camera_half(0x1F800176u), camera_half(0x1F800186u),
                          s16(x),         s16(y),              s16(xmin),                s16(xmax),
                          s16(draw_area_left), u8(op),          u8(tagged() ? 1 : 0)};
    ++ws_census_seq;
}

// Without a configured address or values the gate is open. Otherwise the guest word must equal one
// of the first 16 values at most.
bool split_gate_passes() {
    const u32 address = S.ws_local_viewport_state_addr ? *S.ws_local_viewport_state_addr : 0;
    const s32 count = S.ws_local_viewport_state_value_count ? *S.ws_local_viewport_state_value_count : 0;
    if (address == 0 || count == 0 || !S.ws_local_viewport_state_values) return true;
    const u32 word = psx_read_word(address);
    const u32 *values = S.ws_local_viewport_state_values;
    return std::find(values, values + std::clamp(count, 0, 16), word) != values + std::clamp(count, 0, 16);
}

// A quad or rectangle of a group across the centre of a vertical split screen.
bool shared_ui_element(u32 op) {
    const bool candidate = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F) || (op >= 0x60 && op <= 0x7F);
    // The check of ws_shared_ui_copy also covers gp0_execute_command, which writes through that
    // pointer when this returns true.
    if (!candidate || !flag(S.ws_local_viewport_cfg) || ws_mode() == 2 || !S.ws_shared_ui_copy) return false;
    if (split_recent_left_age > 8 || split_recent_right_age > 8 || !split_gate_passes() || tagged()) return false;
    if (!S.ws_auto_ui_item || !S.ws_auto_ui_item() || !S.ws_ui_prepass || !S.ws_ui_prepass_count) return false;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr);
    const WsUiPrepassEntry *end = S.ws_ui_prepass + std::clamp(*S.ws_ui_prepass_count, 0, WS_UI_PREPASS_ENTRIES);
    return std::find_if(S.ws_ui_prepass, end, [key](const WsUiPrepassEntry &e) { return e.src == key && e.shared; }) !=
           end;
}

}  // namespace

void gp0_execute_command() {
    const u32 op = gp0_cmd_buf[0] >> 24;
    const u32 frame = psx_host_frame();
    ++gp0_opcode_count[op];
    // The per-frame flag is cleared before the shaded polygon test below, so a frame that opens
    // with one still ends up with it set.
    if (S.s_bg_phase_frame && *S.s_bg_phase_frame != frame) {
        *S.s_bg_phase_frame = frame;
        if (S.s_bg_phase_over) *S.s_bg_phase_over = 0;
    }
    if (op >= 0x30 && op <= 0x3F) {
        if (S.s_bg_phase_over) *S.s_bg_phase_over = 1;
        if (S.ws_last_3d_stamp) *S.ws_last_3d_stamp = frame;
    }
    // Margins are cleared before this packet's view is set and before it draws, so the clear can't
    // wipe its pixels.
    if (flag(S.ws_view_camera_addr) || flag(S.ws_view_manual) || bg2d_size() != 0) {
        GpuWsView view{};
        if (S.ws_view_current) S.ws_view_current(&view);
        if (op >= 0x20 && op <= 0x7F) clear_margins(frame, view);
        apply_view();
    }
    // Everything but drawing leaves here. Uploads and reads count as copies along with VRAM moves.
    if (op < 0x20 || op >= 0x80) {
        if (op <= 1)
            ++gp0_nop_count;
        else if (op == 2)
            ++gp0_fill_count;
        else if (op >= 0x80 && op <= 0xDF)
            ++gp0_copy_count;
        else if (op >= 0xE1 && op <= 0xE6)
            ++gp0_env_count;
        gp0_dispatch_command(op);
        return;
    }
    note_census(op, frame);
    if (op < 0x40) note_overhang(op, frame);
    collect_coverage(op, frame);
    ++gp0_draw_count;
    // The flag tells the drawing code which of the two copies is running, and goes back to -1 so
    // that later commands aren't taken for one. The command still counts as one draw.
    if (shared_ui_element(op)) {
        *S.ws_shared_ui_copy = 0;
        gp0_dispatch_command(op);
        *S.ws_shared_ui_copy = 1;
        gp0_dispatch_command(op);
        *S.ws_shared_ui_copy = -1;
        return;
    }
    gp0_dispatch_command(op);
}
