// Two host timing rings on one microsecond clock: timed stretches of host work
// by kind, and one stamp per presented host frame with process counters.
// Writers are lock-free (a sequence number and a per-slot lock); a reader
// never sees a torn or newer record.
#pragma once

#include "psx_types.h"

inline constexpr u32 HOST_SPAN_SLOTS = 65536;
inline constexpr u32 HOST_FRAME_STAMP_SLOTS = 131072;
inline constexpr u32 HOST_SPAN_MIN_US = 50;

struct HostSpan {
    u64 start_us;
    u32 duration_us;  // 0xFFFFFFFF when longer
    u32 frame;
    u32 detail;
    u16 kind;
    u16 emu_thread;
};

// Microseconds since the first call of the process (0 for that call).
u64 host_clock_us();

u64 host_span_begin();
void host_span_end(u16 kind, u64 start_us, u32 detail);
void host_span_record(u16 kind, u64 start_us, u64 duration_us, u32 detail);
u64 host_span_total();
int host_span_get(u64 seq, HostSpan *out);
const char *host_span_kind_name(u32 kind);

void host_frame_stamp(u32 frame, u32 value_a, u32 value_b);
u64 host_frame_stamp_total();
int host_frame_stamp_get(u64 seq, u32 *frame, u64 *time_us, u32 *value_a, u32 *value_b, u32 *page_faults,
                         u32 *read_kib);

// Holds a slot's lock from another thread, to show that readers refuse a
// slot being written (tests only).
int host_span_hold_slot_for_test(u64 seq, int hold);
