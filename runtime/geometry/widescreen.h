// The widescreen layer: modes, configuration and per-frame projection counts.
#pragma once

// After each perspective projection command, with the vertices it projected.
void psx_ws_note_gte_project(int vertices);
