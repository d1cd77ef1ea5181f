// The lobby room's body: the seat tables with drag-and-drop moves and swaps,
// kicks, the BIOS note, the seat-swap request and the lobby chat. Everything
// is read back from the netplay table each frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_emoji.h"
#include "launcher_lobby.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

namespace {

// Until this UI time incoming swap requests are declined without asking.
double s_swap_decline_until = 0;
// Copy of the requester's name, kept because the dialog stays open over many frames while the
// buffer that receives the name lives for one call of swap_request_dialog.
char s_swap_name[64];
// The requester's slot in the numbering shared by players and spectators. A negative value means
// no seat is known, and the dialog then leaves out the line that names it.
int s_swap_slot = -1;

// Height of a table row in pixels. The 34 pixel kick button and its offset of 4 are sized to it,
// since (42 - 34) / 2 = 4, so change them together.
constexpr float kRowHeight = 42.0f;

// Draws one line of text centred in the row's height. With a 16 pixel text line the cursor moves
// down (42 - 16) / 2 = 13 pixels. The text stays the last item, which the status column relies on
// for its hover test.
void cell_text(const float *colour, const char *text) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(vec(colour), "%s", text);
}

// Draws the three-bar grip at the left of a row. The bars go straight to the draw list, so the
// invisible button remains the last item, and the caller attaches its hover cursor and drag source
// to that button.
void drag_handle(const LauncherTheme &theme, bool draggable) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kRowHeight));
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 c = ImGui::GetColorU32(vec(draggable ? theme.text_muted : theme.border));
    const float mid = p.y + kRowHeight * 0.5f;
    // The three bars sit at mid - 4, mid and mid + 4, each 14 pixels wide and centred in the 28
    // pixel handle.
    for (int i = -1; i <= 1; ++i)
        dl->AddLine(ImVec2(p.x + 7, mid + 4.0f * float(i)), ImVec2(p.x + 21, mid + 4.0f * float(i)), c, 1.5f);
}

// Draws the kick column: a live button when the local user may kick this member, otherwise an
// outlined box of the same size whose tooltip says why not.
void kick_cell(const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
               const LobbySeatView &view, int row, bool occupied, bool local_is_host) {
    const LodrenLauncherCNetplayMember &member = view.members[row];
    // The callback takes the lobby-wide slot, not the row. With a first slot of 4, row 1 of the
    // spectator table is slot 5.
    const int slot = view.first_slot + row;
    // Centres the 34 pixel button in the width that is left: with 56 pixels available it starts 11
    // pixels in.
    const float x = ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 34.0f) * 0.5f;
    ImGui::SetCursorPos(ImVec2(x, ImGui::GetCursorPosY() + 4));
    if (occupied && local_is_host && !member.is_host && np->kick_member) {
        // The position is read before the button moves the cursor, because the boot is painted
        // over the button afterwards from this corner.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        if (ImGui::Button("##kick", ImVec2(34, 34))) np->kick_member(np->user, slot);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Kick player"));
        const ImVec2 size = ImGui::CalcTextSize("🥾");
        ImGui::GetWindowDrawList()->AddText(ImVec2(p.x + (34 - size.x) * 0.5f, p.y + (34 - size.y) * 0.5f),
                                            ImGui::GetColorU32(ImGuiCol_Text), "🥾");
        return;
    }
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The dummy reserves the space of the button and gives the hover test below an item to refer
    // to. The draw list calls in between add no item.
    ImGui::Dummy(ImVec2(34, 34));
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRect(p, ImVec2(p.x + 34, p.y + 34), ImGui::GetColorU32(vec(theme.border)), ImGui::GetStyle().FrameRounding);
    const ImVec2 size = ImGui::CalcTextSize("🥾");
    dl->AddText(ImVec2(p.x + (34 - size.x) * 0.5f, p.y + (34 - size.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), "🥾");
    if (!ImGui::IsItemHovered()) return;
    // The first reason that applies wins: a guest always reads that only the host can kick,
    // whatever the seat holds. The last text is reached when the host looks at a kickable member
    // but the table has no kick callback.
    const char *tip = !local_is_host ? "Only the host can kick"
                      : !occupied    ? (view.spectator ? "Open seat" : "Open slot")
                      : member.is_host ? "Cannot kick the host"
                                       : "Kick unavailable";
    ImGui::SetTooltip("%s", T(tip));
}

