// Resident packs: disc files a title mod keeps in host memory (plus data it
// derives from them), built from the disc as mods see it, cached as one
// "VXCTES01" file per request and plan, and queried by the mod through the
// plain functions below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct PSXResidentPack;
struct PSXResidentSink;

// Returns nonzero on success.
using PSXResidentDeriveFn = int (*)(PSXResidentSink *sink, std::uint32_t file, const std::uint8_t *sectors,
                                    std::uint32_t length, std::uint32_t stock, void *user);

struct PSXResidentFileSpec {
    const char *path;
    std::uint32_t expected_size;    // 0 accepts any size
    const char *expected_sha256;    // 64 lower-case hex digits over the whole sectors, or null
};

// Size-stamped: `size` is the caller's sizeof.
struct PSXResidentSpec {
    std::uint32_t size;
    const char *title;
    const char *format;
    const PSXResidentFileSpec *files;
    std::uint32_t file_count;
    std::uint32_t stock_mode;       // 1: a file off its digest fails the build
    std::uint32_t max_file_bytes;   // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void *user;
    std::uint32_t keep;             // older packs of the format kept; 0: 3
};

struct PSXResidentGuestRange {
    std::uint32_t start;
    std::uint32_t end;  // exclusive
};

struct PSXResidentPack {
    struct FileRec {
        std::uint32_t lba;
        std::uint32_t size;
        std::uint32_t padded_size;
        std::uint32_t stock;
        std::uint32_t blob;
    };
    struct DerivedRec {
        std::uint32_t file;
        std::uint32_t tag;
        std::uint8_t key[16];
        std::uint32_t blob;
    };
    struct Blob {
        std::uint64_t offset;
        std::uint32_t size;
        std::uint32_t zero;  // as in the file
        std::uint8_t sha256[32];
    };

    std::vector<std::uint8_t> data;                       // loaded packs
    std::vector<std::vector<std::uint8_t>> blob_buffers;  // built packs
    std::uint64_t total_bytes = 0;
    bool separate = false;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<std::uint32_t> lba_order;
    std::uint32_t modified = 0;

    const std::uint8_t *blob_bytes(std::uint32_t index) const;
    std::uint64_t byte_size() const { return separate ? total_bytes : data.size(); }
};

static_assert(sizeof(PSXResidentPack::FileRec) == 20);
static_assert(sizeof(PSXResidentPack::DerivedRec) == 28);
static_assert(offsetof(PSXResidentPack::DerivedRec, key) == 8);
static_assert(offsetof(PSXResidentPack::DerivedRec, blob) == 24);
static_assert(sizeof(PSXResidentPack::Blob) == 48);
static_assert(offsetof(PSXResidentPack::Blob, sha256) == 16);

struct PSXResidentSink {
    PSXResidentPack *pack = nullptr;
    std::map<std::array<std::uint8_t, 32>, std::uint32_t> by_digest;
    std::uint32_t file_count = 0;
    std::string error;
};

namespace VexilCastV4 {

// The platform's SHA-256 entry points; empty here, so `resident_sha` always
// takes the software digest.
struct HostSha256 {
    void (*compute)(const void *data, std::uint64_t size, std::uint8_t out[32]) = nullptr;
    static const HostSha256 &api();
};

inline constexpr char kResidentMagic[8] = {'V', 'X', 'C', 'T', 'E', 'S', '0', '1'};
inline constexpr std::uint64_t kResidentSizeLimit = 0x80000000ull;  // 2 GiB, the whole file
inline constexpr std::size_t kResidentHeaderBytes = 64;

// 20 f + 28 d + 48 b, in 64 bits.
std::uint64_t resident_table_bytes(std::uint64_t files, std::uint64_t derived, std::uint64_t blobs);
std::array<std::uint8_t, 32> resident_sha(const void *data, std::uint64_t size);

// Writes the pack through a temporary beside `path`, renamed over it; throws
// std::runtime_error ("cannot publish <path>: <reason>").
void resident_publish(const std::filesystem::path &path, const PSXResidentPack &pack, const std::uint8_t key[32]);
// Null for a missing, foreign, stale or damaged file; never throws for a bad file.
std::unique_ptr<PSXResidentPack> resident_load(const std::filesystem::path &path, const std::uint8_t key[32],
                                               std::uint32_t file_count);
void resident_index_lba(PSXResidentPack &pack);

// Null with `error` set; throws std::runtime_error("pack size limit") when a
// file's sectors would take the pack file past 2 GiB.
std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec &spec, std::string &error);
// `digest` and `buffer` may be null; a new blob takes `buffer` over.
std::uint32_t resident_add_blob(PSXResidentSink &sink, const std::uint8_t *bytes, std::uint32_t size,
                                const std::array<std::uint8_t, 32> *digest, std::vector<std::uint8_t> *buffer);

// The cache key: SHA-256 over the NUL-terminated texts of the request and plan.
std::array<std::uint8_t, 32> resident_cache_key(const PSXResidentSpec &spec, const std::string &fingerprint);
// PSX_RESIDENT_CACHE/<title>, else ${XDG_CACHE_HOME:-$HOME/.cache}/<title>/seamless;
// throws "no cache directory".
std::filesystem::path resident_cache_folder(const std::string &title);
// One per title and format, in creation order, for the life of the process.
struct ResidentRecord {
    std::string title, format;
    std::string state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    std::unique_ptr<PSXResidentPack> earlier;  // kept while a re-preparation has no new pack
    double ms = 0.0;
};
std::vector<ResidentRecord> &resident_records();
// Appends `text` as a JSON string; bytes that are not valid UTF-8 become \u00XX.
void resident_json_string(std::string &out, const char *text);

// Deletes all but the `keep` newest "<format>-<32 hex>.pack" beside `path`.
void resident_prune(const std::filesystem::path &path, const std::string &format, std::uint32_t keep);

}  // namespace VexilCastV4

extern "C" {

PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec);
int psx_resident_emit(PSXResidentSink *sink, std::uint32_t file, std::uint32_t tag, const std::uint8_t *key,
                      const void *bytes, std::uint32_t size);

std::uint32_t psx_resident_file_count(const PSXResidentPack *pack);
const std::uint8_t *psx_resident_file(const PSXResidentPack *pack, std::uint32_t index, std::uint32_t *size,
                                      std::uint32_t *padded_size);
std::uint32_t psx_resident_file_lba(const PSXResidentPack *pack, std::uint32_t index);
std::uint32_t psx_resident_file_stock(const PSXResidentPack *pack, std::uint32_t index);
std::uint32_t psx_resident_modified_files(const PSXResidentPack *pack);
const std::uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, std::uint32_t lba, std::uint32_t bytes,
                                          std::uint32_t *file);
std::uint32_t psx_resident_derived_count(const PSXResidentPack *pack);
const std::uint8_t *psx_resident_derived(const PSXResidentPack *pack, std::uint32_t index, std::uint32_t *file,
                                         std::uint32_t *tag, std::uint8_t *key, std::uint32_t *size);
int psx_resident_guest_ranges_match(const PSXResidentGuestRange *ranges, std::uint32_t count, const char *expected);
std::uint32_t psx_resident_record(const char *op, std::int32_t file, std::uint32_t lba, std::uint32_t bytes,
                                  std::uint32_t served);
int psx_resident_status_json(char *dst, std::size_t size);
int psx_resident_events_json(char *dst, std::size_t size, std::uint64_t frame_lo, std::uint64_t frame_hi,
                             std::uint32_t max);

}  // extern "C"
