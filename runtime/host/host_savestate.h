// The host's side of savestates: choosing a slot and filing a save or load
// from a hotkey or the savestate menu, the menu loop while the guest is
// frozen, the messages about what happened and the resets after a load.
// Main thread only.
#pragma once

#include "psx_types.h"

struct HostStartup;
union SDL_Event;

// Movie-skip logic reads this; every load moves it on.
extern u32 s_fmv_timeline_epoch;

// 1 when the request was accepted. Slots 0..11 are the menu's, 12 the quick slot.
int savestate_submit_slot(int slot, int save);
void savestate_menu_submit(int save);
void savestate_menu_sync_overlay();
// Closes the menu: flag, pending step, overlay, "Save states closed".
void savestate_menu_close();
// Runs while the menu is open.
void savestate_menu_host_pause_loop();
// One pass of the loop's input at `now` (ms): events drained, then the pad.
void savestate_menu_loop_pass(u32 now);
// The menu's pad edge state starts over (the loop does this on entry).
void savestate_menu_pad_reset();
// The host frame's step for the menu's pad chord while the guest runs.
void savestate_menu_pad_toggle();

// Window close (ends the process) and gamepad hot-plug, as every frozen
// loop handles them; true when the event is done with.
bool host_loop_common_event(const SDL_Event &event);

// Called by the savestate machinery at its safe point.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char *message);
void psx_frontend_on_savestate_loaded();
void psx_frontend_on_rb_snap_loaded();

// Configures the slot layer for a game (entry PC not 0), registers the
// callbacks and the host services; stages PSX_LOAD_SLOT.
// The mounted disc's place in the roster; the remembered number when it has none.
int host_mounted_disc_number(const HostStartup &startup);
void host_savestate_session_start(const HostStartup &startup);
