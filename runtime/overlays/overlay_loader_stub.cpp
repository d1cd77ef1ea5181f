// Stand-in until the native overlay cache lands: no candidates, so nothing runs natively.
#include "overlay_loader.h"

namespace {
int s_load_frozen = 0;
}

int g_overlay_loader_candidates = 0;

int overlay_loader_dispatch_lookup(CPUState *, u32) { return 0; }

int overlay_loader_call_native(CPUState *, u32) { return 0; }

void overlay_loader_set_load_freeze(int on) { s_load_frozen = on ? 1 : 0; }

int overlay_loader_load_frozen() { return s_load_frozen; }

void overlay_loader_clear_lazy_miss() {}

int overlay_loader_registered_count() { return 0; }
