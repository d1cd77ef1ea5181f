// Texture packs in the hash-named format: every replacement image is named
// after the key of the guest texture it replaces, and an optional
// config.yaml in the pack's root tunes the pack and adds aliases. The names,
// their keys, the XXH3 hashes of VRAM words and the pack's catalogue live
// here; paths are UTF-8 text on this host. The hash functions are pure and
// safe from any thread; a pack is used by the thread that created it, beside
// its one worker thread, which writes texture dumps and decodes replacements.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "psx_types.h"
#include "texture_decode_cache.h"
#include "texture_pack_query.h"

enum : u8 {
    DUCK_TEXTURE_TEXUPLOAD = 0,
    DUCK_TEXTURE_TEXPAGE = 1,
};

enum : u8 {
    DUCK_TEXTURE_P4 = 0,
    DUCK_TEXTURE_P8 = 1,
    DUCK_TEXTURE_C16 = 2,
};

// Crosses the exported interface; `reserved` is always zero.
struct DuckTextureKey {
    u64 texture_hash;
    u64 palette_hash;  // 0 for C16
    u16 source_width;  // VRAM words, 1..1024
    u16 source_height;
    u16 region_x;  // texels inside the source
    u16 region_y;
    u16 region_width;
    u16 region_height;
    u8 kind;  // DUCK_TEXTURE_TEXUPLOAD / TEXPAGE
    u8 mode;  // DUCK_TEXTURE_P4 / P8 / C16
    u8 st;    // meant for semi-transparent draws
    u8 palette_min;
    u8 palette_max;
    u8 reserved[7];
};

static_assert(offsetof(DuckTextureKey, source_width) == 16 && offsetof(DuckTextureKey, region_height) == 26 &&
              offsetof(DuckTextureKey, kind) == 28 && offsetof(DuckTextureKey, palette_max) == 32 &&
              sizeof(DuckTextureKey) == 40);

// The options config.yaml may set, in the order the pack holds them.
struct DuckTexturePackConfig {
    u16 MaxVRAMWriteSplits;
    u16 MaxVRAMWriteCoalesceWidth;
    u16 MaxVRAMWriteCoalesceHeight;
    u16 DumpTextureWidthThreshold;
    u16 DumpTextureHeightThreshold;
    u16 DumpVRAMWriteWidthThreshold;
    u16 DumpVRAMWriteHeightThreshold;
    u8 DumpTexturePages;
    u8 DumpFullTexturePages;
    u8 DumpTextureForceAlphaChannel;
    u8 DumpVRAMWriteForceAlphaChannel;
    u8 DumpC16Textures;
    u8 ReducePaletteRange;
    u8 ConvertCopiesToWrites;
    u8 ReplacementScaleLinearFilter;
};

static_assert(offsetof(DuckTexturePackConfig, DumpTexturePages) == 14 && sizeof(DuckTexturePackConfig) == 22);

struct DuckTexturePackInfo {
    const char *root;
    const char *diagnostics;  // valid until the next get_info on the pack or its destruction
    u64 replacement_count;
    u64 ambiguous_count;
    u64 note_count;
    u64 dumps_queued;
    u64 pending_sources;
    u64 pending_usages;
    u64 snapshot_bytes;
    u64 decodes_completed;
    u64 decode_evictions;
    u64 decoded_bytes;
};

static_assert(offsetof(DuckTexturePackInfo, replacement_count) == 16 && sizeof(DuckTexturePackInfo) == 96);

struct DuckTextureReplacement {
    DuckTextureKey key;
    std::string path;  // UTF-8
    u8 ambiguous;      // a second file had the same stem: never used
};

// One part of a draw's answer; coordinates are page texels.
struct DuckTextureMatch {
    DuckTextureKey key;
    u64 entry;         // index in the catalogue + 1
    const char *path;  // owned by the pack
    s32 origin_x, origin_y;  // where the image's top-left corner lies
    u16 region_width, region_height;
    s32 cover_x, cover_y;  // the part of the draw this replacement covers
    u16 cover_width, cover_height;
};

static_assert(offsetof(DuckTextureMatch, entry) == 40 && offsetof(DuckTextureMatch, origin_x) == 56 &&
              offsetof(DuckTextureMatch, cover_x) == 68 && sizeof(DuckTextureMatch) == 80);

// The texpage replacements of one region of a page, by texture hash.
struct DuckTexturePageGroup {
    u32 x, y, w, h;
    std::unordered_map<u64, std::vector<u32>> by_hash;
};

