// The SNES gamepad layouts are not built: nothing is stored, every button
// shows as unbound, and players' pads keep the names they have.
#include "snes_gamepad.h"

#include <cstdio>

#include "psx_pad_binds.h"

void snes_gamepad_set_button(LauncherModel *, int, int, int, int, int) {}
void snes_gamepad_reset_player(int) {}

void snes_gamepad_read_config_order(int, char tokens[12][48]) {
    for (int i = 0; i < 12; ++i) tokens[i][0] = '\0';
}

void snes_gamepad_label(const char *, char *dst, std::size_t size) {
    if (dst && size) std::snprintf(dst, size, "%s", "(unbound)");
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel *, const LauncherPadInfo *, int) {}
