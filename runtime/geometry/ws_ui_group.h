// Grouping of interface elements into UI groups and the edge each group is
// anchored to (left edge, centre or right edge of the display).
#pragma once

#include "psx_types.h"

// The prefix of a prepass entry that grouping reads and writes.
struct WsUiGroupItem {
    u32 key;
    s32 x, w, y, h;
    s32 anchor;  // out
    u32 root;    // out: index of the group's root item
};
static_assert(sizeof(WsUiGroupItem) == 28);

// Items near each other (or of one key drawn one after another) form a group;
// dense: every item its own group anchored at the centre; in_place: each group
// is anchored at its own middle.
void ws_ui_group_assign(WsUiGroupItem *items, int count, s32 display_width, int dense, int in_place);
// The anchor of one box by the thirds of the display: 0, width / 2 or width.
s32 ws_ui_anchor_for_bounds(s32 x, s32 w, s32 display_width);
