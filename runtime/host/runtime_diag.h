// Developer and test-tool diagnostics: the runtime cadence report, the probe
// that follows a savestate load, the OpenXR readiness receipt, and the JSON
// fragments and ring read-outs the debug server serves. All of it is off or
// passive unless asked for.
#pragma once

#include <cstddef>
#include <string>

#include "psx_types.h"

struct PresentRingEntry;

struct RuntimePerfSnapshot {
    u64 now;
    u64 guest_frames;
    u64 guest_ticks, pacer_ticks, canonical_ticks, autocapture_ticks, provider_poll_ticks;
    u64 dirty_insns, dirty_dispatches;
    u32 overlay_loads, overlay_invalidations, overlay_unregistered;
    u64 overlay_native, overlay_interp, overlay_stale;
    u32 overlay_revalidations;
    u32 hot_native_owner;
    u64 hot_native_activations;
    u64 shadow_calls, shadow_divergences;
    u32 shadow_first_divergence;
    u32 capture_triggers;
    u64 capture_last_dispatch_delta;
    s32 captured_overlays;
};

struct RuntimePerf {
    int initialised;
    int enabled;
    u32 interval_ms;
    u64 frequency;
    u64 frame_end;
    u64 guest_ticks, pacer_ticks, canonical_ticks, autocapture_ticks, provider_poll_ticks;
    int bench_active, bench_started, bench_finished;
    u64 bench_start, bench_end;
    RuntimePerfSnapshot bench_snapshot;
};
extern RuntimePerf g_runtime_perf;

// What the probe line shows of the guest core and its devices; counters are
// running totals, the probe prints their change since the previous VBlank.
struct PostLoadProbeSample {
    u32 live, ra, irq_pc, resume, func, store, idle;
    int unit, disp;
    u64 swap, skip, dirty_marks;  // this VBlank's present probe counters
    int force, rect_dirty;
    u32 fb_width, fb_height, fb_x, fb_y;
    int display_off, depth24;
    u64 gp0_total;
    int cd_pending, cd_command, cd_delay, cd_reading, cd_read_delay, cd_xa, cd_wait, cd_boost;
    int exc, cool;
    u32 istat, imask;
    u64 vb_raised, vb_delivered, vb_acked;
    u32 tcb;
    int gp9f8, gpa48;
    u64 dirty_blocks, dirty_insns, dirty_pumps, stores;
    u32 sr, cause;
    u64 cycles;
    double host_ms;
    u64 chk[6], ci[6];
    u64 adv_calls, adv_cycles;
    u32 adv_max;
    u64 adv_services, idle_skips, idle_cycles, horizon_hits, horizon_cycles;
};

struct RuntimeDiagOpenXrStats {
    u64 session_generation, submitted_session_generation;
    u32 active, running, tracking;
    u64 submitted, empty, failures;
};

struct RuntimeDiagSavestateStatus {
    u64 generation;
    int last_was_load;
    int last_ok;
    int slot;
};

// The audio path as the cadence report reads it: SPU samples the audio trace
// counted, and the output's fill, drift correction and running totals.
struct RuntimeDiagAudio {
    u64 spu_samples;
    double fill_ms, correction;
    u64 underruns, overflows;
};

// Stereo pairs and the render passes' restore checks, for the VR line.
struct RuntimeDiagVr {
    u64 pairs, shed;
    double avg_pair_ms, last_pair_ms;
    u64 verify, mismatch;
};

// The SPU's high-quality shadow mix.
struct RuntimeDiagSpuHq {
    int enabled, proven;
    u64 reverts;
    double correlation, level_ratio, gain;
};

// What the diagnostics read of subsystems around the host; an empty entry
// reads as zero ("not running").
struct RuntimeDiagSources {
    void (*probe_sample)(PostLoadProbeSample *sample);
    void (*cycle_diagnostics)(int on);
    void (*openxr_stats)(RuntimeDiagOpenXrStats *stats);
    void (*savestate_status)(RuntimeDiagSavestateStatus *status);
    int (*savestate_status_json)(char *buffer, std::size_t size);
    void (*perf_counters)(RuntimePerfSnapshot *snapshot);  // dirty-RAM and overlay figures
    u64 (*now_ms)();
    void (*audio_stats)(RuntimeDiagAudio *audio);
    // The OpenGL upload path's totals: calls, rectangles, pixels, then CPU,
    // texture and draw time in performance-counter ticks.
    void (*gl_upload_totals)(u64 totals[6]);
    void (*overlay_load_times)(u64 *last_us, u64 *max_us, u64 *total_us);
    void (*vr_stats)(RuntimeDiagVr *vr);
    void (*spu_hq)(RuntimeDiagSpuHq *hq);
    // The OpenGL swap timing members; the length as the writer returns it.
    int (*swap_timing_json)(char *buffer, std::size_t size);
};
RuntimeDiagSources &runtime_diag_sources();
// Clears every diagnostic's state and puts back the default sources (tests).
void runtime_diag_reset();

// Reads PSX_RUNTIME_PERF_DIAG and PSX_RUNTIME_PERF_DIAG_MS once.
void runtime_perf_init();
void runtime_perf_diag_tick();
RuntimePerfSnapshot runtime_perf_snapshot(u64 now);
void runtime_perf_section_end(u64 start, u64 *accumulator);

void post_load_probe_arm();
void post_load_probe_on_vblank(int turbo, int reached);

extern u64 g_openxr_ready_execution_generation;
void openxr_ready_report_tick(u64 frame);
void openxr_ready_record_load_request(int slot, const char *error_name);

// Stack-depth profile, written by the host frame.
inline constexpr u32 STACK_PROFILE_SIZE = 512;
inline constexpr u32 STACK_PROFILE_STRIDE = 128;
struct StackProfileSample {
    u32 frame;
    u32 used_kb;
};
extern u32 g_stack_frame_now;
extern u32 g_stack_used_now_kb;
extern u32 g_stack_used_max_kb;
extern StackProfileSample g_stack_prof[STACK_PROFILE_SIZE];
extern u32 g_stack_prof_seq;

// JSON text into the caller's buffer, cut at its end; the result is the
// length of the whole text.
int stack_profile_json(char *buffer, std::size_t size);
int psx_display_timing_json(char *buffer, std::size_t size);
int psx_debug_menu_host_json(char *buffer, std::size_t size);

u64 present_ring_total();
int present_ring_get(u64 sequence, PresentRingEntry *out);
struct LoadTransitionEntry;
u64 load_transition_total();
// 1 and a copy of the record, or 0 when it is not yet written or was overwritten.
int load_transition_get(u64 sequence, LoadTransitionEntry *out);

struct PsxVideoConfigTelemetry {
    u32 backend;  // 2 OpenGL, 3 Vulkan, else 1 windowed or 0 headless
    s32 internal_resolution;
    u32 aspect_num, aspect_den;
    u32 widescreen;
};
static_assert(sizeof(PsxVideoConfigTelemetry) == 20);
void psx_video_config_telemetry(PsxVideoConfigTelemetry *record);

// Asks the presenter to save the next frame inside the screenshots folder.
int psx_video_telemetry_capture(const char *path);
