// The launcher window is not built yet: it never opens, so a launcher run
// answers that the window could not run and the host boots as it would
// without one.
#include "launcher_platform.h"

namespace {

int s_quit_sdl = 1;

}  // namespace

int launcher_platform_open(LauncherPlatform *platform, const char *, int, int) {
    if (platform) *platform = LauncherPlatform{};
    return 0;
}

void launcher_platform_refresh_metrics(LauncherPlatform *) {}
void launcher_platform_set_icon(LauncherPlatform *, const char *) {}
void launcher_platform_present(LauncherPlatform *) {}
void launcher_platform_close(LauncherPlatform *platform) {
    if (platform) *platform = LauncherPlatform{};
}
void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit != 0; }
int launcher_platform_quit_sdl() { return s_quit_sdl; }
