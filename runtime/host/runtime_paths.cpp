/*
 * Finds the folders and files the host works from, and asks the user for a file when none is
 * known. The lookups begin at the executable's folder and may climb through its parents, and
 * failure comes back as an empty path rather than an exception from the existence tests. Joining
 * and absoluteness go through the small namespace helpers, so the searches agree on what counts as
 * an absolute path. The file prompt and the option parser stand apart from the searches: one fills
 * a string through a dialog, the other advances an argument index.
 */
#include "runtime_paths.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <SDL3/SDL.h>

#include <algorithm>
#include <vector>

#include "config_paths.h"
#include "host_state.h"
#include "host_window.h"
#include "kept_files.h"
#include "launcher_files.h"
#include "plat_message_box.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// A failed query, such as a folder that may not be read, counts as "not there". The error code
// overload is what keeps such a failure from throwing in the middle of a search.
bool runtime_paths_exists_quietly(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// Empty on failure, which exe_dir_from_argv takes as the sign to try its next source.
fs::path parent_of_absolute(const fs::path &path) {
    std::error_code ec;
    const fs::path absolute = VexilCastV4::host_absolute(path, ec);
    if (ec) return {};
    return absolute.parent_path();
}

// The folder an upward walk starts in: absolute, and a file's own folder.
fs::path upward_start(const fs::path &start_in) {
    std::error_code ec;
    fs::path start = VexilCastV4::host_absolute(start_in, ec);
    if (ec) start = fs::current_path(ec);
    if (!fs::is_directory(start, ec)) start = start.parent_path();
    return start;
}

}  // namespace

namespace VexilCastV4 {

bool host_path_is_absolute(const fs::path &path) { return path_is_absolute(path); }

fs::path host_resolve(const fs::path &base, const fs::path &path) {
    return host_path_is_absolute(path) ? path : base / path;
}

// A path that passes the host's own test comes back unchanged with the error cleared. Only the
// rest reach fs::absolute, which puts the current directory in front of them, so their result
// depends on where the process was started.
fs::path host_absolute(const fs::path &path, std::error_code &error) {
    if (host_path_is_absolute(path)) {
        error.clear();
        return path;
    }
    return fs::absolute(path, error);
}

}  // namespace VexilCastV4

// Sources are tried in order: the path the platform reports, then APPIMAGE, then argv[0]. A source
// that is missing or gives no folder falls through to the next. The last resort is ".", so callers
// can join onto the result without testing for empty.
fs::path exe_dir_from_argv(const char *argv0) {
    const std::string exe = plat_exe_path();
    if (!exe.empty()) {
        const fs::path dir = fs::path(exe).parent_path();
        if (!dir.empty()) return dir;
    }
    const char *appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage) {
        const fs::path dir = parent_of_absolute(appimage);
        if (!dir.empty()) return dir;
    }
    if (argv0 && *argv0) {
        const fs::path dir = parent_of_absolute(argv0);
        if (!dir.empty()) return dir;
    }
    return ".";
}

fs::path anchor_on_exe_dir(const char *argv0, const fs::path &path) {
    if (path.empty()) return path;
    return VexilCastV4::host_resolve(exe_dir_from_argv(argv0), path);
}

// Returns the folder that holds `relative`, not the joined path; callers append `relative`
// themselves. A filesystem root is its own parent, and that ends the climb with an empty result.
fs::path find_upward(const fs::path &start_in, const fs::path &relative) {
    fs::path start = upward_start(start_in);
    for (;;) {
        if (runtime_paths_exists_quietly(start / relative)) return start;
        const fs::path parent = start.parent_path();
        if (parent.empty() || parent == start) return {};
        start = parent;
    }
}

// With a start of /a/b/c and game.toml in /a/b, the folders tried are /a/b/c and /a/b, never /a.
// The root comes from a climb from the same start, so this loop is bound to reach it and needs no
// test for the filesystem root.
fs::path find_upward_to_project_root(const fs::path &start_in, const fs::path &relative) {
    const fs::path start = upward_start(start_in);
    const fs::path root = find_upward(start, "game.toml");
    for (fs::path folder = start;; folder = folder.parent_path()) {
        if (runtime_paths_exists_quietly(folder / relative)) return folder;
        if (root.empty() || folder == root) return {};
    }
}

