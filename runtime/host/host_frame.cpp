/*
 * Runs the host's share of one guest frame: polling, events, pad input, audio, pacing and
 * presentation. The entry point syncs the guest cadence, runs the frame body, then steps the
 * render thread when it is enabled. Inside the body, input is settled before the per-frame ticks,
 * and pacing comes before the present. Fast-forward, turbo loading and movie skipping each keep a
 * counter that drops most presents while the rest of the frame still runs. Optional services are
 * null-checked function pointers, so a build or mode without one skips that step.
 */
#include "host_frame.h"

#include <SDL3/SDL.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "cdrom.h"
#include "dirty_ram_interp.h"
#include "local_mouse.h"
#include "mod_pad_input.h"
#include "pad_sampling.h"
#include "fntrace.h"
#include "gpu.h"
#include "host_aspect.h"
#include "host_events.h"
#include "host_frame_diag.h"
#include "host_frame_services.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_present.h"
#include "host_rewind.h"
#include "host_rumble.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_span_ring.h"
#include "psx_ports.h"
#include "host_state.h"
#include "host_time.h"
#include "runtime_diag.h"
#include "runtime_menu.h"
#include "scheduler.h"
#include "session_control.h"

u64 s_frame_count = 0;
u8 s_digital_pad_injected_frame = 0;
int g_fast_forward_held = 0;
int g_turbo_load_active = 0;
int g_movie_skip_active = 0;
u64 g_turbo_loads_frames = 0;
// Sums only the normal full-rate waits; the shortened fast-forward and turbo waits are not added
// here.
u64 g_frame_report_wait_ticks = 0;

namespace {

// Recomputed every frame from turbo loading and movie skipping, then raised by manual
// fast-forward.
int s_presentation_fast_forward = 0;
u32 s_render_thread_tried = 0;
u32 s_ff_present_counter = 0;
// Remembers that fast-forward was active last frame, so its message is shown once per press and
// not on every frame.
int s_ff_pressed = 0;
u32 s_turbo_present_counter = 0;
u32 s_movie_present_counter = 0;

// Headless wins even if a window exists. Nearly every presentation and event step depends on this.
bool frame_windowed() { return !g_headless && sdl_window != nullptr; }

// Guards the pending text between the code that reports a failed dump and the frame that shows it.
std::mutex s_dump_notice_lock;
std::string s_dump_notice;

void show_dump_notice() {
    std::string text;
    {
        std::lock_guard<std::mutex> hold(s_dump_notice_lock);
        // The swap empties the pending notice, so it is shown once, and the lock is released
        // before the message is pushed.
        text.swap(s_dump_notice);
    }
    if (!text.empty()) host_osd_push(text.c_str(), 5000);
}

// More pads are configured than the two ports hold without the multitap.
bool frame_multitap_missing() {
    // A missing multitap query counts as no multitap.
    const auto multitap = host_frame_sources().sio_get_multitap;
    return g_offline_pad_count > 2 && !(multitap && multitap());
}

bool frame_resimulating() {
    const auto resim = host_services().selfcheck_resim_active;
    return resim && resim();
}

bool frame_replaying() {
    const auto replay = host_services().selfcheck_replay_input;
    return replay && replay();
}

void frame_mark(int point) {
    if (auto mark = host_services().latency_ring_mark) mark(point);
}

// Every wall-clock wait of the frame counts as pacer time in the runtime cadence report.
u64 frame_pace(double period_ms) {
    const u64 waited = frame_pacer_wait(s_frame_pacer, period_ms);
    if (g_runtime_perf.enabled) g_runtime_perf.pacer_ticks += waited;
    return waited;
}

// A host step timed into one of the cadence report's work totals.
// A step of the frame inside its host span, timed into its total while the
// runtime cadence report is on.
void frame_timed(void (*step)(), u64 *total, PsxHostSpanKind span) {
    // A missing step opens no span, so it leaves no trace in the span ring.
    if (!step) return;
    const u64 span_start = host_span_begin();
    if (!g_runtime_perf.enabled) {
        step();
    } else {
        const u64 start = psx_host_perf_counter();
        step();
        runtime_perf_section_end(start, total);
    }
    host_span_end(u16(span), span_start, 0);
}

// The pause and menu loops whose conditions hold, in this order: the in-game
// menu (only with with_menu: the re-sample before the present leaves it out),
// the save-state menu, the rewind view, the host pause.
void frame_pause_loops(bool with_menu) {
    // Each condition is read only when its turn comes, so a view opened from inside one loop can
    // be served by a later one in the same pass. The last loop does not need a window.
    const HostServices &services = host_services();
    if (with_menu && psx_runtime_menu_is_open() && services.runtime_menu_host_loop) services.runtime_menu_host_loop();
    if (frame_windowed() && savestate_menu_open && services.savestate_menu_host_pause_loop)
        services.savestate_menu_host_pause_loop();
    if (frame_windowed() && services.rewind_is_open && services.rewind_is_open() && services.rewind_host_pause_loop)
        services.rewind_host_pause_loop();
    if (services.host_pause_depth && services.host_pause_depth() > 0 && services.host_pause_loop)
        services.host_pause_loop();
}

void frame_pause_loop_if_paused() { frame_pause_loops(true); }

bool frame_input_locked() {
    const auto locked = host_services().selfcheck_input_locked;
    return locked && locked();
}

// Input sampled again after the wait, just before the present. Events the
// mouse-and-keyboard layer reads come through the drain, with the pause
// service and the loops it may open; without the layer a pump is enough.
// False when the drain says a netplay session was asked to end.
bool frame_resample_input(u32 port1, u32 port2) {
    const HostServices &services = host_services();
    // Refreshes SDL's gamepad state before the pads are sampled below.
    SDL_UpdateGamepads();
    if (services.local_mouse_installed && services.local_mouse_installed()) {
        if (services.drain_host_events && !services.drain_host_events()) return false;
        if (services.host_pause_service) services.host_pause_service();
        // The in-game menu is left out here; a menu opened by this drain is served by the next
        // frame's pass.
        frame_pause_loops(false);
    } else {
        SDL_PumpEvents();
    }
    if (services.sample_pad_into_sio) services.sample_pad_into_sio(port1);
    // Sampling again overwrites the pads, so the port 2 override and the held pads are applied
    // again in the same order as earlier in the frame. Without this, low-latency input would lose
    // them.
    if (services.apply_input_override_port2) services.apply_input_override_port2(port2);
    if (services.env_pad_hold_apply) services.env_pad_hold_apply();
    if (services.latency_ring_restamp_input) services.latency_ring_restamp_input();
    return true;
}

// Fast-forward by the manual multiplier: returns false when this frame's present is skipped.
bool frame_fast_forward() {
    const double m = manual_fast_forward_multiplier();
    // A latched turbo is not a fresh press and shows no message.
    const bool first_press = !s_ff_pressed && !g_manual_turbo_latched;
    s_ff_pressed = 1;
    s_presentation_fast_forward = 1;
    u32 every;
    // A negative multiplier means no limit: there is no wait and one frame in four is presented.
    if (m < 0) {
        every = 4;
        if (first_press) host_osd_push("Fast forward: max", 900);
    } else {
        every = static_cast<u32>(std::ceil(m));
        if (first_press) host_osd_push(fmt::format("Fast forward: {:.1f}x", m).c_str(), 900);
        if (g_frame_period_ms > 0) {
            frame_pace(g_frame_period_ms / m);
            frame_mark(1);
        }
    }
    // The counter starts at 0, so the first frame of a press is presented.
    return s_ff_present_counter++ % every == 0;
}

}  // namespace

