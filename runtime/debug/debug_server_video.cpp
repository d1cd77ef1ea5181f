// Live video changes asked for by a tool: the internal resolution and the
// supersampling, applied through the host's video settings as the in-game
// menu's changes are.
#include "debug_server.h"
#include "debug_server_commands.h"
#include "psx_menu_host.h"

namespace {

// Copy of the host's callbacks. It starts with null pointers, so debug_cmd_video_set refuses until
// a host has been set.
DebugVideoHost s_video_host{};
DebugRendererHost s_renderer_host{};

// An absent key and this value both mean "not given".
constexpr int NOT_GIVEN = -1000000;

}  // namespace

// Copies the struct, so the caller's own need not outlive the call. A null host puts the empty one
// back.
void debug_server_set_video_host(const DebugVideoHost *host) { s_video_host = host ? *host : DebugVideoHost{}; }

void debug_server_set_renderer_host(const DebugRendererHost *host) {
    s_renderer_host = host ? *host : DebugRendererHost{};
}

// Hands out the stored struct itself. Its callbacks may be null, so test each one before calling
// it.
const DebugRendererHost &debug_renderer_host() { return s_renderer_host; }

void debug_cmd_video_set(int id, const char *request) {
    const int resolution = json_get_int(request, "internal_resolution", NOT_GIVEN);
    const int supersample = json_get_int(request, "supersample", NOT_GIVEN);
    if (resolution == NOT_GIVEN && supersample == NOT_GIVEN)
        return debug_reply_error(id, "video_set needs internal_resolution and/or supersample");
    // 1 to 8640, -1 and -2 pass; 0, -3 and 8641 are refused.
    if (resolution != NOT_GIVEN && !(resolution >= 1 && resolution <= 8640) && resolution != -1 && resolution != -2)
        return debug_reply_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    if (supersample != NOT_GIVEN && (supersample < 1000 || supersample > 4000))
        return debug_reply_error(id, "invalid supersample (1000..4000 thousandths)");
    // All three callbacks are tested before the first is called, so a change is not applied
    // without a way to report it.
    if (!s_video_host.current || !s_video_host.apply_live || !s_video_host.applied)
        return debug_reply_error(id, "video settings unavailable");
    // Starting from the current settings keeps every field the request leaves out, since
    // apply_live takes the whole struct.
    PsxHostVideoSettings wanted{};
    s_video_host.current(&wanted);
    if (resolution != NOT_GIVEN) wanted.internal_resolution = resolution;
    if (supersample != NOT_GIVEN) wanted.supersampling = supersample;
    const int restart = s_video_host.apply_live(&wanted);
    // Read back after the change: the reply gives what was asked for beside what the host reports
    // as applied, and the two can differ.
    int applied = 0, applied_ss = 0, live_capable = 0, live_failed = 0;
    s_video_host.applied(&applied, &applied_ss, &live_capable, &live_failed);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"restart\":%d,\"internal_resolution\":%d,\"supersample\":%d,"
                          "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
                          "\"restart_pending\":%d}",
                          id, restart, wanted.internal_resolution, wanted.supersampling, applied, applied_ss,
                          live_capable, live_failed);
}
