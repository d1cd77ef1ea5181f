// Setup gating and its jobs are not built yet: the wizard stays closed and
// no media choice is recorded.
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
