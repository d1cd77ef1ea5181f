// The native file pickers are not built yet: the self-test never runs.
#include "launcher_files.h"

int launcher_file_picker_selftest() { return 0; }
// No picker opens, so nothing is ever chosen.
void ui_pick_file(LauncherModel *, const char *, const char *const *, int, const char *,
                  std::function<void(const char *)>) {}
