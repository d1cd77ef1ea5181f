// Present telemetry: when each buffer swap completed and how the last frame
// was composed, for whichever presenter is in use. Lock-free: one writer per
// presenter, any number of readers that retry rather than block.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr u32 VIDEO_TELEMETRY_RING = 4096;

struct PsxVideoCadenceStats {
    u32 valid;
    u32 swaps;
    u32 mean_us;
    u32 p50_us;
    u32 p95_us;
    u32 p99_us;
    u32 max_us;
    u32 hitches;
    double span_ms;
    double fps;
};

struct PsxVideoTelemetrySnapshot {
    u64 presents;
    u64 errors;
    u32 composition_valid;
    u32 presenter;  // 1 software, 2 OpenGL, 3 Vulkan
    u32 output_scale;
    u32 status_available;
    u32 fields[6];  // presenter values a, b, output width, height, values c, d
};

// Records one swap now; returns the ring count before it (0 when no interval was recorded).
u64 psx_video_telemetry_present(int ok);
// The same at a given steady-clock time; returns 1 for a failed swap.
u64 psx_video_telemetry_present_at(int ok, u64 now_us);
void psx_video_telemetry_compose(u32 presenter, u32 scale, u32 a, u32 b, u32 out_w, u32 out_h, u32 c, u32 d);
// Statistics over the newest intervals whose sum fits in window_ms (all when not positive).
void psx_video_telemetry_cadence(double window_ms, int reset, PsxVideoCadenceStats *stats);
// The statistics as JSON members for a larger object; returns the length written.
int psx_video_telemetry_cadence_json(double window_ms, int reset, char *buffer, std::size_t size);
void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot *snapshot);
// Clears everything (session start, tests).
void psx_video_telemetry_reset_all();
