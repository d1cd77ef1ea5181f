// The native file pickers are not built yet: the self-test never runs.
#include "launcher_files.h"

int launcher_file_picker_selftest() { return 0; }
