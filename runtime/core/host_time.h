// Host time (monotonic milliseconds, sleeps, deadline waits), the console's
// video timing in guest cycles, and game-mode detection.
#pragma once

#include "psx_types.h"

// The clock behind every host-time call; tests install their own.
struct PsxHostClock {
    u64 (*counter)();
    u64 (*frequency)();
    void (*sleep_us)(u64 micros);
};
// Null restores the platform clock.
void psx_host_set_clock(const PsxHostClock *clock);
u64 psx_host_perf_counter();
u64 psx_host_perf_frequency();

u64 psx_host_mono_ms();
void psx_host_sleep_micros(u64 micros);
void psx_host_sleep_ms(u64 millis);
// Waits until the counter reaches deadline (ticks): sleeps while more than
// 300 us remain, waking 200 us early, and spins the rest. Returns ticks waited.
u64 psx_host_wait_until(u64 deadline, u64 frequency, u64 max_wait);
u64 psx_host_deadline_sleep_us(u64 now, u64 deadline, u64 frequency, u64 max_wait);

inline constexpr u32 PSX_NTSC_FRAME_CYCLES = 564480u;
inline constexpr u32 PSX_PAL_FRAME_CYCLES = 677376u;

extern u32 g_psx_vblank_cycles;
extern u32 g_psx_hblank_cycles;
extern u32 g_psx_lines_per_frame;
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal();
u32 psx_video_timing_generation();

struct PsxGameModeEnv {
    const char *psx_game_mode;
    const char *xdg_current_desktop;
    const char *gamescope_wayland_display;
    const char *steam_gamepad_ui;
    int command_line;  // -1 none, 0 --no-game-mode, 1 --game-mode
};
int psx_game_mode_detect(const PsxGameModeEnv *env, const char **source);

// This build has no idle-wait family.
int psx_build_idle_wait_configure();