int psx_presentation_fast_forward() { return s_presentation_fast_forward; }

// Zeroing the counters makes the next frame of each skipping mode a presented one.
void host_frame_reset_counters() {
    s_ff_present_counter = 0;
    s_ff_pressed = 0;
    s_turbo_present_counter = 0;
    s_movie_present_counter = 0;
}

// Lets a new session try the render thread again after an earlier start or refusal.
void host_frame_session_start() { s_render_thread_tried = 0; }

void host_frame_note_dump_notice(const char *text, int failed) {
    if (!failed || !text) return;
    // "<file>: <what>: <reason>; ...": the reason fits the screen.
    std::string_view said(text);
    // Keeps only the first entry; without a semicolon the whole text stays.
    said = said.substr(0, said.find(';'));
    // "a.png: write: disk full; b.png: ..." is first cut to "a.png: write: disk full" and then
    // gives "disk full". Without a separator the whole entry is shown.
    const std::size_t reason_at = said.rfind(": ");
    const std::string_view reason = reason_at == std::string_view::npos ? said : said.substr(reason_at + 2);
    std::lock_guard<std::mutex> hold(s_dump_notice_lock);
    // A newer notice replaces one that has not been shown yet.
    s_dump_notice = fmt::format("Texture dumps paused: {}", reason);
}

