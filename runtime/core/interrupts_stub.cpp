// Stand-in until the interrupt controller lands: no interrupt is ever pending.
#include "interrupts.h"

void psx_irq_set_cause_ptr(u32 *) {}

void psx_irq_refresh_cause_ip2() {}

int psx_get_in_exception() { return 0; }
