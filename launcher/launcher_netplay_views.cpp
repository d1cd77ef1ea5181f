// The netplay mode page, the lobby browser and the dashboard's identity panel.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_emoji.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "lodren_moderation.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

using namespace launcher_view;

// The text box edits settings.netplay_name in place, so each keystroke changes the model directly
// and no apply step follows. Passing the buffer's size keeps ImGui's writes inside it.
void panel_identity_draw(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    // Zero size with AutoResizeY makes the child as tall as its contents, so it grows when the
    // note below is shown. EndChild has to run whatever BeginChild returns.
    ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked(T("ONLINE"));
    ImGui::TextUnformatted(T("Player name"));
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.netplay_name,
                             sizeof m->settings.netplay_name);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          T("The name other players see online (the console nickname). Leave empty for the default."));
    // The note is optional, and both null and empty text skip it together with its gap.
    if (m->identity_note && m->identity_note[0]) {
        gap(4);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
        ImGui::TextWrapped("%s", m->identity_note);
        ImGui::PopStyleColor();
    }
    ImGui::EndChild();
}

namespace np_views {

// ImGui time at which the mode page first saw sign-in state 1, or 0.0 while no wait is being
// timed. It has to outlive a frame because the page is redrawn from scratch each time.
double s_quiet_signin_since = 0.0;

// "Your display" when the game offers more than one local view.
void shared_header(LauncherModel *m) {
    // With a single layout there is nothing to choose, so no control is drawn and the stored
    // setting is left as it is.
    if (m->display_layout_count <= 1 || !m->display_layout_names) return;
    int &index = m->settings.display_layout;
    // The setting may have been stored when more layouts were offered. It is corrected in the
    // model before it is used as an index: a stored 3 with two layouts becomes 0.
    if (index < 0 || index >= m->display_layout_count) index = 0;
    ImGui::SetNextItemWidth(200);
    const char *preview = m->display_layout_names[index] ? m->display_layout_names[index] : "";
    if (ImGui::BeginCombo(T("Your display##netplay_view"), preview)) {
        for (int i = 0; i < m->display_layout_count; ++i) {
            const char *name = m->display_layout_names[i] ? m->display_layout_names[i] : "";
            // The index keeps entries apart for ImGui even if two layouts share a name or have an
            // empty one.
            ImGui::PushID(i);
            if (ImGui::Selectable(name, i == index)) index = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Only changes your view. Other players can use a different size."));
}

// Moves the cursor down by half the spare height, so 16-pixel text in a 32-pixel row starts 8
// pixels lower. The move is relative, so it should run once per cell, just before the text.
void text_centred_in_row(float row_h) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
}

}  // namespace np_views

// An invisible button handles the click and focus, and the card is then painted over its area
// through the draw list. Returns true only on the frame of the click. The card is 150 pixels high
// and the cursor ends 164 below its top, which leaves a 14-pixel gap.
bool np_mode_card(const LauncherTheme &theme, const char *id, const char *title, const char *text, float width,
                  bool accent) {
    // Both positions are needed: the draw list works in screen coordinates, while SetCursorPos at
    // the end takes window coordinates.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 local = ImGui::GetCursorPos();
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
    // Focus counts as well as hover, so a card reached by keyboard or gamepad is highlighted too.
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImVec2 bottom(top.x + width, top.y + 150);
    draw->AddRectFilled(top, bottom, ImGui::GetColorU32(vec(lit ? theme.surface_inset : theme.surface)), 10);
    draw->AddRect(top, bottom,
                  ImGui::GetColorU32(vec(lit ? (accent ? theme.accent : theme.focus) : theme.border)), 10, 0,
                  lit ? 2.0f : 1.0f);
    draw->AddText(ImVec2(top.x + 20, top.y + 18), ImGui::GetColorU32(vec(accent ? theme.accent_alt : theme.text)),
                  title);
    // A null font and zero size select the current font and size. The text starts 20 pixels in and
    // wraps 48 short of the right edge, so a 420-pixel card wraps at 352.
    draw->AddText(nullptr, 0.0f, ImVec2(top.x + 20, top.y + 50), ImGui::GetColorU32(vec(theme.text_muted)), text,
                  nullptr, width - 48 - 20);
    ImGui::PopID();
    ImGui::SetCursorPos(ImVec2(local.x, local.y + 164));
    return clicked;
}

// Picks the mode that draw_netplay later acts on. A choice stores np_mode, clears
// netplay_lobby_started so the lobby setup runs again, and switches to view 3; an online choice
// that still needs sign-in goes to view 9 instead. The callback table may be null here, and the
// page still draws.
void draw_netplay_mode_page(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    np_views::shared_header(m);
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    // Polling comes first so that the sign-in state read further down is current for this frame.
    if (np && np->poll) np->poll(np->user);
    colored(theme.accent_alt, T("NETPLAY"));
    const float wrap = std::min(760.0f, ImGui::GetContentRegionAvail().x);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    colored(theme.text_muted, T("How do you want to play? You can change this any time by coming back here."));
    ImGui::PopTextWrapPos();
    gap(18);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Wide windows get fixed cards; narrower ones share the space. With 800 available each card is
    // 385, and two cards plus the 24-pixel gap take 794.
    const float w = avail > 900 ? 420.0f : (avail - 30) * 0.5f;
    // Drawing a card moves the cursor, so the starting point is kept to place the second card
    // beside the first and the status line beneath both.
    const ImVec2 cards = ImGui::GetCursorPos();
    if (np_mode_card(theme, "lan", T("LAN / Direct IP"),
                     T("Play with someone on your network, or connect straight to an address they give you. No "
                       "account, no lobby server."),
                     w, false)) {
        m->netplay_lobby_started = 0;
        m->np_status[0] = '\0';
        m->np_mode = 1;
        launcher_model_set_view(m, 3);
    }
    // True only if the table exists and sign-in is both implemented and reported as available.
    // Later code relies on this: once offered is true, np can be used without another null check.
    const bool offered = np && np->signin_start && np->signin_available && np->signin_available(np->user) != 0;
    const int state = offered && np->signin_state ? np->signin_state(np->user) : 0;
    const double now = ImGui::GetTime();
    bool enabled = true, still_checking = false;
    const char *discord = T("Find players on the lobby server. Sign in with Discord so your name is yours across "
                            "sessions.");
    const char *text = discord;
    // A saved sign-in being checked holds the online card back for at most five seconds. If state
    // 1 is first seen at 12.0, the card is disabled until 17.0, then enabled again with its normal
    // text while the check goes on.
    if (offered && state == 1) {
        if (np_views::s_quiet_signin_since == 0.0) np_views::s_quiet_signin_since = now;
        still_checking = now - np_views::s_quiet_signin_since >= 5.0;
        if (!still_checking) {
            enabled = false;
            text = T("Checking your saved sign-in…");
        }
    } else {
        // Leaving state 1 clears the timer, so a later check gets its own full five seconds.
        np_views::s_quiet_signin_since = 0.0;
        if (!offered)
            text = T("Find players on the lobby server. This server does not offer sign-in, so you will play as a "
                     "guest.");
    }
    ImGui::SetCursorPos(ImVec2(cards.x + w + 24, cards.y));
    ImGui::BeginDisabled(!enabled);
    const bool online = np_mode_card(theme, "online", T("Online Netplay"), text, w, true);
    ImGui::EndDisabled();
    if (online && enabled) {
        // Without sign-in on offer the player goes straight on as a guest. Otherwise only state 2
        // passes, read afresh here, and any other state leads to view 9.
        if (!offered || (np->signin_state && np->signin_state(np->user) == 2)) {
            m->np_mode = 2;
            m->netplay_lobby_started = 0;
            // draw_netplay looks for a status that starts with "Connecting" to tell a pending
            // attempt from other messages.
            put(m->np_status, T("Connecting to lobby server…"));
            launcher_model_set_view(m, 3);
        } else {
            launcher_model_set_view(m, 9);
        }
    }
    ImGui::SetCursorPos(ImVec2(cards.x, cards.y + 190));
    // An empty item makes ImGui count the moved cursor position in the window's extent, even when
    // the function returns on the next line.
    ImGui::Dummy(ImVec2(0, 0));
    if (!offered) return;
    if (state == 2) {
        colored(theme.text_muted, T("Signed in as"));
        ImGui::SameLine(0, 6);
        char name[128];
        emoji_display(np->signin_name ? np->signin_name(np->user) : "", name, sizeof name);
        colored(theme.good, name);
    } else if (state == 1) {
        colored(theme.text_muted, still_checking
                                      ? T("Still checking your saved sign-in — you can continue as a guest.")
                                      : T("Checking your saved sign-in…"));
    } else if (state == 3) {
        const char *error = np->signin_error ? np->signin_error(np->user) : nullptr;
        // The dash appears only when there is error text to follow it. An error of "expired" reads
        // "Not signed in — expired". A translation of the format has to keep both %s in place.
        const bool has = error && error[0];
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 760);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
        ImGui::TextWrapped(T("Not signed in%s%s"), has ? " — " : "", has ? error : "");
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
    }
}

