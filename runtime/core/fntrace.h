// The function-entry hook run at every dispatcher step: mod and text hooks,
// short diagnostic rings, detection of the game's start after the BIOS boot,
// and armed traces of chosen function entries.
#pragma once

#include "cpu_state.h"

struct PsxDispTailEntry {
    u64 cycle;
    u32 address;
    u32 r31;
    u32 r29;
};
inline constexpr u32 PSX_DISP_TAIL_ENTRIES = 128;

struct PsxSpdomEntry {
    u64 seq;
    u64 cycle;
    u32 previous_r29;
    u32 new_r29;
    u32 address;
    u32 r31;
    u32 tcb;
    u32 frame;
};
inline constexpr u32 PSX_SPDOM_ENTRIES = 512;

struct PsxFntraceEntry {
    u32 frame;
    u32 address;
    u32 r31;
    u32 a0, a1, a2, a3;
    u32 s3;
    u32 r29;
};
static_assert(sizeof(PsxFntraceEntry) == 36);
inline constexpr u32 PSX_FNTRACE_ENTRIES = 4194304;
inline constexpr u32 PSX_FNTRACE_ARM_MAX = 32;

extern PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_ENTRIES];
extern u64 g_disp_tail_seq;
extern PsxSpdomEntry g_spdom_ring[PSX_SPDOM_ENTRIES];
extern u64 g_spdom_seq;
// Set once an address in the first 64 bytes of a segment is dispatched.
extern int g_insn_log_frozen;
// The entry ring; null until something is armed.
extern PsxFntraceEntry *g_fntrace_ring;
extern u64 g_fntrace_seq;

void fntrace_record(CPUState *ctx, u32 address);

// What the interpreter must look at when it follows a control transfer in
// line instead of handing the target to the dispatcher: 0 (the common case)
// costs its transfers one test of this word. Each owner sets its own bits.
extern u32 g_fntrace_transfer_watch;
inline constexpr u32 FNTRACE_WATCH_GAME_START = 1u;    // the game's entry is known and not reached yet
inline constexpr u32 FNTRACE_WATCH_MOD_ENTRY = 2u;     // mod entry hooks or function replacements are installed
inline constexpr u32 FNTRACE_WATCH_OUTSIDE_TEXT = 4u;  // the interpreter runs outside the game's text
inline constexpr u32 FNTRACE_WATCH_CALL = 8u;          // a call the interpreter made waits for its transfer
inline void fntrace_watch_set(u32 bits, bool on) {
    g_fntrace_transfer_watch = on ? g_fntrace_transfer_watch | bits : g_fntrace_transfer_watch & ~bits;
}

// The game's entry point (0 unknown); clears the started flag.
void fntrace_set_game_range(u32 entry);
// Read on the interpreter's transfer path, so a plain flag.
extern int g_fntrace_game_started;
inline int fntrace_is_game_started() { return g_fntrace_game_started; }
void fntrace_restore_game_started(int started);
void fntrace_mark_game_started(CPUState *ctx);
void fntrace_maybe_mark_game_started(CPUState *ctx, u32 address);

// 0 clears the list and record-all, 0xFFFFFFFF sets record-all, any other
// address is appended unless present or the list is full.
void fntrace_arm(u32 address);
void fntrace_arm_clear();
u32 fntrace_arm_count();
u32 fntrace_arm_get(u32 index);
int fntrace_record_all();
void fntrace_arm_from_env(const char *name);
void fntrace_clear();

// Up to max of the most recent dispatched addresses, newest first; the total dispatched so far.
u32 fntrace_dispatch_tail(u32 *addresses, u32 max, u64 *total);

u32 parity_host_frame();
u64 parity_host_cycle();
