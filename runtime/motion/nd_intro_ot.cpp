/*
 * Keeps the last accepted address of each kind in file-level slots, where 0 means none, and picks
 * one when the wood-batch table is asked for.
 */
#include "nd_intro_ot.h"

namespace {

u32 s_wood_batch_ot = 0;
u32 s_wood_batch_ot_code = 0;
u32 s_wood_batch_ot_glow = 0;
u32 s_wood_batch_ot_box = 0;
u32 s_sibling_ot_hint = 0;

// 0x800F0000..0x800F7FFF, word aligned; the sum wraps below the window.
bool accepted(u32 address) { return u32(address + 0x7FF10000u) <= 0x7FFFu && (address & 3u) == 0; }

}  // namespace

void psx_nd_note_wood_batch_ot(u32 address) {
    if (accepted(address)) s_wood_batch_ot = address;
}

void psx_nd_note_wood_batch_ot_tagged(u32 address, u32 tag) {
    if (!accepted(address)) return;
    // Tagged reports fill the plain slot too, so a tag that matches none of the three still counts
    // as an untagged report. A refused address leaves the earlier values standing.
    s_wood_batch_ot = address;
    if (tag == ND_OT_TAG_CODE)
        s_wood_batch_ot_code = address;
    else if (tag == ND_OT_TAG_GLOW)
        s_wood_batch_ot_glow = address;
    else if (tag == ND_OT_TAG_BOX)
        s_wood_batch_ot_box = address;
}

u32 psx_nd_wood_batch_ot() {
    if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
    if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
    if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
    return s_wood_batch_ot;
}

void psx_nd_note_sibling_ot_hint(u32 address) {
    if (accepted(address)) s_sibling_ot_hint = address;
}

u32 psx_nd_sibling_ot_hint() { return s_sibling_ot_hint; }
