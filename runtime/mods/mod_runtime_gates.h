// The mod runtime's answers to "may a savestate happen now": a mod hook is
// running, whether the active title profile allows savestates in netplay,
// and whether it allows rollback.
#pragma once

#include "psx_types.h"

int psx_mod_function_entry_active();
int psx_mod_netplay_savestates_supported();
int psx_mod_netplay_rollback_supported();
// The title netplay profile's state digest: whether it has one, and its value.
int psx_mod_netplay_has_state_digest();
u32 psx_mod_netplay_state_digest();
