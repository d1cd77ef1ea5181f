// Root counters.
#pragma once

#include "psx_types.h"

u32 timers_read(u32 address);
void timers_write(u32 address, u32 value);
