#include "host_audio.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "audio_sync.h"
#include "audio_trace.h"
#include "host_frame.h"
#include "host_frame_services.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "session_control.h"
#include "psx_interrupts.h"
#include "psx_sdl_audio.h"
#include "spu.h"

RabState s_drc;
int s_audio_gate = HOST_AUDIO_GATE_NORMAL;
int sdl_audio_fadein_left = 0;
int g_audio_cycle_resync = 0;
int g_audio_unmute_resync = 0;
u64 g_turbo_audio_sink_frames = 0;
u64 g_legacy_underruns = 0;
int g_host_volume = 100;
int g_turbo_audio_sink_active = 0;

namespace {

s16 sdl_audio_buf[HOST_AUDIO_PUMP_FRAMES * 2];
bool had_audio = false;
u64 prev_underruns = 0;
int s_unmute_wait = 0;  // host frames still muted after unmuting was asked for
// The catch-up discard: the underrun count seen last frame and whether it runs.
u64 s_catch_up_underruns = 0;
bool s_catch_up_active = false;
bool s_sink_was_active = false;

bool device_open() { return sdl_audio_device != 0; }

// Step 4: at most the newest 2,048 frames, with a RENDER event.
u32 take_frames(u32 arg, bool sink) {
    const u32 n = spu_output_available();
    if (n == 0) return 0;
    if (n > HOST_AUDIO_PUMP_FRAMES) {
        spu_output_drop(n - HOST_AUDIO_PUMP_FRAMES);
        if (sink) g_turbo_audio_sink_frames += n - HOST_AUDIO_PUMP_FRAMES;
    }
    const u32 want = std::min(n, HOST_AUDIO_PUMP_FRAMES);
    audio_trace_event(AUDIO_EV_RENDER, s32(want), arg);
    return spu_output_pop(sdl_audio_buf, want);
}

void scale_volume(s16 *frames, u32 count) {
    const int v = host_volume_get();
    if (v >= 100) return;
    for (u32 i = 0; i < count * 2; ++i) frames[i] = s16(s32(frames[i]) * v / 100);
}

void hand_to_device(const s16 *frames, u32 count) {
    if (!audio_legacy_mode()) {
        if (!s_drc_ready) return;
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, frames, count);
        psx_sdl_audio_unlock(sdl_audio_device);
        return;
    }
    audio_trace_pcm(2, frames, int(count));
    psx_sdl_audio_queue(sdl_audio_device, frames, int(count * 4));
    had_audio = true;
}

void deliver(u32 count) {
    if (sdl_audio_fadein_left > 0) {
        const int left = sdl_audio_fadein_left;
        const int m = std::min<int>(left, int(count));
        for (int i = 0; i < m; ++i) {
            const s32 gain = HOST_AUDIO_FADE_FRAMES - left + i;
            for (int c = 0; c < 2; ++c)
                sdl_audio_buf[2 * i + c] = s16(s32(sdl_audio_buf[2 * i + c]) * gain / HOST_AUDIO_FADE_FRAMES);
        }
        sdl_audio_fadein_left = left - m;
    }
    scale_volume(sdl_audio_buf, count);
    hand_to_device(sdl_audio_buf, count);
}

void cycle_resync_flush() {
    spu_output_flush();
    g_audio_cycle_resync = 0;
}

// Muting starts: what the FIFO holds fades out to silence.
void fade_out_on_mute() {
    const int pending = sdl_audio_fadein_left;
    sdl_audio_fadein_left = 0;
    spu_catch_up();
    const u32 n = spu_output_pop(sdl_audio_buf, std::min<u32>(spu_output_available(), HOST_AUDIO_FADE_FRAMES));
    if (n > 0 && device_open()) {
        const double start = (1.0 - double(pending) / HOST_AUDIO_FADE_FRAMES) * host_volume_get() / 100.0;
        for (u32 i = 0; i < n; ++i) {
            const double gain = start * (1.0 - double(i + 1) / double(n));
            for (int c = 0; c < 2; ++c) sdl_audio_buf[2 * i + c] = s16(double(sdl_audio_buf[2 * i + c]) * gain);
        }
        hand_to_device(sdl_audio_buf, n);
    }
    audio_trace_event(AUDIO_EV_MUTE, s32(n), 0);
}

