// The launcher is not built yet: its window never runs.
#include "launcher_session.h"

int host_launcher_session_run(HostStartup &, bool *play) {
    *play = false;
    return -1;
}
