// The launcher entry's companions: the config.ini of consoles whose settings
// the launcher keeps itself, and the window-dimensions value reader.
#pragma once

#include "lodren_launcher.h"

extern "C" {

// 1 when the game is the "SUPER NINTENDO" (any case), whose config.ini the
// launcher reads and writes; else 0.
int launcher_settings_supported(const LodrenLauncherCGameInfo *info);
// Reads config.ini into `settings`; keys that are missing or bad keep their values.
void launcher_settings_load(LodrenLauncherCSettings *settings, const LodrenLauncherCGameInfo *info);
// Writes the keys that differ from `baseline` into config.ini, keeping the rest of the file.
void launcher_settings_save(const LodrenLauncherCSettings *current, const LodrenLauncherCSettings *baseline,
                            const LodrenLauncherCGameInfo *info);
// One dimension of launcher-window.ini: 200..16384, else 0.
int launcher_window_dimension(const char *text);

}  // extern "C"
