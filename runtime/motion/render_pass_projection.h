// Projection commands captured per frame for render passes.
#pragma once

// Forgets the projection commands captured for all frames.
void psx_projection_reset_session();
