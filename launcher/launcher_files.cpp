// SDL's desktop dialogs answer through a callback, possibly on another
// thread; each pick here starts one and waits for it while pumping events,
// so callers see a plain modal call.
#include "launcher_files.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat_message_box.h"
#include "plat_path.h"

namespace {

constexpr const char *kFilterWarning =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

// Properties without a value are left unset, so SDL uses its defaults. The filters are passed by
// pointer and must live until the callback has run; run_dialog sees to that by waiting.
void sdl_show(SDL_FileDialogType type, SDL_DialogFileCallback done, void *userdata, const char *title,
              const SDL_DialogFileFilter *filters, int filter_count, const char *start) {
    SDL_PropertiesID props = SDL_CreateProperties();
    if (title) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
    if (start && *start) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, start);
    if (filter_count > 0) {
        SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter *>(filters));
        SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, filter_count);
    }
    SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
    SDL_ShowFileDialogWithProperties(type, done, userdata, props);
    SDL_DestroyProperties(props);
}

void sdl_warn(const char *title, const char *text) { plat_message_box({title, text, nullptr}); }

constexpr LauncherFileDialogs kSdlDialogs{sdl_show, sdl_warn};
// The dialogs in use; every picker goes through this table, so replacing it replaces them all.
LauncherFileDialogs s_dialogs = kSdlDialogs;

// One dialog's answer, filled by its callback.
struct Answer {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    int result = 0;
    std::string path;
};

void SDLCALL on_dialog_done(void *userdata, const char *const *filelist, int) {
    auto *answer = static_cast<Answer *>(userdata);
    std::lock_guard<std::mutex> hold(answer->lock);
    // SDL passes a null list for an error and an empty one for a cancelled dialog; these become -1
    // and 0. The path is copied because the list is valid only during the callback.
    if (!filelist) {
        answer->result = -1;
    } else if (filelist[0] && filelist[0][0]) {
        answer->result = 1;
        answer->path = filelist[0];
    } else {
        answer->result = 0;
    }
    answer->done = true;
    // Notified with the lock still held: the waiter can't see done and destroy the answer before
    // this function has finished with it.
    answer->changed.notify_all();
}

// The SDL filter entry of one pattern: "*.cue" is "cue", "*" and "*.*" all
// files. Patterns SDL cannot express are left to the check afterwards.
bool sdl_pattern(const char *pattern, std::string &out) {
    // "*.tar.gz" becomes "tar.gz", while "*.c?e" is rejected and simply gets no filter entry.
    if (!pattern || !*pattern) return false;
    if (!std::strcmp(pattern, "*") || !std::strcmp(pattern, "*.*")) {
        out = "*";
        return true;
    }
    if (std::strncmp(pattern, "*.", 2) != 0 || !pattern[2]) return false;
    out = pattern + 2;
    for (char c : out)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return false;
    return true;
}

int run_dialog(SDL_FileDialogType type, const char *title, const char *const *patterns, int count,
               const char *description, const char *start, char *buf, std::size_t size) {
    if (!buf || size == 0) return -1;
    // Emptied first, so a cancelled or failed dialog leaves an empty string.
    buf[0] = '\0';
    if (count < 0) count = 0;
    std::vector<std::string> exts;
    std::vector<std::string> names;
    for (int i = 0; patterns && i < count; ++i) {
        std::string ext;
        if (!sdl_pattern(patterns[i], ext)) continue;
        exts.push_back(ext);
        names.push_back(description && *description ? std::string(description) + " (" + patterns[i] + ")"
                                                    : std::string(patterns[i]));
    }
    std::vector<SDL_DialogFileFilter> filters;
    // Built only once both string lists are complete, as the filters point into those strings and
    // a growing vector would move them.
    for (std::size_t i = 0; i < exts.size(); ++i) filters.push_back({names[i].c_str(), exts[i].c_str()});

    Answer answer;
    // Called without the lock, because the callback may run before this returns. In that case done
    // is already set and the loop is skipped.
    s_dialogs.show(type, on_dialog_done, &answer, title, filters.empty() ? nullptr : filters.data(),
                   static_cast<int>(filters.size()), start);
    std::unique_lock<std::mutex> hold(answer.lock);
    while (!answer.done) {
        // Released while pumping, since SDL may run the callback from inside SDL_PumpEvents on
        // this same thread, which would then wait for itself.
        hold.unlock();
        if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_PumpEvents();
        hold.lock();
        // Wakes as soon as the answer arrives, otherwise after 10 ms so that events keep being
        // pumped.
        answer.changed.wait_for(hold, std::chrono::milliseconds(10), [&] { return answer.done; });
    }
    // The chosen path whole, or refused by name: a cut one would be another file.
    if (answer.result == 1 && !plat_path_copy(buf, size, answer.path)) {
        std::fprintf(stderr, "[launcher] %s: not used: %s\n", answer.path.c_str(),
                     plat_path_problem(answer.path, size).c_str());
        // Reported like a cancelled dialog, not as -1, which stands for a dialog that failed.
        return 0;
    }
    return answer.result;
}

