// The project root, its trust and writability, the build paths and the disc
// list of the game configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>

#include "bounded_file.h"
#include "platform.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// Finds the project root and the generator script in it, then derives the build folder, the
// executable path and the disc list. Results go into shared globals: discover_project_root fills
// g_project_root and g_cli_path, which the write probe, resolve_build_paths and the disc roster
// then read, so it has to run before them. Searches are bounded by the folder counts here, and
// each resolver clears its globals first, so an early failure leaves no old value behind.
constexpr int kWalkFolders = 10;
constexpr int kReleaseSteps = 8;
constexpr std::size_t kMaxTempFolder = 259;
constexpr std::size_t kMaxTomlLine = 1599;
constexpr std::size_t kMaxDiscEntry = 1023;

bool project_dir(const std::string &path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

// Trailing slashes are ignored, so "/a/releases/" gives "releases"; "/" gives an empty string.
std::string last_component(const std::string &path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    return path.substr(start, end - start);
}

// A tree found from the current folder runs its own generator in our name:
// only one that no other user could have changed.
bool project_root_trusted(const std::string &root, const std::string &cli, std::string *why) {
    // Both paths must answer stat, and the folder must belong to the effective user or to root.
    // Write permission for group or others on the folder or on the script refuses the tree. The
    // reason is left in why for the caller to print.
    struct stat folder{};
    struct stat script{};
    if (stat(root.c_str(), &folder) != 0 || stat(cli.c_str(), &script) != 0) {
        *why = "cannot be inspected";
        return false;
    }
    if (folder.st_uid != geteuid() && folder.st_uid != 0) {
        *why = "owned by another user";
        return false;
    }
    if (folder.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = "writable by group or others";
        return false;
    }
    if (script.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = cli + " is writable by group or others";
        return false;
    }
    return true;
}

// The project test, and for a tree found from the current folder the trust
// test; a refused tree is named once and passed over.
bool accept_root(const std::string &dir, bool check_trust) {
    if (!looks_like_project_root(dir)) return false;
    std::string cli;
    // The result needs no test: looks_like_project_root has just succeeded, and it resolves the
    // same script.
    resolve_cli_path(dir, &cli);
    std::string why;
    if (check_trust && !project_root_trusted(dir, cli, &why)) {
        fmt::print(stderr, "vexilcast: {}: not used as the project root: {}\n", dir, why);
        return false;
    }
    return true;
}

// Tests start itself and then its parents, ten folders at most. It ends early at the top, where
// the parent equals the folder. found is written only on success.
bool walk_up(const std::string &start, bool check_trust, std::string *found) {
    std::string dir = start;
    for (int i = 0; i < kWalkFolders && !dir.empty(); ++i) {
        if (accept_root(dir, check_trust)) {
            found->assign(dir);
            return true;
        }
        std::string parent;
        if (!dirname_copy(&parent, kMaxPath + 1, dir) || parent == dir) break;
        dir = parent;
    }
    return false;
}

// Looks for a source tree beside a "releases" folder, from within that folder or from any of its
// direct children. For "/srv/app/releases/v2" the parent's last component is "releases", so the
// candidate is "/srv/app/src/current". A candidate that is not accepted does not end the search;
// the climb goes on for up to eight folders.
bool release_layout(const std::string &start, bool check_trust, std::string *found) {
    std::string folder = start;
    for (int i = 0; i < kReleaseSteps && !folder.empty(); ++i) {
        std::string parent;
        if (!dirname_copy(&parent, kMaxPath + 1, folder)) return false;
        std::string candidate;
        if (last_component(folder) == "releases") {
            join_path(&candidate, parent, "src/current");
        } else if (parent != folder && last_component(parent) == "releases") {
            std::string grand;
            if (dirname_copy(&grand, kMaxPath + 1, parent)) join_path(&candidate, grand, "src/current");
        }
        if (!candidate.empty() && accept_root(candidate, check_trust)) {
            found->assign(candidate);
            return true;
        }
        if (parent == folder) break;
        folder = parent;
    }
    return false;
}

// Sets the root and the script together or neither: a half-filled pair would let later code join
// paths to a root without a generator.
bool take_root(const std::string &root) {
    std::string cli;
    if (!g_project_root.set(root) || !resolve_cli_path(root, &cli) || !g_cli_path.set(cli)) {
        g_project_root.clear();
        g_cli_path.clear();
        return false;
    }
    return true;
}

// A folder named in the environment is used whole or refused by name.
bool usable_variable_path(const char *name, const char *value) {
    const std::string problem = plat_path_problem(value);
    if (problem.empty()) return true;
    fmt::print(stderr, "vexilcast: {}: {}: {}; not used\n", value, name, problem);
    return false;
}

std::string_view skip_blanks(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

// An unset or empty TMPDIR means "/tmp". Trailing slashes go, because host_preflight_project_root
// compares this text as a prefix and expects the '/' to come after it; a lone "/" stays.
std::string codegen_temp_folder() {
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

int resolve_cli_path(const std::string &root, std::string *out) {
    std::string candidate;
    // The configured path goes first and the built-in one second, so a tree that only has the
    // default layout is still found.
    for (const char *relative : {codegen_cfg(&PsxCodegenConfig::cli_relpath, kDefaultCliRelpath), kDefaultCliRelpath}) {
        if (join_path(&candidate, root, relative) && candidate.size() <= kMaxPath && is_existing_file(candidate)) {
            out->assign(candidate);
            return 1;
        }
    }
    out->clear();
    return 0;
}

// Two files make a root: the marker and a generator script that resolve_cli_path can find.
int looks_like_project_root(const std::string &dir) {
    if (dir.empty()) return 0;
    std::string marker, cli;
    if (!join_path(&marker, dir, codegen_cfg(&PsxCodegenConfig::project_marker, kDefaultProjectMarker)) ||
        !is_existing_file(marker))
        return 0;
    return resolve_cli_path(dir, &cli);
}

int walk_up_for_project_root(const std::string &start, std::string *found) {
    return walk_up(start, false, found) ? 1 : 0;
}

int try_hadrova_src_current(const std::string &start, std::string *found) {
    return release_layout(start, false, found) ? 1 : 0;
}

// Three sources in falling priority: the environment variable, the current folder, the
// executable's folder. Only the current folder gets the trust test, since it depends on where the
// user happened to start the program. When take_root fails, the next source is tried; when all
// fail, both globals stay empty.
int discover_project_root(const std::string &exe_dir) {
    g_project_root.clear();
    g_cli_path.clear();
    const char *name = codegen_cfg(&PsxCodegenConfig::project_root_env, kDefaultProjectRootEnv);
    const char *variable = std::getenv(name);
    // A refused variable is treated as unset, so the searches below still run.
    if (variable && *variable && !usable_variable_path(name, variable)) variable = nullptr;
    if (variable && *variable && looks_like_project_root(variable) && take_root(variable)) return 1;
    std::error_code ec;
    const std::string current = std::filesystem::current_path(ec).string();
    std::string found;
    if (!ec && (walk_up(current, true, &found) || release_layout(current, true, &found)) && take_root(found)) return 1;
    const std::string own = exe_dir.empty() ? plat_exe_dir() : exe_dir;
    if (!own.empty() && (walk_up(own, false, &found) || release_layout(own, false, &found)) && take_root(found))
        return 1;
    return 0;
}

int host_preflight_project_root(std::string *message) {
    message->clear();
    const std::string &root = g_project_root.text;
    // No root gives 0 with an empty message; the other failures fill the message in.
    if (root.empty()) return 0;
    const std::string temp = codegen_temp_folder();
    // A folder named like the temporary one ("/tmpgames") is not inside it.
    if (temp.size() <= kMaxTempFolder && root.compare(0, temp.size(), temp) == 0 &&
        (root.size() == temp.size() || root[temp.size()] == '/' || temp == "/")) {
        *message = fmt::format(
            "This game is running from a temporary folder ({}), usually because the downloaded ZIP was opened "
            "without extracting it. Extract the whole ZIP to a normal folder, then run the game from there.",
            root);
        return 0;
    }
    // A fresh name, created exclusively: a link or a pipe already there is
    // never opened.
    std::string probe;
    // mkostemp replaces the X's in this string with the name it created, so the same string serves
    // for unlink afterwards.
    join_path(&probe, root, ".vexilcast_write_probe.XXXXXX");
    const int fd = probe.empty() ? -1 : ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        *message = fmt::format(
            "The install folder is not writable: {}. Move the game folder somewhere writable (e.g. your user folder) "
            "or fix its permissions, then retry.",
            root);
        return 0;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return 1;
}

// Picks the build folder first, then the executable name, then joins the two. When only the name
// or the join fails, the result is 0 but g_build_dir stays set.
int resolve_build_paths() {
    g_build_dir.clear();
    g_exe_path.clear();
    const std::string &root = g_project_root.text;
    const char *name = codegen_cfg(&PsxCodegenConfig::build_dir_env, kDefaultBuildDirEnv);
    const char *variable = std::getenv(name);
    std::string folder;
    if (variable && *variable) {
        // Unlike the root variable, a refused build folder ends the search: building somewhere
        // other than the folder asked for would go unnoticed.
        if (!usable_variable_path(name, variable)) return 0;
        folder = variable;
    } else {
        std::string candidate;
        // The first of these that already exists wins, so a configured name beats "build-release",
        // and that beats "build".
        for (const char *name : {codegen_cfg(&PsxCodegenConfig::build_dir_name, kDefaultBuildDirProbe),
                                 "build-release", "build", "build-ci"}) {
            if (join_path(&candidate, root, name) && project_dir(candidate)) {
                folder = candidate;
                break;
            }
        }
        // No candidate exists yet, so the path is only formed here; write_deferred_rebuild_helper
        // creates the folder when it needs it.
        if (folder.empty() &&
            !join_path(&folder, root, codegen_cfg(&PsxCodegenConfig::build_dir_name, kDefaultBuildDirLastResort)))
            return 0;
    }
    if (!g_build_dir.set(folder)) return 0;
    std::string published_file, published;
    const std::string published_name = fmt::format("vexilcast_exe_name-{}.txt", g_cmake_target.text);
    // The build folder can hold a file with the executable name for this target. That name
    // replaces the one already in g_exe_basename; the configured name is used only when there is
    // still none.
    if (join_path(&published_file, folder, published_name) &&
        read_line_file(published_file, &published, decltype(g_exe_basename)::capacity + 1)) {
        g_exe_basename.set(published);
    }
    if (g_exe_basename.empty()) g_exe_basename.set(codegen_cfg(&PsxCodegenConfig::exe_basename, ""));
    std::string exe;
    if (g_exe_basename.empty() || !join_path(&exe, folder, g_exe_basename.text) || !g_exe_path.set(exe)) return 0;
    return 1;
}

// A line scanner for one key, not a full TOML reader. It waits for "[game]", then for "discs =",
// and collects quoted strings until ']', over several lines if need be. For discs = ["a.cue",
// "b.cue"] it returns a.cue and b.cue. Text that ends before ']' gives what was collected so far.
std::vector<std::string> scan_game_toml_disc_list(std::string_view text) {
    std::vector<std::string> entries;
    bool in_game = false;
    bool in_list = false;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // An overlong line is skipped whole, also inside the list.
        if (line.size() > kMaxTomlLine) continue;
        line = skip_blanks(line);
        if (line.empty() || line.front() == '#') continue;
        if (!in_list) {
            if (line.front() == '[') {
                in_game = line.rfind("[game]", 0) == 0;
                continue;
            }
            if (!in_game || line.rfind("discs", 0) != 0) continue;
            // The next character after blanks must be '=', so a longer key such as "discs_extra"
            // is not taken for "discs".
            const std::string_view rest = skip_blanks(line.substr(5));
            if (rest.empty() || rest.front() != '=') continue;
            in_list = true;
            line = rest.substr(1);
        }
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '#') break;
            if (c == ']') return entries;
            if (c != '"') continue;
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) break;
            const std::string_view entry = line.substr(i + 1, close - i - 1);
            // Entries that are too long or beyond kMaxDiscs are dropped without ending the scan;
            // the caller relies on this cap when it indexes its arrays.
            if (entry.size() <= kMaxDiscEntry && entries.size() < std::size_t(kMaxDiscs))
                entries.emplace_back(entry);
            // Resumes after the closing quote, so a '#' or ']' inside a string is never read as a
            // comment or as the end of the list.
            i = close;
        }
    }
    return entries;
}

