/*
 * Notes interrupt requests in a ring allocated at the first arming, and is installed as the
 * interrupt hook only while armed. s_dev_seq is the next record's number, the total and, masked,
 * the slot; disarming keeps the records readable.
 */
#include "device_trace.h"

#include <cstring>
#include <memory>

#include "psx_cycles.h"
#include "psx_ports.h"

namespace {

// 40 MiB: allocated when first armed.
std::unique_ptr<DeviceTraceRecord[]> s_dev_ring;
u64 s_dev_seq = 0;
int s_dev_armed = 0;

}  // namespace

void device_trace_arm(int on) {
    if (on && !s_dev_ring) {
        s_dev_ring.reset(new (std::nothrow) DeviceTraceRecord[DEVICE_TRACE_CAPACITY]());
        // A failed allocation leaves the trace disarmed, so armed implies a ring, which
        // device_trace_note relies on.
        if (!s_dev_ring) return;
    }
    s_dev_armed = on ? 1 : 0;
    // The interrupt raise calls out only while armed.
    g_psx_hooks.device_trace_note = s_dev_armed ? device_trace_note : nullptr;
}

int device_trace_is_armed() { return s_dev_armed; }

void device_trace_reset() {
    s_dev_seq = 0;
    if (s_dev_ring) std::memset(s_dev_ring.get(), 0, sizeof(DeviceTraceRecord) * DEVICE_TRACE_CAPACITY);
}

u64 device_trace_total() { return s_dev_seq; }

void device_trace_note(u32 source, u32 detail) {
    if (!s_dev_armed) return;
    s_dev_ring[s_dev_seq & (DEVICE_TRACE_CAPACITY - 1)] = {s_dev_seq, psx_get_cycle_count(), psx_host_frame(), source, detail};
    ++s_dev_seq;
}

u32 device_trace_get(DeviceTraceRecord *out, u32 max) {
    if (!out || !s_dev_ring) return 0;
    u64 n = s_dev_seq < DEVICE_TRACE_CAPACITY ? s_dev_seq : DEVICE_TRACE_CAPACITY;
    if (max < n) n = max;
    // After 1048578 notes, max 3 copies numbers 1048575 to 1048577 from slots 1048575, 0 and 1.
    for (u64 i = 0; i < n; ++i) out[i] = s_dev_ring[(s_dev_seq - n + i) & (DEVICE_TRACE_CAPACITY - 1)];
    return u32(n);
}

const char *device_source_str(u32 source) {
    static const char *const names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1",  "spu", "pio"};
    return source < sizeof names / sizeof names[0] ? names[source] : "?";
}
