// The binding files at session start and on a reload asked for by the
// in-game menu: the controller map (which ends by loading the keyboard
// binds) and the host hotkeys.
#pragma once

// Before the launcher and at session start: clears the session binds of the
// game-input layer, then loads the files; what is wrong with them is said
// once, and a later read of a file says only what is new in it.
void host_bindings_load(const char *argv0);
// A reload (the in-game menu's): keyboard binds, controller map, hotkeys from
// beside ARGV0; the global dead zone session start settled stays.
void host_bindings_reread(const char *argv0);
// The same with the program path the session started with.
void host_bindings_reload();
