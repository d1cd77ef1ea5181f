// Stand-in until the root counters land: registers read 0, writes are dropped.
#include "timers.h"

u32 timers_read(u32) { return 0; }

void timers_write(u32, u32) {}
