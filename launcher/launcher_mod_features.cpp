// The mods page's features view, the Quick Mods panel, the feature switch
// both use, and the file and folder prompts of feature resources.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"
#include "launcher_artwork.h"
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

namespace mod_features {

const float kGreen[4] = {0.25f, 0.80f, 0.35f, 1.0f};
const char kTexturePack[] = "HD texture pack";
const char kExperimentalText[] =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char kDeveloperText[] =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

bool has_resources(const LodrenLauncherCModProvider *mods) {
    return mods->feature_resource_count && mods->feature_resource_get && mods->feature_resource_set_path;
}

const char *or_default(const char *text, const char *fallback) { return text && *text ? text : fallback; }

// The format is used as a printf format with text as its one argument, so a translated message
// must keep its single %s, and text from outside goes in as text. Longer results are cut to the
// status buffer.
void status(LauncherModel *m, const char *format, const char *text) {
    std::snprintf(m->mod_import_status, sizeof m->mod_import_status, format, text);
}

bool folder_kind(const LodrenLauncherCModResource &r) {
    return std::strcmp(r.kind, "directory") == 0 || std::strcmp(r.kind, "folder") == 0;
}

const float *stability_colour(int stability, const LauncherTheme &theme) {
    return stability == 1 ? theme.warn : theme.accent;
}

// The listed features that `keep` takes, in provider order, and their sorted
// order: the records are large, so the sort moves pointers only.
struct FeatureList {
    std::vector<ModFeatureListItem> items;
    // Pointers into items, filled once items is complete. Moving a FeatureList keeps them valid
    // because the vector's storage moves along; a copy would still point into the source's items.
    std::vector<const ModFeatureListItem *> sorted;
};

// Also counts the listed features, the first listed index and whether
// `selected` is listed.
template <class Keep>
FeatureList listed(const LodrenLauncherCModProvider *mods, int selected, Keep keep, int *first = nullptr,
                   bool *selected_listed = nullptr, int *count = nullptr) {
    FeatureList list;
    const int n = mods->feature_count(mods->user_data);
    if (n > 0) list.items.reserve(std::size_t(n));
    ModFeatureListItem item{};
    for (int i = 0; i < n; ++i) {
        item.index = i;
        if (!mods->feature_get(mods->user_data, i, &item.feature) ||
            !launcher_mod_feature_listed(mods, &item.feature))
            continue;
        // Counted before keep is asked, so the caller can tell a search without hits from an empty
        // provider. The out values are only added to: callers start count at 0, selected_listed at
        // false and first at -1, or the first index is never taken.
        if (count) ++*count;
        if (first && *first < 0) *first = i;
        if (selected_listed && i == selected) *selected_listed = true;
        if (keep(item.feature)) list.items.push_back(item);
    }
    // Pointers are taken in a second pass, after the last push_back, so no reallocation can move
    // the records under them.
    for (const ModFeatureListItem &kept : list.items) list.sorted.push_back(&kept);
    std::stable_sort(list.sorted.begin(), list.sorted.end(),
                     [](const ModFeatureListItem *a, const ModFeatureListItem *b) { return mod_feature_less(*a, *b); });
    return list;
}

// The newline keeps the two parts apart, so equal feature ids in different packages give different
// keys, as in "pkg.a\nhud" and "pkg.b\nhud".
std::string feature_key(const LodrenLauncherCModFeature &f) { return std::string(f.package_id) + "\n" + f.id; }

// Unless the selection was moved since the last frame, it follows the
// feature it named to that feature's index now.
void follow_selected_feature(LauncherModel *m, const LodrenLauncherCModProvider *mods, int n) {
    // An index that differs from the one seen last frame was chosen on purpose, so it wins over
    // the remembered key; an empty key has nothing to follow.
    if (!m->selected_mod_feature_key[0] || m->selected_mod_feature != m->selected_mod_feature_seen) return;
    LodrenLauncherCModFeature f{};
    if (mods->feature_get(mods->user_data, m->selected_mod_feature, &f) && feature_key(f) == m->selected_mod_feature_key)
        return;
    // The list has shifted: if the remembered feature sat at 2 and a new one was inserted before
    // it, the search finds it at 3 and moves the selection there. When it is gone the index stays,
    // and the caller bounds it.
    for (int i = 0; i < n; ++i)
        if (mods->feature_get(mods->user_data, i, &f) && feature_key(f) == m->selected_mod_feature_key) {
            m->selected_mod_feature = i;
            return;
        }
}

// Called after the list and the detail are drawn, so a click made this frame is stored with its
// new key and the next frame's follow step starts from it. An index that names no feature stores
// an empty key.
void remember_selected_feature(LauncherModel *m, const LodrenLauncherCModProvider *mods) {
    LodrenLauncherCModFeature f{};
    const bool named = mods->feature_get(mods->user_data, m->selected_mod_feature, &f);
    put(m->selected_mod_feature_key, named ? feature_key(f).c_str() : "");
    m->selected_mod_feature_seen = m->selected_mod_feature;
}

std::string lower(std::string text) {
    for (char &c : text) c = char(std::tolower((unsigned char)c));
    return text;
}

bool search_matches(const char *query, const LodrenLauncherCModFeature &f) {
    if (!query[0]) return true;
    // All searchable fields are joined into one text, so a query may also run from one field into
    // the next: title "Wide View" with id "wv" is found by "view wv".
    std::string text;
    for (const char *part : {f.title, f.id, f.group, f.author, f.description, f.package_name, f.package_id,
                             f.diagnostic}) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    if (f.stability == 1) text += " EXPERIMENTAL";
    if (f.stability == 2) text += " DEVELOPER";
    return lower(text).find(lower(query)) != std::string::npos;
}

// Every enabled, not concealed feature off; on a refusal the ones already
// switched off go back on, and the refusal's own text is shown.
void disable_all(LauncherModel *m, const LodrenLauncherCModProvider *mods) {
    if (!mods->feature_count || !mods->feature_get || !mods->feature_enable) return;
    const int n = mods->feature_count(mods->user_data);
    std::vector<LodrenLauncherCModFeature> all(std::size_t(std::max(n, 0)));
    // Every record is read before the first switch, so a failed read returns with nothing changed.
    // The vector never grows after this, which keeps the pointers stored in off valid.
    for (int i = 0; i < n; ++i)
        if (!mods->feature_get(mods->user_data, i, &all[std::size_t(i)])) return mod_note_error(m);
    std::vector<const LodrenLauncherCModFeature *> off;
    for (const LodrenLauncherCModFeature &f : all) {
        if (launcher_mod_feature_concealed(mods, &f) || !f.enabled) continue;
        if (mods->feature_enable(mods->user_data, f.package_id, f.id, 0)) {
            off.push_back(&f);
            continue;
        }
        // The message is copied before the rollback, because the rollback calls the same provider
        // and may replace its error text.
        const std::string error = mods->error ? or_default(mods->error(mods->user_data), "") : "";
        for (auto it = off.rbegin(); it != off.rend(); ++it)
            mods->feature_enable(mods->user_data, (*it)->package_id, (*it)->id, (*it)->enabled ? 1 : 0);
        if (error.empty()) mod_note_error(m);
        else status(m, "%s", error.c_str());
        return;
    }
    mod_packages::refresh_bios(m);
    put(m->mod_import_status, T("All mod features disabled. Changes apply on PLAY."));
}

void tooltip(const char *format, ...) IM_FMTARGS(1);
void tooltip(const char *format, ...) {
    // Refers to the item submitted last, so call this straight after the item it explains.
    // Returning before va_start keeps va_start and va_end paired.
    if (!ImGui::IsItemHovered()) return;
    va_list args;
    va_start(args, format);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextV(format, args);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    va_end(args);
}

void draw_row(LauncherModel *m, const LodrenLauncherCModFeature &f, int index, const LauncherTheme &theme) {
    // Both ids are pushed because each row reuses "##enabled" and a feature id is only
    // distinguished from another package's by its package.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    // on is a copy for the widget; the tick shown next frame comes from the provider's record
    // again, so a refused change falls back by itself.
    if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
    tooltip("%s %s\n%s%s%s", f.enabled ? T("Disable") : T("Enable"), f.title, f.description,
            f.diagnostic[0] ? "\n" : "", f.diagnostic);
    if (f.has_diagnostic) {
        ImGui::SameLine();
        colored(theme.warn, "!");
        if (f.diagnostic[0]) tooltip("%s", f.diagnostic);
    }
    if (f.stability == 1 || f.stability == 2) {
        ImGui::SameLine();
        colored(stability_colour(f.stability, theme), f.stability == 1 ? "EXP" : "DEV");
        tooltip("%s\n%s", f.stability == 1 ? "EXPERIMENTAL" : "DEVELOPER",
                f.stability == 1 ? kExperimentalText : kDeveloperText);
    }
    ImGui::SameLine();
    char label[512];
    // Two lines in one label, such as "Wide View" over "View Pack  1.2", which is why the row is
    // 44 high. A missing package name falls back to the package id, and a missing version drops
    // its spacing too.
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.title, or_default(f.package_name, f.package_id),
                  f.package_version[0] ? "  " : "", f.package_version);
    if (ImGui::Selectable(label, index == m->selected_mod_feature, 0, ImVec2(0, 44))) m->selected_mod_feature = index;
    ImGui::PopID();
    ImGui::PopID();
}

