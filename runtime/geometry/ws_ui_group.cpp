/*
 * Joins interface boxes into groups with a union-find over all pairs, then gives every member of a
 * group the same anchor, so that it moves as one piece. Pairs are joined by key, distance and
 * drawing order. One array serves first as the parent links and then as the groups' edges.
 */
#include "ws_ui_group.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// e is three times the sum of the left and right edges.
s32 anchor_by_thirds(s64 e, s32 width) {
    // The sum is six times the box's centre, which avoids fractions. At width 320, x = 10 and w =
    // 40 give 180, below 640, so the left edge.
    if (e < 2LL * width) return 0;
    if (e > 4LL * width) return width;
    return width / 2;
}

s32 gap(s32 a0, s32 a1, s32 b0, s32 b1) { return std::max(0, std::max(a0, b0) - std::min(a1, b1)); }

bool overlap(s32 a0, s32 a1, s32 b0, s32 b1) { return a0 < b1 && b0 < a1; }

u64 find(u64 *parent, u64 i) {
    u64 root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        const u64 next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

bool joined(const WsUiGroupItem &a, const WsUiGroupItem &b, bool adjacent) {
    const s32 vgap = gap(a.y, a.y + a.h, b.y, b.y + b.h);
    // Boxes that share columns and a key join at any vertical distance.
    if (overlap(a.x, a.x + a.w, b.x, b.x + b.w)) return vgap <= 4 || a.key == b.key;
    const s32 hgap = gap(a.x, a.x + a.w, b.x, b.x + b.w);
    if (a.key == b.key) return hgap <= 24;
    // With different keys only neighbours in the array may join across a horizontal gap.
    return adjacent && hgap <= 24 && vgap <= 4;
}

}  // namespace

s32 ws_ui_anchor_for_bounds(s32 x, s32 w, s32 display_width) {
    return anchor_by_thirds(6LL * x + 3LL * w, display_width);
}

void ws_ui_group_assign(WsUiGroupItem *items, int count, s32 display_width, int dense, int in_place) {
    if (!items || count <= 0 || display_width <= 0) return;
    if (dense) {
        for (int i = 0; i < count; ++i) {
            items[i].root = u32(i);
            items[i].anchor = display_width / 2;
        }
        return;
    }
    const std::unique_ptr<u64[]> parent(new (std::nothrow) u64[size_t(count)]);
    // Without memory for the links each item becomes its own group, so the outputs are still
    // filled.
    if (!parent) {
        for (int i = 0; i < count; ++i) {
            WsUiGroupItem &it = items[i];
            it.root = u32(i);
            it.anchor = in_place ? it.x + it.w / 2 : ws_ui_anchor_for_bounds(it.x, it.w, display_width);
        }
        return;
    }
    for (int i = 0; i < count; ++i) parent[i] = u64(i);
    for (int i = 0; i < count; ++i)
        for (int k = i + 1; k < count; ++k) {
            if (!joined(items[i], items[k], k == i + 1)) continue;
            const u64 ri = find(parent.get(), u64(i)), rk = find(parent.get(), u64(k));
            // The root need not be the lowest index of its group, as a later join can hang a lower
            // root under a higher one.
            if (ri != rk) parent[rk] = ri;
        }
    // All roots must be stored in the items before the next loop overwrites the links with edges.
    for (int i = 0; i < count; ++i) items[i].root = u32(find(parent.get(), u64(i)));
    // With the roots known, each root's slot holds its group's left and right edges.
    auto pack = [](s32 left, s32 right) { return u64(u32(left)) << 32 | u32(right); };
    for (int i = 0; i < count; ++i)
        if (items[i].root == u32(i)) parent[i] = pack(items[i].x, items[i].x + items[i].w);
    for (int i = 0; i < count; ++i) {
        u64 &slot = parent[items[i].root];
        const s32 left = std::min(s32(u32(slot >> 32)), items[i].x);
        const s32 right = std::max(s32(u32(slot)), items[i].x + items[i].w);
        slot = pack(left, right);
    }
    for (int i = 0; i < count; ++i) {
        const u64 slot = parent[items[i].root];
        const s32 left = s32(u32(slot >> 32)), right = s32(u32(slot));
        items[i].anchor =
            in_place ? left + (right - left) / 2 : anchor_by_thirds(3LL * (s64(left) + right), display_width);
    }
}
