// Mod packages' part of a savestate: one blob ("MSNP") holding every taking
// part package's state, the readiness gate before a snapshot and the layout
// identity that a state must match to load.
//
// Plugins register snapshot providers under their package id (for a title
// netplay profile: its simulation plugin id), guards that accept records of
// older layouts or gate snapshots, and observers told after a load. A name is
// taking part while the mod runtime says its package is active.
#pragma once

#include <cstddef>

#include "psx_types.h"

// 1 when every active package allows a snapshot now.
int psx_mod_snapshot_ready();
// 1 on success: a malloc'd blob the caller frees, or null and 0 when no
// package takes part; 0 on failure.
int psx_mod_snapshot_capture(u8 **blob, size_t *size);
int psx_mod_snapshot_validate(const u8 *blob, size_t size);
void psx_mod_snapshot_read(const u8 *blob, size_t size);
// After a whole-machine load, with the restored container bytes.
void psx_mod_snapshot_notify_loaded(const u8 *container, size_t size);
// 0 when no package takes part.
u32 psx_mod_snapshot_layout_cookie();
int psx_mod_snapshot_layout_cookie_matches(u32 cookie);

inline constexpr u32 kModSnapshotMagic = 0x504E534Du;  // "MSNP"
inline constexpr u32 kModSnapshotVersion = 1;
inline constexpr size_t kModSnapshotHeaderBytes = 16;
inline constexpr size_t kModSnapshotRecordHeadBytes = 12;
inline constexpr size_t kModSnapshotMaxBytes = 0x1000000u;
inline constexpr int kModSnapshotMaxRecords = 64;
inline constexpr int kModSnapshotMaxEntries = 64;
inline constexpr int kModSnapshotMaxVersionedGuards = 8;
inline constexpr size_t kModSnapshotNameMax = 96;

struct PsxModSnapshotProvider {
    u32 version;  // never 0
    u32 (*size)();
    int (*write)(u8 *destination, u32 size);  // non-zero on success
    int (*validate)(const u8 *payload, u32 size);
    void (*read)(const u8 *payload, u32 size);
    int (*ready)();  // may be null: always ready
};

// 1 added, 0 refused (bad name or descriptor, a taken name, a full registry).
int psx_mod_register_snapshot_provider(const char *name, const PsxModSnapshotProvider *provider);
// A guard with a version (and its validate function) accepts that record
// layout; one without only gates snapshots through `ready`.
int psx_mod_register_snapshot_guard(const char *name, int (*ready)(), u32 version,
                                    int (*validate)(const u8 *payload, u32 size));
int psx_mod_register_snapshot_loaded_observer(const char *name, void (*callback)(const u8 *blob, size_t size));

// Only tests: empty the three registries.
void mod_snapshot_reset_for_tests();