// Order matters throughout: overrides are read before sampling, events are drained before the
// pause loops they may open, and input is settled before the hooks and ticks that follow it.
void sdl_vblank_present_body() {
    const HostServices &services = host_services();
    const bool windowed = frame_windowed();
    bool presented = false;

    psx_scheduler_top_level_resume_clear();
    if (services.exit_if_signalled) services.exit_if_signalled();
    if (services.debug_server_poll) services.debug_server_poll();
    // When the debug server's recorder returns nonzero, the counter is not advanced here.
    if (!services.debug_server_record_frame || !services.debug_server_record_frame()) ++s_frame_count;
    host_frame_diag_frame_start();
    u32 port1 = 0xFFFFFFFFu;  // negative: no override
    u32 port2 = 0xFFFFFFFFu;
    const int has_override = services.debug_input_overrides ? services.debug_input_overrides(&port1, &port2) : 0;
    // The top bit marks an absent port 1 override, so an override that only concerns port 2 does
    // not count as an injected pad.
    s_digital_pad_injected_frame = has_override && !(port1 & 0x80000000u) ? 1 : 0;
    if (services.host_frame_stamp) services.host_frame_stamp(static_cast<u32>(s_frame_count), g_dirty_ram_insns_run, 0);
    frame_timed(services.overlay_autocapture_tick, &g_runtime_perf.autocapture_ticks, PSX_SPAN_AUTOCAPTURE_TICK);
    frame_timed(services.code_provider_poll, &g_runtime_perf.provider_poll_ticks, PSX_SPAN_PROVIDER_POLL);
    if (services.disc_request_poll && services.disc_request_poll() > 0)
        host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
    // Shown from here so that the on-screen message is pushed by the frame and not by whoever
    // reported the failure.
    show_dump_notice();
    if (services.claim_shortcut_buttons) services.claim_shortcut_buttons();

    if (windowed) {
        psx_local_mouse_begin(sdl_window, local_mouse_live(has_override ? int(port1 & 0x7FFFFFFFu) : -1));
        // A netplay session asked to end: the rest of the frame is not for it.
        if (services.drain_host_events && !services.drain_host_events()) return;
        // Follows the drain, so a pause or toggle requested by this frame's events takes effect in
        // the same frame.
        if (services.host_pause_service) services.host_pause_service();
        if (services.frame_toggles) services.frame_toggles();
        host_rewind_frame_step();
    }
    frame_pause_loop_if_paused();

    host_multitap_auto_enable();
    mod_controller_source_begin_frame();
    u32 mash = 0;
    // Exactly one source feeds port 1, in this order: replay, window sampling, debug override,
    // self-check mash, released pads. With a window the override is handed to the sampler instead
    // of being applied directly.
    if (frame_replaying()) {
        // The self-check's replay feeds the pads from its recording instead.
    } else if (windowed) {
        if (services.sample_pad_into_sio) services.sample_pad_into_sio(port1);
    } else if (has_override) {
        if (services.apply_input_override_to_sio) services.apply_input_override_to_sio(port1);
    } else if (services.selfcheck_mash_override && services.selfcheck_mash_override(&mash)) {
        if (services.apply_input_override_to_sio) services.apply_input_override_to_sio(mash);
    } else if (services.set_pads_released) {
        services.set_pads_released();
    }
    // Applied after whichever port 1 source was chosen, so that source cannot overwrite it.
    if (services.apply_input_override_port2) services.apply_input_override_port2(port2);
    if (services.env_pad_hold_apply) services.env_pad_hold_apply();
    if ((windowed || host_rumble_trace()) && services.rumble_tick) services.rumble_tick();
    if (services.selfcheck_finish_frame) services.selfcheck_finish_frame(frame_multitap_missing() ? 1 : 0);

    if (services.latency_ring_frame_begin) services.latency_ring_frame_begin();
    // A resimulated frame skips the disc boost, the audio pump, the normal wait and the second
    // input sampling.
    const bool resim = frame_resimulating();
    if (!resim) cdrom_savestate_boost_vblank();
    if (services.acceleration_tick) services.acceleration_tick();
    if (!resim && services.audio_pump) services.audio_pump();
    // Set before the mod hooks, which therefore do not yet see this frame's manual fast-forward.
    s_presentation_fast_forward = g_turbo_load_active || g_movie_skip_active;
    if (services.mod_frame_hooks) services.mod_frame_hooks();
    host_adaptive_aspect_tick();
    if (services.widescreen_tick) services.widescreen_tick(fntrace_is_game_started());

    if (!windowed) goto frame_end;  // headless: nothing is presented or paced
    {
        refresh_host_display_cadence(0, 0);
        // Once a shortened wait has been taken, or "max" has chosen none, this stops the
        // full-period wait below from being added on top.
        bool fast_paced = false;
        if (g_fast_forward_held || g_manual_turbo_latched) {
            fast_paced = true;  // paced at the multiplied rate, or not at all for "max"
            // A frame skipped here also leaves the turbo and movie counters below untouched.
            if (!frame_fast_forward()) goto frame_end;
        } else {
            // Reset while fast-forward is off, so the next press starts with a presented frame and
            // its message.
            s_ff_present_counter = 0;
            s_ff_pressed = 0;
        }
        if (g_turbo_load_active) {
            ++g_turbo_loads_frames;
            // A multiplier of 4 on a 20 ms period waits 5 ms per frame. A multiplier of 1 or less
            // falls through to the ordinary pacing.
            if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) {
                frame_pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
                frame_mark(1);
                fast_paced = true;
            }
            // One frame in 30 is presented, so the picture still moves during a load. The wait
            // above has already run for the skipped ones.
            if (s_turbo_present_counter++ % 30 != 0) goto frame_end;
        }
        // The counter advances only while a movie is being skipped, because the flag is tested
        // first.
        if (g_movie_skip_active && s_movie_present_counter++ % 30 != 0) goto frame_end;

        if (!resim) {
            if (!fast_paced && present_should_wall_pace())
                g_frame_report_wait_ticks += frame_pace(g_frame_period_ms);
            frame_mark(1);
            // Sampling after the wait lets the present follow fresher input. Locked input must not
            // be replaced, so it keeps the earlier sample.
            if (g_low_latency_input && !frame_input_locked() && !frame_resample_input(port1, port2)) return;
        }
        // Tested last, after pacing and input, so a held picture still takes its normal frame
        // time.
        if (gpu_depth24_present_hold_tick()) goto frame_end;
        presented = host_present_frame() != 0;
    }
