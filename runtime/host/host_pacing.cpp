/*
 * Settles how long a frame lasts and who enforces it, the wall-clock pacer or the driver's vsync.
 * The guest's video standard gives the guest period; a display probe may replace the working
 * period with the panel's when their rates are within two percent; apply_present_cadence then
 * passes a swap interval to the renderers. These steps share the global periods and refresh rates,
 * so each must run after the one it reads from. The rest picks the fast-forward speed and mixes
 * frames for 60 FPS smoothing.
 */
#include "host_pacing.h"

#include <SDL3/SDL.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_osd.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "session_control.h"

double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
// -2 is neither a display number nor the -1 used without a window, so the first refresh counts as
// a display change.
int g_host_refresh_display_idx = -2;
u64 g_host_refresh_last_probe_ms = 0;
int g_present_vsync_disabled = 0;
u32 g_video_timing_generation_seen = 0;
u64 s_frame_pacer = 0;
u8 g_fast_forward_toggle_mode = 0;
int g_manual_turbo_latched = 0;

namespace {

// pixels is the last frame as it came in, before any mixing; repeated says that this same frame
// has arrived again since it was stored.
struct Smooth60State {
    std::vector<u32> pixels;
    u64 hash = 0;
    int width = 0;
    int height = 0;
    bool valid = false;
    bool repeated = false;
    bool logged = false;
    bool last_mixed = false;
};
Smooth60State g_smooth_60_state;

constexpr u64 FNV_OFFSET = 14695981039346656037ull;
constexpr u64 FNV_PRIME = 1099511628211ull;

double pacing_guest_hz() { return g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

// Two percent of 59.94 Hz is about 1.2 Hz, so panels of 60 and 61 Hz match and one of 62 Hz does
// not.
bool pacing_panel_matches_guest(double hz) {
    const double guest = pacing_guest_hz();
    return hz > 0 && guest > 0 && std::fabs(hz - guest) <= 0.02 * guest;
}

// A positive decimal from the environment, else 0.
double pacing_env_hz(const char *name) {
    const char *text = std::getenv(name);
    if (!text || !*text) return 0.0;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && std::isfinite(value) && value > 0 ? value : 0.0;
}

void pacing_probe_display(int display, double *hz, double *max_hz) {
    *hz = 0.0;
    *max_hz = 0.0;
    if (display < 0 || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    // SDL gives 0 when it cannot tell the window's display; the primary display stands in then.
    const SDL_DisplayID id = display == 0 ? SDL_GetPrimaryDisplay() : static_cast<SDL_DisplayID>(display);
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(id);
    if (!mode) return;
    *hz = mode->refresh_rate > 0 ? mode->refresh_rate : 0.0;
    *max_hz = *hz;
    int count = 0;
    SDL_DisplayMode **modes = SDL_GetFullscreenDisplayModes(id, &count);
    // Only modes of the current size count, so a higher rate at a lower resolution does not raise
    // max_hz.
    for (int i = 0; modes && i < count; ++i)
        if (modes[i]->w == mode->w && modes[i]->h == mode->h && modes[i]->refresh_rate > *max_hz)
            *max_hz = modes[i]->refresh_rate;
    SDL_free(modes);
}

void smooth_60_drop() {
    g_smooth_60_state.pixels.clear();
    g_smooth_60_state.valid = false;
    g_smooth_60_state.repeated = false;
}

void smooth_60_save(const u32 *pixels, std::size_t count, u64 hash, int width, int height) {
    g_smooth_60_state.pixels.assign(pixels, pixels + count);
    g_smooth_60_state.hash = hash;
    g_smooth_60_state.width = width;
    g_smooth_60_state.height = height;
    g_smooth_60_state.valid = true;
}

}  // namespace

void sync_guest_cadence_to_video_standard() {
    const u32 generation = psx_video_timing_generation();
    if (generation == g_video_timing_generation_seen) return;
    // Noted before the checks below, so a generation is handled once, even when a mod's own vblank
    // rate keeps the period as it is.
    g_video_timing_generation_seen = generation;
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? HOST_PAL_FIELD_MS : HOST_NTSC_FIELD_MS;
    if (period == g_guest_frame_period_ms) return;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    fmt::print("vexilcast: guest video standard {}: pacing {:.2f} Hz\n", pal ? "PAL" : "NTSC", pal ? 50.0 : 59.94);
    if (sdl_window && !g_headless) {
        // Both are forced: with the display and its rate unchanged, an ordinary call would return
        // early and never compare the new guest rate with the panel.
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    // Blending fills the new guest period.
    const auto set_interpolation = host_services().gl_renderer_set_interpolation;
    if (g_frame_interpolation && g_gl_active && set_interpolation && g_frame_period_ms > 0)
        set_interpolation(1, host_interpolation_display_hz(), double(g_frame_interpolation_fps),
                          1000.0 / g_frame_period_ms, g_frame_interpolation_blend);
}

double host_interpolation_display_hz() { return g_host_refresh_hz > 0 ? g_host_refresh_hz : 60.0; }

void refresh_host_display_cadence(int force_apply, int force_probe) {
    const u64 now = SDL_GetTicks();
    const int display = sdl_window ? static_cast<int>(SDL_GetDisplayForWindow(sdl_window)) : -1;
    // Probes at most about once a second on the same display; a move to another display or
    // force_probe gets past this.
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        now - g_host_refresh_last_probe_ms <= 999)
        return;
    // Tick 0 is stored as 1 because 0 stands for never probed.
    g_host_refresh_last_probe_ms = now ? now : 1;

    double hz = 0.0;
    double max_hz = 0.0;
    pacing_probe_display(display, &hz, &max_hz);
    if (const double env = pacing_env_hz("PSX_HOST_REFRESH_HZ"); env > 0) hz = env;
    if (const double env = pacing_env_hz("PSX_HOST_REFRESH_MAX_HZ"); env > 0) max_hz = env;
    g_host_refresh_max_hz = std::fmax(hz, max_hz);

    // Changes of up to 0.05 Hz are ignored without force_apply: 59.94 to 59.97 keeps the cadence,
    // 59.94 to 60 applies it anew.
    if (display == g_host_refresh_display_idx && !force_apply && std::fabs(hz - g_host_refresh_hz) <= 0.05) return;
    // Starts again from the guest period; otherwise a window moved from a matching panel to a 144
    // Hz one would keep the first panel's period.
    g_frame_period_ms = g_guest_frame_period_ms;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = hz;
    if (hz <= 0) {
        fmt::print("vexilcast: host refresh unknown; keeping {:.2f} Hz pacing\n", pacing_guest_hz());
    } else if (pacing_panel_matches_guest(hz)) {
        // A 59.94 Hz guest on a 60 Hz panel runs at 16.6667 ms instead of 16.6834, slightly fast,
        // so that frames stay in step with the panel.
        g_frame_period_ms = 1000.0 / hz;
        fmt::print("vexilcast: sync-to-host-refresh: pacing to {:.1f} Hz panel ({:.4f} ms/frame)\n", hz,
                   g_frame_period_ms);
    } else {
        fmt::print("vexilcast: host panel {:.1f} Hz does not match guest cadence; keeping {:.2f} Hz pacing\n", hz,
                   pacing_guest_hz());
    }
    apply_present_cadence();
}

int host_driver_vsync_unreliable() {
    const char *trust = std::getenv("PSX_TRUST_DRIVER_VSYNC");
    if (trust && *trust && trust[0] != '0') return 0;
    if (g_video_renderer != 1 || !g_gl_active || g_fullscreen == 2) return 0;
    const auto on_nvidia = host_services().gl_render_thread_on_nvidia;
    return on_nvidia && on_nvidia() ? 1 : 0;
}

int present_effective_swap_interval() {
    if (g_frame_interpolation || g_present_vsync_disabled) return 0;
    if (host_driver_vsync_unreliable() || g_frame_period_ms <= 0) return 0;
    const double pacer_hz = 1000.0 / g_frame_period_ms;
    if ((g_video_vsync != 1 && g_video_vsync != -1) || pacer_hz <= 0 || g_host_refresh_hz <= 0) return 0;
    // Swaps that wait for a panel slower than the pacer would hold the game back: at 60 Hz pacing
    // a 50 Hz panel gives 0, since 50 is below 58.8.
    if (g_host_refresh_hz < 0.98 * pacer_hz) return 0;
    return g_video_vsync;
}

void apply_present_cadence() {
    const int interval = present_effective_swap_interval();
    const HostServices &services = host_services();
    if (g_gl_active && services.gl_renderer_set_swap_interval) services.gl_renderer_set_swap_interval(interval);
    if (g_vk_active && services.vk_renderer_set_present_mode) services.vk_renderer_set_present_mode(interval);
    if (sdl_renderer) SDL_SetRenderVSync(sdl_renderer, interval != 0 ? 1 : 0);
    if (services.latency_ring_set_present_mode) services.latency_ring_set_present_mode(interval);
}

int psx_present_vsync_owns_cadence() {
    if (g_video_vsync == 0 || g_video_vsync == 2 || g_present_vsync_disabled) return 0;
    if (host_driver_vsync_unreliable() || g_frame_period_ms <= 0 || g_frame_interpolation) return 0;
    // Stricter than the swap interval: a 144 Hz panel may still get synchronized swaps for a 60 Hz
    // guest, but they cannot set its pace.
    return pacing_panel_matches_guest(g_host_refresh_hz) ? 1 : 0;
}

int present_should_wall_pace() {
    const auto owns = host_services().gl_interpolation_owns_cadence;
    // Interpolation that paces itself must not be held up by a second wait.
    if (g_frame_interpolation && g_gl_active && owns && owns()) return 0;
    return g_frame_period_ms > 0 ? 1 : 0;
}

u64 frame_pacer_wait(u64 &deadline, double period_ms) {
    const u64 freq = psx_host_perf_frequency();
    const u64 period = static_cast<u64>(period_ms / 1000.0 * static_cast<double>(freq));
    const u64 now = psx_host_perf_counter();
    // A deadline of 0 starts the pacer. Being 12 periods late, 240 ms at 20 ms each, starts it
    // over instead of rushing through the missed frames.
    if (deadline == 0 || now >= deadline + 12 * period) {
        deadline = now + period;
        return 0;
    }
    u64 waited = 0;
    // The next deadline below counts from this one and not from the time of waking, so small
    // oversleeps do not add up.
    if (now < deadline) waited = psx_host_wait_until(deadline, freq, period);
    // Late by less than 12 periods: no wait, the following frames catch up.
    deadline += period;
    return waited;
}

u64 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 freq, u64 max_ticks) {
    if (now >= deadline || freq == 0) return 0;
    // Rounds down and takes off one more millisecond, so the sleep ends ahead of the deadline: 5.7
    // ms left gives 4, less than 2 ms gives 0. max_ticks caps the result.
    const u64 ms = std::min(deadline - now, max_ticks) * 1000 / freq;
    return ms > 1 ? ms - 1 : 0;
}

std::string present_cadence_line() {
    const double period = g_frame_period_ms;
    const std::string uncapped = "vexilcast: present cadence: uncapped (no pacer, no vsync)\n";
    const bool unreliable = host_driver_vsync_unreliable() != 0;
    if (g_video_vsync == 0 || g_video_vsync == 2) {
        if (period <= 0) return uncapped;
        if (g_video_vsync == 0)
            return fmt::format("vexilcast: present cadence: wall-clock pacer ({:.4f} ms/frame)\n", period);
    } else if (g_present_vsync_disabled || unreliable) {
        if (period <= 0) return uncapped;
    } else {
        if (period <= 0) return uncapped;
        // The conditions that lead here are those of psx_present_vsync_owns_cadence; change the
        // two together, or the log will name the wrong pacer.
        if (!g_frame_interpolation && g_host_refresh_hz > 0 && g_guest_frame_period_ms > 0 &&
            pacing_panel_matches_guest(g_host_refresh_hz))
            return fmt::format(
                "vexilcast: present cadence: driver vsync ({:.1f} Hz panel; wall-clock cap {:.4f} ms/frame)\n",
                g_host_refresh_hz, period);
    }
    if (g_frame_interpolation)
        return fmt::format("vexilcast: present cadence: wall-clock pacer ({:.4f} ms/frame)\n", period);
    if (unreliable)
        return fmt::format("vexilcast: present cadence: wall-clock pacer ({:.4f} ms/frame); driver vsync off ({})\n",
                           period, "Windows GL, NVIDIA render thread: DWM composes");
    if (present_effective_swap_interval() != 0)
        return fmt::format(
            "vexilcast: present cadence: wall-clock pacer ({:.4f} ms/frame); synchronized swaps on {:.0f} Hz panel\n",
            period, g_host_refresh_hz);
    if (g_host_refresh_hz > 0)
        return fmt::format(
            "vexilcast: present cadence: wall-clock pacer ({:.4f} ms/frame); driver vsync off on {:.0f} Hz panel\n",
            period, g_host_refresh_hz);
    return fmt::format(
        "vexilcast: present cadence: wall-clock pacer ({:.4f} ms/frame); driver vsync off (host refresh unknown)\n",
        period);
}

void log_present_cadence() {
    fmt::print("{}", present_cadence_line());
    std::fflush(stdout);
}

double manual_fast_forward_multiplier() {
    const char *text = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (text && *text) {
        // -1 means no speed limit; 0 is caught here, as the range check below would refuse it.
        if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0")) return -1.0;
        char *end = nullptr;
        const double value = std::strtod(text, &end);
        // Text such as 2x or a value outside 1 to 16 is passed over in favour of the preference,
        // which is held to 5 at most. 2.37 becomes 2.4.
        if (end != text && *end == '\0' && std::isfinite(value) && value >= 1.0 && value <= 16.0)
            return std::round(value * 10.0) / 10.0;
    }
    const double preference = g_fast_forward_preference;
    if (!std::isfinite(preference)) return 4.0;
    if (preference < 1.0) return 1.0;
    return std::round(std::fmin(preference, 5.0) * 10.0) / 10.0;
}

void psx_fast_forward_preference(double value) {
    // NaN and infinity become 1.0 here, so a value stored through this function never meets the
    // 4.0 fallback above.
    if (!std::isfinite(value) || value < 1.0) value = 1.0;
    g_fast_forward_preference = std::round(std::fmin(value, 5.0) * 10.0) / 10.0;
}

void fast_forward_toggle_flip() {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    const double m = manual_fast_forward_multiplier();
    const std::string text =
        m < 0 ? std::string("Fast forward: max (locked)") : fmt::format("Fast forward: {:.1f}x (locked)", m);
    host_osd_push(text.c_str(), 900);
}

// Works in place on the caller's pixels. A new frame that follows a repeated one is mixed with it:
// arrivals A A B B show as A, A, half A half B, B. Frames that change every time pass untouched.
void smooth_60_present(u32 *pixels, int width, int height, int enabled) {
    Smooth60State &state = g_smooth_60_state;
    state.last_mixed = false;
    if (!enabled || !pixels || !g_smooth_60fps || width <= 0 || height <= 0) {
        smooth_60_drop();
        return;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Spreads the samples over the picture: 320x240 has 76800 pixels, so the step is 18 and 4267
    // are read. Below 8192 pixels every one is read.
    const std::size_t step = std::max<std::size_t>(1, count / 4096);
    u64 hash = FNV_OFFSET;
    for (std::size_t i = 0; i < count; i += step) hash = (hash ^ pixels[i]) * FNV_PRIME;
    hash = (hash ^ count) * FNV_PRIME;

    if (!state.valid || state.width != width || state.height != height) {
        smooth_60_save(pixels, count, hash, width, height);
        state.repeated = false;
        return;
    }
    // The hash covers samples only, so equal hashes still need the full comparison; different
    // hashes prove a change cheaply.
    if (hash == state.hash && std::memcmp(state.pixels.data(), pixels, count * sizeof(u32)) == 0) {
        state.repeated = true;
        return;
    }
    state.hash = hash;
    if (state.repeated) {
        u64 samples = 0;
        u64 changed = 0;
        u64 total = 0;
        for (std::size_t i = 0; i < count; i += step) {
            const u32 a = state.pixels[i];
            const u32 b = pixels[i];
            u32 d = 0;
            for (int shift = 0; shift < 24; shift += 8)
                d += static_cast<u32>(
                    std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
            ++samples;
            // d runs up to 765 over three channels. A cut needs over three quarters of the samples
            // at 321 or more and an average above 360; of 4267 samples, at least 3201 must have
            // changed.
            if (d >= 321) ++changed;
            total += d;
        }
        // A scene cut changes most samples strongly; anything else is a moving picture worth mixing.
        if (samples == 0 || 4 * changed <= 3 * samples || total <= 360 * samples) {
            for (std::size_t i = 0; i < count; ++i) {
                const u32 current = pixels[i];
                // Halves both colours without a carry between channels: the mask drops the bit
                // shifted in from the neighbour, and 127 + 127 fits a byte. Two whites give 254,
                // not 255.
                pixels[i] = 0xFF000000u | (((state.pixels[i] >> 1) & 0x7F7F7Fu) + ((current >> 1) & 0x7F7F7Fu));
                // Stores the frame as it was before mixing, so that a repeat of it is recognised
                // on the next call.
                state.pixels[i] = current;
            }
            state.last_mixed = true;
            if (!state.logged) {
                state.logged = true;
                fmt::print("vexilcast: 60 FPS smoothing active (guest timing preserved)\n");
            }
            state.repeated = false;
            return;
        }
    }
    state.repeated = false;
    state.pixels.assign(pixels, pixels + count);
}

int smooth_60_last_mixed() { return g_smooth_60_state.last_mixed ? 1 : 0; }
