// The lobby room's dialogs that make sure every player can run the match:
// the local copy of the game, the lobby's mods (the host picks them, a guest
// sees the host's plan and its downloads) and the files those mods need.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_lobby.h"
#include "launcher_mod_visibility.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

using namespace launcher_view;

namespace lobby_mods {

// Width in pixels for wrapped text, measured from the cursor, and for the two bordered list areas,
// so paragraphs and lists share one right edge.
constexpr float kWrap = 520.0f;

// Lives across frames and lobbies. It drops back to false when the game becomes launchable or when
// lobby_rom_dismissal_clear runs.
bool s_lobby_rom_dismissed = false;  // Later in Game ROM needed
// draw_lobby_mod_files_popup binds this as its wanted flag: note_missing_set raises it, while
// Later, the title bar's close button or an empty set lowers it.
bool s_lobby_files_open = false;     // Mod files needed is open or due
// The pieces of the last missing-file set, one per file.
std::vector<std::string> s_lobby_files_seen;

// Callbacks fill fixed char arrays in the structs, so the last byte is forced to zero before any
// %s, strcmp or std::string reads them. A shorter string keeps its own end; one that fills the
// array loses its last character. The size comes from the array type, so a plain pointer does not
// compile here.
template <std::size_t N>
void terminate(char (&text)[N]) {
    text[N - 1] = '\0';
}

// A null or empty noun falls back to ROM. The result is untranslated; callers pass it through T.
const char *media_noun(const LauncherModel *m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }

// The text goes through "%s", so a percent sign in a mod's status or a file name is printed and
// not read as a format.
void wrapped(const float *colour, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrap);
    ImGui::TextWrapped("%s", text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Package "a", feature "b" and resource "c" give "a/b/c;". The same string is the key for spotting
// new files and the ImGui ID of the file's row.
std::string file_piece(const LobbyMissingFile &f) {
    return f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
}

// Any file the last set did not hold opens the dialog again, whatever the
// lengths of the two sets; no missing file closes it.
void note_missing_set(std::vector<std::string> pieces) {
    // With {A, B} seen and {A, C} now, C is new and raises the flag although both sets hold two
    // files. Going from {A, B} to {A} finds nothing new, so a dialog put off with Later stays
    // closed.
    for (const std::string &piece : pieces)
        if (std::find(s_lobby_files_seen.begin(), s_lobby_files_seen.end(), piece) == s_lobby_files_seen.end())
            s_lobby_files_open = true;
    if (pieces.empty()) s_lobby_files_open = false;
    // Stored after the comparison, and stored even when empty: a file that is fixed and later goes
    // missing again counts as new, as in {A}, {}, {A}.
    s_lobby_files_seen = std::move(pieces);
}

// Must run just before the window's Begin call, since ImGui applies it to the next window. The
// Appearing condition centers it when it shows up and leaves it alone afterwards, so the player
// can drag it.
void center_next_window() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// Called every frame and opens itself: as long as the game cannot launch, Later was not pressed
// and no picker is up, the popup is requested again.
void game_rom_dialog(LauncherModel *m, const LauncherTheme &theme) {
    const char *title = "Game ROM needed";
    const bool launchable = launcher_model_can_launch(m);
    // Forgetting the dismissal here means that losing the game copy later prompts the player
    // again.
    if (launchable)
        s_lobby_rom_dismissed = false;
    else if (!s_lobby_rom_dismissed && !g_picker.open && !ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    center_next_window();
    // No open flag is passed, so the title bar has no close button; the player leaves with Later
    // or by selecting a usable copy.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The popup can still be open from an earlier frame when the game becomes launchable.
    // CloseCurrentPopup works on the popup being drawn, so it has to sit between Begin and End.
    if (launchable) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char *game = m->title && *m->title ? m->title : T("this game");
    char line[512];
    std::snprintf(line, sizeof line,
                  T("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
                  game, T(media_noun(m)));
    wrapped(theme.text, line);
    // A file is selected but the game still cannot launch, so this tells the player why the dialog
    // has not gone away.
    if (m->media_selected && m->media_display_name[0]) {
        std::snprintf(line, sizeof line, T("%s is not a recognized copy of %s."), m->media_display_name, game);
        wrapped(theme.warn, line);
    }
    char select[96];
    std::snprintf(select, sizeof select, T("Select %s…"), T(media_noun(m)));
    // The popup is not closed here. While the picker is up, the g_picker.open test above keeps
    // this dialog from being opened again over it.
    if (ImGui::Button(select, ImVec2(180, 0))) lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Later"), ImVec2(120, 0))) {
        // Without the flag the next frame would open the popup again at once.
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Expects a non-null mod provider, which lobby_mods_dialog checks first. The provider is read
// afresh each frame and a click is applied immediately, so there is no pending state to save on
// Close.
void host_mod_list(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np) {
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    void *ud = mods->user_data;
    wrapped(theme.text_muted, T("Everyone in this lobby runs the mods you pick here."));
    ImGui::BeginChild("##lobby_mod_list", ImVec2(kWrap, 300), ImGuiChildFlags_Borders);
    // Both callbacks are needed to list anything; if either is absent the count is zero and the
    // empty-list text is shown.
    const int count = mods->feature_count && mods->feature_get ? mods->feature_count(ud) : 0;
    int listed = 0;
    for (int i = 0; i < count; ++i) {
        LodrenLauncherCModFeature f{};
        if (!mods->feature_get(ud, i, &f)) continue;
        terminate(f.id);
        terminate(f.package_id);
        terminate(f.title);
        terminate(f.package_name);
        terminate(f.package_version);
        terminate(f.diagnostic);
        // Hidden features are skipped, so listed can end up lower than count and is what decides
        // on the empty-list text.
        if (!launcher_mod_feature_listed(mods, &f)) continue;
        ++listed;
        // The checkbox label is the same on every row, so the ID stack has to tell rows apart.
        // Package and feature are both pushed because two packages may use the same feature id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            // The provider must accept the change before the lobby is told of it, and files are
            // asked for just when a mod is turned on. If it refuses, the error is noted and the
            // next frame's read of f.enabled puts the checkbox back in line with the provider.
            if (mods->feature_enable && mods->feature_enable(ud, f.package_id, f.id, on ? 1 : 0)) {
                if (np->lobby_mods_changed) np->lobby_mods_changed(np->user);
                if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
            } else {
                mod_note_error(m);
            }
        }
        if (f.has_diagnostic && f.diagnostic[0]) {
            ImGui::SameLine();
            colored(theme.warn, "!");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(f.title);
        // A package without a name is shown by its id.
        const char *package = f.package_name[0] ? f.package_name : f.package_id;
        if (package[0] || f.package_version[0]) {
            ImGui::SameLine();
            ImGui::TextColored(vec(theme.text_muted), "(%s %s)", package, f.package_version);
        }
        // Tests the local on, not f.enabled, so options appear or vanish in the same frame as the
        // click.
        if (on && f.option_count > 0 && mods->feature_option_get) {
            ImGui::Indent(24);
            for (int o = 0; o < f.option_count; ++o) {
                LodrenLauncherCModOption option{};
                if (mods->feature_option_get(ud, f.package_id, f.id, o, &option)) draw_mod_feature_option(m, f, option);
            }
            ImGui::Unindent(24);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    if (listed == 0)
        colored(theme.text_muted, launcher_mod_listed_feature_count(mods) ? T("No mods enabled — vanilla match.")
                                                                          : T("No mod features installed."));
    ImGui::EndChild();
}

// The arrow that fetches one plan entry, or its progress while it downloads.
void plan_entry_download(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                         int index, const LodrenLauncherCNetplayModPlan &plan, bool can_download) {
    void *u = np->user;
    const float side = ImGui::GetTextLineHeight() + 4.0f;
    // 0 to 99 is a running download's percentage, and guest_mod_plan shows -2 as a failure.
    // Without the callback the state is -1, which leads to the arrow.
    const int state = np->mod_download_state ? np->mod_download_state(u, index) : -1;
    // Places the arrow one side length short of the content's right edge, but never left of the
    // current cursor x. With the edge at 500 and a side of 20 it lands at 480.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - side));
    // Returning here replaces the arrow with the progress bar, so this row cannot be requested
    // twice while it downloads.
    if (state >= 0 && state <= 99) {
        ImGui::ProgressBar(float(state) / 100.0f, ImVec2(side, side), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(T("Downloading… %d%%"), state);
        return;
    }
    char tip[256];
    if (!can_download) {
        ImGui::BeginDisabled();
        ImGui::ArrowButtonEx("##get", ImGuiDir_Down, ImVec2(side, side));
        ImGui::EndDisabled();
        std::snprintf(tip, sizeof tip, T("%s %s cannot be downloaded from the host in this build"), plan.title,
                      plan.version);
        // ImGui reports no hover on a disabled item by default; the flag is needed for the tooltip
        // that explains why the arrow is grey.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec(theme.accent_alt));
    const bool pressed = ImGui::ArrowButtonEx("##get", ImGuiDir_Down, ImVec2(side, side));
    ImGui::PopStyleColor();
    // An installed mod keeps its arrow, which then fetches a fresh copy over the local one.
    if (plan.installed)
        std::snprintf(tip, sizeof tip,
                      T("Get %s %s from the host again (replaces your copy — use this if the mod is not working)"),
                      plan.title, plan.version);
    else
        std::snprintf(tip, sizeof tip, T("Download %s %s from the host"), plan.title, plan.version);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    if (!pressed) return;
    // An absent callback counts as result 1 and gets the general failure text. 0 means started and
    // clears any older message; -2 means a download is already running.
    const int result = np->download_mod ? np->download_mod(u, index) : 1;
    if (result == 0)
        m->mod_import_status[0] = '\0';
    else if (result == -2)
        std::snprintf(m->mod_import_status, sizeof m->mod_import_status,
                      T("Already downloading — let it finish, then get %s."), plan.title);
    else
        std::snprintf(m->mod_import_status, sizeof m->mod_import_status, T("Could not start the download for %s."),
                      plan.title);
}

// The guest changes nothing in the plan here; the rows come from the netplay callbacks on every
// frame, and the controls just start or cancel downloads.
void guest_mod_plan(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np) {
    void *u = np->user;
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    wrapped(theme.text_muted, T("The host picks this lobby's mods. You will run this set when the match starts."));
    // A negative count is raised to 0, so the n == 0 test below also covers it.
    const int n = np->mod_plan_count ? std::max(0, np->mod_plan_count(u)) : 0;
    // This total comes from its own callback and not from the rows drawn, so rows skipped in the
    // loop do not change it.
    const int missing = np->missing_mod_count ? np->missing_mod_count(u) : 0;
    const int progress = np->mod_download_progress ? np->mod_download_progress(u) : -1;
    const bool can_download = np->can_download_mods && np->can_download_mods(u) != 0;
    bool other_image = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(kWrap, 260), ImGuiChildFlags_Borders);
    for (int i = 0; i < n && np->mod_plan_get; ++i) {
        LodrenLauncherCNetplayModPlan plan{};
        if (!np->mod_plan_get(u, i, &plan)) continue;
        terminate(plan.package_id);
        terminate(plan.version);
        terminate(plan.title);
        terminate(plan.status);
        terminate(plan.host_runs);
        terminate(plan.feature_ids);
        // Hiding applies to installed packages alone; a mod the guest still lacks is shown
        // whatever its visibility, since it holds up the match.
        if (plan.installed && !launcher_mod_package_listed(mods, plan.package_id)) continue;
        // Matches the lower-case word "image" inside the status text, so rewording that status
        // would silently drop the warning below the list.
        if (!plan.installed && std::strstr(plan.status, "image")) other_image = true;
        // The ID and the download callbacks both use the plan index i, which skipped rows do not
        // shift.
        ImGui::PushID(i);
        if (plan.installed)
            colored(theme.good, "OK");
        else
            colored(theme.warn, "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(plan.title);
        ImGui::SameLine();
        // A failed download outranks the plan's own status, which outranks the plain "not
        // installed". An installed mod with an empty status shows its version with no dash.
        const int state = np->mod_download_state ? np->mod_download_state(u, i) : -1;
        const char *dash = "", *what = "";
        if (state == -2) {
            dash = "  — ";
            what = T("download failed");
        } else if (plan.status[0]) {
            dash = "  — ";
            what = plan.status;
        } else if (!plan.installed) {
            dash = "  — ";
            what = T("not installed");
        }
        ImGui::TextColored(vec(theme.text_muted), "%s%s%s%s", plan.version, dash, what,
                           plan.built_in ? T("  [built-in]") : "");
        plan_entry_download(m, theme, np, i, plan, can_download);
        ImGui::Indent(24);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
        // Splits the newline-separated text in place, printing each part by length. "a\n\nb" has
        // parts of length 1, 0 and 1 and draws two lines; after a trailing newline the pointer
        // rests on the terminator and the loop ends.
        for (const char *line = plan.host_runs; *line;) {
            const char *end = std::strchr(line, '\n');
            const int length = int(end ? end - line : std::strlen(line));
            if (length > 0) ImGui::TextColored(vec(theme.text_muted), T("host runs: %.*s"), length, line);
            if (!end) break;
            line = end + 1;
        }
        ImGui::PopTextWrapPos();
        ImGui::Unindent(24);
        ImGui::Separator();
        ImGui::PopID();
    }
    ImGui::EndChild();

    char line[512];
    if (n == 0) wrapped(theme.text_muted, T("The host has not enabled any mods — vanilla match."));
    if (missing > 0) {
        std::snprintf(line, sizeof line, T("%d mod(s) unavailable. The match cannot start until they are."), missing);
        wrapped(theme.warn, line);
        if (other_image)
            wrapped(theme.warn, T("One or more mods target a different dump of this game than yours. Downloading will "
                                  "not help — the host and you need the same disc image."));
        if (can_download) {
            std::snprintf(line, sizeof line,
                          T("Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                            "fetches just that one. Downloading runs the host's code on your machine — only accept "
                            "mods from a host you trust."),
                          missing);
            wrapped(theme.text_muted, line);
            // 0 to 99 shows the bar and Cancel in place of the download button. Other values,
            // including the -1 used without a callback, bring the button back.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
                ImGui::SameLine();
                if (ImGui::Button(T("Cancel"), ImVec2(100, 0)) && np->cancel_mod_download) np->cancel_mod_download(u);
            } else if (ImGui::Button(missing == 1 ? T("Download") : T("Download All"), ImVec2(200, 0))) {
                // 0 means the downloads started, and it clears an older message. A missing
                // callback is treated like a failed start.
                if (np->download_all_mods && np->download_all_mods(u) == 0)
                    m->mod_import_status[0] = '\0';
                else
                    put(m->mod_import_status, T("The download did not start. Leave and re-join to be offered these "
                                                "mods, or install them yourself."));
            }
        } else {
            wrapped(theme.text_muted, T("This build cannot download mods from the host yet. Install them yourself to "
                                        "play. You can stay in the lobby — the match simply will not start until "
                                        "every player has them."));
        }
        char error[256] = {};
        // Needs both a nonzero return and some text; the buffer starts zeroed, so a callback that
        // writes nothing shows nothing.
        if (np->mod_transfer_error && np->mod_transfer_error(u, error, int32_t(sizeof error)) && error[0]) {
            terminate(error);
            std::snprintf(line, sizeof line, T("Transfer failed: %s"), error);
            wrapped(theme.warn, line);
        }
    } else if (n > 0) {
        wrapped(theme.good, T("You have every mod this lobby needs."));
    }
}

// The host and guest lists both rely on the provider test at the top. np_lobby_mods_open is passed
// as both the request and the keep flag, so clearing it elsewhere closes the popup on the next
// draw.
void lobby_mods_dialog(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                       bool local_is_host) {
    if (!m->mod_provider) return;
    bool dismissed = false;
    if (!lobby_begin_dialog("Lobby Mods", m->np_lobby_mods_open && !g_picker.open, m->np_lobby_mods_open, &dismissed,
                            0)) {
        // Clears the model's flag when the title bar closes the dialog; otherwise it would be
        // opened again on the next frame.
        if (dismissed) m->np_lobby_mods_open = 0;
        return;
    }
    if (local_is_host)
        host_mod_list(m, theme, np);
    else
        guest_mod_plan(m, theme, np);
    // Drawn after the list, so a message written by a download button appears in the same frame.
    if (m->mod_import_status[0]) wrapped(theme.warn, m->mod_import_status);
    if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
        m->np_lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace lobby_mods

// Walks each plan entry, its features and their resources, and keeps the required ones that are
// not ready. An empty result can also mean that the provider or one of the callbacks is absent.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *m, const LodrenLauncherCNetplayCallbacks *np) {
    std::vector<LobbyMissingFile> out;
    const LodrenLauncherCModProvider *mods = m ? m->mod_provider : nullptr;
    if (!mods || !mods->feature_resource_count || !mods->feature_resource_get || !np || !np->mod_plan_count ||
        !np->mod_plan_get)
        return out;
    void *u = np->user;
    const int n = np->mod_plan_count(u);
    for (int i = 0; i < n; ++i) {
        LodrenLauncherCNetplayModPlan plan{};
        // A mod that is not installed adds no files; once it is installed, the next call picks up
        // what it needs.
        if (!np->mod_plan_get(u, i, &plan) || !plan.installed) continue;
        lobby_mods::terminate(plan.package_id);
        lobby_mods::terminate(plan.title);
        lobby_mods::terminate(plan.feature_ids);
        const std::string ids = plan.feature_ids;
        // "a,,b" yields "a", an empty piece that is skipped, then "b", after which at is 5, past
        // the size of 4. The position moves on before the empty test, since continuing first would
        // loop forever. An empty list makes one empty pass.
        for (std::size_t at = 0; at <= ids.size();) {
            std::size_t end = ids.find(',', at);
            if (end == std::string::npos) end = ids.size();
            const std::string feature = ids.substr(at, end - at);
            at = end + 1;
            if (feature.empty()) continue;
            const int count = mods->feature_resource_count(mods->user_data, plan.package_id, feature.c_str());
            for (int r = 0; r < count; ++r) {
                LodrenLauncherCModResource resource{};
                if (!mods->feature_resource_get(mods->user_data, plan.package_id, feature.c_str(), r, &resource))
                    continue;
                if (!resource.required || resource.ready) continue;
                lobby_mods::terminate(resource.id);
                lobby_mods::terminate(resource.label);
                lobby_mods::terminate(resource.description);
                lobby_mods::terminate(resource.path);
                lobby_mods::terminate(resource.status);
                // Files are matched by label, so two mods asking for the same labelled file give
                // one row. The first in plan order is kept, and the pick is made for that mod's
                // package and feature.
                const bool listed = std::any_of(out.begin(), out.end(), [&](const LobbyMissingFile &f) {
                    return std::strcmp(f.resource.label, resource.label) == 0;
                });
                if (!listed) out.push_back({plan.package_id, feature, plan.title, resource});
            }
        }
    }
    return out;
}

// The system's file patterns win when it has some, then the model's own. With neither, the picker
// gets a null list with a count of 0 and no hint.
void lobby_pick_game_rom(LauncherModel *m) {
    char title[64];
    std::snprintf(title, sizeof title, T("Select %s"), T(lobby_mods::media_noun(m)));
    const char *const *patterns = nullptr;
    int count = 0;
    const char *hint = nullptr;
    if (m->system && m->system->media_patterns && m->system->media_pattern_count > 0) {
        patterns = m->system->media_patterns;
        count = m->system->media_pattern_count;
        hint = m->system->media_picker_label;
    } else if (m->rom_patterns && m->rom_pattern_count > 0) {
        patterns = m->rom_patterns;
        count = m->rom_pattern_count;
        hint = m->rom_pattern_label;
    }
    request_rom_picker(m, title, patterns, count, hint, false);
}

// On true the caller must call ImGui::EndPopup; on false it must not, as the popup is already
// ended or never began. open_now asks for the popup, while keep says whether an open one may stay.
bool lobby_begin_dialog(const char *title, bool open_now, bool keep, bool *dismissed, float width) {
    *dismissed = false;
    // Asking again for a popup that is already open is avoided, so callers can pass open_now as
    // true on every frame.
    if (open_now && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    lobby_mods::center_next_window();
    // Equal minimum and maximum fix the width and let the height follow the content. A width of 0
    // leaves both to auto-resize.
    if (width > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, 100000));
    bool open = true;
    // ImGui sets open to false when the title bar's close button is clicked, and that is how the
    // caller learns of it through dismissed.
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        *dismissed = !open;
        return false;
    }
    // The caller withdrew the dialog, so it is closed from inside and dismissed stays false: the
    // player did not do this.
    if (!keep) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// Lets the game dialog prompt again after an earlier Later.
void lobby_rom_dismissal_clear() { lobby_mods::s_lobby_rom_dismissed = false; }

// The missing set is rebuilt each frame, so a row disappears once its file is ready, and the
// dialog closes by itself after the last one.
void draw_lobby_mod_files_popup(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                                bool local_is_host) {
    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, np);
    std::vector<std::string> pieces;
    for (const LobbyMissingFile &f : missing) pieces.push_back(lobby_mods::file_piece(f));
    // Copied before the move below empties pieces; ids[i] belongs to missing[i].
    const std::vector<std::string> ids = pieces;
    lobby_mods::note_missing_set(std::move(pieces));

    bool &wanted = lobby_mods::s_lobby_files_open;
    bool dismissed = false;
    // An open picker holds back opening but leaves wanted set, so the request is still there when
    // the picker closes.
    if (!lobby_begin_dialog("Mod files needed", wanted && !g_picker.open, wanted, &dismissed, 0)) {
        if (dismissed) wanted = false;
        return;
    }
    lobby_mods::wrapped(theme.text, local_is_host
                                        ? T("Mods enabled for this lobby use files from your own copy of other games. "
                                            "Select them before you start the match.")
                                        : T("The host enabled mods that use files from your own copy of other games. "
                                            "Select them so the match can start."));
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const LobbyMissingFile &f = missing[i];
        // Using the piece and not the row number keeps a button's identity when an earlier row
        // drops out.
        ImGui::PushID(ids[i].c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(vec(theme.text_muted), "(%s)", f.plan_title.c_str());
        if (f.resource.description[0]) lobby_mods::wrapped(theme.text_muted, f.resource.description);
        lobby_mods::wrapped(theme.warn, f.resource.status[0] ? f.resource.status : T("Not selected"));
        // A path can be set while the file is still not ready, for example when it was not
        // accepted; the button then offers to change it.
        if (ImGui::Button(f.resource.path[0] ? T("Change file") : T("Select file")))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::Separator();
    if (ImGui::Button(T("Later"), ImVec2(120, 0))) {
        // The seen set is kept, so the dialog stays away until a file outside that set goes
        // missing.
        wanted = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_lobby_mod_dialogs(LauncherModel *m, const LauncherTheme &theme, const LodrenLauncherCNetplayCallbacks *np,
                            const LobbySnapshot &snapshot) {
    lobby_mods::game_rom_dialog(m, theme);
    lobby_mods::lobby_mods_dialog(m, theme, np, snapshot.local_is_host);
    // One step at a time: the files dialog waits until the game can launch and the mods dialog is
    // closed. The missing set is not compared while it waits, so files that mods picked meanwhile
    // need are noticed on the first draw afterwards.
    if (!snapshot.local_not_launchable && !m->np_lobby_mods_open)
        draw_lobby_mod_files_popup(m, theme, np, snapshot.local_is_host);
}
