// The portable toolchain: which pack is active, its environment for children,
// whether it can compile and link, and the repairs of a broken cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "plat_dir.h"
#include "plat_proc.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

namespace fs = std::filesystem;

// Limits the read in read_pack_version and, again, the text pack_version_from_text looks at, so a
// "version" key further in goes unseen.
constexpr std::size_t kVersionFileBytes = 4095;
constexpr std::size_t kMaxVersion = 63;
// Bounds the loop in host_toolchain_is_ready. An unhealthy pack is discarded after its attempt, so
// the next attempt can resolve to another one.
constexpr int kReadyAttempts = 3;
constexpr const char *kStampRelative = "toolchain/.vexilcast-bin";
constexpr const char *kPackSuffix = "toolchains/cmake-clang-v1";

// Where the active bin came from: only packs in the cache bases may be
// moved or removed, and then only the host's own.
enum class PackSource { none, cli, variable, stamp, project, cache };

// Set by resolve_toolchain_bin together with g_toolchain_bin and reset by clear_active.
// discard_unhealthy_active_toolchain reads it to decide whether the pack on disc may be touched,
// so the two must change together.
PackSource g_tc_source = PackSource::none;
// Bins a repair of the current query could not move away: passed over by
// resolution until the next query.
std::vector<std::string> g_tc_set_aside;
// Within one readiness query the verdict of the last bin tested: the query
// tests a pack again right after it failed (discarding) or passed (healing).
bool g_tc_in_query = false;
// A memory of one entry: testing another bin replaces it. It is read only while g_tc_in_query is
// set, and host_toolchain_is_ready empties it as a query starts.
std::string g_tc_verdict_bin;
int g_tc_verdict = 0;

// The health test itself, every step.
int probe_toolchain_bin(const std::string &bin);

// The environment with `bin` in front of PATH.
std::vector<std::string> environment_with_bin_first(const std::string &bin) {
    std::vector<std::string> environment = codegen_environment();
    bool found = false;
    for (std::string &entry : environment) {
        if (entry.rfind("PATH=", 0) != 0) continue;
        const std::string rest = entry.substr(5);
        // "PATH=/usr/bin" with bin "/t/bin" becomes "PATH=/t/bin:/usr/bin". An empty rest gets no
        // colon, because an empty PATH entry would mean the current folder.
        entry = "PATH=" + bin + (rest.empty() ? "" : ":" + rest);
        found = true;
    }
    if (!found) environment.push_back("PATH=" + bin);
    return environment;
}

// Drops the generator's choice and the found cmake along with the bin, since they may lie in the
// pack just removed or passed over. The next resolution then starts from the other sources.
void clear_active() {
    g_toolchain_bin.clear();
    g_cli_toolchain_bin.clear();
    g_cmake.clear();
    g_tc_source = PackSource::none;
}

// A "latest" entry: a link is unlinked, its target untouched; a real folder
// goes only when the host made it. false when it stays.
bool remove_latest_entry(const std::string &latest) {
    std::error_code ec;
    // Links are dealt with first: host_owns_folder refuses a link, so a link reaching the test
    // below would be left in place. fs::remove on a link takes away the link alone.
    if (is_link(latest)) return fs::remove(latest, ec) && !ec;
    if (!host_owns_folder(latest)) {
        fmt::print(stderr, "vexilcast-codegen: {}: broken toolchain left in place (not installed by this program)\n",
                   latest);
        return false;
    }
    plat_dir_remove_tree(latest, ec);
    // The disc decides, not `ec`: a tree removed only in part still has its top entry and counts
    // as staying.
    return !entry_exists(latest);
}

// Compares whole entries, so "/a/b" is not found in "/a/bc:/d". Without a further colon, substr
// takes the rest of the list, which makes the last entry count too.
bool entry_in_list(std::string_view list, std::string_view item) {
    while (true) {
        const std::size_t colon = list.find(':');
        if (list.substr(0, colon) == item) return true;
        if (colon == std::string_view::npos) return false;
        list.remove_prefix(colon + 1);
    }
}

// The order of calls is the order of search. A duplicate keeps its earlier, stronger place, and an
// empty or overlong base, or one past kMaxCacheBases, is dropped without a message.
void add_base(std::vector<std::string> *out, const std::string &base) {
    if (base.empty() || base.size() > kMaxToolchainPath || out->size() >= kMaxCacheBases) return;
    if (std::find(out->begin(), out->end(), base) == out->end()) out->push_back(base);
}

