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
//   pads          two identical virtual gamepads are attached before start-up
//                 (a scripted launcher is told to give player 1 the second);
//                 from frame 40 both push the left stick right to VX_PROBE_AXIS
//                 and the second holds its south button; frame 60 reports both ports
//   digital       a mod overrides player 1's controller mode to digital at
//                 session start; frame 60 reports both ports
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

SDL_Joystick *s_probe_pads[2] = {};
bool s_ports_probe = false;

void attach_probe_pads() {
    SDL_Init(SDL_INIT_GAMEPAD);
    SDL_JoystickID ids[2] = {};
    for (int i = 0; i < 2; ++i) {
        ids[i] = vx_attach_virtual_gamepad("Probe Pad", 0x0AB2);
        s_probe_pads[i] = ids[i] ? SDL_OpenJoystick(ids[i]) : nullptr;
    }
    fmt::print("probe pads first={} second={}\n", ids[0], ids[1]);
    // The scripted launcher reads its script once it runs: it chooses the second.
    if (const char *script = std::getenv("VX_LAUNCHER_SCRIPT"))
        if (std::FILE *file = std::fopen(script, "a")) {
            std::fprintf(file, "set player_pad_slot0 %u\n", unsigned(ids[1]) + 1);
            std::fclose(file);
        }
}

void ports_look() {
    const int frame = int(s_frame_count);
    if (frame == 40) {
        const char *axis = std::getenv("VX_PROBE_AXIS");
        const Sint16 value = Sint16(axis ? std::atoi(axis) : 0);
        for (SDL_Joystick *pad : s_probe_pads)
            if (pad) SDL_SetJoystickVirtualAxis(pad, SDL_GAMEPAD_AXIS_LEFTX, value);
        if (s_probe_pads[1]) SDL_SetJoystickVirtualButton(s_probe_pads[1], SDL_GAMEPAD_BUTTON_SOUTH, true);
    }
    if (frame != 60) return;
    for (int port = 0; port < 2; ++port) {
        u8 sticks[4] = {};
        sio_get_pad_sticks(port, sticks);
        fmt::print("probe port{} buttons=0x{:04X} x={} analog={} connected={}\n", port + 1,
                   unsigned(sio_get_pad_buttons_slot(port) & 0xFFFF), sticks[0], sio_get_pad_analog(port),
                   sio_get_pad_connected(port));
    }
    std::fflush(stdout);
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
    if (probe.rfind("start=", 0) == 0) s_start_frame = std::atoi(probe.c_str() + 6);
    if (probe == "turbo") {
        // A mod asking for load acceleration while the session's plug-ins activate.
        psx_mod_register_session_reset_plugin("probe.turbo", [] {
            g_mod_load_wall_multiplier = 2;
            g_mod_load_release_frames = 6;
        });
        s_turbo_probe = true;
    }
    if (probe == "pads") attach_probe_pads();
    if (probe == "digital")
        psx_mod_register_session_reset_plugin("probe.digital", [] { psx_mod_set_controller_mode_override(0, 2); });
    s_ports_probe = probe == "pads" || probe == "digital";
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
        if (s_ports_probe) ports_look();
        standard_and_stop_look();
    });
    return host_startup_main(argc, argv);
}
