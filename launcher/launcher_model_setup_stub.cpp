// Setup gating and its jobs are not built yet: the wizard stays closed and
// no media choice is recorded.
#include "launcher_model.h"

void launcher_model_decide_setup_wizard(LauncherModel *) {}
void launcher_model_record_rom_choice(LauncherModel *) {}
void launcher_model_import_mod_resource(LauncherModel *, const char *, const char *, const char *, const char *) {}
void launcher_model_start_pending_mod_import(LauncherModel *) {}