frame_end:
    // Headless, the frame's end is its way out.
    if ((presented || !windowed) && services.watchdog_frame_out) services.watchdog_frame_out();
    host_frame_diag_frame_end(presented);
}

// The render thread is tried once per session; a refusal is not retried.
void frame_render_thread_step() {
    const HostServices &services = host_services();
    if (!s_render_thread_tried) {
        // Set before the attempt, so a failed start is not repeated on the next frame.
        s_render_thread_tried = 1;
        // The present thread settings are handed over before the start, not after it.
        if (services.gl_renderer_set_present_thread)
            services.gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
        // Without an active OpenGL backend or the start service, the request ends in the refusal
        // branch below.
        const bool started = g_gl_active && services.gl_renderer_render_thread_start &&
                             services.gl_renderer_render_thread_start(g_render_thread_frames);
        if (started) {
            // The cadence is applied again because the render thread is now running.
            apply_present_cadence();
            log_present_cadence();
            fmt::print("vexilcast: render thread on (OpenGL, {} frame(s) in flight)\n", g_render_thread_frames);
            if (g_frame_generation) {
                // The method is chosen before generation is switched on, so it does not begin with
                // another one.
                if (services.gl_renderer_set_frame_generation_method)
                    services.gl_renderer_set_frame_generation_method(g_frame_generation_method);
                if (services.gl_renderer_set_frame_generation) services.gl_renderer_set_frame_generation(1);
                fmt::print("vexilcast: Smooth motion (frame generation) on (render thread, from surplus only)\n");
            }
        } else {
            fmt::print(
                "vexilcast: render thread requested but not started (needs the OpenGL backend without "
                "netplay, frame interpolation or a 24-bit display)\n");
            if (g_frame_generation)
                fmt::print("vexilcast: Smooth motion (frame generation) needs the render thread; off\n");
            // Clearing the flag also skips the configuration below, on this frame and on later
            // ones.
            g_frame_generation = 0;
        }
        std::fflush(stdout);
    }
    // Repeated every frame, so a changed refresh rate or guest period is picked up.
    if (g_frame_generation && services.gl_renderer_frame_gen_configure) {
        // A display with variable refresh is configured with its highest rate.
        const double refresh =
            g_video_vsync == 2 && g_host_refresh_max_hz > 0 ? g_host_refresh_max_hz : g_host_refresh_hz;
        // The period in milliseconds becomes a rate: 20 ms gives 50 frames per second. An unknown
        // period is passed as 0, which also avoids dividing by zero.
        services.gl_renderer_frame_gen_configure(refresh,
                                                 g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0);
    }
    if (services.gl_renderer_render_thread_frame_boundary) services.gl_renderer_render_thread_frame_boundary();
}

void sdl_vblank_present() {
    // Comes first so that the pacing in the body works from the cadence of the current video
    // standard.
    sync_guest_cadence_to_video_standard();
    sdl_vblank_present_body();
    // Comes after the body, so the frame boundary is marked once this frame's present has been
    // issued or skipped.
    if (g_render_thread) frame_render_thread_step();
    const HostServices &services = host_services();
    if (services.selfcheck_flush_load) services.selfcheck_flush_load();
    if (services.dynres_tick) services.dynres_tick();
}
