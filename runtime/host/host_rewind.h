// Rewind in the game session: the settings and history at boot, the host
// frame's step and the end of the session (the safe-point poll is the boot's).
#pragma once

#include "psx_types.h"

// Only a configured game (entry PC not 0) keeps a history.
void host_rewind_session_start(u32 entry_pc);
void host_rewind_frame_step();
void host_rewind_session_end();
