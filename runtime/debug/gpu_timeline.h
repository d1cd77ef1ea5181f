// The GPU timeline: GPU-side events of the guest (vblank, display start,
// drawing area, display-list walks, presents), written on the emulation and
// render threads; a capture mark freezes it.
#pragma once

#include "psx_types.h"

struct GpuTimelineEvent {
    u64 cycle;
    u32 frame;  // low bits of the guest frame counter
    u32 a, b;   // meaning set by each kind's caller
    u8 kind;
};

inline constexpr u32 GPU_TIMELINE_CAPACITY = 32768;

void gpu_timeline_note(u32 kind, u32 a, u32 b);
void gpu_timeline_set_frozen(int on);
int gpu_timeline_frozen();
u64 gpu_timeline_total();
// Event seq while the ring holds it (seq < total, total - seq <= capacity): 1 with out filled.
int gpu_timeline_get(u64 seq, GpuTimelineEvent *out);
const char *gpu_timeline_kind_name(u32 kind);
// Forgets every event (tests and a fresh session).
void gpu_timeline_reset();
