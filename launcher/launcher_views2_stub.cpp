// The lobby room, its footer and the game panel's save row and save panel
// are not built yet: they draw nothing.
#include "imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_views2.h"

bool g_lobby_settings_synced = false;

void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &, ImVec2, float, float) {}
void draw_save_row(LauncherModel *, const LauncherTheme &) {}
void panel_save_draw(LauncherModel *, const LauncherTheme &) {}
