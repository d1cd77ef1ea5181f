// The native overlay cache as the interpreter's dispatch sees it: natively
// compiled overlay functions validated against live RAM before each use.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// Nonzero while any native candidate is registered; with none, no lookup can
// run one, and the interpreter's transfers skip the call.
extern int g_overlay_loader_candidates;
int overlay_loader_dispatch_lookup(CPUState *ctx, u32 pc);
// 1 when a native candidate ran the function at pc (ctx->pc holds the continuation).
inline int overlay_loader_dispatch(CPUState *ctx, u32 pc) {
    return g_overlay_loader_candidates ? overlay_loader_dispatch_lookup(ctx, pc) : 0;
}
// A call made by interpreted code; 1 when a native function took it.
int overlay_loader_call_native(CPUState *ctx, u32 target);

// Loads and drops of compiled overlays held back (the self-check's windows).
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen();
// Forgets addresses that missed the cache, so that they are looked up again.
void overlay_loader_clear_lazy_miss();
int overlay_loader_registered_count();
