// The mod table's netplay commit is not built yet: it is never offered.
#include "launcher_mods.h"

int launcher_mods_commit_netplay(const LodrenLauncherCModProvider *, const char *) { return -1; }
