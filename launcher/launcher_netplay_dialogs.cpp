// The netplay dialogs and the player context menu.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_emoji.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"
#include "launcher_udp_port.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"
#include "lodren_moderation.h"

using namespace launcher_view;

// Works only in np_mode 2. The popup belongs to the widget drawn just before, so call this right
// after that widget. The popup id is fixed text, so a caller that draws many rows needs its own
// PushID for each. Every return after the popup has begun must go through EndPopup.
void np_player_menu(LauncherModel *m, const LauncherTheme &theme, const char *account_id, const char *name,
                    const char *message_id) {
    if (!m || m->np_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char shown[96];
    emoji_display(name && name[0] ? name : "Player", shown, sizeof shown);
    colored(theme.text_muted, shown);
    ImGui::Separator();
    // Moderation entries are keyed by account id, so a player without one gets an explanation in
    // place of the menu entries. That leaves out the report and moderation list entries too.
    if (!account_id || !account_id[0]) {
        ImGui::TextUnformatted(T("Signed-out players cannot be ignored:"));
        colored(theme.text_muted, T("there is no account to remember."));
        ImGui::EndPopup();
        return;
    }
    const int level = lodren_moderation_level(account_id);
    const bool blocked = level == kModerationBlocked;
    // The tick means "at least ignored", so it is also set for a blocked player, for whom the
    // entry is disabled. Otherwise a click switches between none and ignored.
    if (ImGui::MenuItem(T("Ignore Player"), nullptr, level != kModerationNone, !blocked))
        lodren_moderation_set(account_id, name, level == kModerationNone ? kModerationIgnored : kModerationNone);
    // ImGui does not count a disabled item as hovered by default. The flag is what lets the
    // "already blocked" explanation appear.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", blocked ? T("Already blocked, which includes this")
                                        : T("Hide their chat. They can still be in your lobby."));
    // Unblocking goes to none, not back to an earlier ignore: ignored, then blocked, then
    // unblocked ends with the player's chat visible again.
    if (ImGui::MenuItem(T("Block Player"), nullptr, blocked))
        lodren_moderation_set(account_id, name, blocked ? kModerationNone : kModerationBlocked);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (np && message_id && message_id[0] && np->report_message) {
        ImGui::Separator();
        if (ImGui::MenuItem(T("Report Message..."))) {
            // The id and name are copied into the model because the report dialog is drawn in
            // later frames, when this menu and its arguments are gone. Reason, note and error are
            // reset, so nothing from an earlier report carries over.
            put(m->np_report_message_id, message_id);
            put(m->np_report_name, name && name[0] ? name : "Player");
            m->np_report_reason = 0;
            m->np_report_note[0] = '\0';
            m->np_report_error[0] = '\0';
            m->np_report_open = 1;
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T("Send this line to the server's moderation queue. The server records what IT "
                                      "relayed, not text from here."));
    }
    ImGui::Separator();
    if (ImGui::MenuItem(T("Moderation list..."))) m->np_moderation_open = 1;
    ImGui::EndPopup();
}

