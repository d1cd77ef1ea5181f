// Function-entry tracing and the game-started flag.
#pragma once

#include "cpu_state.h"

// Set once when the guest game's own code is first reached after the BIOS boot.
int fntrace_is_game_started();
// The function-entry hook, run at every dispatcher step.
void fntrace_record(CPUState *ctx, u32 address);
