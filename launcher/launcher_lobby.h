// The lobby room's model, rebuilt every frame from the netplay table, and the
// rules of its footer: when PLAY may be pressed and the automatic input
// delay and prediction the host sends at match start.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lodren_launcher.h"

struct LauncherModel;

struct LobbySnapshot {
    LodrenLauncherCNetplayMember players[8];
    bool player_occupied[8];
    LodrenLauncherCNetplayMember spectators[4];
    bool spectator_occupied[4];
    int player_seats;     // 2..8
    int spectator_seats;  // 0..4
    int spectator_base;
    int occupied_players;
    int players_not_ready;
    int players_need_files;
    int local_missing_files;
    bool local_not_launchable;
    bool local_is_host;
    bool raz_azuz;
};

// Clears `out` first; a member the table refuses leaves its seat empty, and
// one whose slot lies outside its table is dropped.
void np_lobby_snapshot(LauncherModel *model, const LodrenLauncherCNetplayCallbacks *np, LobbySnapshot *out);

// The tooltip of the first rule that keeps PLAY disabled, or null when the
// host may start.
const char *lobby_play_blocker(const LobbySnapshot &snapshot);

// Input delay in frames from the highest peer latency (ms, negative:
// unknown); prediction from the delay.
int lobby_auto_input_delay(int highest_latency_ms, bool rollback);
int lobby_auto_input_prediction(int delay);

// One seat table as the rows see it.
struct LobbySeatView {
    const LodrenLauncherCNetplayMember *members;
    const bool *occupied;
    int seats;
    int first_slot;  // 0 for players, the spectator base for spectators
    bool spectator;
    const char *prefix;  // "P" or "S"
};

// A member dragged from `source_slot` onto row `row` of `target`: moves it
// (host), or asks for the seat or a swap; refusals go to the status line.
void lobby_drop_member(LauncherModel *model, const LodrenLauncherCNetplayCallbacks *np, const LobbySeatView &target,
                       int row, const LobbySeatView *views, int view_count, bool local_is_host, int source_slot);

// PLAY: sends rollback, the automatic delay and prediction unless set by
// hand, the mods readiness, then starts the match.
void lobby_start_match(LauncherModel *model, const LodrenLauncherCNetplayCallbacks *np);

// The BIOS agreement note under the seats, or null when the host does not
// sit in a player seat; `positive` picks its colour.
const char *lobby_bios_note(const LobbySnapshot &snapshot, bool *positive);
// A RAZ-Azuz room whose second console has nobody: a standard race.
bool lobby_console_b_empty(const LobbySnapshot &snapshot);
// The Status cell of an occupied seat; `warn` when it holds up the start.
const char *lobby_member_status(const LodrenLauncherCNetplayMember &member, bool spectator_table, bool *warn);

struct LauncherTheme;
// One 42-pixel row of a seat table: drag handle and drop target, seat,
// name, status, latency and kick.
void draw_lobby_seat_row(LauncherModel *model, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                         const LobbySeatView &view, int row, const LobbySeatView *views, int view_count,
                         bool local_is_host, float line_height);

// The ", "-joined labels of the required files of each "package/feature"
// entry of a ";"-separated list, each label once; a feature without
// required files is named by its id.
std::string lobby_files_labels(const LauncherModel *model, const char *list);

// -1 for a game that is not a PS1 game, 0 when memory card slot 1 is off or
// holds an inspected card that is not formatted, else 1.
int np_local_memcard_has_card(const LauncherModel *model);
// Player 2's memory-card button: lit when the card is in, and its tooltip.
struct LobbyP2Card {
    bool on, clickable;
    std::string tooltip;
};
LobbyP2Card lobby_p2_card(const LodrenLauncherCNetplayMember &member, bool allowed, bool local_is_host);

// A file an installed mod of the lobby's plan needs that this player has
// not selected yet.
struct LobbyMissingFile {
    std::string package_id, feature_id, plan_title;
    LodrenLauncherCModResource resource;
};
// The required files still missing for the plan's installed entries, one
// per label; empty without a mod table that lists files or without a plan.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *model,
                                                        const LodrenLauncherCNetplayCallbacks *np);
// The room's dialogs: opened while `open_now` holds, closed once `keep`
// drops; false when nothing is drawn, with `dismissed` when its close box was
// pressed. A width above 0 fixes it.
bool lobby_begin_dialog(const char *title, bool open_now, bool keep, bool *dismissed, float width);
// Opens the picker for this player's own copy of the game.
void lobby_pick_game_rom(LauncherModel *model);
// Leaving the room forgets that Game ROM needed was put off.
void lobby_rom_dismissal_clear();
// "Mod files needed": opens again whenever a file appears that the last set
// did not hold.
void draw_lobby_mod_files_popup(LauncherModel *model, const LauncherTheme &theme,
                                const LodrenLauncherCNetplayCallbacks *np, bool local_is_host);
// Game ROM needed, Lobby Mods and, once the copy is launchable and Lobby
// Mods is closed, Mod files needed.
void draw_lobby_mod_dialogs(LauncherModel *model, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                            const LobbySnapshot &snapshot);

// A direct room's address split at its last ":"; port "7777" without one.
void lobby_split_room_address(const char *address, std::string *host, std::string *port);
// A read-only field whose text can be selected and copied; the caller sets
// its width.
void np_copyable_readonly_input(const char *id, const char *text, std::size_t size, const LauncherTheme &theme);
// The ROOM block: a direct room's addresses, or the lobby server and relay.
void draw_lobby_room_panel(LauncherModel *model, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np);
// The room's delay, prediction and rollback as the table has them, kept
// within their ranges.
void lobby_read_match_settings(LauncherModel *model, const LodrenLauncherCNetplayCallbacks *np);
// "Lobby Settings": the ROOM block and the match settings, read-only for a
// guest.
void draw_lobby_settings_dialog(LauncherModel *model, const LauncherTheme &theme,
                                const LodrenLauncherCNetplayCallbacks *np, bool local_is_host);
