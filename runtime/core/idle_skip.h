// Idle skipping: jumps guest time forward while the guest only polls.
#pragma once

#include "psx_types.h"

// Forgets the detector's history after a savestate load.
void psx_idle_skip_resync_after_restore(u64 cycle);
