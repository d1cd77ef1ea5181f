// On-demand compilation of captured overlays by the external compile command.
#pragma once

#include "psx_types.h"

// A compile command is configured and usable.
int autocompile_configured();
// Starts a compile run if allowed; 1 when one started.
int autocompile_request();
// 1 while a compile runs or waits.
int autocompile_busy();
// On the main thread each frame: commits what compiles published.
void autocompile_poll_main();
