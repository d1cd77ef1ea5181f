// The launcher window's frame loop: Dear ImGui over the platform window, one
// frame after another until the user plays, quits or a rebuild asks for a
// relaunch.
#pragma once

struct LauncherModel;
struct LauncherPlatform;
struct LauncherTheme;

// 1 play, 3 relaunch after a rebuild; anything else: the window was closed.
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
// The user-interface backend, for the host's logs.
const char *launcher_backend_name();
