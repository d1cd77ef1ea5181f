// The traps interpreted SYSCALL and BREAK instructions raise, reached through
// the core's trap layer.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// SYSCALL: the caller has set ctx->pc to the instruction's address; afterwards
// a non-zero ctx->pc means control moved.
void dirty_ram_syscall(CPUState *ctx, u32 code);
// BREAK ends the run.
[[noreturn]] void dirty_ram_break(CPUState *ctx, u32 code, u32 pc);
