// The real program's start-up and session, with a test's eyes on it: a
// virtual gamepad that records the rumble it is sent, and a per-frame look
// through the code-provider poll (an entry no built subsystem fills) that
// reports on standard output what the session did. VX_PROBE names the task:
//   rumble        a virtual gamepad is attached before start-up
//   swap=N        at frame N the tray swaps in disc 2
//   toggle=N      at frame N player 1 asks for the other pad mode
//   start=N       from frame N to frame N+6 the key bound to START is held
//   turbo         a mod's load acceleration (2x, 6 release frames) is taken
//                 at session start; each frame reports loading, turbo and the audio gate
#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc_tray.h"
#include "cdrom.h"
#include "fntrace.h"
#include "host_audio.h"
#include "host_frame.h"
#include "host_input_services.h"
#include "host_osd.h"
#include "host_mod_setters.h"
#include "host_services.h"
#include "mod_plugins.h"
#include "pad_sampling.h"
#include "savestate.h"
#include "session_control.h"
#include "sdl_virtual_pad.h"
#include "sio.h"
#include "sio_pad.h"
#include "startup.h"

namespace {

int s_swap_frame = -1;
int s_toggle_frame = -1;
int s_start_frame = -1;
constexpr int START_HELD_FRAMES = 6;

bool record_rumble(void *, Uint16 low, Uint16 high) {
    fmt::print("probe rumble low={} high={}\n", low, high);
    std::fflush(stdout);
    return true;
}

void slot_name(const char *when) {
    char path[1024] = {};
    if (savestate_slot_path(0, path, sizeof path)) fmt::print("probe slot {} {}\n", when, path);
}

void frame_look() {
    const int frame = int(s_frame_count);
    if (frame == s_swap_frame) {
        slot_name("before");
        fmt::print("probe swap result={}\n", psx_disc_tray_cycle(2, PSX_DISC_TRAY_ORIGIN_MENU));
        slot_name("after");
        const char *osd = host_osd_message();
        fmt::print("probe osd {}\n", osd ? osd : "");
    }
    // A key event as a tool pushes it; the next frame's event pump takes it in.
    if (frame == s_start_frame) psx_debug_push_host_key("Return", 1, 0);
    if (frame == s_start_frame + START_HELD_FRAMES) psx_debug_push_host_key("Return", 0, 0);
    if (frame == s_toggle_frame) {
        const int before = sio_get_pad_analog(0);
        toggle_live_pad_mode(0);
        const char *osd = host_osd_message();
        fmt::print("probe toggle type={} connected={} multitap={} osd={}\n", before, sio_get_pad_connected(0),
                   sio_get_multitap(), osd ? osd : "");
    }
    std::fflush(stdout);
}

bool s_turbo_probe = false;

// After the frame's audio decisions (the mods' per-frame slot, which no mod fills).
void acceleration_look() {
    const int loading = fntrace_is_game_started() && cdrom_load_in_progress();
    fmt::print("probe accel frame={} loading={} turbo={} gate={}\n", s_frame_count, loading, g_turbo_load_active,
               s_audio_gate);
}

}  // namespace

int main(int argc, char **argv) {
    const char *task = std::getenv("VX_PROBE");
    const std::string probe = task ? task : "";
    if (probe == "rumble") {
        SDL_Init(SDL_INIT_GAMEPAD);
        if (!vx_attach_virtual_gamepad("Probe Pad", 0x0AB1, false, record_rumble)) {
            fmt::print(stderr, "probe: no virtual gamepad: {}\n", SDL_GetError());
            return 120;
        }
    }
    if (probe.rfind("swap=", 0) == 0) s_swap_frame = std::atoi(probe.c_str() + 5);
    if (probe.rfind("toggle=", 0) == 0) s_toggle_frame = std::atoi(probe.c_str() + 7);
    if (probe.rfind("start=", 0) == 0) s_start_frame = std::atoi(probe.c_str() + 6);
    if (probe == "turbo") {
        // A mod asking for load acceleration while the session's plug-ins activate.
        psx_mod_register_session_reset_plugin("probe.turbo", [] {
            g_mod_load_wall_multiplier = 2;
            g_mod_load_release_frames = 6;
        });
        s_turbo_probe = true;
    }
    mod_register_frame_hook([] {
        frame_look();
        if (s_turbo_probe) acceleration_look();
    });
    return host_startup_main(argc, argv);
}
