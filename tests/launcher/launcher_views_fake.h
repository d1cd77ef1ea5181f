// The views of the window tests: each test draws what it needs.
#pragma once

#include <functional>

struct LauncherModel;
struct LauncherTheme;

using LauncherDrawHook = std::function<void(LauncherModel *model, const LauncherTheme &theme, int width)>;
// Called as the frame's views; empty draws nothing.
LauncherDrawHook &views_draw_hook();
