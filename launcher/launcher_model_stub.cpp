// The launcher model is not built yet: it keeps the host's settings and
// media as they came, so a commit hands them back unchanged.
#include <cstdio>
#include <cstring>

#include "launcher_model.h"

void launcher_model_init(LauncherModel *model, const LodrenLauncherCSettings *settings,
                         const LodrenLauncherCGameInfo *, const char *media_path) {
    if (!model) return;
    std::memset(model, 0, sizeof *model);
    if (settings) model->settings = *settings;
    std::snprintf(model->media_path, sizeof model->media_path, "%s", media_path ? media_path : "");
}

void launcher_model_commit(LauncherModel *model, LodrenLauncherCSettings *out) {
    if (model && out) *out = model->settings;
}

const char *launcher_model_effective_rom_path(const LauncherModel *model) {
    if (!model) return "";
    return model->patched_rom_path[0] ? model->patched_rom_path : model->media_path;
}
