// Stand-in until BIOS HLE lands: every BIOS call runs as guest code.
#include "bios_hle.h"
#include "psx_dispatch.h"

void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
