// The native overlay cache as the interpreter's dispatch sees it: natively
// compiled overlay functions validated against live RAM before each use.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// 1 when a native candidate ran the function at pc (ctx->pc holds the continuation).
int overlay_loader_dispatch(CPUState *ctx, u32 pc);
// A call made by interpreted code; 1 when a native function took it.
int overlay_loader_call_native(CPUState *ctx, u32 target);
