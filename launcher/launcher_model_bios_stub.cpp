// BIOS selection is not built yet: the BIOS is not judged.
#include "launcher_model.h"

void launcher_model_refresh_bios_status(LauncherModel *) {}
