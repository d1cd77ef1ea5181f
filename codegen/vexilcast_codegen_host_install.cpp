// Installing the toolchain pack into the shared cache: from a zip the user
// picked, from the latest release (verified before it is unpacked), from a
// Store Python's mirror or an older cache layout, and the launcher's ensure
// action over all of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "plat_dir.h"
#include "plat_proc.h"
#include "psx_sha256.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kVersionNameBytes = 2047;
constexpr std::size_t kMaxVersionName = 63;
constexpr std::size_t kMaxFolderName = 79;
constexpr std::size_t kMaxListing = 1 << 22;
constexpr int kDefaultStallSeconds = 60;
// Both work folders sit in the cache base, so the last rename stays within one folder. The leading
// dot keeps remove_older_installs from touching them.
constexpr const char *kStaging = ".staging-host";
constexpr const char *kIncoming = ".incoming-host";

void progress_to(LodrenLauncherProgressFn progress, void *user, float fraction, const char *text) {
    if (progress) progress(user, fraction, text);
}

// Cuts the text to size - 1 bytes and ends it with a zero; a null buffer or a size of 0 is left
// untouched.
void copy_message(char *out, std::size_t size, std::string_view text) {
    if (!out || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    text.copy(out, length);
    out[length] = '\0';
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for the negative values a plain char can
               // hold.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Works on the text of the path, so it need not exist and links are not followed; "a/../b" and "b"
// come out the same. On an error the path is returned as given.
std::string absolute_of(const std::string &path) {
    std::error_code ec;
    const fs::path made = fs::absolute(path, ec);
    return ec ? path : made.lexically_normal().string();
}

bool holds_pack(const std::string &dir) {
    std::string root;
    return is_folder(dir) && unwrap_toolchain_pack_root(dir, &root);
}

// A link is unlinked (its target kept); a folder goes with its contents.
bool remove_tree(const std::string &path) {
    // Except for links, the result says whether anything is left at the path, so a folder that was
    // already gone counts as removed. An empty path is refused.
    std::error_code ec;
    if (path.empty()) return false;
    // Tested before the tree removal, so that deleting "latest" or a project link takes away the
    // link and not the pack it names.
    if (is_link(path)) return fs::remove(path, ec);
    plat_dir_remove_tree(path, ec);
    return !entry_exists(path);
}

// Links are copied as links, not as the files they name, and files already at the destination are
// overwritten.
bool copy_tree(const std::string &from, const std::string &to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    return plat_dir_copy_tree(from, to, fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, ec);
}

// A rename where it can be one; across file systems a copy, then the source goes.
bool move_tree(const std::string &from, const std::string &to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    // A copy that breaks off is removed and the source kept, so a failed move leaves the pack
    // where it was. A source that cannot be deleted afterwards does not make the move fail.
    if (!copy_tree(from, to)) {
        remove_tree(to);
        return false;
    }
    remove_tree(from);
    return true;
}

// Points `link` at `target` in one step: a new link renamed over the old
// one, so "latest" never stops naming a pack on the way.
bool replace_with_link(const std::string &link, const std::string &target) {
    // Hidden, so a link left by a killed run is never taken for a pack folder.
    const std::string fresh =
        toolchain_joined(toolchain_parent(link), fmt::format(".latest-{}.new", (unsigned long)getpid()));
    std::error_code ec;
    // The name carries the process id, so two hosts do not share it; a leftover from an earlier
    // process with the same id goes first, because creating a link fails if the name exists.
    fs::remove(fresh, ec);
    // The target is made absolute because a relative one would be resolved from the link's folder,
    // not from the current folder.
    fs::create_directory_symlink(absolute_of(target), fresh, ec);
    if (ec) return false;
    // A rename cannot put a link over a real folder, so such a folder has to be removed first.
    if (entry_exists(link) && !is_link(link)) {
        // A copy the host made may give way; someone else's folder stays.
        if (!host_owns_folder(link) || !remove_tree(link)) {
            fs::remove(fresh, ec);
            return false;
        }
    }
    fs::rename(fresh, link, ec);
    if (ec) fs::remove(fresh, ec);
    // is_folder is asked about the finished link, so one whose target is gone counts as a failure.
    return !ec && is_folder(link);
}

// The program's exit code and its whole standard output; -1 when it could not start.
int run_capture(const std::vector<std::string> &argv, std::string *output) {
    output->clear();
    PlatSpawnOptions options;
    // Kept in a local because options stores only its address; it has to live until the spawn is
    // done.
    const std::vector<std::string> environment = codegen_environment();
    options.environment = &environment;
    // Error output stays out of the pipe, so a warning from the tool cannot be read as an entry of
    // the listing.
    options.pipe_stderr = false;
    PlatChild child;
    std::string error;
    if (!plat_spawn_piped(argv, options, &child, &error)) {
        fmt::print(stderr, "vexilcast-codegen: {}: cannot start: {}\n", argv.empty() ? "" : argv[0], error);
        return -1;
    }
    char buffer[8192];
    while (true) {
        const long got = plat_child_read(&child, buffer, sizeof buffer, 60000);
        // -2 means try again, so a child that is slow to write is not given up; zero or another
        // negative value ends the reading.
        if (got == -2) continue;
        if (got <= 0) break;
        if (output->size() < kMaxListing) output->append(buffer, std::size_t(got));
    }
    plat_child_close(&child);
    return plat_child_wait(&child, -1);
}

// A link in the unpacked tree that leads out of it would let the pack's
// programs (which run) reach anything; such a pack is refused. Links are
// followed as the system would, chains of them too.
bool links_stay_inside(const std::string &folder, std::string *bad) {
    std::error_code ec;
    // The top is resolved first because the link targets are resolved too; if the cache path
    // itself contained a link, every target would seem to lie elsewhere.
    const fs::path top = fs::canonical(folder, ec);
    if (ec) return false;
    bool inside = true;
    const bool walked = plat_dir_walk(
        top,
        [&](const fs::path &path, const PlatDirEntry &entry, int) {
            if (!entry.is_link()) return PlatWalkStep::go_on;
            std::error_code resolve;
            // The weak form also resolves a target whose last parts do not exist, so a dangling
            // link is judged by where it would lead.
            const fs::path landed = fs::weakly_canonical(path, resolve);
            // With the top at /c/s, a link landing on /c/s/lib/x gives "lib/x" and passes; one
            // landing on /usr/lib gives "../../usr/lib" and is refused for its first part.
            const fs::path relative = landed.lexically_relative(top);
            if (!resolve && !relative.empty() && *relative.begin() != "..") return PlatWalkStep::go_on;
            *bad = path.lexically_relative(top).string();
            inside = false;
            return PlatWalkStep::stop;
        },
        ec);
    // A walk that could not finish counts as a refusal, since some links were then not looked at.
    return walked && inside;
}

// A pack without a version file, or with a version longer than 63 characters, ends up as
// "offline", the name an empty version gets; a long version is not cut, as a cut name could match
// another pack's.
std::string version_name_of(const std::string &root) {
    std::FILE *file = std::fopen(toolchain_joined(root, kToolchainVersionFile).c_str(), "rb");
    if (!file) return toolchain_version_folder_name("");
    std::string bytes(kVersionNameBytes, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    std::string version = pack_version_from_text(bytes);
    if (version.size() > kMaxVersionName) version.clear();
    return toolchain_version_folder_name(version);
}

// The version as the pack states it, without the character replacement used for folder names,
// because it goes into a release address.
std::string raw_version_of(const std::string &root) {
    std::string version;
    read_pack_version(root, &version);
    return version;
}

int stall_seconds() {
    const std::string value = codegen_env_get("HADROVA_TOOLCHAIN_STALL_SECONDS");
    char *end = nullptr;
    const long seconds = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
    // Takes a whole number from 1 to 3600 and falls back to 60 otherwise: "90" gives 90, while
    // "90s", "0" and "4000" give 60. end stays null for an empty value, so it is tested before it
    // is read.
    return seconds > 0 && seconds <= 3600 && end && *end == '\0' ? int(seconds) : kDefaultStallSeconds;
}

// Fetches one release file; the exit code (-1: no curl or no start).
int fetch_file(const std::string &address, const std::string &file, bool short_limits) {
    const std::string stall = std::to_string(stall_seconds());
    // With -f, curl exits with an error on an HTTP failure instead of saving the error page as the
    // file. The short form gives up after 15 seconds in all; the long form ends when less than a
    // byte per second arrives for the stall time.
    std::vector<std::string> argv =
        short_limits ? curl_command({"-fsSL", "--connect-timeout", "5", "--max-time", "15", "-o", file, address})
                     // No overall limit (a pack is large), but a transfer that stops moving ends.
                     : curl_command({"-fsSL", "--retry", "3", "--retry-delay", "2", "--speed-limit", "1",
                                     "--speed-time", stall, "-o", file, address});
    return run_fetch(argv, {}, codegen_environment());
}

// The digest a release publishes beside its pack; false when none could be read.
bool fetch_published_digest(const std::string &address, const std::string &folder, bool short_limits,
                            unsigned char digest[32]) {
    const std::string file = folder + "/pack.sha256";
    std::error_code ec;
    // Removed before the fetch, so a digest left from an earlier attempt cannot be read if this
    // one fails.
    fs::remove(file, ec);
    const int code = fetch_file(address, file, short_limits);
    std::string text;
    // After a failed fetch the text stays empty and still goes through the parser, which leaves
    // one place that decides whether a digest was found.
    if (code == 0) {
        if (std::FILE *in = std::fopen(file.c_str(), "rb")) {
            text.resize(4096);
            text.resize(std::fread(text.data(), 1, text.size(), in));
            std::fclose(in);
        }
    }
    fs::remove(file, ec);
    return published_digest_from_text(text, kToolchainPackName, digest);
}

bool file_digest(const std::string &path, unsigned char digest[32]) {
    return psx_sha256_file(path, digest) == PsxFileHashResult::Ok;
}

// A pack file the user picked is checked against the digest its release
// published when that can be reached; offline it is the user's choice.
bool user_pack_matches_release(const std::string &pack_file, const std::string &version, std::string *message) {
    ToolchainRelease release;
    std::string why;
    // The version becomes part of an address, so only letters, digits and . - _ + are accepted.
    // all_of is true for an empty string, which is why emptiness has its own test.
    const bool plain = std::all_of(version.begin(), version.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '+';
    });
    if (version.empty() || !plain || !toolchain_release_settings(&release, &why)) {
        fmt::print(stderr, "vexilcast-codegen: {}: installing unverified (no published digest to compare with)\n",
                   pack_file);
        return true;
    }
    const std::string folder = codegen_private_temp_folder("vexilcast-tc-check");
    unsigned char published[32], actual[32];
    const bool have =
        !folder.empty() && fetch_published_digest(release.download + "/" + release.repo + "/releases/download/" +
                                                      version + "/" + kToolchainPackName + ".sha256",
                                                  folder, true, published);
    std::error_code ec;
    // The temporary folder goes before any of the results is acted on, so no return below leaves
    // it behind.
    if (!folder.empty()) plat_dir_remove_tree(folder, ec);
    if (!have) {
        fmt::print(stderr, "vexilcast-codegen: {}: installing unverified (release {} publishes no reachable digest)\n",
                   pack_file, version);
        return true;
    }
    // A pack that cannot be hashed is handled as a mismatch: once a published digest is in hand,
    // only an equal one lets the install go on.
    if (file_digest(pack_file, actual) && std::equal(actual, actual + 32, published)) return true;
    *message = fmt::format("{}: does not match the digest published for toolchain release {}; not installed.",
                           pack_file, version);
    return false;
}

// Every sub-folder of the base the host installed, but the new pack and its
// own folders, and hidden names and "latest".
void remove_older_installs(const std::string &base, const std::string &installed) {
    const std::string top = absolute_of(base);
    const std::string kept = absolute_of(installed);
    // If the new pack is not under the base, the comparisons below could not tell it from the old
    // ones, so nothing is removed.
    if (path_is_under_dir(kept, top) != 1) return;
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    plat_dir_list(top, entries, ec);
    for (const PlatDirEntry &entry : entries) {
        const std::string &name = entry.name;
        const std::string folder = (fs::path(top) / name).string();
        if (name[0] == '.' || equal_ignoring_case(name, "latest")) continue;
        // Checked in both directions: with the pack at base/v2/pack, the folder base/v2 contains
        // it and must stay.
        if (path_is_under_dir(kept, folder) == 1 || path_is_under_dir(folder, kept) == 1) continue;
        // Folders without the host's mark may be the user's own and are left alone.
        if (!host_owns_folder(folder)) continue;
        fmt::print(stderr, "vexilcast-codegen: {}: removing older toolchain install\n", folder);
        remove_tree(folder);
    }
}

// The steps after the pack file is known to exist. `verified`: its digest
// was checked against its release already.
int install_pack_file(const std::string &pack_file, bool verified, LodrenLauncherProgressFn progress, void *user,
                      std::string *message) {
    // Leaves the staging folder as it is; refuse, below, also removes it. fail serves the steps
    // before staging is filled and those after it has been removed.
    const auto fail = [&](std::string text) {
        *message = std::move(text);
        return 0;
    };
    // Refused by name before anything is made: a cut path would be another file.
    if (const std::string problem = plat_path_problem(pack_file); !problem.empty())
        return fail(fmt::format("{}: {}", pack_file, problem));
    std::string base;
    if (!shared_toolchain_cache_base(&base)) return fail("Cannot resolve shared toolchain directory.");
    mkdir_p(base);
    const std::string staging = toolchain_joined(base, kStaging);
    const auto refuse = [&](std::string text) {
        remove_tree(staging);
        return fail(std::move(text));
    };
    if (staging.empty()) return fail("Staging path too long.");
    progress_to(progress, user, 0.45f, "Extracting portable cmake/clang…");
    if (!is_existing_file(pack_file)) return fail(fmt::format("Toolchain zip not found: {}", pack_file));
    if (!mkdir_p(toolchain_parent(staging))) return fail("Bad extract destination.");
    // Clears what an interrupted install may have left, so old files do not mix with the new pack.
    remove_tree(staging);
    mkdir_p(staging);
    const std::string unpacker = find_on_user_path("bsdtar");
    std::string listing;
    // The names are listed before unpacking, so an entry that would land elsewhere is refused
    // before a file is written. -1 stands for a missing or unstartable unpacker and is shown to
    // the user as exit 1.
    const int list_code = unpacker.empty() ? -1 : run_capture({unpacker, "-tf", pack_file}, &listing);
    if (list_code != 0)
        return refuse(fmt::format("Failed to extract toolchain zip (tar exit {}).", list_code < 0 ? 1 : list_code));
    std::string bad;
    if (!pack_listing_is_contained(listing, &bad))
        return refuse(
            fmt::format("{}: refused: the entry \"{}\" would land outside the toolchain folder.", pack_file, bad));
    int exit_code = 1;
    // If the unpacker cannot start, the code is set to 1, so the test below covers that case as
    // well.
    if (!run_cmdline_wait({unpacker, "-xf", pack_file, "-C", staging}, {}, codegen_environment(), &exit_code))
        exit_code = 1;
    if (exit_code != 0) return refuse(fmt::format("Failed to extract toolchain zip (tar exit {}).", exit_code));
    // Link targets do not appear in a plain name listing, so they can be checked only once the
    // links exist, and before anything from the pack is run.
    if (!links_stay_inside(staging, &bad))
        return refuse(fmt::format("{}: refused: the link \"{}\" leads outside the toolchain folder.", pack_file, bad));
    // The pack may lie at the top of the zip or one folder down, as in "pack-1.2/bin";
    // unwrap_toolchain_pack_root then gives the folder that is installed.
    bool found = holds_pack(staging);
    for (const std::string &name : visible_subfolders(staging))
        found = found || holds_pack(toolchain_joined(staging, name));
    if (!found) return refuse("Toolchain zip missing bin/cmake.");
    std::string root;
    if (!unwrap_toolchain_pack_root(staging, &root)) return refuse("Extracted toolchain but cmake was not found.");
    // The version is read from the unpacked pack, so this check cannot come earlier. Downloads
    // skip it because their digest was compared before unpacking.
    if (!verified && !user_pack_matches_release(pack_file, raw_version_of(root), message)) {
        remove_tree(staging);
        return 0;
    }
    const std::string version_folder = toolchain_joined(base, version_name_of(root));
    if (version_folder.empty()) return refuse("Install path too long.");
    progress_to(progress, user, 0.70f, "Installing into shared toolchain cache…");
    // Into a hidden folder first, then swapped with the old version folder in
    // one step: a pack that "latest" names is never half there.
    const std::string incoming = toolchain_joined(base, kIncoming);
    remove_tree(incoming);
    mkdir_p(base);
    if (!move_tree(root, incoming)) {
        remove_tree(incoming);
        return refuse("Installed toolchain missing bin/cmake.");
    }
    // Marked before it takes its final name, so the version folder already carries the mark that
    // lets a later install replace or remove it.
    mark_host_toolchain_pack(incoming);
    // The pack may have been a sub-folder of staging, so the wrapper around it is still there
    // after the move.
    remove_tree(staging);
    std::error_code ec;
    if (entry_exists(version_folder) && !is_link(version_folder)) {
        // The exchange swaps the two names at once, and incoming then holds the old pack. Where
        // the file system cannot do that, the old folder is removed first and the new one renamed
        // into its place.
        if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, version_folder.c_str(), RENAME_EXCHANGE) == 0)
            remove_tree(incoming);  // now the old pack
        else if (remove_tree(version_folder))
            fs::rename(incoming, version_folder, ec);
    } else {
        // Here the name is free or is a link; a link is taken away without touching the pack it
        // names.
        remove_tree(version_folder);
        fs::rename(incoming, version_folder, ec);
    }
    remove_tree(incoming);
    // The rename errors above are not read; this test catches them, since a failed swap leaves no
    // pack under the version name.
    if (!holds_pack(version_folder)) return fail("Installed toolchain missing bin/cmake.");
    std::string installed;
    unwrap_toolchain_pack_root(version_folder, &installed);
    const std::string latest = toolchain_joined(base, "latest");
    // Where links cannot be made and no "latest" exists, a full copy takes its place. It is
    // marked, so that a later install may replace it with a link.
    if (!replace_with_link(latest, installed) && !entry_exists(latest)) {
        if (copy_tree(installed, latest)) mark_host_toolchain_pack(latest);
    }
    progress_to(progress, user, 0.85f, "Activating toolchain…");
    if (!g_project_root.empty()) {
        const std::string project_link = toolchain_joined(g_project_root.text, "toolchain");
        // A link into the shared cache follows the new pack: the older one it
        // named is about to be removed, and the stamp with it. A link the
        // user pointed elsewhere stays.
        std::error_code unreadable;
        const fs::path named = is_link(project_link) ? fs::read_symlink(project_link, unreadable) : fs::path();
        // A relative link target counts from the folder that holds the link, so it is joined to
        // that folder before being compared with the base.
        const std::string named_path =
            named.is_absolute() ? named.string() : (fs::path(toolchain_parent(project_link)) / named).string();
        if (!named.empty() && path_is_under_dir(named_path, base) == 1)
            replace_with_link(project_link, installed);
        else if (!holds_pack(project_link))
            junction_dir(project_link, installed);
        write_project_toolchain_stamp(toolchain_joined(installed, "bin"));
    }
    // The version folder is tried first, then "latest" as a second path to a pack.
    if (!activate_installed_pack_root(installed) && !activate_installed_pack_root(latest))
        return fail("Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).");
    progress_to(progress, user, 0.92f, "Removing older toolchain installs…");
    // Comes last, so a new pack whose cmake does not run leaves the other installed versions in
    // place.
    remove_older_installs(base, installed);
    return 1;
}

