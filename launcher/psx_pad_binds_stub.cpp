// Gamepad sources are not built yet: players keep the sources they have.
#include "psx_pad_binds.h"

void launcher_binds_sync_psx_pad_sources(LauncherModel *, const LauncherPadInfo *, int) {}
void launcher_binds_hydrate_snes_pad_names(LauncherModel *, const LauncherPadInfo *, int) {}
void launcher_binds_prepare_psx_launch(LauncherModel *, const LauncherPadInfo *, int) {}
