// The widescreen layer: modes, configuration and per-frame projection counts.
#pragma once

#include "psx_types.h"

// After each perspective projection command, with the vertices it projected.
void psx_ws_note_gte_project(int vertices);

// The frame is presented at native 4:3 (no squeeze, no dome expansion).
int gpu_ws_present_native_43();
// Each projected screen position, also while guest code is replayed.
void gpu_ws_note_gte_sxy(s32 sx, s32 sy);
// Precise NCLIP records are wanted for back-face decisions.
int gpu_ws_precise_nclip_enabled();