void draw_list(LauncherModel *m, const std::vector<const ModFeatureListItem *> &items, int listed_count,
               const LauncherTheme &theme) {
    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders);
    // Needs items sorted by group, since one header covers one run of equal groups. With groups A,
    // A, B the first pass takes rows 0 and 1 with end = 2, and the second takes row 2.
    for (std::size_t i = 0; i < items.size();) {
        const char *group = items[i]->feature.group;
        std::size_t end = i;
        while (end < items.size() && std::strcmp(items[end]->feature.group, group) == 0) ++end;
        ImGui::PushID(group[0] ? group : "##general");
        // During a search the headers are forced open each frame, or hits under a closed group
        // would stay hidden.
        if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
        const bool open = ImGui::CollapsingHeader(group[0] ? group : T("General"), ImGuiTreeNodeFlags_DefaultOpen);
        ImGui::PopID();
        for (; open && i < end; ++i) draw_row(m, items[i]->feature, items[i]->index, theme);
        // A closed header skips the row loop, so i must be moved past its group here or the outer
        // loop would never end.
        i = end;
    }
    if (items.empty())
        colored(theme.text_muted, listed_count ? T("No matching features.") : T("No mod features installed."));
    ImGui::EndChild();
}

void draw_resource(LauncherModel *m, const LodrenLauncherCModProvider *mods, const LodrenLauncherCModFeature &f,
                   const LodrenLauncherCModResource &r, const LauncherTheme &theme) {
    ImGui::PushID(r.id);
    if (r.required) ImGui::TextUnformatted(r.label);
    else ImGui::Text("%s %s", r.label, T("(optional)"));
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    const bool pack = std::strcmp(r.file_description, kTexturePack) == 0;
    // Compared as prefixes of 13 and 25 characters, so a status that goes on after these words
    // still counts as not installed.
    const bool not_installed = std::strncmp(r.status, "Not installed", 13) == 0 ||
                               std::strncmp(r.status, "No texture pack installed", 25) == 0;
    // The first match decides: ready, then not installed, then required or chosen but not ready.
    // An optional resource with a path that is not ready is therefore a warning, while one never
    // selected stays muted.
    const float *colour = r.ready            ? (pack ? kGreen : theme.accent)
                          : not_installed     ? theme.text_muted
                          : r.required || r.path[0] ? theme.warn
                                                     : theme.text_muted;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextWrapped("%s", or_default(r.status, T("Not selected")));
    ImGui::PopStyleColor();
    if (r.path[0]) {
        // The later of the two separators ends the folder part, so "D:/packs\hd" is shown as "hd"
        // and the tooltip keeps the full path.
        const char *slash = std::strrchr(r.path, '/'), *back = std::strrchr(r.path, '\\');
        const char *name = std::max(slash, back);
        colored(theme.text_muted, name ? name + 1 : r.path);
        tooltip("%s", r.path);
    }
    const bool folder = folder_kind(r);
    const char *button = pack        ? "Select Texture Pack Folder"
                         : r.path[0] ? (folder ? "Change folder" : "Change file")
                                     : (folder ? "Select folder" : "Select file");
    if (ImGui::Button(T(button))) pick_mod_feature_resource(m, f.package_id, f.id, r, {});
    if (!r.required && r.path[0]) {
        ImGui::SameLine();
        // An empty path is how a selection is cleared. It is offered for optional resources only,
        // and the message appears only once checked reports success.
        if (ImGui::Button(T("Clear selection")) &&
            mod_packages::checked(m, mods->feature_resource_set_path(mods->user_data, f.package_id, f.id, r.id, "")))
            status(m, T("%s selection cleared. Changes apply on PLAY."), r.label);
    }
    if (folder && r.path[0]) {
        ImGui::SameLine();
        if (ImGui::Button(T("Open folder"))) {
            std::string url, error;
            // Without an error text a failed conversion leaves the status line as it was; the SDL
            // error is only read after SDL_OpenURL itself has failed.
            if (!launcher_directory_url(r.path, url, error)) {
                if (!error.empty()) status(m, T("Could not open folder: %s"), error.c_str());
            } else if (SDL_OpenURL(url.c_str())) {
                status(m, T("%s opened."), r.label);
            } else {
                status(m, T("Could not open folder: %s"), or_default(SDL_GetError(), T("The system folder opener failed.")));
            }
        }
    }
    ImGui::Spacing();
    ImGui::PopID();
}

