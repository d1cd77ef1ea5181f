/*
 * Recognises a side-by-side split screen from the draw areas the game sets and works out how one
 * half of it is widened to the configured aspect. split_trace_note_draw_area marks the halves it
 * sees in split_trace_this, while split_recent_left_age and split_recent_right_age, which are only
 * read here, decide with an optional guest memory word whether the split is active. Layout queries
 * recompute from the live display state and globals on each call, so an answer can change between
 * two calls. The widened layout needs ws_mode 2, whereas psx_ws_local_viewport_width works only in
 * ws_mode 1.
 */
#include <algorithm>

#include "gpu.h"
#include "gpu_state.h"
#include "psx_memory.h"
#include "widescreen.h"

s32 ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0, ws_local_viewport_native = 0;
u32 ws_local_viewport_state_addr = 0;
u32 ws_local_viewport_state_values[16] = {};
s32 ws_local_viewport_state_value_count = 0;

namespace {

u32 s_local_width_sites[16];
s32 s_local_width_count = 0;

GpuDisplayInfo display() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info;
}

bool gate_passes() {
    // With no address or no values the gate is open and the split ages alone decide. Otherwise the
    // guest word has to equal one of the listed values.
    if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count <= 0) return true;
    const u32 word = psx_read_word(ws_local_viewport_state_addr);
    u32 *end = ws_local_viewport_state_values + std::min(ws_local_viewport_state_value_count, 16);
    return std::find(ws_local_viewport_state_values, end, word) != end;
}

bool split_active() { return split_recent_left_age <= 8 && split_recent_right_age <= 8 && gate_passes(); }

bool local_viewport_conditions() {
    // The 64-bit products keep the comparison from overflowing. 16:9 gives 48 > 36 and passes; 4:3
    // gives 12 > 12 and fails.
    return ws_local_viewport_cfg && ws_mode == 2 && 3LL * ws_cfg_num > 4LL * ws_cfg_den && split_active();
}

struct Layout {
    s32 x, half, width, margin;
};

// The local half widened to the configured aspect; false when it is no wider.
bool layout_of(const GpuDisplayInfo &info, Layout *out) {
    const s32 w = info.width;
    if (info.depth24 || info.disabled || w < 2 || (w & 1) || info.height == 0) return false;
    const s64 num = ws_cfg_num, den = ws_cfg_den;
    const s32 half = w / 2;
    // Adding 2 * den, half the divisor, rounds to nearest. A width of 320 at 16:9 gives 15378 / 36
    // = 427, so extra is 267, margin 133 and the final width 160 + 266 = 426.
    const s32 target = s32((3 * s64(w) * num + 2 * den) / (4 * den));
    const s32 extra = std::max(target, half) - half;
    const s32 margin = extra / 2;
    const s32 width = half + 2 * margin;
    // An extra of 1 would halve to a margin of 0, which widens nothing.
    if (extra <= 1 || half >= width) return false;
    *out = {info.x + (ws_local_viewport_slot == 1 ? half : 0), half, width, margin};
    return true;
}

bool current_layout(Layout *out) { return local_viewport_conditions() && layout_of(display(), out); }

}  // namespace

void gpu_ws_set_local_viewport_width_sites(const u32 *sites, int count) {
    const int n = sites ? std::clamp(count, 0, 16) : 0;
    // Dropping the top three address bits lets 0x80010000 and 0xA0010000 name the same site. The
    // lookup masks its pc the same way.
    for (int i = 0; i < n; ++i) s_local_width_sites[i] = sites[i] & 0x1FFFFFFFu;
    // Stored before the refresh, so that ws_local_width_sites_live already answers for the new
    // list.
    s_local_width_count = n;
    ws_refresh_interp_live();
}

int ws_local_width_sites_live() { return s_local_width_count > 0 ? 1 : 0; }

void ws_local_width_note_sites() {
    for (s32 i = 0; i < s_local_width_count; ++i) ws_site_index_note(s_local_width_sites[i], WS_SITE_LOCAL_WIDTH);
}

void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = on ? 1 : 0; }

void gpu_ws_set_local_viewport_state_gate(u32 address, const u32 *values, int count) {
    // A null or empty list opens the gate; it does not block the split.
    if (!values || count <= 0) {
        ws_local_viewport_state_addr = 0;
        ws_local_viewport_state_value_count = 0;
        return;
    }
    const int n = std::min(count, 16);
    std::copy_n(values, n, ws_local_viewport_state_values);
    ws_local_viewport_state_addr = address;
    ws_local_viewport_state_value_count = n;
}

void gpu_ws_set_netplay_local_viewport(int on, int slot) {
    ws_local_viewport_cfg = on ? 1 : 0;
    ws_local_viewport_slot = slot == 1 ? 1 : 0;
    ws_nw_sync_target();
}

void split_trace_note_draw_area() {
    const GpuDisplayInfo info = display();
    const s32 w = info.width, h = std::min(info.height, 512);
    if (info.depth24 || info.disabled || w < 256 || info.height < 128 || (w & 1)) return;
    if (info.x + w > 1024 || info.y + h > 512) return;
    if (draw_area_left >= draw_area_right || draw_area_top >= draw_area_bottom) return;
    GpuSplitTrace &trace = split_trace_this;
    // Marks taken at another display size do not apply to the new one, so both are dropped when
    // the size changes. Otherwise they add up over successive draw areas.
    if (trace.display_w != 0 && (trace.display_w != w || trace.display_h != h)) trace.left_drawn = trace.right_drawn = 0;
    trace.display_w = u16(w);
    trace.display_h = u16(h);
    const s32 c = info.x + w / 2;
    // Tolerance in columns around the expected edges. At width 320 it is 10, so the left half may
    // end anywhere from column 149 to 169 of the display; up to width 287 it is fixed at 8.
    const s32 t = w > 287 ? w / 32 : 8;
    if (draw_area_left <= info.x + t && draw_area_right >= c - 1 - t && draw_area_right <= c - 1 + t)
        trace.left_drawn = 1;
    if (draw_area_left >= c - t && draw_area_left <= c + t && draw_area_right >= info.x + w - 1 - t)
        trace.right_drawn = 1;
}

