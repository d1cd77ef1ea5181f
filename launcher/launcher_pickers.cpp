// Pick requests and the built-in browser. The browser re-reads its folder
// every frame it is shown, so it never shows a stale listing.
#include "launcher_pickers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "launcher_file_notice.h"
#include "launcher_files.h"
#include "launcher_model.h"
#include "launcher_text_util.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "plat_dir.h"
#include "platform.h"

// Runs a pick from request to answer. ui_pick tries the desktop's own dialog and, if there is none
// or it fails, stores the request in g_picker, which the built-in browser then draws frame by
// frame until the user confirms or cancels. Both ways end in the request's on_pick, with the path
// or with null for a cancel, either inside ui_pick or in a later frame. A request's kind is 0 to
// open a file, 1 to save one and 2 to choose a folder, and it steers the listing, the checks and
// the labels. There is one g_picker, so one built-in pick at a time.
BuiltinPickerState g_picker;
// Receives the native dialog's answer. Callbacks are handed a pointer to it, and the next native
// pick reuses it, so a path that must last has to be copied.
char g_pick_buf[4096];
// Set when a native dialog was tried and gave neither a choice nor a cancel.
bool g_native_picker_failed = false;

namespace {

using launcher_util::lowered;

namespace fs = std::filesystem;
using launcher_view::colored;
using launcher_view::T;

// Null becomes an empty text, and a text longer than `size` is cut but still terminated.
void copy_text(char *dst, std::size_t size, const char *text) { std::snprintf(dst, size, "%s", text ? text : ""); }

bool is_dir(const fs::path &path) {
    // The error_code overload reports trouble by returning false, so a missing or unreadable path
    // counts as "not a folder" instead of throwing into the draw code. The two helpers below do
    // the same.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool is_file(const fs::path &path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool path_exists(const fs::path &path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

std::string current_folder() {
    std::error_code ec;
    // If the working folder cannot be read, this gives an empty string.
    return fs::current_path(ec).string();
}

void set_status(const std::string &text) { g_picker.status = text; }

// Says why a typed or listed path cannot be used; false then.
bool usable(const std::string &path) {
    // An empty problem text means the path may be used.
    const std::string problem = launcher_path_problem(path.c_str());
    if (problem.empty()) return true;
    set_status(launcher_path_refusal_text(path.c_str(), problem));
    std::fprintf(stderr, "[launcher] %s: not used: %s\n", path.c_str(), problem.c_str());
    return false;
}

void change_folder(const std::string &folder) {
    g_picker.folder = folder;
    // The name may be a full path in the folder being left, so it goes as well. In save mode this
    // also drops a name the user typed.
    g_picker.name.clear();
    g_picker.status.clear();
}

void finish_from_view(const char *path, bool in_modal) {
    // Must run while the popup is still the current ImGui window, and comes before the callback,
    // which may start another pick.
    if (in_modal) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path);
}

// Each branch either finishes the pick or sets a status and leaves the browser open for another
// try. After a finish g_picker has been reset, so nothing may be read from it.
void confirm(bool in_modal) {
    if (g_picker.kind == 2) {
        if (!usable(g_picker.folder)) return;
        if (is_dir(g_picker.folder)) {
            // Copied because builtin_picker_finish clears g_picker before it calls back, and a
            // pointer into g_picker.folder would then dangle. The `chosen` strings further down
            // exist for the same reason.
            const std::string folder = g_picker.folder;
            finish_from_view(folder.c_str(), in_modal);
        } else {
            set_status(T("Open an existing folder first."));
        }
        return;
    }
    if (g_picker.kind == 1) {
        const fs::path name = g_picker.name;
        // A name ending in a separator, such as "saves/", is not empty but has no file part, so it
        // is refused too.
        if (name.empty() || name.filename().empty()) {
            set_status(T("Type a file name to save as."));
            return;
        }
        // A bare "a.srm" in folder "/home/u" becomes "/home/u/a.srm". Clicking a listed file puts
        // its full path in the name, and that is used as it stands.
        const fs::path target = name.is_absolute() ? name : fs::path(g_picker.folder) / name;
        if (!usable(target.string())) return;
        fs::path parent = target.parent_path();
        if (parent.empty()) parent = g_picker.folder;
        if (!is_dir(parent)) {
            set_status(T("That folder does not exist."));
            return;
        }
        // Replacing a file takes two presses: the first finds the target, arms the flag and
        // returns with the browser open, and the second gets through here.
        if (!path_exists(target) || g_picker.overwrite_armed) {
            const std::string chosen = target.string();
            finish_from_view(chosen.c_str(), in_modal);
            return;
        }
        g_picker.overwrite_armed = true;
        set_status(T("That file already exists. Press Overwrite to replace it."));
        return;
    }
    if (!g_picker.name.empty() && !usable(g_picker.name)) return;
    // The filter is applied again here because the name can be typed by hand and need not come
    // from the filtered list.
    if (is_file(g_picker.name) && builtin_picker_matches(g_picker.name.c_str())) {
        const std::string chosen = g_picker.name;
        finish_from_view(chosen.c_str(), in_modal);
        return;
    }
    if (!g_picker.description.empty()) {
        char line[256];
        std::snprintf(line, sizeof line, T("Select an existing file matching: %s"), g_picker.description.c_str());
        set_status(line);
    } else {
        set_status(T("Select an existing file of the right type."));
    }
}

void list_rows(const std::vector<PickerEntry> &entries) {
    for (const PickerEntry &entry : entries) {
        const std::string file_name = fs::path(entry.path).filename().string();
        const std::string label = entry.is_folder ? "[Folder] " + file_name : file_name;
        ImGui::PushID(entry.path.c_str());
        const bool selected = !entry.is_folder && entry.path == g_picker.name;
        if (ImGui::Selectable(label.c_str(), selected)) {
            if (entry.is_folder) {
                // The loop can go on safely because `entries` is the caller's own list, not part
                // of g_picker. The new folder's rows appear in the next frame.
                change_folder(entry.path);
            } else {
                g_picker.name = entry.path;
                g_picker.status.clear();
            }
        }
        ImGui::PopID();
    }
}

}  // namespace

