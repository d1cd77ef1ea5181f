// The present thread: finished pictures wait in 2 to 4 slots and a thread of
// its own presents them in order, so that a swap that blocks for a display
// refresh never holds up the thread that draws. Generic: the renderer gives
// the context, present and dispose callbacks.
#pragma once

#include "psx_types.h"

struct PtConfig {
    s32 slots;  // 2 to 4
    // on = 1: make the present context current on the calling thread, 1 on success; on = 0: release it.
    int (*context)(void *user, int on);
    // Presents one slot; the result goes back to the producer with that slot.
    u64 (*present)(void *user, int slot, void *payload);
    // Optional: frees a result nobody will take any more.
    void (*dispose)(void *user, u64 result);
    void *user;
};

enum PtSlotState { PT_SLOT_FREE = 0, PT_SLOT_CURRENT = 1, PT_SLOT_QUEUED = 2, PT_SLOT_PRESENTING = 3 };
inline constexpr int PT_MAX_SLOTS = 4;

struct PtStats {
    u64 submits;
    u64 presents;
    u64 producer_waits;  // submits that had to wait for a free slot
    u64 producer_wait_ns;
    u64 present_ns_total;
    u64 present_ns_max;
    s32 slots;
    s32 queued_high;
};

// 1 when the thread runs with its context current; slot 0 is then current.
int pt_start(const PtConfig *config);
// Presents what is queued, disposes the results left, releases the context and ends the thread.
void pt_stop();
// Queues the current slot with its payload and returns the next one to draw
// into (-1 when not running), waiting for a free slot. *result gets that
// slot's last present result (disposed when result is null); *wait_ns the
// time waited. Both are 0 first.
int pt_submit(void *payload, u64 *result, u64 *wait_ns);
// Returns once nothing is queued or presenting.
void pt_drain();
int pt_current();
int pt_running();
void pt_get_stats(PtStats *out);
