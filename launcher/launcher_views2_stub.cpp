// The netplay pages, mod lists and the game panel's save row are not built
// yet: they draw nothing, the netplay requests do nothing and texts show as
// they are.
#include <cstdio>

#include "launcher_model.h"
#include "launcher_views2.h"

bool g_lobby_settings_synced = false;

void draw_mod_features(LauncherModel *, const LauncherTheme &) {}
void draw_mod_packages(LauncherModel *, const LauncherTheme &) {}
void draw_mod_feature_option(LauncherModel *, const LodrenLauncherCModFeature &, const LodrenLauncherCModOption &) {}
void draw_netplay(LauncherModel *, const LauncherTheme &) {}
void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_mode_page(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_player_modal(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_host_modal(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_automatch_modal(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_report_modal(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &, ImVec2, float, float) {}
void np_open_name_modal(LauncherModel *) {}
void np_save_network_settings(LauncherModel *) {}
const char *np_effective_name(LauncherModel *model) { return model ? model->np_player_name : ""; }
void np_connect_and_list(LauncherModel *) {}
void np_refresh_host_ip(LauncherModel *) {}
void np_automatch_queue(LauncherModel *, const char *) {}
void draw_save_row(LauncherModel *, const LauncherTheme &) {}

void emoji_display(const char *text, char *out, std::size_t out_size) {
    if (out && out_size) std::snprintf(out, out_size, "%s", text ? text : "");
}