// Compares the file name alone, ignoring case, against each filter. The forms understood are "*",
// "*.*", a star followed by an ending, and an exact name; other wildcards are compared as plain
// characters.
bool builtin_picker_matches(const char *path) {
    if (g_picker.filters.empty()) return true;
    const std::string name = lowered(fs::path(path ? path : "").filename().string());
    for (const std::string &filter : g_picker.filters) {
        const std::string pattern = lowered(filter);
        // "*.*" accepts names without a dot as well.
        if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
        if (pattern[0] == '*') {
            const std::string rest = pattern.substr(1);
            // For "*.bin" and "disc.bin" the last 4 of 8 characters are compared. The length test
            // comes first because the unsigned subtraction would wrap for a name shorter than the
            // ending.
            if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0)
                return true;
        } else if (name == pattern) {
            return true;
        }
    }
    return false;
}

// Depends on g_picker for the kind and the filters, so the request must be in place before it is
// called.
std::vector<PickerEntry> builtin_picker_list(const char *folder, std::string *status) {
    std::vector<PickerEntry> entries;
    std::vector<PlatDirEntry> listed;
    std::error_code ec;
    const fs::path at = folder ? fs::path(folder) : fs::path();
    // What was read before an error is still listed.
    if (!plat_dir_list(at, listed, ec) && listed.empty()) {
        // Writes only into an empty status, so a message already on screen is not replaced by this
        // one on every frame. A permission error adds no message.
        if (ec != std::errc::permission_denied && status && status->empty()) *status = T("Unable to open this folder.");
        return entries;
    }
    for (const PlatDirEntry &entry : listed) {
        // A link counts as what it leads to; one that leads nowhere is left out.
        if (entry.target == PlatDirType::none) continue;
        const bool is_folder = entry.is_folder();
        const std::string path = (at / entry.name).string();
        // Folder picks list folders alone. File picks keep all folders regardless of the filters,
        // since they are the way to reach other files.
        if (g_picker.kind == 2 ? !is_folder : !is_folder && !builtin_picker_matches(path.c_str())) continue;
        entries.push_back({path, is_folder});
    }
    // Pairs each lowered name with its index, so the lowering is done once per entry and not at
    // every comparison of the sort.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(lowered(fs::path(entries[i].path).filename().string()), i);
    // Folders come first, then names without regard to case: folder "roms" precedes file "a.bin",
    // which precedes "B.bin".
    std::sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
        const bool fa = entries[a.second].is_folder, fb = entries[b.second].is_folder;
        if (fa != fb) return fa;
        return a.first < b.first;
    });
    std::vector<PickerEntry> sorted;
    sorted.reserve(entries.size());
    // Entries are moved out after the sort has ended, because its comparison still reads is_folder
    // from them.
    for (const auto &key : keys) sorted.push_back(std::move(entries[key.second]));
    return sorted;
}

