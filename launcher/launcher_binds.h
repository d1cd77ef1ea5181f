// The binding stores the launcher keeps for the game runtime.
#pragma once

struct LauncherModel;

// Remembers the paths of config.ini and of the console's bind file (null or
// empty: the default names) and loads the stores and labels.
void launcher_binds_load(LauncherModel *model, const char *config_path, const char *binds_path);
