// The native-wide view of a scrolling 2-D scene: how much content each side
// margin shows, how far the window is shifted and what stays void; per
// background layer and per host-arena packet as well. Beside it, the hooks that
// widen the guest's background column streaming to fill those margins.
#include <algorithm>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_state.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"

// Brace order throughout is left, right, shift, left void, right void. For a sampled view the two
// margins and two voids add up to 2 * ws_nw_offset().
WsView ws_view{};
// Guest frame of the last sample; -1 means none, which makes readers fall back to the symmetric
// default view.
s32 ws_view_frame = -1;
u32 ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
s32 ws_view_bounds_override = 0, ws_view_bounds_min = 0, ws_view_bounds_max = 0;
WsViewLayer ws_view_layers[WS_VIEW_LAYERS];
// Layer being built between begin and end. At -1 the column hooks get the view shared by all
// layers.
s32 ws_view_layer = -1;
u32 ws_view_independent_mask = 0;
u32 g_bg2d_host_base = 0, g_bg2d_host_size = 0, g_bg2d_host_generation = 0;
u32 g_bg2d_layer_base = 0x800971F8u, g_bg2d_layer_struct_stride = 84, g_bg2d_layer_count = 3,
    g_bg2d_ring_base = 0x800A21B8u, g_bg2d_ring_cols = 64, g_bg2d_map_size_addr = 0x800CD338u,
    g_bg2d_layer_stride_addr = 0x8008EC10u, g_bg2d_packet_cap = 1000, g_bg2d_parent_links = 1;
// The native column count is overwritten by the column-count hook, and both the refill and the
// validator take their range from it.
u32 g_bg2d_native_cols = 21, g_qzr4_freshfix = 1, g_qzr4_refill_cols = 0;
s32 g_qzr4_refill_frame = -1;

