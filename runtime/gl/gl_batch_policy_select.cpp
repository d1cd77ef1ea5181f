/*
 * Forwards classification to the LLE policy; call and reported name must change together.
 */
#include "gl_batch_policy_select.h"

u64 gl_batch_classify(int semi, int mask_check, int bank_batchable) {
    return gl_batch_policy_lle(semi, mask_check, bank_batchable);
}

const char *gl_batch_policy_name() { return "LLE"; }
