// Stand-in until the interpreter's widescreen adjustments land: no sites.
#include "dirty_ram_ws.h"

int dirty_ram_ws_branch(CPUState *, u32, u32, int taken) { return taken; }

u32 dirty_ram_ws_result(CPUState *, u32, u32, u32 result) { return result; }

int dirty_ram_ws_backdrop(CPUState *, u32, u32) { return 0; }
