// The guest side of session start: BIOS image into memory, the bundled
// backend, the devices the cycle model times, the upcalls of code outside the
// compiled set, the CPU at the reset vector, then the scheduler.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// Everything up to the first guest instruction. 0 (with a message naming the
// file) when the image is not a readable 512 KiB file or no backend is bundled.
int psx_session_prepare(CPUState *ctx, const char *bios_path);
// Runs the guest from the reset vector; returns the scheduler's end kind.
u32 psx_session_run(CPUState *ctx);
// Both in turn; 0 when preparing failed.
u32 psx_session_boot_rom(CPUState *ctx, const char *bios_path);