int gpu_last_frame_vertical_split_screen() { return split_active() ? 1 : 0; }

void gpu_vertical_split_debug(int *active, int *left_age, int *right_age) {
    if (active) *active = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

// Outputs may be null, and none is written when the result is 0.
int ws_local_viewport_layout(s32 *x, s32 *half, s32 *width, s32 *margin) {
    Layout layout{};
    if (!current_layout(&layout)) return 0;
    if (x) *x = layout.x;
    if (half) *half = layout.half;
    if (width) *width = layout.width;
    if (margin) *margin = layout.margin;
    return 1;
}

s32 ws_disp_x() {
    Layout layout{};
    return current_layout(&layout) ? layout.x : 0;
}

// Gives the native half, not the widened width, while a layout applies. Without one it is the full
// display width, or 320 if that is 0.
s32 ws_disp_w() {
    const GpuDisplayInfo info = display();
    Layout layout{};
    if (local_viewport_conditions() && layout_of(info, &layout)) return layout.half;
    return info.width != 0 ? info.width : 320;
}

int gpu_ws_netplay_local_viewport_width() {
    Layout layout{};
    return current_layout(&layout) ? layout.width : 0;
}

int gpu_ws_netplay_local_viewport_base_x() { return ws_disp_x(); }

int ws_local_viewport_draw_target(s32 target[4]) {
    const GpuDisplayInfo info = display();
    Layout layout{};
    if (!local_viewport_conditions() || !layout_of(info, &layout)) return 0;
    if (info.height <= 0 || layout.half <= 0) return 0;
    // draw_area_right is the last column drawn, so equality with the left edge still overlaps.
    if (draw_area_right < layout.x || draw_area_left >= layout.x + layout.half || draw_area_top > draw_area_bottom)
        return 0;
    if (target) {
        target[0] = layout.x;
        target[1] = info.y;
        target[2] = layout.width;
        target[3] = std::min(info.height, 512);
    }
    return 1;
}

int ws_display_viewport_draw_target(s32 target[4]) {
    const GpuDisplayInfo info = display();
    if (info.depth24 || info.disabled || info.height == 0) return 0;
    const s32 h = std::min(info.height, 512);
    if (draw_area_right < info.x || draw_area_left >= info.x + info.width || draw_area_bottom < info.y ||
        draw_area_top >= info.y + h)
        return 0;
    if (target) {
        target[0] = info.x;
        target[1] = info.y;
        target[2] = info.width;
        target[3] = h;
    }
    return 1;
}

int ws_local_viewport_divider(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour15, int semi) {
    if (colour15 != 0 || (semi & 1) || ws_mode != 2 || gpu_ws_present_native_43()) return 0;
    const GpuDisplayInfo info = display();
    Layout layout{};
    if (!local_viewport_conditions() || !layout_of(info, &layout)) return 0;
    const s32 c = info.x + info.width / 2;
    x0 += draw_offset_x;
    x1 += draw_offset_x;
    // The strip must lie within one column of the centre and cover the full height: at width 320
    // from x = 0, x0 is at least 159 and x1 at most 161.
    return x0 >= c - 1 && x1 <= c + 1 && x0 < x1 && y0 <= 0 && y1 >= info.height ? 1 : 0;
}

int psx_ws_is_local_viewport_width_site(u32 pc) {
    const u32 key = pc & 0x1FFFFFFFu;
    return std::find(s_local_width_sites, s_local_width_sites + s_local_width_count, key) !=
                   s_local_width_sites + s_local_width_count
               ? 1
               : 0;
}

s32 psx_ws_local_viewport_width(s32 value) {
    if (!ws_local_viewport_cfg || ws_mode != 1 || !split_active() || value <= 0) return value;
    // Only a value that is exactly half the display width is taken for a split viewport width;
    // others pass through unchanged.
    if (2 * value != display().width) return value;
    // Rounds up, so the widened view is not a column short: 160 with xden 4 and xnum 3 gives 642 /
    // 3 = 214.
    return s32((s64(value) * ws_xden + ws_xnum - 1) / ws_xnum);
}

// A result of 0 does not prove that no layout applies, since the left half of a display starting
// at column 0 also has base 0.
s32 ws_split_sprite_base() {
    if (!ws_local_viewport_cfg || ws_mode != 2 || 3LL * ws_cfg_num <= 4LL * ws_cfg_den) return 0;
    if (split_recent_left_age > 8 || split_recent_right_age > 8) return 0;
    if (ws_local_viewport_state_addr != 0 && ws_local_viewport_state_value_count != 0) {
        const u32 word = psx_read_word(ws_local_viewport_state_addr);
        const u32 *end = ws_local_viewport_state_values + std::min<s32>(ws_local_viewport_state_value_count, 16);
        if (std::find(static_cast<const u32 *>(ws_local_viewport_state_values), end, word) == end) return 0;
    }
    s32 x = 0;
    return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}
