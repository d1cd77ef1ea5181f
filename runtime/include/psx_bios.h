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

struct CPUState;

// A compiled body that runs from kernel RAM, with the RAM range it came from.
struct PsxBiosKernelBody {
    u32 entry;
    u32 first;
    u32 end;
};
static_assert(sizeof(PsxBiosKernelBody) == 12);

// A kernel RAM range the BIOS patches itself after copying the kernel.
struct PsxKernelPatchRange {
    u32 lo;
    u32 hi;
};
static_assert(sizeof(PsxKernelPatchRange) == 8);

// Everything needed to run one BIOS image as compiled code. Crosses the
// boundary to BIOS-module libraries, so the layout is fixed.
struct PsxBiosBackend {
    const PsxBiosImage *image;
    void (*dispatch)(CPUState *ctx, u32 address);
    void (*dispatch_call)(CPUState *ctx, u32 address, u32 stop);
    const PsxBiosKernelBody *kernel_bodies;
    u32 kernel_body_count;
    const PsxKernelPatchRange *kernel_patch_ranges;
    u32 kernel_patch_range_count;
    u32 reserved;
    // SHA-256 text (64 hex digits and a NUL), then the NUL-terminated image name.
    char text[104];
};
static_assert(offsetof(PsxBiosBackend, dispatch) == 8);
static_assert(offsetof(PsxBiosBackend, dispatch_call) == 16);
static_assert(offsetof(PsxBiosBackend, kernel_bodies) == 24);
static_assert(offsetof(PsxBiosBackend, kernel_body_count) == 32);
static_assert(offsetof(PsxBiosBackend, kernel_patch_ranges) == 40);
static_assert(offsetof(PsxBiosBackend, kernel_patch_range_count) == 48);
static_assert(offsetof(PsxBiosBackend, text) == 56);
static_assert(sizeof(PsxBiosBackend) == 160);

// The backends compiled into the executable (from the generated units).
extern PsxBiosBackend *const psx_bios_builtin_registry[];
extern const u32 psx_bios_builtin_registry_count;

inline constexpr u32 PSX_BIOS_REGISTRY_SLOTS = 8;
extern PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_SLOTS];
extern u32 psx_bios_registry_count;
extern PsxBiosBackend *psx_bios_active;
extern const PsxBiosKernelBody *psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;
extern const PsxKernelPatchRange *psx_bios_kernel_patch_ranges;
extern u32 psx_bios_kernel_patch_range_count;

int psx_bios_register(PsxBiosBackend *backend);
u32 psx_bios_registry_seeded_count();
PsxBiosBackend *psx_bios_find(const char *name);
PsxBiosBackend *psx_bios_bundled();
int psx_bios_has_selectable();
int psx_bios_activate(PsxBiosBackend *backend);

// CRC-32 of the retail SCPH-1001 image, whose resident code a few memory rules recognise.
inline constexpr u32 PSX_BIOS_CRC_SCPH1001 = 0x37157331u;

// The active backend's image record.
extern PsxBiosImage psx_bios_image;