// Decoded pixels: RGBA8 rows of `stride` (width x 4) bytes, alive until
// duck_texture_pixels_release.
struct DuckTexturePixels {
    const u8 *pixels;
    u32 width;
    u32 height;
    u32 stride;
    void *holder;
};

struct DuckTexturePack;

namespace duck_pack {

struct Rect {
    u32 x, y, w, h;
};

// How draws used a source since it was last finalized.
struct SourceUsage {
    s32 x, y, w, h;  // relative to the source's rect
    u16 palette[256];
    u64 palette_hash;
    u16 palette_count;
    u16 clut_x, clut_y, page_x, page_y;
    u8 mode;
    u8 semi;
};

// A snapshot of the words of one VRAM region, hashed once at capture.
struct Source {
    Rect rect;
    u64 hash;
    std::vector<u16> pixels;
    std::vector<SourceUsage> usages;
    DuckTexturePack *owner;
    u8 kind;  // 0 upload, 1 whole texture page
    u8 used;
    u8 dirty;
};

// Where a source's words lie in VRAM now: all of it, or a band left by cuts.
struct Upload {
    std::shared_ptr<Source> source;
    Rect rect;
    u32 splits;
};

struct PageSource {
    std::shared_ptr<Source> source;
    u8 mode;
    u16 clut_x, clut_y;
};

struct PendingCopy {
    Rect source_rect;
    Rect upload_rect;
    u32 splits;
};

// Names already dumped; shared by the packs a reload makes for one root, so
// it has a lock of its own: each pack's writer takes back a failed name.
struct DumpHistory {
    std::mutex lock;
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

// One dump waiting for the writer.
struct Dump {
    std::string path;
    std::string name;
    std::shared_ptr<const DecodedTextureImage> image;
    std::shared_ptr<DumpHistory> history;
};

struct MatchCacheEntry {
    HdTextureDrawQuery query;
    u8 semi;
    int result;
    std::vector<DuckTextureMatch> parts;
};

struct RectHashEntry {
    s32 x, y, w, h;
    u64 hash;
    const u16 *vram;
};

}  // namespace duck_pack

struct DuckTexturePack {
    std::string root;  // absolute, lexically normal
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::filesystem::path real_root;  // links resolved; replacements must lie inside
    std::vector<DuckTextureReplacement> entries;
    std::array<std::unordered_map<u64, std::vector<u32>>, 3> upload_index;  // per mode: texture hash -> indices
    std::array<std::unordered_map<u64, DuckTexturePageGroup>, 3> page_index;  // per mode: packed region
    std::unordered_map<std::string, u32> stem_index;
    DuckTexturePackConfig config{0, 0, 0, 16, 16, 128, 128, 0, 0, 0, 1, 0, 1, 0, 0};
    static constexpr u64 kDefaultSnapshotBudget = 64ull << 20;
    u64 snapshot_budget_bytes = kDefaultSnapshotBudget;
    u64 hash_cache_entries = 256;
    u64 revision = 1;
    std::string last_error;
    u64 note_count = 0;
    u64 ambiguous_count = 0;
    u64 decode_budget = 64ull << 20;  // bytes of decoded replacements, as config.yaml set it

    // The worker block: everything here is under worker_mutex.
    std::mutex worker_mutex;
    std::condition_variable worker_wake;
    texture_cache::Cache decodes;  // by entry number
    std::deque<duck_pack::Dump> dump_queue;
    u64 dump_queue_bytes = 0;
    u64 dumps_queued = 0;
    u64 dumps_written = 0;
    // Dumps whose write failed, kept (a few) to be written when dumping retries.
    std::deque<duck_pack::Dump> failed_dumps;
    std::thread worker_thread;
    bool worker_started = false;
    bool stop = false;
    bool writer_busy = false;
    std::string writer_error;

    // Tracking, only ever touched by the thread that drives the session.
    std::vector<duck_pack::Upload> uploads;
    std::vector<duck_pack::PageSource> page_sources;
    std::deque<std::shared_ptr<duck_pack::Source>> sources;  // oldest first
    u64 snapshot_bytes = 0;
    u64 usage_count = 0;
    std::vector<duck_pack::PendingCopy> pending_copies;
    duck_pack::Rect copy_rect{0, 0, 0, 0};
    u8 copy_pending = 0;
    std::deque<duck_pack::MatchCacheEntry> match_cache;
    std::deque<duck_pack::RectHashEntry> rect_hash_cache;
    u8 budget_noted = 0;
    std::shared_ptr<duck_pack::DumpHistory> dump_history = std::make_shared<duck_pack::DumpHistory>();
    s32 dump_calls = 0;
    std::chrono::steady_clock::time_point next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);

