// Setup gating and its jobs are not built yet: the wizard stays closed and
// no media choice is recorded.
#include <cstdio>

#include "launcher_model.h"

void launcher_model_decide_setup_wizard(LauncherModel *) {}
void launcher_model_record_rom_choice(LauncherModel *) {}
void launcher_model_import_mod_resource(LauncherModel *, const char *, const char *, const char *, const char *) {}
void launcher_model_start_pending_mod_import(LauncherModel *) {}
bool launcher_model_bios_prepare_available(const LauncherModel *) { return false; }
const char *launcher_model_bios_prepare_note(const LauncherModel *) { return ""; }
const char *launcher_model_bios_prepare_button(const LauncherModel *) { return ""; }
// No optimisation job can start: the confirmations just close.
void launcher_model_pgo_confirm_accept(LauncherModel *model) {
    if (model) model->pgo_confirm_open = 0;
}
void launcher_model_pgo_confirm_cancel(LauncherModel *model) {
    if (model) model->pgo_confirm_open = 0;
}
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model) {
    if (model) model->fmv_timing_confirm_open = 0;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model) {
    if (model) model->fmv_timing_confirm_open = 0;
}
// The remembered-path files are not written, and a BIOS change ends as it
// does without a regeneration host: a trial is undone.
void lm_persist_setup_sidecars(LauncherModel *) {}
void lm_bios_follow_up(LauncherModel *model) {
    if (!model) return;
    if (model->bios_trial) {
        std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", model->bios_previous_path);
        model->bios_confirm_open = 0;
        model->bios_pending_path[0] = '\0';
        model->bios_trial = 0;
        model->bios_previous_path[0] = '\0';
        launcher_model_refresh_bios_status(model);
        lm_persist_setup_sidecars(model);
    }
    model->return_to_wizard = 0;
}
void launcher_model_bios_play_generate(LauncherModel *model) {
    if (!model) return;
    model->bios_play_prompt_open = 0;
    lm_bios_follow_up(model);
}
