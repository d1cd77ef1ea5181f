// Binding capture is not built yet: no event is taken.
#include "launcher_bind_capture.h"

bool try_capture(LauncherModel *, const SDL_Event &) { return false; }
