// The GTE's projection controls as the host keeps them in step with its
// video settings.
#pragma once

// At session start: a 4:3 projection, the field-of-view scale, the GTE
// entries the GPU core asks for and the host frame counter for frame stamps.
void host_projection_session_start();
// Resolves and applies the session's geometry corrections from the video
// settings, the environment and mod requests, and says which are on.
void host_pgxp_session_arm();
// Brings the GTE in line with the display: for now the field-of-view scale.
void refresh_widescreen_projection();
