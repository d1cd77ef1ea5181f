// Setup apply: what the regeneration host hands the launcher before its
// window opens. Nothing here reports an error; a project that cannot be
// found or used leaves the launcher without the code-generation actions.
#include <cstdlib>

#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// The launcher passes two 64-character buffers.
int32_t toolchain_update_query(char *local, char *remote) {
    return host_toolchain_update_available(local, 64, remote, 64);
}

// Raises both flags together, so each path below that calls for setup leaves the launcher the same
// pair of values. Nothing in this file lowers them again.
void require_setup(LodrenLauncherCGameInfo *info) {
    info->setup_required = 1;
    info->setup_sources_missing = 1;
}

// Only the first character decides: unset, empty or a value starting with 0 means off, so "1" and
// "yes" force setup while "0" and "01" do not.
bool force_setup_set() {
    const char *value = std::getenv(codegen_cfg(&PsxCodegenConfig::force_setup_env, kDefaultForceSetupEnv));
    return value && *value && *value != '0';
}

}  // namespace

void vexilcast_codegen_host_apply(LodrenLauncherCGameInfo *info, const PsxCodegenConfig *cfg) {
    if (!info || !codegen_config_usable(cfg)) return;
    if (!codegen_host_reset(cfg)) return;
    // Read after the reset because codegen_cfg is passed no config; the reset is what was handed
    // cfg.
    const bool forced = force_setup_set();
    info->codegen_host_present = 1;
    const char *marker = codegen_cfg(&PsxCodegenConfig::dispatch_marker, kDefaultDispatchMarker);

    // Without a root there is nowhere to look for sources, so only the forced setting can ask for
    // setup here.
    if (!discover_project_root()) {
        if (forced) require_setup(info);
        return;
    }
    std::string cli;
    // With a root but no CLI, missing sources still call for setup, although no generate action
    // has been offered yet.
    if (!resolve_cli_path(g_project_root.text, &cli)) {
        if (forced || vexilcast_codegen_host_sources_missing(marker)) require_setup(info);
        return;
    }
    std::string config;
    if (!join_path(&config, g_project_root.text, codegen_cfg(&PsxCodegenConfig::config_name, kDefaultConfigName)) ||
        !is_existing_file(config) || !g_game_toml.set(config))
        return;
    // host_prepare_generate refuses to run until this is set, which happens once the root, the CLI
    // and the config file have all been found.
    g_ready = true;

    std::string bin;
    // Neither lookup decides anything here: the generate action repeats both and can install a
    // pack, so a missing toolchain or Python does not withdraw it.
    if (resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) activate_toolchain_path();
    find_python();

    info->persist_setup = host_persist_setup;
    info->persist_setup_user = nullptr;
    if (load_game_toml_disc_roster() && g_num_discs > 1) {
        // The launcher gets a pointer into g_disc_roster, so the roster must not be resized or
        // reloaded while info is in use.
        info->disc_roster = g_disc_roster.data();
        info->disc_roster_count = g_num_discs;
        info->persist_setup_discs = host_persist_setup_discs;
    }

    // Rebuild, PGO and toolchain actions are offered only with a build folder; without one the
    // texts tell the user to rebuild by hand.
    const bool build_folder = resolve_build_paths() != 0;
    info->generate_offered = 1;
    info->generate = host_prepare_generate;
    info->generate_title = "Generate BIOS + game C & rebuild";
    info->generate_progress_text = "Generating BIOS + game sources\xE2\x80\xA6";
    if (build_folder) {
        info->generate_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
        info->setup_action_title = "Generate & rebuild\xE2\x80\xA6";
        info->setup_action_note = codegen_cfg(&PsxCodegenConfig::desc_deferred, kDefaultDescDeferred);
        info->toolchain_offered = 1;
        info->rebuild = host_rebuild_game;
        info->rebuild_after_generate = 1;
        info->rebuild_exits = 1;
        info->rebuild_progress_text = "Scheduling rebuild\xE2\x80\xA6";
        info->rebuild_exit_text =
            "Exiting for rebuild \xE2\x80\x94 it finishes in the background (lodren_deferred_rebuild.log in the "
            "build folder)\xE2\x80\xA6";
        info->pgo_optimize = host_pgo_optimize;
        info->pgo_progress_text = "Scheduling FMV PGO optimize\xE2\x80\xA6";
        info->pgo_exit_text = "Exiting for PGO train + rebuild\xE2\x80\xA6";
        info->toolchain_ready = host_toolchain_is_ready;
        info->ensure_toolchain = host_ensure_toolchain_with_progress;
        info->toolchain_update_check = toolchain_update_query;
        info->toolchain_repair_note = host_toolchain_repair_note;
        host_toolchain_update_fetch_start();
    } else {
        info->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
        info->setup_action_title = "Generate sources\xE2\x80\xA6";
        info->setup_action_note = codegen_cfg(&PsxCodegenConfig::desc_manual, kDefaultDescManual);
    }

    if (vexilcast_codegen_host_sources_missing(marker)) {
        require_setup(info);
        // A forced setup says nothing about a failed generate, so its action note is left alone.
        if (!forced)
            if (const char *note = host_loop_breaker_note()) info->setup_action_note = note;
        return;
    }
    if (forced)
        require_setup(info);
    else
        host_clear_generate_stamp();
}

}  // namespace vx_codegen
