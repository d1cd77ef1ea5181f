// The game's code-generation record: the only game-specific input of the
// port regeneration host. Every field is a text; an empty or null one falls
// back to its default.
#pragma once

struct LodrenLauncherCGameInfo;

namespace vx_codegen {

struct PsxCodegenConfig {
    const char *display_name;
    const char *project_root_env;
    const char *build_dir_env;
    const char *force_setup_env;
    const char *cli_relpath;
    const char *project_marker;
    const char *config_name;
    const char *dispatch_marker;
    const char *build_dir_name;
    const char *cmake_target;  // required
    const char *exe_basename;  // required
    const char *desc_in_place;
    const char *desc_deferred;
    const char *desc_manual;
};

extern const PsxCodegenConfig kCodegenConfig;

// Defaults of the fields that have one.
inline constexpr const char *kDefaultDisplayName = "Game";
inline constexpr const char *kDefaultProjectRootEnv = "VEXILCAST_PROJECT_ROOT";
inline constexpr const char *kDefaultBuildDirEnv = "VEXILCAST_BUILD_DIR";
inline constexpr const char *kDefaultForceSetupEnv = "VEXILCAST_FORCE_SETUP";
inline constexpr const char *kDefaultCliRelpath = "vexilcast/vexilcast_cli.py";
inline constexpr const char *kDefaultProjectMarker = "game.toml";
inline constexpr const char *kDefaultConfigName = "game.toml";
inline constexpr const char *kDefaultDispatchMarker = "generated/SLUS_000.00_dispatch.c";
inline constexpr const char *kDefaultBuildDirProbe = "build";          // first probe
inline constexpr const char *kDefaultBuildDirLastResort = "build-release";
inline constexpr const char *kDefaultDescDeferred =
    "Uses your disc with the local vexilcast SDK to regenerate generated/, then quits and rebuilds via a helper so "
    "the running .exe is not locked.";
inline constexpr const char *kDefaultDescManual =
    "Regenerates generated/ with the local vexilcast SDK. Build dir could not be resolved \xE2\x80\x94 rebuild "
    "manually, then relaunch.";

// `value` unless it is null or empty, else `fallback`.
const char *codegen_field(const char *value, const char *fallback);
// A record without a build target or executable name turns the host off.
bool codegen_config_usable(const PsxCodegenConfig *config);

// Start-up's first call: answers --setup-selfcheck and ends the process, or
// returns at once.
void psx_game_codegen_forward_if_built(int argc, char **argv);
// Before the launcher window opens: fills the regeneration part of its game
// information; 1 when it offers the generate action.
int psx_game_codegen_setup_apply(LodrenLauncherCGameInfo *info);
// After the launcher's relaunch result: starts the rebuild script or the
// program it chose and ends the process (0 started, 1 not).
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char *disc);

}  // namespace vx_codegen
