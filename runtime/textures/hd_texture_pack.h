// Texture packs in the replacement-folder format: PNG files named by texture
// key ("<crc>-<palette>.png" or "<crc>-index.png") with an optional
// Hashes.ini. A pack keeps its catalogue, follows the guest's VRAM uploads
// to name the key a textured draw shows, and saves that tracking as a blob.
//
// Every function takes the pack first and accepts a null pack. The catalogue
// is fixed after creation and may be read from any thread; tracking, matching
// and the tracking state run one at a time on the renderer's thread. Images
// are decoded by the pack's worker thread and handed out as counted handles
// that outlive eviction and the pack.
#pragma once

#include <cstddef>

#include "psx_types.h"
#include "texture_pack_query.h"

struct HdTexturePack;

struct HdTexturePackInfo {
    const char *root;  // valid while the pack lives
    const char *replacement_dir;
    u64 png_files;     // accepted PNG files, duplicates included
    u64 replacements;  // keys with exactly one file
    u64 ambiguous;     // keys met in more than one file
    u64 ini_entries;   // distinct keys read from Hashes.ini
};

struct HdTextureLookup {
    u32 texture_crc;
    u32 palette_hash;
    const char *path;
    const char *ini_value;
};

// One decoded image: RGBA8 rows of `stride` (width x 4) bytes, alive until
// hd_texture_pixels_release.
struct HdTexturePixels {
    const u8 *pixels;
    u32 width;
    u32 height;
    u32 stride;
    void *holder;
};

struct HdTextureMatch {
    u32 texture_crc;
    u32 palette_hash;  // 0xFFFFFFFF when an index replacement matched
    const char *path;
    const char *ini_value;
    u64 serial;  // the covering upload
    u16 width, height;
    u16 offset_x, offset_y;  // the draw's first sampled word inside the upload
};

// `root` null or empty: VEXILCAST_HD_TEXTURE_ROOT. 1 with *out set, or 0 with
// the reason in `err` (when err and cap are non-zero). The root holds the
// key-named files, or its "replacements" folder does, or it holds Hashes.ini
// and one *-texture-replacements folder.
int hd_texture_pack_create(const char *root, HdTexturePack **out, char *err, std::size_t cap);
// 1 when the folder can only be a pack of this format: it holds Hashes.ini,
// lies beside one, or is named like a replacement folder. The HD texture
// session and the installation check both decide the format by it.
int hd_texture_pack_claims_folder(const char *root);
// 1 when `name` is a replacement file name ("<crc>-<palette>.png",
// "<crc>-index.png"), with its key (crc high, palette low).
int hd_texture_pack_parse_name(const char *name, u64 *key);
void hd_texture_pack_destroy(HdTexturePack *pack);
void hd_texture_pack_get_info(const HdTexturePack *pack, HdTexturePackInfo *info);
u32 hd_texture_pack_identity(const HdTexturePack *pack);
int hd_texture_pack_has_texture(const HdTexturePack *pack, u32 crc);
// -1 null pack, 0 no entry, 2 ambiguous (out zero), 1 found.
int hd_texture_pack_lookup(const HdTexturePack *pack, u32 texture_crc, u32 palette_hash, HdTextureLookup *out);

// CRC-32 of the words, each low byte first; 0 for null or no words.
u32 hd_texture_crc32_words_le(const u16 *words, u64 count);
// The palette at (clut_x, clut_y) for mode 0 (16 entries) or 1 (256); wraps
// at column 1023. 0 for other modes or a VRAM smaller than 1024 x 512.
u32 hd_texture_hash_clut(const u16 *vram, u64 vram_words, u32 clut_x, u32 clut_y, u32 mode);

// `words` holds w x h words row by row; `count` is how many are readable.
int hd_texture_pack_track_upload(HdTexturePack *pack, int x, int y, unsigned w, unsigned h, const u16 *words, u64 count,
                                 u32 *out_crc);
void hd_texture_pack_invalidate(HdTexturePack *pack, unsigned x, unsigned y, unsigned w, unsigned h);
void hd_texture_pack_reset_tracking(HdTexturePack *pack);
u64 hd_texture_pack_tracking_upload_count(const HdTexturePack *pack);
// Comma-separated JSON objects for the uploads over (x, y), newest first, as
// many as fit whole into cap bytes; returns how many.
int hd_texture_pack_debug_uploads_at(const HdTexturePack *pack, unsigned x, unsigned y, char *out, std::size_t cap);

// -1 invalid, 0 no replacement, 1 one (out filled), 2 ambiguous (out zero).
int hd_texture_pack_match(const HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *out);
int hd_texture_pack_match_draw(const HdTexturePack *pack, u32 texpage, u32 clut_x, u32 clut_y, u32 u_min, u32 u_max,
                               u32 v_min, u32 v_max, const u16 *vram, u64 vram_words, HdTextureMatch *out);

// The "HDT1" blob: *out is malloc'd (free it), 1 or 0 with nothing allocated.
int hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **out, u64 *out_len);
int hd_texture_pack_tracking_state_check(const u8 *data, u64 len);
// All or nothing; with a null pack only the check.
int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *data, u64 len);

// 1 ready, 0 pending (ask again later), -1 refused: no entry, ambiguous,
// failed earlier, or a decode budget of 0. Never waits for the file.
int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_crc, u32 palette_hash);
// 1 with `out` filled; 0 not ready; -1 failed or a null `out`/pack.
int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_crc, u32 palette_hash, HdTexturePixels *out);
void hd_texture_pixels_release(HdTexturePixels *handle);
void hd_texture_pack_set_decode_budget(HdTexturePack *pack, u64 bytes);
// Pins what fits under `cap` bytes on up to `threads` threads: 1 all pinned,
// 0 some not, -1 a cap below what is pinned already or a failure.
int hd_texture_pack_preload(HdTexturePack *pack, u64 cap, unsigned threads, TexturePreloadStats *stats);
