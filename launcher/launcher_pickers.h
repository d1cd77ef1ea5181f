// Every file or folder the launcher asks for: the desktop dialog when it
// works, else the launcher's own browser drawn in its window.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

struct PickRequest {
    int kind = 0;  // 0 open a file, 1 save a file, 2 choose a folder
    std::string title;
    std::vector<std::string> filters;
    std::string description;
    std::string start_path;
    bool embedded = false;  // drawn inside the setup wizard
    std::function<void(const char *)> on_pick;  // null path: cancelled
};

struct PickerEntry {
    std::string path;
    bool is_folder;
};

struct BuiltinPickerState {
    bool open = false;
    bool embedded = false;
    bool focus_name = false;
    int kind = 0;
    char title[96] = "Select file";
    // Paths, typed or listed, are held whole; one the launcher cannot use
    // is refused on the status line.
    std::string folder;
    std::string name;
    std::string status;
    bool overwrite_armed = false;
    std::vector<std::string> filters;
    std::string description;
    std::function<void(const char *)> on_pick;
};

extern BuiltinPickerState g_picker;
extern char g_pick_buf[4096];
// Set once a desktop dialog could not be used; never cleared.
extern bool g_native_picker_failed;

void ui_pick(LauncherModel *model, PickRequest request);
void ui_pick_file(LauncherModel *model, const char *title, const char *const *filters, int filter_count,
                  const char *description, std::function<void(const char *)> on_pick);
void ui_pick_folder(LauncherModel *model, const char *title, std::function<void(const char *)> on_pick);
void open_builtin_picker(LauncherModel *model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel *model, const LauncherTheme &theme, bool in_modal);
// The browser's own modal, drawn by the view router while it is open and
// not inside the wizard.
void draw_builtin_picker_modal(LauncherModel *model, const LauncherTheme &theme);
bool builtin_picker_matches(const char *path);
void builtin_picker_finish(const char *path);
// The entries of `folder` the browser lists, in its order; `status` gets
// the message for a folder that cannot be opened.
std::vector<PickerEntry> builtin_picker_list(const char *folder, std::string *status);
PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *description, bool embedded);
void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *description, bool embedded);
// Opens where the current BIOS choice is, else in the program's folder.
PickRequest bios_pick_request(LauncherModel *model, const char *title, bool embedded);
void request_bios_picker(LauncherModel *model, const char *title, bool embedded);
