// Shared by the host input tests: the recorded on-screen messages, the disc
// tray's attempts, and virtual gamepads on the dummy video driver.
#pragma once

#include <SDL3/SDL.h>

#include <string>
#include <utility>
#include <vector>

using OsdMessage = std::pair<std::string, int>;
extern std::vector<OsdMessage> g_osd;
// (requested, origin) of each tray attempt since the last reset.
std::vector<std::pair<int, int>> tray_attempts();
// A two-disc roster (nothing mounted) so that the disc menu can open.
void input_test_two_disc_roster();

// SDL with video and gamepads on the dummy video driver, for a whole suite.
void input_test_sdl_start();
// Every host service empty, the default key map, no window, an empty queue, players reset.
void input_test_reset();

struct VirtualGamepad {
    SDL_JoystickID id = 0;
    SDL_Joystick *joystick = nullptr;
    // `rumble` receives what SDL sends the pad's motors (null: rumble unsupported).
    explicit VirtualGamepad(const char *name, bool (*rumble)(void *, Uint16, Uint16) = nullptr);
    ~VirtualGamepad() { detach(); }
    void detach();
    void button(int button, bool down);
    void axis(int axis, Sint16 value);
};
