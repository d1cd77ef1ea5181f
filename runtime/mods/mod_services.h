// Services plugins call while they run: named counters for diagnostics.
#pragma once

#include "psx_types.h"

// Adds `amount` to the counter `name`, created at 0 on first use.
void psx_mod_counter_add(const char *name, s64 amount);
