// The N64 runner's input.cfg: per device (0 keyboard, 1 gamepad) two
// bindings per input, each a kind and a value.
#pragma once

#include <cstddef>

void rui_n64_binds_init(const char *path);
void rui_n64_binds_get(const char *path, int device, int input, int slot, int *kind_out, int *value_out);
void rui_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value);
void rui_n64_binds_reset_device(const char *path, int device);
void rui_n64_binds_label(int kind, int value, char *buf, std::size_t size);
