// The textured batch policy in force: which blend class a textured draw
// joins and whether it is drawn alone. Pure; no renderer state.
#pragma once

#include "psx_types.h"

// Class in the low 32 bits (as a signed value), isolate flag in the high 32.
u64 gl_batch_policy_lle(int semi, int mask_check, int bank_batchable);

inline u64 gl_batch_answer(int blend_class, int isolate) { return u64(u32(blend_class)) | (u64(u32(isolate)) << 32); }
inline int gl_batch_answer_class(u64 answer) { return int(s32(u32(answer))); }
inline int gl_batch_answer_isolate(u64 answer) { return int(u32(answer >> 32)); }
