// The system's own file pickers over SDL's desktop dialogs, and their
// self-test for scripted runs. Results: -1 the dialog could not be used
// (or no buffer), 0 cancelled or rejected, 1 chosen.
#pragma once

#include <SDL3/SDL_dialog.h>

#include <cstddef>

// How a dialog is shown and how the filter warning is put up; tests swap
// this for one that answers by itself. `done` may be called from another
// thread, with null for an error and an empty list for a cancel.
struct LauncherFileDialogs {
    void (*show)(SDL_FileDialogType type, SDL_DialogFileCallback done, void *userdata, const char *title,
                 const SDL_DialogFileFilter *filters, int filter_count, const char *start);
    void (*warn)(const char *title, const char *text);
};
// Null puts SDL's own back.
void launcher_files_set_dialogs(const LauncherFileDialogs *dialogs);

int launcher_native_file_picker_available();
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *buf, std::size_t size);
int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description, char *buf,
                       std::size_t size);
int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                                char *buf, std::size_t size);
int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *buf, std::size_t size);
int launcher_try_pick_folder(const char *title, char *buf, std::size_t size);
int launcher_try_pick_folder_in(const char *title, const char *start, char *buf, std::size_t size);
int launcher_pick_folder(const char *title, char *buf, std::size_t size);
int launcher_pick_rom(char *buf, std::size_t size);
// Whether `path`'s file name passes one of the open-file patterns.
bool launcher_files_pattern_accepts(const char *path, const char *const *patterns, int count);

// 1 when the picker self-test was asked for and ran, else 0.
int launcher_file_picker_selftest();
