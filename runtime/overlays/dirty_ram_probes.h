// Diagnostics of the boundary between interpreted, compiled and native code:
// per-frame counts of three fixed entry sites, the call/return ring of JALR
// sites in a watched window, and the cross-boundary probe that can stop the
// run when crossings or host-stack use pass armed thresholds. None of it
// changes guest behaviour, except the armed probe's stop.
#pragma once

#include <cstddef>

#include "cpu_state.h"
#include "psx_types.h"

inline constexpr u32 DIRTY_SITE_HISTORY = 32;
inline constexpr u32 DIRTY_SITE_NO_FRAME = 0xFFFFFFFFu;

struct DirtyRamSiteEntry {
    u32 frame;
    u32 count;
    u64 cycle;
};

struct DirtyRamSiteRecord {
    DirtyRamSiteEntry history[DIRTY_SITE_HISTORY];
    u64 pushed;
    u32 cur_count;
    u32 cur_frame = DIRTY_SITE_NO_FRAME;
    u32 max_per_frame;
};

extern DirtyRamSiteRecord g_site_dd954;   // dirty-RAM dispatches of 0x8001A954
extern DirtyRamSiteRecord g_site_dd264;   // dirty-RAM dispatches of 0x80046264
extern DirtyRamSiteRecord g_site_interp;  // compiled entries of 0x8001A954 from the interpreter

inline constexpr u32 DIRTY_SITE_A954 = 0x0001A954u;
inline constexpr u32 DIRTY_SITE_6264 = 0x00046264u;

// One event in the current host frame.
void dirty_ram_site_note(DirtyRamSiteRecord *record);
int site_json(char *buf, std::size_t size, const char *name, const DirtyRamSiteRecord *record);
int dirty_ram_re954_json(char *buf, std::size_t size);

// Call/return ring of interpreted JALR sites in [g_callret_lo, g_callret_hi).
inline constexpr u32 DIRTY_CALLRET_ENTRIES = 64;
struct DirtyRamCallRet {
    u64 cycle;
    u32 frame;
    u32 site;
    u32 target;
    u32 sp, ra, s0, s3;
    u32 outcome;
    // After the call.
    u32 pc_after;
    u32 ra_after, sp_after, s0_after, s3_after, v0_after;
    u32 bail;
    u32 rfe_escape_pending;
    u32 escape_reason;
    u32 in_exception;
    u32 d_static_hits;
    u32 d_blocks_run;
    u32 d_freeze_diag;
    u32 func;
};
extern DirtyRamCallRet g_callret_ring[DIRTY_CALLRET_ENTRIES];
extern u64 g_callret_seq;
extern u32 g_callret_lo, g_callret_hi;
inline bool callret_armed() { return g_callret_lo < g_callret_hi; }
inline bool callret_in_window(u32 site) {
    const u32 p = site & 0x1FFFFFFFu;
    return callret_armed() && p >= (g_callret_lo & 0x1FFFFFFFu) && p < (g_callret_hi & 0x1FFFFFFFu);
}
// Opens an entry before the call; the outcome and the state after it are filled by close.
DirtyRamCallRet *dirty_ram_callret_open(CPUState *ctx, u32 site, u32 target);
void dirty_ram_callret_close(DirtyRamCallRet *entry, CPUState *ctx, u32 outcome);

// Cross-boundary probe.
inline constexpr u32 DIRTY_XPROBE_WATCH_MAX = 32;
inline constexpr u32 DIRTY_XSUM_ENTRIES = 512;
inline constexpr u32 DIRTY_XDET_ENTRIES = 16384;
inline constexpr const char *DIRTY_XPROBE_MESSAGE =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold — see xprobe "
    "rings)";

extern s32 g_xprobe_frame_trip;
extern s32 g_xprobe_stk_kb;
extern u32 g_xprobe_warmup;

// Called by native overlay code for each call back into the dispatcher; no
// native overlay path exists in this build yet.
void dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 source, u32 kind);
void dirty_ram_xprobe_arm(s32 frame_trip, s32 stk_kb, u32 warmup);
void dirty_ram_xprobe_watch_set(const char *text);
bool dirty_ram_xprobe_watch_get(u32 index, u32 *out);
u32 dirty_ram_xprobe_watch_count();
int dirty_ram_xprobe_tripped();
int dirty_ram_xprobe_json(char *buf, std::size_t size);

// Overwrites the single instruction-log record with a marker unless the log is
// frozen. Nothing calls it yet.
struct DirtyRamInsnLogRecord {
    u64 seq;
    u32 a, b;
    u32 frame;
    s32 kind;
    u32 pc, insn, r2, r4, r29, r31;
};
extern DirtyRamInsnLogRecord g_dirty_insn_log;
void dirty_ram_log_marker(u32 a, u32 b, s32 kind);

// The instruction-log freeze the debug server sets: the physical address
// (0 = off), the occurrence that freezes the log, and the occurrences seen.
extern u32 g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;

// The one-entry logs of the last block entered and the last control transfer,
// with their totals; nothing logs into them yet, so both stay empty.
struct DirtyRamBlockLogRecord {
    u64 seq;
    u32 target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
struct DirtyRamFlowLogRecord {
    u64 seq;
    u32 pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyRamBlockLogRecord g_dirty_ram_block_log;
extern u64 g_dirty_ram_block_log_seq;
extern DirtyRamFlowLogRecord g_dirty_ram_flow_log;
extern u64 g_dirty_ram_flow_log_seq;

// Everything cleared (boot, tests); the probe reads its environment again.
void dirty_ram_probes_reset_for_boot();
