// Memory cards, accessory paks and game passwords are not built yet: nothing
// is inspected and no password is shown.
#include "launcher_model.h"

void launcher_model_inspect_memcard(LauncherModel *, int) {}
void launcher_model_inspect_tpak(LauncherModel *, int) {}
void launcher_model_password_reload(LauncherModel *model) {
    if (model) model->password_text[0] = '\0';
}
int launcher_model_pak_ports(const LauncherModel *) { return 0; }
