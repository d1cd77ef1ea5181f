// The manager's window, picker, dialogs and unsaved-changes guard are not
// built yet: the window never opens and the guard never lets the launcher go.
#include "card_manager_ui.h"

namespace card_manager_ui {

bool is_open() { return false; }
// Without the guard's dialog nothing could let a dirty draft go, so nothing
// holds the launcher back yet.
bool has_unsaved() { return false; }
void guard_close() {}
void draw(LauncherModel *, const LauncherTheme &) {}
bool may_exit() { return false; }
void show() {}
void window_reset() {}

}  // namespace card_manager_ui