void draw_detail(LauncherModel *m, const LodrenLauncherCModProvider *mods, bool any_listed,
                 const LauncherTheme &theme) {
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
    // The record is read afresh here rather than taken from the list, so a row clicked or switched
    // earlier in the frame is shown in its current state.
    LodrenLauncherCModFeature f{};
    if (!any_listed || !mods->feature_get(mods->user_data, m->selected_mod_feature, &f) ||
        !launcher_mod_feature_listed(mods, &f)) {
        colored(theme.text_muted, T("Install or select a feature to configure it."));
        ImGui::EndChild();
        return;
    }
    colored(theme.accent, f.title);
    // Tells whether the row below the title already holds something; SameLine is called only then,
    // or the next piece would be pulled up beside the title.
    bool line = false;
    if (m->quick_controls && mods->feature_set_quick) {
        bool quick = f.quick_visible != 0;
        if (ImGui::Checkbox(T("Show in Quick Mods"), &quick))
            mod_packages::checked(m, mods->feature_set_quick(mods->user_data, f.package_id, f.id, quick ? 1 : 0));
        line = true;
    }
    if (f.stability == 1 || f.stability == 2) {
        if (line) ImGui::SameLine();
        colored(stability_colour(f.stability, theme), f.stability == 1 ? "EXPERIMENTAL" : "DEVELOPER");
        line = true;
    }
    if (f.group[0]) {
        if (line) ImGui::SameLine();
        colored(theme.text_muted, f.group);
    }
    ImGui::TextColored(vec(theme.text_muted), "%s %s%s%s", T("From"), or_default(f.package_name, f.package_id),
                       f.package_version[0] ? " " : "", f.package_version);
    if (f.author[0]) draw_linkified_mod_author(f.author, f.links, f.link_count, theme);
    if (f.source_url[0]) {
        colored(theme.text_muted, T("Source: "));
        ImGui::SameLine();
        mod_packages::link(or_default(f.source_name, T("Project page")), f.source_url);
    }
    if (f.stability == 1 || f.stability == 2) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(stability_colour(f.stability, theme)));
        ImGui::TextWrapped("%s", f.stability == 1 ? kExperimentalText : kDeveloperText);
        ImGui::PopStyleColor();
        ImGui::Spacing();
    }
    if (f.description[0]) ImGui::TextWrapped("%s", f.description);
    ImGui::Spacing();
    if (f.reserved) {  // the camera-input flag
        ImGui::Separator();
        ImGui::Spacing();
        colored(theme.accent, T("3D camera controls"));
        ImGui::TextWrapped("%s", T("This mod adds live camera input. Review the current right-stick and keyboard "
                                   "bindings before playing."));
        if (f.enabled) {
            if (ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        } else {
            ImGui::TextWrapped("%s", T("Enable this feature to expose its camera bindings on the Controller page."));
        }
        ImGui::Spacing();
    }
    const int resources = has_resources(mods) ? mods->feature_resource_count(mods->user_data, f.package_id, f.id) : 0;
    if (resources > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        colored(theme.accent, T("Files"));
        for (int i = 0; i < resources; ++i) {
            LodrenLauncherCModResource r{};
            if (mods->feature_resource_get(mods->user_data, f.package_id, f.id, i, &r))
                draw_resource(m, mods, f, r, theme);
        }
    }
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, vec(f.has_diagnostic ? theme.warn : theme.text_muted));
        ImGui::TextWrapped("%s", f.diagnostic);
        ImGui::PopStyleColor();
    }
    const int diagnostics = mods->diagnostic_count && mods->diagnostic_get
                                ? mods->diagnostic_count(mods->user_data, f.package_id, f.id)
                                : 0;
    if (diagnostics > 0) {
        ImGui::Spacing();
        colored(theme.accent, T("Validation"));
        ImGui::Separator();
        for (int i = 0; i < diagnostics; ++i) {
            LodrenLauncherCModDiagnostic d{};
            if (!mods->diagnostic_get(mods->user_data, f.package_id, f.id, i, &d)) continue;
            ImGui::PushID(i);
            colored(d.severity == 2 ? theme.warn : theme.text_muted, d.message);
            if (d.resource[0]) ImGui::TextColored(vec(theme.text_muted), T("Resource: %s"), d.resource);
            if (d.other_feature[0])
                ImGui::TextColored(vec(theme.text_muted), T("Also involved: %s%s%s"), d.other_package,
                                   d.other_package[0] ? " / " : "", d.other_feature);
            ImGui::PopID();
        }
    }
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string group;
        for (int i = 0; i < f.option_count; ++i) {
            LodrenLauncherCModOption option{};
            if (!mods->feature_option_get(mods->user_data, f.package_id, f.id, i, &option)) continue;
            // A heading is drawn where the group differs from the option before it. Options keep
            // the provider's order, so groups Video, Audio, Video give three headings, the last a
            // repeat.
            if (group != option.group) {
                group = option.group;
                ImGui::Spacing();
                colored(theme.accent, group.empty() ? T("Configuration") : group.c_str());
                ImGui::Separator();
            }
            draw_mod_feature_option(m, f, option);
        }
    }
    ImGui::EndChild();
}

}  // namespace mod_features

