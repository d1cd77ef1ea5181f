// Stand-in until the instruction-cache model lands: isolated stores vanish.
#include "icache.h"

void psx_icache_reset() {}

void psx_icache_isc_store(u32, u32, u32) {}
