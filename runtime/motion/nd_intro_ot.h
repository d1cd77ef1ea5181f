// Ordering tables that guest code reports while the intro draws: the table
// holding the wood-batch primitives, its tagged variants and a hint for a
// sibling table. Addresses outside the intro's 32 KiB window, or not word
// aligned, are ignored.
#pragma once

#include "psx_types.h"

// Tags: four characters, the first in the low byte.
inline constexpr u32 ND_OT_TAG_CODE = 0x45444F43;  // "CODE"
inline constexpr u32 ND_OT_TAG_GLOW = 0x574F4C47;  // "GLOW"
inline constexpr u32 ND_OT_TAG_BOX = 0x5F584F42;   // "BOX_"

void psx_nd_note_wood_batch_ot(u32 address);
void psx_nd_note_wood_batch_ot_tagged(u32 address, u32 tag);
// A tagged table ("CODE", then "GLOW", then "BOX_") over the last untagged one; 0 when none.
u32 psx_nd_wood_batch_ot();
void psx_nd_note_sibling_ot_hint(u32 address);
u32 psx_nd_sibling_ot_hint();
