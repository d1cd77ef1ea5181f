// The run report: every run ends with psx_last_run_report.json in the working
// folder, saying why and how it ended and what the guest and the host were
// doing. The crash path builds it in one static buffer with its own small
// formatter (no stdio, no heap), so it can be written from a signal handler.
#pragma once

#include <signal.h>

#include <cstddef>

#include "psx_types.h"

inline constexpr const char *CRASH_REPORT_FILE = "psx_last_run_report.json";
inline constexpr std::size_t CRASH_REPORT_BYTES = 8u << 20;

// The first fatal reason of the run; null while none.
extern const char *volatile g_psx_fatal_reason;

// What a fault handler knows: the signal, its information and the
// interrupted thread's context.
struct CrashFault {
    int signal;
    const siginfo_t *info;
    const void *context;  // ucontext_t
};

// Installs the signal handlers, the exit handler and the fatal-halt handler;
// later calls do nothing.
void psx_crash_trace_install_handlers();
// Labels what starts the coming exit; null is ignored. The text must live
// until the process ends.
void psx_crash_trace_set_exit_origin(const char *origin);
const char *psx_crash_trace_exit_origin();
// Builds and writes the run report; fault is null outside a fault handler.
void psx_crash_trace_dump(const char *reason, const CrashFault *fault);

// What the host lends the report: its build text and netplay's resimulation flag.
void crash_trace_set_build(const char *build);
void crash_trace_set_resimulating(int (*resimulating)());

// Copies guest bytes for the report: scratchpad and main RAM only, clipped
// at their ends; the count copied.
int crash_peek_guest(u32 address, u8 *destination, int length);

// After SIGINT, SIGTERM or SIGHUP: ends the run through the host's orderly
// exit (never returns then). Every loop of the host calls it at its safe
// point (the host frame between frames, each pause loop once a pass), never
// in the middle of guest code.
void crash_trace_exit_if_requested();
// The orderly exit the emulation thread takes for such a request.
void crash_trace_set_exit_handler(void (*exit_process)(int code));

// The report last built, and its length (tests read it back).
const char *crash_trace_report_text(std::size_t *length);
// Called once as the native stack walk begins; tests make it fault there.
void crash_trace_set_stack_walk_hook(void (*hook)());
