// Stand-in until the function-entry hook lands: nothing is traced and the game never counts as started.
#include "fntrace.h"

int fntrace_is_game_started() { return 0; }

void fntrace_record(CPUState *, u32) {}
