// The latency ring: each host frame timed from its input sample to the end of
// the buffer swap, in performance-counter readings. Written by the presenting
// thread, read by the debug commands on the emulation thread; a slot is
// identified by the frame number it stores.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr u32 LATENCY_RING_CAPACITY = 4096;

struct LatencyFrame {
    u64 seq;
    u64 input, paced, swap_begin, swap_end;  // 0: not marked
};

void latency_ring_frame_begin();
// 1 after pacing, 2 at swap begin, 3 at swap end: of the newest frame.
void latency_ring_mark(int which);
void latency_ring_restamp_input();
void latency_ring_set_backend(const char *name);
void latency_ring_set_present_mode(int mode);
u64 latency_ring_frames();
// The frame seq while its slot still holds it: 1 with out filled.
int latency_ring_get(u64 seq, LatencyFrame *out);
// frames <= 0: 240 (summary) or 120 (dump). Each returns the length written.
int latency_ring_summary_json(char *buffer, std::size_t size, int frames);
int latency_ring_dump_json(char *buffer, std::size_t size, int frames);
// The counter the ring reads; tests replace it (null restores the platform's).
void latency_ring_set_clock(u64 (*counter)(), u64 (*frequency)());
// Forgets every frame (tests and a fresh session).
void latency_ring_reset();
