// Interrupt controller and exception entry.
#pragma once

#include "psx_types.h"

void psx_irq_set_cause_ptr(u32 *cause);
// Recomputes Cause.IP2 from I_STAT & I_MASK.
void psx_irq_refresh_cause_ip2();
// 1 while the runtime is inside an exception it entered itself.
int psx_get_in_exception();
