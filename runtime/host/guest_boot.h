// The end of main: the CPU at the reset vector, the run under the scheduler,
// the exit trace and the ordered shutdown.
#pragma once

#include <string>

#include "cpu_state.h"
#include "startup.h"

inline constexpr const char *HOST_EXIT_TRACE_FILE = "psx_cps_exit_trace.json";

// The exit trace for a context: registers, the newest function-trace records
// and 40 stack words read through the context's read callback.
std::string host_exit_trace_json(const CPUState *ctx);
// Written to a temporary file beside it and renamed; false when it cannot be.
bool host_write_exit_trace(const CPUState *ctx, const char *path);

// Boots the guest and returns the process exit code.
int host_guest_boot(HostStartup &startup);
