// The launcher views are not built yet: a frame loop that ends at once as if
// the window was closed.
#include "launcher_imgui.h"

int launcher_backend_run(LauncherPlatform *, LauncherModel *, const LauncherTheme *) { return 0; }
const char *launcher_backend_name() { return "none"; }
