// The GTE's projection controls as the host keeps them in step with its
// video settings.
#pragma once

#include "psx_types.h"

// At session start: a 4:3 projection, the field-of-view scale, the GTE
// entries the GPU core asks for and the host frame counter for frame stamps.
void host_projection_session_start();
// Resolves and applies the session's geometry corrections from the video
// settings, the environment and mod requests, and says which are on.
void host_pgxp_session_arm();
// The widescreen projection in force: -1 none chosen yet, 0 4:3, 1 full-wide
// projection, 2 native wide; the aspect last sent, the title's anchor address
// and HUD-sprite flag, and whether a vertical-split local viewport keeps its
// split projection.
extern int g_ws_projection_mode;
extern int g_ws_projection_num;
extern int g_ws_projection_den;
extern u32 g_ws_anchor_addr;
extern int g_ws_hud_sprt;
// The configured proportional auto-UI sizing, restored at each session start.
extern int g_ws_auto_ui_proportional_cfg;
extern int g_netplay_local_viewport_projection;

// Native wide as the projection takes it: the setting, unless a
// vertical-split local viewport keeps its split projection.
int host_ws_native_wide();
// Brings the GTE aspect, the field-of-view scale and the widescreen layer in
// line with the display aspect; a reset back to the BIOS disengages.
void refresh_widescreen_projection();
// Each host frame: engages the projection once the game has started, then
// keeps it refreshed.
void host_widescreen_frame(int game_started);