fs::path resolve_existing_runtime_path(const char *name, const char *argv0) {
    if (!name || !*name) return {};
    std::error_code ec;
    const fs::path wanted(name);
    if (VexilCastV4::host_path_is_absolute(wanted)) {
        if (!runtime_paths_exists_quietly(wanted)) return {};
        const fs::path absolute = VexilCastV4::host_absolute(wanted, ec);
        return ec ? fs::path{} : absolute;
    }
    const fs::path dir = exe_dir_from_argv(argv0);
    if (runtime_paths_exists_quietly(dir / wanted)) {
        const fs::path absolute = VexilCastV4::host_absolute(dir / wanted, ec);
        return ec ? fs::path{} : absolute;
    }
    // The climb tests `dir` once more before going on to its parents. It gives back a folder, so
    // the wanted name is joined on again below.
    const fs::path found = find_upward(dir, wanted);
    if (found.empty()) return {};
    const fs::path absolute = VexilCastV4::host_absolute(found / wanted, ec);
    return ec ? fs::path{} : absolute;
}

// The path is claimed under a label made from the file name before anyone gets it. The file itself
// need not exist.
fs::path sidecar_cfg_path(const char *argv0, const std::string &file_name) {
    fs::path path = exe_dir_from_argv(argv0) / file_name;
    psx::kept_file_claim("path file " + file_name, path);
    return path;
}

bool pick_runtime_file(const char *title, const char *filter, std::string &out, const char *option) {
    title = title ? title : "";
    option = option ? option : "";
    const auto supply_hint = [option] {
        std::fprintf(stderr, "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n", option);
    };
    // Tested before SDL is touched, so an unattended run gets a message and false instead of
    // waiting on a dialog nobody can answer.
    if (g_headless || g_hidden_window || plat_display_unwatched()) {
        std::fprintf(stderr, "vexilcast: %s \u2014 cannot prompt for '%s'.\n",
                     g_headless || g_hidden_window ? "headless" : "nobody watches this display", title);
        supply_hint();
        return false;
    }
    // The filter: pairs of a description and a ';'-separated pattern list,
    // ended by an empty string; every file may be chosen as well.
    std::string description;
    std::vector<std::string> pattern_texts;
    // The filter "Disc images\0*.cue;*.bin\0" gives the description "Disc images" and the patterns
    // "*.cue" and "*.bin". Each step skips a text and its NUL; the empty text stops the loop.
    // Later pairs add their patterns, but the first non-empty description is the one shown.
    for (const char *p = filter; p && *p;) {
        const std::string name = p;
        p += name.size() + 1;
        const std::string list = p;
        p += list.size() + 1;
        if (description.empty()) description = name;
        // find gives npos for the last piece and min turns that into the list's length. For
        // "*.cue;*.bin" the ends are 5 and 11, then start becomes 12 and the loop stops. Empty
        // pieces are dropped.
        for (size_t start = 0; start <= list.size();) {
            const size_t end = std::min(list.find(';', start), list.size());
            if (end > start) pattern_texts.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    pattern_texts.push_back("*.*");
    std::vector<const char *> patterns;
    // These pointers borrow the strings in pattern_texts, so they are taken only after its last
    // push_back, which could have moved the strings.
    for (const std::string &pattern : pattern_texts) patterns.push_back(pattern.c_str());
    // Video comes up for the dialog alone: the session's output set-up starts SDL its own way.
    const bool started_video = !SDL_WasInit(SDL_INIT_VIDEO);
    if (started_video) {
        host_openxr_video_hints();
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
            std::fprintf(stderr, "vexilcast: no window can be shown to prompt for '%s' (%s).\n", title, SDL_GetError());
            supply_hint();
            return false;
        }
    }
    char picked[4096];
    const int result = launcher_try_pick_file(title, patterns.data(), int(patterns.size()), description.c_str(), picked,
                                              sizeof picked);
    // The text is copied before video is shut down, since further SDL calls may replace the stored
    // error.
    const std::string dialog_error = result < 0 ? SDL_GetError() : "";
    if (started_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (result == 1) {
        out = picked;
        return true;
    }
    // A negative result means the dialog failed and earns a message. A cancel is neither 1 nor
    // negative and returns false silently.
    if (result < 0) {
        std::fprintf(stderr, "vexilcast: no file dialog could be shown to prompt for '%s' (%s).\n", title,
                     dialog_error.c_str());
        supply_hint();
    }
    return false;
}

// For "My Disc.cue" split by the shell into "My" and "Disc.cue", the joined text is tested after
// each word and the last match wins, so a longer path beats a shorter one that also exists. An
// argument starting with "--" ends the run. At least one argument must follow `index`, because the
// fallback takes it untested.
const char *take_path_argument(int argc, char **argv, int &index, std::vector<std::string> &storage) {
    std::string joined;
    std::string best;
    int best_index = -1;
    for (int i = index + 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) break;
        if (!joined.empty()) joined += ' ';
        joined += argv[i];
        if (runtime_paths_exists_quietly(fs::path(joined))) {
            best = joined;
            best_index = i;
        }
    }
    if (best_index >= 0) {
        index = best_index;
        storage.push_back(best);
    } else {
        index = index + 1;
        storage.push_back(argv[index]);
    }
    return storage.back().c_str();
}
