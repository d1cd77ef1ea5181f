// The UI prepass: before a GPU linked-list transfer sends its first word, the
// whole ordering table is walked once to find the frame's 2-D interface
// (axis-aligned packets in the last-drawn slot and their backing panels one
// slot earlier). Every node and element is recorded with a hash of its words,
// so that the transfer can tell when the guest changed the list after the walk.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "dma.h"
#include "gpu.h"
#include "gpu_exec.h"
#include "gpu_state.h"
#include "mod_memory.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"
#include "ws_ui_group.h"

// Finds the interface packets of an ordering table before the transfer runs and works out an
// anchor for each, sharing all results through global arrays. gpu_ws_prepass_linked_list resets
// the last result, records nodes and candidate packets, drops candidates outside the final slots,
// then groups the rest. During the transfer the validate functions look up nodes by key, and the
// first mismatch empties the whole result. ws_ui_prepass_gen marks changes to the data, which
// tells the sorted node index when to rebuild.
WsUiPrepassEntry ws_ui_prepass[WS_UI_PREPASS_ENTRIES];
WsUiPrepassNode ws_ui_prepass_nodes[WS_UI_PREPASS_NODES];
u16 ws_ui_prepass_order[WS_UI_PREPASS_NODES];
u32 ws_ui_prepass_order_gen = 0;
s32 ws_ui_prepass_order_count = -1;
WsUiRankDrop ws_ui_rankdrop[WS_UI_RANKDROPS];
s32 ws_ui_rankdrop_count = 0;
u32 ws_ui_reject[WS_UI_REJECTS] = {};
u32 ws_ui_stale_why[6] = {};
u32 ws_ui_stale_addr = 0;

