// The netplay mode page, the lobby browser and the dashboard's identity panel.
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_netplay.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

using namespace launcher_view;

void panel_identity_draw(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked(T("ONLINE"));
    ImGui::TextUnformatted(T("Player name"));
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.netplay_name,
                             sizeof m->settings.netplay_name);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          T("The name other players see online (the console nickname). Leave empty for the default."));
    if (m->identity_note && m->identity_note[0]) {
        gap(4);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
        ImGui::TextWrapped("%s", m->identity_note);
        ImGui::PopStyleColor();
    }
    ImGui::EndChild();
}
