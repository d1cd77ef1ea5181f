// No netplay transport yet: never a session, no sticky resume address.
#include "netplay.h"

int psx_netplay_active() { return 0; }
int psx_netplay_is_host() { return 0; }
u32 psx_netplay_rb_sticky_bb_pc() { return 0; }
