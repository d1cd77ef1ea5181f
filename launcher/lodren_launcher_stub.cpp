// The launcher window is not built yet: it never opens, so the host boots
// with the values it already has.
#include "lodren_launcher.h"

int32_t lodren_launcher_run_window(const char *, LodrenLauncherCSettings *, const LodrenLauncherCGameInfo *,
                                   const char *, const char *, char *, std::size_t) {
    return 2;
}
