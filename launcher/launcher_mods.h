// What the launcher entry asks of the game's mod table.
#pragma once

#include "lodren_launcher.h"

// Commits the mods for a netplay match on `disc_path`: 1 done, 0 refused,
// -1 when the table (may be null) offers no netplay commit.
int launcher_mods_commit_netplay(const LodrenLauncherCModProvider *mods, const char *disc_path);

struct LauncherModel;
// Commits the model's mod selection before the game resumes or starts:
// 1 done, 0 failed, -1 when the model has no mod table.
int mod_commit_launch(LauncherModel *model);
