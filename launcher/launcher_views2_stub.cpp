// Stand-in state of the lobby's settings dialog, which is not built yet.
#include "launcher_views2.h"

bool g_lobby_settings_synced = false;
