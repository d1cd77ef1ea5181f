// What the savestate layer asks of a netplay session: whether one runs, which
// side this is, and the block address a rollback keeps resuming at.
#pragma once

#include "psx_types.h"

int psx_netplay_active();
int psx_netplay_is_host();
u32 psx_netplay_rb_sticky_bb_pc();
