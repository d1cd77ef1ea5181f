// The textured batch policy the renderer uses, and its name.
#pragma once

#include "gl_batch_policy_lle.h"

u64 gl_batch_classify(int semi, int mask_check, int bank_batchable);
const char *gl_batch_policy_name();
