// The on-screen display is not built yet: messages are dropped and nothing is drawn.
#include "host_osd.h"

void host_osd_push(const char *, int) {}
void host_osd_draw_sdl(SDL_Renderer *) {}