namespace {

constexpr u16 NO_RANK = 0xFFFF;
constexpr u32 LIST_END = 0xFFFFFFu;
constexpr u32 GOLDEN = 0x9E3779B1u;

// Runs parallel to ws_ui_prepass: 0 is dropped and non-zero is kept. Its indices stop matching
// once rank_passes has closed the gaps.
u8 s_keep[WS_UI_PREPASS_ENTRIES];
// Top and bottom of a group, stored at the index of the group's root entry.
s32 run_y0[WS_UI_PREPASS_ENTRIES], run_y1[WS_UI_PREPASS_ENTRIES];
WsUiGroupItem s_items[WS_UI_PREPASS_ENTRIES];

u16 next_rank(u16 rank) { return rank == NO_RANK ? 0 : u16(rank + 1); }

u32 resolve(u32 address) { return psx_mod_gpu_dma_resolve_address(address); }

// The word the DMA would read, without the guest load path's side effects.
u32 list_word(u32 address) {
    // Stays zero when none of the three sources can supply the address.
    u32 word = 0;
    if (dma_host_draw_read(address, &word)) return word;
    if (psx_peek_word(address, &word)) return word;
    if (const u8 *view = psx_mod_gpu_dma_read_view(address, 4)) std::memcpy(&word, view, 4);
    return word;
}

// The drawing state the walk tracks as it passes environment commands.
struct Tracked {
    s32 area_left, area_right, offset_x;
};

struct Display {
    s32 x, width, height;  // display information
    s32 d, w;              // the widescreen display's origin and width
};

// Finds the left edge of the frame buffer being drawn to. A drawing area as wide as the display is
// its own answer; a narrower one is matched to a known base, first exactly, then by containment.
// With bases 0 and 320 and a width of 320, an area starting at 340 belongs to 320.
s32 base_x(const Tracked &t, const Display &dp) {
    if (t.area_right - t.area_left + 1 == dp.width) return t.area_left;
    const s32 *bases = ws_fb_base, *end = ws_fb_base + std::clamp(ws_fb_n, 0, 4);
    const s32 *found = std::find(bases, end, t.area_left);
    if (found == end)
        found = std::find_if(bases, end, [&](s32 b) { return b <= t.area_left && t.area_left < b + dp.width; });
    const s32 base = found != end ? *found : dp.x;
    return base < 0 ? dp.x : base;
}

u32 grouping_key(const u32 *words, u32 op, s32 y, s32 h) {
    const s32 cy = y + h / 2;
    // Elements fall into bands of 24 lines by their vertical centre, so one row of text shares a
    // key: y = 100 with h = 16 has its centre at 108, band 4, and gives 32. The low eight bits
    // repeat after 32 bands.
    u32 key = cy < 0 ? 0 : u32((cy / 24) * 8) & 0xFFu;
    if (op < 0x60) {
        if (op & 4) {
            // Textured polygons also mix in their texture page and palette, so parts drawn from
            // different images get different keys even in one band.
            const u32 page = (words[(op & 0x10) ? 5 : 4] >> 16) & 0x1FFu;
            key ^= (page << 11) ^ ((words[2] >> 16) * GOLDEN);
        }
        key ^= 1;
    } else {
        key ^= ((words[2] >> 16) * GOLDEN) ^ 2;
    }
    // Zero is kept out of the possible keys.
    return key == 0 ? 1 : key;
}

// One packet at the ranked part of the list; records it when it may be interface.
void classify(const u32 *words, int count, u32 src, u16 rank, const Tracked &t, const Display &dp) {
    const u32 op = words[0] >> 24;
    s32 min_x, max_x, min_y, max_y;
    u8 not_axis = 0;
    if (op >= 0x20 && op <= 0x3F) {
        const int step = 1 + int((op >> 4) & 1) + int((op >> 2) & 1);
        const int n = (op & 8) ? 4 : 3;
        s32 xs[4], ys[4];
        for (int k = 0; k < n; ++k) parse_vertex(words[1 + k * step], &xs[k], &ys[k]);
        min_x = *std::min_element(xs, xs + n);
        max_x = *std::max_element(xs, xs + n);
        min_y = *std::min_element(ys, ys + n);
        max_y = *std::max_element(ys, ys + n);
        if (n == 3) {
            // A triangle is still recorded, but as it is not axis-aligned it survives only if
            // rank_passes finds it enclosed by kept boxes.
            not_axis = 1;
        } else if (!ws_axis_aligned_quad(xs, ys)) {
            ++ws_ui_reject[WS_UI_REJECT_NOT_AXIS];
            not_axis = 1;
        }
    } else if (op >= 0x60 && op <= 0x7F) {
        parse_vertex(words[1], &min_x, &min_y);
        // Two opcode bits choose the size, and 0 means the packet carries its own, in word 3 when
        // textured and word 2 when not. A coded width of 1024 wraps to 0 when textured, and is
        // then rejected, but is capped at 1023 when untextured.
        static constexpr s32 sizes[4] = {0, 1, 8, 16};
        s32 w = sizes[(op >> 3) & 3], h = w;
        if (w == 0 && (op & 4)) {
            w = s32(words[3] & 0x3FF);
            h = s32((words[3] >> 16) & 0x1FF);
        } else if (w == 0) {
            w = std::min<s32>(s32(words[2] & 0xFFFF), 1023);
            h = std::min<s32>(s32(words[2] >> 16), 511);
        }
        if (w == 0 || h == 0) {
            ++ws_ui_reject[WS_UI_REJECT_DEGENERATE];
            return;
        }
        max_x = min_x + w;
        max_y = min_y + h;
    } else {
        ++ws_ui_reject[WS_UI_REJECT_OPCODE];
        return;
    }
    const s32 w = max_x - min_x, h = max_y - min_y;
    // Turns packet coordinates into display coordinates: the drawing offset is added and the frame
    // buffer's base taken away. An offset of 320 into a buffer at 320 gives a shift of 0.
    const s32 shift = t.offset_x - base_x(t, dp);
    const s32 W = dp.w, H = dp.height == 0 ? 240 : dp.height;
    // On a 320 by 240 display this catches what comes within 5 columns of both sides. The next
    // test adds what is over 160 wide and over 60 high, or at least 80 by 120; these are taken for
    // scenery or full-screen panels.
    const bool spans = min_x + shift <= dp.d + W / 64 && max_x + shift >= dp.d + W - W / 64;
    if (spans || (w > W / 2 && h > H / 4) || (w >= W / 4 && h >= H / 2)) {
        ++ws_ui_reject[WS_UI_REJECT_TOO_BIG];
        return;
    }
    // There is no bounds check here: the caller must have made sure that a free entry is left.
    const int index = ws_ui_prepass_count++;
    WsUiPrepassEntry &e = ws_ui_prepass[index];
    e = WsUiPrepassEntry{};
    e.key = grouping_key(words, op, min_y, h);
    e.x = min_x + shift - dp.d;
    e.w = w;
    e.y = e.rank_y = min_y;
    e.h = e.rank_h = h;
    e.root = u32(index);
    e.src = psx_gpu_packet_key(src);
    e.rank = rank;
    // Kept so that group_and_anchor can turn a display position back into packet coordinates.
    e.offset_shift = shift;
    e.op = u8(op);
    e.full_width = t.area_right - t.area_left + 1 >= dp.width ? 1 : 0;
    e.not_axis = not_axis;
    e.word_count = u32(count);
    e.hash = ws_packet_hash(words, count);
}

bool overlap(s32 a0, s32 a1, s32 b0, s32 b1) { return a0 < b1 && b0 < a1; }
// Zero when the ranges touch or overlap; 10 to 20 against 24 to 30 gives 4.
s32 gap(s32 a0, s32 a1, s32 b0, s32 b1) { return std::max(0, std::max(a0, b0) - std::min(a1, b1)); }
s32 right_of(const WsUiPrepassEntry &e) { return e.x + e.w; }
s32 bottom_of(const WsUiPrepassEntry &e) { return e.y + e.h; }

bool contains(const WsUiPrepassEntry &outer, const WsUiPrepassEntry &inner) {
    return outer.x <= inner.x && right_of(outer) >= right_of(inner) && outer.y <= inner.y &&
           bottom_of(outer) >= bottom_of(inner);
}

// Untextured four-cornered polygons, flat or shaded, and textured rectangles that carry their own
// size.
bool panel_opcode(u8 op) {
    return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x64 && op <= 0x67);
}

