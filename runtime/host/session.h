// Session start: BIOS, disc, renderer, devices, window, then the guest.
#pragma once

#include <string>

#include "startup.h"

// The disc image the CD-ROM controller mounts; empty without one.
extern std::string g_session_disc_path;

// Returns the process exit code.
int host_session_start(HostStartup &startup);
