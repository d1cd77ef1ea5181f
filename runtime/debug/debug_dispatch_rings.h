// What the dispatcher leaves behind for the debug commands and the crash
// report: dispatches to addresses without code, and BIOS calls.
#pragma once

#include "psx_types.h"

struct UnknownDispatchEntry {
    u64 seq;
    u32 addr, phys, ra, a0, a1, frame;
};
struct BioscallEntry {
    u64 seq;
    u32 table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    u8 in_exc;
};
struct UnknownDispatchCount {
    u32 phys;
    u64 count;
};
struct BioscallCount {
    u32 table, index;
    u64 count;
};

constexpr u32 UNKNOWN_DISPATCH_RING = 65536;
constexpr u32 UNKNOWN_DISPATCH_UNIQUE = 1024;
constexpr u32 BIOSCALL_RING = 65536;
constexpr u32 BIOSCALL_UNIQUE = 2048;
constexpr u32 DISPATCH_UNIQUE = 4096;

void psx_unknown_dispatch_record(u32 addr, u32 phys, u32 ra, u32 a0, u32 a1);
void crash_trace_unknown_get(UnknownDispatchEntry *out, u64 index);
u64 crash_trace_unknown_seq_get();
u32 crash_trace_unknown_unique_count();
u32 crash_trace_dispatch_ring_get(u64 index);
u64 crash_trace_dispatch_seq_get();
// The count table, which the summary consumes and rebuilds from the ring.
UnknownDispatchCount *unknown_dispatch_counts();
void unknown_dispatch_rebuild_counts();
void unknown_dispatch_reset();

u32 psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
u64 bioscall_total();
u32 bioscall_unique_count();
const BioscallEntry &bioscall_entry(u64 seq);
const BioscallCount *bioscall_counts();
void bioscall_reset();

// Whether the address is in the dispatch address table (nothing fills it yet).
bool dispatch_unique_contains(u32 address);
