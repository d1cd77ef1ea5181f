// The lobby room's footer strip: leaving, the settings and mods dialogs, and
// PLAY with the rule that keeps it disabled (a guest picks their copy or
// waits).
#include <cstdio>

#include "imgui.h"
#include "launcher_lobby.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

// Draws the strip from left to right out of one lobby snapshot taken per call: the leave button,
// the settings and mods buttons, then one of three things at the right edge. A host gets PLAY, a
// guest who cannot launch yet gets a button that asks for their copy of the game, and the
// remaining guests read a waiting line. The dialogs are not drawn here; a click only sets an open
// flag on the model. Without a netplay table nothing is drawn.
void draw_lobby_footer(LauncherModel *m, const LauncherTheme &theme, ImVec2 origin, float y, float width) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np) return;
    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    const float x = origin.x;

    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150, 46));
    // All four colours come off before the click is handled, so the early return below leaves
    // ImGui's style stack balanced.
    ImGui::PopStyleColor(4);
    if (leave) {
        lobby_rom_dismissal_clear();
        m->np_in_lan_lobby = 0;
        m->np_lobby_settings_open = m->np_lobby_mods_open = 0;
        m->netplay_room_max_players = 0;
        if (np->leave_lobby) np->leave_lobby(np->user, 0);
        launcher_model_set_view(m, 3);
        m->netplay_lobby_started = 0;
        // The snapshot in s describes the lobby just left, so the rest of the strip must not be
        // drawn from it.
        return;
    }

    ImGui::SetCursorScreenPos(ImVec2(x + 160.0f, y));
    if (ImGui::Button(T(s.local_is_host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
        g_lobby_settings_synced = false;
        m->np_lobby_settings_open = 1;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T(s.local_is_host ? "Room address, match settings, and the mod plan"
                                                  : "Room address and the settings the host chose"));
    if (m->mod_provider) {
        ImGui::SetCursorScreenPos(ImVec2(x + 300.0f, y));
        if (ImGui::Button(T(s.local_is_host ? "Mods" : "View Mods"), ImVec2(130, 46))) m->np_lobby_mods_open = 1;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T(s.local_is_host ? "Pick the mods everyone in this lobby will run"
                                                      : "See the mods the host has enabled for this lobby"));
    }

    if (s.local_is_host) {
        // A null blocker is what enables PLAY; otherwise its text says why the match cannot start,
        // and the tooltip needs the allow-disabled flag because ImGui reports no hover on a
        // disabled item by default.
        const char *blocker = lobby_play_blocker(s);
        ImGui::SetCursorScreenPos(ImVec2(x + width - 210.0f, y));
        if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), blocker == nullptr, true)) lobby_start_match(m, np);
        if (blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(blocker));
    } else if (s.local_not_launchable) {
        char label[96];
        std::snprintf(label, sizeof label, T("Select %s…"),
                      T(m->media_noun && *m->media_noun ? m->media_noun : "ROM"));
        ImGui::SetCursorScreenPos(ImVec2(x + width - 210.0f, y));
        if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, false)) lobby_pick_game_rom(m);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T("The match cannot start until you select your copy of the game."));
    } else {
        const char *text = T("Waiting for the host to start…");
        const ImVec2 size = ImGui::CalcTextSize(text);
        // Right-aligned and centred on the 46-high buttons: text 16 high starts (46 - 16) * 0.5 =
        // 15 below y.
        ImGui::SetCursorScreenPos(ImVec2(x + width - size.x, y + (46.0f - size.y) * 0.5f));
        ImGui::TextColored(vec(theme.text_muted), "%s", text);
    }
}
