// Immediate-patch sites that mods select between.
#pragma once

#include "psx_types.h"

// The group's selector; 0 for a group of 64 or more.
u32 psx_mod_immediate_select(u32 group);
