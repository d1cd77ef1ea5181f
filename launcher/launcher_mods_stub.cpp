// The mod table's operations are not built yet: it offers no netplay commit.
#include "launcher_mods.h"

int launcher_mods_commit_netplay(const LodrenLauncherCModProvider *, const char *) { return -1; }
int mod_commit_launch(LauncherModel *) { return -1; }
