// Stand-in until the cycle model lands: time stands still and no device is timed.
#include "psx_cycles.h"

u64 psx_get_cycle_count() { return 0; }

void psx_devices_mmio_sync() {}
