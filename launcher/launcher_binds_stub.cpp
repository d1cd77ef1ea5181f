// The binding stores are not built yet: nothing is loaded, the labels stay
// as the model set them.
#include "launcher_binds.h"

void launcher_binds_load(LauncherModel *, const char *, const char *) {}
