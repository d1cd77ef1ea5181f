// The launcher's pick requests are not built yet: no picker opens.
#include "launcher_files.h"

void ui_pick_file(LauncherModel *, const char *, const char *const *, int, const char *,
                  std::function<void(const char *)>) {}
