// Stand-in until the precision timeline lands: no sandbox, no records, the
// native NCLIP result unchanged.
#include "gte_precision.h"

namespace VexilCast::GTE {

int gte_replay_sandbox_open() { return 0; }
void gte_nclip_clear_zero_safe() {}
s32 gte_nclip_enhance(const GTEState &, s32 result) { return result; }

}  // namespace VexilCast::GTE

void gte_precision_timeline_invalidate() {}
void gte_precision_store_word(u32, u32) {}
