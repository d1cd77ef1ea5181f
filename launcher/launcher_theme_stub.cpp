// The palettes are not built yet: every console gets an empty theme.
#include "launcher_theme.h"

extern "C" LauncherTheme launcher_theme_by_name(const char *) { return LauncherTheme{}; }