int load_game_toml_disc_roster() {
    // Emptied before anything can fail, so each early return leaves no discs from an earlier load.
    for (auto &disc : g_disc_paths) disc.clear();
    g_num_discs = 0;
    g_disc_roster = {};
    if (g_game_toml.empty()) return 0;
    std::FILE *file = psx::open_bounded_file(g_game_toml.c_str(), std::size_t(16) << 20);  // game.toml's bound
    if (!file) return 0;
    std::string bytes;
    char buffer[8192];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    std::fclose(file);
    const std::vector<std::string> entries = scan_game_toml_disc_list(bytes);
    // A single disc needs no roster; 0 is returned and the globals stay empty.
    if (entries.size() < 2) return 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string path = entries[i];
        std::string joined;
        // Relative entries are taken from the project root. If the joined path would be too long,
        // the entry is kept as written.
        if (path[0] != '/' && !g_project_root.empty() && join_path(&joined, g_project_root.text, path) &&
            joined.size() < kMaxDiscEntry)
            path = joined;
        g_disc_paths[i].set(path);
        // Disc numbers start at 1. The roster holds a pointer into g_disc_paths, so those strings
        // must stay unchanged while the roster is in use.
        g_disc_roster[i] = {int32_t(i + 1), nullptr, g_disc_paths[i].c_str()};
    }
    g_num_discs = int(entries.size());
    return 1;
}

}  // namespace vx_codegen