using namespace mod_features;

// Group comes first because draw_list relies on equal groups being adjacent; package and feature
// id settle equal titles. The comparison is by bytes, so "Zoom" sorts before "audio". Equal keys
// return false, as std::stable_sort requires, and then keep provider order.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
    const LodrenLauncherCModFeature &x = a.feature, &y = b.feature;
    const std::pair<const char *, const char *> keys[] = {
        {x.group, y.group}, {x.title, y.title}, {x.package_id, y.package_id}, {x.id, y.id}};
    for (const auto &k : keys)
        if (const int c = std::strcmp(k.first, k.second)) return c < 0;
    return false;
}

void change_mod_feature(LauncherModel *m, const LodrenLauncherCModFeature &feature, bool enable) {
    const LodrenLauncherCModProvider *mods = m ? m->mod_provider : nullptr;
    if (!m) return;
    // The chain stops at its first failure, so the provider is only asked to switch once the model
    // allows changes and the feature is listed. Every failure ends in the same error note.
    if (!mods || !mods->feature_enable || !launcher_model_can_open_mods(m) ||
        !launcher_mod_feature_listed(mods, &feature) ||
        !mods->feature_enable(mods->user_data, feature.package_id, feature.id, enable ? 1 : 0)) {
        mod_note_error(m);
    } else if (enable) {
        prompt_missing_mod_resources(m, feature.package_id, feature.id, 0);
    }
    mod_packages::refresh_bios(m);
}

