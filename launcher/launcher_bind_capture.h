// Binding capture from SDL events on the controller and hotkey panels, and
// the labels of captured gamepad codes: 0 unbound, 1-99 a button plus one,
// 100-999 an axis direction (100 + 2 x axis, plus 1 when positive), 1000 and
// up a chord (bit n of code - 1000: button n held).
#pragma once

#include <cstddef>

union SDL_Event;
struct LauncherModel;

// True when a running capture took the event; the frame loop hands every
// event here before ImGui sees it.
bool try_capture(LauncherModel *model, const SDL_Event &event);
// SDL's name of a gamepad button with the PlayStation-style renames.
const char *settings_pad_button_label(int button);
void settings_pad_label(int code, char *out, std::size_t out_size);
