// What the container's writer and loader share: the VRAM mirror of raw
// captures and the build's layout constants.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr u32 BOOT_STATE_VRAM_WORDS = 1024u * 512u;
inline constexpr size_t BOOT_STATE_VRAM_BYTES = BOOT_STATE_VRAM_WORDS * 2u;

// Layout cookie parts; the RAM one must be non-zero so that a state of the
// other RAM size is told apart.
inline constexpr u32 BOOT_STATE_LAYOUT_BUILD = 0x56584331u;
inline constexpr u32 BOOT_STATE_LAYOUT_RAM_8MB = 0x38D0A5E1u;

extern u16 g_boot_state_vram_mirror[BOOT_STATE_VRAM_WORDS];
extern int g_boot_state_vram_mirror_valid;

inline u32 boot_state_ram_component(int ram_8mb) { return ram_8mb ? BOOT_STATE_LAYOUT_RAM_8MB : 0u; }

// The cause boot_state_last_failure gives: set by the writer and the loader,
// cut to fit; null or empty clears it.
void boot_state_note_failure(const char *cause);