// An entry one slot below the kept ones that backs kept entry j.
bool backs(const WsUiPrepassEntry &e, const WsUiPrepassEntry &j, s32 W, s32 quarter_h) {
    const bool near = overlap(e.x, right_of(e), j.x, right_of(j)) && gap(e.y, bottom_of(e), j.y, bottom_of(j)) <= 4;
    // The wider the entry, the stricter the test. Above a quarter of the screen it must be a panel
    // that contains j completely; below that, a low entry within 4 lines of j, with some
    // horizontal overlap, is enough.
    if (e.w > W / 4) return panel_opcode(e.op) && contains(e, j);
    if (panel_opcode(e.op)) return contains(e, j) || (e.h <= quarter_h && near);
    return e.h <= quarter_h && near;
}

// The kept axis-aligned boxes that overlap e in both directions cover all of e.
bool enclosed(int index, int count) {
    const WsUiPrepassEntry &e = ws_ui_prepass[index];
    s32 edges[2 * WS_UI_PREPASS_ENTRIES + 2];
    int n_edges = 0;
    edges[n_edges++] = e.x;
    edges[n_edges++] = right_of(e);
    auto covering = [&](const WsUiPrepassEntry &k) {
        return overlap(k.x, right_of(k), e.x, right_of(e)) && overlap(k.y, bottom_of(k), e.y, bottom_of(e));
    };
    for (int i = 0; i < count; ++i) {
        const WsUiPrepassEntry &k = ws_ui_prepass[i];
        if (!s_keep[i] || k.not_axis || !covering(k)) continue;
        // Edges outside e are left out, so the columns never reach beyond it.
        if (k.x > e.x) edges[n_edges++] = k.x;
        if (right_of(k) < right_of(e)) edges[n_edges++] = right_of(k);
    }
    std::sort(edges, edges + n_edges);
    n_edges = int(std::unique(edges, edges + n_edges) - edges);
    // An empty box has no column or no height to check and would otherwise pass as covered.
    if (e.w <= 0 || e.h <= 0) return false;
    // Each column between two edges must be covered from top to bottom.
    for (int c = 0; c + 1 < n_edges; ++c) {
        const s32 x0 = edges[c], x1 = edges[c + 1];
        s32 reach = e.y;
        bool grown = true;
        // The boxes are in no vertical order, so the scan repeats as long as one of them moves
        // reach further down. A pass without progress means a gap.
        while (reach < bottom_of(e) && grown) {
            grown = false;
            for (int i = 0; i < count; ++i) {
                const WsUiPrepassEntry &k = ws_ui_prepass[i];
                if (!s_keep[i] || k.not_axis || !covering(k) || k.x > x0 || right_of(k) < x1) continue;
                if (k.y <= reach && bottom_of(k) > reach) {
                    reach = bottom_of(k);
                    grown = true;
                }
            }
        }
        if (reach < bottom_of(e)) return false;
    }
    return true;
}

