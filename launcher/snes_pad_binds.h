// The SNES pad's 12 buttons in input.ini: the pad store with the SNES layout,
// and the conversions from the controller panel's rows and from the source
// names of older SNES configurations.
#pragma once

#include <cstddef>

#include "pad_binds.h"

extern const char *const kSnesPadKeyName[12];
extern const char *const kSnesPadDefaults[12];
extern const char *const kSnesSeed;
extern const RuiPadSpec kSnesPadSpec;

void rui_snes_pad_binds_init(const char *path);
void rui_snes_pad_binds_label(const char *path, const char *id, int index, char *dst, std::size_t dst_size);
void rui_snes_pad_binds_set(const char *path, const char *id, int index, int kind, int code, int sign);
void rui_snes_pad_binds_reset(const char *path, const char *id);
void rui_snes_pad_binds_remember(const char *path, const char *id, const char *name, int deadzone);
void rui_snes_pad_binds_save_profile(const char *path, const char *id, const char *name, int name_custom, int deadzone);
void rui_snes_pad_binds_rename(const char *path, const char *id, const char *name);
void rui_snes_pad_binds_delete(const char *path, const char *id);
int rui_snes_pad_binds_known_count(const char *path);
int rui_snes_pad_binds_known_at(const char *path, int n, char *id_dst, std::size_t id_size, char *name_dst,
                                std::size_t name_size);
void rui_snes_pad_binds_name(const char *path, const char *id, char *dst, std::size_t dst_size);
int rui_snes_pad_binds_name_is_custom(const char *path, const char *id);
int rui_snes_pad_binds_deadzone(const char *path, const char *id);
// Panel rows Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select to key
// indexes; -1 past the last row.
int rui_snes_pad_binds_index_from_ui(int ui_index);
// SDL's name for an older token ("lb", "dpadup"); null when unknown.
const char *rui_snes_pad_binds_legacy_token(const char *token);
