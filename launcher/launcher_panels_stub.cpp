// The panels other than the game panel are not built yet: each draws
// nothing, and the ones with an availability test of their own are not
// offered.
#include "launcher_panels.h"

bool avail_solar(const LauncherModel *) { return false; }
bool avail_tpak(const LauncherModel *) { return false; }
void panel_identity_draw(LauncherModel *, const LauncherTheme &) {}
void panel_save_draw(LauncherModel *, const LauncherTheme &) {}
void panel_tpak_draw(LauncherModel *, const LauncherTheme &) {}
void panel_solar_draw(LauncherModel *, const LauncherTheme &) {}
