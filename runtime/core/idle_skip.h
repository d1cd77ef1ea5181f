// Idle skipping: jumps guest time forward while the guest only polls.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// Forgets the detector's history after a savestate load.
void psx_idle_skip_resync_after_restore(u64 cycle);

// Vsync-query acceleration: 1 when it answered the call at this game address itself.
int psx_vsync_query_try(CPUState *ctx, u32 address);
// Idle skipping at safe points with nothing pending.
int psx_idle_skip_enabled();
void psx_idle_note_check(CPUState *ctx);
