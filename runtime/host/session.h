// Session start: BIOS, disc, renderer, devices, window, then the guest.
#pragma once

#include "startup.h"

// Returns the process exit code.
int host_session_start(HostStartup &startup);
