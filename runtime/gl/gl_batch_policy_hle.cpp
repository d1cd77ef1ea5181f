#include "gl_batch_policy_hle.h"

// Opaque and non-subtracting semi-transparent draws share one class here.
u64 gl_batch_policy_hle(int semi, int mask_check, int bank_batchable) {
    if (!mask_check && semi != 2) return gl_batch_answer(4, 0);
    return gl_batch_policy_lle(semi, mask_check, bank_batchable);
}
