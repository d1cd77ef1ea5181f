// Stand-in until on-demand compilation lands: no compile command, nothing runs.
#include "autocompile.h"

int autocompile_configured() { return 0; }
int autocompile_request() { return 0; }
int autocompile_busy() { return 0; }
void autocompile_poll_main() {}