    DuckTexturePack();
    DuckTexturePack(const DuckTexturePack &) = delete;
    DuckTexturePack &operator=(const DuckTexturePack &) = delete;
    // Writes every queued dump, then ends the worker.
    ~DuckTexturePack();
};

extern "C" {

// 1 and `out` filled for a valid replacement name (a bare file name, with
// or without an image extension); 0 and `out` untouched otherwise.
int duck_texture_parse_name(const char *name, DuckTextureKey *out);
// 1 when the canonical name fitted; 0 for an invalid key or a short buffer
// (left truncated and NUL-terminated).
int duck_texture_format_name(const DuckTextureKey *key, char *buffer, std::size_t size);

// XXH3-64 (seed 0) of 16-bit words taken little-endian; 0 for more than a
// whole VRAM of words or a missing pointer with words to read.
u64 duck_texture_hash_words_le(const u16 *words, u64 count);
// The same over a rectangle of the 1024 x 512 VRAM, row by row; 0 when it
// leaves VRAM (no wrap) or `vram_words` is short.
u64 duck_texture_hash_rect(const u16 *vram, u64 vram_words, u32 x, u32 y, u32 w, u32 h);

// Catalogues `root` (or its parent when `root` is a folder named
// "replacements") and reads its config.yaml. 1 and `*out` set; 0, `*out`
// null and the reason in `error` (may be null).
int duck_texture_pack_create(const char *root, DuckTexturePack **out, char *error, std::size_t size);
void duck_texture_pack_destroy(DuckTexturePack *pack);
void duck_texture_pack_get_info(DuckTexturePack *pack, DuckTexturePackInfo *info);
void duck_texture_pack_get_config(const DuckTexturePack *pack, DuckTexturePackConfig *config);
int duck_texture_pack_linear_filter(const DuckTexturePack *pack);
u64 duck_texture_pack_revision(const DuckTexturePack *pack);

// Tracking of VRAM writes. Positions arrive wrapped; `vram` is the whole
// 1024 x 512 VRAM and `vram_words` at least 524288.
int duck_texture_pack_track_upload(DuckTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *vram,
                                   u64 vram_words);
void duck_texture_pack_reset_tracking(DuckTexturePack *pack);
// Carries `src`'s uploads and page snapshots over to a freshly loaded `dst`.
int duck_texture_pack_copy_tracking(DuckTexturePack *dst, DuckTexturePack *src);
void duck_texture_pack_invalidate(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h);
// 1 when an upload replacement's key has this texture hash and source size.
int duck_texture_pack_names_upload(const DuckTexturePack *pack, u64 texture_hash, u16 w, u16 h);
// 1 and the rectangle (x, y, w, h) of the upload tracked last when its
// snapshot is named by an upload replacement; else 0.
int duck_texture_pack_last_upload_named(const DuckTexturePack *pack, u16 rect[4]);
// The "DKT1" blob of the uploads followed (their rectangles, what of each is
// left and the snapshot each was hashed from), for a savestate: *out is
// malloc'd (free it), 1 or 0 with nothing allocated.
int duck_texture_pack_tracking_state_save(const DuckTexturePack *pack, u8 **out, u64 *out_len);
int duck_texture_pack_tracking_state_check(const u8 *data, u64 len);
// All or nothing: replaces the tracking with the blob's; with a null pack
// only the check.
int duck_texture_pack_tracking_state_load(DuckTexturePack *pack, const u8 *data, u64 len);
// Called before a VRAM-to-VRAM copy is performed; on 0 the caller
// invalidates the destination itself and skips the end call.
int duck_texture_pack_begin_copy(DuckTexturePack *pack, u16 sx, u16 sy, u16 dx, u16 dy, u16 w, u16 h,
                                 const u16 *vram, u64 vram_words);
int duck_texture_pack_end_copy(DuckTexturePack *pack, const u16 *vram, u64 vram_words);
// Records which part of its source a textured draw used, with which palette:
// 1 something new, 0 nothing new, -1 failure (the reason in `error`).
int duck_texture_pack_dump_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, char *error,
                                std::size_t size);