std::string min_version_note() {
    return toolchain_min_version().empty() ? "" : " (or is below HADROVA_TOOLCHAIN_MIN_VERSION)";
}

// Not a plain query: it drops the remembered folder, looks again and activates what it finds
// before asking whether cmake works. Callers use it after each repair or install step to see the
// effect.
bool ready_now() {
    g_toolchain_bin.clear();
    std::string bin;
    if (!resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) return false;
    activate_toolchain_path();
    return host_portable_cmake_ready() != 0;
}

// Broken pointers are healed before the project stamp and the remembered paths are dropped, so the
// next ready_now starts from the repaired cache and not from what was active before.
void forget_active_after_heal() {
    heal_broken_toolchain_pointers();
    clear_project_toolchain_stamp();
    g_toolchain_bin.clear();
    g_cli_toolchain_bin.clear();
    g_cmake.clear();
}

int ensure_by_install(const char *pack_file, LodrenLauncherProgressFn progress, void *user, std::string *message) {
    char text[2 * LODREN_LAUNCHER_PATH_BYTES];
    if (!host_install_toolchain_from_zip(pack_file, progress, user, text, sizeof text)) {
        *message = text;
        return 0;
    }
    // The install has already run cmake from the new pack; this goes through the normal lookup
    // instead, which is what later actions will use.
    if (ready_now()) return 1;
    *message = fmt::format(
        "Toolchain zip installed but cmake will not run{}. Check that the zip is a {} pack, or set "
        "HADROVA_TOOLCHAIN_DIR to a pack whose bin/cmake passes --version.",
        min_version_note(), kToolchainPackName);
    return 0;
}