// At most once per second while a mod asked for audio-sync diagnostics.
void audio_sync_diagnostics_line() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    static double last_ms = -1000;
    const double now_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    if (now_ms - last_ms < 1000) return;
    last_ms = now_ms;
    RabStats stats{};
    rab_get_stats(&s_drc, &stats);
    fmt::print(
        stderr,
        "audio-buffer time_ms={:.1f} configured_target_ms={} active_target_ms={:.1f} fill_ms={:.2f} underruns={} "
        "overflow_frames={} device_closes={} stream_clears={} bridge_initializations={}\n",
        now_ms, psx_audio_sync_target(180), s_drc_ready ? s_drc.config.target_ms : 0.0, stats.fill_ms, stats.underruns,
        stats.overflow_drops, audio_host_closes, audio_stream_clears, audio_bridge_inits);
}

RabConfig ring_config(const HostAudioRingConfig &c) {
    // The host's two extra values (catch-up and high water) have no place in the ring.
    RabConfig r{};
    r.channels = c.channels;
    r.in_rate = c.input_rate;
    r.out_rate = c.output_rate;
    r.taps = c.taps;
    r.phases = c.phases;
    r.target_ms = c.target_fill_ms;
    r.min_ring_ms = c.max_fill_ms;
    r.kp = c.drift_gain;
    r.ki = c.drift_integrate;
    r.limit = c.drift_limit;
    r.tau_ms = c.low_water_ms;
    r.slew = c.recover_fraction;
    r.deadband_ms = c.ratio_smoothing;
    return r;
}

int query(int (*entry)()) { return entry ? entry() : 0; }

// What acceleration discards: turbo with the sink, and with audio sync also
// the boot turbo and a fast-forward that is not 1x.
bool accelerated_discard() {
    const HostFrameSources &sources = host_frame_sources();
    const bool turbo = g_turbo_load_active || g_movie_skip_active;
    bool discard = turbo && g_turbo_audio_sink_enabled;
    if (query(sources.audio_sync_enabled)) {
        if (query(sources.bios_boot_turbo_active)) discard = true;
        if ((g_fast_forward_held || g_manual_turbo_latched) && manual_fast_forward_multiplier() != 1.0) discard = true;
    }
    return discard;
}

// A host that fell a period behind with the device starving would carry the
// backlog as latency: it drops audio until the ring is back at its target.
bool catch_up_discard(bool discarding) {
    const HostFrameSources &sources = host_frame_sources();
    HostAudioRingLevels levels{};
    if (!sources.audio_ring_levels || !sources.audio_ring_levels(&levels)) {
        s_catch_up_active = false;
        return false;
    }
    bool keep = false;
    bool discard = false;
    const bool may = query(sources.audio_sync_enabled) && present_should_wall_pace() && !discarding &&
                     (!s_sink_was_active || s_catch_up_active) && levels.underruns >= s_catch_up_underruns &&
                     s_frame_pacer != 0;
    if (may) {
        const u64 freq = psx_host_perf_frequency();
        const u64 period = u64(g_frame_period_ms * double(freq) / 1000.0);
        const u64 now = psx_host_perf_counter();
        if (period != 0 && now > s_frame_pacer) {
            if (levels.underruns > s_catch_up_underruns && now - s_frame_pacer >= period) s_catch_up_active = true;
            if (s_catch_up_active && levels.target_ms > 0) {
                keep = true;
                discard = levels.buffered_ms >= levels.target_ms;
            }
        }
    }
    if (!keep) s_catch_up_active = false;
    s_catch_up_underruns = levels.underruns;
    return discard;
}

}  // namespace

int audio_legacy_mode() {
    static const int legacy = [] {
        const char *v = std::getenv("VEXILCAST_AUDIO_LEGACY");
        return v && v[0] && v[0] != '0' ? 1 : 0;
    }();
    return legacy;
}

int host_volume_get() { return std::clamp(g_host_volume, 0, 100); }

void sdl_drc_callback(void *, u8 *buffer, int bytes) {
    s16 *out = reinterpret_cast<s16 *>(buffer);
    const u32 frames = u32(bytes / 4);
    if (!s_drc_ready) {
        std::fill(buffer, buffer + bytes, u8(0));
        return;
    }
    rab_pull(&s_drc, out, frames);
    audio_trace_pcm(2, out, int(frames));
}