namespace {

constexpr u32 ARENA_MARKER = 0x51344247u, ARENA_MARKER_SHORT_SHIFT = 0x51344248u;
constexpr u32 VIEW_NO_SOURCE = 0xFFFFFFFFu;

u32 view_now() { return psx_host_frame(); }
s32 read_s16(u32 address) { return s32(s16(psx_read_half(address) & 0xFFFF)); }

bool address_anchor() {
    return ws_view_camera_addr != 0 && ws_view_min_addr != 0 && ws_view_max_addr != 0 && ws_view_active_addr != 0;
}
bool anchor_in_force() { return ws_view_manual != 0 || address_anchor(); }
bool view_conditions() { return ws_native_wide_active() && ws_disp_w() <= 384; }

WsView default_view() {
    if (!ws_native_wide_active()) return {};
    const s32 v = ws_nw_offset();
    return {v, v, 0, 0, 0};
}

// A sample serves its own frame and the next one. The unsigned difference keeps this right when
// the frame counter wraps.
bool sample_fresh() { return ws_view_frame != -1 && view_now() - u32(ws_view_frame) <= 1; }

u32 layer_record(int index) { return g_bg2d_layer_base + u32(index) * g_bg2d_layer_struct_stride; }

// The slot of the executing packet when it starts 4 bytes into an arena slot.
u32 arena_slot(u32 *marker) {
    if (g_bg2d_host_size < 32 || gp0_cmd_source_addr == VIEW_NO_SOURCE) return 0;
    // Dropping the segment bits lets cached, uncached and physical forms of one address compare
    // equal with the arena base.
    const u32 a = gp0_cmd_source_addr & 0x1FFFFFFFu;
    // Without this test the unsigned subtraction below would wrap for packets that lie before the
    // arena.
    if (a < g_bg2d_host_base + 4) return 0;
    const u32 offset = a - 4 - g_bg2d_host_base;
    // With a base of 0x1000, a packet at 0x1024 gives offset 0x20 and so the second slot; 0x1028
    // is no slot start and is refused.
    if (offset % 32 != 0 || offset > g_bg2d_host_size - 32) return 0;
    const u32 slot = a - 4;
    // Bit 31 of the marker word is ignored in the comparison.
    const u32 m = psx_read_word(slot + 28) & 0x7FFFFFFFu;
    if (m != ARENA_MARKER && m != ARENA_MARKER_SHORT_SHIFT) return 0;
    if (marker) *marker = m;
    return slot;
}

// A host arena switches off the whole column-widening path: the hooks then return the guest's own
// values.
bool hook_conditions() { return g_bg2d_host_size == 0 && view_conditions(); }

WsView building_layer_view() {
    WsView v{};
    ws_bg2d_layer_view(&v, ws_view_layer);
    return v;
}

// A partly visible column needs the whole column, so the margin is rounded up: 53 pixels give (53
// + 15) / 16 = 4 columns.
s32 left_columns(const WsView &v) { return v.left > 0 ? (v.left + 15) / 16 : 0; }
s32 right_columns(const WsView &v) { return (v.right + 15) / 16; }

// One background column walk of the refill and the validator.
struct ColumnWalk {
    u32 map, tiles, map_width, layer_map_size;
};

// Map and tile pointers come from the scratchpad, so they are read anew for each walk. A zero
// pointer or zero map width means there is no map to walk.
bool column_walk(ColumnWalk *walk) {
    walk->map = psx_read_word(0x1F800004u);
    walk->tiles = psx_read_word(0x1F800008u);
    walk->map_width = psx_read_byte(g_bg2d_map_size_addr);
    walk->layer_map_size = psx_read_half(g_bg2d_layer_stride_addr) & 0xFFFF;
    return walk->map != 0 && walk->tiles != 0 && walk->map_width != 0;
}

void layer_scroll(int n, s32 *sx, s32 *sy) {
    const u32 rec = layer_record(n);
    *sx = read_s16(rec + 10);
    *sy = read_s16(rec + 14);
    // Bit 7 set means no parent. Otherwise the byte is the index of the layer whose scroll is
    // added, one level deep only.
    const u32 link = psx_read_byte(rec + 82);
    if (g_bg2d_parent_links && !(link & 0x80) && link < g_bg2d_layer_count) {
        *sx += read_s16(layer_record(int(link)) + 10);
        *sy += read_s16(layer_record(int(link)) + 14);
    }
}

// Walks the ring entries of column x of layer n against the block map:
// `visit(ring_address, map_entry)` for each row. 0 skipped (extent), 1 walked,
// -1 left alone (no map).
template <typename Visit>
int walk_column(int n, s32 sx, s32 sy, s32 x, Visit visit) {
    const u32 rec = layer_record(n);
    const s32 first = s32(psx_read_byte(rec + 77)), last = s32(psx_read_byte(rec + 78));
    // Callers must skip negative x first: the division truncates towards zero and would put x = -5
    // in block 0.
    s32 block_col = x / 256;
    if (block_col < first) return 0;
    if (block_col > last) {
        // A reversed extent from guest data has no width to wrap by.
        if (sx >= (last + 1) * 256 || last < first) return 0;
        // Past its last block the layer repeats. With blocks 2 to 4, block 6 becomes 2 + (6 - 2) %
        // 3 = 3.
        block_col = first + (block_col - first) % (last - first + 1);
    }
    ColumnWalk w{};
    if (!column_walk(&w)) return -1;
    const u32 cols = g_bg2d_ring_cols;
    // The walk starts one row above the screen. When that row would lie above the map it starts at
    // row 0 and covers one row less.
    const s32 ystart = sy - 16;
    const s32 y0 = std::max(ystart, 0);
    const u32 first_row = u32(y0 & 0x1FF) / 16;
    const int rows = ystart < 0 ? 17 : 18;
    u32 block_row = u32(y0) / 256;
    u32 in_block = first_row & 15;
    // With 64 columns the ring spans 1024 pixels. x = 1300 leaves 276, so ring column 17 and
    // column 1 inside its 16-column block.
    const u32 unmasked = (u32(x) % (16 * cols)) / 16;
    const u32 ring_col = unmasked & (cols - 1);
    const u32 j = unmasked & 15;
    // A layer's ring is 32 rows of `cols` halfwords, hence cols * 64 bytes.
    const u32 ring = g_bg2d_ring_base + u32(n) * cols * 64;
    auto block_at = [&](u32 row) {
        return psx_read_byte(w.map + w.map_width * row + w.layer_map_size * u32(n) + u32(block_col));
    };
    u32 block = block_at(block_row);
    for (int i = 0; i < rows; ++i) {
        const u32 ring_row = (first_row + u32(i)) & 31;
        // A block is 16 rows of 16 halfword entries: 32 bytes a row and 512 a block.
        const u32 entry = psx_read_half(w.tiles + block * 512 + in_block * 32 + j * 2) & 0xFFFF;
        visit(ring + ring_row * cols * 2 + ring_col * 2, entry);
        // Rows run on into the block below, so the block number has to be read again from the map
        // at each 16-row border.
        if (++in_block == 16) {
            in_block = 0;
            block = block_at(++block_row);
        }
    }
    return 1;
}

// The ring walk needs a power-of-two column count.
bool ring_shape_ok() { return g_bg2d_ring_cols != 0 && (g_bg2d_ring_cols & (g_bg2d_ring_cols - 1)) == 0; }

// Rewrites the ring entries of the native columns and of both margins for each layer, straight
// from the block map. It reads the layer views, so a new sample must be taken before it runs.
void refill_rings() {
    g_qzr4_refill_cols = 0;
    if (!ring_shape_ok()) return;
    const u32 cols = g_bg2d_ring_cols;
    for (u32 n = 0; n < g_bg2d_layer_count; ++n) {
        s32 sx, sy;
        layer_scroll(int(n), &sx, &sy);
        WsView v{};
        ws_bg2d_layer_view(&v, int(n));
        const s32 l = (v.left + 15) / 16, r = (v.right + 15) / 16;
        // With 21 native columns and 4 more on each side, c runs from -4 to 24, which is 29
        // columns.
        for (s32 c = -l; c <= r + s32(g_bg2d_native_cols) - 1; ++c) {
            const s32 x = sx + 16 * c;
            if (x < 0) {
                // Columns left of the map are written as zero entries, so the ring doesn't keep
                // showing what it held there before. The mask wraps negative columns: -2 lands in
                // ring column 62 of 64.
                const u32 ring_col = u32(c + sx / 16) & (cols - 1);
                const s32 ystart = sy - 16;
                const u32 first_row = u32(std::max(ystart, 0) & 0x1FF) / 16;
                const int rows = ystart < 0 ? 17 : 18;
                for (int i = 0; i < rows; ++i)
                    psx_host_write_half(g_bg2d_ring_base + n * cols * 64 + ((first_row + u32(i)) & 31) * cols * 2 +
                                            ring_col * 2,
                                        0);
                ++g_qzr4_refill_cols;
                continue;
            }
            const int walked =
                walk_column(int(n), sx, sy, x, [](u32 address, u32 entry) { psx_host_write_half(address, entry); });
            // Columns skipped for their extent count too; only a missing map leaves the counter
            // alone.
            if (walked >= 0) ++g_qzr4_refill_cols;
        }
    }
}

bool refill_allowed() {
    return g_bg2d_host_size == 0 && g_qzr4_freshfix && ws_mode == 2 && !gpu_ws_present_native_43() &&
           ws_disp_w() <= 384 && ws_nw_offset() > 0;
}

// Once per guest frame, from the first count or first-column hook.
void per_frame_work(bool from_startcol) {
    const u32 now = view_now();
    if (u32(g_qzr4_refill_frame) == now) return;
    // Marked before the work, so whichever hook comes second in this frame returns at once.
    g_qzr4_refill_frame = s32(now);
    const bool sample = from_startcol
                            ? address_anchor() && ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384
                            : ws_view_enabled() != 0;
    // A manual view is never overwritten here. Sampling goes first because the refill takes its
    // margins from the sample.
    if (!ws_view_manual && sample) ws_view_sample();
    if (refill_allowed()) refill_rings();
}

}  // namespace

