// Players' gamepad sources kept in step with the connected pads, and the
// pad profiles saved before the game starts.
#pragma once

struct LauncherModel;
struct LauncherPadInfo;

void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const LauncherPadInfo *pads, int count);
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherPadInfo *pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel *model, const LauncherPadInfo *pads, int count);
