// Stand-in until immediate patches land: no group has a selector.
#include "mod_immediate.h"

u32 psx_mod_immediate_select(u32) { return 0; }
