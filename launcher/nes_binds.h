// The NES runner's keybinds.ini: four players of eight keys, the Zapper
// options and twelve camera keys.
#pragma once

void rui_nes_binds_init(const char *path);
int rui_nes_binds_get(const char *path, int player, int button);
void rui_nes_binds_set(const char *path, int player, int button, int code);
void rui_nes_binds_reset(const char *path, int player);
void rui_nes_zapper_get(const char *path, int *mouse_out, int *crosshair_out);
void rui_nes_zapper_set(const char *path, int mouse, int crosshair);
int rui_nes_camera_bind_get(const char *path, int index);
void rui_nes_camera_bind_set(const char *path, int index, int code);
void rui_nes_camera_bind_reset(const char *path);
