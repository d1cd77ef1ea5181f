#include "gl_batch_policy_lle.h"

u64 gl_batch_policy_lle(int semi, int mask_check, int bank_batchable) {
    if (semi < 0) return gl_batch_answer(-1, 0);
    const int isolate = bank_batchable == 0 ? 1 : 0;
    // With mask check every mode needs its own stencil passes; without it
    // the averaging and adding modes share the dual-source class.
    if (mask_check || semi == 2) return gl_batch_answer(semi, isolate);
    return gl_batch_answer(4, isolate);
}
