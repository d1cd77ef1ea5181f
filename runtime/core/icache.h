// Instruction-cache timing model.
#pragma once

#include "psx_types.h"

void psx_icache_reset();
// A store made while SR cache isolation is on goes here instead of memory.
void psx_icache_isc_store(u32 cache_ctrl, u32 address, u32 value);
