// The binding files at session start and on a reload asked for by the
// in-game menu: the controller map (which ends by loading the keyboard
// binds) and the host hotkeys.
#pragma once

// Session start: clears the session binds of the game-input layer, then loads the files.
void host_bindings_load(const char *argv0);
// The reload the pause service calls: keyboard binds, controller map, hotkeys,
// with the program path the session started with.
void host_bindings_reload();
