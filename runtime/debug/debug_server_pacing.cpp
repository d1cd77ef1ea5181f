// The root counters, the device event ring, the dispatch tail and the pacing
// aids (idle skipping, the vsync-query shortcut, turbo and turbo loads) as a
// tool sees and switches them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cdrom.h"
#include "debug_output.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "event_ring.h"
#include "fntrace.h"
#include "idle_skip.h"
#include "timers.h"

namespace {

// Holds 0 or 1. debug_cmd_turbo() writes it, and the emulator side reads it through
// debug_server_turbo_enabled().
int s_turbo_enabled = 0;
int s_fmv_quiet = 0;

// Hands over the reply with one newline already at its end, where the other handlers pass the bare
// object.
void send_with_blank(const std::string &reply) { debug_server_send_line((reply + "\n").c_str()); }

}  // namespace

int debug_server_turbo_enabled() { return s_turbo_enabled ? 1 : 0; }

int debug_server_set_fmv_quiet(int on) {
    // The variable is read once, on the first call, and the answer is kept, so changing the
    // environment later has no effect. Only a value starting with '0' forbids quiet mode; an unset
    // or empty one permits it.
    static const bool allowed = [] {
        const char *value = std::getenv("PSX_DEBUG_FMV_QUIET");
        return !value || value[0] != '0';
    }();
    // The caller gets the state now in force, not the one it asked for: a request of 1 comes back
    // as 0 when the environment forbids it.
    s_fmv_quiet = on && allowed ? 1 : 0;
    return s_fmv_quiet;
}

int debug_server_fmv_quiet() { return s_fmv_quiet ? 1 : 0; }

// Reports the three counters from one snapshot call. Modes are masked to their low 16 bits to fit
// the four hex digits, and the longest possible entry is 96 characters, well inside the 160-byte
// buffer.
void debug_cmd_timers_state(int id, const char *) {
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"timers\":[";
    for (int ch = 0; ch < 3; ++ch) {
        char entry[160];
        // The interrupt line state: 1 while a toggling counter holds it asserted.
        std::snprintf(entry, sizeof entry,
                      "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
                      ch ? "," : "", ch, counts[ch], modes[ch] & 0xFFFFu, targets[ch], toggles[ch], fracs[ch]);
        reply += entry;
    }
    debug_server_send_line((reply + "]}").c_str());
}

// The file goes below the working folder only, as every client path does,
// streamed as it is made; without memory for the write it is refused.
void debug_cmd_event_ring_dump(int id, const char *request) {
    std::string path;
    if (!json_get_text(request, "path", &path)) path = "event_ring.json";
    int entries = 0;
    std::string error;
    // The stream writer calls this with its own sink, so the count comes out through the captured
    // reference. It is read further down only after the write has succeeded.
    const auto text = [&entries](const std::function<bool(std::string_view)> &sink) {
        entries = event_ring_write_text(sink);
    };
    if (!debug_write_client_stream_here(path, text, &error)) {
        debug_reply_error(id, debug_json_escaped("event_ring file open failed: " + error).c_str());
        return;
    }
    // The path is the client's own text, so it is escaped before it goes back inside a JSON
    // string.
    send_with_blank("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"file\":\"" + debug_json_escaped(path) +
                    "\",\"entries\":" + std::to_string(entries) + "}");
}

void debug_cmd_event_ring_tail(int id, const char *request) {
    // The clamp bounds the allocation below: the default n of 64 takes 66 * 256 = 16896 bytes, the
    // largest, 4000, about one megabyte. A zero or negative n becomes 1.
    const int n = std::clamp(json_get_int(request, "n", 64), 1, 4000);
    std::vector<char> ring;
    try {
        ring.resize(static_cast<std::size_t>(n + 2) * 256);
    } catch (...) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    // The dump is told the buffer's size and is then spliced into the reply as a C string, so it
    // has to be a complete, terminated JSON value.
    event_ring_dump_json(ring.data(), ring.size(), n);
    debug_server_send_line(("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"ring\":" + ring.data() + "}").c_str());
}

