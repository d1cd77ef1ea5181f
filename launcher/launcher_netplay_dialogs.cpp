// The netplay dialogs and the player context menu.
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_emoji.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"
#include "lodren_moderation.h"

using namespace launcher_view;

void np_player_menu(LauncherModel *m, const LauncherTheme &theme, const char *account_id, const char *name,
                    const char *message_id) {
    if (!m || m->np_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char shown[96];
    emoji_display(name && name[0] ? name : "Player", shown, sizeof shown);
    colored(theme.text_muted, shown);
    ImGui::Separator();
    if (!account_id || !account_id[0]) {
        ImGui::TextUnformatted(T("Signed-out players cannot be ignored:"));
        colored(theme.text_muted, T("there is no account to remember."));
        ImGui::EndPopup();
        return;
    }
    const int level = lodren_moderation_level(account_id);
    const bool blocked = level == kModerationBlocked;
    if (ImGui::MenuItem(T("Ignore Player"), nullptr, level != kModerationNone, !blocked))
        lodren_moderation_set(account_id, name, level == kModerationNone ? kModerationIgnored : kModerationNone);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", blocked ? T("Already blocked, which includes this")
                                        : T("Hide their chat. They can still be in your lobby."));
    if (ImGui::MenuItem(T("Block Player"), nullptr, blocked))
        lodren_moderation_set(account_id, name, blocked ? kModerationNone : kModerationBlocked);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (np && message_id && message_id[0] && np->report_message) {
        ImGui::Separator();
        if (ImGui::MenuItem(T("Report Message..."))) {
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
