// The settings page's system card: which BIOS the game boots with (for the
// PlayStation also the bundled OpenBIOS) and the profile-guided FMV rebuild.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"

namespace {

using launcher_view::T;
using launcher_view::vec;

// Draws the BIOS card in one of two forms: a game that names the BIOS it needs gets a status line
// for that file, and others get the general picker with wording for gba and psx. Both forms show
// the current path beside a pick button and hand each change to the model as a request, where an
// empty path means no selection. On psx the general form can also end with the FMV optimization
// button, which needs a chosen disc and no running job.
bool platform_is(const LauncherModel *m, const char *key) {
    return m->system && m->system->platform_key && std::strcmp(m->system->platform_key, key) == 0;
}

// A path (or its stand-in text) cut from the left to leave room for the
// button at the row's right edge, which follows it.
void path_then_button(const char *text, const float *colour, float button_w, const LauncherTheme &theme) {
    char shown[512];
    // The text is cut to what remains after the button and a small gap, but is given at least 50
    // pixels.
    elide_left(text, std::max(50.0f, ImGui::GetContentRegionAvail().x - button_w - theme.space_sm), shown,
               sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(vec(colour), "%s", shown);
    ImGui::SameLine(0.0f, 0.0f);
    // Moves the cursor so that the button ends at the right edge. With 400 left and a button of 96
    // it moves 304; with 100 left the difference is only 4, so a small gap of 8 is used instead.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space_sm, ImGui::GetContentRegionAvail().x - button_w));
}

// A path alone is not enough: a size text of "--" counts as no disc.
bool disc_chosen(const LauncherModel *m) {
    return m->media_selected && m->media_path[0] && std::strcmp(m->media_size_text, "--") != 0;
}

void named_bios_rows(LauncherModel *m, const LauncherTheme &theme) {
    const char *name = m->required_bios_name;
    const char *path = m->settings.bios_path;
    row_label("BIOS", theme);
    // A chosen path comes first, then a BIOS found without a choice, then the unselected text.
    const char *shown = path[0] ? path : m->bios_usable ? T("Found automatically") : T("Not selected");
    path_then_button(shown, path[0] ? theme.text : theme.text_muted, 120.0f, theme);
    if (ImGui::Button(T("Select BIOS..."), ImVec2(120, 34))) {
        char title[160];
        std::snprintf(title, sizeof title, T("Select %s"), name);
        request_bios_picker(m, title, false);
    }
    char status[300];
    // The model's own status text takes precedence; otherwise the line is the BIOS name followed
    // by OK or required.
    if (m->bios_status_text[0]) std::snprintf(status, sizeof status, "%s", m->bios_status_text);
    else std::snprintf(status, sizeof status, "%s %s", name, T(m->bios_usable ? "OK" : "required"));
    // A rejected pick shows in the warning colour even if a usable BIOS remains.
    const bool bad = !m->bios_usable || m->bios_rejected;
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(vec(bad ? theme.warn : theme.good), "%s", status);
    ImGui::PopTextWrapPos();
    // Without an explicit path there is nothing to clear, so the button is left out.
    if (!path[0]) return;
    if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) {
        char tip[256];
        // The translated text is itself the format string, so each translation has to keep exactly
        // one %s for the name.
        std::snprintf(tip, sizeof tip, T("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                      name);
        ImGui::SetTooltip("%s", tip);
    }
}

void pgo_rows(LauncherModel *m, const LauncherTheme &theme) {
    ImGui::Dummy(ImVec2(0, 14));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    ImGui::TextWrapped("%s", T("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe "
                               "for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8));
    const bool ready = disc_chosen(m) && !m->job_running;
    ImGui::BeginDisabled(!ready);
    if (ImGui::Button(T("Optimize FMV Playback")) && ready) launcher_model_request_pgo_optimize(m);
    ImGui::EndDisabled();
    // ImGui reports no hover on a disabled item by default; the flag lets the tooltip say why the
    // button is greyed out. A running job is named before a missing disc.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T(ready             ? "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild "
                                                      "with PGO. Uses existing generated C (no setup wizard)."
                                  : m->job_running ? "A build job is already running."
                                                    : "Select a disc image first."));
}

void bios_rows(LauncherModel *m, const LauncherTheme &theme) {
    const bool gba = platform_is(m, "gba"), psx = platform_is(m, "psx");
    const char *path = m->settings.bios_path;
    const bool set = path[0] != '\0';
    row_label("BIOS", theme);
    const char *shown = set                    ? path
                        : gba                  ? T("Retail GBA BIOS required")
                        : !m->openbios_missing ? T("OpenBIOS")
                                               : T("BIOS required: this build does not ship OpenBIOS");
    path_then_button(shown, set ? theme.text : theme.text_muted, 96.0f, theme);
    if (ImGui::Button(T("Browse"), ImVec2(96, 34)))
        request_bios_picker(m, T(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file"), false);
    // A refused pick leaves the BIOS as it was; the card says why.
    if (m->bios_rejected || !m->bios_usable) card_status_line(m->bios_status_text, true, theme);
    // With no path set there is nothing to undo, except that psx keeps its button visible and
    // greyed out.
    if (!set && !psx) return;
    // Indents the button by the width of the BIOS label and a gap, which puts it under the path
    // instead of under the label.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize(T("BIOS")).x + theme.space_md);
    if (psx) {
        ImGui::BeginDisabled(!set);
        // The same empty-path request as Clear below; on psx it goes by the name of the BIOS that
        // takes over.
        if (ImGui::Button(T("Use OpenBIOS")) && set) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", T(m->openbios_missing ? "This build does not ship OpenBIOS."
                                      : set                  ? "Switch to bundled OpenBIOS (no rebuild)."
                                                             : "OpenBIOS is already selected."));
        if (m->pgo_optimize) pgo_rows(m, theme);
        return;
    }
    if (ImGui::Button(T("Clear"))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                                      : "Stop using this BIOS and go back to the one included with this build."));
}

}  // namespace

bool avail_system(const LauncherModel *m) { return launcher_model_bios_applies(m); }

void panel_system_draw(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    ImGui::BeginChild("system", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked(T("SYSTEM"));
    // This padding applies to the rows of either form and is popped before the notices, which use
    // the normal style.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    // A null or empty required name selects the general form.
    if (m->required_bios_name && *m->required_bios_name) named_bios_rows(m, theme);
    else bios_rows(m, theme);
    ImGui::PopStyleVar();
    launcher_view::file_notice(m, LAUNCHER_FILE_BIOS, theme.warn);
    launcher_view::path_notice(m, theme.warn);
    ImGui::EndChild();
}
