// BIOS HLE: the kernel-call tier (six B0 event calls answered on the kernel's
// own event table) and the boot skip of the BIOS shell, behind one dispatcher
// hook; every A0/B0/C0 call that reaches the hook lands in a diagnostic ring.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

struct PsxBiosHlePlanRequest {
    u32 hle_wanted;
    u32 keep_intro;
    u32 fast_boot;
    u32 image_has_deliver_event;
    u32 image_has_shell_entry;
    u32 game_configured;
};

struct PsxBiosHlePlan {
    u32 call_hle_on;
    u32 boot_skip_on;
    u32 call_hle_unavailable;
    u32 boot_skip_unavailable;
};

// Pure decision from the request; the host logs the two "unavailable" flags.
void psx_bios_hle_plan(PsxBiosHlePlan *out, const PsxBiosHlePlanRequest *request);
// Installs or removes the hook for the active image; re-arms the shell skip.
void psx_bios_hle_configure(int call_hle, int boot_skip);
// The dispatcher hook (phys address): 1 when it answered (continue at r31).
int bios_hle_dispatch(CPUState *ctx, u32 addr);

int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
// Boot skip on and the game not started yet.
int psx_bios_hle_boot_turbo_active();
const char *psx_bios_hle_backend_name();

enum : u8 {
    PSX_HLE_PASSED_ON = 0,
    PSX_HLE_ANSWERED = 1,
    PSX_HLE_SHELL_SKIPPED = 2,
};

struct PsxHleRingRecord {
    u64 seq;
    u64 first_cycle;
    u64 last_cycle;
    u32 vector;  // 0xA0, 0xB0, 0xC0 or the shell entry
    u32 function;
    u32 a[4];
    u32 r31;
    u32 result;
    u32 repeat;
    u32 tcb;
    u8 outcome;
    u8 in_exception;
    u8 pad[6];
};
static_assert(sizeof(PsxHleRingRecord) == 72);

inline constexpr u32 PSX_HLE_RING_ENTRIES = 16384;

u64 psx_hle_ring_seq();
// Null when seq is not yet written or already overwritten.
const PsxHleRingRecord *psx_hle_ring_entry(u64 seq);
void hle_record(u32 vector, u32 function, CPUState *ctx, u32 result, u8 outcome);
// EnableEvent and DisableEvent: the handle in a0 gets status unless it is free.
void hle_set_event_status(CPUState *ctx, u32 table, u32 status);