void add_joined_base(std::vector<std::string> *out, const char *variable, const char *relative) {
    const std::string value = codegen_env_get(variable);
    if (!value.empty()) add_base(out, toolchain_joined(value, relative));
}

}  // namespace

// Follows links, so a link to a folder counts as a folder. Where that matters, callers ask is_link
// as well.
bool is_folder(const std::string &path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// symlink_status looks at the entry itself, so a link whose target is gone is still reported as a
// link.
bool is_link(const std::string &path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// True for a dangling link too. The repairs need this: a "latest" link to a deleted pack must
// still be found in order to be removed.
bool entry_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// An empty result means the join failed or the path is longer than kMaxToolchainPath. It is never
// a shortened path, which could name some other folder.
std::string toolchain_joined(std::string_view a, std::string_view b) {
    std::string out;
    if (!join_path(&out, a, b) || out.size() > kMaxToolchainPath) out.clear();
    return out;
}

std::string toolchain_parent(const std::string &path) {
    std::string out;
    dirname_copy(&out, kMaxToolchainPath + 1, path);
    return out;
}

namespace {

bool set_aside(const std::string &bin) {
    return std::find(g_tc_set_aside.begin(), g_tc_set_aside.end(), bin) != g_tc_set_aside.end();
}

// A bin folder resolution may answer with.
bool usable_bin(const std::string &bin) {
    return !bin.empty() && is_existing_file(toolchain_joined(bin, "cmake")) && !set_aside(bin);
}

}  // namespace

// The permission to move or delete a folder. It rests on the marker written by
// mark_host_toolchain_pack, and a link to a marked pack does not qualify, because the pack behind
// it may be in use under its own name.
bool host_owns_folder(const std::string &folder) {
    return is_folder(folder) && !is_link(folder) && is_existing_file(toolchain_joined(folder, kToolchainHostMarker));
}

// Recognises the suffix that discard_unhealthy_active_toolchain gives a pack it moved away, so
// that visible_subfolders does not offer that pack again.
bool quarantined_name(std::string_view name) {
    constexpr std::string_view suffix = ".broken";
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// Gives bare names, not paths, in the order plat_dir_list delivers them; callers that take the
// first match depend on that order.
std::vector<std::string> visible_subfolders(const std::string &dir) {
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    plat_dir_list(dir, entries, ec);
    std::vector<std::string> names;
    for (PlatDirEntry &entry : entries)
        if (entry.name[0] != '.' && !quarantined_name(entry.name) && entry.is_folder())
            names.push_back(std::move(entry.name));
    return names;
}

// True only when the child starts and exits with 0. Its output is read and thrown away, since a
// child writing into a full pipe would otherwise block and never exit.
bool run_quiet(const std::vector<std::string> &argv, const std::vector<std::string> &environment) {
    PlatSpawnOptions options;
    options.environment = &environment;
    PlatChild child;
    std::string error;
    if (!plat_spawn_piped(argv, options, &child, &error)) return false;
    char buffer[512];
    while (true) {
        const long got = plat_child_read(&child, buffer, sizeof buffer, 60000);
        // -2 does not end the reading, the loop just asks again; 0 or another negative value does.
        // The exit status is collected only after the pipe is closed.
        if (got == -2) continue;
        if (got <= 0) break;
    }
    plat_child_close(&child);
    return plat_child_wait(&child, -1) == 0;
}

// Returns 1, 0 or -1, comparing number by number: "v1.10" against "1.9" gives 1, because 10 is
// above 9. A side that runs out first is the lower one, so "1.2" is below "1.2.0". Null counts as
// empty text, and two sides without a leading number are equal.
int version_cmp(const char *a, const char *b) {
    static const char empty[] = "";
    const char *sides[2] = {a ? a : empty, b ? b : empty};
    for (const char *&side : sides)
        if ((side[0] == 'v' || side[0] == 'V') && std::isdigit(static_cast<unsigned char>(side[1]))) ++side;
    while (true) {
        const bool more_a = std::isdigit(static_cast<unsigned char>(*sides[0]));
        const bool more_b = std::isdigit(static_cast<unsigned char>(*sides[1]));
        if (!more_a && !more_b) return 0;
        if (more_a != more_b) return more_a ? 1 : -1;
        unsigned long long numbers[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const char *&side = sides[i];
            // A number too large for the type sticks at the maximum instead of wrapping round to a
            // small one, so an absurdly long part still compares as high.
            for (; std::isdigit(static_cast<unsigned char>(*side)); ++side)
                numbers[i] = numbers[i] > (~0ull - 9) / 10 ? ~0ull : numbers[i] * 10 + unsigned(*side - '0');
            // Anything but "." ends that side: "1.0.14-rc" is 1.0.14.
            side = *side == '.' ? side + 1 : empty;
        }
        if (numbers[0] != numbers[1]) return numbers[0] > numbers[1] ? 1 : -1;
    }
}

// Takes the quoted text after the first "version" key, without parsing the JSON as a whole. In
// `"version": "1.2.3"` the key starts at 0 and is 9 characters long, the opening quote is at 11
// and the closing one at 17, which leaves 5 characters.
std::string pack_version_from_text(std::string_view text) {
    text = text.substr(0, kVersionFileBytes);
    const std::size_t key = text.find("\"version\"");
    if (key == std::string_view::npos) return {};
    const std::size_t open = text.find('"', key + 9);
    if (open == std::string_view::npos) return {};
    const std::size_t close = text.find('"', open + 1);
    // An overlong version is refused, not cut, since a cut one could compare as a different
    // version.
    if (close == std::string_view::npos || close - open - 1 > kMaxVersion) return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

// Returns 0 both when the file cannot be opened and when it holds no usable version; `out` is
// empty in either case.
int read_pack_version(const std::string &root, std::string *out) {
    out->clear();
    const std::string path = toolchain_joined(root, kToolchainVersionFile);
    std::FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    std::string bytes(kVersionFileBytes, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    *out = pack_version_from_text(bytes);
    return out->empty() ? 0 : 1;
}

// An empty result means there is no minimum, and callers then skip the version test. "0", "off"
// and "none", the words in any letter case, ask for that; an unset variable gives the built-in
// minimum.
std::string toolchain_min_version() {
    const std::string value = codegen_env_get("HADROVA_TOOLCHAIN_MIN_VERSION");
    if (value.empty()) return kToolchainMinVersion;
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "0" || lower == "off" || lower == "none") return {};
    return value;
}

int collect_toolchain_cache_bases(std::vector<std::string> *out) {
    out->clear();
    add_base(out, codegen_env_get("HADROVA_TOOLCHAIN_CACHE"));
    add_joined_base(out, "HADROVA_DATA_HOME", kPackSuffix);
    add_joined_base(out, "LOCALAPPDATA", "hadrova/toolchains/cmake-clang-v1");
    add_joined_base(out, "LOCALAPPDATA", "vexilcast/toolchains/cmake-clang-v1");
    // A copy, because add_base appends to `out` during the loop, and growing the vector would
    // invalidate the iterators. It also keeps mirrors from being mirrored again.
    const std::vector<std::string> first(*out);
    for (const std::string &base : first) {
        std::string mirror;
        if (store_python_localcache_mirror(base, &mirror)) add_base(out, mirror);
    }
    add_joined_base(out, "XDG_DATA_HOME", "hadrova/toolchains/cmake-clang-v1");
    add_joined_base(out, "XDG_DATA_HOME", "vexilcast/toolchains/cmake-clang-v1");
    add_joined_base(out, "HOME", ".local/share/hadrova/toolchains/cmake-clang-v1");
    add_joined_base(out, "HOME", ".local/share/vexilcast/toolchains/cmake-clang-v1");
    return int(out->size());
}

int pack_root_has_cmake_direct(const std::string &dir) {
    return is_existing_file(toolchain_joined(dir, "bin/cmake")) ? 1 : 0;
}

// Accepts a pack root or a folder holding packs: the folder's own bin is tried first, then the bin
// of each visible subfolder. A bin must be shorter than `size` and must not be set aside.
int resolve_toolchain_bin_under(const std::string &dir, std::string *out, std::size_t size) {
    out->clear();
    std::string folder;
    if (!resolve_existing_dir(dir, &folder)) return 0;
    std::vector<std::string> candidates = {toolchain_joined(folder, "bin")};
    for (const std::string &name : visible_subfolders(folder))
        candidates.push_back(toolchain_joined(toolchain_joined(folder, name), "bin"));
    for (const std::string &bin : candidates) {
        if (bin.size() < size && usable_bin(bin)) {
            out->assign(bin);
            return 1;
        }
    }
    return 0;
}

// Gives the pack's root, not its bin, and takes no notice of the set-aside list. The repairs use
// it to look at a pack whether or not resolution may still answer with it.
int unwrap_toolchain_pack_root(const std::string &dir, std::string *out) {
    out->clear();
    if (pack_root_has_cmake_direct(dir)) {
        out->assign(dir);
        return 1;
    }
    for (const std::string &name : visible_subfolders(dir)) {
        const std::string root = toolchain_joined(dir, name);
        if (pack_root_has_cmake_direct(root)) {
            out->assign(root);
            return 1;
        }
    }
    return 0;
}

// Tries the generator's bin, the variables, the project's stamp, the project's own folder and then
// the cache bases; the first usable bin wins. Success sets `out`, g_toolchain_bin and g_tc_source
// together; on failure they are left cleared. No program is run here, so a bin found this way may
// still be unhealthy.
int resolve_toolchain_bin(std::string *out, std::size_t size) {
    out->clear();
    g_toolchain_bin.clear();
    g_tc_source = PackSource::none;
    std::string found;
    // Gives false when the path does not fit, and the search then goes on to the next source. The
    // source is recorded only once the bin is stored.
    const auto take = [&](const std::string &bin, PackSource source) {
        if (bin.size() >= size || !g_toolchain_bin.set(bin)) return false;
        out->assign(bin);
        g_tc_source = source;
        return true;
    };
    if (!g_cli_toolchain_bin.empty()) {
        std::string folder;
        if (resolve_existing_dir(g_cli_toolchain_bin.text, &folder) && usable_bin(folder) &&
            take(folder, PackSource::cli))
            return 1;
    }
    // The values from before this program changed any of them: activation
    // points HADROVA_TOOLCHAIN_DIR at whatever pack it chose.
    for (const char *variable :
         {"HADROVA_TOOLCHAIN_DIR", "VEXILCAST_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "KVT_TOOLCHAIN_DIR"}) {
        const std::string value = codegen_env_before(variable);
        if (!value.empty() && resolve_toolchain_bin_under(value, &found, size) && take(found, PackSource::variable))
            return 1;
    }
    if (!g_project_root.empty()) {
        const std::string stamp = toolchain_joined(g_project_root.text, kStampRelative);
        std::string named, mirror;
        // The stamp names a bin folder, as write_project_toolchain_stamp wrote it. When it cannot
        // be read in place, the copy in a Store Python's mirror is tried.
        const bool read =
            read_line_file(stamp, &named, kMaxToolchainPath + 1) ||
            (store_python_localcache_mirror(stamp, &mirror) && read_line_file(mirror, &named, kMaxToolchainPath + 1));
        std::string folder;
        if (read && resolve_existing_dir(named, &folder) && usable_bin(folder) && take(folder, PackSource::stamp))
            return 1;
        if (resolve_toolchain_bin_under(toolchain_joined(g_project_root.text, "toolchain"), &found, size) &&
            take(found, PackSource::project))
            return 1;
    }
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    for (const std::string &base : bases) {
        // Within a base, "latest" comes before "offline", and both before whatever other pack lies
        // there. Bases are finished one at a time, so an ordinary pack in an earlier base beats
        // "latest" in a later one.
        for (const char *prefer : {"latest", "offline"}) {
            if (resolve_toolchain_bin_under(toolchain_joined(base, prefer), &found, size) &&
                take(found, PackSource::cache))
                return 1;
        }
        if (resolve_toolchain_bin_under(base, &found, size) && take(found, PackSource::cache)) return 1;
    }
    return 0;
}

// Changes this program's environment for the pack in g_toolchain_bin, so resolve_toolchain_bin has
// to succeed first. Returns 0 with nothing changed when no pack is active.
int activate_toolchain_path() {
    if (g_toolchain_bin.empty()) return 0;
    const std::string bin = g_toolchain_bin.text;
    const std::string root = toolchain_parent(bin);
    if (root.empty()) return 0;
    std::string interpreter, python_folder;
    const std::string python_root = toolchain_joined(root, "python");
    if (is_folder(python_root) && python_exe_under_py_root(python_root, &interpreter, kMaxToolchainPath + 1))
        python_folder = toolchain_parent(interpreter);
    // In front of the PATH from before any activation, so packs tried one
    // after another do not pile up.
    const std::string previous = codegen_env_before("PATH");
    // For a pack in /t with its own Python in /t/python/bin and an old PATH of /usr/bin, this
    // gives "/t/python/bin:/t/bin:/usr/bin".
    std::string path = python_folder.empty() ? bin : python_folder + ":" + bin;
    if (!previous.empty()) path += ":" + previous;
    codegen_env_set("PATH", path);
    if (!interpreter.empty()) codegen_env_set("HADROVA_PYTHON", interpreter);
    codegen_env_set("HADROVA_TOOLCHAIN_DIR", root);
    codegen_env_set("ZLIB_ROOT", root);
    // Built from the earlier value for the same reason as PATH. When that value already lists the
    // root it is still written back, which drops the root of a pack activated before this one.
    const std::string prefix = codegen_env_before("CMAKE_PREFIX_PATH");
    if (prefix.empty())
        codegen_env_set("CMAKE_PREFIX_PATH", root);
    else if (!entry_in_list(prefix, root))
        codegen_env_set("CMAKE_PREFIX_PATH", root + ":" + prefix);
    else
        codegen_env_set("CMAKE_PREFIX_PATH", prefix);
    return 1;
}

// With a minimum set, a pack whose version cannot be read does not pass; without one, even having
// no active pack does.
int active_toolchain_meets_min() {
    const std::string minimum = toolchain_min_version();
    if (minimum.empty()) return 1;
    std::string version;
    if (g_toolchain_bin.empty() || !read_pack_version(toolchain_parent(g_toolchain_bin.text), &version)) return 0;
    return version_cmp(version.c_str(), minimum.c_str()) != -1 ? 1 : 0;
}

int cmake_path_runs(const std::string &path) {
    return !path.empty() && run_quiet({path, "--version"}, codegen_environment()) ? 1 : 0;
}

// Looks at the CMAKE variable, then the pack, then PATH, so the cmake found need not belong to the
// pack. Finding one says nothing about whether it runs; host_portable_cmake_ready tests that.
int find_cmake() {
    g_cmake.clear();
    const std::string named = codegen_env_get("CMAKE");
    if (is_existing_file(named) && g_cmake.set(named)) return 1;
    std::string bin = g_toolchain_bin.text;
    // This call also makes the pack it finds the active one, and host_portable_cmake_ready goes on
    // with that.
    if (bin.empty()) resolve_toolchain_bin(&bin, kMaxToolchainPath + 1);
    const std::string own = bin.empty() ? std::string() : toolchain_joined(bin, "cmake");
    if (is_existing_file(own) && g_cmake.set(own)) return 1;
    // Started by path, as every child is.
    const std::string searched = find_on_path("cmake");
    return !searched.empty() && g_cmake.set(searched) ? 1 : 0;
}

// Outside a query nothing is remembered, and a call runs the full probe with its child processes.
int toolchain_bin_is_healthy(const std::string &bin) {
    if (bin.empty()) return 0;
    if (g_tc_in_query && bin == g_tc_verdict_bin) return g_tc_verdict;
    const int verdict = probe_toolchain_bin(bin);
    if (g_tc_in_query) {
        g_tc_verdict_bin = bin;
        g_tc_verdict = verdict;
    }
    return verdict;
}

namespace {

// Goes from cheap to costly: the files, then `--version` of cmake and clang, then a real compile
// and link. The last step finds packs whose programs start but cannot build.
int probe_toolchain_bin(const std::string &bin) {
    const std::string cmake = toolchain_joined(bin, "cmake");
    const std::string clang = toolchain_joined(bin, "clang");
    if (!is_existing_file(cmake) || !cmake_path_runs(cmake)) return 0;
    if (!is_existing_file(clang) ||
        !(is_existing_file(toolchain_joined(bin, "ld.lld")) || is_existing_file(toolchain_joined(bin, "lld"))))
        return 0;
    const std::vector<std::string> environment = environment_with_bin_first(bin);
    if (!run_quiet({clang, "--version"}, environment)) return 0;
    const std::string temp = codegen_temp_folder();
    if (temp.empty() || temp.size() > kMaxToolchainTemp) return 0;
    // The process id keeps two hosts probing at the same time from sharing names. A temp folder of
    // "/" is left out so that the name does not start with two slashes.
    const std::string stem = fmt::format("{}/vexilcast-tc-probe-{}", temp == "/" ? "" : temp, (unsigned long)getpid());
    const std::string source = stem + ".c";
    const std::string program = stem;
    // The temporary folder is shared: a name someone else made (a link to
    // one of our files) is not written through; the probe is then unhealthy.
    std::remove(source.c_str());
    std::remove(program.c_str());
    bool passed = false;
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        constexpr std::string_view text = "int main(void){return 0;}\n";
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        // close is checked as well, because a failed write may only be reported there. A short
        // write counts as failure, so clang is not blamed for a source cut off midway.
        if (::close(fd) == 0 && written)
            // The pack's own linker: -B puts bin first where clang looks for ld.lld.
            passed = run_quiet({clang, source, "-o", program, "-fuse-ld=lld", "-B", bin}, environment);
    }
    std::remove(source.c_str());
    std::remove(program.c_str());
    return passed ? 1 : 0;
}

}  // namespace

// Ready means that cmake runs, a pack is active, its version suffices and it can build. The
// version is tested before the health, since it costs one file read and the probe starts several
// programs.
int host_portable_cmake_ready() {
    if (!find_cmake() || !is_existing_file(g_cmake.text) || !cmake_path_runs(g_cmake.text)) return 0;
    std::string bin = g_toolchain_bin.text;
    if (bin.empty() && !resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) return 0;
    if (!active_toolchain_meets_min()) return 0;
    return toolchain_bin_is_healthy(g_toolchain_bin.text);
}

// Repairs the "latest" entries first, then resolves, activates and tests packs until one is ready,
// none is left or the attempts run out. It changes the environment and may move or remove packs in
// the cache, so it is more than a question. Without a project root it returns 0 and does nothing.
int host_toolchain_is_ready() {
    if (g_project_root.empty()) return 0;
    g_tc_repair_note.clear();
    g_tc_set_aside.clear();
    g_tc_in_query = true;
    g_tc_verdict_bin.clear();
    migrate_legacy_vexilcast_toolchain();
    heal_broken_toolchain_pointers();
    int ready = 0;
    for (int attempt = 0; attempt < kReadyAttempts && !ready; ++attempt) {
        g_toolchain_bin.clear();
        std::string bin;
        if (!resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) break;
        // Has to come before the test: the programs started there inherit the environment set
        // here.
        activate_toolchain_path();
        ready = host_portable_cmake_ready();
        if (!ready) discard_unhealthy_active_toolchain();
    }
    // Last, a pack a Store Python left in its private mirror, used where it lies.
    if (!ready && harvest_store_python_toolchain(false)) {
        const std::string bin = !g_cli_toolchain_bin.empty() ? g_cli_toolchain_bin.text : g_toolchain_bin.text;
        std::string root, version;
        unwrap_toolchain_pack_root(toolchain_parent(bin), &root);
        // The minimum is tested here on the unwrapped root, so a harvested pack that is too old is
        // turned down before any of its programs is started.
        const std::string minimum = toolchain_min_version();
        if (minimum.empty() ||
            (read_pack_version(root, &version) && version_cmp(version.c_str(), minimum.c_str()) != -1))
            ready = host_portable_cmake_ready();
    }
    // Ends the use of the remembered verdict, so a pack repaired or broken later is probed afresh.
    g_tc_in_query = false;
    return ready;
}

// Null when the last query had nothing to report. The text belongs to this module and holds only
// until the note changes, so copy it to keep it.
const char *host_toolchain_repair_note() { return g_tc_repair_note.empty() ? nullptr : g_tc_repair_note.c_str(); }

// Removes each "latest" entry that leads to no cmake or to a pack failing the probe. Returns 1
// only when something was removed; entries that had to stay are set aside and noted instead.
int heal_broken_toolchain_pointers() {
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    bool removed = false;
    for (const std::string &base : bases) {
        const std::string latest = toolchain_joined(base, "latest");
        if (latest.empty() || !entry_exists(latest)) continue;
        std::string root;
        unwrap_toolchain_pack_root(latest, &root);
        if (!root.empty() && toolchain_bin_is_healthy(toolchain_joined(root, "bin"))) continue;
        if (remove_latest_entry(latest)) {
            removed = true;
        } else {
            if (!root.empty()) g_tc_set_aside.push_back(toolchain_joined(root, "bin"));
            if (g_tc_repair_note.empty()) g_tc_repair_note.set(kToolchainRepairBroken);
        }
    }
    if (!removed) return 0;
    // The stamp and the active state may name the pack just removed, so both are dropped and
    // resolution starts anew.
    clear_project_toolchain_stamp();
    clear_active();
    g_tc_repair_note.set(kToolchainRepairRemoved);
    return 1;
}

// Returns 1 when the active pack was unhealthy and has been dropped, and 0 when none is active or
// it passes the probe. What happens on disc depends on the source: only packs from the cache are
// moved or removed.
int discard_unhealthy_active_toolchain() {
    if (g_toolchain_bin.empty()) return 0;
    const std::string bin = g_toolchain_bin.text;
    if (toolchain_bin_is_healthy(bin)) return 0;
    const std::string root = toolchain_parent(bin);
    bool moved_away = false;
    if (g_tc_source != PackSource::cache) {
        // A pack the user named (a variable, the stamp, the generator) is
        // theirs: it stays, and only this query passes it over.
        fmt::print(stderr, "vexilcast-codegen: {}: broken toolchain left in place (named, not installed here)\n", root);
    } else if (path_is_toolchain_latest_leaf(root) || path_is_toolchain_latest_leaf(bin)) {
        moved_away = remove_latest_entry(path_is_toolchain_latest_leaf(root) ? root : bin);
    } else if (host_owns_folder(root)) {
        // A pack in /c/p1 becomes /c/p1.broken. An older quarantine of the host's own is removed
        // first, since a rename onto a folder with content fails. If the rename fails all the
        // same, the pack itself is deleted.
        const std::string quarantine = root + ".broken";
        std::error_code ec;
        if (host_owns_folder(quarantine)) plat_dir_remove_tree(quarantine, ec);
        fs::rename(root, quarantine, ec);
        if (ec && entry_exists(root)) plat_dir_remove_tree(root, ec);
        moved_away = !entry_exists(root);
    } else {
        fmt::print(stderr, "vexilcast-codegen: {}: broken toolchain left in place (not installed by this program)\n",
                   root);
    }
    // A pack still in its place would be the next answer of resolution again, so it is passed over
    // for the rest of the query.
    if (!moved_away) g_tc_set_aside.push_back(bin);
    clear_project_toolchain_stamp();
    clear_active();
    if (g_tc_repair_note.empty()) g_tc_repair_note.set(kToolchainRepairBroken);
    return 1;
}

// True for a path ending in "latest" or "latest/bin", with or without trailing slashes.
// "/c/latest/bin/" loses its slash, then "bin", then the next slash, and ends in "latest".
// "/c/mylatest" does not match, because the name must follow a slash or be the whole text.
int path_is_toolchain_latest_leaf(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto ends_with_component = [](std::string_view text, std::string_view name) {
        return text.size() >= name.size() && text.substr(text.size() - name.size()) == name &&
               (text.size() == name.size() || text[text.size() - name.size() - 1] == '/');
    };
    if (ends_with_component(path, "latest")) return 1;
    if (!ends_with_component(path, "bin")) return 0;
    path.remove_suffix(3);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return ends_with_component(path, "latest") ? 1 : 0;
}

// Makes the project's toolchain folder when needed. The stamp outranks the cache in
// resolve_toolchain_bin, so the bin written here is preferred from then on, until
// clear_project_toolchain_stamp removes it.
int write_project_toolchain_stamp(const std::string &bin) {
    if (g_project_root.empty() || bin.empty()) return 0;
    const std::string folder = toolchain_joined(g_project_root.text, "toolchain");
    if (!mkdir_p(folder)) return 0;
    return write_line_file(toolchain_joined(g_project_root.text, kStampRelative), bin);
}

// Returns 1 only when a stamp was really removed; a missing one and a failed removal both give 0.
int clear_project_toolchain_stamp() {
    if (g_project_root.empty()) return 0;
    std::error_code ec;
    return fs::remove(toolchain_joined(g_project_root.text, kStampRelative), ec) ? 1 : 0;
}

// Marking a pack lets the repairs rename or delete it, so this belongs only on folders the host
// itself made.
int mark_host_toolchain_pack(const std::string &root) {
    return is_folder(root) ? write_line_file(toolchain_joined(root, kToolchainHostMarker), "vexilcast") : 0;
}

}  // namespace vx_codegen