// Reduces the entries to those in the top slot, their backing panels one populated slot lower, and
// enclosed slanted parts. The top slot is the highest one with any drawing opcode, so if it holds
// no axis-aligned entry there is nothing to build on and everything is dropped.
void rank_passes(s32 W, s32 display_height) {
    const int count = ws_ui_prepass_count;
    const u16 top = ws_ui_prepass_rank;
    int axis_top = -1;
    for (int i = 0; i < count; ++i)
        if (!ws_ui_prepass[i].not_axis) axis_top = std::max(axis_top, int(ws_ui_prepass[i].rank));
    // The next lower slot that holds axis-aligned entries, which need not be the adjacent number:
    // with ranks 3, 7 and 9 it is 7.
    int previous = -1;
    for (int i = 0; i < count; ++i) {
        const WsUiPrepassEntry &e = ws_ui_prepass[i];
        if (!e.not_axis && int(e.rank) < axis_top) previous = std::max(previous, int(e.rank));
    }
    for (int i = 0; i < count; ++i) s_keep[i] = ws_ui_prepass[i].rank == top && !ws_ui_prepass[i].not_axis;
    const s32 quarter_h = display_height == 0 ? 60 : display_height / 4;
    // Repeats until a pass adds nothing, because a panel that was just kept can itself be backed
    // by another entry examined earlier.
    for (bool grown = previous >= 0; grown;) {
        grown = false;
        for (int i = 0; i < count; ++i) {
            const WsUiPrepassEntry &e = ws_ui_prepass[i];
            if (s_keep[i] || e.not_axis || int(e.rank) != previous) continue;
            for (int j = 0; j < count; ++j) {
                if (j == i || !s_keep[j] || !backs(e, ws_ui_prepass[j], W, quarter_h)) continue;
                s_keep[i] = 1;
                ++ws_ui_reject[WS_UI_REJECT_BACKING_PANELS];
                grown = true;
                break;
            }
        }
    }
    // This has to follow the panel loop, since the newly kept panels count as cover for the
    // slanted parts.
    for (int i = 0; i < count; ++i) {
        if (ws_ui_prepass[i].rank != top || !ws_ui_prepass[i].not_axis || !enclosed(i, count)) continue;
        s_keep[i] = 2;  // kept, but never covers another part
        ++ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS];
    }
    // Closes the gaps in place. kept never runs ahead of i, so no entry is overwritten before it
    // has been read.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const WsUiPrepassEntry &e = ws_ui_prepass[i];
        if (s_keep[i]) {
            ws_ui_prepass[kept++] = e;
            continue;
        }
        ++ws_ui_reject[WS_UI_REJECT_RANK];
        // The record of dropped entries stops when it is full, while the reject counter goes on.
        if (ws_ui_rankdrop_count < WS_UI_RANKDROPS)
            ws_ui_rankdrop[ws_ui_rankdrop_count++] = WsUiRankDrop{e.x, e.y, e.w, e.h, e.rank, e.op, 0};
    }
    ws_ui_prepass_count = kept;
}

