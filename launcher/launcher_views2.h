// The launcher's netplay pages, the mod lists and the small texts they share,
// drawn by the view router beside its own pages and dialogs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "imgui.h"
#include "launcher_emoji.h"
#include "lodren_launcher.h"

struct LauncherModel;
struct LauncherTheme;

void draw_mod_features(LauncherModel *model, const LauncherTheme &theme);
// The Quick Mods panel, inside a child the caller provides.
void draw_quick_mods(LauncherModel *model, const LauncherTheme &theme);
// One feature as the lists show it: its provider index and its record.
struct ModFeatureListItem {
    int32_t index;
    LodrenLauncherCModFeature feature;
};
// Group, title, package id, feature id.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);
// Switches a listed feature; switching on asks for its missing files.
void change_mod_feature(LauncherModel *model, const LodrenLauncherCModFeature &feature, bool enable);
// Asks, one picker at a time, for required files still missing from index
// `start` on.
void prompt_missing_mod_resources(LauncherModel *model, const char *package_id, const char *feature_id, int start);
// The picked path (null when cancelled) and whether the table took it.
using ModResourceDone = std::function<void(const char *path, bool ok)>;
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const LodrenLauncherCModResource &resource, ModResourceDone done);
// One option of a mod feature as the widget of its kind.
void draw_mod_feature_option(LauncherModel *model, const LodrenLauncherCModFeature &feature,
                             const LodrenLauncherCModOption &option);
void draw_mod_packages(LauncherModel *model, const LauncherTheme &theme);
// Whether the search text occurs, case folded, in the package's name, id,
// author or description; an empty query matches every package.
bool mod_text_matches(const char *query, const LodrenLauncherCModPackage &package);
// "by: " and the author text with each link's label drawn as its link.
void draw_linkified_mod_author(const char *author, const LodrenLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &theme);
// The editing widgets of number, text and binding options: true when the
// user finished a change, with the new value text in `out`.
bool draw_mod_integer_option(const LodrenLauncherCModOption &option, char *out, std::size_t size, bool audio_buffer);
bool draw_mod_text_option(const LodrenLauncherCModOption &option, char *out, std::size_t size);
bool draw_mod_binding_option(const LodrenLauncherCModOption &option, char *out, std::size_t size);
// A choice option's combo over the choices `get` reads by index.
using ModChoiceGet = std::function<bool(int, LodrenLauncherCModChoice &)>;
bool draw_mod_choice_option(const LodrenLauncherCModOption &option, char *out, std::size_t size,
                            const ModChoiceGet &get);
void draw_netplay(LauncherModel *model, const LauncherTheme &theme);
void draw_lobby(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_player_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_automatch_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_report_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_lobby_footer(LauncherModel *model, const LauncherTheme &theme, ImVec2 origin, float top, float width);
void np_open_name_modal(LauncherModel *model);
// Writes the network settings file whole; false when it could not.
bool np_save_network_settings(const LauncherModel *model);
// Never null.
const char *np_effective_name(LauncherModel *model);
void np_connect_and_list(LauncherModel *model);
void np_refresh_host_ip(LauncherModel *model);
void np_automatch_queue(LauncherModel *model, const char *queue);
// The right-click menu of the last drawn player name (online mode only).
void np_player_menu(LauncherModel *model, const LauncherTheme &theme, const char *account_id, const char *name,
                    const char *message_id);
// The game panel's battery-save and password row.
void draw_save_row(LauncherModel *model, const LauncherTheme &theme);

// Whether the host's Lobby Settings dialog has read the room's values since
// it was opened; cleared by its button and on entering or leaving the room.
extern bool g_lobby_settings_synced;

namespace np_views {
// "Your display" above the mode page, the browser and the lobby room.
void shared_header(LauncherModel *model);
}  // namespace np_views
