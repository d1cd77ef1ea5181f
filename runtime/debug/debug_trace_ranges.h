// Lists of physical guest address ranges, "lo,hi;lo,hi", for the traces.
#pragma once

#include "psx_types.h"

struct DebugTraceRange {
    u32 lo;
    u32 hi;
};

// The number of ranges, 0 for empty text, -1 for a syntax error or bad
// arguments, -2 when there are more than `capacity`.
int psx_debug_parse_trace_ranges(const char *text, DebugTraceRange *ranges, int capacity);