const char *or_default(const char *title, const char *fallback) { return title ? title : fallback; }

bool ascii_iequal(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // Equal only if both strings end together, so ".cue" doesn't match ".cue2".
    return *a == *b;
}

int pick_open(const char *title, const char *const *patterns, int count, const char *description, char *buf,
              std::size_t size) {
    title = or_default(title, "Select file");
    int result = run_dialog(SDL_FILEDIALOG_OPENFILE, title, patterns, count, description, nullptr, buf, size);
    if (result != 1 || count <= 0 || !patterns) return result;
    // Checked again after the dialog, as the filter may lack patterns SDL can't express and a
    // dialog may let other files through. A mismatch warns, empties the buffer and counts as
    // cancelled.
    if (launcher_files_pattern_accepts(buf, patterns, count)) return 1;
    s_dialogs.warn(*title ? title : "Select file", kFilterWarning);
    buf[0] = '\0';
    return 0;
}

}  // namespace

void launcher_files_set_dialogs(const LauncherFileDialogs *dialogs) { s_dialogs = dialogs ? *dialogs : kSdlDialogs; }

// Needs a non-null path. Only the name after the last slash or backslash is examined, so the dot
// in "games.cue/readme" doesn't count.
bool launcher_files_pattern_accepts(const char *path, const char *const *patterns, int count) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char *dot = std::strrchr(name, '.');
    for (int i = 0; patterns && i < count; ++i) {
        const char *pattern = patterns[i];
        if (!pattern || !*pattern) continue;
        if (!std::strcmp(pattern, "*") || !std::strcmp(pattern, "*.*")) return true;
        // Skipping just the "*" keeps the dot in the comparison: "*.cue" is matched as ".cue"
        // against the last extension, in either case.
        if (std::strncmp(pattern, "*.", 2) == 0 && pattern[2] && dot && ascii_iequal(dot, pattern + 1)) return true;
    }
    return false;
}

int launcher_native_file_picker_available() { return 1; }

int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                           char *buf, std::size_t size) {
    return pick_open(title, patterns, count, description, buf, size);
}

int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description, char *buf,
                       std::size_t size) {
    // Folds cancelled and failed into 0; callers that must tell them apart use the launcher_try_
    // form.
    return launcher_try_pick_file(title, patterns, count, description, buf, size) == 1;
}

int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                                char *buf, std::size_t size) {
    // Unlike opening, the chosen name isn't checked against the patterns afterwards.
    return run_dialog(SDL_FILEDIALOG_SAVEFILE, or_default(title, "Save file"), patterns, count, description, nullptr,
                      buf, size);
}

int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *buf, std::size_t size) {
    return launcher_try_pick_save_file(title, patterns, count, description, buf, size) == 1;
}

int launcher_try_pick_folder(const char *title, char *buf, std::size_t size) {
    return launcher_try_pick_folder_in(title, nullptr, buf, size);
}

int launcher_try_pick_folder_in(const char *title, const char *start, char *buf, std::size_t size) {
    return run_dialog(SDL_FILEDIALOG_OPENFOLDER, or_default(title, "Select folder"), nullptr, 0, nullptr,
                      start ? start : "", buf, size);
}

int launcher_pick_folder(const char *title, char *buf, std::size_t size) {
    return launcher_try_pick_folder(title, buf, size) == 1;
}

int launcher_pick_rom(char *buf, std::size_t size) {
    // No patterns are given, so any file is accepted.
    return launcher_try_pick_file("Select game file", nullptr, 0, nullptr, buf, size) == 1;
}

int launcher_file_picker_selftest() {
    const char *flag = std::getenv("LODREN_UI_PICKER_SELFTEST");
    // Off when the variable is unset, empty, "0" or "false"; any other value opens a real dialog
    // and blocks until it is answered.
    if (!flag || !*flag || !std::strcmp(flag, "0") || !std::strcmp(flag, "false")) return 0;
    std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available());
    char path[4096];
    int result = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", result == 1 ? 1 : 0, result == 1 ? path : "");
    // Only a failed dialog prints "yes"; a cancelled one shows result=0 with "no". The function
    // returns 1 whenever the test ran, whatever its outcome.
    std::printf("[picker-selftest] builtin_fallback=%s\n", result < 0 ? "yes" : "no");
    std::fflush(stdout);
    return 1;
}
