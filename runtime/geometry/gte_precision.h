// The precision timeline and the brackets around speculative or replayed
// guest code; the GTE asks it about the replay sandbox and hands it NCLIP.
#pragma once

#include "gte.h"
#include "psx_types.h"

namespace VexilCast::GTE {

// Non-zero while a replay sandbox is open: side channels stay quiet.
int gte_replay_sandbox_open();
// Forgets that the last NCLIP was zero-safe (any later GTE operation).
void gte_nclip_clear_zero_safe();
// NCLIP's enhancements on its native result; returns the MAC0 to keep.
s32 gte_nclip_enhance(const GTEState &s, s32 result);

}  // namespace VexilCast::GTE

void gte_precision_timeline_invalidate();
// After SWC2 stored data register `reg` at `address` (carries precise screen positions).
void gte_precision_store_word(u32 address, u32 reg);
