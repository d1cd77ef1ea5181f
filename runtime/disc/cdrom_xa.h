// CD audio in the controller: the 4-bit XA-ADPCM decoder, its resampler to
// 44,100 Hz, the 2x2 volume matrix, and the two entry points the controller
// reaches through its services table (XA during data reads, CD-DA play).
#pragma once

#include "cdrom.h"
#include "psx_types.h"

inline constexpr int XA_MAX_SOURCE_FRAMES = 4032;
inline constexpr int XA_MAX_OUTPUT_FRAMES = 9408;
inline constexpr s32 CDDA_SECTOR_CYCLES = 451584;
inline constexpr int CDDA_SECTOR_FRAMES = 588;

// Decodes the 18 sound groups after the subheader of a raw sector into
// interleaved stereo frames (mono samples duplicated); the histories carry
// from one sector to the next. Answers the frame count: 2016 stereo, 4032 mono.
int xa_decode_sector(const u8 *raw_sector, bool stereo, s32 hist_l[2], s32 hist_r[2], s16 *frames);
// Linear interpolation from `rate` Hz to 44,100 Hz, phase restarting at 0.
int xa_resample(const s16 *source, int count, int rate, s16 *out);
// The matrix in effect: bytes are left->left, left->right, right->left, right->right.
void cd_apply_volume(s16 *frames, int count, const u8 matrix[4]);

// 1 when the sector was decoded and pushed as XA audio.
int maybe_deliver_xa_audio(const u8 *raw_sector, s32 lba, XaSectorHeader *header);
void process_cdda_stream(u32 elapsed);
u64 cdrom_cdda_sectors_played();
