// Binding capture from SDL events on the controller and hotkey panels.
#pragma once

union SDL_Event;
struct LauncherModel;

// True when a running capture took the event.
bool try_capture(LauncherModel *model, const SDL_Event &event);
