// The frame trace: one record per frame of the render-pass and VR path (which
// guest frame it showed, how it was produced, 33 stage times, primitives per
// eye, GPU timings, VR cadence). The producing layer opens a record, adds to
// it and commits it; the exports read committed records as JSON, CSV or the
// trace-event export. Kept only while enabled (PSX_FRAME_TRACE, with
// PSX_FRAME_TRACE_CAP for the ring's size).
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr int PSX_FRAME_TRACE_STAGES = 33;
inline constexpr u32 PSX_FRAME_TRACE_MAX_CAP = 4096;

enum PsxFrameTraceFlag : u32 {
    PSX_FT_PUBLISHED = 0x1,
    PSX_FT_STALE = 0x2,
    PSX_FT_SHED = 0x4,
    PSX_FT_FAILED = 0x8,
    PSX_FT_XR_EMPTY = 0x10,
    PSX_FT_SCENE = 0x20,
    PSX_FT_IO = 0x40,
    PSX_FT_NO_TELEMETRY = 0x80,
    PSX_FT_BASELINE_REUSED = 0x100,
    PSX_FT_XR_REPEAT = 0x200,
};

struct PsxFrameTraceRecord {
    u64 seq;  // 1-based
    u64 open_ms;
    u64 guest_frame;
    u64 guest_cycle;
    u64 attempt;
    u64 pair_id;
    u64 pair_age_ms;
    u32 stages_us[PSX_FRAME_TRACE_STAGES];
    u32 shed;
    u32 shed_ms;
    u32 prims, tex_prims;
    u32 prims_l, prims_r;
    u32 tex_prims_l, tex_prims_r;
    u32 cycles_l, cycles_r;
    u32 vram_leaks;
    u64 tex_bytes;
    u32 gpu_scene_us, gpu_present_us, gpu_sample_age_frames;
    u32 xr_display_delta_us;
    u32 flags;
    s32 eye_failed;
    u8 source;
    u8 xr_submit_fresh;
    char note[24];
    char failure[24];
};
static_assert(sizeof(PsxFrameTraceRecord) == 320);
static_assert(offsetof(PsxFrameTraceRecord, stages_us) == 56);
static_assert(offsetof(PsxFrameTraceRecord, tex_bytes) == 232);
static_assert(offsetof(PsxFrameTraceRecord, flags) == 256);
static_assert(offsetof(PsxFrameTraceRecord, note) == 266);
static_assert(offsetof(PsxFrameTraceRecord, failure) == 290);

// ---- Configuration and control ----
void psx_frame_trace_configure_from_env();
int psx_frame_trace_enabled();
void psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(u64 (*clock_ms)());
// Empties the ring and every counter; the capacity and the switch stay.
void psx_frame_trace_reset();
void psx_frame_trace_session(const char *runtime, u32 target_period_us);

// ---- Recording: each does nothing while no record is open ----
int psx_frame_trace_open();
void psx_frame_trace_add(int stage, u32 us);
void psx_frame_trace_ids(u64 guest_frame, u64 guest_cycle);
void psx_frame_trace_attempt(u64 attempt, u32 shed, u32 shed_ms);
void psx_frame_trace_result(int published, s64 pair_id, int eye_failed, const char *failure);
void psx_frame_trace_source(u32 source);
void psx_frame_trace_draw(int eye, u32 prims, u32 tex_prims);
void psx_frame_trace_eye_cycles(int eye, u32 cycles);
void psx_frame_trace_gpu(u64 tex_bytes, u32 vram_leaks);
void psx_frame_trace_gpu_sample(u32 scene_us, u32 present_us, u32 age_frames);
void psx_frame_trace_xr_cadence(u32 display_delta_us, int fresh);
void psx_frame_trace_flag(u32 bits);
void psx_frame_trace_note(const char *text);
void psx_frame_trace_io(const char *text);
void psx_frame_trace_commit();

// ---- Reading ----
u32 psx_frame_trace_capacity();
u64 psx_frame_trace_committed();
u64 psx_frame_trace_missing();
u64 psx_frame_trace_dropped();
u32 psx_frame_trace_read(PsxFrameTraceRecord *buffer, u32 max);
const char *psx_frame_trace_stage_name(int stage);
void psx_frame_trace_flag_names(u32 flags, char *out, std::size_t size);
// The newest count records (all when count is 0 or not below the number
// held). Each writes what fits and returns the full length the export needs
// (a null out measures); a negative size, or 0 with a buffer, gives 0.
long psx_frame_trace_to_json(char *out, long size, u32 count);
long psx_frame_trace_to_csv(char *out, long size, u32 count);
long psx_frame_trace_to_chrome_json(char *out, long size, u32 count);
