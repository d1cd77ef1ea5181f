// Who owns the cadence of presented frames (the panel's vsync or a wall-clock
// pacer), the pacer itself, the fast-forward multiplier and 60 FPS smoothing.
// Main-thread state, changed only at frame boundaries.
#pragma once

#include <string>

#include "psx_types.h"

extern double g_host_refresh_hz;
extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;  // -2 never probed
extern u64 g_host_refresh_last_probe_ms;
extern int g_present_vsync_disabled;
extern u32 g_video_timing_generation_seen;
extern u64 s_frame_pacer;  // deadline in counter ticks; 0 = not started
extern u8 g_fast_forward_toggle_mode;
extern int g_manual_turbo_latched;

inline constexpr double HOST_NTSC_FIELD_MS = 16.683350016683352;
inline constexpr double HOST_PAL_FIELD_MS = 20.0;

void sync_guest_cadence_to_video_standard();
void refresh_host_display_cadence(int force_apply, int force_probe);
// The display rate temporal blending is configured with; 60 Hz while the panel's is unknown.
double host_interpolation_display_hz();
int host_driver_vsync_unreliable();
int present_effective_swap_interval();
void apply_present_cadence();
int psx_present_vsync_owns_cadence();
int present_should_wall_pace();
// Waits for the deadline and advances it; returns the ticks spent waiting.
u64 frame_pacer_wait(u64 &deadline, double period_ms);
u64 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 freq, u64 max_ticks);
// The line log_present_cadence prints.
std::string present_cadence_line();
void log_present_cadence();

double manual_fast_forward_multiplier();
void psx_fast_forward_preference(double value);
void fast_forward_toggle_flip();

// May replace the frame in place by the mix of the old and new picture.
void smooth_60_present(u32 *pixels, int width, int height, int enabled);
// Whether the last smooth_60_present mixed (for tests and diagnostics).
int smooth_60_last_mixed();