// Draws rows first_row up to but not including end_row of one view, so a view can be split over
// two tables. All views are handed on to each row because a drop may come from another table.
void seat_table(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                const char *id, const LobbySeatView &view, int first_row, int end_row, const LobbySeatView *views,
                int view_count, bool local_is_host) {
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersInnerH;
    // EndTable may only be called when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(T(view.spectator ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(T("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    // The row index counts from the start of the view, not of the table, so the second half of a
    // split view keeps its own seat labels and slots.
    for (int row = first_row; row < end_row; ++row)
        draw_lobby_seat_row(m, theme, np, view, row, views, view_count, local_is_host, ImGui::GetTextLineHeight());
    ImGui::EndTable();
}

// A small memory-card outline with a label stripe, lit when the card is in.
void p2_card_button(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                    const LodrenLauncherCNetplayMember &member, bool local_is_host) {
    // Without a callback to ask, guest cards count as allowed.
    const bool allowed = !np->guest_memcards_allowed || np->guest_memcards_allowed(np->user) != 0;
    // The rules for lit, clickable and tooltip come from lobby_p2_card; the code below only paints
    // the result and acts on a click.
    const LobbyP2Card card = lobby_p2_card(member, allowed, local_is_host);
    ImGui::SameLine(0, 10);
    // Centres the 18 pixel icon on the text line beside the name. With a 16 pixel line it moves up
    // by 1.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetTextLineHeight() - 18.0f) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // The outline is 14 pixels wide inside a 26 pixel hit area, which leaves 6 pixels on either
    // side that also take the click.
    const ImVec2 a(p.x + 6, p.y), b(p.x + 20, p.y + 18);
    const float rounding = 0.18f * 18.0f;
    ImU32 outline;
    if (card.on) {
        dl->AddRectFilled(a, b, ImGui::GetColorU32(vec(theme.accent_alt, hovered ? 0.55f : 0.35f)), rounding);
        outline = ImGui::GetColorU32(vec(theme.accent_alt));
    } else if (member.has_slot1_card || (!allowed && member.can_bring_card)) {
        // There is a card but it is not in use, so the outline is muted, and it brightens under
        // the mouse only if a click would do something. Without any card it falls back to the
        // border colour.
        outline = ImGui::GetColorU32(vec(hovered && card.clickable ? theme.text : theme.text_muted));
    } else {
        outline = ImGui::GetColorU32(vec(theme.border));
    }
    dl->AddRect(a, b, outline, rounding, 0, 1.5f);
    dl->AddLine(ImVec2(a.x + 3, a.y + 5), ImVec2(b.x - 3, a.y + 5), outline, 1.5f);
    if (hovered) ImGui::SetTooltip("%s", card.tooltip.c_str());
    // The tooltip has been shown by now, so a card that cannot be clicked still explains itself.
    if (!pressed || !card.clickable) return;
    // The same icon does two jobs. The local player flips their own offer, while the host, looking
    // at somebody else's card, flips the permission for guest cards. The offer callback is not
    // tested here because draw_lobby_seat_row draws the icon only when it is set.
    if (member.is_local)
        np->set_memcard_offer(np->user, np_local_memcard_has_card(m) == 1 ? 1 : 0, member.offers_card ? 0 : 1);
    else if (local_is_host && np->set_guest_memcards_allowed)
        np->set_guest_memcards_allowed(np->user, card.on ? 0 : 1);
}