namespace np_dialogs {

// The failure line of the last Create Lobby press. np_host_create writes it, the Host Lobby dialog
// draws it, and it is cleared on success, on Cancel and whenever the dialog is not open.
char s_host_create_status[160];

// `code` is what report_message receives and `label` is what the player sees. The model stores the
// row's position, so the order matters, and the bounds in np_report_reason_index and in the report
// dialog's loop must follow the number of rows.
constexpr struct {
    const char *code, *label;
} kReasons[] = {
    {"harassment", "Harassment"}, {"hate_speech", "Hate speech"}, {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"}, {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// ImGui takes the wrap position in window coordinates, so the width is added to the cursor's
// current x. The text goes through "%s", so a percent sign in a server's message is printed as it
// is.
void wrapped(const float *colour, const char *text, float width) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

// Asks both whether sign-in is offered and whether its state is 2. np_save_player_name uses this
// to choose between the account name and the guest name.
bool signed_in(const LodrenLauncherCNetplayCallbacks *np) {
    return np && np->signin_state && np->signin_available && np->signin_available(np->user) &&
           np->signin_state(np->user) == 2;
}

}  // namespace np_dialogs

const char *np_host_create_status() { return np_dialogs::s_host_create_status; }

// Accepts one to five digits with a value from 1 to 65535. The length test comes first, so the sum
// cannot pass 99999 and cannot overflow. "65536" and "0" are refused, while "00080" passes as 80.
bool np_port_text_ok(const char *text) {
    if (!text || !*text || std::strlen(text) > 5) return false;
    long port = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        port = port * 10 + (*c - '0');
    }
    return port >= 1 && port <= 65535;
}

// Both words are placeholders that stand in np_host_ip where an address would be;
// np_refresh_host_ip writes the first one. The model must not be null.
bool np_host_create_enabled(const LauncherModel *m) {
    return np_port_text_ok(m->np_host_port) && m->np_host_ip[0] && std::strcmp(m->np_host_ip, "Unavailable") != 0 &&
           std::strcmp(m->np_host_ip, "Detecting...") != 0 && launcher_model_netplay_disc_ok(m);
}

// Checks name, disc and port, hands the room options to the game, then creates the lobby and
// records the result in the model. Each early return leaves the dialog open, with the reason in
// np_host_error or in the status line, except when the table or its create callback is absent.
bool np_host_create(LauncherModel *m) {
    using np_dialogs::s_host_create_status;
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np) return false;
    if (np->name_rejected && m->np_lobby_title[0] && np->name_rejected(np->user, m->np_lobby_title)) {
        // A refused name is reported in np_host_error, which is drawn beside the name field and
        // disappears when the name is edited. The other failures go to the line at the bottom of
        // the dialog.
        put(m->np_host_error, T("That lobby name can't be used. Please rename the lobby."));
        return false;
    }
    if (!launcher_model_netplay_disc_ok(m)) {
        put(s_host_create_status, m->disc_message[0] ? m->disc_message : T("Disc TOC not valid for netplay."));
        return false;
    }
    if (!np->create_lobby) return false;
    const bool lan = m->np_lan_host != 0;
    // An online lobby needs the lobby server, so the connection is started here if there is none
    // yet. A LAN lobby skips this step.
    if (!lan) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->np_host_ip[0] ? m->np_host_ip : "127.0.0.1",
                  m->np_host_port[0] ? m->np_host_port : "7777");
    const int port = launcher_endpoint_port(endpoint);
    char text[160];
    if (!lan) {
        // An online lobby may move to another port: if 7777 is taken and 7778 is returned, the
        // endpoint is rewritten to end in 7778. A LAN lobby keeps the typed port or is refused.
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port < 0 ||
            (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            std::snprintf(text, sizeof text, T("No free UDP port near %s. Try again."), m->np_host_port);
            put(s_host_create_status, text);
            return false;
        }
    } else if (!launcher_udp_port_available(port)) {
        std::snprintf(text, sizeof text, T("Port %s is already in use. Choose a different port for this LAN lobby."),
                      m->np_host_port);
        put(s_host_create_status, text);
        return false;
    }
    const char *name = m->np_lobby_title[0] ? m->np_lobby_title : "Netplay Lobby";
    // The choice is first held to 2 to 8 and then to what this kind of room allows. A stored 12
    // becomes 8, and a room limit of 4 makes it 4. The result is written back so the dialog shows
    // what was used.
    const int choice = std::clamp(m->np_host_max_players, 2, 8);
    const int players = std::min(launcher_model_netplay_room_max_players(m, lan ? 1 : 0), choice);
    m->np_host_max_players = players;
    // The model's field names do not tell which setting they hold; these calls do.
    // np_room_option_b is the input prediction and np_room_option_a the input delay, and all three
    // values are handed over before create_lobby is called.
    if (np->set_rollback) np->set_rollback(np->user, m->np_room_flag);
    if (np->set_input_prediction) np->set_input_prediction(np->user, m->np_room_option_b);
    if (np->set_input_delay) np->set_input_delay(np->user, m->np_room_option_a);
    const int r = np->create_lobby(np->user, name, endpoint, m->np_host_password, &m->settings, lan ? 1 : 0, players);
    // The port was free when it was tested, but another program can take it before the lobby
    // opens. The result -4 therefore repeats the port messages used above.
    if (r == -4) {
        std::snprintf(text, sizeof text,
                      lan ? T("Port %s is already in use. Choose a different port for this LAN lobby.")
                          : T("No free UDP port near %s. Try again."),
                      m->np_host_port);
        put(s_host_create_status, text);
        return false;
    }
    if (r != 0) {
        put(s_host_create_status, T("Could not create lobby."));
        return false;
    }
    // Reads the port back from the endpoint, since an online lobby may have moved. The last colon
    // is the one before the port. This must come before the save, so that the file and the dialog
    // hold the port really in use.
    const char *colon = std::strrchr(endpoint, ':');
    put(m->np_host_port, colon ? colon + 1 : "");
    put(m->np_lan_lobby_address, endpoint);
    put(m->np_preferred_ip, m->np_host_ip);
    // The result is not checked: a failed save is logged, but the lobby already exists and stays
    // open.
    np_save_network_settings(m);
    m->netplay_room_max_players = players;
    s_host_create_status[0] = '\0';
    // An online lobby is also marked as local when the server is not connected at this moment, or
    // when the table cannot tell.
    m->np_in_lan_lobby = lan ? 1 : (np->is_connected ? !np->is_connected(np->user) : 1);
    m->np_host_open = 0;
    return true;
}

