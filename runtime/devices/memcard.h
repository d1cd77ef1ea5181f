// The two memory-card slots: each card image bound to a file, created
// formatted when missing, written back atomically after every changed sector
// and at exit, with an optional extension payload behind the image that an
// installed codec owns. Also summaries of card files for the launcher, raw
// import and export, rebinding and the debug readers. Main thread only.
#pragma once

#include <string>

#include "psx_types.h"

inline constexpr u32 MEMCARD_BYTES = 131072;
inline constexpr u32 MEMCARD_SECTOR_BYTES = 128;
inline constexpr u32 MEMCARD_SECTORS = 1024;
inline constexpr u32 MEMCARD_TAIL_MAX = 131072;
inline constexpr u32 MEMCARD_DIR_ENTRIES = 15;

// Flush results.
inline constexpr int MEMCARD_WRITTEN = 0;
inline constexpr int MEMCARD_WRITE_FAILED = -1;
inline constexpr int MEMCARD_WRITE_REFUSED = -2;

struct MemcardSlotConfig {
    const char *path;  // null or empty: "card<n>.mcd" in the folder
    int enabled;
};

struct MemcardSummary {
    s32 readable;
    s32 valid;
    s32 used_entries;
    s32 total_entries;
    u8 used[MEMCARD_DIR_ENTRIES];
    s64 mtime;
    s64 size;
};

// The codec of an extended card: load sees the bytes behind the image (a
// negative result means it cannot decode them); save fills up to `capacity`
// payload bytes and returns their count.
using MemcardExtensionLoad = int (*)(int slot, const u8 *image, const u8 *tail, u32 tail_length);
using MemcardExtensionSave = int (*)(int slot, const u8 *image, u8 *buffer, u32 capacity);

// What a slot tells the host, with its bound path: a write failed (the
// reason in words: "read-only (mode 0444)", "not a regular file", or the
// system's text) after writes had worked, writing works again.
enum MemcardNoticeKind { MEMCARD_NOTICE_WRITE_FAILED, MEMCARD_NOTICE_WRITE_RESUMED };
using MemcardNotice = void (*)(int slot, MemcardNoticeKind kind, const char *path, const char *reason);

// Binds both slots (no settings: both enabled, default names) and loads each
// card; a card is created formatted only where no file exists. A file that
// cannot be used leaves its slot empty and is never written. A path is used
// whole up to the system's limit, or refused (the slot's reason says why).
void memcard_init_slots(const char *dir, const MemcardSlotConfig *slots);
void memcard_init(const char *dir);
// Why "card1.mcd" and "card2.mcd" cannot be kept in the folder with their
// whole paths ("longer than 4,095 bytes", "card2.mcd in it would have a path
// longer than 4,095 bytes", ...); empty when they can.
std::string memcard_dir_problem(const char *dir);

int memcard_is_present(int slot);
int memcard_read_sector(int slot, u32 sector, u8 *out);
int memcard_write_sector(int slot, u32 sector, const u8 *data);
// Publishes a dirty, loaded, bound slot; the outcome is its last flush result.
void memcard_flush(int slot);
void memcard_flush_all();
int memcard_last_flush_result(int slot);
// A loaded card file holds an advisory lock while its slot is bound; a slot
// whose file another process holds (another copy of the program) plays with
// the card but never writes it: 1 then.
int memcard_in_use_elsewhere(int slot);
// Why the slot was left empty when it was bound, in words to be said after
// its path, or the folder's when it has none ("Permission denied", "is a
// named pipe, not a regular file", "longer than 4,095 bytes", ...);
// empty when it was not. The binding itself says none of it: the host does,
// once, and a card never made gets no write notice.
const char *memcard_unavailable_reason(int slot);
// The host's hook for the notices above (null: standard error only).
void memcard_set_notice(MemcardNotice notice);

void memcard_set_extension_codec(MemcardExtensionLoad load, MemcardExtensionSave save);
int memcard_extension_codec_active();

void memcard_format(u8 *buffer);
int memcard_format_file(const char *path);
int memcard_summary_path(const char *path, MemcardSummary *summary);

int memcard_export_raw(int slot, u8 *dst);
int memcard_import_raw(int slot, const u8 *image);

// Moves the slots to "card<n>.mcd" in the folder and writes them there; a
// slot whose target already exists keeps its old binding.
int memcard_rebind_dir(const char *dir);
// Bind new paths; a card already at a new path is loaded, never overwritten.
// An empty path for one slot unbinds it; -1 for a bad slot or a refused path.
int memcard_rebind_paths(const char *path0, const char *path1);
int memcard_rebind_path(int slot, const char *path);
int memcard_reload_bound();

int memcard_debug_info(int slot, const char **path, u8 two_bytes[2], int *loaded, int *dirty);
u32 memcard_debug_read_buffer(int slot, u32 offset, u32 length, u8 *dst);
