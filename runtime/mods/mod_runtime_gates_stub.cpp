// No title netplay profile yet: savestates and rollback are always allowed
// and no profile digest exists.
#include "mod_runtime_gates.h"

int psx_mod_netplay_savestates_supported() { return 1; }
int psx_mod_netplay_rollback_supported() { return 1; }
int psx_mod_netplay_has_state_digest() { return 0; }
u32 psx_mod_netplay_state_digest() { return 0; }