// Dumps what the records hold so far and keeps them: 1 ok, -1 failure.
int duck_texture_pack_checkpoint_dumps(DuckTexturePack *pack, char *error, std::size_t size);
// Dumps every record and waits for the writer: 1 ok, -1 failure (the reason
// in `error`, may be null).
int duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *error, std::size_t size);
// Flushes, forgets which names were dumped and clears the dump errors.
void duck_texture_pack_reset_dump(DuckTexturePack *pack);
// Clears the dump errors only and queues the dumps whose write failed again
// (after a failed write, once the cause may be gone).
void duck_texture_pack_retry_dumps(DuckTexturePack *pack);
// Dump files the writer has published since the pack was made.
u64 duck_texture_pack_dumps_written(DuckTexturePack *pack);

// Entry numbers count from 1. Request: 1 ready, 0 pending (ask again on a
// later draw), -1 refused or failed. Never waits for the file.
int duck_texture_pack_request_decode(DuckTexturePack *pack, u64 entry);
// 1 pixels handed out, 0 not ready or no slot, -1 failed or bad arguments.
int duck_texture_pack_acquire_decoded(DuckTexturePack *pack, u64 entry, DuckTexturePixels *out);
void duck_texture_pixels_release(DuckTexturePixels *pixels);
void duck_texture_pack_set_decode_budget(DuckTexturePack *pack, u64 bytes);
// Pins what fits under `cap` bytes on up to `workers` threads: 1 all pinned,
// 0 some not, -1 a cap below what is pinned already or a failure.
int duck_texture_pack_preload(DuckTexturePack *pack, u64 cap, u32 workers, TexturePreloadStats *stats);

// Every replacement part covering some of the draw: 1 found, 0 none, 2 one
// of them is ambiguous, -1 bad arguments, over budget or `capacity` short.
int duck_texture_pack_match_parts(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                  DuckTextureMatch *out, u64 capacity, u64 *count);
// The one part covering the whole draw: 1, 0 none, 2 more than one, -1 error.
int duck_texture_pack_match_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                 DuckTextureMatch *out);
int duck_texture_pack_match(DuckTexturePack *pack, const HdTextureDrawQuery *query, DuckTextureMatch *out);
}

// Shared by the pack's source files.
namespace duck_pack {

constexpr u64 VRAM_WORDS = 1024 * 512;

// The canonical name; empty for an invalid key.
std::string stem(const DuckTextureKey &key);
bool valid_key(const DuckTextureKey &key);
bool image_extension(const std::filesystem::path &path);
bool number(std::string_view text, u64 &value);  // hexadecimal
bool number(std::string_view text, u32 &value);  // decimal
bool number(std::string_view text, u16 &value);  // decimal
bool dimensions(std::string_view text, u16 &width, u16 &height);

void note(DuckTexturePack &pack, std::string_view text);
void add_entry(DuckTexturePack &pack, const DuckTextureKey &key, const std::filesystem::path &path);
// Whether `path`, links followed, lies inside the pack's real root.
bool inside_pack(const DuckTexturePack &pack, const std::filesystem::path &path);
void read_config(DuckTexturePack &pack);

u32 texels_per_word(u8 mode);
bool overlaps(const Rect &a, const Rect &b);  // half-open on both axes
// The draw's VRAM rectangle; false for an invalid query.
bool query_rect(const HdTextureDrawQuery &query, Rect &rect);
// none when the budget refuses it or nothing can be evicted.
std::shared_ptr<Source> capture_source(DuckTexturePack &pack, const Rect &rect, const u16 *vram, u8 kind);
void retire_unused(DuckTexturePack &pack);
// Turns a source's usages into dumps; false when they could not be queued.
bool finalize_source(DuckTexturePack &pack, Source &source, bool keep);
// XXH3-64 of a rectangle (relative to the source) of the source's words.
u64 snapshot_hash(const Source &source, const Rect &rect);

// Under worker_mutex: starts the worker when it is not running yet.
bool start_worker(DuckTexturePack &pack);
// Writes one PNG through a fresh temporary name, never replacing a file at
// `path`; empty on success (an existing file counts), else the reason.
std::string write_dump(const std::string &path, const DecodedTextureImage &image);
// Whether `leaf` is the name a dump is written under: a canonical name and ".png".
bool dump_file_name(std::string_view leaf);

}  // namespace duck_pack
