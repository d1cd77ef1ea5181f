// VR controller input for the guest game: the pad source the stereo plug-in
// installs for player 0, and the synthetic controller tick its vblank runs.
#pragma once

struct VAVEreControllerState;

// 1 with the state filled, 0 without usable input (a neutral pad follows).
int vr_controller_source(VAVEreControllerState *out);
// Result of the input override, or 0; the first step of every vblank.
int vr_synthetic_controller_tick();
