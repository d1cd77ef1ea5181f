// The lobby room's settings dialog: the room's addresses and the match
// settings the host sends to the lobby; a guest sees the host's choices.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher_lobby.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

using namespace launcher_view;

// While false, the next frame of the host's dialog loads the match settings from the room and then
// sets it. Once true, the host's edits are no longer overwritten by such a read. Guests ignore it.
bool g_lobby_settings_synced = false;

namespace lobby_settings {

// The text names the Port, Public IP Address and LAN IP Address fields that draw_lobby_room_panel
// puts above the help button, so keep the labels in step.
constexpr const char *kPublicIpHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n"
    "1. On your router, forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP "
    "Address.\n"
    "2. Remote friends Join Direct with your Public IP and that Port.\n"
    "3. Players on your local network can keep using the LAN IP Address.\n\n"
    "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";

constexpr const char *kManualDelayTip =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\n"
    "On: use the frame value to the right for every player.";

// What the start really computes (lobby_auto_input_delay).
constexpr const char *kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\n"
    "With rollback (Disable Rollback off), auto D from max peer RTT (§59/§60 WAN-aware):\n"
    "  0–50 ms → 4, 50–80 → 5, 80–120 → 7,\n"
    "  120–160 → 8, 160–200 → 9, 200+ → 10.\n\n"
    "With delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n"
    "  D = ceil(RTT_ms / 33) + 3  (4 at 0 ms, max 20)\n\n"
    "Too low stalls when packets arrive late. Too high adds input lag for everyone.";

// The lock it mentions is applied in match_settings, which disables the whole row when rollback is
// off.
constexpr const char *kManualPredictionTip =
    "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value to "
    "the right.\n\n"
    "Locked when Disable Rollback is on (delay-sync).";

// What the start really computes (lobby_auto_input_prediction).
constexpr const char *kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
    "Tip: prediction should be 4 + delay.\n\n"
    "Auto (checkbox off): P = min(max(D, 2) + 4, 16).\n"
    "Manual: keep the same relationship unless you are deliberately tuning.\n\n"
    "Outside this window the fast peer freezes until the buffer refills; sustained freezes raise delay.";

constexpr const char *kMultitapTip =
    "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = "
    "faithful digital taps. Peers apply the host setting at launch.";

// Tooltips here wait for the normal hover delay and show on disabled items.
void tooltip(const char *text) {
    // The test refers to the last submitted item, so this must be called directly after the widget
    // it explains.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360.0f);
    // The text is printed unformatted, so a percent sign in a help string stays literal.
    ImGui::TextUnformatted(T(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Draws a square button as high as a normal input field, with the help shown on hover. The press
// is returned, but the callers here use only the tooltip.
bool help_button(const char *id, const char *text) {
    const float side = ImGui::GetFrameHeight();
    const bool pressed = ImGui::Button(id, ImVec2(side, side));
    tooltip(text);
    return pressed;
}

// Asks once for the public address and stores either the answer or a placeholder, so the field is
// never left blank by a failed call.
void fetch_public_address(LauncherModel *m, const LodrenLauncherCNetplayCallbacks *np) {
    // Set before the call, so a failure is remembered too and the panel does not ask again on
    // every frame.
    m->np_public_address_fetched = 1;
    char address[64] = {};
    if (np && np->public_address && np->public_address(np->user, address, int32_t(sizeof address)) && address[0]) {
        // Guarantees a terminator even if the callback filled the buffer to its last byte.
        address[sizeof address - 1] = '\0';
        put(m->np_public_address, address);
    } else {
        put(m->np_public_address, "Unavailable");
    }
}

// A frame field editing one of the model's frame counts: every change and
// every end of editing clamps, stores and sends.
void frames_field(const char *id, int32_t *value, int low, int high, void (*send)(void *, int32_t), void *user) {
    ImGui::SetNextItemWidth(140);
    // The field edits a copy, so a value out of range never reaches the model or the room. Typing
    // 25 into a field limited to 2 to 20 stores and sends 20.
    int v = *value;
    const bool changed = ImGui::InputInt(id, &v, 1);
    // Catches the end of an edit as well, in case the last change was not reported by the field
    // itself.
    const bool ended = ImGui::IsItemDeactivatedAfterEdit();
    if (!changed && !ended) return;
    *value = std::clamp(v, low, high);
    if (send) send(user, *value);
}

// "Manual ..." with "(frames)", its switch, the frame field it unlocks and
// the help button.
struct FramesRow {
    // The rows are filled by position in match_settings, so the order of these members must not
    // change without the initialisers.
    const char *label, *manual_id, *manual_tip, *field_id, *help_id, *help;
    // Both pointers lead into the model, so the row's widgets write the settings directly.
    uint8_t *manual;
    int32_t *value;
    int low, high;
    // May be null, in which case the value is stored but not sent.
    void (*send)(void *, int32_t);
};

// Draws one row of settings. Only the frame count is sent to the room; the manual switch is just
// stored in the model.
void frames_row(const LauncherTheme &theme, const FramesRow &row, bool enabled, void *user) {
    ImGui::TextUnformatted(T(row.label));
    ImGui::SameLine();
    colored(theme.text_muted, T("(frames)"));
    ImGui::BeginDisabled(!enabled);
    bool manual = *row.manual != 0;
    if (ImGui::Checkbox(row.manual_id, &manual)) *row.manual = manual;
    tooltip(row.manual_tip);
    ImGui::SameLine();
    // Nested inside the outer disabled block, so the field needs both an enabled row and the
    // manual switch. The switch is read after the checkbox, so ticking it unlocks the field in the
    // same frame.
    ImGui::BeginDisabled(!*row.manual);
    frames_field(row.field_id, row.value, row.low, row.high, row.send, user);
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Drawn after both disabled blocks have ended, so the help button of a locked row is not
    // greyed out by them.
    help_button(row.help_id, row.help);
}

// Lists the connection types offered by the netplay table. Nothing is drawn if the list is empty
// or either getter is absent.
void connection_type_combo(const LodrenLauncherCNetplayCallbacks *np) {
    void *u = np->user;
    const int count = np->connection_type_count ? np->connection_type_count(u) : 0;
    if (count <= 0 || !np->connection_type_get || !np->connection_type) return;
    const int current = np->connection_type(u);
    const char *preview = nullptr;
    // The current type is an ID, not a list index, so the list is searched for its label. The
    // search stops at the first match, and without one the combo says the type is unsupported.
    for (int i = 0; i < count && !preview; ++i) {
        int32_t id = -1;
        const char *label = np->connection_type_get(u, i, &id);
        if (label && id == current) preview = label;
    }
    if (!ImGui::BeginCombo(T("Connection type"), preview ? preview : T("Unsupported connection type"))) return;
    for (int i = 0; i < count; ++i) {
        int32_t id = -1;
        const char *label = np->connection_type_get(u, i, &id);
        if (!label) continue;
        // The index keeps entries with the same label apart.
        ImGui::PushID(i);
        // Sends the entry's ID, which may differ from its position in the list.
        if (ImGui::Selectable(label, id == current) && np->set_connection_type) np->set_connection_type(u, id);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void match_settings(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                    bool local_is_host) {
    void *u = np->user;
    gap(14);
    colored(theme.accent, T("MATCH SETTINGS"));
    if (!local_is_host) {
        ImGui::SameLine(0, 0);
        colored(theme.text_muted, T(" (set by the host)"));
    }
    // A guest follows the host every frame; the host's own edits stand once
    // the dialog has read the room.
    if (!local_is_host || !g_lobby_settings_synced) {
        lobby_read_match_settings(m, np);
        if (local_is_host) g_lobby_settings_synced = true;
    }
    // Guests see every setting greyed out; this block also covers the combo and the multitap
    // checkbox.
    ImGui::BeginDisabled(!local_is_host);
    connection_type_combo(np);

    // The limits 2 and 20 must match the clamp in lobby_read_match_settings, or a value accepted
    // here would change on the next read.
    frames_row(theme,
               {"Manual Input Delay", "##manual_input_delay", kManualDelayTip, "##lobby_input_delay",
                "?##input_delay_help", kDelayHelp, &m->np_manual_delay, &m->np_input_delay, 2, 20, np->set_input_delay},
               true, u);
    // Prediction only means something with rollback.
    frames_row(theme,
               {"Manual Input Prediction", "##manual_input_prediction", kManualPredictionTip,
                "##lobby_input_prediction", "?##input_prediction_help", kPredictionHelp, &m->np_manual_prediction,
                &m->np_input_prediction, 2, 16, np->set_input_prediction},
               m->np_rollback != 0, u);

    if (launcher_model_multitap_analog_available(m)) {
        // The room's value takes precedence over the saved setting when the table can report it. A
        // change is written to both.
        bool on = np->multitap_analog ? np->multitap_analog(u) != 0 : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox(T("Multitap analog (hack)"), &on)) {
            m->settings.multitap_analog = on ? 1 : 0;
            if (np->set_multitap_analog) np->set_multitap_analog(u, on ? 1 : 0);
        }
        tooltip(kMultitapTip);
    }
    ImGui::EndDisabled();
}

}  // namespace lobby_settings

// Splits at the last colon, so a host that contains colons itself stays whole: a:b:9000 gives a:b
// and 9000. Without a colon the port is 7777, and a null address gives an empty host with that
// port.
void lobby_split_room_address(const char *address, std::string *host, std::string *port) {
    const std::string a = address ? address : "";
    const std::size_t colon = a.rfind(':');
    if (colon == std::string::npos) {
        *host = a;
        *port = "7777";
    } else {
        *host = a.substr(0, colon);
        *port = a.substr(colon + 1);
    }
}

// Shows text in a read-only input so that it can be selected and copied, which a plain label does
// not allow.
void np_copyable_readonly_input(const char *id, const char *text, std::size_t size, const LauncherTheme &theme) {
    // InputText wants a writable buffer, so one is built for each call. At least one byte is
    // needed for the terminator. Longer text is cut: a size of 16 keeps 15 characters.
    std::vector<char> buffer(std::max<std::size_t>(size, 1), '\0');
    std::snprintf(buffer.data(), buffer.size(), "%s", text ? text : "");
    const float *c = theme.control;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    // Darkens the field to 65 percent of the control colour and keeps its alpha, which sets it
    // apart from fields that can be edited.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(c[0] * 0.65f, c[1] * 0.65f, c[2] * 0.65f, c[3]));
    ImGui::InputText(id, buffer.data(), buffer.size(), ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(2);
}

// Shows how to reach the room. A LAN lobby lists local address, port and public address; any other
// lobby names its server and, if there is one, the match relay.
void draw_lobby_room_panel(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np) {
    colored(theme.accent, T("ROOM"));
    const float width = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    if (m->np_in_lan_lobby) {
        std::string host, port;
        lobby_split_room_address(m->np_lan_lobby_address, &host, &port);
        if (!m->np_public_address_fetched) lobby_settings::fetch_public_address(m, np);
        colored(theme.text_muted, T("LAN IP Address"));
        // The port column is the last 96 pixels. At a width of 400 the address field takes 296, a
        // gap of 8 follows and the port starts at 304.
        ImGui::SameLine(left + width - 96.0f);
        colored(theme.text_muted, T("Port"));
        ImGui::SetNextItemWidth(width - 104.0f);
        np_copyable_readonly_input("##lobby_ip", host.c_str(), 64, theme);
        ImGui::SameLine(left + width - 96.0f);
        ImGui::SetNextItemWidth(96.0f);
        np_copyable_readonly_input("##lobby_port", port.c_str(), 16, theme);
        colored(theme.text_muted, T("Public IP Address"));
        const ImGuiStyle &style = ImGui::GetStyle();
        // Leaves exactly the room for the square help button and the spacing before it.
        ImGui::SetNextItemWidth(width - ImGui::GetFrameHeight() - style.ItemSpacing.x);
        np_copyable_readonly_input("##lobby_public_ip", m->np_public_address, sizeof m->np_public_address, theme);
        ImGui::SameLine();
        lobby_settings::help_button("?##lobby_public_ip_help", lobby_settings::kPublicIpHelp);
        return;
    }
    const char *server = np && np->lobby_server ? np->lobby_server(np->user) : nullptr;
    // Falls back from the server the table reports to the address in the model, and then to a
    // generic label.
    if (!server || !*server) server = m->np_lobby_text[0] ? m->np_lobby_text : "lobby server";
    colored(theme.text_muted, T("Lobby Server"));
    ImGui::SetNextItemWidth(width);
    np_copyable_readonly_input("##lobby_server", server, 256, theme);
    // Cleared first, so that text from an earlier frame does not survive a call that fails or
    // writes nothing.
    m->np_relay_text[0] = '\0';
    if (np && np->relay_info && np->relay_info(np->user, m->np_relay_text, int32_t(sizeof m->np_relay_text))) {
        m->np_relay_text[sizeof m->np_relay_text - 1] = '\0';
        if (m->np_relay_text[0]) {
            colored(theme.text_muted, T("Match Relay"));
            ImGui::PushTextWrapPos(left + width);
            ImGui::TextWrapped("%s", m->np_relay_text);
            ImGui::PopTextWrapPos();
        }
    }
}

// Copies the room's delay, prediction and rollback state into the model. A missing table or
// callback leaves that value as it was.
void lobby_read_match_settings(LauncherModel *m, const LodrenLauncherCNetplayCallbacks *np) {
    void *u = np ? np->user : nullptr;
    if (np && np->input_delay) m->np_input_delay = np->input_delay(u);
    if (np && np->input_prediction) m->np_input_prediction = np->input_prediction(u);
    if (np && np->rollback_enabled) m->np_rollback = np->rollback_enabled(u) != 0;
    // The clamps run even when nothing was read, so the model leaves here within the limits that
    // the fields use.
    m->np_input_delay = std::clamp(m->np_input_delay, 2, 20);
    m->np_input_prediction = std::clamp(m->np_input_prediction, 2, 16);
}

// Shows the dialog while the model's open flag is set. The host's match settings can be edited
// here, a guest's are read-only.
void draw_lobby_settings_dialog(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                                bool local_is_host) {
    bool dismissed = false;
    if (!lobby_begin_dialog("Lobby Settings", m->np_lobby_settings_open, m->np_lobby_settings_open, &dismissed, 520)) {
        // The flag is passed in again on the next frame, so a dismissal has to be recorded in it.
        if (dismissed) m->np_lobby_settings_open = 0;
        return;
    }
    draw_lobby_room_panel(m, theme, np);
    lobby_settings::match_settings(m, theme, np, local_is_host);
    if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
        // Both steps are needed: the flag holds the wish to have the dialog open, and
        // CloseCurrentPopup closes the popup that is on screen now.
        m->np_lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    // Reached only when lobby_begin_dialog returned true, since EndPopup must pair with a popup
    // that has begun.
    ImGui::EndPopup();
}
