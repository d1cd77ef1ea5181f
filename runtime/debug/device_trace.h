// The device trace: every interrupt request by source, with guest cycle and
// frame, while armed. Written and read on the emulation thread.
#pragma once

#include "psx_types.h"

struct DeviceTraceRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 source;  // the interrupt line
    u32 detail;
};

inline constexpr u32 DEVICE_TRACE_CAPACITY = 1048576;

void device_trace_arm(int on);
int device_trace_is_armed();
void device_trace_reset();
u64 device_trace_total();
void device_trace_note(u32 source, u32 detail);
// The newest min(max, total, capacity) records, oldest first; their number.
u32 device_trace_get(DeviceTraceRecord *out, u32 max);
const char *device_source_str(u32 source);
