// The two rings the per-frame recorder fills beside the frame history: the
// displayed VRAM of the last 64 frames and the per-frame fingerprints.
#pragma once

#include "gpu.h"
#include "psx_types.h"

inline constexpr int DEBUG_DISPLAY_RING_SLOTS = 64;
inline constexpr int DEBUG_FP_RING_SLOTS = 32768;

struct DebugDisplaySlot {
    u64 frame;
    int valid;
    GpuDisplayInfo display;
    u16 *pixels;  // 1024 x 512 VRAM words
};

// The figures a fingerprint entry holds; the recorder copies the current
// accumulators and the guest cycle count into each.
struct DebugFingerprint {
    u64 frame;
    u64 wr, pc, wc, ws, mmio, mc, sp, sc, qc;
    u64 cyc;
};

// Whether the ring's snapshots exist (the recorder ran once).
int debug_display_ring_started();
// The valid display-ring slot holding frame, or null.
const DebugDisplaySlot *debug_display_ring_find(u64 frame);
// Fingerprints ever written, and entry seq while the ring still holds it
// (null otherwise).
u64 debug_fingerprint_total();
// Accumulators back to their seeds and the ring emptied.
void debug_fingerprint_reset();
// The armed one-shot reset of the ring at a savestate load: 1 when it ran.
int debug_fingerprint_take_reset_on_load();
// Lowest and highest frame held by the filled display-ring slots (0, 0 when
// none); the number of filled slots.
int debug_display_ring_span(u64 *lo, u64 *hi);
const DebugFingerprint *debug_fingerprint_at(u64 seq);
