// Stand-in until idle skipping lands: there is no detector to resynchronise.
#include "idle_skip.h"

void psx_idle_skip_resync_after_restore(u64) {}
