// Stand-in until the widescreen layer lands: projections are not counted.
#include "widescreen.h"

void psx_ws_note_gte_project(int) {}