// Changing the anchor drops the manual view, the bounds override and the old sample, so nothing
// measured against the previous addresses stays in use. Until the next sample readers get the
// default view.
void gpu_ws_set_view_anchor(u32 camera_addr, u32 min_addr, u32 max_addr, u32 active_addr) {
    ws_view_manual = 0;
    ws_view_bounds_override = 0;
    ws_view_frame = -1;
    ws_view = {};
    ws_view_camera_addr = s32(camera_addr);
    ws_view_min_addr = min_addr;
    ws_view_max_addr = max_addr;
    ws_view_active_addr = active_addr;
    gr_wide_set_view(0, 0, 0, 0);
}

int gpu_ws_set_view_bounds_override(int on, s32 min, s32 max) {
    ws_view_bounds_min = min;
    ws_view_bounds_max = max;
    // Reversed bounds are stored but not put in force; the return value tells the caller which
    // happened.
    ws_view_bounds_override = on != 0 && min <= max ? 1 : 0;
    return ws_view_bounds_override;
}

int ws_view_enabled() { return anchor_in_force() && view_conditions() ? 1 : 0; }

// Places the wide window inside the camera's limits. What one side can't show is handed to the
// other, and what neither can show becomes void. The override replaces the limits only; the camera
// is still read from the guest.
void ws_view_sample() {
    const s32 lo = ws_view_bounds_override ? ws_view_bounds_min : read_s16(ws_view_min_addr);
    const s32 hi = ws_view_bounds_override ? ws_view_bounds_max : read_s16(ws_view_max_addr);
    const s32 cam = read_s16(u32(ws_view_camera_addr));
    if (!ws_native_wide_active()) {
        ws_view = {};
    } else {
        const s32 v = ws_nw_offset();
        // With reversed limits or a camera outside them there is no usable distance to an edge, so
        // both margins stay equal.
        if (v <= 0 || lo > hi || cam < lo || cam > hi) {
            ws_view = {v, v, 0, 0, 0};
        } else {
            const s32 a = cam - lo;
            // With an offset of 53, limits 0 to 1000 and camera 20, right is 86, left 20 and shift
            // -33. With limits 0 to 60, right is 40 and left 20; the missing 46 split into voids
            // of 23, and shift is -10.
            const s32 right = std::min(2 * v - std::min(a, v), hi - cam);
            const s32 left = std::min(2 * v - right, a);
            const s32 gap = 2 * v - left - right;
            const s32 left_void = gap / 2;
            ws_view = {left, right, left + left_void - v, left_void, gap - left_void};
        }
        // A zero active byte overrides the result with the symmetric view, yet the sample is still
        // stamped as fresh.
        if ((psx_read_byte(ws_view_active_addr) & 0xFF) == 0) ws_view = default_view();
    }
    ws_view_frame = s32(view_now());
}

