// Why interrupt checks delivered or skipped an interrupt, as the overlay
// loader's status reports them: every outcome of psx_interrupt_delivery_needed
// (the overlay wrappers' and the BIOS read job's question) and of the same
// decision the safe point's evaluations take in line; and which way each safe
// point went. Counted since the session's interrupts_init.
#pragma once

#include "psx_types.h"

struct PsxInterruptDeliveryDiag {
    u64 need_defer, need_delivery, skip_none, skip_sr, skip_cooldown, skip_nested;
};
void psx_interrupt_delivery_diag(PsxInterruptDeliveryDiag *out);

// The ways through the safe point: every entry outside frozen guest time;
// the two fast paths (interrupts disabled with something pending, nothing
// pending); the quick and the full evaluations; and the deliveries. A tool
// tells "never checked" (entry 0) from "checked, nothing pending" (none moves).
struct PsxInterruptCheckPathDiag {
    u64 entry, fast_sr, fast_none, quick, eval, deliveries;
};
void psx_interrupt_check_path_diag(PsxInterruptCheckPathDiag *out);
