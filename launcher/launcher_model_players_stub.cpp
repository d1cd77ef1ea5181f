// Binding capture is not built yet: no capture starts, so there is nothing
// to advance or cancel.
#include "launcher_model.h"

void launcher_model_begin_capture(LauncherModel *, int) {}
void launcher_model_begin_pad_capture(LauncherModel *, int) {}
void launcher_model_begin_hk_capture(LauncherModel *, int) {}
void launcher_model_map_all_advance(LauncherModel *) {}
void launcher_model_cancel_capture(LauncherModel *model) {
    if (model) model->capturing = 0;
}
