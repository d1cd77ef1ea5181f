// The PS1 pad's 24 inputs in input.ini, where the game runtime finds the
// base mapping and each pad's profile: the pad store with the PS1 layout.
#pragma once

#include <cstddef>

#include "pad_binds.h"

extern const char *const kPsxPadKeyName[24];
extern const char *const kPsxPadDefaults[24];
extern const char *const kPsxSeed;
extern const RuiPadSpec kPsxPadSpec;

void rui_psx_pad_binds_init(const char *path);
void rui_psx_pad_binds_label(const char *path, const char *id, int index, char *dst, std::size_t dst_size);
void rui_psx_pad_binds_set(const char *path, const char *id, int index, int kind, int code, int sign);
void rui_psx_pad_binds_reset(const char *path, const char *id);
void rui_psx_pad_binds_remember(const char *path, const char *id, const char *name, int deadzone);
void rui_psx_pad_binds_save_profile(const char *path, const char *id, const char *name, int name_custom, int deadzone);
void rui_psx_pad_binds_rename(const char *path, const char *id, const char *name);
void rui_psx_pad_binds_delete(const char *path, const char *id);
int rui_psx_pad_binds_known_count(const char *path);
int rui_psx_pad_binds_known_at(const char *path, int n, char *id_dst, std::size_t id_size, char *name_dst,
                               std::size_t name_size);
void rui_psx_pad_binds_name(const char *path, const char *id, char *dst, std::size_t dst_size);
int rui_psx_pad_binds_name_is_custom(const char *path, const char *id);
int rui_psx_pad_binds_deadzone(const char *path, const char *id);

// Players' gamepad sources kept in step with the connected pads, and the
// pad profiles saved before the game starts.
struct LauncherModel;
struct LauncherPadInfo;

void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const LauncherPadInfo *pads, int count);
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherPadInfo *pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel *model, const LauncherPadInfo *pads, int count);
