// The mounted disc as the CD-ROM controller sees it: plain functions over an
// opaque reader handle, with the sectors and CD-DA tracks that mods add laid
// over the image. Every function accepts a null handle.
#pragma once

#include "psx_types.h"

// Entry points of the subsystems above (mod runtime, diagnostics) that the
// disc view calls up into. An empty entry means "nothing attached": no
// appended extents or CD-DA tracks, no patching, no timing spans.
struct IsoHooks {
    u32 (*mod_runtime_disc_extent_start)();
    u32 (*mod_runtime_disc_sector_count)(u32 count);
    int (*mod_runtime_read_disc_extent)(u32 lba, int raw, u8 *destination, u32 length);
    void (*mod_runtime_patch_disc_sector)(u32 lba, int raw, u8 *data, u32 length);
    int (*mod_runtime_cdda_track_count)();
    u32 (*mod_runtime_cdda_track_start)(int track);
    int (*mod_runtime_read_cdda_sector)(u32 lba, u8 *destination, u32 length, u32 *source_lba);
    u64 (*host_span_begin)();
    void (*host_span_end)(int kind, u64 start, u32 argument);
};

// Replaces the whole table; null restores "nothing attached".
void iso_set_hooks(const IsoHooks *hooks);
const IsoHooks &iso_hooks();

// Host span kind of one sector read.
constexpr int kIsoSpanDiscRead = 16;

void *iso_open(const char *path);
void iso_close(void *handle);

int iso_read_sector(void *handle, int lba, u8 *destination, int length);
int iso_read_raw_sector(void *handle, int lba, u8 *destination, int length);
int iso_read_subq(void *handle, u32 lba, u8 *q, int length, int *valid);

int iso_sector_count(void *handle);
int iso_track_count(void *handle);
int iso_track_start_lba(void *handle, int track);
int iso_track_pregap_lba(void *handle, int track);
int iso_track_is_audio(void *handle, int track);

int iso_cdda_track_count(void *handle);
int iso_cdda_track_start_lba(void *handle, int track);
int iso_cdda_track_pregap_lba(void *handle, int track);
int iso_cdda_track_is_audio(void *handle, int track);
int iso_cdda_sector_count(void *handle);
int iso_read_cdda_sector(void *handle, int lba, u8 *destination, int length);
