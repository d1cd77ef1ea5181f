// Boot-timing marks: with PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING) set
// and not starting with "0", each mark prints the time since the previous
// mark and since the first one. The host's marks and the launcher's share
// this one clock.
#pragma once

extern "C" void launcher_boot_timing_mark(const char *label);
