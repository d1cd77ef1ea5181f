// The Game Boy runner's runtime_prefs.ini: eight actions of two keys.
#pragma once

void rui_gb_binds_init(const char *path);
int rui_gb_binds_get_slot(const char *path, int action, int slot);
int rui_gb_binds_get(const char *path, int action);
// A nonzero key leaves every other slot that held it.
void rui_gb_binds_set_slot(const char *path, int action, int slot, int key);
void rui_gb_binds_set(const char *path, int action, int key);
void rui_gb_binds_reset(const char *path);
