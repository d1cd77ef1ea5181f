// The host event pump: once per host frame SDL's queue is drained; what the
// mouse layer and the host UI overlay leave is window close, keyboard
// hotkeys, gamepad hot-plug and the gamepad's Misc button. Also the gamepad
// shortcut codes the host frame polls. Main thread only.
#pragma once

#include <string>

#include "psx_types.h"

// Save-state menu requests; the host's pause loop services and closes the menu.
extern int savestate_menu_open;
extern int savestate_menu_slot;  // 0..11, 12 after a quick-slot request
extern s32 savestate_menu_open_key;
extern int savestate_menu_key_direction;
extern int savestate_menu_ignore_toggle_release;
extern int s_window_fullscreen;
// The FPS readout: -1 until first decided.
extern int s_fps_telemetry_enabled;
extern u64 s_fps_last_time;
extern u64 s_fps_last_frame;
extern std::string s_fps_base_title;
extern int g_rewind_enabled;

// 1 when the queue is empty, 0 when a netplay session was asked to end.
int drain_host_events();

// Gamepad shortcut hotkeys, numbered as the host frame holds them.
inline constexpr int HOST_PAD_HOTKEY_REWIND = 0;
inline constexpr int HOST_PAD_HOTKEY_SAVESTATE_MENU = 1;
inline constexpr int HOST_PAD_HOTKEY_FAST_FORWARD = 2;
inline constexpr int HOST_PAD_HOTKEY_FAST_FORWARD_TOGGLE = 3;

// Whether player 1's gamepad holds the shortcut now. Codes: 1..99 Back plus
// button code-1; 100..111 Back plus an axis past +-16000; 1001 and above every
// button of the mask code-1000 (a single button also needs Back unless the
// hotkey may be direct); anything else never matches.
bool hotkey_shortcut_down(int hotkey, int code);
// The single-button combination of the game's direct button.
int title_pad_default();
