// The setup wizard is not built yet: a running job shows no progress dialog.
#include "launcher_views.h"

void draw_setup_wizard_modal(LauncherModel *, const LauncherTheme &) {}
