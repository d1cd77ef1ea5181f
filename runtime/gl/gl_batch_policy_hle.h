// The alternative textured batch policy, kept for comparison; not in force.
#pragma once

#include "gl_batch_policy_lle.h"

u64 gl_batch_policy_hle(int semi, int mask_check, int bank_batchable);
