// Disc changes during play are not built yet: every request is refused.
#include "disc_tray.h"

int psx_disc_tray_cycle(int, int) { return -1; }
int psx_runtime_menu_open() { return 0; }