bool prepass_split_active() {
    return ws_local_viewport_cfg && ws_local_viewport_native && gpu_last_frame_vertical_split_screen();
}

void group_and_anchor(const Display &dp) {
    const int count = ws_ui_prepass_count;
    const s32 W = dp.w;
    // A crowded screen, from 32 entries up, is grouped by the dense rule unless a game mode is
    // configured or the native split is active.
    ws_auto_ui_dense = count >= 32 && !ws_gte_game_mode_cfg && !prepass_split_active() ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        const WsUiPrepassEntry &e = ws_ui_prepass[i];
        s_items[i] = WsUiGroupItem{e.key, e.x, e.w, e.y, e.h, 0, u32(i)};
    }
    ws_ui_group_assign(s_items, count, W, ws_auto_ui_dense, ws_auto_ui_in_place);
    for (int i = 0; i < count; ++i) {
        // Starting at the opposite extremes lets the first member of a group set both bounds.
        run_y0[i] = 0x7FFFFFFF;
        run_y1[i] = s32(0x80000000u);
    }
    for (int i = 0; i < count; ++i) {
        WsUiPrepassEntry &e = ws_ui_prepass[i];
        // Reverses the conversion made in classify, so the anchor ends in packet coordinates. With
        // dp.d = 0 and a shift of -320, an anchor at 160 becomes 480.
        e.anchor = s_items[i].anchor + dp.d - e.offset_shift;
        e.root = s_items[i].root;
        run_y0[e.root] = std::min(run_y0[e.root], e.y);
        run_y1[e.root] = std::max(run_y1[e.root], e.y + e.h);
    }
    const s32 half_h = dp.height == 0 ? 120 : dp.height / 2;
    for (int i = 0; i < count; ++i) {
        WsUiPrepassEntry &e = ws_ui_prepass[i];
        const s32 top = run_y0[e.root], bottom = run_y1[e.root];
        // A group is held by its nearer screen edge. On 240 lines, one from 8 to 24 has its middle
        // at 16 and takes its top, 8; one from 200 to 224 takes its bottom, 224.
        e.vanchor = (top + bottom) / 2 < half_h ? top : bottom;
    }
    // A group across the centre line of a vertical split is drawn in both halves.
    if (!(ws_local_viewport_cfg && ws_mode != 2 && gpu_last_frame_vertical_split_screen())) return;
    const s32 H = dp.height == 0 ? 240 : dp.height;
    for (int g = 0; g < count; ++g) {
        // Groups are visited through the entry that is its own root, so each group is handled
        // once.
        if (ws_ui_prepass[g].root != u32(g)) continue;
        s32 left = 0x7FFFFFFF, right = s32(0x80000000u);
        bool full = true;
        for (int i = 0; i < count; ++i) {
            const WsUiPrepassEntry &e = ws_ui_prepass[i];
            if (e.root != u32(g)) continue;
            left = std::min(left, e.x);
            right = std::max(right, e.x + e.w);
            full = full && e.full_width;
        }
        const s32 top = run_y0[g], bottom = run_y1[g];
        // On a 320 by 240 display the group must cross column 160, be at most 160 wide and 60
        // high, and consist of entries whose drawing area was at least display-wide.
        if (!full || !(left < W / 2 && right > W / 2) || right - left > W / 2 || bottom - top > H / 4) continue;
        for (int i = 0; i < count; ++i) {
            WsUiPrepassEntry &e = ws_ui_prepass[i];
            if (e.root != u32(g)) continue;
            e.shared = 1;
            e.anchor = dp.d + W / 2 - e.offset_shift;
        }
    }
}

// Leaves a valid empty result. It runs before the prepass tests its settings, so a prepass that is
// switched off cannot leave the previous list's entries behind.
void reset_prepass() {
    ++ws_ui_prepass_gen;
    ws_ui_prepass_count = ws_ui_prepass_node_count = ws_ui_rankdrop_count = 0;
    std::fill(std::begin(ws_ui_reject), std::end(ws_ui_reject), 0u);
    ws_ui_prepass_rank = NO_RANK;
    ws_auto_ui_dense = 0;
}

}  // namespace

