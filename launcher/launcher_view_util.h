// Small helpers the launcher's view files share.
#pragma once

#include <cstddef>
#include <cstring>

#include "imgui.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"

namespace launcher_view {

inline const char *T(const char *text) { return launcher_i18n_text(text); }

inline ImVec4 vec(const float *c, float alpha_scale = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale); }

inline void colored(const float *c, const char *text) { ImGui::TextColored(vec(c), "%s", text); }
// Vertical space of h pixels.
inline void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Copies as much of the text as fits, always terminated; a null text is empty.
template <std::size_t N>
void put(char (&out)[N], const char *text) {
    const char *from = text ? text : "";
    std::size_t n = std::strlen(from);
    if (n >= N) n = N - 1;
    std::memmove(out, from, n);
    out[n] = '\0';
}

// Opens the modal while `flag` holds, centred; closes it when it drops.
inline bool begin_flag_modal(const char *title, bool flag, float width = 0.0f) {
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(title, nullptr, width > 0 ? 0 : ImGuiWindowFlags_AlwaysAutoResize)) return false;
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// The card's notice of a write that failed, wrapped in the warning colour.
inline void file_notice(const LauncherModel *m, LauncherFileCard card, const float *warn) {
    const char *notice = launcher_file_notice(m, card);
    if (!*notice) return;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(warn));
    ImGui::TextWrapped("%s", notice);
    ImGui::PopStyleColor();
}

// The last path the player gave that was refused, with its reason.
inline void path_notice(const LauncherModel *m, const float *warn) {
    const char *notice = launcher_path_notice(m);
    if (!*notice) return;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(warn));
    ImGui::TextWrapped("%s", notice);
    ImGui::PopStyleColor();
}

}  // namespace launcher_view
