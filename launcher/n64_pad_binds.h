// The N64 pad's 18 inputs in input.ini beside the N64 runner's input.cfg:
// the pad store with the N64 layout.
#pragma once

#include <cstddef>

#include "pad_binds.h"

// Entry n here and entry n of the defaults table belong to the same input, since the pad store
// reads key names and defaults with one index.
extern const char *const kN64PadKeyName[18];
extern const char *const kN64PadDefaults[18];
extern const char *const kN64Seed;
// The pad store finds its slot by the address of the spec, so users share this one object; a copy
// would get a second slot with its own state.
extern const RuiPadSpec kN64PadSpec;

void rui_n64_pad_binds_init(const char *path);
void rui_n64_pad_binds_source(const char *path, const char *id, int index, char *dst, std::size_t dst_size);
// In the pad store, kind 1 is a button, kind 2 an axis whose sign picks the direction, and other
// kinds clear the input.
void rui_n64_pad_binds_set(const char *path, const char *id, int index, int kind, int code, int sign);
void rui_n64_pad_binds_reset(const char *path, const char *id);
void rui_n64_pad_binds_remember(const char *path, const char *id, const char *name, int deadzone);
void rui_n64_pad_binds_save_profile(const char *path, const char *id, const char *name, int name_custom, int deadzone);
void rui_n64_pad_binds_rename(const char *path, const char *id, const char *name);
void rui_n64_pad_binds_delete(const char *path, const char *id);
int rui_n64_pad_binds_known_count(const char *path);
int rui_n64_pad_binds_known_at(const char *path, int n, char *id_dst, std::size_t id_size, char *name_dst,
                               std::size_t name_size);
void rui_n64_pad_binds_name(const char *path, const char *id, char *dst, std::size_t dst_size);
int rui_n64_pad_binds_name_is_custom(const char *path, const char *id);
int rui_n64_pad_binds_deadzone(const char *path, const char *id);
// input.ini beside `base` (the location of input.cfg).
void rui_n64_pad_binds_path(const char *base, char *dst, std::size_t dst_size);
