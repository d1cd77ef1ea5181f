// The host's live video settings as menus and the debug server see them:
// the current record, the boot snapshot that decides what needs a relaunch,
// live application with the write-back to settings.toml, and the host look
// (screen model, scanlines, filtering, post effects) merged from mod requests
// over the title's defaults. Main thread only.
#pragma once

#include "psx_menu_host.h"

extern PsxHostVideoSettings g_video_boot;
extern int g_video_boot_valid;

// Fills the current settings; the first call of a session also takes the
// boot snapshot and seeds the applied resolution record. Null is ignored.
void psx_video_current(PsxHostVideoSettings *out);
// Applies what differs from the current settings, writes the menu's keys back
// to settings.toml and returns the restart bits (1 renderer, 2 scale or a
// resolution not applied live, 4 render or present thread); 0 for null.
int psx_video_apply_live(const PsxHostVideoSettings *requested);

// At session start, after the renderer is chosen.
void session_host_look();
// A mod changed its look requests during play.
void host_look_apply_live();
// The renderer whose presenter draws no scanlines ("software", "Vulkan"), or
// null while OpenGL presents.
const char *host_scanlines_unshown_by();
// With scanlines on where the presenter draws none, says so on standard
// output; the on-screen message too with `osd`.
void host_look_note_unshown(bool osd);

// Registers the live appliers with the menu host, the event pump and the mod service.
void host_attach_video();
