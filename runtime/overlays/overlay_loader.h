// The native overlay cache as the interpreter's dispatch sees it: natively
// compiled overlay functions validated against live RAM before each use.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// 1 when a native candidate ran the function at pc (ctx->pc holds the continuation).
int overlay_loader_dispatch(CPUState *ctx, u32 pc);
// A call made by interpreted code; 1 when a native function took it.
int overlay_loader_call_native(CPUState *ctx, u32 target);

// Loads and drops of compiled overlays held back (the self-check's windows).
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen();
// Forgets addresses that missed the cache, so that they are looked up again.
void overlay_loader_clear_lazy_miss();
int overlay_loader_registered_count();
