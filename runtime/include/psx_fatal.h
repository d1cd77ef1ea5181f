// Ending the run on a fatal guest condition.
#pragma once

// Records the message (first call only), lets the registered halt handler
// report it, and ends the process with status 1. Never returns.
[[noreturn]] void psx_fatal_halt(const char *message);
// printf-style convenience around psx_fatal_halt.
[[noreturn]] void psx_fatal_haltf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The first fatal message of the run, or null.
const char *psx_fatal_message();

// Diagnostics register here to dump their reports before the process ends; a
// handler that never returns (a debug server kept alive) is allowed.
using PsxFatalHaltHandler = void (*)(const char *message);
void psx_set_fatal_halt_handler(PsxFatalHaltHandler handler);