void ws_view_current(WsView *out) {
    *out = anchor_in_force() && view_conditions() && sample_fresh() ? ws_view : default_view();
}

void ws_bg2d_layer_view(WsView *out, int index) {
    WsView base{};
    // Set first, so that each early return below leaves the shared view in place.
    ws_view_current(&base);
    *out = base;
    if (!anchor_in_force() || !view_conditions() || index < 0 || index > 7) return;
    // Only a layer that is in the mask and has no parent is placed by its own extent; the others
    // follow the shared view.
    if (!(ws_view_independent_mask >> index & 1)) return;
    const u32 rec = layer_record(index);
    if (!(psx_read_byte(rec + 82) & 0x80)) return;
    const s32 l = read_s16(rec + 10);
    const s32 first = s32(psx_read_byte(rec + 77)), last = s32(psx_read_byte(rec + 78));
    const s32 u = first * 256, t = (last + 1) * 256;
    const s32 w_disp = ws_disp_w(), v = ws_nw_offset(), w = w_disp + 2 * v;
    // The layer is narrower than the wide window. Voids are given out only with a host arena. For
    // a 256-pixel display, offset 43 and a single block scrolled to 0, the deficit of 86 gives
    // voids of 43 each and shift 0.
    if (t - u < w) {
        if (g_bg2d_host_size == 0 || first >= last + 1) return;
        const s32 deficit = w - (t - u);
        const s32 left_void = deficit >> 1;
        out->left_void = left_void;
        out->right_void = deficit - left_void;
        out->left = l > u ? l - u : 0;
        out->right = l + w_disp < t ? t - l - w_disp : 0;
        out->shift = left_void + (l - u) - v;
        return;
    }
    if (u <= l && l + w_disp <= t) {
        // Follows the shared view's left edge but stays inside the layer. For display 320, offset
        // 53 and extent 0 to 512, scroll 180 needs at least 426 - 332 = 94 on the left; right is
        // then 12 and the window ends exactly at 512.
        out->left = std::max(w - (t - l), std::min(base.shift + v, l - u));
        out->right = 2 * v - out->left;
        out->shift = out->left - v;
    }
}