// The callback is taken out and the state reset before the call, so a callback that opens another
// picker does not have its new state wiped. `path` must not point into g_picker; null reports a
// cancel.
void builtin_picker_finish(const char *path) {
    std::function<void(const char *)> on_pick = std::move(g_picker.on_pick);
    g_picker = BuiltinPickerState{};
    if (on_pick) on_pick(path);
}

void open_builtin_picker(LauncherModel *model, PickRequest request) {
    // A pick still open is dropped without its callback being called.
    g_picker = BuiltinPickerState{};
    g_picker.open = true;
    // An embedded picker is skipped by draw_builtin_picker_modal; the view that asked for it has
    // to draw the contents.
    g_picker.embedded = request.embedded;
    g_picker.kind = request.kind;
    g_picker.filters = std::move(request.filters);
    g_picker.description = std::move(request.description);
    g_picker.on_pick = std::move(request.on_pick);
    const char *title = !request.title.empty() ? request.title.c_str()
                        : request.kind == 2    ? "Select folder"
                        : request.kind == 1    ? "Save file"
                                               : "Select file";
    copy_text(g_picker.title, sizeof g_picker.title, title);

    fs::path start;
    const char *appimage = std::getenv("LODREN_APPIMAGE_PATH");
    const char *home = std::getenv("HOME");
    // The first match wins: the requested path if it exists, the model's media file, the folder
    // holding the AppImage, HOME, then the working folder.
    if (path_exists(request.start_path)) {
        start = request.start_path;
    } else if (model && is_file(model->media_path)) {
        // A file to save is offered the disc's folder, never the disc's name to save over.
        start = request.kind == 1 ? fs::path(model->media_path).parent_path() : fs::path(model->media_path);
    } else if (appimage && is_dir(fs::path(appimage).parent_path())) {
        start = fs::path(appimage).parent_path();
    } else if (home) {
        start = home;
    } else {
        start = current_folder();
    }
    // A file as the start also becomes the preselected name: "/games/a.bin" opens "/games" with
    // that path filled in. A folder pick keeps just the folder.
    if (is_file(start)) {
        if (request.kind != 2) g_picker.name = start.string();
        start = start.parent_path();
    }
    // Catches a start that exists in name only, such as a HOME that points nowhere.
    if (!is_dir(start)) start = current_folder();
    g_picker.folder = start.string();
    g_picker.focus_name = true;
}

