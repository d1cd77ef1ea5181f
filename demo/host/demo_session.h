// Boots the demo's ROM with a disc in the drive (or none) on the interpreter,
// with the GPU and the CD-ROM controller attached: how tests and benchmarks
// run the demo without the whole host.
#pragma once

#include "cpu_state.h"

// Everything up to the first guest instruction; 0 when the ROM does not load.
// A null or empty disc leaves the drive empty. With a card folder the serial
// port, memory cards (card1.mcd and card2.mcd there) and the SPU are attached
// too.
int demo_session_prepare(CPUState *ctx, const char *rom, const char *disc, const char *card_folder = nullptr);

// The machine as the headless runs of the demo start it: no core hooks, no
// return to the lobby pending, no GPU services, the software renderer at
// scale 1, the GPU reset.
void demo_session_reset_headless();
