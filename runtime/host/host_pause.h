// The host pause stack, the draw hooks presenters call over the picture, the
// input sink of an in-game UI, the classification of video changes and the
// relaunch of the executable. Knows nothing of its users.
#pragma once

#include <cstddef>

#include "psx_menu_host.h"

union SDL_Event;

// Asked before every push; non-zero refuses it.
using PsxHostPauseRefuseProbe = int (*)(const char *name);
using PsxHostDrawCb = void (*)(int width, int height, void *user);
using PsxHostInputSink = int (*)(const SDL_Event *event, void *user);

// Pause stack, main thread only. At most eight deep; a null name is "host".
// The names are not copied: callers pass literals.
int psx_host_pause_push(const char *name);
void psx_host_pause_pop();
int psx_host_pause_depth();
const char *psx_host_pause_reason();  // innermost, null when empty
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe);
// The probe start-up installs: refuses while a netplay session runs.
int host_pause_refuse_netplay(const char *name);

// Overlay (in-game menu) and HUD (mods) draws, called by presenters on any
// thread. A setter returns only when the old callback runs nowhere else.
void psx_host_overlay_set_draw_cb(PsxHostDrawCb callback, void *user);
int psx_host_overlay_has_draw();
void psx_host_overlay_draw(int width, int height);
void psx_host_set_hud_draw_cb(PsxHostDrawCb callback, void *user);
void psx_host_hud_draw(int width, int height);

// Host events offered to the in-game UI first; main thread only.
void psx_host_set_input_sink(PsxHostInputSink sink, void *user);
int psx_host_input_sink_dispatch(const SDL_Event *event);  // 1 when consumed
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active();

// Bits of the differences between two settings records: live ones (0x1 window
// mode, 0x40 frame generation, 0x80 resolution or supersampling, 0x100 vsync)
// and those that need a new session (0x1 renderer, 0x2 scale, 0x4 threads).
int psx_host_video_live_changes(const PsxHostVideoSettings *current, const PsxHostVideoSettings *wanted);
int psx_host_video_restart_bits(const PsxHostVideoSettings *current, const PsxHostVideoSettings *wanted);
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings *applied, const PsxHostVideoSettings *wanted,
                                        int resolution_live);

// One argument quoted as the Windows C runtime splits command lines back;
// returns the full length, writes at most capacity - 1 characters.
std::size_t psx_win_cmdline_quote(const char *argument, char *buffer, std::size_t capacity);
// The quoted arguments joined by blanks, malloc'ed (caller frees); null when
// out of memory.
char *psx_win_cmdline_join(int count, const char *const *arguments);

// Starts a new instance with this process's own arguments (the given ones
// when the system cannot tell) and ends this process with 0 without exit
// handlers. Returns only on failure, with the reason in errno.
void psx_relaunch_self(int count, const char *const *arguments);
