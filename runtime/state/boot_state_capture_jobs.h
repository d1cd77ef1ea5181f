// The savestate container: the whole emulated machine as one little-endian
// block, a 36-byte header and numbered sections, each holding one device's
// state. Written to a slot file, a compressed buffer or a reusable raw buffer;
// checked and loaded back all or nothing. Main thread only, at a dispatch
// boundary.
#pragma once

#include <cstddef>

#include "cpu_state.h"
#include "psx_types.h"

inline constexpr u32 BOOT_STATE_MAGIC = 0x50535842u;  // "BXSP"
inline constexpr u32 BOOT_STATE_VERSION = 9;
inline constexpr u32 BOOT_STATE_VERSION_MOD_BLOB = 10;
inline constexpr u32 BOOT_STATE_VERSION_MIN = 7;
inline constexpr u32 BOOT_STATE_VERSION_MAX = 10;
inline constexpr u32 BOOT_STATE_ABI_TAG = 0x00020023u;
inline constexpr u32 BOOT_STATE_CODEGEN_VERSION = 18;
inline constexpr size_t BOOT_STATE_MAX_BYTES = 0x4000000u;  // 64 MiB, whole container and every section
inline constexpr u32 BOOT_STATE_COMPRESS_MIN = 256;

struct BootStateHeader {
    u32 magic;
    u32 version;
    u32 bios_checksum;
    u32 entry_pc;
    u32 codegen_hash;
    u32 abi_tag;
    u32 codegen_version;
    u32 section_count;
    u32 layout_cookie;
};
static_assert(sizeof(BootStateHeader) == 36);

// On disk: u32 tag, u32 flags (0 stored, 1 compressed), u64 length, payload.
inline constexpr size_t BOOT_STATE_SECTION_HEAD = 16;
inline constexpr u32 BOOT_STATE_FLAG_COMPRESSED = 1;

enum BootStateTag : u32 {
    BST_CPU = 1,
    BST_RAM = 2,
    BST_SCRATCHPAD = 3,
    BST_INTERRUPTS = 4,
    BST_TIMERS = 5,
    BST_CYCLES = 6,
    BST_GPU = 7,
    BST_VRAM = 8,
    BST_SPU = 9,
    BST_SPU_RAM = 10,
    BST_CDROM = 11,
    BST_DMA = 12,
    BST_SIO = 13,
    BST_DIRTY_RAM = 14,
    BST_MDEC = 15,
    BST_ICACHE = 16,
    BST_MOD_MEMORY = 17,
    BST_GAME_STARTED = 18,
    BST_CYCLE_SCALE = 19,
    BST_CPU_TIMING = 20,
    BST_CD_AUDIO = 21,
    BST_MOD_BLOB = 22,
};

// The build's identity in the header's layout cookie.
u32 boot_state_layout_cookie();

// Saving: 1 on success, 0 on failure (a failed file save leaves the old file).
int boot_state_save(CPUState *cpu, u32 bios_checksum, u32 entry_pc, const char *path);
// Compressed container in a new malloc'd buffer the caller frees.
int boot_state_save_buffer(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **buf, size_t *len);
// Uncompressed container in a new buffer sized exactly ahead.
int boot_state_save_buffer_raw(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **buf, size_t *len);
// Uncompressed container into the caller's reusable malloc'd buffer, grown in
// place when too small; buf and capacity are both empty or both set.
int boot_state_capture_raw(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **buf, size_t *capacity, size_t *len);

// One-shot capture to a file when the game is marked started.
void boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc);
int boot_state_trigger_capture(CPUState *cpu);
// Registers the trigger (and the GTE's canonical form after a CPU load) with the core.
void boot_state_attach_core_hooks();

// Compatibility check without touching the machine; reasons joined by ",".
int boot_state_check_buffer(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, char *reason,
                            size_t reason_size);
// Loads: 1 with the machine restored, 0 with the machine as it was.
int boot_state_load_buffer(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu);
int boot_state_load_buffer_checked(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu,
                                   int (*resume_pc_ok)(u32 pc));
// Without the mods' loaded notification (rewind, rollback of a failed load).
int boot_state_load_buffer_quiet(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu);
int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu);
int boot_state_load_checked(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu,
                            int (*resume_pc_ok)(u32 pc));

// The VRAM mirror of raw captures: rows the last capture saw dirty (512 when
// it took the whole VRAM) and whether it copied only those.
u32 boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
void boot_state_vram_mirror_reset();

// Milliseconds of the last successful load's phases (the load_timing line).
struct BootStateLoadTiming {
    double inflate;
    double apply_ram;
    double apply_vram;
    double apply_spuram;
    double apply_other;
    double total;
};
void boot_state_last_load_timing(BootStateLoadTiming *out);

// Why the last save or load failed, in a few words that follow the file's
// name on screen ("is a folder", "was saved with another BIOS"); empty after
// one that succeeded or failed for no cause of the file's.
const char *boot_state_last_failure();
