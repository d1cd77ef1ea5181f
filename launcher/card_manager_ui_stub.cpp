// The memory-card manager is not built yet: it never opens and holds no
// drafts.
#include "card_manager_ui.h"

namespace card_manager_ui {

bool is_open() { return false; }
bool has_unsaved() { return false; }
void guard_close() {}
void draw(LauncherModel *, const LauncherTheme &) {}
bool may_exit() { return false; }
void shutdown() {}

}  // namespace card_manager_ui
