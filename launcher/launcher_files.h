// The system's own file pickers, and their self-test for scripted runs.
#pragma once

// 1 when the picker self-test was asked for and ran, else 0.
int launcher_file_picker_selftest();

#include <functional>

struct LauncherModel;
// Asks the user for a file; `on_pick` gets the path, or null when the user
// cancels.
void ui_pick_file(LauncherModel *model, const char *title, const char *const *filters, int filter_count,
                  const char *description, std::function<void(const char *)> on_pick);