// Opens at most one picker per call and goes on from its callback. With resources 0 and 2 required
// and unset and 1 optional, the first call asks for 0, the callback resumes at 1, skips it and
// asks for 2, and the next resume at 3 finds nothing left.
void prompt_missing_mod_resources(LauncherModel *m, const char *package_id, const char *feature_id, int start) {
    const LodrenLauncherCModProvider *mods = m ? m->mod_provider : nullptr;
    if (!mods || !has_resources(mods)) return;
    const int n = mods->feature_resource_count(mods->user_data, package_id, feature_id);
    for (int i = start; i < n; ++i) {
        LodrenLauncherCModResource r{};
        if (!mods->feature_resource_get(mods->user_data, package_id, feature_id, i, &r) || !r.required || r.path[0])
            continue;
        // The callback may run after this function has returned, when r is gone and the caller's
        // id pointers may be too, so it carries its own strings.
        const std::string package = package_id, feature = feature_id, label = r.label;
        pick_mod_feature_resource(m, package_id, feature_id, r, [=](const char *path, bool ok) {
            // A null path means nothing was picked, which earns the reminder. A path with ok
            // false, as after an import or a rejected file, ends the chain without a message from
            // here.
            if (ok) prompt_missing_mod_resources(m, package.c_str(), feature.c_str(), i + 1);
            else if (!path) status(m, T("%s not selected. Select it under Files before PLAY."), label.c_str());
        });
        // Stops at the first missing resource, or several pickers would be opened at once.
        return;
    }
}

