// The panels other than the game panel are not built yet: each draws
// nothing, and the ones with an availability test of their own are not
// offered.
#include "launcher_panels.h"

void panel_identity_draw(LauncherModel *, const LauncherTheme &) {}
void panel_save_draw(LauncherModel *, const LauncherTheme &) {}
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme &) {}
void panel_controller_config_draw(LauncherModel *, const LauncherTheme &) {}
void draw_assist_tools(LauncherModel *, const LauncherTheme &) {}
