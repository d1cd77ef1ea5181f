// BIOS selection is not built yet: the BIOS is not judged.
#include "launcher_model.h"

void launcher_model_refresh_bios_status(LauncherModel *) {}
// No BIOS choice is taken and the follow-up flow never starts: the dialogs
// that ask just close.
void launcher_model_request_bios_path(LauncherModel *, const char *) {}
void launcher_model_bios_confirm_accept(LauncherModel *model) {
    if (model) model->bios_confirm_open = 0;
}
void launcher_model_bios_confirm_cancel(LauncherModel *model) {
    if (model) {
        model->bios_confirm_open = 0;
        model->bios_pending_path[0] = '\0';
    }
}
void launcher_model_bios_play_generate(LauncherModel *model) {
    if (model) model->bios_play_prompt_open = 0;
}
