// The launcher round trip at start-up.
#pragma once

#include "startup.h"

// Runs the launcher window. -1 when it cannot run (start-up then boots
// directly); otherwise the exit code, or 0 with `play` set to go on to the
// session start.
int host_launcher_session_run(HostStartup &startup, bool *play);