void sdl_audio_pump(bool sink) {
    const bool legacy = audio_legacy_mode() != 0;
    if (sink || !device_open()) {
        spu_catch_up();
        if (g_audio_cycle_resync) {
            cycle_resync_flush();
            if (legacy && device_open()) {
                ++audio_stream_clears;
                psx_sdl_audio_clear(sdl_audio_device);
            } else {
                g_audio_unmute_resync = 1;
            }
            return;
        }
        const u32 n = take_frames(0, sink);
        if (sink && n > 0) {
            g_turbo_audio_sink_frames += n;
            audio_trace_event(AUDIO_EV_SINK_DROP, s32(n), 0);
        }
        return;
    }
    if (!legacy) {
        RabStats stats{};
        if (s_drc_ready) {
            rab_get_stats(&s_drc, &stats);
            if (g_audio_unmute_resync) {
                prev_underruns = stats.underruns;
                g_audio_unmute_resync = 0;
            } else if (stats.underruns > prev_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, s32(stats.underruns - prev_underruns), 1);
                prev_underruns = stats.underruns;
            }
        }
        spu_catch_up();
        if (g_audio_cycle_resync) {
            cycle_resync_flush();
            g_audio_unmute_resync = 1;
            return;
        }
        if (!s_drc_ready) {
            take_frames(0, false);
            return;
        }
        // The fill the audio thread measured at its last pull: no lock needed.
        const u32 n = take_frames(u32(std::max(0.0, stats.fill_ms)), false);
        if (n > 0) deliver(n);
        return;
    }
    const int queued = psx_sdl_audio_queued_size(sdl_audio_device);
    if (queued == 0 && had_audio) {
        ++g_legacy_underruns;
        audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
    }
    const bool skip = queued > HOST_AUDIO_LEGACY_SKIP_BYTES;
    if (skip) audio_trace_event(AUDIO_EV_SKIP, queued, 0);
    spu_catch_up();
    if (g_audio_cycle_resync) {
        cycle_resync_flush();
        ++audio_stream_clears;
        psx_sdl_audio_clear(sdl_audio_device);
        return;
    }
    const u32 n = take_frames(u32(queued), false);
    if (n > 0 && !skip) deliver(n);
}

void sdl_audio_pump_midframe() {
    if (s_audio_gate == HOST_AUDIO_GATE_MUTED) return;
    sdl_audio_pump(s_audio_gate == HOST_AUDIO_GATE_SINK);
}

int spu_output_suppressed(u64, u32) {
    const HostServices &services = host_services();
    if (services.selfcheck_resim_active && services.selfcheck_resim_active()) return 1;
    return s_audio_gate == HOST_AUDIO_GATE_MUTED ? 1 : 0;
}

int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflow_drops, double *correction,
                        int *legacy, int *host_rate) {
    const int legacy_mode = audio_legacy_mode();
    if (legacy) *legacy = legacy_mode;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (!legacy_mode && s_drc_ready) {
        RabStats stats{};
        rab_get_stats(&s_drc, &stats);
        if (fill_ms) *fill_ms = stats.fill_ms;
        if (target_ms) *target_ms = s_drc.config.target_ms;
        if (underruns) *underruns = stats.underruns;
        if (overflow_drops) *overflow_drops = stats.overflow_drops;
        if (correction) *correction = stats.correction;
        return 1;
    }
    const bool open = device_open();
    if (fill_ms) *fill_ms = open ? double(psx_sdl_audio_queued_size(sdl_audio_device)) / 176400.0 * 1000.0 : 0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overflow_drops) *overflow_drops = 0;
    if (correction) *correction = 0;
    return open ? 1 : 0;
}

void host_audio_install_pumps() {
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump_midframe();
}

void host_audio_start(double target_ms) {
    audio_trace_init();
    int rate = 0;
    if (host_audio_open(&rate)) {
        if (!audio_legacy_mode()) {
            const int code = host_audio_ring_init(host_audio_ring_config(rate, target_ms));
            if (code != 0) fmt::print(stderr, "vexilcast: audio ring unavailable: {}\n", rab_error_text(code));
        }
        g_audio_host_rate = rate;
        audio_trace_set_tap_rate(2, rate);
        psx_sdl_audio_resume(sdl_audio_device);
    }
    host_audio_install_pumps();
}

void host_audio_stop() { host_audio_close(); }

