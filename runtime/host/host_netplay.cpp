/*
 * Runs the host's side of a netplay match: it holds a frame at a barrier until the netplay core
 * admits it, ends the match with a reason, and prepares mods, input and presentation. Most outside
 * effects go through s_layer, a table of function pointers whose null slots are skipped or
 * answered with a fallback. A barrier turn pumps the link, then checks for reasons to stop, then
 * stages local input, and only then polls for admission. State kept between frames lives in file
 * statics and globals, which host_netplay_reset clears together with the table.
 */
#include "host_netplay.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/core.h>

#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "netplay_bios_settle.h"
#include "netplay_exit_reason.h"
#include "psx_lobby_client.h"
#include "psx_netplay_rb.h"

std::string g_netplay_exit_reason_text;
int g_netplay_vsync_forced_off = 0;
int g_netplay_from_lobby = 0;
int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_content_negotiation = 0;
VexilCastV4::NetplayDiscExpect g_netplay_disc_expect;

namespace {

// Pad words are active low: a clear bit means pressed, so 0xFFF7 is Start alone and 0xFFFF is
// nothing held.
constexpr u16 kPadStart = 0x0008;
constexpr u16 kPadUp = 0x0010, kPadRight = 0x0020, kPadDown = 0x0040, kPadLeft = 0x0080;
// Compared with a strict greater-than, so the timeout falls at 90000 ms.
constexpr u64 kLongWaitMs = 89999;
constexpr u32 kBootMismatchFinalMs = 3000;
constexpr int kPresentLogSize = 128;

int s_netplay_sw_gpu_locked = 0;
int s_netplay_gl_present = 0;
int s_netplay_sim_native_scale = 0;
// -1 means the environment has not been asked yet.
int s_np_timing_enabled = -1;
double s_present_log[kPresentLogSize];
int s_present_log_count = 0;
// For this stamp and the next, 0 means none so far; a clock reading of 0 is therefore stored as 1.
u64 s_last_present_ms = 0;
u64 s_last_hold_ms = 0;
u64 s_admit_count = 0;
u64 s_admit_ms_total = 0;
bool s_desync_logged = false;
int s_local_start_held = 0;

// The core tells only that a desync exists, so both input words are reported as zero alongside the
// simulation tick.
int input_desync_default(u32 *tick, u32 *local, u32 *remote) {
    if (!psx_netplay_input_desync()) return 0;
    *tick = psx_netplay_sim_tick();
    *local = 0;
    *remote = 0;
    return 1;
}

int rollback_holding_default() {
    // Active FMV media counts as holding only outside resimulation; the other two conditions count
    // in either case.
    return psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
           (psx_netplay_rb_fmv_media_active() && !psx_netplay_rb_is_resimulating());
}

void start_failure_text_default(int code, const char *bind, const char *peer, char *text, std::size_t text_size,
                                char *detail, std::size_t detail_size) {
    // This default has no system detail to offer, so it writes an empty string there, provided the
    // buffer has room for one.
    netplay_start_failure_text(code, 0, bind, peer, 0, 0, "", text, text_size);
    if (detail_size) detail[0] = '\0';
}

// Fills the slots that the netplay core, SDL and the host clock can serve. Others are set by their
// owners through host_netplay_layer.
HostNetplayLayer default_layer() {
    HostNetplayLayer l{};
    l.active = psx_netplay_active;
    l.link_running = psx_netplay_is_running;
    l.peer_gone = psx_netplay_peer_disconnected;
    l.boot_mismatch_since_ms = psx_netplay_rb_boot_dig0_mismatch_since_ms;
    l.in_load_barrier = psx_netplay_in_load_barrier;
    l.consume_load_failed = psx_netplay_consume_load_apply_failed;
    l.wait_info = psx_netplay_admit_wait_info;
    l.pump = psx_netplay_pump;
    l.mark_peer_alive = psx_netplay_touch_peer_liveness;
    l.link_diag = psx_netplay_link_diag;
    l.lobby_pump = psx_lobby_pump;
    l.input_desync = input_desync_default;
    l.needs_local_sample = psx_netplay_needs_local_sample;
    l.stage_local = psx_netplay_stage_local;
    l.poll_admit = psx_netplay_poll_admit;
    l.flush_resume = psx_netplay_rb_flush_resume;
    l.wait_recv = psx_netplay_wait_recv;
    l.local_slot = psx_netplay_local_slot;
    l.local_port = psx_netplay_local_port;
    l.is_spectator = psx_netplay_is_spectator;
    l.rollback_holding = rollback_holding_default;
    l.shutdown = psx_netplay_shutdown;
    l.normalize_pad = psx_netplay_normalize_pad;
    l.start_failure_text = start_failure_text_default;
    l.now_ms = psx_host_mono_ms;
    l.sleep_ms = [](u32 ms) { psx_host_sleep_ms(ms); };
    l.headless = [] { return g_headless; };
    l.pump_host_events = [] {
        SDL_PumpEvents();
        // Drops quit events already queued when the barrier is entered; one that arrives later
        // still ends the match. Window close requests are not dropped.
        SDL_FlushEvent(SDL_EVENT_QUIT);
    };
    l.poll_event = [](SDL_Event *event) { return SDL_PollEvent(event) ? 1 : 0; };
    l.input_sink = [](const SDL_Event *event) {
        // Looked up on each call, so a sink attached after this table was built is still found.
        // False leaves the event to the barrier.
        const auto sink = host_services().host_input_sink_dispatch;
        return sink ? sink(event) : false;
    };
    l.set_exit_origin = [](const char *origin) {
        if (const auto set = host_services().crash_trace_set_exit_origin) set(origin);
    };
    l.exit_process = [](int code) { std::exit(code); };
    l.frame_period_ms = [] { return g_frame_period_ms; };
    return l;
}

HostNetplayLayer s_layer = default_layer();

template <typename F, typename... A>
void call(F fn, A... args) {
    if (fn) fn(args...);
}

// The type of `fallback` sets the result type, which is why callers write u64(0) or 0u: a plain 0
// would squeeze a 64-bit clock through int.
template <typename R, typename F, typename... A>
R netplay_ask(F fn, R fallback, A... args) {
    return fn ? R(fn(args...)) : fallback;
}

bool timing_enabled() {
    if (s_np_timing_enabled < 0) {
        // Unset, empty or starting with '0' means off. The answer is kept until host_netplay_reset
        // puts -1 back.
        const char *value = std::getenv("PSX_NETPLAY_TIMING");
        s_np_timing_enabled = value && *value && value[0] != '0';
    }
    return s_np_timing_enabled != 0;
}

// Nothing pressed and the sticks centred, yet marked valid, so it can be staged like a real
// sample.
PsxNetPad neutral_pad() {
    PsxNetPad pad{};
    pad.buttons = 0xFFFF;
    std::memset(pad.axis, 0x80, sizeof pad.axis);
    pad.valid = 1;
    return pad;
}

// Builds a pad from a button word; a negative word means nothing pressed.
PsxNetPad pad_from_word(int override_word) {
    PsxNetPad pad = neutral_pad();
    pad.buttons = override_word < 0 ? 0xFFFF : u16(override_word);
    const int pad_mode = netplay_ask(s_layer.pad_mode, 2, 0);
    int mode = netplay_ask(s_layer.mod_pad_mode, 0, 0);
    if (mode != 0 && mode != 1 && mode != 2) {
        fmt::print(stderr, "vexilcast: mod controller policy returned invalid mode {} (player {})\n", unsigned(mode),
                   1u);
        mode = 0;
    }
    // A mod answer of 0 expresses no preference and leaves the choice to the host's pad mode.
    if (mode == 0) mode = pad_mode;
    if (mode == 1) {
        // Inverted so that 1 means pressed. Word 0xFFDF gives held 0x0020, which is Right: axis 0
        // becomes 255 and axis 1 stays 128. Left wins over Right, and Up over Down, when both are
        // held.
        const u16 held = u16(~pad.buttons);
        pad.axis[0] = (held & kPadLeft) ? 0 : (held & kPadRight) ? 255 : 128;
        pad.axis[1] = (held & kPadUp) ? 0 : (held & kPadDown) ? 255 : 128;
    }
    // A wheel takes priority over the mode: it gives type 2 even in mode 1.
    pad.type = netplay_ask(s_layer.player_is_wheel, 0, 0) ? 2 : mode == 1 ? 1 : 0;
    return pad;
}

// Picks the source of this machine's input: a given word first, then a neutral pad when headless,
// then the real device. Headless with content negotiation also takes the word path, so its pad
// carries the configured type.
PsxNetPad local_pad(int override_word, u32 sim) {
    const bool headless = netplay_ask(s_layer.headless, 0) != 0;
    if (override_word >= 0 || (headless && g_netplay_content_negotiation)) return pad_from_word(override_word);
    if (headless) return neutral_pad();
    const int slot = netplay_ask(s_layer.local_slot, 0);
    PsxNetPad pad{};
    // Tries the player's own slot, then the other one (slot ^ 1 swaps 0 and 1), so a player in the
    // second slot can use a device set up for the first. A failed capture may have left partial
    // data, hence the full replacement.
    if (!netplay_ask(s_layer.capture_pad, 0, slot, &pad) && !netplay_ask(s_layer.capture_pad, 0, slot ^ 1, &pad)) pad = neutral_pad();
    call(s_layer.normalize_pad, &pad);
    // Taken before a mod may change the pad, so it records what the player really held.
    s_local_start_held = (pad.buttons & kPadStart) == 0;
    if (psx_start_bisect_enabled())
        psx_start_bisect_log("cap", sim, netplay_sdl_start_held(slot), s_local_start_held, -1, -1, 0,
                             psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
    if (netplay_ask(s_layer.mods_change_input, 0) && !netplay_ask(s_layer.is_spectator, 0)) {
        // Works on a copy: a transform that answers 0 leaves the captured pad as it was, whatever
        // it wrote.
        PsxNetPad changed = pad;
        if (netplay_ask(s_layer.mod_pad_transform, 0, slot, &changed)) pad = changed;
    }
    return pad;
}

// Ends the match; true when the barrier has to be left.
bool end_match(const char *reason) {
    netplay_soft_exit(reason);
    return true;
}

}  // namespace

HostNetplayLayer &host_netplay_layer() { return s_layer; }

void host_netplay_reset() {
    // Replaces the whole table, so slots filled by other units are lost and have to be attached
    // again before the next match.
    s_layer = default_layer();
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
    s_np_timing_enabled = -1;
    s_present_log_count = 0;
    s_last_present_ms = s_last_hold_ms = 0;
    s_admit_count = s_admit_ms_total = 0;
    s_desync_logged = false;
    s_local_start_held = 0;
    g_netplay_exit_reason_text.clear();
    g_netplay_vsync_forced_off = g_netplay_from_lobby = 0;
    g_netplay_local_viewport = g_netplay_local_viewport_aspect = g_netplay_content_negotiation = 0;
    g_netplay_disc_expect = {};
}

u32 netplay_admit_stall_from_text(const char *text) {
    constexpr u32 kDefault = 20000;
    if (!text || !*text) return kDefault;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The whole text must be a plain number in 2000..600000. The first-character test turns away
    // the signs and spaces strtoll would accept: "5000" gives 5000, while "+5000", "5000ms" and
    // "1999" give the default. A number too large for strtoll saturates and fails the range test.
    if (*end || text[0] < '0' || text[0] > '9' || value < 2000 || value > 600000) return kDefault;
    return u32(value);
}

u32 netplay_admit_stall_ms() {
    // Read once per process; unlike the timing switch, it is not read again after
    // host_netplay_reset.
    static const u32 limit = netplay_admit_stall_from_text(std::getenv("PSX_NET_ADMIT_STALL_MS"));
    return limit;
}

void netplay_soft_exit(const char *reason) {
    std::string key = reason ? reason : "";
    // A peer that leaves while a boot mismatch is pending is reported as the mismatch, so the
    // player sees the cause rather than its consequence.
    if (key == "netplay_peer_disconnect" && netplay_ask(s_layer.boot_mismatch_since_ms, 0u) != 0) key = "netplay_boot_mismatch";
    const char *text = netplay_exit_reason_text(key.c_str());
    // A key without a text of its own is shown as it is.
    g_netplay_exit_reason_text = text ? text : key;
    call(s_layer.set_exit_origin, key.c_str());
    if (g_netplay_vsync_forced_off) {
        // Cleared along with the restore, so a second exit does not restore the swap interval
        // again.
        g_netplay_vsync_forced_off = 0;
        call(s_layer.restore_swap_interval);
    }
    call(s_layer.shutdown);
    // A lobby match comes back to the caller after asking for the lobby. Otherwise the process
    // ends with code 0; with the default std::exit, that call does not return.
    if (g_netplay_from_lobby) {
        fmt::print("vexilcast: netplay ended ({}) — returning to lobby\n", key);
        std::fflush(stdout);
        call(s_layer.request_lobby_return);
        return;
    }
    fmt::print(stderr, "vexilcast: {}\n", g_netplay_exit_reason_text);
    call(s_layer.shutdown_runtime);
    call(s_layer.exit_process, 0);
}

// Blocks until the core admits the next frame or the match ends. The caller is not told which of
// the two it was.
void netplay_barrier_admit(int override_word) {
    const auto now = [] { return netplay_ask(s_layer.now_ms, u64(0)); };
    const bool headless = netplay_ask(s_layer.headless, 0) != 0;
    if (!headless) call(s_layer.pump_host_events);
    if (timing_enabled()) ++s_admit_count;
    call(s_layer.watchdog_pause, 1);

    const u64 entered = now();
    u64 progress_at = entered;
    u64 logged_at = entered;
    // Lowest possible value, so the first lead reported counts as progress.
    int best_lead = INT_MIN;
    const u32 stall_limit = netplay_admit_stall_ms();
    for (bool first = true;; first = false) {
        char stall[128] = "";
        u32 sim = 0;
        int lead = 0;
        const bool running = netplay_ask(s_layer.link_running, 0) != 0;
        if (running) {
            call(s_layer.wait_info, stall, sizeof stall, &sim, &lead);
            // Only a new highest lead is progress. A lead swinging between 2 and 3 does not keep
            // renewing the stall timer.
            if (lead > best_lead) {
                best_lead = lead;
                progress_at = now();
            }
        }
        call(s_layer.pump);
        // Once per barrier, ahead of the first peer check. Doing it each turn would keep a silent
        // peer looking alive.
        if (first) call(s_layer.mark_peer_alive);

        const u64 t = now();
        if (netplay_ask(s_layer.peer_gone, 0) && end_match("netplay_peer_disconnect")) break;
        const u32 mismatch_since = netplay_ask(s_layer.boot_mismatch_since_ms, 0u);
        // The layer stamps with a 32-bit clock: the held time is the wrapped difference.
        if (netplay_boot_mismatch_final(mismatch_since, u32(t), kBootMismatchFinalMs)) {
            // The unsigned difference stays right across the clock's wrap: a stamp of 0xFFFFFF00
            // and a time of 0x00000AC0 give 3008 ms.
            fmt::print("vexilcast: netplay boot digest mismatch held {} ms — returning to lobby\n",
                       unsigned(u32(t) - mismatch_since));
            if (end_match("netplay_boot_mismatch")) break;
        }
        if (netplay_ask(s_layer.consume_load_failed, 0) && end_match("netplay_load_failed")) break;

        const char *stall_text = stall[0] ? stall : "?";
        const u64 waited = t - entered;
        // Loading a state and linking up are timed from entry to the barrier, since neither has to
        // show a rising lead.
        if (netplay_ask(s_layer.in_load_barrier, 0) && waited > kLongWaitMs) {
            fmt::print(stderr, "vexilcast: netplay state barrier timeout sim={} stall={} lead={} — returning to lobby\n",
                       sim, stall_text, lead);
            if (end_match("netplay_load_stall")) break;
        }
        if (!running && waited > kLongWaitMs) {
            fmt::print(stderr, "vexilcast: netplay link stall timeout sim={} stall={} lead={} — returning to lobby\n",
                       sim, stall_text, lead);
            if (end_match("netplay_link_stall")) break;
        }
        // A running link is timed from its last progress instead. With the default of 20000, a
        // lead that last rose 5000 ms into the wait ends the match at 25000 ms.
        if (running && t - progress_at >= stall_limit) {
            fmt::print(stderr, "vexilcast: netplay admit stall timeout sim={} stall={} lead={} — returning to lobby\n",
                       sim, stall_text, lead);
            if (end_match("netplay_admit_stall")) break;
        }
        if (t - logged_at >= 2000) {
            logged_at = t;
            fmt::print(stderr, "vexilcast: netplay admit waiting sim={} stall={} lead={} ({}ms{})\n", sim, stall_text,
                       lead, static_cast<unsigned long long>(waited), running ? "" : ", linking");
            if (!running) {
                char diag[256] = "";
                call(s_layer.link_diag, diag, sizeof diag);
                fmt::print(stderr, "vexilcast: netplay link not up: {}\n", diag);
            }
        }
        call(s_layer.lobby_pump);

        u32 tick = 0, local = 0, remote = 0;
        if (netplay_ask(s_layer.input_desync, 0, &tick, &local, &remote)) {
            // Logged once; the flag falls again at the next admission. The turn ends here without
            // polling for admission, while the exits above are still checked on the following
            // turns.
            if (!s_desync_logged) {
                s_desync_logged = true;
                fmt::print("vexilcast: netplay INPUT desync tick={} local={:08x} remote={:08x} — stalled\n", tick,
                           local, remote);
            }
            call(s_layer.sleep_ms, 16u);
            continue;
        }
        // Staged ahead of poll_admit, so a sample the core was waiting for can admit the frame in
        // the same turn.
        if (netplay_ask(s_layer.needs_local_sample, 0)) {
            const PsxNetPad pad = local_pad(override_word, sim);
            call(s_layer.stage_local, netplay_ask(s_layer.local_slot, 0), &pad);
        }
        if (netplay_ask(s_layer.poll_admit, 0)) {
            s_desync_logged = false;
            if (timing_enabled()) s_admit_ms_total += now() - entered;
            break;
        }

        if (psx_start_bisect_spin_log())
            psx_start_bisect_log("admit_spin", sim, -1, -1, -1, -1, 0, psx_netplay_rb_tip_holding(),
                                 psx_netplay_is_resimulating());
        // Waiting is expected and must not trip the watchdog, but flush_resume does real work, so
        // the watchdog is live around it.
        call(s_layer.watchdog_pause, 0);
        call(s_layer.flush_resume);
        call(s_layer.watchdog_pause, 1);
        bool ended = false;
        if (!headless) {
            SDL_Event event;
            while (!ended && netplay_ask(s_layer.poll_event, 0, &event)) {
                // The sink sees each event first; one it consumes, Escape included, does not reach
                // the tests below.
                if (netplay_ask(s_layer.input_sink, false, &event)) continue;
                if (event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED)
                    ended = end_match("sdl_window_close");
                else if (event.type == SDL_EVENT_KEY_DOWN && event.key.key == SDLK_ESCAPE)
                    ended = end_match("netplay_barrier_escape");
                else if (event.type == SDL_EVENT_GAMEPAD_ADDED || event.type == SDL_EVENT_GAMEPAD_REMOVED)
                    call(s_layer.rescan_devices);
            }
            if (!psx_start_bisect_no_gc_update_in_admit()) call(s_layer.refresh_gamepads);
        }
        // A return to the lobby requested elsewhere also ends the wait.
        if (ended || netplay_ask(s_layer.lobby_return_pending, 0)) break;
        // Shows the last picture again while rollback holds the game, so the window does not stand
        // still.
        if (netplay_ask(s_layer.rollback_holding, 0)) netplay_hold_last_present_tick();
        // A short wait for network data keeps the loop from spinning at full speed.
        call(s_layer.wait_recv, 1u);
        call(s_layer.watchdog_beat);
    }
    // Each way out of the loop is a break, so the watchdog is resumed after an exit as well as
    // after an admission.
    call(s_layer.watchdog_pause, 0);
}

u64 netplay_hold_last_present_tick() {
    const u64 now = netplay_ask(s_layer.now_ms, u64(0));
    const double period = netplay_ask(s_layer.frame_period_ms, 16.683350016683352);
    // Rounded to whole milliseconds and kept within 8..33: 16.68 gives 17, an uncapped period of
    // 0.0 gives 8 and 50 gives 33.
    const u64 spacing = u64(std::max(8.0, std::min(33.0, std::round(period))));
    // Too early for another present: returns the earlier stamp and shows nothing.
    if (s_last_hold_ms && now - s_last_hold_ms < spacing) return s_last_hold_ms;
    s_last_hold_ms = now ? now : 1;
    call(s_layer.present_held);
    netplay_note_present();
    return s_last_hold_ms;
}

void netplay_note_present() {
    if (!netplay_ask(s_layer.active, 0) || !timing_enabled()) return;
    const u64 now = netplay_ask(s_layer.now_ms, u64(0));
    // The first present has no predecessor and logs no interval. Once 128 are stored, later ones
    // are dropped.
    if (s_last_present_ms && s_present_log_count < kPresentLogSize)
        s_present_log[s_present_log_count++] = double(now - s_last_present_ms);
    s_last_present_ms = now ? now : 1;
}

int netplay_present_log(const double **intervals) {
    // Points into the static log, so the contents can still grow or be reset after the call; only
    // the returned number of entries is meaningful.
    if (intervals) *intervals = s_present_log;
    return s_present_log_count;
}

std::string netplay_start_failure(int code, const PsxNetplayConfig &config) {
    // Both buffers start empty, so the message below prints properly even with no failure-text
    // function attached. Callers get the text alone; the system detail goes only to the log.
    char text[256] = "";
    char detail[192] = "";
    call(s_layer.start_failure_text, code, config.bind, config.peer, text, sizeof text, detail, sizeof detail);
    const bool has_detail = detail[0] != '\0';
    fmt::print(stderr, "vexilcast: netplay start failed ({}) — {}{}{}{} (slot={} bind={} peer={})\n", code, text,
               has_detail ? " [system: " : "", detail, has_detail ? "]" : "", config.slot, config.bind, config.peer);
    return text;
}

bool netplay_commit_mods(const std::string &disc, std::string *error) {
    if (netplay_ask(s_layer.mod_has_netplay_profile, 0)) {
        const int match = netplay_ask(s_layer.lobby_match_aspect, -1);
        // The lobby's offer outranks the player's own setting. An offer of 2 that the profile does
        // not accept ends as 0.
        int aspect = match >= 0 ? match : netplay_ask(s_layer.configured_aspect_mode, 0);
        if (aspect != 1 && aspect != 2) aspect = 0;
        if (!netplay_ask(s_layer.mod_profile_accepts_aspect, 0, aspect)) aspect = 0;
        return netplay_ask(s_layer.mod_commit_netplay, false, aspect, disc, error);
    }
    // Without negotiation a missing commit function counts as success; the other commits fall back
    // to failure, so a match cannot start on mods that were not committed.
    if (!g_netplay_content_negotiation) return netplay_ask(s_layer.mod_commit_view, true, disc, error);
    // Here the aspect only shows whether there is a lobby offer: 0 or more commits for the lobby,
    // -1 for a direct match.
    if (netplay_ask(s_layer.lobby_match_aspect, -1) >= 0) return netplay_ask(s_layer.mod_commit_lobby, false, disc, error);
    return netplay_ask(s_layer.mod_commit_direct, false, disc, error);
}

void apply_netplay_local_viewport_aspect(int netplay) {
    const int mode = g_netplay_local_viewport_aspect;
    if (!netplay || g_netplay_local_viewport != 1 || mode == 0) {
        call(s_layer.set_local_viewport, 0, 0);
        return;
    }
    call(s_layer.set_local_viewport, 1, netplay_ask(s_layer.local_port, 0));
    switch (mode) {
    case 1: call(s_layer.set_fixed_aspect, 1); break;
    case 2: call(s_layer.set_fixed_aspect, 2); break;
    case 3:
        // The fixed aspect is set first and the widening switched on over it.
        call(s_layer.set_fixed_aspect, 1);
        call(s_layer.set_adaptive_widening, 1);
        break;
    // Follows the player's own setting: 2 stays 2, anything else becomes 1.
    case 4: call(s_layer.set_fixed_aspect, netplay_ask(s_layer.configured_aspect_mode, 0) == 2 ? 2 : 1); break;
    default: break;
    }
}

void psx_frontend_netplay_force_sw_gpu() {
    call(s_layer.sw_faithful_authority, 1);
    const int session_scale = std::clamp(netplay_ask(s_layer.session_scale, 1), 1, 32);
    if (s_netplay_sw_gpu_locked) {
        // Already switched, so only the scale is refreshed: the session's with OpenGL presenting,
        // 1 in pure software.
        call(s_layer.set_render_scale, s_netplay_gl_present ? session_scale : 1);
        return;
    }
    const auto stop_vulkan = [] {
        if (netplay_ask(s_layer.vk_running, 0)) call(s_layer.vk_sync_and_shutdown);
    };
    if (netplay_ask(s_layer.gl_active, 0)) {
        // The CPU's copy of video memory is about to become the authority, so drawing that only
        // OpenGL holds has to be brought over first.
        if (netplay_ask(s_layer.gl_rendered_alone, 0)) call(s_layer.gl_sync_to_cpu);
        stop_vulkan();
        call(s_layer.gl_set_cpu_auth_dual, 1);
        call(s_layer.set_render_scale, session_scale);
        call(s_layer.gl_present_from_fbo);
        call(s_layer.restage_vram);
        call(s_layer.invalidate_present);
        s_netplay_sw_gpu_locked = 1;
        s_netplay_gl_present = 1;
        call(s_layer.latency_backend, "opengl");
        fmt::print(stderr,
                   "vexilcast: netplay dual-raster (SW@1x CPU-auth + OpenGL@{}x present; no FBO readback)\n",
                   session_scale);
        return;
    }
    stop_vulkan();
    call(s_layer.set_software_backend);
    call(s_layer.set_render_scale, 1);
    call(s_layer.gl_set_cpu_auth_dual, 0);
    if (!netplay_ask(s_layer.ensure_sw_presenter, 0)) {
        fmt::print(stderr,
                   "vexilcast: netplay SW GPU forced but present path failed (expect black/empty window — will "
                   "retry)\n");
        // Returns with the lock still clear, so the next call runs the whole switch again.
        return;
    }
    s_netplay_sw_gpu_locked = 1;
    s_netplay_sim_native_scale = 1;
    call(s_layer.latency_backend, "software");
    fmt::print(stderr, "vexilcast: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
}

int netplay_sw_gpu_forced() { return s_netplay_sw_gpu_locked; }

void netplay_release_presentation() {
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
    call(s_layer.gl_set_cpu_auth_dual, 0);
    call(s_layer.sw_faithful_authority, 0);
}

int netplay_sdl_start_held(int player) {
    if (player < 0 || player > 1) return 0;
    switch (netplay_ask(s_layer.player_device, 0, player)) {
    case 1: return netplay_ask(s_layer.gamepad_start, 0, player) ? 1 : 0;
    // The fallback word 0xFFFF has the Start bit set, so an unattached keyboard reads as not
    // pressed.
    case 2: return (netplay_ask(s_layer.keyboard_pad_word, u16(0xFFFF), player) & kPadStart) == 0 ? 1 : 0;
    default: return 0;
    }
}

// An explicit choice of 0 or 1 wins, then player 1's device, whatever the slot. With -1, slot 1
// and both devices the answer is 0; with player 2's device alone it is 1; with none it is 0.
int netplay_choose_input_player(int input_player, int slot, bool player1_device, bool player2_device) {
    if (input_player == 0 || input_player == 1) return input_player;
    if (player1_device) return 0;
    if (slot == 0 || slot == 1) {
        if (slot == 0 ? player1_device : player2_device) return slot;
    }
    return player2_device ? 1 : 0;
}

u32 netplay_cycle_scale_tag(u32 scale, int batch) {
    // Any two distinct markers serve, as long as every peer uses the same.
    constexpr u32 kBatchMarker[2] = {0x5C000000u, 0x5CB00000u};
    // Scales 0 and 1 stay unmarked. Scale 4 gives 0x5C000004 without batch and 0x5CB00004 with it,
    // so peers that differ in either get different tags.
    return scale | (scale < 2 ? 0u : kBatchMarker[batch ? 1 : 0]);
}

// Mixes the tag into the last eight hex digits, so equal plans with different tags no longer
// match. A fingerprint that is not 64 characters long is replaced by the default first.
std::string netplay_tag_plan_fp(const std::string &fingerprint, u32 tag) {
    static const std::string kDefault = "766578696c636173742d6e6574706c61792d706c616e2d7061636b7300000000";
    std::string out = fingerprint.size() == 64 ? fingerprint : kDefault;
    // Padded to eight digits, so tag digit i lines up with fingerprint digit 56 + i.
    const std::string digits = fmt::format("{:08x}", tag);
    constexpr char kHex[] = "0123456789abcdef";
    const auto value = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : 0;
    };
    for (int i = 0; i < 8; ++i) {
        char &digit = out[56 + std::size_t(i)];
        // XOR per digit: tag 1 turns a final 'f' into 'e', and using the same tag again brings the
        // value back. Tag 0 leaves the value alone, though capital digits come out in lower case.
        digit = kHex[value(digit) ^ value(digits[std::size_t(i)])];
    }
    return out;
}