void pick_mod_feature_resource(LauncherModel *m, const char *package_id, const char *feature_id,
                               const LodrenLauncherCModResource &resource, ModResourceDone done) {
    const LodrenLauncherCModProvider *mods = m ? m->mod_provider : nullptr;
    if (!mods || !mods->feature_resource_set_path) return;
    std::vector<std::string> filters;
    // Splits the comma list and drops empty parts: "*.zip,,*.7z" gives "*.zip" and "*.7z".
    for (const char *p = resource.file_patterns; *p;) {
        const char *comma = std::strchr(p, ',');
        const std::size_t n = comma ? std::size_t(comma - p) : std::strlen(p);
        if (n) filters.emplace_back(p, n);
        p += n + (comma ? 1 : 0);
    }
    const bool import = resource.import && mods->import_resource;
    const std::string package = package_id, feature = feature_id, id = resource.id, label = resource.label;
    auto picked = [=](const char *path) {
        // Looked up again because the provider may have changed while the picker was open; m
        // itself is captured as a pointer and must outlive the picker.
        const LodrenLauncherCModProvider *table = m->mod_provider;
        if (!path || !table || !table->feature_resource_set_path) {
            if (done) done(nullptr, false);
            return;
        }
        if (import) {
            launcher_model_import_mod_resource(m, package.c_str(), feature.c_str(), id.c_str(), path);
            // The outcome of the import is not reported here, so done gets the path with false and
            // a prompt chain does not go on to the next resource.
            if (done) done(path, false);
            return;
        }
        const bool ok = mod_packages::checked(
            m, table->feature_resource_set_path(table->user_data, package.c_str(), feature.c_str(), id.c_str(), path));
        if (ok) status(m, T("%s verified. Changes apply on PLAY."), label.c_str());
        if (done) done(path, ok);
    };
    if (folder_kind(resource)) return ui_pick_folder(m, resource.label, picked);
    std::vector<const char *> patterns;
    for (const std::string &f : filters) patterns.push_back(f.c_str());
    ui_pick_file(m, resource.label, patterns.data(), int(patterns.size()),
                 resource.file_description[0] ? resource.file_description : nullptr, picked);
}

