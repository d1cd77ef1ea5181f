// Guest-RAM game options that persist across runs: a table of up to 32
// fields, their remembered values read once at start-up and written at exit.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr int GAME_OPTIONS_MAX_FIELDS = 32;

// Sets up the table (a larger count is cut to 32) and reads the values file.
// mins and maxs may be null for the full 32-bit range.
int game_options_configure(const char *values_path, const u32 *addrs, const u8 *sizes, const char *const *names,
                           const s32 *mins, const s32 *maxs, int count);

// The value the initialising store of a field writes: the remembered one when
// the values file gave a valid value for the field at this address.
u32 psx_game_option_store(u32 address, u32 value);

// Writes the values file from guest RAM, unless nothing was ever set.
int game_options_save_now();

// The table as JSON; returns the length the whole text needs, which is at or
// above `size` when the text was cut.
int game_options_debug_json(char *buffer, std::size_t size);
