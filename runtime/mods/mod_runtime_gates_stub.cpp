// No mod runtime yet: no hook ever runs, and without a title profile
// savestates and rollback are always allowed.
#include "mod_runtime_gates.h"

int psx_mod_function_entry_active() { return 0; }
int psx_mod_netplay_savestates_supported() { return 1; }
int psx_mod_netplay_rollback_supported() { return 1; }
int psx_mod_netplay_has_state_digest() { return 0; }
u32 psx_mod_netplay_state_digest() { return 0; }
