// The host frame: the host's work at every guest vertical blank.
#pragma once

#include "psx_types.h"

// Host frames so far; the first frame is number 1.
extern u64 s_frame_count;
extern u8 s_digital_pad_injected_frame;
// Acceleration state of this frame, set by the frame services.
extern int g_fast_forward_held;
extern int g_turbo_load_active;
extern int g_movie_skip_active;
extern u64 g_turbo_loads_frames;
extern u64 g_frame_report_wait_ticks;

// The vblank callback the GPU core calls.
void sdl_vblank_present();
void sdl_vblank_present_body();
int psx_presentation_fast_forward();
// Clears the fast-forward, turbo-load and movie-skip present counters.
void host_frame_reset_counters();
// A new session tries the render thread again.
void host_frame_session_start();
// The texture-dump writer's notice (from any thread): a stop is shown on
// screen at the next frame, with its reason; the file is on standard error.
void host_frame_note_dump_notice(const char *text, int failed);