void debug_cmd_event_ring_clear(int id, const char *) {
    event_ring_clear();
    send_with_blank("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"cleared\":true}");
}

// Lists the newest dispatch-tail entries, oldest first, with the running total so that a client
// can tell how many it missed between two calls.
void debug_cmd_disp_ring(int id, const char *request) {
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 64), 1, 128));
    const u64 total = g_disp_tail_seq;
    // The smallest of the three keeps total - n from wrapping below zero and keeps one slot from
    // being listed twice. With total 5 and count 64, at most five entries come out; with total 0
    // the array is empty.
    const u64 n = std::min({count, total, u64(PSX_DISP_TAIL_ENTRIES)});
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) + ",\"entries\":[";
    for (u64 seq = total - n; seq < total; ++seq) {
        const PsxDispTailEntry &e = g_disp_tail[seq % PSX_DISP_TAIL_ENTRIES];
        char entry[160];
        // seq + n equals total only for the first entry, which is the one that takes no leading
        // comma.
        std::snprintf(entry, sizeof entry,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                      seq + n == total ? "" : ",", static_cast<unsigned long long>(seq),
                      static_cast<unsigned long long>(e.cycle), e.address, e.r31, e.r29);
        reply += entry;
    }
    debug_server_send_line((reply + "]}").c_str());
}

void debug_cmd_idle_skip(int id, const char *request) {
    // The -1 default makes a request without "enable" a plain query. Values other than 0 and 1 are
    // ignored too, and the reply shows the setting after any change.
    const int enable = json_get_int(request, "enable", -1);
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, static_cast<unsigned long long>(g_idle_skip_count),
                          static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc,
                          g_idle_skip_last_quantum);
}

void debug_cmd_vsync_query_hle(int id, const char *request) {
    // Setters and keys are paired by index, so a new switch needs its place in both arrays and a
    // larger bound. A key that is absent, or not 0 or 1, leaves its switch as it was.
    static int (*const setters[3])(int) = {psx_vsync_query_hle_set_enabled, psx_vsync_query_hle_set_horizon_enabled,
                                          psx_vsync_query_hle_set_extra_horizon_enabled};
    static const char *const keys[3] = {"enable", "horizon", "extra"};
    for (int i = 0; i < 3; ++i) {
        const int value = json_get_int(request, keys[i], -1);
        if (value == 0 || value == 1) setters[i](value);
    }
    char stats[512];
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    // The statistics text goes in after a comma and without braces, so it must be a bare list of
    // members.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void debug_cmd_turbo(int id, const char *request) {
    // "enabled" wins, and "on" is looked at only when the first is missing or negative. Any
    // positive number counts as on and is stored as 1; if both are negative or missing, the state
    // stays untouched and an error goes back.
    int value = json_get_int(request, "enabled", -1);
    if (value < 0) value = json_get_int(request, "on", -1);
    if (value < 0) {
        debug_reply_error(id, "missing enabled");
        return;
    }
    s_turbo_enabled = value ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void debug_cmd_turbo_state(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void debug_cmd_turbo_loads(int id, const char *request) {
    const int n = json_get_int(request, "n", -1);
    u64 frames = 0;
    // Anything but 0 or 1 is passed as -1, so odd numbers are not taken for a switch. frames
    // starts at zero so that the reply has a defined value whatever the call does with it.
    const int enabled = debug_server_turbo_loads(n == 0 || n == 1 ? n : -1, &frames);
    send_with_blank("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"enabled\":" + std::to_string(enabled) +
                    ",\"load_active\":" + std::to_string(cdrom_load_in_progress()) +
                    ",\"game_started\":" + std::to_string(fntrace_is_game_started()) +
                    ",\"turbo_frames\":" + std::to_string(frames) + "}");
}
