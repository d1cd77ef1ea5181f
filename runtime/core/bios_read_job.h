// The replacement BIOS's blocking sector read as a hand-written job: the same
// BIOS calls, saved registers and stack frame as the routine it replaces, but
// waits advance guest time to the next observable event instead of spinning.
#pragma once

#include "cpu_state.h"
#include "psx_dispatch.h"

inline constexpr u32 PSX_BIOS_READ_JOB_ENTRY = 0xBFC03A78u;

// One step of the job; the resume cell says where it continues and is left
// holding the next guest address.
void OpenBIOS_func_1FC03A78(CPUState *ctx);
// The generated translation of the routine, for resume addresses the job does
// not handle; null halts on such an address.
void psx_bios_read_job_set_fallback(PsxCompiledFn fallback);
