// The host side of the in-game menu: the callback table handed to the menu
// (its callbacks only post requests), the provider registry, the pause
// service that applies the requests on the main thread, and the nested loops
// that keep the window alive while the guest is frozen.
#pragma once

#include <mutex>

#include "psx_menu_host.h"
#include "psx_types.h"

extern PsxMenuHost g_menu_host;
extern std::mutex g_ovl_mu;  // taken before the applied-resolution mutex, never after

// The registered provider; a non-null one of another version is refused.
int psx_menu_set_provider(const PsxMenuProvider *provider);
const PsxMenuProvider *psx_menu_provider();
// An opaque table for menu implementations; nothing registers one.
void psx_menu_set_disc_ops(const void *ops);
const void *psx_menu_disc_ops();

// Attaches a provider to the window: 1 when its attach succeeded, which
// installs the input sink and the overlay draw. `name` is the game's display
// name the menu shows. Detach pops the held pause and removes both.
int menu_host_attach(const PsxMenuProvider *provider, SDL_Window *window, void *gl_context, const char *name,
                     const char *argv0);
void menu_host_detach();
// Once the window, presenter and OpenGL context exist: attaches the
// registered provider, else the built-in one (which wants two discs or
// more). Nothing for headless runs, without OpenGL, or with PSX_OVERLAY
// beginning "0".
void lodren_overlay_setup(const char *argv0);
const PsxMenuProvider *menu_host_attached();

// The callbacks of g_menu_host.
int mh_set_paused(int paused);
int mh_netplay_active();
void mh_video_get(PsxHostVideoSettings *out);
int mh_video_apply(const PsxHostVideoSettings *settings);
int mh_mod_set(const char *package, const char *feature, const char *option, const char *value);
void mh_reload_bindings();
void mh_request_exit(int code);
int mh_disc_count();
int mh_disc_mounted();
const char *mh_disc_path(int index);
int mh_disc_insert(int number);
void mh_launcher_game_info(LodrenLauncherCGameInfo *info);
void mh_launcher_settings_get(LodrenLauncherCSettings *settings);
int mh_launcher_settings_apply(const LodrenLauncherCSettings *settings);

void mh_refresh_snapshot();
// The current snapshot and the boot record as the menu host holds them.
PsxHostVideoSettings mh_current_snapshot();
PsxHostVideoSettings mh_boot_snapshot();
int mh_pause_held();
// Forgets the boot record and posts: a new session takes them again.
void mh_session_reset();

// Once per guest frame and once per loop pass, on the main thread.
void host_pause_service();

// Relaunch for restart-only settings: game options and memory cards are
// saved first, since the old process ends without exit handlers. Returns
// only when the new instance could not start, after the reason is printed;
// the caller ends the process with 1.
void mh_relaunch_for_restart();

int ovl_sink(const SDL_Event *event, void *user);
void ovl_draw(int width, int height, void *user);

// The nested loops of the host frame. The disc menu's loop leaves
// runtime_menu_chord_was set when it closed with its chord still held, so the
// frame does not open it again on the same hold.
extern int runtime_menu_chord_was;
void host_pause_loop();
void runtime_menu_host_loop();
void rewind_host_pause_loop();
void rewind_pause_present();
void rewind_poll_nav(u32 now, const bool *pressed_this_pass = nullptr);

// Registers the pause stack, the OSD and the loops with the host frame's table.
void host_attach_menu_host();
