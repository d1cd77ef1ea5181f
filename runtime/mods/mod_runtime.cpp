// The mod runtime's state and lifecycle: initialisation for one game, the
// commit before a session, the runtime side of resource preparation and the
// progress protocol.
#include "mod_runtime.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "atomic_file.h"
#include "bounded_file.h"
#include "config_paths.h"
#include "host_launch_timing.h"
#include "kept_files.h"
#include "mod_content.h"
#include "mod_function_replacements.h"
#include "mod_live_options.h"
#include "mod_netplay.h"
#include "mod_texture_install.h"
#include "plat_path.h"
#include "psx_exe.h"
#include "psx_sha256.h"

namespace fs = std::filesystem;

namespace VexilCastV4 {

namespace {

// Holds the one RuntimeMods state and takes it through a run. mod_runtime_initialize resets it,
// scans the packages and loads the saved selection; mod_runtime_commit then measures the disc,
// prepares resources, resolves the selection and passes the result to install_plan. If scanning or
// loading fails, the state is left uninitialized, and later prepare and commit calls succeed
// without doing anything, so the game runs without mods. Error texts gather in last_error, and
// progress reaches the caller through a per-thread pointer.
void (*g_progress_hook)() = nullptr;
// Points at the caller's own object while mod_runtime_prepare_for_launcher runs. Null means that
// nothing is reported and nothing can be canceled.
thread_local const ModProgress *active_prepare_progress = nullptr;

constexpr const char *kCanceled = "Preparation canceled.";

// Returns false so that a caller can fail in one statement; last_error must be set first.
bool runtime_fail(RuntimeMods &runtime, std::string *error) {
    if (error) *error = runtime.last_error;
    return false;
}

// Letters, digits, '-' and '_' stay; "game" for an empty id.
std::string texture_folder_name(const std::string &game_id) {
    if (game_id.empty()) return kTextureGameUnnamed;
    std::string name = game_id;
    for (char &c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return name;
}

// Gives texture features without a pack folder a default one named after the game, with its
// subfolders. Problems are printed and skipped, so they do not stop the start.
void prepare_texture_pack_folders(RuntimeMods &runtime) {
    ModPackageManager &manager = runtime.manager;
    const std::string folder = texture_folder_name(runtime.game_id);
    for (const auto &[package_id, versions] : manager.catalog) {
        (void)versions;
        const ModPackage *package = manager.selected_package(package_id);
        if (package == nullptr || !package_targets_game(*package, runtime.game_id)) continue;
        for (const ModPlugin &plugin : package->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            // A feature that already has a path keeps it.
            if (!manager.feature_resource_path(package_id, plugin.feature, "pack").empty()) continue;
            const ModResource *pack = find_resource(*package, plugin.feature, "pack");
            if (pack == nullptr || (pack->format != "directory" && pack->format != "folder")) continue;
            std::string message;
            if (!manager.set_generated_feature_resource_default(package_id, plugin.feature, "pack",
                                                                fs::path("texture-packs") / folder, &message)) {
                fmt::print(stderr, "vexilcast: texture pack folder of {}/{}: {}\n", package_id, plugin.feature, message);
                continue;
            }
            // The default was set as a relative path; the one to create folders in is asked back
            // from the manager.
            const fs::path path = manager.feature_resource_path(package_id, plugin.feature, "pack");
            for (const char *part : {"replacements", "dumps"}) {
                std::error_code ec;
                fs::create_directories(path / part, ec);
                if (!ec) continue;
                fmt::print(stderr, "vexilcast: texture pack folder {}: {}\n", path_to_utf8(path / part), ec.message());
                // Leaves the loop over the two subfolders; the next plugin still gets its turn.
                break;
            }
        }
    }
}

// No debug output may land on a package's files, a texture pack, a file a
// feature was given, the derived discs or a selection set aside: claimed for
// the run from the moment they are known, whatever the session reads.
void claim_package_files(const RuntimeMods &runtime) {
    const ModPackageManager &manager = runtime.manager;
    // With an empty root the paths below would be relative and claim folders under the working
    // directory.
    if (manager.root.empty()) return;
    psx::given_tree_claim("a bundled mod package", manager.root / "bundled");
    psx::given_tree_claim("an installed mod package", manager.root / "installed");
    psx::given_tree_claim("a texture pack", manager.root / "texture-packs");
    psx::kept_tree_claim("the mods' derived discs", manager.root / "cache");
    // Matches by prefix, so "state.toml.bad-2" is covered as well as "state.toml.bad". The names
    // come from move_aside_without_replacing, and the two must change together.
    psx::kept_files_claim("mod selection set aside", manager.root, [](std::string_view leaf) {
        return leaf.substr(0, std::string_view("state.toml.bad").size()) == "state.toml.bad";
    });
    for (const auto &[package_id, versions] : manager.catalog) {
        // Package folders are claimed for all versions in the catalog, resource paths for the
        // selected version alone.
        for (const auto &[version, package] : versions)
            if (!package.package_dir.empty())
                psx::given_tree_claim("mod package " + package_id + " " + version, package.package_dir);
        const ModPackage *selected = manager.selected_package(package_id);
        if (selected == nullptr) continue;
        for (const ModResource &resource : selected->resources) {
            const fs::path path = manager.feature_resource_path(package_id, resource.feature, resource.id);
            if (path.empty()) continue;
            const std::string what = "resource " + resource.id + " of mod package " + package_id;
            std::error_code ec;
            // A path that is missing or cannot be examined is not a directory to this test and is
            // claimed as a file.
            if (fs::is_directory(path, ec)) psx::given_tree_claim(what, path);
            else psx::given_file_claim(what, path);
        }
    }
}

// Prepared files are private to the user: the cache folder lives under the
// user's own cache home, never in a shared temporary folder, and only its
// owner may enter it.
bool imports_cache_root(fs::path &out, std::string &error) {
    const char *cache_home = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    fs::path base;
    // A relative value is passed over as if unset, since its meaning would depend on the working
    // directory.
    if (cache_home && *cache_home && fs::path(cache_home).is_absolute()) base = cache_home;
    else if (home && *home && fs::path(home).is_absolute()) base = fs::path(home) / ".cache";
    if (base.empty()) {
        error = "no private cache folder for prepared mod files (set XDG_CACHE_HOME or HOME)";
        return false;
    }
    out = base / "vexilcast" / "imports";
    std::error_code ec;
    fs::create_directories(out, ec);
    // Folders are created under the user's umask and may have existed before with wider rights, so
    // both levels are set to 0700 each time; `base` is left alone. If creation failed, the loop
    // ends at once and the shared error path below reports it.
    for (const fs::path &dir : {out.parent_path(), out}) {
        if (ec) break;
        if (::chmod(dir.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
    }
    if (ec) {
        error = path_to_utf8(out) + ": " + ec.message();
        return false;
    }
    return true;
}

// Looks at all versions in the catalog, selected or not. prepare_resources uses it so that a
// missing cache folder is an error just when some package has preparation steps.
bool catalog_prepares_media(const ModPackageManager &manager) {
    for (const auto &[id, versions] : manager.catalog) {
        (void)id;
        for (const auto &[version, package] : versions) {
            (void)version;
            if (!package.prepare.empty()) return true;
        }
    }
    return false;
}

// Brings the state back to that of a fresh start, so nothing of an earlier game carries over.
// Entry hooks, function replacements and live option overrides are kept outside RuntimeMods and
// need their own calls. It clears the root and the error texts too, so callers that still need
// those must copy them first.
void reset_runtime(RuntimeMods &runtime) {
    runtime.manager.set_root({});
    runtime.clear_disc_data();
    runtime.committed = ModResolution();
    runtime.plan_installed = false;
    runtime.preview = ModResolution();
    runtime.clear_disc_indexes();
    runtime.game_id.clear();
    runtime.last_error.clear();
    runtime.exe_sha256.clear();
    runtime.measured_disc_sha256.clear();
    runtime.measured_disc_path.clear();
    runtime.effective_disc_path.clear();
    runtime.selection_files.clear();
    runtime.unavailable.clear();
    runtime.state_damaged = false;
    runtime.state_refused = false;
    runtime.state_kept_at.clear();
    runtime.selection_notice.clear();
    runtime.selection_notice_said.clear();
    runtime.trigger_address = 0;
    runtime.initialized = false;
    runtime.plan_applied = false;
    runtime.plan_rejected = false;
    runtime.disc_patches_enabled = false;
    runtime.disc_plan_rejected = false;
    clear_function_entry_hooks();
    psx_mod_clear_function_replacements();
    reset_live_option_overrides();
}

// A free name beside the state file: "state.toml.bad", then
// "state.toml.bad-2" and on; an older copy is never replaced.
bool move_aside_without_replacing(const fs::path &file, fs::path &kept, std::string &why) {
    // Tries ".bad", then ".bad-2" up to ".bad-99", and gives up after that.
    for (int n = 1; n <= 99; ++n) {
        fs::path candidate = file;
        candidate += n == 1 ? std::string(".bad") : ".bad-" + std::to_string(n);
        // The check for an existing name and the rename are one step, so a file that appears in
        // between cannot be overwritten.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            kept = candidate;
            return true;
        }
        // Saved at once, because later calls may change errno.
        int code = errno;
        // A file system without the no-replace rename: a new link fails on an
        // existing name just the same.
        if (code == EINVAL || code == ENOSYS) {
            if (::link(file.c_str(), candidate.c_str()) == 0) {
                ::unlink(file.c_str());
                kept = candidate;
                return true;
            }
            code = errno;
        }
        // A taken name leads to the next number. Other errors have nothing to do with the name, so
        // trying on would not help.
        if (code != EEXIST) {
            why = std::strerror(code);
            return false;
        }
    }
    why = "every name for a kept copy is taken";
    return false;
}

// The game's executable as the guard could take it: a regular file of at
// most the header and the largest RAM, read no further than that bound. Any
// other (too large, a pipe, missing) has no fingerprint.
std::string executable_fingerprint(const fs::path &image) {
    std::string bytes;
    if (image.empty() ||
        psx::read_bounded_file(image, VexilCast::PS1_EXE_MAX_FILE_BYTES, bytes) != psx::FileRead::ok)
        return {};
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return sha256_hex(digest);
}

// How the state file stood when the runtime could not start.
enum class StateFile { usable, unreadable, damaged };

// The runtime cannot start: the run has no mods, and nothing of the catalog
// stays to be listed, edited or saved over the file. A damaged state file is
// kept aside for the user, byte for byte; one that cannot be read (a folder,
// a pipe, no permission) is left where it is. Either way the user's choices
// are gone for this run, and the text says so.
bool initialization_failed(RuntimeMods &runtime, StateFile state, std::string *error) {
    // Path and reason are copied now because reset_runtime below empties both the root and
    // last_error.
    const fs::path file = runtime.manager.root / "state.toml";
    std::string reason = runtime.last_error;
    fs::path kept;
    if (state == StateFile::damaged) {
        std::string why;
        const bool moved = move_aside_without_replacing(file, kept, why);
        // The damaged file is still in its old place, so that is the path reported as the kept
        // copy.
        if (!moved) kept = file;
        reason = fmt::format(
            "The mod selection in {} could not be read, so the game runs without mods this time. "
            "{}\n\n{}",
            path_to_utf8(file),
            moved ? fmt::format("The file was kept as {}; mend it and rename it back, or choose "
                                "the mods again on the next start.",
                                path_to_utf8(kept))
                  : fmt::format("The file could not be moved aside ({}) and was left as it is.", why),
            runtime.last_error);
    } else if (state == StateFile::unreadable) {
        reason = fmt::format(
            "The mod selection in {} could not be read, so the game runs without mods this time. "
            "It was left as it is; put a readable file there or remove it to choose the mods again.\n\n{}",
            path_to_utf8(file), runtime.last_error);
    }
    reset_runtime(runtime);
    // Set after the reset, which would wipe them. last_error may be replaced by later steps, while
    // `unavailable` holds the same text separately.
    runtime.last_error = reason;
    runtime.unavailable = reason;
    runtime.state_damaged = state == StateFile::damaged;
    runtime.state_refused = state != StateFile::usable;
    runtime.state_kept_at = kept;
    return runtime_fail(runtime, error);
}

}  // namespace

void RuntimeMods::clear_disc_data() {
    disc_extents.clear();
    disc_file_writes.clear();
    replacement_sectors.clear();
    audio_tracks.clear();
    extent_base_lba = 0;
}

void RuntimeMods::clear_disc_indexes() {
    raw_write_index.clear();
    user_write_index.clear();
    raw_overlay_index.clear();
    user_overlay_index.clear();
}

// Built on first use and kept until the program ends; a reset changes its contents, not its
// address, so references to it stay good.
RuntimeMods &state() {
    static RuntimeMods runtime;
    return runtime;
}

// Returns false with the text in `error` if the mods cannot be used. The reset comes before the
// checks, so a refused folder also leaves no earlier game's mods behind.
bool mod_runtime_initialize(const fs::path &mods_root, const std::string &game_id, std::uint32_t entry_address,
                            const fs::path &executable_image, std::string *error) {
    RuntimeMods &runtime = state();
    // This netplay state lies outside RuntimeMods, so reset_runtime does not touch it.
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    session_plan_fp().clear();
    offline_manager_before_netplay().reset();
    reset_runtime(runtime);

    // A folder the system cannot take whole is refused before anything in it is read or made.
    if (const std::string problem = plat_path_problem(path_to_utf8(mods_root));
        !mods_root.empty() && !problem.empty()) {
        runtime.last_error = path_to_utf8(mods_root) + ": " + problem;
        return runtime_fail(runtime, error);
    }
    ModPackageManager &manager = runtime.manager;
    // Temporaries of a run killed while it saved the selection.
    psx::remove_stale_temporaries(mods_root, {"state.toml"});
    manager.set_root(mods_root);
    manager.excluded_package_ids.clear();
    runtime.game_id = game_id;
    // Drops the top three address bits, so the same RAM address compares equal through each
    // segment: 0x80010000 and 0xA0010000 both give 0x00010000.
    runtime.trigger_address = entry_address & 0x1FFFFFFFu;
    // The state file has not been read yet, so it is reported as usable and stays where it is.
    if (!manager.scan(&runtime.last_error)) return initialization_failed(runtime, StateFile::usable, error);
    bool state_damaged = false;
    // The flag separates a file that was read but made no sense, which is set aside, from one that
    // could not be read, which is left alone.
    if (!manager.load_state(&runtime.last_error, &state_damaged))
        return initialization_failed(runtime, state_damaged ? StateFile::damaged : StateFile::unreadable, error);

    std::string migration;
    // A failed migration is printed and the start goes on.
    if (!migrate_legacy_video_settings(manager, mods_root.parent_path() / "settings.toml", &migration))
        fmt::print(stderr, "vexilcast: {}\n", migration);
    for (const std::string &ignored : manager.ignored_manifests)
        fmt::print(stderr, "vexilcast: mod manifest ignored: {}\n", ignored);
    for (const std::string &dormant : manager.dormant_selections())
        fmt::print("vexilcast: mod selection kept but inactive: {} is not in this build's mod catalog\n", dormant);
    // Comes before the claims, because it sets resource paths that claim_package_files then looks
    // up.
    prepare_texture_pack_folders(runtime);
    claim_package_files(runtime);

    // Must come before refresh_preview, which resolves with this digest. The disc digest is still
    // empty at this point.
    runtime.exe_sha256 = executable_fingerprint(executable_image);
    runtime.initialized = true;
    refresh_preview(runtime);
    return true;
}

// Writes to `preview` and leaves `committed` alone, so it can be refreshed without changing the
// installed plan. The last argument is what sets this call apart from the one in the commit, which
// passes false.
void refresh_preview(RuntimeMods &runtime) {
    runtime.preview = runtime.manager.resolve(runtime.game_id, runtime.exe_sha256, runtime.measured_disc_sha256, true);
}

// Reports a step and asks whether to go on. Without a callback the answer is yes; a callback that
// returns false cancels, and the caller has to stop and pass the failure on.
bool preparation_continues(float fraction, const std::string &label, std::string *error) {
    const ModProgress *progress = active_prepare_progress;
    if (progress == nullptr || !*progress) return true;
    if ((*progress)(fraction, label)) return true;
    if (error) *error = kCanceled;
    return false;
}

// Gives the selected packages the chance to prepare their files for this disc. Before a successful
// initialization there is nothing to prepare, and that counts as success.
bool prepare_resources(const fs::path &disc, std::string *error, bool measure) {
    HostLaunchTimingScope scope(HostLaunchStage::prepare_resources);
    RuntimeMods &runtime = state();
    if (!runtime.initialized) {
        scope.set_ok(true);
        return true;
    }
    // A digest already taken for the same path is used again, so a commit that has just measured
    // the disc does not read it twice.
    if (measure && !disc.empty() && (disc != runtime.measured_disc_path || runtime.measured_disc_sha256.empty())) {
        std::string digest;
        if (!measured_disc_digest(disc, digest, &runtime.last_error)) return runtime_fail(runtime, error);
        // Path and digest change together and after success, so a failed measurement cannot pair
        // the new path with an old digest.
        runtime.measured_disc_path = disc;
        runtime.measured_disc_sha256 = digest;
    }
    fs::path imports;
    if (catalog_prepares_media(runtime.manager) && !imports_cache_root(imports, runtime.last_error))
        return runtime_fail(runtime, error);
    const ModProgress progress = active_prepare_progress ? *active_prepare_progress : ModProgress();
    if (!runtime.manager.prepare_resources(runtime.game_id, disc, imports, &runtime.last_error, false, progress))
        return runtime_fail(runtime, error);
    scope.set_ok(true);
    return true;
}

bool mod_runtime_prepare_resources(const fs::path &disc, std::string *error) { return prepare_resources(disc, error, true); }

bool mod_runtime_try_prepare_cached(const fs::path &) { return false; }

// Hands out each notice once: the text is compared with the last one given, so setting the same
// text again stays silent until a reset, while a different text is returned.
std::string mod_runtime_take_selection_notice() {
    RuntimeMods &runtime = state();
    if (runtime.selection_notice.empty() || runtime.selection_notice == runtime.selection_notice_said) return {};
    runtime.selection_notice_said = runtime.selection_notice;
    return runtime.selection_notice;
}

// The order matters: resolving needs the disc digest, and resources are prepared before the
// selection is resolved. With reuse_measurement a digest for the same path is kept; without it the
// disc is measured again.
bool mod_runtime_commit(const fs::path &disc, std::string *error, bool reuse_measurement) {
    HostLaunchTimingScope scope(HostLaunchStage::commit);
    RuntimeMods &runtime = state();
    // No disc is required by content digest or table of contents here, so the
    // required-disc check has nothing to refuse.
    runtime.netplay_own_view = false;
    if (!runtime.initialized) {
        scope.set_ok(true);
        return true;
    }
    if (!preparation_continues(-1.0f, "Checking selected content", error)) return false;
    if (!reuse_measurement || disc != runtime.measured_disc_path) {
        std::string digest, discarded;
        // The error is dropped here because the empty digest makes prepare_resources measure a
        // disc with a path once more; a second failure there ends the commit with its text.
        if (!measured_disc_digest(disc, digest, &discarded)) digest.clear();
        runtime.measured_disc_path = disc;
        runtime.measured_disc_sha256 = digest;
    }
    if (!prepare_resources(disc, error, true)) return false;
    // Each pack is checked once for the whole commit, and the pack folder
    // the check settles on is the one resolved and configured.
    TextureInstallCommitScope texture_checks;
    texture_install_settle_selection(runtime.manager);
    // Claimed again, since preparing resources and settling the textures may have changed paths
    // since initialization.
    claim_package_files(runtime);
    ModResolution resolution;
    {
        HostLaunchTimingScope resolve(HostLaunchStage::resolve);
        resolution = runtime.manager.resolve(runtime.game_id, runtime.exe_sha256, runtime.measured_disc_sha256, false);
        resolve.set_ok(resolution.ok);
    }
    // The resolution is passed on even when it is not ok; the answer of install_plan decides
    // whether the commit succeeds.
    const bool ok = install_plan(runtime, std::move(resolution), reuse_measurement, !reuse_measurement, error);
    scope.set_ok(ok);
    return ok;
}

// A commit that reports progress, can be canceled and reuses an earlier measurement of the same
// disc.
bool mod_runtime_prepare_for_launcher(const fs::path &disc, std::string *error, const ModProgress &progress) {
    // The destructor puts the old pointer back on every way out, exceptions included; otherwise it
    // would go on pointing at a `progress` that may be gone. A nested call gives the outer
    // callback back.
    struct Restore {
        const ModProgress *previous = active_prepare_progress;
        ~Restore() { active_prepare_progress = previous; }
    } restore;
    active_prepare_progress = &progress;
    return mod_runtime_commit(disc, error, true);
}

const fs::path &mod_runtime_root() { return state().manager.root; }
// A reference into the state, so its text changes when `committed` is replaced; copy it to compare
// later. While it is empty, psx_resident_prepare builds without the cache.
const std::string &mod_runtime_fingerprint() { return state().committed.fingerprint; }
const fs::path &mod_runtime_effective_disc_path() { return state().effective_disc_path; }
void mod_runtime_set_progress_hook(void (*hook)()) { g_progress_hook = hook; }
void (*mod_runtime_progress_hook())() { return g_progress_hook; }

// Returns a copy of the selection in which features not marked as loading features are switched
// off. The catalog passed in stays as it is, so the loop can walk it while the copy is edited.
ModPackageManager title_loading_selection(const ModPackageManager &catalog) {
    ModPackageManager copy = catalog;
    for (const auto &[package_id, versions] : catalog.catalog) {
        (void)versions;
        const ModPackage *package = catalog.selected_package(package_id);
        if (package == nullptr) continue;
        bool loading_package = false;
        for (const ModFeature &feature : package->features)
            loading_package |= psx_mod_netplay_loading_feature(package_id.c_str(), feature.id.c_str()) != 0;
        // A package with no loading feature is disabled as a whole. In a mixed package the loop
        // below turns off the other features one by one; a loading feature keeps the setting it
        // had and is not switched on.
        if (!loading_package) copy.set_enabled(package_id, false);
        for (const ModFeature &feature : package->features)
            if (!psx_mod_netplay_loading_feature(package_id.c_str(), feature.id.c_str()))
                copy.set_feature_enabled(package_id, feature.id, false);
    }
    return copy;
}

}  // namespace VexilCastV4
