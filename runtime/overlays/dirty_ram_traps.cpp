/*
 * Passes interpreted SYSCALL and BREAK on, arguments unchanged, to psx_syscall and psx_break.
 */
#include "dirty_ram_traps.h"

#include "scheduler.h"
#include "traps.h"

void dirty_ram_syscall(CPUState *ctx, u32 code) { psx_syscall(ctx, code); }

void dirty_ram_break(CPUState *ctx, u32 code, u32 pc) { psx_break(ctx, code, pc); }
