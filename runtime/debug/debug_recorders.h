// Small recorders of the emulated machine that the debug commands and the
// crash and freeze reports read: segment misses, the guest cycle profile and
// the memory-card read and write traces. All written on the emulation thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "psx_types.h"

// ---- Segment misses: a jump to an address whose other segment alias has code ----
struct SegmentMissRecord {
    u64 seq;
    u32 pc, home, ra, sp, frame, kind;
};
constexpr u32 SEGMENT_MISS_RING = 4096;
constexpr u32 SEGMENT_MISS_UNIQUE = 1024;

using SegmentHasCode = int (*)(u32 address);
u32 psx_segment_miss_home(u32 address, SegmentHasCode has_code);
u32 psx_segment_miss_note(u32 address, SegmentHasCode has_code, u32 ra, u32 sp, u32 frame);
void psx_segment_miss_record_kind(u32 pc, u32 home, u32 ra, u32 sp, u32 frame, u32 kind);
void psx_segment_miss_record(u32 pc, u32 home, u32 ra, u32 sp, u32 frame);
u64 psx_segment_miss_total();
u32 psx_segment_miss_unique();
void psx_segment_miss_get(SegmentMissRecord *out, u64 seq);
const char *psx_segment_miss_kind_name(u32 kind);
void psx_segment_miss_reset();
// Count descending, then address ascending; returns the number filled.
u32 psx_segment_miss_summary(u32 *pcs, u32 *homes, u64 *counts, u32 *kinds, u32 max);

// ---- Guest cycle profile: one sample every period guest cycles ----
struct GcpSample {
    u64 cycle;
    u32 frame, block, fn, ra, native, disp, weight;
    u8 phase, flags;  // flags bit 0: inside the guest exception handler
};
constexpr u64 GCP_CAPACITY = 524288;

u64 guest_cycle_profile_install();
void gcp_record(u64 cycle, u32 weight);
u64 guest_cycle_profile_period();
u64 guest_cycle_profile_total();
u64 guest_cycle_profile_capacity();
u64 guest_cycle_profile_oldest();
int guest_cycle_profile_get(u64 seq, GcpSample *out);
// The retained samples within the frame range handed to `put` one CSV line at
// a time, the header first; 0 without a `put` or when it stopped the lines.
int guest_cycle_profile_write_csv(const std::function<bool(std::string_view line)> &put, u32 frame_lo, u32 frame_hi,
                                  u64 *rows, u64 *weight_sum);
int gcp_sample_fn(u64 seq, u32 *fn, int *in_exception);
// Forgets every sample (tests and a fresh session).
void guest_cycle_profile_reset();

// ---- Memory-card read summary: the first 32 completed sector reads ----
struct CardReadSummaryEntry {
    u64 seq, cycle;
    u32 current_func, last_store_pc;
    u16 sector;
    u8 slot, cmd, checksum, data_idx;
    u32 dest_ram;
    u8 data_peek[16];
};
constexpr u32 CARD_READ_SUMMARY_CAPACITY = 32;
void card_read_summary_record(u32 slot, u32 cmd, u32 sector, u32 checksum, u32 data_idx, const u8 *data);
void card_read_summary_set_dest(u32 dest);
u32 card_read_summary_get(const CardReadSummaryEntry **entries);
void card_read_summary_reset();

// ---- Memory-card data-write watch: where a byte just read from a card is stored ----
struct CardDataWriteRecord {
    u64 seq, cycle;
    u32 addr, store_pc, func, value;
    u16 mc_state;
    u8 mc_idx, width, slot;
};
constexpr u32 CARD_DATA_WRITES_RING = 4096;
void card_data_writes_arm(u32 value, u32 state, u32 index, u32 slot);
int card_data_writes_check(u32 address, u32 value, u32 width);
u32 card_data_writes_get(const CardDataWriteRecord **ring, u64 *total, u32 *head);
void card_data_writes_reset();

// ---- Starvation ring and watchdog: the interface only; nothing is recorded ----
// One record: what ran out (kind), the guest cycle and host time, the guest
// function and last store PC, and whether the guest was in its exception handler.
struct StarvationRecord {
    u64 seq;
    u64 cycle;
    u64 host_us;
    u32 kind;
    u32 func;
    u32 store_pc;
    u32 in_exception;
};
static_assert(sizeof(StarvationRecord) == 40);
void starvation_ring_record(u32 kind, u32 byte, u32 value, u32 ctrl, u32 stat, const u32 state[11]);
void starvation_watchdog_heartbeat();
void starvation_watchdog_check();
void starvation_ring_dump();
void starvation_ring_reset();
void starvation_ring_pc_sample();
u64 starvation_ring_total();
int starvation_ring_get(u64 seq, StarvationRecord *out);  // 0 when not held
