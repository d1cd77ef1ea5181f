// The mod runtime: the one process-wide state that carries the mod system
// from start-up to the running game (the catalog with the user's selection,
// the installed content plan, the disc data mods add and the indexes the
// CD-ROM layer finds patched sectors through), its lifecycle from
// initialisation to the commit before boot, and the savestate scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mod_guest_hooks.h"
#include "mod_packages.h"

struct CPUState;

namespace VexilCastV4 {

struct RuntimeMods {
    // A run of whole 2352-byte sectors appended behind the end of the disc.
    struct DiscExtent {
        std::uint32_t first_sector = 0;
        std::uint32_t sector_count = 0;
        const std::uint8_t *sectors = nullptr;  // held alive by a resource or disc_sector_buffers
    };
    // A CD audio track appended behind the disc.
    struct CddaTrack {
        std::uint32_t first_sector = 0;
        std::uint32_t sector_count = 0;
        std::vector<std::uint8_t> samples;
    };
    using DiscIndex = std::map<std::uint32_t, std::vector<std::uint64_t>>;

    std::vector<DiscExtent> disc_extents;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> disc_byte_patches;
    std::vector<std::vector<std::uint8_t>> disc_sector_buffers;
    std::vector<CddaTrack> cdda_tracks;
    std::uint32_t disc_extent_start = 0;
    bool activating = false;
    ModPackageManager manager{std::filesystem::path()};
    ModResolution committed;  // what is applied, served and activated
    ModResolution preview;    // the last resolved plan, for the launcher
    DiscIndex raw_write_index, user_write_index, raw_overlay_index, user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string measured_disc_sha256;
    std::filesystem::path measured_disc_path;
    std::filesystem::path effective_disc_path;
    std::uint32_t trigger_address = 0;
    std::map<std::filesystem::path, std::string> selection_files;
    bool initialized = false;
    bool plan_installed = false;
    bool plan_applied = false;
    // Refused at the trigger: the game runs without the plan's RAM writes,
    // and no savestate restore brings them in later.
    bool plan_rejected = false;
    bool disc_patches_enabled = false;
    bool disc_plan_disabled = false;
    bool netplay_own_view = false;
    const ModResolution::Plugin *current_plugin = nullptr;
    CPUState *current_cpu = nullptr;
    bool finish_flag = false;

    // What a plan added to the disc, and the sector indexes into its patches.
    void clear_disc_data();
    void clear_disc_indexes();
};

RuntimeMods &state();

// Scans the catalog under `mods_root`, reads state.toml, carries older
// settings over, prepares texture-pack folders and hashes the executable
// image. False (the runtime then has no mods) when the catalog or the state
// file cannot be read.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id,
                            std::uint32_t entry_address, const std::filesystem::path &executable_image,
                            std::string *error = nullptr);
// Measures the disc, prepares resources, resolves the selection and installs
// the plan. `reuse_measurement` (offline) keeps the last digest of the same
// disc and saves the selection; without it (netplay) the disc is measured
// again and the plan must be verified. True without a plan when uninitialised.
bool mod_runtime_commit(const std::filesystem::path &disc, std::string *error, bool reuse_measurement);
// The offline commit, reporting to `progress` on this thread.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path &disc, std::string *error,
                                      const ModProgress &progress);
bool mod_runtime_prepare_resources(const std::filesystem::path &disc, std::string *error);
bool prepare_resources(const std::filesystem::path &disc, std::string *error, bool measure);
// No prepared plan is ever reused.
bool mod_runtime_try_prepare_cached(const std::filesystem::path &disc);

const std::filesystem::path &mod_runtime_root();
const std::string &mod_runtime_fingerprint();
const std::filesystem::path &mod_runtime_effective_disc_path();
// Called during long mod disc-file reads; null removes it.
void mod_runtime_set_progress_hook(void (*hook)());
// A copy of `catalog` whose selection keeps only the title's loading feature.
ModPackageManager title_loading_selection(const ModPackageManager &catalog);

// The progress protocol: true when there is no callback on this thread or
// it goes on; a cancel sets `error` to "Preparation canceled.".
bool preparation_continues(float fraction, const std::string &label, std::string *error);

// Checks a resolved plan and makes it the installed one; a failing plan
// leaves the installed plan, its disc data and state.toml untouched.
bool install_plan(RuntimeMods &runtime, ModResolution resolution, bool save_selection, bool netplay_checks,
                  std::string *error);

// The trigger: at the first dispatch of the game's entry address every
// guard byte of the plan's RAM writes is checked, then all of them are
// applied, or none.
void mod_runtime_on_dispatch(std::uint32_t address);
// After a savestate replaced guest RAM: re-applies the plan's RAM writes
// over bytes that hold their guards or their final image, and runs the
// plan plugins' savestate callbacks.
void mod_runtime_on_savestate_loaded();
// 1 when the running plan holds the package `name`, else 0.
int mod_runtime_snapshot_package_active(const char *name);

// Makes the installed plan live for a session: resets what the last
// session's plugins left, arms the plan's function overrides, runs the
// plugins' activation callbacks and builds the active hook tables.
void mod_runtime_activate_plugins();
// The last override arming failure, or null when the last activation armed all.
const char *mod_runtime_activation_error();
// Empties the active hook tables and removes the PCM mixer.
void clear_function_entry_hooks();
void update_function_entry_count();
// The active hook tables from the registrations of the plan's plugins.
void build_active_hooks(const ModResolution &plan);
// The core's hook entries the mod runtime answers.
void mod_runtime_attach_core_hooks();

// One call into plugin code: `owner` is current (with `cpu` for entry hooks,
// filters, guest functions and overrides) until it ends, also by an exception.
class ModPluginCall {
public:
    ModPluginCall(const ModResolution::Plugin *owner, CPUState *cpu, bool entry_hook);
    ~ModPluginCall();
    ModPluginCall(const ModPluginCall &) = delete;
    ModPluginCall &operator=(const ModPluginCall &) = delete;

private:
    ModCallContext saved_;
};

// Which mod content a savestate belongs to: empty (shared with sessions
// without mods), the plan fingerprint for an isolated package, or a hash
// that also covers live immediate-patch selectors. False with a message
// when no scope can be established.
bool mod_runtime_savestate_scope(std::string &scope, std::string *error);
// The plan fingerprint every plan of a netplay session must have; empty for none.
std::string &session_plan_fp();
void mod_runtime_set_session_plan_fp(const std::string &fingerprint);
const std::string &mod_runtime_session_plan_fp();

}  // namespace VexilCastV4
