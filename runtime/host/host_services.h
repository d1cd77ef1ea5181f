// What start-up calls of subsystems built beside or above the host: mods,
// port regeneration, crash handlers, netplay configuration, the launcher's
// boot timing, disc paths and the overlay worker. Each subsystem registers its
// entry points here when it lands; an empty entry means "not available" and
// start-up carries on without it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_types.h"

// The netplay session configuration that start-up fills from defaults, the
// environment and the --net options.
struct PsxNetplayConfig {
    int enabled;
    int local_slot;
    int slot_count;
    int input_player;
    u32 input_mask;
    int delay;
    int force_turn;
    int transport;
    u32 session_id;
    char bind[64];
    char peer[64];
    char plan_fp[65];
    int mode;
};

struct HostModAudit {
    std::size_t manifests_read = 0;
    std::size_t declared_ids = 0;
    std::vector<std::string> manifest_errors;
    std::vector<std::string> declared;  // ids the manifests declare
};

// Inputs of the start-up overlay worker.
struct HostOverlayWorkerArgs {
    char **argv = nullptr;
    std::filesystem::path config_path;
    u32 codegen_config_hash = 0;
};

struct HostServices {
    // Mod plug-in audit: manifests read, their errors and declared ids.
    HostModAudit (*mod_audit_registered_plugins)(const std::vector<std::string> &paths);
    std::vector<std::string> (*mod_registered_plugin_ids)();
    // 1 when the mod runtime is ready, else 0 with a message.
    int (*mod_runtime_initialize)(const std::filesystem::path &mods_folder, const std::string &game_id, u32 entry,
                                  const std::filesystem::path &executable, std::string *error);
    // Ends the process itself for --setup-selfcheck; returns otherwise.
    void (*codegen_forward_if_built)(int argc, char **argv);
    void (*crash_trace_install_handlers)();
    void (*netplay_config_defaults)(PsxNetplayConfig *config);
    void (*netplay_apply_env)(PsxNetplayConfig *config);
    void (*launcher_boot_timing_mark)(const char *name);
    // The image to mount for a chosen disc path (a .cue beside a chosen .bin).
    std::filesystem::path (*normalize_disc_path_for_launch)(const std::filesystem::path &path);
    // Prepares the overlay cache and compiler; runs on the worker thread and may throw.
    void (*overlay_worker)(const HostOverlayWorkerArgs &args);
};

// The table start-up uses; entries left empty stay "not available".
HostServices &host_services();
