// The netplay pages, the mod features page, the mod option widgets and the
// game panel's save row and save panel are not built yet: they draw nothing
// (an option widget only its label and value) and texts show as they are.
#include "imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_views2.h"

bool g_lobby_settings_synced = false;

void draw_mod_features(LauncherModel *, const LauncherTheme &) {}
void draw_mod_feature_option(LauncherModel *, const LodrenLauncherCModFeature &, const LodrenLauncherCModOption &) {}
void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &, ImVec2, float, float) {}
void draw_save_row(LauncherModel *, const LauncherTheme &) {}
void panel_save_draw(LauncherModel *, const LauncherTheme &) {}

namespace views2_stub {
bool option_shown(const LodrenLauncherCModOption &option) {
    ImGui::Text("%s: %s", option.label, option.value);
    return false;
}
}  // namespace views2_stub
using views2_stub::option_shown;

bool draw_mod_integer_option(const LodrenLauncherCModOption &option, char *, std::size_t, bool) {
    return option_shown(option);
}
bool draw_mod_text_option(const LodrenLauncherCModOption &option, char *, std::size_t) { return option_shown(option); }
bool draw_mod_binding_option(const LodrenLauncherCModOption &option, char *, std::size_t) {
    return option_shown(option);
}
