// Render passes as the rest of the runtime sees them: the projection commands
// captured per frame, and whether a local-view pass is running.
#pragma once

// Forgets the projection commands captured for all frames.
void psx_projection_reset_session();
// 1 while a local-view render pass runs.
int psx_mod_local_view_scope();
