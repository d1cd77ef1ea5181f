// Guest time as generated code and devices see it.
#pragma once

#include "psx_types.h"

inline constexpr u64 PSX_CPU_HZ = 33868800u;

// Current guest cycle, including cycles still batched by compiled code.
u64 psx_get_cycle_count();
// Brings every timed device up to the current cycle before an I/O access.
void psx_devices_mmio_sync();
