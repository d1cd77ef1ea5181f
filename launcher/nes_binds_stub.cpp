// The NES bind store is not built: nothing is stored, every key is unbound
// and the Zapper options read as their defaults (on).
#include "nes_binds.h"

void rui_nes_binds_init(const char *) {}
int rui_nes_binds_get(const char *, int, int) { return 0; }
void rui_nes_binds_set(const char *, int, int, int) {}
void rui_nes_binds_reset(const char *, int) {}

void rui_nes_zapper_get(const char *, int *mouse_out, int *crosshair_out) {
    if (mouse_out) *mouse_out = 1;
    if (crosshair_out) *crosshair_out = 1;
}

void rui_nes_zapper_set(const char *, int, int) {}
int rui_nes_camera_bind_get(const char *, int) { return 0; }
void rui_nes_camera_bind_set(const char *, int, int) {}
void rui_nes_camera_bind_reset(const char *) {}