void ui_pick(LauncherModel *model, PickRequest request) {
    if (launcher_native_file_picker_available()) {
        // These pointers refer to strings owned by request.filters, so the request must stay
        // unmoved until the dialog call has returned.
        std::vector<const char *> patterns;
        for (const std::string &filter : request.filters) patterns.push_back(filter.c_str());
        const char *title = request.title.empty() ? nullptr : request.title.c_str();
        const char *description = request.description.empty() ? nullptr : request.description.c_str();
        const int count = static_cast<int>(patterns.size());
        int result;
        if (request.kind == 0)
            result = launcher_try_pick_file(title, patterns.data(), count, description, g_pick_buf, sizeof g_pick_buf);
        else if (request.kind == 1)
            result = launcher_try_pick_save_file(title, patterns.data(), count, description, g_pick_buf,
                                                 sizeof g_pick_buf);
        else
            result = launcher_try_pick_folder_in(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                                 g_pick_buf, sizeof g_pick_buf);
        // 1 is a choice and 0 a cancel; both are final, so a cancelled dialog does not bring up
        // the built-in browser. Any other result falls through to it.
        if (result == 1 || result == 0) {
            // Here the callback runs before ui_pick returns, whereas the built-in browser calls it
            // later, so callers must cope with either.
            if (request.on_pick) request.on_pick(result == 1 ? g_pick_buf : nullptr);
            return;
        }
        g_native_picker_failed = true;
    }
    open_builtin_picker(model, std::move(request));
}

// Copies all texts into the request, so the caller's arrays need not outlive the call. Null texts
// become empty and null filters are skipped.
void ui_pick_file(LauncherModel *model, const char *title, const char *const *filters, int filter_count,
                  const char *description, std::function<void(const char *)> on_pick) {
    PickRequest request;
    request.kind = 0;
    request.title = title ? title : "";
    for (int i = 0; filters && i < filter_count; ++i)
        if (filters[i]) request.filters.emplace_back(filters[i]);
    request.description = description ? description : "";
    request.on_pick = std::move(on_pick);
    ui_pick(model, std::move(request));
}

void ui_pick_folder(LauncherModel *model, const char *title, std::function<void(const char *)> on_pick) {
    PickRequest request;
    // No start path or filters are set, so the built-in browser falls back on its own order of
    // start folders.
    request.kind = 2;
    request.title = title ? title : "";
    request.on_pick = std::move(on_pick);
    ui_pick(model, std::move(request));
}

// Draws into whatever window is current; `in_modal` tells the finishing code whether there is a
// popup to close.
void draw_builtin_rom_picker_contents(LauncherModel *, const LauncherTheme &theme, bool in_modal) {
    if (!g_picker.open) return;
    colored(theme.accent, g_picker.title);
    colored(theme.text_muted, T("Built-in browser (no desktop file-picker service required)"));
    if (!g_picker.description.empty()) {
        char line[512];
        std::snprintf(line, sizeof line, T("Showing: %s"), g_picker.description.c_str());
        colored(theme.text_muted, line);
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", &g_picker.folder, ImGuiInputTextFlags_EnterReturnsTrue)) {
        // Left empty on purpose: usable has already put its refusal in the status.
        if (!usable(g_picker.folder)) {
        } else if (is_dir(g_picker.folder)) {
            g_picker.status.clear();
        } else {
            set_status(T("That folder does not exist or cannot be opened."));
        }
    }
    if (ImGui::Button(T("Up"), ImVec2(82, 30))) {
        const std::string parent = fs::path(g_picker.folder).parent_path().string();
        // The parent of a root such as "/" is the root itself, so Up stays there. A one-part
        // relative path has an empty parent and is left alone.
        if (!parent.empty()) change_folder(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Home"), ImVec2(82, 30))) {
        if (const char *home = std::getenv("HOME")) change_folder(home);
    }
    // Read after the controls above, so a folder changed by them is listed in the same frame, and
    // before the status is drawn, so a failure to open shows at once.
    const std::vector<PickerEntry> entries = builtin_picker_list(g_picker.folder.c_str(), &g_picker.status);
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders);
    list_rows(entries);
    ImGui::EndChild();
    if (g_picker.kind != 2) {
        ImGui::TextUnformatted(T(g_picker.kind == 1 ? "Save as" : "File"));
        // Done once per opening; repeated each frame, it would pull the focus back from the other
        // controls. It has to precede the text box because it acts on the next widget.
        if (g_picker.focus_name) {
            ImGui::SetKeyboardFocusHere();
            g_picker.focus_name = false;
        }
        ImGui::SetNextItemWidth(-1);
        // Editing the name disarms a pending overwrite, so the next press checks the target again.
        if (ImGui::InputText("##builtin_picker_selected", &g_picker.name))
            g_picker.overwrite_armed = false;
    }
    if (!g_picker.status.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_view::vec(theme.warn));
        ImGui::TextUnformatted(g_picker.status.c_str());
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
    }
    const char *label = g_picker.kind == 2                              ? "Use this folder"
                        : g_picker.kind == 1 && g_picker.overwrite_armed ? "Overwrite"
                        : g_picker.kind == 1                            ? "Save here"
                                                                        : "Use selected file";
    if (ImGui::Button(T(label), ImVec2(180, 34))) {
        confirm(in_modal);
        // confirm may have finished the pick and reset g_picker, so the rest of this frame's
        // controls are skipped.
        return;
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(110, 34))) finish_from_view(nullptr, in_modal);
}

