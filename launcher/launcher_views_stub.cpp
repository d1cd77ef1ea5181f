// The views are not built yet: the window shows its clear colour.
#include "launcher_views.h"

void draw_ui(LauncherModel *, const LauncherTheme &, int) {}