void draw_mod_features(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || m->job_running || !m->mod_provider) return;
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    if (!mods->feature_count || !mods->feature_get || !mods->feature_option_get || !mods->feature_enable ||
        !mods->feature_set_option)
        return;
    mod_packages::draw_install(m, mods);
    ImGui::SameLine();
    if (ImGui::Button(T("Disable all"))) disable_all(m, mods);
    ImGui::SetItemTooltip("%s", T("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mod_search,
                             sizeof m->mod_search);
    if (m->mod_import_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
        ImGui::TextWrapped("%s", m->mod_import_status);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();

    const int n = mods->feature_count(mods->user_data);
    // Follow first, bound second: after a removal the feature may have moved to a lower index, and
    // bounding first would change the index and make it look like a deliberate choice.
    follow_selected_feature(m, mods, n);
    if (n < 1) m->selected_mod_feature = 0;
    else if (m->selected_mod_feature >= n) m->selected_mod_feature = n - 1;
    int first = -1, count = 0;
    bool selected_listed = false;
    const char *query = m->mod_search;
    const FeatureList list =
        n < 1 ? FeatureList{}
              : listed(mods, m->selected_mod_feature,
                       [query](const LodrenLauncherCModFeature &f) { return search_matches(query, f); }, &first,
                       &selected_listed, &count);
    // A selection that is not listed moves to the first row on screen, or to the first listed
    // feature if the search hides all rows. A listed one stays selected even when the search hides
    // its row.
    if (!selected_listed && first >= 0) m->selected_mod_feature = list.sorted.empty() ? first : list.sorted.front()->index;
    draw_list(m, list.sorted, count, theme);
    ImGui::SameLine();
    draw_detail(m, mods, count > 0, theme);
    remember_selected_feature(m, mods);
}

void draw_quick_mods(LauncherModel *m, const LauncherTheme &theme) {
    eyebrow_tracked(T("Quick Mods"));
    const LodrenLauncherCModProvider *mods = m ? m->mod_provider : nullptr;
    if (!mods || !mods->feature_count || !mods->feature_get || !mods->feature_enable) return;
    const FeatureList list = listed(mods, -1, [](const LodrenLauncherCModFeature &f) { return f.quick_visible != 0; });
    const bool locked = !launcher_model_can_open_mods(m);
    ImGui::BeginDisabled(locked);
    ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0));
    for (const ModFeatureListItem *item : list.sorted) {
        const LodrenLauncherCModFeature &f = item->feature;
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        bool flip = ImGui::Checkbox("##enabled", &on);
        bool hovered = ImGui::IsItemHovered();
        ImGui::SameLine();
        ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x);
        ImGui::TextWrapped("%s", f.title);
        ImGui::PopTextWrapPos();
        hovered |= ImGui::IsItemHovered();
        // The title acts as part of the checkbox. Text does not toggle anything itself, so the
        // wanted state is worked out from the record.
        if (ImGui::IsItemClicked()) {
            flip = true;
            on = !f.enabled;
        }
        // A feature's own diagnostic takes precedence; otherwise the tooltip repeats the last
        // status message, and empty text shows none.
        const char *tip = f.has_diagnostic ? f.diagnostic : m->mod_import_status;
        if (hovered && tip[0]) ImGui::SetTooltip("%s", tip);
        if (flip) change_mod_feature(m, f, on);
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndDisabled();
    (void)theme;
}
