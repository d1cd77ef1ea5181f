// BIOS modules: a user's retail BIOS dump compiled once into a shared library
// by the toolchain beside the executable, cached, checked, loaded and
// registered as a selectable BIOS backend.
#pragma once

#include <cstddef>

#include "psx_bios.h"
#include "psx_types.h"

// Tag of native libraries built for this machine (shared with the overlay cache).
inline constexpr const char *PSX_NATIVE_PLATFORM_TAG = "linux-x64";
inline constexpr u32 PSX_BIOS_MODULE_ABI = 0x20002u;
inline constexpr int PSX_BIOS_MODULE_FORMAT = 2;
inline constexpr int PSX_BIOS_MODULE_FLAVOR = 2;
// Identifies the code generator's output conventions; the generator compiles
// the same value into every module.
inline constexpr u32 PSX_BIOS_MODULE_CODEGEN_HASH = 0x6b1e04c3u;

// Host entry points and variable addresses handed to a module; the slot order
// is part of the module interface.
struct PsxBiosModuleCallbacks {
    u32 size;
    u32 reserved;
    void *slots[23];
};
static_assert(sizeof(PsxBiosModuleCallbacks) == 192);
static_assert(offsetof(PsxBiosModuleCallbacks, slots) == 8);

// The retail dumps the builder has profiles for.
struct PsxKnownBiosImage {
    const char *id;     // profile id, used in file names
    const char *label;  // model name shown to the user
    u32 crc32;
    u64 size;
};
extern const PsxKnownBiosImage psx_known_bios_images[4];

using PsxBiosModuleProgress = void (*)(void *ctx, float fraction, const char *text);

void psx_bios_module_set_progress(PsxBiosModuleProgress fn, void *ctx);
const char *psx_bios_module_last_message();
int psx_bios_module_supported(const char *exe_dir);
const char *psx_bios_module_known_id(u32 crc32, u64 size);
int psx_bios_module_cache_path(const char *exe_dir, const char *profile_id, u32 crc32, char *buffer,
                               std::size_t buffer_size);
void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *table);
PsxBiosBackend *psx_bios_module_load(const char *path, char *message, std::size_t message_size);
int psx_bios_module_is_cached(const char *dump_path, const char *exe_dir);
PsxBiosBackend *psx_bios_module_acquire(const char *dump_path, const char *exe_dir, int allow_build, char *message,
                                        std::size_t message_size);
// The host's frame counter, handed to modules (it lives above the core).
void psx_bios_module_set_frame_counter(u64 *counter);
// The debug server's entry points handed to modules (slots 12 to 14).
struct PsxBiosModuleDebugSlots {
    void (*trace_dispatch)(u32 key);
    void (*log_probe)();
    void (*segment_miss_record)(u32 address, u32 alias, u32 ra, u32 sp, u32 frame, u32 kind);
};
void psx_bios_module_set_debug_slots(const PsxBiosModuleDebugSlots *slots);
const PsxBiosModuleDebugSlots &psx_bios_module_debug_slots();
// Where a module's init gets the native runtime table (it lives above the
// core); without one the module gets null.
void psx_bios_module_set_runtime_table(const void *(*source)());
// Longest the builder may run before it is stopped (ms); default 60 minutes.
void psx_bios_module_set_build_limit_ms(int ms);
// One line of builder output through the progress reporter.
void psx_bios_module_report_line(const char *line);

// The builder's argument vector for a dump, or empty when the toolchain probe
// fails (exposed for tests).
#include <string>
#include <vector>
std::vector<std::string> psx_bios_module_build_argv(const char *exe_dir, const char *dump_path,
                                                    const char *profile_id, const char *cache_path);