void gpu_ws_bg2d_begin_view_layer(int index, u32 packet_addr, u32 independent_mask) {
    if (g_bg2d_host_size != 0) {
        if (!ws_view_manual && ws_view_enabled()) ws_view_sample();
        // Layer 0 opens a new pass, and the generation counts passes even when no view is in
        // force.
        if (index == 0) ++g_bg2d_host_generation;
    }
    if (!anchor_in_force() || !view_conditions() || index < 0 || index > 7) return;
    ws_view_layer = index;
    ws_view_independent_mask = independent_mask;
    const u32 a = packet_addr & 0x1FFFFFFFu;
    // Start and end are equal at first, so no packet matches this layer until its end is known.
    // The last view is carried over.
    ws_view_layers[index] = WsViewLayer{a, a, view_now(), ws_view_layers[index].view};
}

void gpu_ws_bg2d_end_view_layer(int index, u32 packet_addr) {
    if (!anchor_in_force() || !view_conditions() || index < 0 || index > 7) return;
    WsViewLayer &layer = ws_view_layers[index];
    // The end is exclusive. Packets of the layer must lie at rising addresses between the begin
    // and end calls to be found by ws_view_packet.
    layer.end = packet_addr & 0x1FFFFFFFu;
    ws_bg2d_layer_view(&layer.view, index);
    ws_view_layer = -1;
}

// The display width doubles as the success value; on 0 the output is left untouched.
int gpu_ws_bg2d_get_view(int index, WsView *out) {
    if (!out || !view_conditions()) return 0;
    ws_bg2d_layer_view(out, index);
    return ws_disp_w();
}

void gpu_ws_bg2d_set_host_arena(u32 address, u32 size) {
    g_bg2d_host_base = address & 0x1FFFFFFFu;
    // A misaligned base or a size below one 32-byte slot turns the arena off, which brings the
    // column hooks back into play.
    g_bg2d_host_size = size >= 32 && (g_bg2d_host_base & 31) == 0 ? size : 0;
}

u32 ws_bg2d_host_packet() { return arena_slot(nullptr); }

// Finds the view for the executing packet: its arena slot first, then the layer whose address
// range holds it, then the shared view.
void ws_view_packet(WsView *out) {
    u32 marker = 0;
    if (const u32 slot = arena_slot(&marker)) {
        const s32 v = ws_nw_configured_offset();
        const u32 shift_word = psx_read_word(slot + 16);
        const s32 s = marker == ARENA_MARKER_SHORT_SHIFT ? s32(s16(shift_word & 0xFFFF)) : s32(shift_word);
        const s32 f = s32(psx_read_word(slot + 20)), g = s32(psx_read_word(slot + 24));
        const bool wide = ws_mode == 2 && !gpu_ws_present_native_43();
        // Undoes the shift formula of the sampler. Offset 53, shift -33 and no voids give left 20
        // and right 86 again.
        const s32 left = wide ? v + s - f : s - f;
        const s32 total = wide ? 2 * v : 0;
        *out = WsView{left, total - left - f - g, s, f, g};
        return;
    }
    if (!anchor_in_force() || !view_conditions() || gp0_cmd_source_addr == VIEW_NO_SOURCE) {
        ws_view_current(out);
        return;
    }
    const u32 a = gp0_cmd_source_addr & 0x1FFFFFFFu;
    const u32 now = view_now();
    for (const WsViewLayer &layer : ws_view_layers) {
        // Ranges older than one frame are passed over, since their addresses may hold other
        // packets by now.
        if (now - layer.stamp > 1 || a < layer.start || a >= layer.end) continue;
        *out = layer.view;
        return;
    }
    ws_view_current(out);
}

// Addresses, counts and strides can be set, but the offsets inside a layer record (10, 14, 77, 78,
// 82) are fixed in the readers. A ring column count that is no power of two makes the refill and
// the validator do nothing.
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_struct_stride, u32 packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

int gpu_ws_bg2d_set_parent_links(int on) { return int(g_bg2d_parent_links = on ? 1 : 0); }

// ---- Column streaming hooks ----

