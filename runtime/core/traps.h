// Fatal traps and jumps to addresses without code.
#pragma once

#include "cpu_state.h"

// Reached when nothing can run the address; reports and stops.
void psx_unknown_dispatch(CPUState *ctx, u32 address, u32 key);
