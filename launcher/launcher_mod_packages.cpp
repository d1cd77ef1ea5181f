// The mods page's package view: the installed packages, archive install, the
// package switch, version rollback, removal and package-level options, and
// the search and author line the feature view shares.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "imgui.h"
#include "launcher_mod_shared.h"
#include "launcher_mod_visibility.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

using launcher_view::colored;
using launcher_view::put;
using launcher_view::T;
using launcher_view::vec;

namespace mod_packages {

// ImGui finds the popup by this string and also shows it as the title. OpenPopup and
// BeginPopupModal must both be given this same constant, or the dialog never appears.
const char kRemoveTitle[] = "Remove mod package?";

// draw_mod_packages returns before drawing when either callback is null, so the helpers below call
// both without checking them again.
bool has_packages(const LodrenLauncherCModProvider *mods) { return mods->package_count && mods->package_get; }

// All five callbacks must be present; a table with only some of them counts as having no features.
// In that case the package view itself shows the enabled state, the Enabled box and the package
// options, which it leaves out otherwise.
bool has_features(const LodrenLauncherCModProvider *mods) {
    return mods->feature_count && mods->feature_get && mods->feature_option_get && mods->feature_enable &&
           mods->feature_set_option;
}

const char *or_default(const char *text, const char *fallback) { return text && *text ? text : fallback; }

// Either callback is enough. Called after an enable switch or an option change, whether or not the
// provider accepted it.
void refresh_bios(LauncherModel *m) {
    if (m->uses_bios && (m->bios_verify || m->bios_status)) launcher_model_refresh_bios_status(m);
}

// Calls mod_note_error on zero, so callers need no error branch of their own and may ignore the
// return value, as the version combo does.
bool checked(LauncherModel *m, int32_t result) {
    if (!result) mod_note_error(m);
    return result != 0;
}

// Fills a zeroed record, so a field the provider leaves alone reads as zero or empty. False covers
// a negative index, a refusal by the provider and a package that is not listed, and `out` may then
// be partly filled. Callers skip such an index without renumbering, so a package index is the
// provider's own number and the visible list may have gaps.
bool get_package(const LodrenLauncherCModProvider *mods, int index, LodrenLauncherCModPackage &out) {
    std::memset(&out, 0, sizeof out);
    return index >= 0 && mods->package_get(mods->user_data, index, &out) && launcher_mod_package_listed(mods, out.id);
}

// Package texts come with downloaded archives: their links open only as web
// addresses, never as a file or another scheme the desktop would run.
bool web_address(const char *url) {
    for (const char *scheme : {"https://", "http://"})
        if (strncasecmp(url, scheme, std::strlen(scheme)) == 0) return true;
    return false;
}

void link(const char *label, const char *url) {
    // The label is drawn in every case; a click on an address with any other scheme simply does
    // nothing.
    if (!ImGui::TextLink(label) || !web_address(url)) return;
    ImGuiPlatformIO &io = ImGui::GetPlatformIO();
    // The shell hook is optional in ImGui, and without one the click has no effect.
    if (io.Platform_OpenInShellFn) io.Platform_OpenInShellFn(ImGui::GetCurrentContext(), url);
}

void tooltip_wrapped(const char *text) {
    // IsItemHovered asks about the item submitted last, so this must be called right after the
    // widget it explains.
    if (!text || !*text || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    // A tooltip window grows with its content, so without a wrap position a long description would
    // become one very wide line.
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void draw_install(LauncherModel *m, const LodrenLauncherCModProvider *mods) {
    const std::string extension = or_default(mods->archive_extension, ".zorbel");
    const char *description = or_default(mods->archive_description, "VexilCast mod package (.zorbel)");
    char label[96];
    std::snprintf(label, sizeof label, "%s %s", T("Install"), extension.c_str());
    if (!ImGui::Button(label)) return;
    // The provider's extension has to include its dot: ".zorbel" becomes the pattern "*.zorbel".
    const std::string filter = "*" + extension;
    const char *filters[] = {filter.c_str()};
    // The callback captures only the model and reads the provider table again once a path arrives,
    // so it does not depend on this call's `mods` pointer. The model must outlive the pick. A null
    // path ends it without noting an error.
    ui_pick_file(m, T("Install Mod Package"), filters, 1, description, [m](const char *path) {
        const LodrenLauncherCModProvider *table = m->mod_provider;
        if (!path || !table) return;
        // The button is drawn even when the provider cannot install, so that case is reported
        // here, after a file was chosen.
        if (!table->install) {
            mod_note_error(m);
            return;
        }
        if (checked(m, table->install(table->user_data, path)))
            put(m->mod_import_status, T("Package installed. Changes apply when you press PLAY."));
    });
}

// Unless the selection was moved since the last frame, it follows the
// package it named to that package's index now.
void follow_selected_package(LauncherModel *m, const LodrenLauncherCModProvider *mods) {
    // An empty key means that no listed package was selected when the last frame ended. If the
    // index differs from selected_mod_package_seen, something has chosen a new package since then,
    // and that choice wins over the key.
    if (!m->selected_mod_package_key[0] || m->selected_mod_package != m->selected_mod_package_seen) return;
    LodrenLauncherCModPackage package;
    const int count = mods->package_count(mods->user_data);
    if (get_package(mods, m->selected_mod_package, package) && std::strcmp(package.id, m->selected_mod_package_key) == 0)
        return;
    // Say the key names the package at index 3 and an install puts another one before it: the
    // index still says 3, and this loop moves it to 4. If the id is gone, the index stays, and
    // draw_list moves it when it names nothing listed.
    for (int i = 0; i < count; ++i)
        if (get_package(mods, i, package) && std::strcmp(package.id, m->selected_mod_package_key) == 0) {
            m->selected_mod_package = i;
            return;
        }
}

// Runs at the end of draw_mod_packages, so the key and the seen index describe the selection after
// clicks, the fallback in draw_list and a removal.
void remember_selected_package(LauncherModel *m, const LodrenLauncherCModProvider *mods) {
    LodrenLauncherCModPackage package;
    // An index without a listed package stores an empty key, which switches off following in the
    // next frame.
    put(m->selected_mod_package_key, get_package(mods, m->selected_mod_package, package) ? package.id : "");
    m->selected_mod_package_seen = m->selected_mod_package;
}

// The list column, with the selection moved onto a listed package.
void draw_list(LauncherModel *m, const LodrenLauncherCModProvider *mods, const LauncherTheme &theme, bool features) {
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders);
    const int count = mods->package_count(mods->user_data);
    int first_listed = -1, rows = 0;
    bool selected_listed = false;
    LodrenLauncherCModPackage package;
    for (int i = 0; i < count; ++i) {
        if (!get_package(mods, i, package)) continue;
        // first_listed and selected_listed are settled before the search filter and `rows` after
        // it, so typing a search can empty the list without moving the selection.
        if (first_listed < 0) first_listed = i;
        if (i == m->selected_mod_package) selected_listed = true;
        if (!mod_text_matches(m->mod_search, package)) continue;
        ++rows;
        std::string label = std::string(package.name) + "\n" + package.version;
        if (!features) label += package.enabled ? "  [enabled]" : "  [disabled]";
        // ImGui derives a row's id from its label, so two packages with the same name and version
        // would clash without the index.
        ImGui::PushID(i);
        if (ImGui::Selectable(label.c_str(), i == m->selected_mod_package, 0, ImVec2(0, 52)))
            m->selected_mod_package = i;
        ImGui::PopID();
        if (package.has_notice) ImGui::TextColored(vec(theme.warn), "%s", package.notice);
    }
    if (rows == 0) colored(theme.text_muted, T("No matching packages."));
    // A package hidden only by the search keeps its selection.
    if (!selected_listed && first_listed >= 0) m->selected_mod_package = first_listed;
    ImGui::EndChild();
}

void draw_versions(LauncherModel *m, const LodrenLauncherCModProvider *mods, const LodrenLauncherCModPackage &pkg) {
    if (!mods->version_count || !mods->version_get || !mods->select) return;
    const int count = mods->version_count(mods->user_data, pkg.id);
    // With a single installed version there is nothing to switch to, so the combo is left out.
    if (count <= 1) return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    // False means the combo is closed. The tooltip then belongs to the closed box, and EndCombo
    // must not be called.
    if (!ImGui::BeginCombo("##mod_version", pkg.version)) {
        ImGui::SetItemTooltip("%s", T("Select an installed version (rollback)"));
        return;
    }
    for (int i = 0; i < count; ++i) {
        LodrenLauncherCModVersion version{};
        if (!mods->version_get(mods->user_data, pkg.id, i, &version)) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(version.version, version.selected != 0))
            checked(m, mods->select(mods->user_data, pkg.id, version.version));
        if (version.selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void draw_remove(LauncherModel *m, const LodrenLauncherCModProvider *mods, const LodrenLauncherCModPackage &pkg) {
    if (!pkg.removable) return;
    ImGui::SameLine();
    if (ImGui::Button(T("Remove"))) ImGui::OpenPopup(kRemoveTitle);
    // The button only marks the popup as open. This call has to be reached in each later frame to
    // draw the dialog, at the same ImGui id level as OpenPopup.
    if (!ImGui::BeginPopupModal(kRemoveTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char question[256];
    std::snprintf(question, sizeof question, T("Remove %s %s from this installation?"), pkg.name, pkg.version);
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(question);
    ImGui::PopTextWrapPos();
    if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(T("Remove"), ImVec2(110, 0))) {
        // A missing remove callback counts as a refused removal, so checked reports it.
        const int32_t removed = mods->remove ? mods->remove(mods->user_data, pkg.id, pkg.version) : 0;
        // Removing the package at index 3 selects index 2; at index 0 the selection stays where it
        // is.
        if (checked(m, removed) && m->selected_mod_package > 0) --m->selected_mod_package;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// True with `out` set when the user finished a change.
bool draw_option_widget(const LodrenLauncherCModProvider *mods, const char *package_id,
                        const LodrenLauncherCModOption &option, char (&out)[128]) {
    // `out` holds the current value even when the user changed nothing and the result is false.
    put(out, option.value);
    switch (option.kind) {
    case 0: {
        // Only the exact text "true" shows a ticked box; "True" or "1" shows an empty one.
        bool on = std::strcmp(option.value, "true") == 0;
        if (!ImGui::Checkbox(option.label, &on)) return false;
        put(out, on ? "true" : "false");
        return true;
    }
    case 1:
        // The lambda carries the package and option ids, so the shared widget only has to ask for
        // choices by index. Without choice_get each request fails.
        return draw_mod_choice_option(option, out, sizeof out, [&](int i, LodrenLauncherCModChoice &choice) {
            return mods->choice_get && mods->choice_get(mods->user_data, package_id, option.id, i, &choice);
        });
    case 3: return draw_mod_text_option(option, out, sizeof out);
    case 4: return draw_mod_binding_option(option, out, sizeof out);
    // Kind 2 and any number not listed above are edited as an integer.
    default: return draw_mod_integer_option(option, out, sizeof out, false);
    }
}

void draw_options(LauncherModel *m, const LodrenLauncherCModProvider *mods, const LauncherTheme &theme,
                  const LodrenLauncherCModPackage &pkg) {
    if (!mods->option_get) return;
    std::string group;
    for (int i = 0; i < pkg.option_count; ++i) {
        LodrenLauncherCModOption option{};
        if (!mods->option_get(mods->user_data, pkg.id, i, &option)) continue;
        if (m->mod_search[0]) {
            // The package id and author still match.
            LodrenLauncherCModPackage probe = pkg;
            // The option's label, description and group replace the package's texts in a copy, so
            // mod_text_matches serves for options as well.
            put(probe.name, option.label);
            put(probe.description, (std::string(option.description) + " " + option.group).c_str());
            if (!mod_text_matches(m->mod_search, probe)) continue;
        }
        // A heading is drawn whenever the group differs from that of the last option shown, so
        // options should arrive sorted by group: A, A, B, A would head A twice. `group` starts
        // empty, so ungrouped options at the top get no heading.
        if (group != option.group) {
            group = option.group;
            ImGui::Spacing();
            colored(theme.accent, group.empty() ? T("General") : group.c_str());
            ImGui::Separator();
        }
        // Labels may repeat between options, so the option id keeps their widgets apart.
        ImGui::PushID(option.id);
        char value[128];
        const bool changed = draw_option_widget(mods, pkg.id, option, value);
        tooltip_wrapped(option.description);
        ImGui::PopID();
        if (!changed) continue;
        if (mods->set_option) checked(m, mods->set_option(mods->user_data, pkg.id, option.id, value));
        else mod_note_error(m);
        refresh_bios(m);
    }
}

void draw_detail(LauncherModel *m, const LodrenLauncherCModProvider *mods, const LauncherTheme &theme, bool features) {
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
    LodrenLauncherCModPackage pkg;
    if (!get_package(mods, m->selected_mod_package, pkg)) {
        colored(theme.text_muted, T("Install or select a package to configure it."));
        // ImGui requires EndChild for each BeginChild, on this early return too.
        ImGui::EndChild();
        return;
    }
    colored(theme.accent_alt, pkg.name);
    ImGui::SameLine();
    colored(theme.text_muted, pkg.version);
    if (pkg.author[0]) draw_linkified_mod_author(pkg.author, pkg.links, pkg.link_count, theme);
    if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
    if (pkg.source_url[0]) {
        colored(theme.text_muted, T("Source: "));
        ImGui::SameLine();
        link(pkg.source_name[0] ? pkg.source_name : T("Project page"), pkg.source_url);
    }
    if (pkg.license[0]) ImGui::TextColored(vec(theme.text_muted), T("License: %s"), pkg.license);
    ImGui::Spacing();
    if (!features) {
        // The box is drawn from the provider's state in each frame, so a refused switch shows its
        // old state again in the next one.
        bool on = pkg.enabled != 0;
        if (ImGui::Checkbox(T("Enabled"), &on)) {
            if (mods->enable) checked(m, mods->enable(mods->user_data, pkg.id, on ? 1 : 0));
            else mod_note_error(m);
            refresh_bios(m);
        }
    }
    draw_versions(m, mods, pkg);
    draw_remove(m, mods, pkg);
    ImGui::Separator();
    if (!features) draw_options(m, mods, theme, pkg);
    ImGui::EndChild();
}

}  // namespace mod_packages

bool mod_text_matches(const char *query, const LodrenLauncherCModPackage &package) {
    if (!query || !*query) return true;
    // The query is one substring of this joined text, not a set of words: "red mod" matches only
    // where those words stand together in that order.
    std::string text = std::string(package.name) + " " + package.id + " " + package.author + " " + package.description;
    std::string needle = query;
    // tolower needs the unsigned char cast, because a negative char, such as a byte of UTF-8 text,
    // would be undefined behaviour.
    for (std::string *s : {&text, &needle})
        for (char &c : *s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text.find(needle) != std::string::npos;
}

void draw_linkified_mod_author(const char *author, const LodrenLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &theme) {
    if (!author || !*author) return;
    colored(theme.text_muted, T("by: "));
    ImGui::SameLine(0, 0);
    const std::string text = author;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    std::size_t p = 0;
    int drawn = 0;
    while (true) {
        int best = -1;
        std::size_t at = std::string::npos;
        // At most eight links are considered, and those without a label or address are passed
        // over, so their names are drawn as plain text.
        for (int i = 0; links && i < count && i < 8; ++i) {
            if (!links[i].label[0] || !links[i].url[0]) continue;
            const std::size_t found = text.find(links[i].label, p);
            // A label that is not found gives npos, which is never less than `at`; at equal
            // positions the earlier link wins. For "red and blue" with links blue and red, blue is
            // found at 8, then red at 0 replaces it and is drawn first.
            if (found < at) {
                at = found;
                best = i;
            }
        }
        if (best < 0) {
            ImGui::TextUnformatted(text.c_str() + p, text.c_str() + text.size());
            break;
        }
        if (at > p) {
            ImGui::TextUnformatted(text.c_str() + p, text.c_str() + at);
            ImGui::SameLine(0, 0);
        }
        // The same label may stand twice: each link gets its own id.
        ImGui::PushID(drawn++);
        // The muted colour is lifted so that the link shows in its own colour, then pushed again
        // to balance the final PopStyleColor.
        ImGui::PopStyleColor();
        mod_packages::link(links[best].label, links[best].url);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
        ImGui::PopID();
        // Empty labels were skipped above, so `p` moves forward on each pass and the loop must
        // end.
        p = at + std::strlen(links[best].label);
        if (p >= text.size()) break;
        ImGui::SameLine(0, 0);
    }
    ImGui::PopStyleColor();
}

void draw_mod_packages(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || m->job_running || !m->mod_provider) return;
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    if (!mod_packages::has_packages(mods)) return;
    const bool features = mod_packages::has_features(mods);
    mod_packages::draw_install(m, mods);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", T("Search mods and options..."), m->mod_search, sizeof m->mod_search);
    if (m->mod_import_status[0]) {
        ImGui::SameLine();
        colored(theme.warn, m->mod_import_status);
    }
    // The selection is brought up to date before the list is drawn, and the detail column comes
    // after the list, so a click shows its package in the same frame.
    mod_packages::follow_selected_package(m, mods);
    mod_packages::draw_list(m, mods, theme, features);
    ImGui::SameLine();
    mod_packages::draw_detail(m, mods, theme, features);
    mod_packages::remember_selected_package(m, mods);
}
