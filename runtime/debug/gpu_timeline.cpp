/*
 * Keeps the newest GPU events in one array that wraps. A writer claims a sequence number from the
 * shared total and fills that slot with the guest cycle and frame; readers walk sequence numbers
 * up to the total. Freezing makes later notes return before they claim a number, so the history
 * stays put.
 */
#include "gpu_timeline.h"

#include <atomic>
#include <cstring>

#include "psx_cycles.h"
#include "psx_ports.h"

namespace {

GpuTimelineEvent s_tl_ring[GPU_TIMELINE_CAPACITY];
// Two threads write: each takes its own slot.
std::atomic<u64> s_tl_total{0};
std::atomic<int> s_tl_frozen{0};

}  // namespace

void gpu_timeline_note(u32 kind, u32 a, u32 b) {
    if (s_tl_frozen.load(std::memory_order_relaxed)) return;
    const u64 seq = s_tl_total.fetch_add(1, std::memory_order_relaxed);
    s_tl_ring[seq & (GPU_TIMELINE_CAPACITY - 1)] = {psx_get_cycle_count(), psx_host_frame(), a, b, u8(kind)};
}

void gpu_timeline_set_frozen(int on) { s_tl_frozen.store(on ? 1 : 0); }
int gpu_timeline_frozen() { return s_tl_frozen.load(); }
u64 gpu_timeline_total() { return s_tl_total.load(); }

int gpu_timeline_get(u64 seq, GpuTimelineEvent *out) {
    const u64 total = s_tl_total.load();
    // At a total of 32769, event 0 is refused (32769 exceeds 32768) as event 32768 uses its slot;
    // event 1 passes.
    if (!out || seq >= total || total - seq > GPU_TIMELINE_CAPACITY) return 0;
    *out = s_tl_ring[seq & (GPU_TIMELINE_CAPACITY - 1)];
    return 1;
}

const char *gpu_timeline_kind_name(u32 kind) {
    static const char *const names[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                        "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

void gpu_timeline_reset() {
    s_tl_total.store(0);
    s_tl_frozen.store(0);
    std::memset(s_tl_ring, 0, sizeof s_tl_ring);
}
