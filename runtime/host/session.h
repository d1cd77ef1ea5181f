// Session start: BIOS, disc, renderer, devices, window, then the guest.
#pragma once

#include <string>

#include "startup.h"

// The disc image the CD-ROM controller mounts; empty without one.
extern std::string g_session_disc_path;

// What host_session_start returns when the disc or the BIOS it was to use
// was refused before the session began (its message said): the player
// chooses another in the launcher, or the run ends with status 1.
inline constexpr int HOST_SESSION_REFUSED = -2;

// Returns the process exit code, or HOST_SESSION_REFUSED.
int host_session_start(HostStartup &startup);