// Polls for an incoming swap request and shows the question. It must run each frame, also with no
// request waiting, because the modal has to be submitted every frame while it is open.
void swap_request_dialog(const LodrenLauncherCNetplayCallbacks *np, const LauncherTheme &theme, int spectator_base) {
    if (np->incoming_swap && np->answer_swap) {
        char name[64] = {};
        int32_t slot = -1;
        if (np->incoming_swap(np->user, name, sizeof name, &slot)) {
            // During the quiet period a request is answered with no at once and never reaches the
            // popup.
            if (ImGui::GetTime() < s_swap_decline_until) {
                np->answer_swap(np->user, 0);
            } else if (!ImGui::IsPopupOpen("Swap seats?")) {
                // Name and slot are stored only when the popup is about to open, so the text on
                // screen does not change under the user while they decide.
                std::snprintf(s_swap_name, sizeof s_swap_name, "%s", name);
                s_swap_slot = slot;
                ImGui::OpenPopup("Swap seats?");
            }
        }
    }
    // This title is also the popup's ID and must match the strings given to IsPopupOpen and
    // OpenPopup above. All three calls need the same window and ID stack.
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text(T("%s wants to swap seats with you."), s_swap_name[0] ? s_swap_name : T("Another player"));
    if (s_swap_slot >= 0) {
        char line[160];
        // Turns the shared slot into a seat label. With a spectator base of 4, slot 1 reads P2 and
        // slot 5 reads S2. A base below 1 means every slot is read as a player seat.
        if (spectator_base < 1 || s_swap_slot < spectator_base)
            std::snprintf(line, sizeof line, T("They are in P%d; you would move there."), s_swap_slot + 1);
        else
            std::snprintf(line, sizeof line,
                          T("They are watching from S%d; you would move there and they would take your seat."),
                          s_swap_slot - spectator_base + 1);
        colored(theme.text_muted, line);
    }
    if (ImGui::Button(T("Swap"), ImVec2(120, 0))) {
        if (np->answer_swap) np->answer_swap(np->user, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Keep my seat"), ImVec2(140, 0))) {
        if (np->answer_swap) np->answer_swap(np->user, 0);
        // Refusing also starts 30 seconds in which further requests are declined automatically;
        // draw_lobby shows the countdown.
        s_swap_decline_until = ImGui::GetTime() + 30.0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Draws one seat in all six columns and handles both ends of drag and drop. It must be called
// between BeginTable and EndTable of a table with those columns.
void draw_lobby_seat_row(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                         const LobbySeatView &view, int row, const LobbySeatView *views, int view_count,
                         bool local_is_host, float) {
    const LodrenLauncherCNetplayMember &member = view.members[row];
    const bool occupied = view.occupied[row];
    const int slot = view.first_slot + row;
    // Each row uses the same widget names, such as ##kick. The slot is unique over both tables, so
    // it keeps the rows' IDs apart.
    ImGui::PushID(slot);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);

    ImGui::TableSetColumnIndex(0);
    // The drop area and the handle share the same place, so the cursor is saved here and put back
    // once the drop area has been submitted.
    const ImVec2 row_start = ImGui::GetCursorPos();
    // An invisible selectable over the full row serves as drop target, so a member can be dropped
    // on any column. AllowOverlap lets the handle, card and kick buttons drawn on top of it still
    // take the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap, ImVec2(0, kRowHeight));
    // The target attaches to the last item, so nothing may be submitted between the selectable and
    // this call.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload *p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
            // The size is checked before the copy so that exactly one int32_t is read from the
            // payload.
            if (p->DataSize == int(sizeof(int32_t))) {
                int32_t source = 0;
                std::memcpy(&source, p->Data, sizeof source);
                // The source is a shared slot, whereas the target is a view and a row; the views
                // let the source be found in either table.
                lobby_drop_member(m, np, view, row, views, view_count, local_is_host, source);
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::SetCursorPos(row_start);
    // An empty seat never drags. The host can drag anybody when moving is supported. A guest can
    // drag only their own row, and only if the table can request a seat or a swap.
    const bool draggable =
        occupied && (member.is_local ? (local_is_host && np->move_member) || np->request_seat || np->request_swap
                                     : local_is_host && np->move_member);
    drag_handle(theme, draggable);
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The source attaches to the handle's invisible button, so a drag starts from the grip and
        // not from the rest of the row.
        if (ImGui::BeginDragDropSource()) {
            // ImGui copies the payload, so a local variable is enough.
            const int32_t payload = slot;
            ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &payload, sizeof payload);
            ImGui::Text("%s%d", view.prefix, row + 1);
            ImGui::SameLine(0, 28);
            ImGui::TextUnformatted(member.name);
            ImGui::SameLine(0, 28);
            const char *state = member.is_host ? "Host" : view.spectator ? "Watching" : "Connected";
            ImGui::TextColored(vec(theme.good), "%s", T(state));
            ImGui::EndDragDropSource();
        }
    }

    ImGui::TableSetColumnIndex(1);
    char seat[16];
    std::snprintf(seat, sizeof seat, "%s%d", view.prefix, row + 1);
    cell_text(theme.text, seat);

    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f);
    if (occupied) {
        np_draw_country_flag(theme, member.country);
        ImGui::TextUnformatted(member.name);
        if (!member.is_local) np_player_menu(m, theme, member.account_id, member.name, nullptr);
        // Only the second player seat has the card icon. The view is tested as well as the slot,
        // so that a spectator row never qualifies.
        if (!view.spectator && slot == 1 && np->set_memcard_offer && launcher_util::is_psx(m))
            p2_card_button(m, theme, np, member, local_is_host);
    } else {
        ImGui::TextColored(vec(theme.text_muted), "%s", T(view.spectator ? "Open seat" : "Open slot"));
    }

    ImGui::TableSetColumnIndex(3);
    if (occupied) {
        bool warn = false;
        const char *status = lobby_member_status(member, view.spectator, &warn);
        // A warning takes precedence over the role colours. Otherwise players and the host are
        // shown as good, even a host who is spectating, and other spectators are muted.
        cell_text(warn ? theme.warn : member.is_host || !view.spectator ? theme.good : theme.text_muted, T(status));
        if (ImGui::IsItemHovered()) {
            // True for a guest in a player seat who is not ready while nothing is known to be
            // missing: either their mod state has not arrived or both counts are zero.
            const bool waits = !member.is_host && !view.spectator && !member.ready &&
                               (!member.mod_state_known || (member.missing_mods <= 0 && member.missing_files <= 0));
            // Missing files are named only once no mods are missing. With 1 mod and 2 files
            // missing, both flags are false and the tooltip falls through to the BIOS line, if
            // that is known.
            const bool needs_files = !member.is_host && !view.spectator && member.mod_state_known &&
                                     member.missing_mods <= 0 && member.missing_files > 0;
            if (waits)
                ImGui::SetTooltip("%s", T("Has not selected their copy of the game yet."));
            else if (needs_files)
                ImGui::SetTooltip(T("Has to select: %s"), lobby_files_labels(m, member.files_needed).c_str());
            else if (view.spectator)
                ImGui::SetTooltip("%s", T("Runs the match in sync. Its controllers do not reach the game."));
            else if (member.bios_known)
                ImGui::SetTooltip("BIOS: %s%s", member.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                                  member.has_scph_dump ? "" : T(" (no SCPH dump)"));
        }
    } else {
        cell_text(theme.text_muted, T("Waiting"));
    }

    ImGui::TableSetColumnIndex(4);
    // A negative latency means there is no measurement. The local player's own row shows the dash
    // too.
    if (occupied && !member.is_local && member.latency_ms >= 0) {
        char latency[24];
        std::snprintf(latency, sizeof latency, "%d ms", member.latency_ms);
        cell_text(theme.text, latency);
    } else {
        cell_text(theme.text_muted, "—");
    }

    ImGui::TableSetColumnIndex(5);
    kick_cell(theme, np, view, row, occupied, local_is_host);
    ImGui::PopID();
}

