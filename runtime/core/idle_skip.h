// Idle skipping and the vsync-query acceleration: guest time moves forward in
// larger steps while the guest only waits, without changing what it can see.
#pragma once

#include <cstddef>

#include "cpu_state.h"
#include "psx_types.h"

// -1 undecided (PSX_IDLE_SKIP is read at the first check), else 0 or 1.
extern int g_idle_skip_enabled;
// Store-counter loops; -1 undecided (PSX_IDLE_SKIP_EXT).
extern int g_idle_skip_ext;
// While above 0 nothing is watched.
extern int g_idle_note_suppress;
extern u64 g_idle_skip_count;
extern u64 g_idle_skip_cycles;
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

// Forgets the detector's history after a savestate load.
void psx_idle_skip_resync_after_restore(u64 cycle);

int psx_idle_skip_is_enabled();
// The detector, at a safe point with nothing pending; pc is where the guest resumes.
void psx_idle_note_check(CPUState *cpu, u32 pc);
void psx_idle_skip_set_host_writer(void (*writer)(u32 address, u32 value));
void psx_idle_skip_set_store_tracker(u32 *armed, u32 *addr, u32 *val);
void psx_idle_skip_set_store_counter_sites(const u32 *list, int n);
void psx_idle_skip_set_audited_only(int flag);

// What the vsync query needs of the CD-ROM controller; empty entries: no load, no event.
struct PsxIdleCdrom {
    int (*load_in_progress)();
    u32 (*cycles_to_irq)(u32 mask);
};
void psx_idle_skip_set_cdrom(const PsxIdleCdrom *cdrom);

void psx_vsync_query_hle_configure(u32 func, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache);
// 1 when pc is the configured routine and its effects were performed here.
int psx_vsync_query_hle_try(CPUState *cpu, u32 pc);
int psx_vsync_query_hle_enter(CPUState *cpu, u32 pc, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 timer1_cache);
int psx_vsync_query_hle_set_enabled(int flag);
int psx_vsync_query_hle_set_horizon_enabled(int flag);
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
int psx_vsync_query_hle_set_horizon_any(int flag);
void psx_vsync_query_hle_add_event_horizon_site(u32 pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc);
int psx_vsync_query_hle_stats_json(char *buf, size_t size);
void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles);