namespace np_views {

// Fills the five cells in the column order that draw_netplay sets up. The index i is the one used
// with lobby_get, and it is also what selection and np_join_row receive, so it must not be
// renumbered when rows are skipped.
void lobby_row(LauncherModel *m, const LauncherTheme &theme, int i, const LodrenLauncherCNetplayLobby &row) {
    constexpr float kRowH = 32;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowH);
    ImGui::TableNextColumn();
    ImGui::PushID(i);
    const ImVec2 start = ImGui::GetCursorPos();
    // The selectable spans the whole row and is submitted first, then the cursor returns to draw
    // the cell contents over it. AllowOverlap lets the Join button in the last column still
    // receive its own clicks.
    if (ImGui::Selectable("##lobby_row", m->np_selected_lobby == i,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                              ImGuiSelectableFlags_AllowOverlap,
                          ImVec2(0, kRowH))) {
        m->np_selected_lobby = i;
        m->np_status[0] = '\0';
        // A double-click joins like the Join button, so it checks the disc as well.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_row(m, i);
    }
    ImGui::SetCursorPos(start);
    text_centred_in_row(kRowH);
    np_draw_country_flag(theme, row.country);
    const char *tags = row.kind == 1 && row.locked ? "  [RAZ-Azuz] [locked]"
                       : row.kind == 1            ? "  [RAZ-Azuz]"
                       : row.locked               ? "  [locked]"
                                                  : "";
    char name[160];
    emoji_display(row.name[0] ? row.name : "Unnamed lobby", name, sizeof name);
    char label[96];
    std::snprintf(label, sizeof label, "%s%s", name, tags);
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    text_centred_in_row(kRowH);
    ImGui::Text("%d/%d", row.players, row.max_players);
    ImGui::TableNextColumn();
    text_centred_in_row(kRowH);
    // Seats are shown only if spectators are allowed and at least one seat exists, for example
    // 1/4. Either condition failing shows "No".
    if (row.spectators_allowed && row.spectator_seats > 0) ImGui::Text("%d/%d", row.spectators_present, row.spectator_seats);
    else colored(theme.text_muted, T("No"));
    ImGui::TableNextColumn();
    text_centred_in_row(kRowH);
    // A negative latency has no number to show and becomes a dash. An estimated 45 is written "~45
    // ms" in muted text, a measured one "45 ms".
    if (row.latency_ms < 0) colored(theme.text_muted, "—");
    else if (row.latency_estimated) ImGui::TextColored(vec(theme.text_muted), "~%d ms", row.latency_ms);
    else ImGui::Text("%d ms", row.latency_ms);
    ImGui::TableNextColumn();
    const float cell = ImGui::GetContentRegionAvail().x;
    // Centres the 64 by 24 button: a cell 80 wide gives 8 pixels on each side, and 4 above fits
    // the 32-pixel row. The max keeps the button from moving left out of a narrower cell.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (cell - 64) * 0.5f), ImGui::GetCursorPosY() + 4));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, (24 - ImGui::GetTextLineHeight()) * 0.5f));
    ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(m));
    if (ImGui::Button(T("Join"), ImVec2(64, 24))) np_join_row(m, i);
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// Calls online_count and online_get without testing them, so the caller must have done so, as
// draw_netplay does through its side flag.
void players_online(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np, float h) {
    begin_container("netplay_online", ImVec2(300, h), ImGuiChildFlags_None);
    colored(theme.accent_alt, T("PLAYERS ONLINE"));
    const int count = np->online_count(np->user);
    ImGui::SameLine();
    ImGui::TextColored(vec(theme.text_muted), "%d", count);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Players on the lobby server for this game."));
    if (count < 1) {
        colored(theme.text_muted, T("Nobody else is online for this game."));
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
        if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
            ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
            for (int i = 0; i < count; ++i) {
                LodrenLauncherCNetplayPlayer p{};
                if (!np->online_get(np->user, i, &p)) continue;
                // The entry comes from a callback as fixed-size arrays. Forcing a terminator into
                // each lets the code below treat them as C strings even if one was filled
                // completely.
                p.name[sizeof p.name - 1] = p.account_id[sizeof p.account_id - 1] = '\0';
                p.country[sizeof p.country - 1] = p.lobby_name[sizeof p.lobby_name - 1] = '\0';
                // Blocked players are left out, but the local player is checked first and is never
                // hidden. Skipping has to happen before PushID, or the ID stack would be left
                // unbalanced.
                if (!p.is_local && lodren_moderation_is_blocked(p.account_id)) continue;
                ImGui::PushID(i);
                ImGui::TableNextRow(ImGuiTableRowFlags_None, 26);
                ImGui::TableNextColumn();
                np_draw_country_flag(theme, p.country);
                char name[96];
                emoji_display(p.name[0] ? p.name : "Player", name, sizeof name);
                if (p.is_local) {
                    colored(theme.accent_alt, name);
                    ImGui::SameLine(0, 4);
                    colored(theme.text_muted, T("(you)"));
                } else {
                    ImGui::TextUnformatted(name);
                    np_player_menu(m, theme, p.account_id, p.name, nullptr);
                    // Unlike blocked players, ignored ones stay in the list and are only marked.
                    if (lodren_moderation_is_ignored(p.account_id)) {
                        ImGui::SameLine();
                        colored(theme.text_muted, T("(ignored)"));
                    }
                }
                ImGui::TableNextColumn();
                if (p.in_lobby) {
                    if (p.hosting) colored(theme.good, T("Hosting"));
                    else colored(theme.text, T("In lobby"));
                    // The hover test refers to the label drawn just above, so the lobby's name
                    // appears over either "Hosting" or "In lobby".
                    if (p.lobby_name[0] && ImGui::IsItemHovered()) {
                        char lobby[96];
                        emoji_display(p.lobby_name, lobby, sizeof lobby);
                        ImGui::SetTooltip("%s", lobby);
                    }
                } else {
                    colored(theme.text_muted, T("Browsing"));
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    // begin_container leaves a child and a pushed style colour open, and these two calls close
    // them in that order.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace np_views

// Each frame first runs any pending setup, then polls, takes in errors and launches, then settles
// the status text, and only then lays out the list, players and chat. The drawing below therefore
// works from state that was just refreshed.
void draw_netplay(LauncherModel *m, const LauncherTheme &theme) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np) return;
    np_views::shared_header(m);
    np_first_browse(m);
    // Opens the name editor by itself when no name is set. The opened-once flag stops it from
    // coming back on every frame after the player closes it.
    if (!np_effective_name(m)[0] && !m->np_name_open && !m->np_name_opened_once) {
        m->np_name_opened_once = 1;
        put(m->np_name_edit, np_effective_name(m));
        m->np_name_error[0] = '\0';
        m->np_name_open = 1;
    }
    // Runs after the mode page has cleared the flag. Mode 1 requests a list directly, while mode 2
    // goes through np_connect_and_list.
    if (!m->netplay_lobby_started) {
        if (m->np_mode == 1) {
            if (np->set_browse_mode) np->set_browse_mode(np->user, 1);
            if (np->request_lobby_list) np->request_lobby_list(np->user);
            m->netplay_lobby_started = 1;
            m->np_status[0] = '\0';
        } else if (m->np_mode == 2) {
            np_connect_and_list(m);
        }
        // Selection is by index, so one from an earlier list could point at a different lobby in
        // the new one.
        m->np_selected_lobby = -1;
    }
    if (np->poll) np->poll(np->user);
    np_ingest_last_error(m, np);
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);
    const bool connected = np->is_connected && np->is_connected(np->user);
    // Ten is the length of "Connecting", so only the start of the status is compared. This keeps
    // the code below from overwriting unrelated messages.
    const bool connecting_text = std::strncmp(m->np_status, "Connecting", 10) == 0;
    if (connected) {
        if (np->is_connecting) np->is_connecting(np->user);
        if (connecting_text) m->np_status[0] = '\0';
    } else if ((!np->is_connecting || !np->is_connecting(np->user)) && m->netplay_lobby_started && connecting_text) {
        // Reached when the status still says connecting but no connection exists and none is in
        // progress. The new text no longer starts with "Connecting", so this does not repeat on
        // the next frame.
        put(m->np_status, T("Could not reach lobby server."));
    }

    const bool online = m->np_mode == 2;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The side panel needs both callbacks and 880 pixels of width. The list then gives up 320: 300
    // for the panel and 20 for the gap.
    const bool side = online && np->online_count && np->online_get && avail.x >= 880;
    const bool chat = online && np->server_chat_send && np->server_chat_count && np->server_chat_get && connected;
    // The list gives up height for the 230-pixel chat box. With 600 available and an item spacing
    // of 4, it gets 600 - 230 - 10 - 2 = 358. At 430 or less the spacing is not reserved, so 400
    // leaves 170.
    float list_h = avail.y;
    if (chat && avail.y > 430)
        list_h = avail.y - 230 - std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y) - 2;
    else if (chat)
        list_h = std::max(0.0f, avail.y - 230);
    // The colour is pushed before BeginChild because that call draws the background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(side ? avail.x - 320 : avail.x, list_h));
    colored(theme.accent_alt, T("LOBBIES"));
    if (m->np_status[0]) colored(theme.warn, m->np_status);
    np_push_blocks(m);
    // Sent again on every frame, so the browse mode follows np_mode even when the setup block
    // above did not run.
    if (np->set_browse_mode) np->set_browse_mode(np->user, online ? 2 : 1);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (ImGui::BeginTable("netplay_lobby_table", 5,
                          ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(T("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        // A missing lobby_count is treated as an empty list, which leads to the placeholder row
        // below.
        const int count = np->lobby_count ? np->lobby_count(np->user) : 0;
        for (int i = 0; i < count && np->lobby_get; ++i) {
            LodrenLauncherCNetplayLobby row{};
            if (!np->lobby_get(np->user, i, &row)) continue;
            // Same precaution as in the player list: the callback fills fixed arrays that are read
            // as C strings afterwards.
            row.id[sizeof row.id - 1] = row.name[sizeof row.name - 1] = row.country[sizeof row.country - 1] = '\0';
            np_views::lobby_row(m, theme, i, row);
        }
        if (count <= 0) {
            ImGui::TableNextRow(ImGuiTableRowFlags_None, 32);
            ImGui::TableNextColumn();
            np_views::text_centred_in_row(32);
            ImGui::TextUnformatted(T("No lobbies yet - host one."));
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    if (side) {
        ImGui::SameLine(0, 20);
        np_views::players_online(m, theme, np, list_h);
    }
    if (chat) {
        begin_container("netplay_server_chat", ImVec2(-1, 230), ImGuiChildFlags_None);
        // Connects the shared chat panel to the server chat callbacks. The input text, seen marker
        // and refocus flag live in the model, since this struct is rebuilt every frame.
        ChatPanelIo io;
        io.user = np->user;
        io.send = np->server_chat_send;
        io.count = np->server_chat_count;
        io.get = np->server_chat_get;
        draw_chat_panel(m, theme, io, "server_chat", T("SERVER CHAT"),
                        T("Everyone online for this game sees this — no history, only what is said while you are "
                          "here."),
                        T("Message everyone playing this game…"), T("Server chat is not available right now."),
                        m->np_server_chat_input, &m->np_server_chat_seen, &m->np_server_chat_refocus);
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
}
