// The mod runtime's hooks on guest code, as compiled code calls them: at the
// entry of selected functions, at hooked instructions and for the address of
// each load and store.
#pragma once

#include "psx_types.h"

struct CPUState;

// 1 when a filter skipped the function (the hook ran instead; the resume cell is set).
int psx_mod_function_entry(CPUState *ctx, u32 pc);
// Non-zero when a mod replacement handled the call.
int psx_mod_try_function_replacement(CPUState *ctx, u32 pc);
void psx_mod_instruction(CPUState *ctx, u32 pc, u32 insn);
// The address a load or store uses.
u32 psx_mod_memory_address(CPUState *ctx, u32 pc, u32 insn, u32 address);
