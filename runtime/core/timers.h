// Root counters: three 16-bit counters on the system clock, the dot clock,
// horizontal blanking or the system clock / 8, raising interrupts 4 to 6.
#pragma once

#include "psx_cycles.h"
#include "psx_types.h"

inline constexpr u32 TIMERS_SNAPSHOT_BYTES = 48u;

void timers_init();
u32 timers_read(u32 address);
void timers_write(u32 address, u32 value);
// The device step of the cycle model.
void timers_advance(u32 cycles);
// timers_advance when it would only add to the uncounted lag; 0, nothing done, otherwise.
int timers_advance_lagging(u32 cycles);
u32 timers_cycles_to_irq(u32 mask);
// A coarse whole-frame tick; nothing in the runtime calls it.
void timers_tick(u32 cycles);

void timers_get_debug(int index, u32 *count, u32 *target, u32 *mode, u64 *fired);
void timers_peek_debug(int index, u32 *count, u32 *target, u32 *mode, u64 *fired);
void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 fracs[3]);
void timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                         const u32 fracs[3]);
// The 48-byte little-endian savestate section.
void timers_snapshot_write(u8 *buffer);
int timers_snapshot_read(const u8 *buffer, u32 size);

// Fills the root counters' slots of the cycle model's device table.
void timers_fill_timed_devices(PsxTimedDevices *devices);

extern u64 g_timer_irq_fired[3];
// 0 counts every advance as it comes (for comparisons).
extern int g_psx_timers_lag;