// Runs the room for one frame: polls, reports the local state, starts a pending launch, then takes
// a snapshot and draws from it. The dialogs come last, outside the two child windows.
void draw_lobby(LauncherModel *m, const LauncherTheme &theme) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np) return;
    void *u = np->user;
    np_views::shared_header(m);
    // Polling comes before the reads below, so the snapshot and the launch check see this frame's
    // state.
    if (np->poll) np->poll(u);
    np_ingest_last_error(m, np);
    // Reports each frame whether a local card is present. The last argument is -1 here, unlike the
    // 0 or 1 that a click on the card icon sends.
    if (np->set_memcard_offer && launcher_util::is_psx(m))
        np->set_memcard_offer(u, np_local_memcard_has_card(m) > 0 ? 1 : 0, -1);
    // Readiness is derived from whether the game can launch and is sent every frame, so it follows
    // a change in the game selection without a separate button.
    if (np->set_local_ready) np->set_local_ready(u, launcher_model_can_launch(m) ? 1 : 0);
    if (np->launch_pending && np->launch_pending(u)) np_try_launch(m);
    // Without the callback the model's own LAN flag decides.
    const bool in_lobby = np->in_lobby ? np->in_lobby(u) != 0 : m->np_in_lan_lobby != 0;
    if (!in_lobby) {
        colored(theme.text_muted, T("Leaving lobby…"));
        return;
    }

    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    const float width = ImGui::GetContentRegionAvail().x;
    // At 920 pixels the seats get 520, the gap 20 and the side panel 380, which adds up exactly.
    // Below that the chat moves under the seats.
    const bool wide = width >= 920.0f;
    // Makes the background of both child windows transparent; the matching pop follows the second
    // EndChild.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // In the wide layout a height of 0 fills the window. When stacked, the height follows the
    // content so that the chat starts right below it.
    ImGui::BeginChild("lobby_seats", ImVec2(wide ? width - 400.0f : width, 0),
                      wide ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
    colored(theme.accent, T("PLAYERS"));
    ImGui::SameLine(0, 0);
    ImGui::TextColored(vec(theme.text_muted), T("  %d / %d seated"), s.occupied_players, s.player_seats);
    if (m->np_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
        ImGui::TextWrapped("%s", m->np_status);
        ImGui::PopStyleColor();
    }

    // Players start at slot 0 and spectators at the spectator base, so one number identifies a
    // seat in either table. Drops, kicks and swaps all depend on this.
    const LobbySeatView views[2] = {
        {s.players, s.player_occupied, s.player_seats, 0, false, "P"},
        {s.spectators, s.spectator_occupied, s.spectator_seats, s.spectator_base, true, "S"},
    };
    // With no spectator seats the second view is left out of the drop lookup.
    const int view_count = s.spectator_seats > 0 ? 2 : 1;
    if (s.raz_azuz) {
        ImGui::TextColored(vec(theme.accent_alt), "%s", T("RAZ-Azuz lobby"));
        ImGui::SameLine(0, 0);
        colored(theme.text_muted, T(" — two linked consoles, 2 players each"));
        colored(theme.text_muted, T("Console A — Players 1 & 2"));
        // Both consoles use the player view with different row ranges, so console B starts at row
        // 2, labelled P3.
        seat_table(m, theme, np, "lobby_players_a", views[0], 0, 2, views, view_count, s.local_is_host);
        colored(theme.text_muted, T("Console B — Players 3 & 4"));
        // Caps console B at two rows; with three player seats it draws only P3.
        seat_table(m, theme, np, "lobby_players_b", views[0], 2, std::min(s.player_seats, 4), views, view_count,
                   s.local_is_host);
        if (lobby_console_b_empty(s))
            colored(theme.text_muted, T("Console B is empty — the match will start as a standard 2-player race."));
    } else {
        if (s.spectator_seats > 0) colored(theme.text_muted, T("Players"));
        seat_table(m, theme, np, "lobby_players", views[0], 0, s.player_seats, views, view_count, s.local_is_host);
    }

    // The seat count is tested first, since player 2 is read at index 1.
    if (s.player_seats >= 2 && s.player_occupied[1] && np->set_memcard_offer && launcher_util::is_psx(m)) {
        const LodrenLauncherCNetplayMember &p2 = s.players[1];
        const bool allowed = !np->guest_memcards_allowed || np->guest_memcards_allowed(u) != 0;
        if (allowed && p2.can_bring_card && p2.has_slot1_card && p2.offers_card)
            ImGui::TextColored(vec(theme.text_muted), T("P2 (%s) brings their memory card — it is slot 2 for everyone this match."),
                               p2.name);
    }

    if (s.spectator_seats > 0) {
        colored(theme.text_muted, T("Spectators"));
        seat_table(m, theme, np, "lobby_spectators", views[1], 0, s.spectator_seats, views, view_count,
                   s.local_is_host);
        // Looks for the host among the spectators and prints the note once. Empty seats are
        // skipped before their member data is read.
        for (int i = 0; i < s.spectator_seats; ++i) {
            if (!s.spectator_occupied[i] || !s.spectators[i].is_host) continue;
            ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
            ImGui::TextWrapped("%s", s.local_is_host ? T("You are hosting from the spectator table: you keep save "
                                                         "states and the host controls; your controller is not in "
                                                         "the game.")
                                                     : T("The host is spectating and still runs the match."));
            ImGui::PopStyleColor();
            break;
        }
    }

    bool positive = false;
    // The note is looked up for PSX games only, and a null result draws nothing.
    if (const char *note = launcher_util::is_psx(m) ? lobby_bios_note(s, &positive) : nullptr) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(positive ? theme.good : theme.warn));
        ImGui::TextWrapped("%s", T(note));
        ImGui::PopStyleColor();
    }

    // As used here, 1 is a request still waiting, -1 a refusal and 2 a result that needs no
    // message. A missing callback counts as 0, no request.
    const int swap = np->swap_state ? np->swap_state(u) : 0;
    if (swap == 1) {
        colored(theme.text_muted, T("Waiting for the other player to accept the seat swap…"));
    } else if (swap == -1) {
        colored(theme.warn, T("That player kept their seat."));
        ImGui::SameLine();
        // A refusal stays on screen until the user confirms it, whereas state 2 is cleared in the
        // same frame.
        if (ImGui::SmallButton(T("OK##swapres")) && np->clear_swap_state) np->clear_swap_state(u);
    } else if (swap == 2 && np->clear_swap_state) {
        np->clear_swap_state(u);
    }
    const double now = ImGui::GetTime();
    // Adding 1 after the cut to whole seconds keeps the display from reaching 0 while requests are
    // still declined: 12.3 seconds left shows 13, and 0.4 shows 1.
    if (now < s_swap_decline_until)
        ImGui::TextColored(vec(theme.text_muted), T("Declining seat requests for another %d s."),
                           int(s_swap_decline_until - now) + 1);
    if (s.local_is_host && (np->move_member || np->kick_member))
        colored(theme.text_muted, s.spectator_seats > 0 ? T("Drag a row to move a player; drag between the tables "
                                                            "to move somebody in or out of play.")
                                                        : T("Drag a row to move a player to another seat."));
    // EndChild is required whatever BeginChild returned.
    ImGui::EndChild();

    if (wide)
        ImGui::SameLine(0, 20);
    else
        ImGui::Dummy(ImVec2(0, 12));
    ImGui::BeginChild("lobby_side", ImVec2(wide ? 380.0f : width, wide ? 0.0f : 320.0f));
    // Chat needs all three callbacks; if one is absent the panel is replaced by a short notice.
    if (np->chat_send && np->chat_count && np->chat_get) {
        ChatPanelIo io;
        io.user = u;
        io.send = np->chat_send;
        io.count = np->chat_count;
        io.get = np->chat_get;
        // The input text, the seen count and the refocus flag live in the model because this
        // panel's io is rebuilt every frame.
        draw_chat_panel(m, theme, io, "lobby_chat", T("CHAT"), T("Say hello — everyone in the room sees this."),
                        T("Message the lobby…"), T("Chat is not available in this room."), m->np_lobby_chat_input,
                        &m->np_lobby_chat_seen, &m->np_lobby_chat_refocus);
    } else {
        colored(theme.accent, T("CHAT"));
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
        ImGui::TextWrapped("%s", T("This build does not have lobby chat."));
        ImGui::PopStyleColor();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // The dialogs are submitted after both children have ended, so their popups belong to the
    // surrounding window and not to a scrolling panel.
    draw_lobby_settings_dialog(m, theme, np, s.local_is_host);
    swap_request_dialog(np, theme, s.spectator_base);
    draw_lobby_mod_dialogs(m, theme, np, s);
}
