// Why interrupt checks delivered or skipped an interrupt, as the overlay
// loader's status reports them: every outcome of psx_interrupt_delivery_needed
// (the overlay wrappers' and the BIOS read job's question) and of the same
// decision the safe point's evaluations take in line; counted since the
// session's interrupts_init.
#pragma once

#include "psx_types.h"

struct PsxInterruptDeliveryDiag {
    u64 need_defer, need_delivery, skip_none, skip_sr, skip_cooldown, skip_nested;
};
void psx_interrupt_delivery_diag(PsxInterruptDeliveryDiag *out);
