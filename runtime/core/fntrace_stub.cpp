// Stand-in until the function-entry hook lands: the game never counts as started.
#include "fntrace.h"

int fntrace_is_game_started() { return 0; }
