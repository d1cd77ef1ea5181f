// The real program's start-up and session, with a test's eyes on it: a
// virtual gamepad that records the rumble it is sent, and a per-frame look
// through the code-provider poll (an entry no built subsystem fills) that
// reports on standard output what the session did. VX_PROBE names the task:
//   rumble        a virtual gamepad is attached before start-up
//   swap=N        at frame N the tray swaps in disc 2
//   toggle=N      at frame N player 1 asks for the other pad mode
//   turbo         a mod's load acceleration (2x, 6 release frames) is taken
//                 at session start; each frame reports loading, turbo and the audio gate
// Beside it, each when set:
//   VX_PROBE_PICK=PATH   the system's file dialog answers PATH (reported as "probe dialog ...")
//   VX_PROBE_PAL=N       at frame N the GPU switches to the PAL video standard
//   VX_PROBE_STOP=N      at frame N the session ends (exit code 0)
#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc_tray.h"
#include "host_time.h"
#include "launcher_files.h"
#include "scheduler.h"
#include "cdrom.h"
#include "fntrace.h"
#include "host_audio.h"
#include "host_frame.h"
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
int s_pal_frame = -1;
int s_stop_frame = -1;
std::string s_pick_answer;

int env_frame(const char *name) {
    const char *text = std::getenv(name);
    return text && *text ? std::atoi(text) : -1;
}

// The desktop's dialog as a user answering it: the path, at once.
void answer_dialog(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *title,
                   const SDL_DialogFileFilter *filters, int count, const char *) {
    std::string patterns;
    for (int i = 0; i < count; ++i) patterns += std::string(i ? ";" : "") + filters[i].pattern;
    fmt::print("probe dialog title=\"{}\" patterns={}\n", title ? title : "", patterns);
    std::fflush(stdout);
    const char *answer[] = {s_pick_answer.c_str(), nullptr};
    done(userdata, answer, -1);
}

void standard_and_stop_look() {
    const int frame = int(s_frame_count);
    if (frame == s_pal_frame) {
        psx_video_timing_set_pal(1);
        fmt::print("probe pal frame={}\n", frame);
    }
    if (frame == s_stop_frame) psx_request_return_to_lobby();
}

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
    if (probe == "turbo") {
        // A mod asking for load acceleration while the session's plug-ins activate.
        psx_mod_register_session_reset_plugin("probe.turbo", [] {
            g_mod_load_wall_multiplier = 2;
            g_mod_load_release_frames = 6;
        });
        s_turbo_probe = true;
    }
    if (const char *pick = std::getenv("VX_PROBE_PICK")) {
        s_pick_answer = pick;
        static const LauncherFileDialogs dialogs{answer_dialog, [](const char *, const char *) {}};
        launcher_files_set_dialogs(&dialogs);
    }
    s_pal_frame = env_frame("VX_PROBE_PAL");
    s_stop_frame = env_frame("VX_PROBE_STOP");
    mod_register_frame_hook([] {
        frame_look();
        if (s_turbo_probe) acceleration_look();
        standard_and_stop_look();
    });
    return host_startup_main(argc, argv);
}
