// The snapshot ring's capture path bound to the container's reusable raw
// capture of one guest CPU context.
#pragma once

#include "cpu_state.h"
#include "rbe_snap_ring.h"

int psx_capture_ring_save(RbeSnapRing *ring, u32 tick, CPUState *cpu, u32 bios_checksum, u32 entry_pc);
