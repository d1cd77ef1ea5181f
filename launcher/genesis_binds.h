// The Genesis runner's settings.ini: keys and controller bindings of up to
// four players of twelve buttons.
#pragma once

void rui_genesis_binds_init(const char *path);
int rui_genesis_binds_get_key(const char *path, int player, int button);
// Kind 0 none, 1 button, 2 axis; returns the sign.
int rui_genesis_binds_get_pad(const char *path, int player, int button, int *kind_out, int *index_out, int *sign_out);
void rui_genesis_binds_set_key(const char *path, int player, int button, int code);
void rui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int index, int sign);
void rui_genesis_binds_reset(const char *path, int player);