void gpu_ws_begin_linked_list() { gp0_ot_rank = NO_RANK; }
void gpu_ws_end_linked_list() { gp0_ot_rank = NO_RANK; }
// The cast keeps the low 16 bits, so a rank of -1 comes back as NO_RANK.
void gpu_ws_restore_linked_list_rank(s32 rank) { gp0_ot_rank = u16(rank); }

void gpu_ws_prepass_linked_list(u32 address) {
    reset_prepass();
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43()) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const Display dp{info.x, info.width, info.height, ws_disp_x(), ws_disp_w()};
    Tracked t{draw_area_left, draw_area_right, draw_offset_x};
    u16 rank = NO_RANK, highest = NO_RANK;
    // The word count in a header has eight bits, so 255 words hold the largest node.
    u32 words[255];
    for (u32 node = address;;) {
        const u32 header = list_word(node);
        // Also ends a list that loops back on itself. The whole result is dropped, because a
        // partial walk could not tell which slot is drawn last.
        if (ws_ui_prepass_node_count == WS_UI_PREPASS_NODES) {
            ++ws_ui_reject[WS_UI_REJECT_CAP];
            ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
            ++ws_ui_prepass_gen;
            return;
        }
        const u32 n = header >> 24;
        // Addresses are resolved word by word, as a node need not stay contiguous after mapping.
        for (u32 k = 0; k < n; ++k) words[k] = list_word(resolve(node + 4 + 4 * k));
        ws_ui_prepass_nodes[ws_ui_prepass_node_count++] =
            WsUiPrepassNode{psx_gpu_packet_key(node), header, n, 0, ws_packet_hash(words, int(n))};
        ++ws_ui_prepass_gen;
        // An empty node opens the next slot. Packets before the first one have no rank and are not
        // classified, though their environment commands are still tracked.
        if (n == 0) rank = next_rank(rank);
        for (u32 pos = 0; pos < n;) {
            const u32 op = words[pos] >> 24;
            const int c = gp0_command_word_count(op);
            // Stops at a command of unknown length, at one that runs past the node, and at image
            // uploads, whose data words would be misread as commands. The node's hash still covers
            // all its words.
            if (c < 1 || pos + u32(c) > n || (op >= 0xA0 && op <= 0xBF)) break;
            // Counts drawing opcodes that classify will reject too, so a rejected packet can still
            // define the top slot.
            if (op >= 0x20 && op <= 0x7F && rank != NO_RANK) highest = highest == NO_RANK ? rank : std::max(highest, rank);
            const u32 *packet = words + pos;
            if (rank != NO_RANK) {
                // When the entries run out the walk goes on, since the later nodes are needed for
                // validation and for the highest rank.
                if (ws_ui_prepass_count == WS_UI_PREPASS_ENTRIES)
                    ++ws_ui_reject[WS_UI_REJECT_CAP];
                else
                    classify(packet, std::min(c, 12), resolve(node + 4 + 4 * pos), rank, t, dp);
            }
            // Applied after classify, so an environment command affects the packets behind it.
            if (op == 0xE3) t.area_left = s32(packet[0] & 0x3FF);
            if (op == 0xE4) t.area_right = s32(packet[0] & 0x3FF);
            // Sign-extends the low 11 bits: 0x7FF becomes -1.
            if (op == 0xE5) t.offset_x = s32(packet[0] << 21) >> 21;
            pos += u32(c);
        }
        if ((header & LIST_END) == LIST_END) break;
        node = resolve(header & LIST_END);
    }
    if (ws_ui_prepass_count == 0) return;
    ws_ui_prepass_rank = highest;
    rank_passes(dp.w, dp.height);
    if (ws_ui_prepass_count == 0) return;
    group_and_anchor(dp);
}

