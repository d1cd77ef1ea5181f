// Calls made by interpreted code: where a JAL or JALR leaves the interpreter
// for compiled, native or dispatched code and how it comes back.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// Run after the link register is written and the delay slot executed. 0: the
// callee returned, continue at *next_out (the link). 1: ctx->pc holds where to go on.
int dirty_ram_call_out(CPUState *ctx, u32 pc, u32 insn, u32 target, u32 link, u32 *next_out);
