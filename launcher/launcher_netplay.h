// The netplay views' actions on the model and the game's netplay table:
// connecting, joining, host addresses, error texts, the launch hand-off, the
// block list and the remembered network settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lodren_launcher.h"

struct LauncherModel;

inline constexpr const char *kNpNetworkSettingsPath = "saves/netplay/network settings";
// Shown when an online list offers a lobby that points into the local network.
inline constexpr const char *kNpLanFromOnlineText =
    "LAN / Direct IP lobbies can only be joined in LAN / Direct IP mode.";

// The table while netplay is available, else null.
const LodrenLauncherCNetplayCallbacks *np_table(const LauncherModel *model);

// Network settings: reads the lines into the model; true when a lobby
// server address was read.
bool np_parse_network_settings(LauncherModel *model, std::string_view bytes);
std::string np_network_settings_text(const LauncherModel *model);
// Reads the settings file once per launcher run, tells the game, refreshes
// the host addresses: the browser's first frame.
void np_first_browse(LauncherModel *model);
// Forgets that the first browse happened (a new launcher run).
void np_views_reset();

void np_join_selected(LauncherModel *model);
// The Join button and a double-click on row `index`: joins only a fit disc.
void np_join_row(LauncherModel *model, int index);
// An id starting "lan:" points into the local network: only LAN mode may join it.
bool np_lan_id_allowed(const LauncherModel *model, const char *lobby_id);
// The room state after joining `row`.
void np_note_joined(LauncherModel *model, const LodrenLauncherCNetplayLobby &row);
void np_ingest_last_error(LauncherModel *model, const LodrenLauncherCNetplayCallbacks *np);
// The status text of an error code, or null when the code is handled apart.
std::string np_error_text(LauncherModel *model, const LodrenLauncherCNetplayCallbacks *np, const char *code);
void np_try_launch(LauncherModel *model);
void np_push_blocks(LauncherModel *model);

// The Host Lobby dialog: whether Create Lobby may be pressed, and pressing it
// (true when the lobby was created); its failure line.
bool np_port_text_ok(const char *text);
bool np_host_create_enabled(const LauncherModel *model);
bool np_host_create(LauncherModel *model);
const char *np_host_create_status();
// The Player Name dialog's Save: true when the dialog closes.
bool np_save_player_name(LauncherModel *model);
// Report Message: the label of a stored reason index, and Send Report.
const char *np_report_reason_label(int index);
bool np_send_report(LauncherModel *model);
