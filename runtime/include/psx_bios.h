// BIOS image records shared with the translated BIOS and BIOS-module libraries.
#pragma once

#include <cstddef>

#include "psx_types.h"

struct PsxBiosImage {
    u32 kbless_ram_lo;
    u32 kbless_ram_hi;
    u32 kbless_rom_off;
    u32 shell_entry_phys;
    u32 deliver_event_ret;
    u32 size;
    u32 crc32;
    u32 image_wordsum;
    const char *sha256;
    const char *image_id;
    u32 bundled;
};

static_assert(offsetof(PsxBiosImage, crc32) == 24);
static_assert(offsetof(PsxBiosImage, sha256) == 32);
static_assert(offsetof(PsxBiosImage, image_id) == 40);
static_assert(offsetof(PsxBiosImage, bundled) == 48);
static_assert(sizeof(PsxBiosImage) == 56);

// CRC-32 of the retail SCPH-1001 image, whose resident code a few memory rules recognise.
inline constexpr u32 PSX_BIOS_CRC_SCPH1001 = 0x37157331u;

// The active backend's image record.
extern PsxBiosImage psx_bios_image;
