// After a savestate load and on leaving any pause or menu loop, guest input
// is withheld for at least 90 ms and at most 700 ms, ending early once the
// confirming keys and buttons are released.
#pragma once

#include "psx_types.h"

inline constexpr u32 INPUT_GUARD_MIN_MS = 90;
inline constexpr u32 INPUT_GUARD_MAX_MS = 700;

void host_input_guard_arm();
// 1 while Return, keypad Enter, Space, L, a pad button of player 1's keyboard
// binds or a button of any gamepad is held; when nothing is, the guard ends.
int savestate_input_guard_active();