int ensure_by_download(LodrenLauncherProgressFn progress, void *user, std::string *message) {
    char text[2 * LODREN_LAUNCHER_PATH_BYTES];
    if (!host_download_and_install_toolchain(progress, user, text, sizeof text)) {
        *message = text;
        return 0;
    }
    // Same second look as after a zip install: success means the normal lookup finds a working
    // cmake, not just that files were unpacked.
    if (ready_now()) return 1;
    std::string base;
    shared_toolchain_cache_base(&base);
    *message = fmt::format(
        "Downloaded toolchain is present but cmake will not run{}. Check {}/<tag>/bin/cmake "
        "--version, or set HADROVA_TOOLCHAIN_DIR.",
        min_version_note(), base);
    return 0;
}

// The first of the Store mirror's candidates that holds a pack, or one of
// its sub-folders that does.
bool find_store_python_pack(std::string *found) {
    const std::string local = codegen_env_get("LOCALAPPDATA");
    // Without LOCALAPPDATA there is no place to search, so the harvest finds nothing and the
    // caller moves on.
    if (local.empty()) return false;
    const std::string packages = toolchain_joined(local, "Packages");
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    plat_dir_list(packages, entries, ec);
    for (const PlatDirEntry &entry : entries) {
        const std::string &name = entry.name;
        // rfind with position 0 tests for a prefix without searching the rest of the name.
        if (name.rfind("PythonSoftwareFoundation.Python.", 0) != 0 || !entry.is_folder()) continue;
        // The order is the preference: hadrova folders before vexilcast ones, and "latest" before
        // "offline" within each.
        for (const char *relative : {"LocalCache/Local/hadrova/toolchains/cmake-clang-v1/latest",
                                     "LocalCache/Local/hadrova/toolchains/cmake-clang-v1/offline",
                                     "LocalCache/Local/vexilcast/toolchains/cmake-clang-v1/latest",
                                     "LocalCache/Local/vexilcast/toolchains/cmake-clang-v1/offline"}) {
            const std::string candidate = toolchain_joined(toolchain_joined(packages, name), relative);
            if (candidate.empty() || !is_folder(candidate)) continue;
            if (holds_pack(candidate)) {
                *found = candidate;
                return true;
            }
            for (const std::string &sub : visible_subfolders(candidate)) {
                if (holds_pack(toolchain_joined(candidate, sub))) {
                    *found = toolchain_joined(candidate, sub);
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// Prefers the first base with "hadrova" in its path and otherwise takes the first one listed. With
// no bases, out is emptied and the result is false.
bool shared_toolchain_cache_base(std::string *out) {
    std::vector<std::string> bases;
    collect_toolchain_cache_bases(&bases);
    out->clear();
    if (bases.empty()) return false;
    const auto named = std::find_if(bases.begin(), bases.end(),
                                    [](const std::string &base) { return base.find("hadrova") != std::string::npos; });
    out->assign(named != bases.end() ? *named : bases.front());
    return true;
}

// Makes one plain folder name: "v1.2/rc 3" becomes "v1.2_rc_3", "..x" becomes "__x", and an empty
// version or any spelling of "latest" becomes "offline", because "latest" is kept for the link.
std::string toolchain_version_folder_name(std::string_view version) {
    std::string name;
    for (const char c : version.substr(0, kMaxFolderName))
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ? c : '_');
    // A leading dot would hide the folder, or make it "." or ".." of the base.
    for (char &c : name) {
        if (c != '.') break;
        c = '_';
    }
    if (name.empty() || equal_ignoring_case(name, "latest")) return "offline";
    return name;
}

// An entry is refused if it starts with a slash or has ".." as a whole part: "bin/../../x" is
// refused, and so is "bin/../x", but "lib/..x" passes. The first such entry goes into bad_entry
// for the message; blank lines are skipped.
bool pack_listing_is_contained(std::string_view listing, std::string *bad_entry) {
    while (!listing.empty()) {
        const std::size_t end = listing.find('\n');
        std::string_view entry = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        // Drops the carriage return of a CRLF line, which would otherwise turn a final ".." into
        // another name.
        if (!entry.empty() && entry.back() == '\r') entry.remove_suffix(1);
        if (entry.empty()) continue;
        bool outside = entry[0] == '/';
        for (std::string_view rest = entry; !outside && !rest.empty();) {
            const std::size_t slash = rest.find('/');
            outside = rest.substr(0, slash) == "..";
            rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        }
        if (outside) {
            bad_entry->assign(entry);
            return false;
        }
    }
    return true;
}

int junction_dir(const std::string &link, const std::string &target) {
    if (!is_folder(target)) return 0;
    // A link that already leads to a pack is kept even if it is not the given target; code that
    // must move an existing link calls replace_with_link.
    if (holds_pack(link)) return 1;
    if (entry_exists(link)) {
        // Only a link, a copy the host made, or a folder with nothing but the
        // project stamp in it gives way.
        bool only_stamp = is_folder(link) && !is_link(link);
        std::vector<PlatDirEntry> entries;
        std::error_code ec;
        if (only_stamp) plat_dir_list(link, entries, ec);
        // An empty folder also keeps only_stamp true and may therefore be replaced.
        for (const PlatDirEntry &entry : entries) only_stamp = only_stamp && entry.name == ".vexilcast-bin";
        if (!is_link(link) && !host_owns_folder(link) && !only_stamp) return 0;
        if (!remove_tree(link)) return 0;
    }
    mkdir_p(toolchain_parent(link));
    std::error_code ec;
    fs::create_directory_symlink(absolute_of(target), link, ec);
    return !ec && is_folder(link) ? 1 : 0;
}

// The new folder is recorded in all the places shown here before the lookup runs again, so the
// lookup can find it. These settings stay in place if a later check fails; install_pack_file then
// tries again with another path.
int activate_installed_pack_root(const std::string &dir) {
    std::string root;
    if (!unwrap_toolchain_pack_root(dir, &root)) return 0;
    const std::string bin = toolchain_joined(root, "bin");
    // Comes first because it can refuse the path; in that case the variables and the stamp have
    // not been changed.
    if (!g_cli_toolchain_bin.set(bin)) return 0;
    // Goes into the host's own table, not the process environment, so it may run on a launcher
    // thread; children receive it through codegen_environment.
    codegen_env_set("HADROVA_TOOLCHAIN_DIR", root);
    codegen_env_set("VEXILCAST_TOOLCHAIN_DIR", root);
    if (!g_project_root.empty()) write_project_toolchain_stamp(bin);
    g_toolchain_bin.clear();
    std::string resolved;
    if (!resolve_toolchain_bin(&resolved, kMaxToolchainPath + 1)) return 0;
    activate_toolchain_path();
    // A cmake that exists may still not run, for example because a library is missing, so it is
    // started once before the pack is accepted.
    if (!find_cmake() || !is_existing_file(g_cmake.text) || !cmake_path_runs(g_cmake.text)) return 0;
    return toolchain_bin_is_healthy(bin);
}

// A null file name is passed on as an empty one, and message is written only on failure.
int host_install_toolchain_from_zip(const char *pack_file, LodrenLauncherProgressFn progress, void *user, char *message,
                                    std::size_t size) {
    std::string text;
    const int done = install_pack_file(pack_file ? pack_file : "", false, progress, user, &text);
    if (!done) copy_message(message, size, text);
    return done;
}

// Nothing is unpacked until the digest published beside the pack has been read and matches. After
// the temporary folder is made there is no early return, so each outcome reaches its removal
// below.
int host_download_and_install_toolchain(LodrenLauncherProgressFn progress, void *user, char *message,
                                        std::size_t size) {
    ToolchainRelease release;
    std::string text;
    if (!toolchain_release_settings(&release, &text)) {
        copy_message(message, size, text);
        return 0;
    }
    const std::string folder = codegen_private_temp_folder("vexilcast-tc");
    if (folder.empty()) {
        copy_message(message, size, "GetTempPath failed.");
        return 0;
    }
    const std::string pack_file = folder + "/" + kToolchainPackName;
    const std::string address =
        release.download + "/" + release.repo + "/releases/latest/download/" + kToolchainPackName;
    progress_to(progress, user, 0.10f, "Downloading portable cmake/clang…");
    int done = 0;
    const int code = fetch_file(address, pack_file, false);
    unsigned char published[32], actual[32];
    if (code != 0) {
        text = fmt::format("Toolchain download failed (curl exit {}). Check network / curl.", code < 0 ? 1 : code);
    } else if (!fetch_published_digest(address + ".sha256", folder, false, published)) {
        text =
            "The downloaded toolchain pack did not pass verification (no published digest could be read); it was "
            "deleted.";
    } else if (!file_digest(pack_file, actual) || !std::equal(actual, actual + 32, published)) {
        text =
            "The downloaded toolchain pack did not pass verification (its digest differs from the published one); "
            "it was deleted.";
    } else if (is_existing_file(pack_file)) {
        // Passed as verified, which spares a second digest fetch during the install.
        done = install_pack_file(pack_file, true, progress, user, &text);
    }
    std::error_code ec;
    plat_dir_remove_tree(folder, ec);
    if (!done) copy_message(message, size, text);
    return done;
}

// Without copy, the pack is only activated where it lies. With copy, "latest" is linked to it, or
// filled with a copy if the link fails, so that other projects can find it too.
int harvest_store_python_toolchain(bool copy) {
    std::string found;
    if (!find_store_python_pack(&found)) return 0;
    if (!copy) return activate_installed_pack_root(found);
    std::string base;
    const std::string latest = shared_toolchain_cache_base(&base) ? toolchain_joined(base, "latest") : std::string();
    // junction_dir also succeeds when "latest" already holds a pack, so an existing shared pack
    // takes precedence over the one just found.
    bool use_latest = !latest.empty() && junction_dir(latest, found);
    if (!latest.empty() && !use_latest) {
        mkdir_p(toolchain_parent(latest));
        // Only a free name or a folder the host made is filled with a copy; anything else stays,
        // and the pack is used from where it was found.
        if (!entry_exists(latest) || (host_owns_folder(latest) && remove_tree(latest))) {
            use_latest = copy_tree(found, latest) && holds_pack(latest);
            if (use_latest)
                mark_host_toolchain_pack(latest);
            else
                remove_tree(latest);
        }
    }
    const std::string chosen = use_latest && holds_pack(latest) ? latest : found;
    if (!g_project_root.empty()) {
        const std::string project_link = toolchain_joined(g_project_root.text, "toolchain");
        if (!holds_pack(project_link)) junction_dir(project_link, chosen);
    }
    return activate_installed_pack_root(chosen);
}

void migrate_legacy_vexilcast_toolchain() {
    const std::string local = codegen_env_get("LOCALAPPDATA");
    std::string base;
    if (local.empty() || !shared_toolchain_cache_base(&base)) return;
    const std::string legacy = toolchain_joined(local, "vexilcast/toolchains/cmake-clang-v1/latest");
    const std::string latest = toolchain_joined(base, "latest");
    // Runs only when the old layout has a pack and the shared cache has none, so repeated calls
    // change nothing once a pack is in place.
    if (legacy.empty() || latest.empty() || !holds_pack(legacy) || holds_pack(latest)) return;
    // The chosen base may be the old folder itself; linking it to itself would leave a link that
    // leads nowhere.
    if (absolute_of(legacy) == absolute_of(latest)) return;
    mkdir_p(toolchain_parent(latest));
    if (junction_dir(latest, legacy)) return;
    if (!entry_exists(latest) && copy_tree(legacy, latest)) mark_host_toolchain_pack(latest);
}

// Mode 0 looks, repairs and installs a given zip but does not download; mode 1 may download as
// well. Any other mode is an update and installs even when the present pack works. Returns 1, or 0
// with the reason in message.
int32_t host_ensure_toolchain_with_progress(int32_t mode, const char *pack_file, char *message, std::size_t size,
                                            LodrenLauncherProgressFn progress, void *user) {
    std::string text;
    const bool have_file = pack_file && *pack_file;
    const auto fail = [&](std::string_view why) {
        copy_message(message, size, why);
        return 0;
    };
    if (g_project_root.empty()) return fail("Project root is not available.");
    migrate_legacy_vexilcast_toolchain();
    if (mode == 0 || mode == 1) {
        // The steps run from cheap to costly: use what is there, harvest a Store Python pack,
        // repair the cache, install the zip, download. The first one that leaves a running cmake
        // ends the search.
        if (ready_now()) return 1;
        progress_to(progress, user, 0.02f, "Checking for an existing portable toolchain…");
        if (harvest_store_python_toolchain(true) && ready_now()) return 1;
        progress_to(progress, user, 0.03f, "Repairing broken toolchain cache if needed…");
        forget_active_after_heal();
        if (ready_now()) return 1;
        if (have_file) {
            progress_to(progress, user, 0.05f, "Installing toolchain from zip…");
            return ensure_by_install(pack_file, progress, user, &text) ? 1 : fail(text);
        }
        if (mode == 0) return fail(kToolchainNoPackFound);
        progress_to(progress, user, 0.05f, "Downloading latest portable cmake/clang…");
        return ensure_by_download(progress, user, &text) ? 1 : fail(text);
    }
    progress_to(progress, user, 0.03f, "Preparing toolchain update…");
    forget_active_after_heal();
    // The result is not needed: this only activates whatever pack still works, and the update goes
    // on either way.
    ready_now();
    if (have_file) {
        progress_to(progress, user, 0.05f, "Installing toolchain from zip…");
        return ensure_by_install(pack_file, progress, user, &text) ? 1 : fail(text);
    }
    progress_to(progress, user, 0.05f, "Downloading toolchain update…");
    return ensure_by_download(progress, user, &text) ? 1 : fail(text);
}

}  // namespace vx_codegen