s32 psx_ws_bg2d_cols(s32 cols) {
    // Stored before the per-frame work, because the refill there uses it.
    g_bg2d_native_cols = u32(cols);
    per_frame_work(false);
    if (!hook_conditions()) return cols;
    const WsView v = building_layer_view();
    return cols + left_columns(v) + right_columns(v);
}

s32 psx_ws_bg2d_startcol(s32 col, s32 mask) {
    per_frame_work(true);
    if (!hook_conditions()) return col & mask;
    // The mask wraps a start left of column 0: column 2 less 4 becomes 62 with mask 0x3F.
    return (col - left_columns(building_layer_view())) & mask;
}

s32 psx_ws_bg2d_startx(s32 x) {
    if (!hook_conditions()) return x;
    const WsView v = building_layer_view();
    // Moves by the same whole columns as the start column does, 64 pixels for a margin of 53; if
    // the two differed, tiles would be drawn beside their place.
    return v.left > 0 ? x - ((v.left + 15) & ~15) : x;
}

s32 psx_ws_bg2d_stream_left(s32 x) { return psx_ws_bg2d_startx(x); }

s32 psx_ws_bg2d_stream_right(s32 x) {
    if (!hook_conditions()) return x;
    return x + right_columns(building_layer_view()) * 16;
}

int psx_ws_bg2d_undercap(s32 count, s32 cap) {
    s32 limit = cap;
    if (hook_conditions()) {
        const WsView v = building_layer_view();
        // The larger packet limit applies only when margins really add columns; otherwise the
        // guest's own cap holds.
        if (v.left > 0 || right_columns(v) > 0) limit = s32(g_bg2d_packet_cap);
    }
    return count < limit ? 1 : 0;
}

s32 psx_ws_qzr4_bg_cols(s32 cols) { return psx_ws_bg2d_cols(cols); }
s32 psx_ws_qzr4_bg_startcol(s32 col) { return psx_ws_bg2d_startcol(col, 0x3F); }
s32 psx_ws_qzr4_bg_startx(s32 x) { return psx_ws_bg2d_startx(x); }
s32 psx_ws_qzr4_bg_stream_left(s32 x) { return psx_ws_bg2d_stream_left(x); }
s32 psx_ws_qzr4_bg_stream_right(s32 x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_qzr4_bg_undercap(s32 count) { return psx_ws_bg2d_undercap(count, 1000); }
u32 psx_ws_qzr4_bg_bufbase(u32 address) { return address; }

void psx_ws_qzr4_bg_stage_init() {
    static u32 s_stage_frame = 0xFFFFFFFFu;
    if (!ws_clear_reveal || ws_mode != 2) return;
    const u32 now = view_now();
    if (s_stage_frame == now) return;
    // Limits the clearing to once a frame, however often the stage setup runs.
    s_stage_frame = now;
    if (g_bg2d_host_size != 0) return;
    for (int i = 0; i < std::clamp(ws_fb_n, 0, 4); ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

void psx_ws_qzr4_bg_refill_all() {
    // Unlike the per-frame path this has no frame check, so each call refills again.
    if (g_bg2d_host_size == 0 && g_qzr4_freshfix && hook_conditions() && ws_nw_offset() > 0) refill_rings();
}

int gpu_ws_qzr4_set_freshfix(int on) { return int(g_qzr4_freshfix = on ? 1 : 0); }
int gpu_ws_qzr4_freshfix_get() { return int(g_qzr4_freshfix); }
u32 gpu_ws_qzr4_refill_cols() { return g_qzr4_refill_cols; }

// Compares the rings with the block map without writing. Only native columns are checked, not the
// margins. A return of 0 means nothing was compared, not that all entries match.
u32 gpu_ws_qzr4_validate(u32 *mismatches) {
    u32 compared = 0, differing = 0;
    for (u32 n = 0; ring_shape_ok() && n < g_bg2d_layer_count; ++n) {
        s32 sx, sy;
        layer_scroll(int(n), &sx, &sy);
        for (s32 c = 0; c < s32(g_bg2d_native_cols); ++c) {
            const s32 x = sx + 16 * c;
            if (x < 0) continue;
            walk_column(int(n), sx, sy, x, [&](u32 address, u32 entry) {
                ++compared;
                if ((psx_read_half(address) & 0xFFFF) != entry) ++differing;
            });
        }
    }
    if (mismatches) *mismatches = differing;
    return compared;
}
