// Shared by the host input tests: the recorded on-screen messages, the disc
// seam's answers, and virtual gamepads on the dummy video driver.
#pragma once

#include <SDL3/SDL.h>

#include <string>
#include <utility>
#include <vector>

using OsdMessage = std::pair<std::string, int>;
extern std::vector<OsdMessage> g_osd;
extern int g_tray_result;
extern std::vector<std::pair<int, int>> g_tray_calls;
extern int g_menu_answer;
extern int g_menu_calls;

// SDL with video and gamepads on the dummy video driver, for a whole suite.
void input_test_sdl_start();
// Every host service empty, the default key map, no window, an empty queue, players reset.
void input_test_reset();

struct VirtualGamepad {
    SDL_JoystickID id = 0;
    SDL_Joystick *joystick = nullptr;
    explicit VirtualGamepad(const char *name);
    ~VirtualGamepad() { detach(); }
    void detach();
    void button(int button, bool down);
    void axis(int axis, Sint16 value);
};
