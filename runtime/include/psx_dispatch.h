// Running guest code by address. Compiled functions leave the continuation in
// the resume cell (ctx->pc) and return; the dispatcher turns each address into
// a host function until the guest code it was asked to run has returned.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

using PsxCompiledFn = void (*)(CPUState *ctx);

// Through the active BIOS backend; before any activation they run nothing.
void psx_dispatch(CPUState *ctx, u32 address);
void psx_dispatch_call(CPUState *ctx, u32 address, u32 stop);
// The loop behind every backend's entry points.
void psx_dispatch_impl(CPUState *ctx, u32 address, u32 stop);

// Game dispatch tables, written by the generator for the translated game.
struct PsxGameDispatchEntry {
    u32 address;       // as the generator used it (KSEG0)
    u32 resume;        // 0 for a function entry, else the entry's own address
    u32 first_range;   // index into the code ranges
    u32 range_count;
    PsxCompiledFn body;
};

struct PsxCodeRange {
    u32 start;
    u32 length;
};

inline constexpr u32 PSX_GAME_TEXT_LO = 0x10000u;
inline constexpr u32 PSX_GAME_INDEX_SLOTS = 43008u;  // one per word of 0x10000-0x39FFF

struct PsxGameDispatchTables {
    const u16 *index;  // PSX_GAME_INDEX_SLOTS slots: 0 none, n = entry n - 1
    const PsxGameDispatchEntry *entries;
    u32 entry_count;
    const PsxCodeRange *ranges;
    u32 range_count;
};

// BIOS dispatch table: sorted by physical key, keys unique.
struct PsxBiosDispatchRecord {
    u32 key;
    u32 reserved;
    PsxCompiledFn body;
};

// The generated units register their tables at start-up; null means empty.
void psx_game_dispatch_set_tables(const PsxGameDispatchTables *tables);
void psx_dispatch_set_bios_table(const PsxBiosDispatchRecord *records, u32 count);

// 1 when guest code can resume at `pc` in this build: word-aligned and in
// main RAM (its mirrors included; KUSEG, KSEG0 or KSEG1), in the BIOS ROM, or
// a compiled function's entry. No side effects.
int psx_resume_address_runnable(u32 pc);

int psx_game_address_in_text(u32 address);
int psx_game_is_function_entry(u32 address);
int psx_game_text_native_ok(u32 address);
int psx_game_text_native_ok_full(u32 address);
// 0 when no compiled game function is registered: every query above then says
// no, so loops may skip asking.
int psx_game_dispatch_has_entries();
int psx_dispatch_game_compiled(CPUState *ctx, u32 address);

// Hooks the dispatcher consults, set by their owners.
using PsxDispatchHook = int (*)(CPUState *ctx, u32 phys);
extern PsxDispatchHook g_psx_bios_hle_hook;
extern PsxDispatchHook g_psx_func_override_hook;
extern int g_psx_mod_guest_functions;

extern s32 g_psx_dispatch_depth;
extern int g_psx_call_bail;
extern u64 g_psx_bail_first;
extern u64 g_psx_bail_resolved;
extern u64 g_psx_bail_flattened;
extern u64 g_dispatch_static_hits;
extern u64 g_psx_segment_misses;
// The last guest function the dispatcher entered and the last block the
// interpreter started: the cycle profile's view of where the guest is.
extern u32 g_psx_last_fn_entry;
extern u32 g_psx_last_block;
// 1 when the linked code was generated for the resume-cell protocol.
extern s32 g_psx_cps_mode;
