// The identity and save panels are not built yet: each draws nothing.
#include "launcher_panels.h"

void panel_identity_draw(LauncherModel *, const LauncherTheme &) {}
void panel_save_draw(LauncherModel *, const LauncherTheme &) {}
