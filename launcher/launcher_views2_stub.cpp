// The lobby room's body is not built yet: it draws nothing.
#include "imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_views2.h"

bool g_lobby_settings_synced = false;

void draw_lobby(LauncherModel *, const LauncherTheme &) {}
