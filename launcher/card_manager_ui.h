// The memory-card manager the frame loop draws over the views.
#pragma once

struct LauncherModel;
struct LauncherTheme;

namespace card_manager_ui {

bool is_open();
// Either card draft holds changes not saved to disk.
bool has_unsaved();
// Opens the manager with its unsaved-changes guard armed to close the
// launcher once the user has decided.
void guard_close();
void draw(LauncherModel *model, const LauncherTheme &theme);
// The guard allows the launcher to close.
bool may_exit();
void shutdown();

}  // namespace card_manager_ui
