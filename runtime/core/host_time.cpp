/*
 * Supplies host time and waits through a replaceable clock, switches the guest video timing
 * between PAL and NTSC, and decides whether game mode is on. The time functions read s_clock,
 * which psx_host_set_clock replaces or returns to the platform's own. For deadlines,
 * psx_host_wait_until sleeps most of the way and polls the counter for the rest, while
 * psx_host_deadline_sleep_us only works out the sleep and leaves it to the caller.
 */
#include "host_time.h"

#include <cstring>

#include "platform.h"
#include "psx_cycles.h"

u32 g_psx_vblank_cycles = PSX_NTSC_FRAME_CYCLES;
u32 g_psx_hblank_cycles = 2146;
u32 g_psx_lines_per_frame = 263;

namespace {

const PsxHostClock PLATFORM_CLOCK = {plat_perf_counter, plat_perf_frequency, plat_sleep_us};
PsxHostClock s_clock = PLATFORM_CLOCK;

int s_pal = 0;
u32 s_generation = 0;

inline u64 ticks_to_us(u64 ticks, u64 frequency) {
    // The product needs 128 bits: at 1 GHz a 64-bit one would overflow after about five hours of
    // ticks. frequency must not be 0.
    return u64((unsigned __int128)ticks * 1000000u / frequency);
}

}  // namespace

void psx_host_set_clock(const PsxHostClock *clock) { s_clock = clock ? *clock : PLATFORM_CLOCK; }

u64 psx_host_perf_counter() { return s_clock.counter(); }
u64 psx_host_perf_frequency() { return s_clock.frequency(); }

u64 psx_host_mono_ms() {
    const u64 frequency = s_clock.frequency();
    if (frequency == 0) return plat_mono_ms();
    return u64((unsigned __int128)s_clock.counter() * 1000u / frequency);
}

void psx_host_sleep_micros(u64 micros) {
    if (micros == 0) return;
    s_clock.sleep_us(micros);
}

void psx_host_sleep_ms(u64 millis) {
    if (millis == 0) return;
    if (millis > 1000000u) millis = 1000000u;
    s_clock.sleep_us(millis * 1000u);
}

u64 psx_host_wait_until(u64 deadline, u64 frequency, u64 max_wait) {
    if (frequency == 0 || max_wait == 0 || deadline == 0) return 0;
    const u64 first = s_clock.counter();
    if (first >= deadline) return 0;
    if (deadline - first > max_wait) deadline = first + max_wait;
    // No single sleep covers more than one second's worth of ticks.
    const u64 slice = max_wait < frequency ? max_wait : frequency;
    u64 now = first;
    while (now < deadline) {
        const u64 left = deadline - now;
        const u64 r_us = ticks_to_us(left < slice ? left : slice, frequency);
        // With 1000 us left it sleeps 800 and then rereads the counter; at 300 us or less it
        // polls, since a sleep may overrun.
        if (r_us > 300) s_clock.sleep_us(r_us - 200);
        now = s_clock.counter();
    }
    return now - first;
}

u64 psx_host_deadline_sleep_us(u64 now, u64 deadline, u64 frequency, u64 max_wait) {
    if (now >= deadline || max_wait == 0 || frequency == 0) return 0;
    u64 e = deadline - now;
    if (e > max_wait) e = max_wait;
    if (e > frequency) e = frequency;
    const u64 us = ticks_to_us(e, frequency);
    return us > 300 ? us - 200 : 0;
}

int psx_video_timing_set_pal(int pal) {
    pal = pal != 0;
    // An unchanged mode returns early, so the generation rises only on a real switch.
    if (pal == s_pal) return 0;
    psx_devices_catch_up();  // the counters count the lines behind them at the old length
    s_pal = pal;
    ++s_generation;
    g_psx_vblank_cycles = pal ? PSX_PAL_FRAME_CYCLES : PSX_NTSC_FRAME_CYCLES;
    g_psx_hblank_cycles = pal ? 2157u : 2146u;
    g_psx_lines_per_frame = pal ? 314u : 263u;
    return 1;
}

int psx_video_timing_is_pal() { return s_pal; }
u32 psx_video_timing_generation() { return s_generation; }

// The first source that applies decides: command line (negative means unset), then PSX_GAME_MODE,
// then the session variables. PSX_GAME_MODE=0 therefore turns the mode off even inside a gamescope
// session.
int psx_game_mode_detect(const PsxGameModeEnv *env, const char **source) {
    const char *why = "desktop";
    int on = 0;
    if (!env) {
        why = "no environment";
    } else if (env->command_line >= 0) {
        on = env->command_line != 0;
        why = on ? "--game-mode" : "--no-game-mode";
    } else if (env->psx_game_mode && *env->psx_game_mode) {
        why = "PSX_GAME_MODE";
        on = std::strcmp(env->psx_game_mode, "0") != 0;
    } else if (env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) {
        why = "gamescope session";
        on = 1;
    } else if (env->gamescope_wayland_display && *env->gamescope_wayland_display) {
        why = "gamescope session";
        on = 1;
    } else if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
        why = "Steam gamepad session";
        on = 1;
    }
    if (source) *source = why;
    return on;
}

int psx_build_idle_wait_configure() { return -1; }
