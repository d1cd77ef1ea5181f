// Runs a guest program the way the dispatcher sees a game: a game table is
// linked (so calls out of interpreted code go through the dispatcher's hooks)
// and the program lies below the game image, where only the interpreter runs.
#pragma once

#include <vector>

#include "cpu_state.h"
#include "psx_bios.h"
#include "psx_dispatch.h"

struct GuestGameRun {
    PsxBiosBackend *backend;            // activated before the session starts
    const PsxBiosDispatchRecord *bios;  // the BIOS table while it runs
    u32 bios_count;
    int call_hle, boot_skip;  // BIOS HLE as configured at boot
    void (*attach)();         // devices, after the session is prepared
};

// A backend that only dispatches, a BIOS table of one body that returns, no
// BIOS HLE, and `attach` after the session is prepared.
GuestGameRun guest_game_plain_run(void (*attach)());

// Runs the program image at `bin` until its result block says DONE and
// answers the result words (empty when it could not start).
std::vector<u32> guest_game_run(const char *bin, const GuestGameRun &run, u32 result_count);
u32 guest_ram_word(u32 address);
// The CPU state of the program guest_game_run is running (null outside a run).
CPUState *guest_game_cpu();
