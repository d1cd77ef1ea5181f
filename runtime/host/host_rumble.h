// The host frame's drive of rumble and force feedback: each player's gamepad
// gets the guest pad's motors, and a port that shows a JogCon gets the guest's
// motor command played on its wheel. Main thread only.
#pragma once

#include "psx_types.h"

// Host frames with rumble processing; mod rumble is stamped with it.
extern u32 g_rumble_vblank;
// PSX_RUMBLE_TRACE: trace lines, and rumble processing without a window.
int host_rumble_trace();
// Once per host frame (the host service `rumble_tick`).
void host_rumble_tick();
// One frame of a JogCon port's drive with its motor command and strength (4 bits each).
void host_jogcon_ffb_drive(int slot, u8 command, u8 strength);
// The player setting for JogCon force feedback; off stops every playing effect.
// A change is logged.
void psx_jogcon_ffb_set_player_enabled(int on);
int psx_jogcon_ffb_player_enabled();
// Stops the effects playing on both players' wheels (a pause loop holds the guest).
void host_jogcon_ffb_stop_all();