void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme &theme) {
    using np_dialogs::s_host_create_status;
    if (!m) return;
    if (!begin_flag_modal(T("Host Lobby"), m->np_host_open, 520)) {
        // Reached on frames where the dialog is not open. Clearing here keeps an old failure from
        // showing when the dialog is opened again.
        s_host_create_status[0] = '\0';
        return;
    }
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    colored(theme.text_muted, T("Lobby name"));
    ImGui::SetNextItemWidth(430);
    // InputText returns true on the frame the text changes, which clears the refusal. On other
    // frames the refusal is drawn under the field.
    if (ImGui::InputText("##host_lobby_name", m->np_lobby_title, sizeof m->np_lobby_title)) m->np_host_error[0] = '\0';
    else if (m->np_host_error[0]) np_dialogs::wrapped(theme.warn, m->np_host_error, 430);
    const bool type_shown = np && np->psx_link_available && np->psx_link_available(np->user);
    int kind = 0;
    if (type_shown) {
        kind = np->lobby_kind ? np->lobby_kind(np->user) : 0;
        colored(theme.text_muted, T("Lobby Type"));
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##host_lobby_kind", kind == 1 ? T("RAZ-Azuz — 2 consoles, 4 players")
                                                             : T("Standard — 1 console, 2 players"))) {
            if (ImGui::Selectable(T("Standard — 1 console, 2 players"), kind == 0) && np->set_lobby_kind)
                np->set_lobby_kind(np->user, 0);
            if (ImGui::Selectable(T("RAZ-Azuz — 2 consoles, 4 players"), kind == 1) && np->set_lobby_kind)
                np->set_lobby_kind(np->user, 1);
            ImGui::EndCombo();
        }
        // Read again because the combo above may just have changed it. The player count below then
        // matches the new type in the same frame: 4 for type 1, otherwise 2.
        kind = np->lobby_kind ? np->lobby_kind(np->user) : 0;
        if (kind == 1) {
            ImGui::SameLine();
            colored(theme.text_muted, T("P1/P2 on console A, P3/P4 on console B"));
        }
        m->np_host_max_players = kind == 1 ? 4 : 2;
    }
    const int h = launcher_model_netplay_room_max_players(m, m->np_lan_host);
    const int online_max = launcher_model_netplay_room_max_players(m, 0);
    const int n = std::min(h, 8);
    // Corrects a stored count that no longer fits, for instance after a switch from online to LAN.
    // With a limit of 4, a stored 6 becomes 4.
    m->np_host_max_players = std::min(std::clamp(m->np_host_max_players, 2, 8), h);
    colored(theme.text_muted, T("Max Players"));
    ImGui::SetNextItemWidth(140);
    // The size cannot be chosen when the lobby type decides it, or when the limit leaves nothing
    // above 2. The reason is drawn beside the field further down.
    const bool size_disabled = type_shown || h < 3;
    ImGui::BeginDisabled(size_disabled);
    char preview[8];
    std::snprintf(preview, sizeof preview, "%d", m->np_host_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int i = 2; h > 1 && i <= n; ++i) {
            char item[8];
            std::snprintf(item, sizeof item, "%d", i);
            if (ImGui::Selectable(item, i == m->np_host_max_players)) {
                m->np_host_max_players = i;
                if (np && np->set_max_players) {
                    const int r = np->set_max_players(np->user, i);
                    // A result of 0 or more replaces the rollback flag that np_host_create later
                    // passes to set_rollback. A negative result leaves the flag as it was.
                    if (r >= 0) m->np_room_flag = r != 0;
                }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // Shown when hosting online would seat more players than this LAN room. With a LAN limit of 2
    // and an online limit of 4, it names both numbers.
    if (m->np_lan_host && n < online_max && !type_shown) {
        ImGui::SameLine();
        ImGui::TextColored(vec(theme.text_muted), T("(LAN / Direct IP rooms are %d-player)"), n);
        ImGui::TextColored(vec(theme.text_muted), T("Host online for up to %d players."), online_max);
    } else if (size_disabled) {
        ImGui::SameLine();
        colored(theme.text_muted, kind == 1      ? T("(set by lobby type)")
                                  : type_shown ? T("(one console seats 2)")
                                               : T("(this game is 2-player)"));
    }
    if (!m->np_lan_host && np && np->spectators_allowed && np->set_spectators_allowed) {
        // The game holds this setting. The local copy is read afresh each frame, and a click
        // writes straight to the table, so nothing is kept in the model.
        bool allowed = np->spectators_allowed(np->user) != 0;
        if (ImGui::Checkbox(T("Allow Spectators"), &allowed)) np->set_spectators_allowed(np->user, allowed ? 1 : 0);
        ImGui::SameLine();
        ImGui::TextColored(vec(theme.text_muted), T("up to %d, on top of the players"), 4);
    }
    if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        colored(theme.text_muted, T("Advertised IP Address"));
        ImGui::TableNextColumn();
        colored(theme.text_muted, T("Port"));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        // With no address or just one there is nothing to pick, so the field is read-only text. It
        // may then show the "Unavailable" placeholder.
        if (m->np_host_address_count < 2) {
            ImGui::InputText("##host_ip", m->np_host_ip, sizeof m->np_host_ip, ImGuiInputTextFlags_ReadOnly);
        } else {
            // If the shown address is not in the list, the first entry is displayed as current,
            // but np_host_ip does not change until the player picks an entry.
            int current = 0;
            for (int i = 0; i < m->np_host_address_count; ++i)
                if (std::strcmp(m->np_host_addresses[i].address, m->np_host_ip) == 0) {
                    current = i;
                    break;
                }
            // `out` is a reference to an array, so sizeof gives its full 144 bytes. As a plain
            // pointer parameter it would give the size of a pointer and cut the label short.
            auto label = [&](int i, char (&out)[144]) {
                const LodrenLauncherCNetplayAddress &a = m->np_host_addresses[i];
                if (a.label[0]) std::snprintf(out, sizeof out, "%s (%s)", a.label, a.address);
                else std::snprintf(out, sizeof out, "%s", a.address);
            };
            char shown[144];
            label(current, shown);
            if (ImGui::BeginCombo("##host_ip", shown)) {
                for (int i = 0; i < m->np_host_address_count; ++i) {
                    char item[144];
                    label(i, item);
                    ImGui::PushID(i);
                    if (ImGui::Selectable(item, i == current)) {
                        put(m->np_host_ip, m->np_host_addresses[i].address);
                        // Both fields are set because np_refresh_host_ip looks at the preferred
                        // address first. If only np_host_ip changed, the next refresh would bring
                        // back the old choice.
                        put(m->np_preferred_ip, m->np_host_addresses[i].address);
                        np_save_network_settings(m);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        // The decimal filter also lets signs and dots through, so np_port_text_ok still has to
        // judge the text before Create Lobby is enabled.
        ImGui::InputText("##host_port", m->np_host_port, sizeof m->np_host_port, ImGuiInputTextFlags_CharsDecimal);
        // Saves once the field is left after a change, not on each keystroke. Half-typed ports are
        // therefore not written to disk while typing.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
        ImGui::EndTable();
    }
    colored(theme.text_muted, T("Password (optional)"));
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password, ImGuiInputTextFlags_Password);
    // The flag and the popup are closed together. Drawing goes on to the end of the dialog for
    // this frame, because EndPopup must still be reached.
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        m->np_host_open = 0;
        s_host_create_status[0] = '\0';
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!np_host_create_enabled(m));
    const bool create = ImGui::Button(T("Create Lobby"), ImVec2(150, 0));
    ImGui::EndDisabled();
    // Refers to the Create Lobby button, the last item drawn, so no widget may be added between
    // the two. The tooltip explains why the button is disabled when the disc is the cause.
    if (!launcher_model_netplay_disc_ok(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m->disc_message[0] ? m->disc_message : T("Mount the supported .cue dump for netplay."));
    // On success np_host_create has already cleared np_host_open, and the popup is closed here. On
    // failure the dialog stays and the next line draws the reason in the same frame.
    if (create && np_host_create(m)) ImGui::CloseCurrentPopup();
    if (s_host_create_status[0]) colored(theme.warn, s_host_create_status);
    ImGui::EndPopup();
}

// Refuses an empty or rejected name. When signed in, the name goes to the account, and
// np_player_name and the lobby title stay untouched. As a guest, it becomes np_player_name and may
// also rename the lobby. The model must not be null.
bool np_save_player_name(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!m->np_name_edit[0]) return false;
    if (np && np->name_rejected && np->name_rejected(np->user, m->np_name_edit)) {
        put(m->np_name_error, T("That name can't be used. Please pick another one."));
        return false;
    }
    if (np_dialogs::signed_in(np)) {
        // A nonzero result means the account refused the name, so the dialog stays open with the
        // reason.
        if (np->set_account_name && np->set_account_name(np->user, m->np_name_edit)) {
            put(m->np_name_error, T("That name can't be used. Please pick another one."));
            return false;
        }
        if (np->set_player_name) np->set_player_name(np->user, m->np_name_edit);
        m->np_name_open = 0;
        return true;
    }
    char old_title[96];
    // The default title is built from the old name before that name is replaced. Going from Fox to
    // Owl turns "Fox's Lobby" or an empty title into "Owl's Lobby", while a title the player chose
    // is kept.
    std::snprintf(old_title, sizeof old_title, "%s's Lobby", np_effective_name(m));
    const bool rewrite = !m->np_lobby_title[0] || std::strcmp(m->np_lobby_title, old_title) == 0;
    put(m->np_player_name, m->np_name_edit);
    if (rewrite) std::snprintf(m->np_lobby_title, sizeof m->np_lobby_title, "%s's Lobby", np_effective_name(m));
    if (np && np->set_player_name) np->set_player_name(np->user, m->np_player_name);
    m->np_name_open = 0;
    return true;
}

void draw_netplay_player_modal(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || !begin_flag_modal(T("Player Name"), m->np_name_open)) return;
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    // The sign-in part is shown only when the table offers sign-in. Otherwise the state reads as 0
    // and the dialog is just a name field.
    const bool block = np && np->signin_state && np->signin_available && np->signin_available(np->user);
    const int state = block ? np->signin_state(np->user) : 0;
    const char *label = T("Player name");
    if (block) {
        if (state == 2) {
            colored(theme.text_muted, T("Signed in as"));
            ImGui::SameLine(0, 6);
            const char *name = np->signin_name ? np->signin_name(np->user) : nullptr;
            char shown[128];
            emoji_display(name && name[0] ? name : T("Signed in"), shown, sizeof shown);
            colored(theme.good, shown);
            const char *handle = np->signin_handle ? np->signin_handle(np->user) : nullptr;
            if (handle && handle[0]) {
                ImGui::SameLine();
                ImGui::TextColored(vec(theme.text_muted), "@%s", handle);
            }
            if (ImGui::Button(T("Sign out"), ImVec2(120, 0))) {
                if (np->signout) np->signout(np->user);
                m->np_name_error[0] = '\0';
            }
            label = T("Display name (other players see this)");
        } else if (state == 1) {
            colored(theme.accent_alt, T("Waiting for Discord…"));
            np_dialogs::wrapped(theme.text_muted,
                                T("Finish signing in on the page that opened in your browser, then come back here."),
                                360);
        } else {
            np_dialogs::wrapped(theme.text_muted,
                                T("Sign in with Discord so your name is yours across sessions. Optional — you can "
                                  "play as a guest."),
                                360);
            if (ImGui::Button(T("Sign in with Discord"), ImVec2(200, 0)) && np->signin_start) {
                // Nonzero means the sign-in could not be started. The reason appears in the same
                // line as a refused name, under the name field.
                if (np->signin_start(np->user)) {
                    const char *error = np->signin_error ? np->signin_error(np->user) : nullptr;
                    put(m->np_name_error, error && error[0] ? error : T("Could not start the sign-in."));
                } else {
                    m->np_name_error[0] = '\0';
                }
            }
            // State 3 is a failed sign-in: its reason is drawn below the button, which stays
            // available for another try.
            if (state == 3) {
                const char *error = np->signin_error ? np->signin_error(np->user) : nullptr;
                if (error && error[0]) np_dialogs::wrapped(theme.warn, error, 360);
            }
        }
        ImGui::Separator();
    }
    colored(theme.text_muted, label);
    ImGui::SetNextItemWidth(320);
    // With this flag InputText reports the Enter key and no longer reports edits. That is why the
    // next step asks IsItemEdited whether to clear the error.
    const bool enter = ImGui::InputText("##player_name", m->np_name_edit, sizeof m->np_name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited()) m->np_name_error[0] = '\0';
    else if (m->np_name_error[0]) np_dialogs::wrapped(theme.warn, m->np_name_error, 320);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        put(m->np_name_edit, np_effective_name(m));
        // A player who still has no name cannot stay in netplay: Cancel then switches the launcher
        // to view 0 and resets np_name_opened_once. With a name, only the dialog closes.
        if (np_effective_name(m)[0]) {
            m->np_name_open = 0;
        } else {
            m->np_name_open = 0;
            m->np_name_opened_once = 0;
            launcher_model_set_view(m, 0);
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->np_name_edit[0]);
    const bool save = ImGui::Button(T("Save"), ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter does not go through the disabled Save button, so np_save_player_name has to refuse an
    // empty name itself.
    if ((save || enter) && np_save_player_name(m)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Draws two separate popups: the queue picker, opened by a flag in the model, and "Match found",
// which opens and closes with the game's match state. The second is handled on every call, even
// while the picker is closed.
void draw_netplay_automatch_modal(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (begin_flag_modal(T("Automatch"), m->np_automatch_open)) {
        np_dialogs::wrapped(theme.text,
                            T("Pick a queue. The server owns these settings for the whole match -- both players "
                              "agreed to them by queueing here, so neither side can change them once a pair is "
                              "found."),
                            420);
        const int n = np && np->queue_count ? np->queue_count(np->user) : 0;
        for (int i = 0; i < n && np->queue_get; ++i) {
            LodrenLauncherCNetplayQueue q{};
            // A queue that cannot be read is skipped, and the rest are still listed.
            if (!np->queue_get(np->user, i, &q)) continue;
            // The texts come from the game in fixed arrays, so each gets a terminator in its last
            // place before it is read as a string.
            q.id[sizeof q.id - 1] = q.label[sizeof q.label - 1] = '\0';
            q.description[sizeof q.description - 1] = q.release[sizeof q.release - 1] = '\0';
            // Two queues may carry the same label, and ImGui builds a button's id from its label.
            // The index keeps them apart.
            ImGui::PushID(i);
            if (ImGui::Button(q.label[0] ? q.label : q.id, ImVec2(280, 34))) {
                // The picker closes whether or not joining worked; np_automatch_queue puts a
                // refusal on the status line.
                np_automatch_queue(m, q.id);
                m->np_automatch_open = 0;
                ImGui::CloseCurrentPopup();
            }
            if (q.description[0]) colored(theme.text_muted, q.description);
            if (q.release[0]) ImGui::TextColored(vec(theme.text_muted), T("Release %s"), q.release);
            ImGui::PopID();
        }
        if (n <= 0) colored(theme.warn, T("This server has no automatch queues."));
        if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
            m->np_automatch_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // Match found follows the game's match state alone.
    const int state = np && np->match_state ? np->match_state(np->user) : 0;
    // State 2 is a match waiting for the player's answer and state 3 one already accepted here.
    // Any other state, or a missing callback, means there is no match, and an open popup is
    // closed.
    if (state != 2 && state != 3) {
        m->np_match_shown = 0;
        if (ImGui::IsPopupOpen(T("Match found"))) {
            // CloseCurrentPopup acts on the popup being drawn, so the modal has to be begun once
            // more just to close it.
            if (ImGui::BeginPopupModal(T("Match found"))) {
                ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
        }
        return;
    }
    // Opens the popup once per match. The step from state 2 to 3 keeps the same popup, and
    // np_match_shown is reset above when the match ends, so the next match opens it again.
    if (!m->np_match_shown) {
        m->np_match_shown = 1;
        ImGui::OpenPopup(T("Match found"));
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(T("Match found"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    LodrenLauncherCNetplayMatch match{};
    // `np` cannot be null here, since a state of 2 or 3 can only have come from the table. Without
    // a record the popup still works, with general wording instead of the opponent's details.
    const bool record = np->match_get && np->match_get(np->user, &match);
    match.opponent[sizeof match.opponent - 1] = match.handle[sizeof match.handle - 1] = '\0';
    match.country[sizeof match.country - 1] = match.queue[sizeof match.queue - 1] = '\0';
    if (record) {
        np_draw_country_flag(theme, match.country);
        char name[96];
        emoji_display(match.opponent[0] ? match.opponent : T("Opponent"), name, sizeof name);
        ImGui::TextUnformatted(name);
        if (match.handle[0]) {
            ImGui::SameLine();
            ImGui::TextColored(vec(theme.text_muted), "@%s", match.handle);
        }
        if (match.queue[0]) ImGui::TextColored(vec(theme.text_muted), T("Queue: %s"), match.queue);
        if (match.latency_ms < 0) colored(theme.text_muted, T("Estimated latency: unknown"));
        else ImGui::TextColored(vec(theme.text_muted), T("Estimated latency: ~%d ms"), match.latency_ms);
    } else {
        ImGui::TextUnformatted(T("An opponent is ready."));
    }
    // After accepting there are no buttons, so the answer cannot be given twice. The popup then
    // waits for the game's state to change.
    if (state == 3) {
        char name[96];
        emoji_display(record && match.opponent[0] ? match.opponent : T("the other player"), name, sizeof name);
        ImGui::TextColored(vec(theme.accent_alt), T("Waiting for %s to accept..."), name);
        colored(theme.text_muted, T("If they decline you go back to the front of the queue, not the back."));
    } else {
        if (record)
            ImGui::TextColored(vec(match.seconds_left > 5 ? theme.text : theme.warn), T("Auto-declines in %ds"),
                               match.seconds_left);
        // The answer goes to the game as 1 or 0 and nothing is closed here. The popup follows on a
        // later frame, when match_state changes.
        if (ImGui::Button(T("Accept"), ImVec2(140, 34)) && np->answer_match) np->answer_match(np->user, 1);
        ImGui::SameLine();
        if (ImGui::Button(T("Decline"), ImVec2(140, 34)) && np->answer_match) np->answer_match(np->user, 0);
        colored(theme.text_muted, T("Declining or letting this lapse puts you on a short queue cooldown."));
    }
    ImGui::EndPopup();
}

// The reason a stored index stands for; out of range reads as the first.
int np_report_reason_index(int index) { return index < 0 || index > 6 ? 0 : index; }
// Any index is accepted, since it passes through np_report_reason_index first. The label is
// untranslated, so the caller applies T.
const char *np_report_reason_label(int index) { return np_dialogs::kReasons[np_report_reason_index(index)].label; }

// Sends the message id, the reason's code and the note. A nonzero result keeps the dialog open
// with an error, so the player can try again without retyping. Success closes it and reports on
// the status line.
bool np_send_report(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np || !np->report_message || !m->np_report_message_id[0]) return false;
    // The callback takes a list of message ids with its length; this dialog reports a single
    // message.
    const char *ids[] = {m->np_report_message_id};
    const int reason = np_report_reason_index(m->np_report_reason);
    if (np->report_message(np->user, ids, 1, np_dialogs::kReasons[reason].code, m->np_report_note)) {
        put(m->np_report_error, T("Could not send the report. Are you still connected?"));
        return false;
    }
    m->np_report_open = 0;
    put(m->np_status, T("Report sent to the moderation queue."));
    return true;
}

void draw_netplay_report_modal(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || !begin_flag_modal(T("Report Message"), m->np_report_open, 520)) return;
    colored(theme.text_muted, T("Reporting a message from"));
    ImGui::SameLine(0, 5);
    char name[96];
    emoji_display(m->np_report_name, name, sizeof name);
    ImGui::TextUnformatted(name);
    // Brings a stored index outside 0 to 6 back to 0 before drawing, so the combo's preview and
    // its highlighted row agree.
    m->np_report_reason = np_report_reason_index(m->np_report_reason);
    colored(theme.text_muted, T("Reason"));
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", T(np_report_reason_label(m->np_report_reason)))) {
        for (int i = 0; i < 7; ++i)
            if (ImGui::Selectable(T(np_dialogs::kReasons[i].label), i == m->np_report_reason)) m->np_report_reason = i;
        ImGui::EndCombo();
    }
    colored(theme.text_muted, T("Anything to add (optional)"));
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", T("What happened, in a sentence"), m->np_report_note,
                             sizeof m->np_report_note);
    np_dialogs::wrapped(theme.text_muted,
                        T("The server already has the message and records its own copy, along with a little of the "
                          "conversation around it. Nothing is sent from here except the reason and your note."),
                        460);
    if (m->np_report_error[0]) colored(theme.warn, m->np_report_error);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        m->np_report_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    // The same conditions under which np_send_report returns false without a message, so a button
    // that can be pressed always leads to a visible result.
    ImGui::BeginDisabled(!(np && np->report_message && m->np_report_message_id[0]));
    const bool send = ImGui::Button(T("Send Report"), ImVec2(150, 0));
    ImGui::EndDisabled();
    // np_send_report clears np_report_open itself on success, and the popup is closed here. After
    // a failure, the error line is drawn from the next frame on.
    if (send && np_send_report(m)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
