// Stand-in until idle skipping and the vsync-query acceleration land: both stay off.
#include "idle_skip.h"

void psx_idle_skip_resync_after_restore(u64) {}

int psx_vsync_query_try(CPUState *, u32) { return 0; }

int psx_idle_skip_enabled() { return 0; }

void psx_idle_note_check(CPUState *) {}
