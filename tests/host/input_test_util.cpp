/*
 * Puts the host's global input state back to a known start and lets tests observe what follows.
 * Messages land in g_osd through a replacement host_osd_push, and tray attempts are read from the
 * disc tray's own log, counted from the last input_test_reset. Call input_test_sdl_start before
 * resetting or creating a VirtualGamepad, since both use SDL's joysticks.
 */
#include "input_test_util.h"

#include <gtest/gtest.h>

#include "devices/pad_test_util.h"
#include "host_events.h"
#include "host_keymap.h"
#include "host_output.h"
#include "host_services.h"
#include "cdrom.h"
#include "disc_tray.h"
#include "host_osd.h"
#include "runtime_menu.h"
#include "sdl_virtual_pad.h"

std::vector<OsdMessage> g_osd;
static u64 s_tray_base = 0;

// These replace the on-screen display of the libraries.
void host_osd_push(const char *text, int milliseconds) {
    if (text && *text) g_osd.emplace_back(text, milliseconds);
}
void host_osd_draw_sdl(SDL_Renderer *) {}

// The log's total keeps growing while its entries sit in a ring, hence the modulo. A test should
// make at most PSX_DISC_TRAY_LOG_ENTRIES attempts between resets, as older slots are reused.
std::vector<std::pair<int, int>> tray_attempts() {
    const PsxDiscTrayLogEntry *ring = nullptr;
    const u64 total = psx_disc_tray_log(&ring);
    std::vector<std::pair<int, int>> attempts;
    for (u64 seq = s_tray_base; seq < total; ++seq) {
        const PsxDiscTrayLogEntry &e = ring[seq % PSX_DISC_TRAY_LOG_ENTRIES];
        attempts.emplace_back(e.requested, e.origin);
    }
    return attempts;
}

void input_test_two_disc_roster() {
    const char *paths[2] = {"/nonexistent/disc1.cue", "/nonexistent/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 0);
    psx_runtime_menu_init();
}

void input_test_sdl_start() {
    // SDL picks its video driver during SDL_Init, so the variable must be set first.
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
}

void input_test_reset() {
    host_services() = HostServices{};
    host_keymap_load(nullptr);
    PadTestKeys keys;
    pad_test_reset(keys);
    pad_key_state_set(nullptr);
    sdl_window = nullptr;
    savestate_menu_open = 0;
    savestate_menu_ignore_toggle_release = 0;
    s_window_fullscreen = 0;
    g_gl_active = g_vk_active = 0;
    g_osd.clear();
    cdrom_init(nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
    psx_disc_tray_set_services(nullptr);
    psx_runtime_menu_init();
    // Taken after the disc and menu setup, so attempts logged before this point are not reported.
    s_tray_base = psx_disc_tray_log(nullptr);
    SDL_UpdateJoysticks();
    SDL_PumpEvents();
    // Comes last because the joystick update and the pump can queue events themselves.
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
}

VirtualGamepad::VirtualGamepad(const char *name, bool (*rumble)(void *, Uint16, Uint16)) {
    id = vx_attach_virtual_gamepad(name, 0x0032, false, rumble);
    joystick = SDL_OpenJoystick(id);
    SDL_UpdateJoysticks();
}

// Clearing both fields makes a second call harmless, which the destructor needs after an explicit
// detach.
void VirtualGamepad::detach() {
    if (joystick) SDL_CloseJoystick(joystick);
    if (id) SDL_DetachVirtualJoystick(id);
    joystick = nullptr;
    id = 0;
    SDL_UpdateJoysticks();
}

void VirtualGamepad::button(int b, bool down) {
    // SDL applies a virtual button's new state only at the next joystick update, so the two calls
    // belong together; axis() does the same.
    SDL_SetJoystickVirtualButton(joystick, b, down);
    SDL_UpdateJoysticks();
}

void VirtualGamepad::axis(int a, Sint16 value) {
    SDL_SetJoystickVirtualAxis(joystick, a, value);
    SDL_UpdateJoysticks();
}
