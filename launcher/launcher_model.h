// The launcher's whole state while its window is open: the working copy of
// the settings the views edit and what the entry reads back when the window
// closes.
#pragma once

#include "lodren_launcher.h"

struct LauncherModel {
    LodrenLauncherCSettings settings;
    uint8_t snes_layout;           // "SUPER NINTENDO": settings are saved on Play or close
    uint8_t mods_locked;           // the disc belongs to a regional profile
    char media_path[1024];         // the media chosen
    char patched_rom_path[512];    // a patched copy of it, when one was made
    char built_output_path[512];   // what the last build job produced
};

// Fills the model from the host's settings (may be null), the game
// description (may be null) and the media the host asks to open first.
void launcher_model_init(LauncherModel *model, const LodrenLauncherCSettings *settings,
                         const LodrenLauncherCGameInfo *game, const char *media_path);
// Copies the working settings into `out` (when given).
void launcher_model_commit(LauncherModel *model, LodrenLauncherCSettings *out);
// The patched copy when there is one, else the chosen media; "" without a model.
const char *launcher_model_effective_rom_path(const LauncherModel *model);
