// The lobby room and its footer are not built yet: they draw nothing.
#include "imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_views2.h"

bool g_lobby_settings_synced = false;

void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &, ImVec2, float, float) {}