void host_audio_frame_pump() {
    audio_trace_note_frame(u32(s_frame_count));
    if (s_unmute_wait > 0 && --s_unmute_wait == 0) {
        s_audio_gate = HOST_AUDIO_GATE_NORMAL;
        sdl_audio_fadein_left = HOST_AUDIO_FADE_FRAMES;
        audio_trace_event(AUDIO_EV_UNMUTE, HOST_AUDIO_FADE_FRAMES, 0);
        g_audio_unmute_resync = 1;
    }
    sdl_audio_pump_midframe();
    if (psx_audio_sync_diagnostics()) audio_sync_diagnostics_line();
}

void host_audio_frame_gate_and_pump() {
    bool discard = accelerated_discard();
    discard = catch_up_discard(discard) || discard;
    g_turbo_audio_sink_active = discard ? 1 : 0;
    if (g_movie_skip_active) {
        audio_trace_note_frame(u32(s_frame_count));
        host_audio_set_gate(HOST_AUDIO_GATE_MUTED);
    } else if (s_audio_gate == HOST_AUDIO_GATE_MUTED) {
        // The hangover runs out before any other gate is taken.
        host_audio_set_gate(HOST_AUDIO_GATE_NORMAL);
        host_audio_frame_pump();
    } else {
        host_audio_set_gate(discard ? HOST_AUDIO_GATE_SINK : HOST_AUDIO_GATE_NORMAL);
        host_audio_frame_pump();
    }
    s_sink_was_active = discard;
}

void host_audio_frame_reset() {
    s_catch_up_underruns = 0;
    s_catch_up_active = false;
    s_sink_was_active = false;
    s_unmute_wait = 0;
    g_turbo_audio_sink_active = 0;
}

int host_audio_ring_levels(HostAudioRingLevels *levels) {
    if (!device_open() || !s_drc_ready || audio_legacy_mode()) return 0;
    RabStats stats{};
    psx_sdl_audio_lock(sdl_audio_device);
    rab_get_stats(&s_drc, &stats);
    levels->target_ms = s_drc.config.target_ms;
    psx_sdl_audio_unlock(sdl_audio_device);
    levels->underruns = stats.underruns;
    levels->buffered_ms = stats.fill_ms;
    levels->rate = g_audio_host_rate;
    return 1;
}

void host_audio_set_gate(int gate) {
    const int from = s_audio_gate;
    if (gate == HOST_AUDIO_GATE_NORMAL && from == HOST_AUDIO_GATE_MUTED) {
        if (s_unmute_wait == 0) s_unmute_wait = 9;  // this frame and 8 more stay muted
        return;
    }
    s_unmute_wait = 0;
    if (gate == from) return;
    if (from == HOST_AUDIO_GATE_SINK) {
        int fade = HOST_AUDIO_FADE_FRAMES;
        if (psx_audio_sync_enabled() && !audio_legacy_mode() && s_drc_ready) {
            psx_sdl_audio_lock(sdl_audio_device);
            rab_resume_after_sink(&s_drc);
            psx_sdl_audio_unlock(sdl_audio_device);
            fade = 0;
        }
        sdl_audio_fadein_left = fade;
        audio_trace_event(AUDIO_EV_UNMUTE, fade, 2);
        g_audio_unmute_resync = 1;
    }
    s_audio_gate = gate;
    if (gate == HOST_AUDIO_GATE_MUTED) fade_out_on_mute();
    if (gate == HOST_AUDIO_GATE_SINK) audio_trace_event(AUDIO_EV_MUTE, 0, 2);
}

void host_audio_request_resync(bool clear_fade) {
    g_audio_cycle_resync = 1;
    if (clear_fade) sdl_audio_fadein_left = 0;
}

void host_audio_set_paused(int paused) { psx_sdl_audio_set_paused(sdl_audio_device, paused); }

int host_audio_ring_init(const HostAudioRingConfig &config) {
    const RabConfig c = ring_config(config);
    const int code = rab_init(&s_drc, &c);
    if (code == 0) {
        ++audio_bridge_inits;
        s_drc_ready = 1;
    }
    return code;
}

void host_audio_ring_pull(s16 *out, int frames) {
    if (frames > 0) rab_pull(&s_drc, out, u32(frames));
}

void host_audio_ring_free() {
    rab_free(&s_drc);
    s_drc_ready = 0;
}
