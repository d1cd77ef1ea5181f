// Media selection and its verdicts are not built yet: the chosen path is
// kept as given and nothing is judged.
#include <cstdio>

#include "launcher_model.h"

void launcher_model_set_rom(LauncherModel *model, const char *path) {
    if (!model) return;
    std::snprintf(model->media_path, sizeof model->media_path, "%s", path ? path : "");
}

const char *launcher_model_effective_rom_path(const LauncherModel *model) {
    if (!model) return "";
    return model->patched_rom_path[0] ? model->patched_rom_path : model->media_path;
}

int launcher_model_rom_headline(const LauncherModel *, char *buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
}