// Drops the whole result, not just the changed node, since grouping depended on all entries. With
// the count at zero the validators return at once for the rest of the list. The callers here pass
// 2 for an unknown node, 3 for a changed header, 4 for a changed length and 5 for changed words.
void ws_ui_prepass_invalidate(int reason, u32 key) {
    if (reason >= 1 && reason <= 5) ++ws_ui_stale_why[reason];
    ++ws_ui_prepass_gen;
    ++ws_ui_reject[WS_UI_REJECT_STALE];
    ws_ui_stale_addr = key;
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = NO_RANK;
    ws_auto_ui_dense = 0;
}

int ws_ui_prepass_order_cmp(u16 a, u16 b) {
    const u32 ka = ws_ui_prepass_nodes[a].key, kb = ws_ui_prepass_nodes[b].key;
    if (ka != kb) return ka < kb ? -1 : 1;
    // Equal keys are ordered by index, so the lookup finds the earliest node with that key.
    return a < b ? -1 : a > b ? 1 : 0;
}

const WsUiPrepassNode *ws_ui_prepass_find_node(u32 key) {
    const s32 count = ws_ui_prepass_node_count;
    // The index is rebuilt only when the generation or the node count has moved on, so the lookups
    // during one transfer share a single sort. The stored count starts at -1, which forces the
    // first build.
    if (ws_ui_prepass_order_gen != ws_ui_prepass_gen || ws_ui_prepass_order_count != count) {
        for (s32 i = 0; i < count; ++i) ws_ui_prepass_order[i] = u16(i);
        std::sort(ws_ui_prepass_order, ws_ui_prepass_order + count,
                  [](u16 a, u16 b) { return ws_ui_prepass_order_cmp(a, b) < 0; });
        ws_ui_prepass_order_gen = ws_ui_prepass_gen;
        ws_ui_prepass_order_count = count;
    }
    const u16 *begin = ws_ui_prepass_order, *end = ws_ui_prepass_order + count;
    const u16 *it = std::lower_bound(begin, end, key,
                                     [](u16 node, u32 k) { return ws_ui_prepass_nodes[node].key < k; });
    return it != end && ws_ui_prepass_nodes[*it].key == key ? &ws_ui_prepass_nodes[*it] : nullptr;
}

void gpu_ws_validate_linked_list_header(u32 address, u32 header) {
    if (ws_ui_prepass_count == 0) return;
    const u32 key = psx_gpu_packet_key(resolve(address));
    const WsUiPrepassNode *node = ws_ui_prepass_find_node(key);
    if (!node)
        ws_ui_prepass_invalidate(2, key);
    else if (node->header != header)
        ws_ui_prepass_invalidate(3, key);
}

void gpu_ws_validate_linked_list_node(u32 address, u32 word_count) {
    if (ws_ui_prepass_count == 0) return;
    const u32 key = psx_gpu_packet_key(resolve(address));
    const WsUiPrepassNode *node = ws_ui_prepass_find_node(key);
    if (!node) {
        ws_ui_prepass_invalidate(2, key);
        return;
    }
    if (node->word_count != word_count) {
        ws_ui_prepass_invalidate(4, key);
        return;
    }
    // The words are read again from the list and hashed, which catches packets rewritten in place
    // under an unchanged header.
    u32 words[255];
    const u32 n = std::min<u32>(word_count, 255);
    for (u32 k = 0; k < n; ++k) words[k] = list_word(resolve(address + 4 + 4 * k));
    if (ws_packet_hash(words, int(n)) != node->hash) ws_ui_prepass_invalidate(5, key);
}

void ws_fill_core_hooks(PsxCoreHooks *hooks) {
    hooks->gpu_ws_begin_linked_list = gpu_ws_begin_linked_list;
    hooks->gpu_ws_end_linked_list = gpu_ws_end_linked_list;
    hooks->gpu_ws_prepass_linked_list = gpu_ws_prepass_linked_list;
    hooks->gpu_ws_restore_linked_list_rank = gpu_ws_restore_linked_list_rank;
    hooks->gpu_ws_validate_linked_list_header = gpu_ws_validate_linked_list_header;
    hooks->gpu_ws_validate_linked_list_node = gpu_ws_validate_linked_list_node;
}
