/*
 * Lets the launcher entry run with no display and no user by answering its window, model, binds,
 * theme, frame-loop and picker calls from one shared state. A test fills that state through
 * fakes() before the run and reads from it afterwards what the entry passed in. Opening records
 * the title and size, the frame loop then applies the test's edit to the model and reports the
 * closing size, and commit copies the edited settings to the host's block.
 */
#include "launcher_fakes.h"

#include <cstdio>
#include <cstring>

#include "launcher_binds.h"
#include "launcher_files.h"
#include "launcher_imgui.h"
#include "launcher_mods.h"
#include "launcher_platform.h"
#include "launcher_theme.h"

namespace {

// Kept outside LauncherFakes, so resetting fakes() does not touch it.
int s_quit_sdl = 1;

}  // namespace

LauncherFakes &fakes() {
    static LauncherFakes state;
    return state;
}

int launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height) {
    *platform = LauncherPlatform{};
    // Counted before the answer is chosen, so a window that fails to open counts too.
    ++fakes().open_calls;
    fakes().opened_title = title ? title : "(null)";
    fakes().opened_width = width;
    fakes().opened_height = height;
    return fakes().open_ok ? 1 : 0;
}
void launcher_platform_refresh_metrics(LauncherPlatform *) {}
void launcher_platform_keep_minimum_size(LauncherPlatform *) {}
void launcher_platform_set_icon(LauncherPlatform *, const char *path) { fakes().icon = path; }
void launcher_platform_present(LauncherPlatform *) {}
void launcher_platform_close(LauncherPlatform *) {}
void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit; }
int launcher_platform_quit_sdl() { return s_quit_sdl; }

void launcher_model_init(LauncherModel *model, const LodrenLauncherCSettings *settings,
                         const LodrenLauncherCGameInfo *, const char *media_path) {
    // Zeroing leaves the patched and built paths empty, so the effective path is the media path
    // until an edit sets a patch.
    std::memset(model, 0, sizeof *model);
    if (settings) model->settings = *settings;
    std::snprintf(model->media_path, sizeof model->media_path, "%s", media_path ? media_path : "");
}
void launcher_model_commit(LauncherModel *model, LodrenLauncherCSettings *out) {
    // A host may pass no settings block, in which case the edits are dropped.
    if (out) *out = model->settings;
}
const char *launcher_model_effective_rom_path(const LauncherModel *model) {
    return model->patched_rom_path[0] ? model->patched_rom_path : model->media_path;
}

void launcher_binds_load(LauncherModel *, const char *config_path, const char *binds_path) {
    fakes().binds_config = config_path ? config_path : "(null)";
    fakes().binds_keys = binds_path ? binds_path : "(null)";
}

extern "C" LauncherTheme launcher_theme_by_name(const char *key) {
    fakes().theme_key = key ? key : "(null)";
    return LauncherTheme{};
}

int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *) {
    ++fakes().loop_calls;
    // Checked first because calling an empty std::function throws.
    if (fakes().edit) fakes().edit(*model);
    platform->logical_width = fakes().logical_width;
    platform->logical_height = fakes().logical_height;
    return fakes().loop_result;
}
const char *launcher_backend_name() { return "fake"; }

int launcher_file_picker_selftest() { return fakes().selftest ? 1 : 0; }

int launcher_mods_commit_netplay(const LodrenLauncherCModProvider *, const char *disc_path) {
    fakes().mods_disc = disc_path ? disc_path : "(null)";
    return fakes().mods_netplay;
}
