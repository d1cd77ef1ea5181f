// The host frame is not built yet: a vertical blank does no host work.
#include "host_frame.h"

void sdl_vblank_present() {}
