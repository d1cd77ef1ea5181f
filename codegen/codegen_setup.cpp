/*
 * Holds the record naming this game's generator script, build folder and executable, and hands it
 * to the host's start-up and launcher set-up calls, with two helpers for reading such records.
 */
#include "codegen_setup.h"

#include "vexilcast_codegen_host.h"

namespace vx_codegen {

// Values match the struct's members by position and all share one type, so an entry added, dropped
// or swapped here alone can still compile while texts land in the wrong fields.
const PsxCodegenConfig kCodegenConfig = {
    "Brevonne",
    "BREVONNE_LODREN_PROJECT_ROOT",
    "BREVONNE_LODREN_BUILD_DIR",
    "BREVONNE_LODREN_FORCE_SETUP",
    "vexilcast/vexilcast_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_088.20_dispatch.c",
    "build-release",
    "psx-runtime",
    "Brevonne__Port",
    "Uses your legal disc with the local vexilcast SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local vexilcast SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local vexilcast SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

const char *codegen_field(const char *value, const char *fallback) { return value && *value ? value : fallback; }

bool codegen_config_usable(const PsxCodegenConfig *config) {
    return config && config->cmake_target && *config->cmake_target && config->exe_basename && *config->exe_basename;
}

void psx_game_codegen_forward_if_built(int argc, char **argv) {
    vexilcast_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

int psx_game_codegen_setup_apply(LodrenLauncherCGameInfo *info) {
    vexilcast_codegen_host_apply(info, &kCodegenConfig);
    // The host call returns nothing, so the answer is read from the action left in `info`; a null
    // `info` gives 0.
    return info && info->generate ? 1 : 0;
}

}  // namespace vx_codegen
