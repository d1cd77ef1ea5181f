// Fatal traps and jumps to addresses without code. Every fatal report is
// written to "psx_crash.txt" in the working folder before the fatal halt.
#pragma once

#include "cpu_state.h"

inline constexpr const char *PSX_CRASH_FILE = "psx_crash.txt";

// Traps called by compiled code; none returns.
[[noreturn]] void psx_break(CPUState *ctx, u32 code, u32 pc);
[[noreturn]] void psx_arith_overflow(CPUState *ctx);
[[noreturn]] void psx_unaligned_access(CPUState *ctx, u32 address, u32 pc);
// Reached when nothing can run the address: continues through a few jump
// shapes read in place, or fails fast.
void psx_unknown_dispatch(CPUState *ctx, u32 address, u32 key);

// Replaces the crash file with message and a newline (new file, then
// renamed over the old one); 1 on success.
int psx_crash_file_write(const char *message);
// The crash file, then the fatal halt.
[[noreturn]] void trap_crash(const char *message);
[[noreturn]] void trap_crashf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Latches, once, the first time r31 is 1 while the previous r31 was not.
void psx_ra_tripwire(CPUState *ctx, u32 previous_ra, u32 pc, u32 site);
struct PsxRaTripwire {
    u32 site;
    u32 previous_ra;
    u32 pc;
    u32 frame;
    u32 in_exception;
    u32 r29;
    int latched;
};
extern PsxRaTripwire g_ra_tripwire;

// Call-bail diagnostics.
struct PsxBailRecord {
    u32 site_ra;
    u32 wild_pc;
    u32 site_sp;
    u32 guest_sp;
    u64 hits;
    u32 frame;
    u32 used;
};
inline constexpr u32 PSX_BAIL_LEDGER_SLOTS = 1024;
extern u32 g_bail_first_site_ra;
extern u32 g_bail_first_wild_pc;
extern u32 g_bail_first_site_sp;
extern u32 g_bail_first_guest_sp;
extern u32 g_bail_first_frame;
extern int g_bail_first_in_exc;
void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp);
// The record with the most hits and the number of distinct records; 0 when the ledger is empty.
int psx_bail_ledger_top(PsxBailRecord *top, u32 *unique);
// Forgets every bail (a new session).
void psx_bail_ledger_reset();
// Times the exception sentinel reached the unknown-address handler outside an exception.
u64 psx_unknown_dispatch_sentinel_count();