void draw_builtin_picker_modal(LauncherModel *model, const LauncherTheme &theme) {
    if (!g_picker.open || g_picker.embedded) return;
    const char *name = "##builtin_picker_modal";
    // Keeps the popup in step with g_picker.open: it opens on the first frame of a request, and
    // once the state is reset the test above returns early.
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle, not its corner, on the viewport's centre, and it
    // is applied again each frame because the height can change.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    // EndPopup belongs to a BeginPopupModal that returned true, hence the early return.
    if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar)) return;
    draw_builtin_rom_picker_contents(model, theme, true);
    ImGui::EndPopup();
}

// Builds the request without a callback, so the caller must set on_pick before handing it on.
PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *description, bool embedded) {
    PickRequest request;
    request.kind = 0;
    request.title = title && *title ? title : "Select game file";
    for (int i = 0; patterns && i < count; ++i)
        if (patterns[i]) request.filters.emplace_back(patterns[i]);
    if (description) request.description = description;
    const char *hint = std::getenv("LODREN_DISC_HINT");
    // The current media file is preferred to the hint from the environment. If neither is a file,
    // start_path stays empty and open_builtin_picker chooses the folder.
    if (model && is_file(model->media_path)) request.start_path = model->media_path;
    else if (hint && is_file(hint)) request.start_path = hint;
    request.embedded = embedded;
    return request;
}

void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *description, bool embedded) {
    PickRequest request = rom_pick_request(model, title, patterns, count, description, embedded);
    request.on_pick = [model](const char *path) {
        // A cancel arrives as null and leaves the current game in place.
        if (path) launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(request));
}

PickRequest bios_pick_request(LauncherModel *model, const char *title, bool embedded) {
    PickRequest request;
    request.kind = 0;
    request.title = title && *title ? title : "Select BIOS file";
    // The model's own patterns replace the default pair as a whole; they are not merged with it.
    if (model && model->bios_patterns && model->bios_pattern_count > 0) {
        for (int i = 0; i < model->bios_pattern_count; ++i)
            if (model->bios_patterns[i]) request.filters.emplace_back(model->bios_patterns[i]);
        request.description = model->bios_pattern_label ? model->bios_pattern_label : "BIOS image";
    } else {
        request.filters = {"*.bin", "*.rom"};
        request.description = "BIOS image (.bin .rom)";
    }
    // The current choice, or the folder it was in, else the program's folder:
    // never the disc, which is no BIOS.
    const fs::path chosen = model ? fs::path(model->settings.bios_path) : fs::path();
    // A start is set in each case because an empty one would let open_builtin_picker fall back on
    // the media file. If "/bios/a.bin" is gone but "/bios" remains, the pick starts in "/bios".
    if (is_file(chosen)) request.start_path = chosen.string();
    else if (is_dir(chosen.parent_path())) request.start_path = chosen.parent_path().string();
    else request.start_path = plat_exe_dir();
    request.embedded = embedded;
    return request;
}

void request_bios_picker(LauncherModel *model, const char *title, bool embedded) {
    PickRequest request = bios_pick_request(model, title, embedded);
    // Holds the plain model pointer until the pick ends, so the model must still exist by then.
    request.on_pick = [model](const char *path) {
        if (path) launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(request));
}
