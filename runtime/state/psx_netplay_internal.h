// What the netplay configuration's tests reach beside its public entry points.
#pragma once

#include "psx_netplay.h"

// psx_netplay_apply_env with the title profile's rollback answer given.
void psx_netplay_apply_env_with_profile(PsxNetplayConfig *config, int rollback_supported);
// Forgets the cached START diagnostic switches, their counters and slot memory.
void psx_start_diag_forget();
