/*
 * Indexes a folder of replacement images by texture checksum and palette checksum, then tells
 * which of them, if one, belongs to a draw. Creation locates the folder and builds the catalogue,
 * which stays unchanged afterwards. Each recorded VRAM upload is checksummed and kept as a set of
 * rectangles; later writes cut pieces out of older uploads, and a draw matches when one upload's
 * remaining pieces cover everything it samples. A grid of cells and a sorted serial list narrow
 * the search and have to be kept in step with the upload list. Tracking takes no lock, so its
 * callers must not overlap; the mutex covers the decoded images, which a worker thread produces on
 * request. The tracking state can be saved to a blob and restored from one.
 */
#include "hd_texture_pack.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "plat_dir.h"
#include "plat_thread.h"
#include "psx_hex.h"
#include "texture_decode_cache.h"

namespace fs = std::filesystem;

// Named, so that a unity unit may also hold the other pack format's records.
namespace hd_pack {

// Measured in 16-bit words across and lines down, so every x and width in the tracking code counts
// words, not texels.
constexpr u32 kVramW = 1024, kVramH = 512;
// The grid has 32 columns and 16 rows, 512 cells in all, and a cell number is column + row * 32.
constexpr u32 kCellSize = 32, kCellCols = kVramW / kCellSize, kCellRows = kVramH / kCellSize;
// Stands in the palette half of a key whose name says "index" instead of a palette checksum.
// Matching tries it after the exact palette.
constexpr u32 kIndexPalette = 0xFFFFFFFFu;

// Byte sizes in the saved blob. Header: 4 magic, 4 version, 8 next serial, 4 count, 4 reserved.
// Record: 8 serial, 4 checksum, 2 width, 2 height, 4 fragment count. Fragment: six 16-bit values.
// Saving and parsing both depend on these sums.
constexpr u32 kBlobHeader = 24, kBlobRecord = 20, kBlobFragment = 12;
// The first two limits already hold a valid blob to 0x40000 * 12 + 8192 * 20 + 24 = 3309592 bytes,
// well below the third, which turns away oversized input before it is read.
constexpr u64 kMaxUploads = 8192, kMaxFragments = 0x40000, kMaxBlobBytes = 8u << 20;

static_assert(std::endian::native == std::endian::little, "VRAM words are hashed in memory order");

// One key of the catalogue. Lookups and matches hand out pointers into `path` and `ini_value`, so
// a record must not change or move while the pack lives.
struct EntryRecord {
    u32 texture_crc = 0;
    u32 palette_hash = 0;
    std::string path;
    std::string ini_value;
    // Set when a second file has the same key. The record stays in the map so that callers get
    // "ambiguous" rather than "not found".
    bool ambiguous = false;
};

// Half-open: covers x up to but not including x + width. A zero width or height means empty.
struct Rect {
    u32 x = 0, y = 0, width = 0, height = 0;
};

// A piece of an upload that is still intact in VRAM. `src_x` and `src_y` give its place inside the
// uploaded image, so texels can be traced back after cuts and wraps.
struct Fragment {
    u32 x = 0, y = 0, width = 0, height = 0;
    u32 src_x = 0, src_y = 0;
};

// Serial to position in the upload list, sorted by serial. The index is
// rebuilt after every recorded upload; refilling a vector costs a fraction
// of refilling a hash map's nodes.
struct SerialIndex {
    std::vector<std::pair<u64, std::size_t>> sorted;

    const std::size_t *find(u64 serial) const {
        // Pairs compare by serial, then index. Index 0 is the lowest possible, so the search lands
        // on the pair with this serial whatever index it holds.
        auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<u64, std::size_t>(serial, 0));
        return at != sorted.end() && at->first == serial ? &at->second : nullptr;
    }
    void set(u64 serial, std::size_t index) {
        auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<u64, std::size_t>(serial, 0));
        if (at != sorted.end() && at->first == serial)
            at->second = index;
        else
            sorted.insert(at, {serial, index});
    }
    void erase(u64 serial) {
        auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<u64, std::size_t>(serial, 0));
        if (at != sorted.end() && at->first == serial) sorted.erase(at);
    }
};

// A recorded transfer. Checksum, width and height describe the image as it was sent and stay the
// same when later writes cut its fragments; only `fragments`, `bounds` and `cells` follow what is
// left.
struct Upload {
    u64 serial = 0;
    u32 crc = 0;
    u16 width = 0, height = 0;
    // The box around the remaining fragments. It may include words that no fragment covers, so it
    // only preselects.
    Rect bounds;
    std::vector<Fragment> fragments;
    // The grid cells that list this upload. Removal walks this list because `bounds` may have
    // shrunk since registration and would miss some cells.
    std::vector<u16> cells;
};

}  // namespace hd_pack

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<u64, hd_pack::EntryRecord> entries;
    // The checksum halves of all keys, ambiguous ones included, for asking whether a texture
    // occurs under any palette.
    std::unordered_set<u32> texture_hashes;
    u32 identity = 0;
    u64 png_count = 0;
    u64 ambiguous_count = 0;
    u64 hashes_ini_count = 0;
    // Starts at 1 because the blob format rejects serial 0, and stays above every serial in use.
    u64 next_serial = 1;
    std::vector<hd_pack::Upload> uploads;
    // For each cell, the serials of uploads whose bounds touch it. Serials are stored rather than
    // list positions, which shift when uploads are erased.
    std::array<std::vector<u64>, hd_pack::kCellCols * hd_pack::kCellRows> cells;
    hd_pack::SerialIndex upload_by_serial;
    // The box around all uploads as of the last rebuild. Cuts between rebuilds only shrink
    // uploads, so it can be too large but not too small, which is what the early exit in
    // `invalidate` needs.
    hd_pack::Rect tracked_bounds;

    // Decoded images; the worker starts with the first queued request.
    std::mutex decode_mutex;
    std::condition_variable decode_wake;
    texture_cache::Cache decode;
    std::thread decode_thread;
    bool worker_started = false;
    bool stop = false;

    ~HdTexturePack() {
        {
            std::lock_guard<std::mutex> guard(decode_mutex);
            // Set under the mutex: otherwise the worker could test its condition, miss the change
            // and the wake-up, and sleep on while the join waits for it.
            stop = true;
        }
        decode_wake.notify_all();
        // Joined here, before the members are destroyed, because the worker uses the mutex and the
        // cache. Without a single decode request there is no thread to join.
        if (decode_thread.joinable()) decode_thread.join();
    }
};

namespace hd_pack {
namespace {

// ---- texts ------------------------------------------------------------------

void set_error(char *err, std::size_t cap, std::string_view text) {
    if (!err || cap == 0) return;
    // The precision argument is an int, hence the clamp. snprintf cuts a long text to `cap` - 1
    // characters and terminates it.
    std::snprintf(err, cap, "%.*s", int(std::min<std::size_t>(text.size(), 0x7FFFFFFF)), text.data());
}

// Changes A to Z only and ignores the locale, so names compare the same way on every system.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<u32> parse_hex_word(std::string_view text) {
    // Eight digits fill 32 bits, so the shift below cannot lose any. Leading zeros are optional:
    // "12" and "00000012" give the same value, which is one way for two files to share a key.
    if (text.empty() || text.size() > 8) return std::nullopt;
    u32 value = 0;
    for (char c : text) {
        const int digit = psx_hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | u32(digit);
    }
    return value;
}

// Reads "<texture>-<palette>" with exactly one dash; the texture goes to the upper 32 bits.
// "12-34" gives 0x12 << 32 | 0x34, and "12-index" gives 0x12 << 32 | 0xFFFFFFFF.
std::optional<u64> parse_key_text(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
    const std::optional<u32> crc = parse_hex_word(text.substr(0, dash));
    if (!crc) return std::nullopt;
    const std::string_view tail = text.substr(dash + 1);
    u32 palette;
    if (equals_ascii_nocase(tail, "index")) {
        palette = kIndexPalette;
    } else {
        const std::optional<u32> word = parse_hex_word(tail);
        if (!word) return std::nullopt;
        palette = *word;
    }
    return u64(*crc) << 32 | palette;
}

std::optional<u64> parse_png_filename(std::string_view name) {
    // Splits at the last dot, so whatever stands before it must be a complete key; a name with a
    // further suffix in the middle is not accepted.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !equals_ascii_nocase(name.substr(dot), ".png")) return std::nullopt;
    return parse_key_text(name.substr(0, dot));
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Maps keys to the text after the first '='. A file that cannot be opened gives an empty map, not
// an error, since the values are optional. Section lines are skipped without effect, lines without
// a valid key or a value are ignored, and the last line for a key wins.
std::unordered_map<u64, std::string> parse_hashes_ini(const fs::path &file) {
    std::unordered_map<u64, std::string> values;
    std::ifstream in(file, std::ios::binary);
    if (!in) return values;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest = body;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline has end == npos; emptying `rest` is what ends the loop
        // then.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::optional<u64> key = parse_key_text(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));
        if (!key || value.empty()) continue;
        values[*key] = std::string(value);
    }
    return values;
}

// ---- hashes -----------------------------------------------------------------

u32 crc32_words(const u16 *words, u64 count) {
    // zlib wants a length in bytes, hence the doubling. `crc32_z` takes it as a `z_size_t`, which
    // needs no narrowing to the `uInt` of plain `crc32`.
    return u32(::crc32_z(0, reinterpret_cast<const Bytef *>(words), z_size_t(count) * 2));
}

// Checksums 16 colours in mode 0, otherwise 256. The row wraps at the right edge onto itself:
// clut_x 1020 in mode 0 reads columns 1020 to 1023, then 0 to 11. Copying first makes the wrapped
// colours contiguous for hashing.
u32 clut_crc(const u16 *vram, u32 clut_x, u32 clut_y, u32 mode) {
    std::array<u16, 256> palette;
    const u32 entries = mode == 0 ? 16 : 256;
    const u16 *row = vram + std::size_t(clut_y % kVramH) * kVramW;
    for (u32 i = 0; i < entries; ++i) palette[i] = row[(clut_x + i) % kVramW];
    return crc32_words(palette.data(), entries);
}

// An FNV-1a hash over the keys, low byte first. They are sorted because the map's iteration order
// is unspecified and would change the result. Paths and ini values do not take part, so swapping
// an image under the same name keeps the identity.
u32 pack_identity(const std::unordered_map<u64, EntryRecord> &entries) {
    std::vector<u64> keys;
    keys.reserve(entries.size());
    for (const auto &entry : entries) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    u32 hash = 0x811C9DC5u;
    for (u64 key : keys)
        for (int i = 0; i < 8; ++i) hash = (hash ^ u8(key >> (8 * i))) * 0x01000193u;
    // 0 is kept for "no pack", which is what `hd_texture_pack_identity` returns for a null
    // pointer.
    return hash == 0 ? 1 : hash;
}

// ---- finding the pack -----------------------------------------------------

bool regular_file_at(const fs::path &path) {
    // The error_code form does not throw for file system errors; a path that cannot be examined
    // counts as not being a file.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool directory_at(const fs::path &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Where a pack was found. `hashes_ini` may name a file that does not exist, which the ini reader
// takes as empty.
struct PackPlace {
    fs::path replacement_dir;
    fs::path hashes_ini;
};

// The entries of `dir`, none when it cannot be listed; no memory for them
// fails the pack with its reason.
std::vector<PlatDirEntry> entries_of(const fs::path &dir) {
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    if (!plat_dir_list(dir, entries, ec) && plat_dir_no_memory(ec))
        throw std::runtime_error(dir.string() + ": cannot list it: " + plat_dir_reason(ec));
    return entries;
}

bool has_replacement_file(const fs::path &dir) {
    for (const PlatDirEntry &entry : entries_of(dir))
        if (parse_png_filename(entry.name) && entry.is_file()) return true;
    return false;
}

// A folder of key-named files is the replacement folder: its own Hashes.ini,
// else its parent's.
bool flat_pack_at(const fs::path &dir, PackPlace &place) {
    if (!has_replacement_file(dir)) return false;
    place.replacement_dir = dir;
    place.hashes_ini = regular_file_at(dir / "Hashes.ini") ? dir / "Hashes.ini" : dir.parent_path() / "Hashes.ini";
    return true;
}

// Tries the layouts in a fixed order: key-named files in the root, the same in "replacements",
// then a Hashes.ini beside a single folder with the known suffix. The last form does not look
// inside the folder; `build_catalogue` reports it when it holds no usable file.
bool find_pack(const fs::path &root, PackPlace &place, std::string &error) {
    // The root itself, or a pack folder whose "replacements" holds the files
    // (the folder the installation check settles on).
    if (flat_pack_at(root, place) || flat_pack_at(root / "replacements", place)) return true;
    if (!regular_file_at(root / "Hashes.ini")) {
        error = "no numeric PNGs or Hashes.ini + replacement directory found";
        return false;
    }
    constexpr std::string_view kSuffix = "-texture-replacements";
    std::vector<fs::path> dirs;
    for (const PlatDirEntry &entry : entries_of(root)) {
        // The suffix is compared on a lower-case copy, but the path is built from the name as
        // listed, because file systems may tell case apart.
        std::string name = entry.name;
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
            entry.is_folder())
            dirs.push_back(root / entry.name);
    }
    // With several candidates there is no rule for choosing one, so two are refused just as none
    // is.
    if (dirs.size() != 1) {
        error = "pack root must contain exactly one *-texture-replacements directory";
        return false;
    }
    place.replacement_dir = dirs[0].lexically_normal();
    place.hashes_ini = root / "Hashes.ini";
    return true;
}

// Fills entries, counters and identity from the files found. On failure `pack` may be partly
// filled, and the caller drops it.
bool build_catalogue(HdTexturePack &pack, const PackPlace &place, std::string &error) {
    const std::unordered_map<u64, std::string> ini = parse_hashes_ini(place.hashes_ini);
    pack.hashes_ini_count = ini.size();

    std::vector<std::pair<fs::path, u64>> files;
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    if (!plat_dir_list(place.replacement_dir, entries, ec)) {
        error = plat_dir_no_memory(ec) ? "failed to scan replacement directory: out of memory"
                                       : "failed to scan replacement directory";
        return false;
    }
    for (const PlatDirEntry &entry : entries) {
        const std::optional<u64> key = parse_png_filename(entry.name);
        if (key && entry.is_file()) files.emplace_back((place.replacement_dir / entry.name).lexically_normal(), *key);
    }
    if (files.empty()) {
        error = "replacement directory has no numeric PNGs";
        return false;
    }
    // Paths compare by bytes here. Key texts are ASCII, so this is the same
    // order as comparing UTF-16 code units; of two spellings of one key the
    // first in this order gives the path.
    std::sort(files.begin(), files.end());
    for (const auto &[path, key] : files) {
        // Files are counted here and ambiguous keys below, each key once. Three files for one key
        // give png_count 3, one entry and ambiguous_count 1.
        ++pack.png_count;
        auto found = pack.entries.find(key);
        if (found != pack.entries.end()) {
            if (!found->second.ambiguous) ++pack.ambiguous_count;
            found->second.ambiguous = true;
            continue;
        }
        EntryRecord entry;
        entry.texture_crc = u32(key >> 32);
        entry.palette_hash = u32(key);
        entry.path = path.string();
        auto value = ini.find(key);
        if (value != ini.end()) entry.ini_value = value->second;
        pack.entries.emplace(key, std::move(entry));
        pack.texture_hashes.insert(u32(key >> 32));
    }
    pack.identity = pack_identity(pack.entries);
    return true;
}

// Takes the root from the argument, or from the environment when that is null or empty. Returns
// null with `error` set, or throws; `hd_texture_pack_create` turns the exception into text.
HdTexturePack *create_pack(const char *root_arg, std::string &error) {
    std::string root_text = root_arg ? root_arg : "";
    if (root_text.empty()) {
        const char *env = std::getenv("VEXILCAST_HD_TEXTURE_ROOT");
        root_text = env ? env : "";
    }
    if (root_text.empty()) {
        error = "HD asset root is unset (VEXILCAST_HD_TEXTURE_ROOT)";
        return nullptr;
    }
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec).lexically_normal();
    // "pack/" and "pack/." name the folder itself; its parent holds the
    // shared Hashes.ini.
    if (!ec && root.filename().empty() && root != root.root_path()) root = root.parent_path();
    if (ec || !directory_at(root)) {
        error = "HD asset root is not a directory";
        return nullptr;
    }
    PackPlace place;
    if (!find_pack(root, place, error)) return nullptr;

    // Held by a unique_ptr until the catalogue is complete, so a failure or an exception on the
    // way frees it.
    auto pack = std::make_unique<HdTexturePack>();
    pack->root = root.string();
    pack->replacement_dir = place.replacement_dir.lexically_normal().string();
    if (!build_catalogue(*pack, place, error)) return nullptr;
    return pack.release();
}

// ---- tracking ---------------------------------------------------------------

bool overlaps(const Rect &a, const Rect &b) {
    // Empty rectangles overlap nothing, and rectangles that only share an edge do not overlap
    // either.
    return a.width && a.height && b.width && b.height && a.x < b.x + b.width && b.x < a.x + a.width &&
           a.y < b.y + b.height && b.y < a.y + a.height;
}

Rect rect_of(const Fragment &f) { return {f.x, f.y, f.width, f.height}; }

Rect bounding(const Rect &a, const Rect &b) {
    // An empty `a` gives `b`, so a fold can start from a default Rect. Only `a` is tested: `b` has
    // to have an area, or its corner would stretch the result.
    if (!a.width || !a.height) return b;
    const u32 x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

Rect fragments_bounds(const std::vector<Fragment> &fragments) {
    Rect bounds;
    for (const Fragment &f : fragments) bounds = bounding(bounds, rect_of(f));
    return bounds;
}

// At most four pieces: the rectangle, then what wraps right, down, and both.
int physical_fragments(u32 x, u32 y, u32 w, u32 h, Fragment out[4]) {
    // The size limits mean each axis wraps at most once. For x 1000 and width 100, w0 is 24: the
    // first piece covers columns 1000 to 1023, the second covers 0 to 75 with src_x 24.
    if (w < 1 || w > kVramW || h < 1 || h > kVramH) return 0;
    const u32 x0 = x % kVramW, y0 = y % kVramH;
    const u32 w0 = std::min(w, kVramW - x0), h0 = std::min(h, kVramH - y0);
    int n = 0;
    out[n++] = {x0, y0, w0, h0, 0, 0};
    if (w > w0) out[n++] = {0, y0, w - w0, h0, w0, 0};
    if (h > h0) out[n++] = {x0, 0, w0, h - h0, 0, h0};
    if (w > w0 && h > h0) out[n++] = {0, 0, w - w0, h - h0, w0, h0};
    return n;
}

int physical_rects(u32 x, u32 y, u32 w, u32 h, Rect out[4]) {
    Fragment pieces[4];
    const int n = physical_fragments(x, y, w, h, pieces);
    for (int i = 0; i < n; ++i) out[i] = rect_of(pieces[i]);
    return n;
}

// Appends what is left of `f` once `r` is cut out of it.
void subtract_fragment(const Fragment &f, const Rect &r, std::vector<Fragment> &out) {
    // No overlap, so the fragment is kept whole. A fragment that lies entirely inside `r` reaches
    // none of the pushes below and vanishes.
    if (f.x >= r.x + r.width || r.x >= f.x + f.width || f.y >= r.y + r.height || r.y >= f.y + f.height) {
        out.push_back(f);
        return;
    }
    // Full-width bands above and below the cut, then the parts left and right of it, so the pieces
    // never overlap. Cutting 2x2 at (4,4) from 10x10 at (0,0) leaves 10x4, 10x4, 4x2 and 4x2: 96
    // of 100 words. Each source offset moves with its piece.
    const u32 top = std::max(f.y, r.y), bottom = std::min(f.y + f.height, r.y + r.height);
    const u32 left = std::max(f.x, r.x), right = std::min(f.x + f.width, r.x + r.width);
    if (top > f.y) out.push_back({f.x, f.y, f.width, top - f.y, f.src_x, f.src_y});
    if (f.y + f.height > bottom)
        out.push_back({f.x, bottom, f.width, f.y + f.height - bottom, f.src_x, f.src_y + bottom - f.y});
    if (left > f.x) out.push_back({f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + top - f.y});
    if (f.x + f.width > right)
        out.push_back({right, top, f.x + f.width - right, bottom - top, f.src_x + right - f.x, f.src_y + top - f.y});
}

// Visits the cells that `r` touches: x 30 with width 4 ends at column 33 and so touches cell
// columns 0 and 1. `r` must not be empty, because the unsigned "- 1" would wrap to a huge value at
// x 0 and select the whole row; callers check first.
template <typename Visit>
void for_each_cell(const Rect &r, Visit visit) {
    const u32 row_last = std::min((r.y + r.height - 1) / kCellSize, kCellRows - 1);
    const u32 col_last = std::min((r.x + r.width - 1) / kCellSize, kCellCols - 1);
    for (u32 row = r.y / kCellSize; row <= row_last; ++row)
        for (u32 col = r.x / kCellSize; col <= col_last; ++col) visit(u16(col + row * kCellCols));
}

// Works from the bounds, not the fragments, so a cell may list an upload that has nothing in it.
// Whoever collects from the grid has to test the fragments afterwards.
void register_cells(HdTexturePack &pack, Upload &upload) {
    for_each_cell(upload.bounds, [&](u16 cell) {
        pack.cells[cell].push_back(upload.serial);
        upload.cells.push_back(cell);
    });
}

bool indexable(const Upload &upload) {
    return !upload.fragments.empty() && upload.bounds.width && upload.bounds.height;
}

void upload_index_add(HdTexturePack &pack, std::size_t index) {
    Upload &upload = pack.uploads[index];
    if (!indexable(upload)) return;
    pack.upload_by_serial.set(upload.serial, index);
    register_cells(pack, upload);
}

void upload_index_remove(HdTexturePack &pack, Upload &upload) {
    // Needs the cells as registered; `invalidate` has already shrunk the bounds by the time it
    // gets here.
    for (u16 cell : upload.cells) std::erase(pack.cells[cell], upload.serial);
    upload.cells.clear();
    pack.upload_by_serial.erase(upload.serial);
}

// Empties grid and serial list but leaves the uploads and `tracked_bounds`, which the callers
// reset themselves.
void upload_index_clear(HdTexturePack &pack) {
    for (auto &cell : pack.cells) cell.clear();
    pack.upload_by_serial.sorted.clear();
    for (Upload &upload : pack.uploads) upload.cells.clear();
}

// Registers every upload in list order, as adding them one by one would.
void upload_index_rebuild(HdTexturePack &pack) {
    upload_index_clear(pack);
    pack.tracked_bounds = {};
    auto &sorted = pack.upload_by_serial.sorted;
    for (std::size_t i = 0; i < pack.uploads.size(); ++i) {
        Upload &upload = pack.uploads[i];
        if (indexable(upload)) {
            sorted.emplace_back(upload.serial, i);
            register_cells(pack, upload);
        }
        pack.tracked_bounds = bounding(pack.tracked_bounds, upload.bounds);
    }
    // Recorded uploads come in serial order; a loaded state may not.
    if (!std::is_sorted(sorted.begin(), sorted.end())) std::sort(sorted.begin(), sorted.end());
}

// Gathers the serials of uploads that may touch the rectangles: ascending, and without the repeats
// that come from an upload being listed in several cells. A superset, to be tested exactly by the
// caller.
void upload_index_collect(const HdTexturePack &pack, const Rect *rects, int count, std::vector<u64> &serials) {
    serials.clear();
    for (int i = 0; i < count; ++i) {
        if (!rects[i].width || !rects[i].height) continue;
        for_each_cell(rects[i], [&](u16 cell) {
            serials.insert(serials.end(), pack.cells[cell].begin(), pack.cells[cell].end());
        });
    }
    std::sort(serials.begin(), serials.end());
    serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
}

// The pointer goes into the upload list and is good only until that list changes.
const Upload *find_upload(const HdTexturePack &pack, u64 serial) {
    const std::size_t *found = pack.upload_by_serial.find(serial);
    return found ? &pack.uploads[*found] : nullptr;
}

// Removes an overwritten rectangle from all tracked uploads. Partly hit uploads keep their
// remaining fragments and their checksum; those left with nothing are dropped at the end.
void invalidate(HdTexturePack &pack, u32 x, u32 y, u32 w, u32 h) {
    if (w < 1 || w > kVramW || h < 1 || h > kVramH) return;
    if (!pack.tracked_bounds.width || !pack.tracked_bounds.height) return;
    // Added in 64 bits because `x` may be any 32-bit value. A wrapping rectangle skips the quick
    // test, since its raw coordinates do not say where its pieces land.
    const bool wraps = u64(x) + w > kVramW || u64(y) + h > kVramH;
    if (!wraps && !overlaps({x, y, w, h}, pack.tracked_bounds)) return;
    Rect rects[4];
    const int n = physical_rects(x, y, w, h, rects);
    std::vector<u64> serials;
    upload_index_collect(pack, rects, n, serials);
    bool emptied = false;
    std::vector<Fragment> kept;
    for (u64 serial : serials) {
        const std::size_t *found = pack.upload_by_serial.find(serial);
        if (!found) continue;
        // List positions hold through this loop because nothing is erased until it has finished.
        const std::size_t index = *found;
        Upload &upload = pack.uploads[index];
        bool cut = false;
        for (int i = 0; i < n; ++i) {
            if (!overlaps(rects[i], upload.bounds)) continue;
            kept.clear();
            for (const Fragment &f : upload.fragments) subtract_fragment(f, rects[i], kept);
            upload.fragments.swap(kept);
            // Recomputed after each piece so that the next one of a wrapped rectangle is tested
            // against what is really left.
            upload.bounds = fragments_bounds(upload.fragments);
            cut = true;
        }
        if (!cut) continue;
        // Taken out and added again, so that cells the smaller bounds no longer touch stop listing
        // the upload.
        upload_index_remove(pack, upload);
        if (upload.fragments.empty())
            emptied = true;
        else
            upload_index_add(pack, index);
    }
    if (!emptied) return;
    // Erasing shifts the positions stored in the serial index, so it has to be rebuilt as a whole.
    std::erase_if(pack.uploads, [](const Upload &upload) { return upload.fragments.empty(); });
    upload_index_rebuild(pack);
}

// Records one transfer and returns its checksum. The caller has checked that the sizes are in
// range and that `words` holds w * h values.
u32 track_upload(HdTexturePack &pack, int x, int y, u32 w, u32 h, const u16 *words) {
    const u32 crc = crc32_words(words, u64(w) * h);
    // C++ remainders keep the sign, so the size is added back before a second remainder: x -16
    // becomes 1008.
    const u32 x0 = u32(((x % int(kVramW)) + int(kVramW)) % int(kVramW));
    const u32 y0 = u32(((y % int(kVramH)) + int(kVramH)) % int(kVramH));
    // Has to come before the new upload is listed: it clears the area of older claims, and
    // afterwards it would cut the new upload itself.
    invalidate(pack, x0, y0, w, h);
    Upload upload;
    upload.serial = pack.next_serial++;
    upload.crc = crc;
    upload.width = u16(w);
    upload.height = u16(h);
    Fragment pieces[4];
    upload.fragments.assign(pieces, pieces + physical_fragments(x0, y0, w, h, pieces));
    upload.bounds = fragments_bounds(upload.fragments);
    pack.uploads.push_back(std::move(upload));
    upload_index_rebuild(pack);
    return crc;
}

// ---- matching ---------------------------------------------------------------

bool covered(const Rect &rect, const std::vector<Fragment> &fragments, std::vector<Fragment> &left,
             std::vector<Fragment> &next) {
    // Starts with the whole rectangle and subtracts fragment after fragment; it is covered once
    // nothing remains. `left` and `next` are scratch buffers that the caller reuses to save
    // allocations.
    left.assign(1, Fragment{rect.x, rect.y, rect.width, rect.height, 0, 0});
    for (const Fragment &f : fragments) {
        next.clear();
        for (const Fragment &piece : left) subtract_fragment(piece, rect_of(f), next);
        left.swap(next);
        if (left.empty()) return true;
    }
    return false;
}

bool contains(const Fragment &f, u32 x, u32 y) {
    return f.x <= x && x < f.x + f.width && f.y <= y && y < f.y + f.height;
}

// Returns -1 for an unusable query, 0 for no replacement, 1 for a single match and 2 when the
// choice is not unique. `out` is written only for 1.
int match(const HdTexturePack &pack, const HdTextureDrawQuery &query, HdTextureMatch *out) {
    if (query.mode > 2 || !query.vram || query.vram_words < HD_TEXTURE_VRAM_WORDS) return -1;
    // Texels per VRAM word; u coordinates are divided by it to get word columns.
    const u32 t = query.mode == 0 ? 4 : query.mode == 1 ? 2 : 1;
    struct Range {
        u32 first, last;
    };
    Range u_ranges[2], v_ranges[2];
    // A maximum below the minimum means the range runs past 255 and on from 0. u 240 to 15 becomes
    // 240..255 and 0..15, which in mode 0 are word columns 60..63 and 0..3 of the page.
    const int u_count = query.u_max < query.u_min ? 2 : 1;
    const int v_count = query.v_max < query.v_min ? 2 : 1;
    u_ranges[0] = {query.u_min, u_count == 2 ? 255u : query.u_max};
    u_ranges[1] = {0, query.u_max};
    v_ranges[0] = {query.v_min, v_count == 2 ? 255u : query.v_max};
    v_ranges[1] = {0, query.v_max};

    // Enough for two u ranges times two v ranges, each split into up to four pieces by wrapping in
    // VRAM.
    Rect sampled[16];
    int sampled_count = 0;
    for (int v = 0; v < v_count; ++v)
        for (int u = 0; u < u_count; ++u) {
            const u32 first = u_ranges[u].first / t, last = u_ranges[u].last / t;
            sampled_count += physical_rects(query.page_x + first, query.page_y + v_ranges[v].first, last - first + 1,
                                            v_ranges[v].last - v_ranges[v].first + 1, sampled + sampled_count);
        }

    // Mode 2 reads colours directly, so its keys carry palette 0 and the "index" fallback below is
    // not tried.
    const u32 palette = query.mode == 2 ? 0 : clut_crc(query.vram, query.clut_x, query.clut_y, query.mode);
    std::vector<u64> serials;
    upload_index_collect(pack, sampled, sampled_count, serials);

    const EntryRecord *accepted_entry = nullptr;
    const Upload *accepted_upload = nullptr;
    std::vector<Fragment> left, next;
    for (u64 serial : serials) {
        const Upload *upload = find_upload(pack, serial);
        if (!upload) continue;
        auto entry = pack.entries.find(u64(upload->crc) << 32 | palette);
        if (entry == pack.entries.end() && query.mode != 2)
            entry = pack.entries.find(u64(upload->crc) << 32 | kIndexPalette);
        if (entry == pack.entries.end()) continue;
        bool all = true;
        // A single upload must cover every sampled rectangle; neighbouring uploads are not
        // combined.
        for (int i = 0; i < sampled_count && all; ++i) all = covered(sampled[i], upload->fragments, left, next);
        if (!all) continue;
        // Reached only by uploads that cover the draw, so an ambiguous key elsewhere on the page
        // does no harm. A second qualifying upload also ends the search, even if both lead to the
        // same entry.
        if (entry->second.ambiguous || accepted_entry) return 2;
        accepted_entry = &entry->second;
        accepted_upload = upload;
    }
    if (!accepted_entry) return 0;
    if (out) {
        out->texture_crc = accepted_entry->texture_crc;
        out->palette_hash = accepted_entry->palette_hash;
        // Borrowed from the catalogue; good until the pack is destroyed.
        out->path = accepted_entry->path.c_str();
        out->ini_value = accepted_entry->ini_value.c_str();
        out->serial = accepted_upload->serial;
        out->width = accepted_upload->width;
        out->height = accepted_upload->height;
        // The VRAM word under (u_min, v_min). Its place in the uploaded image becomes the offset,
        // in words: page_x 640 and u_min 32 in mode 0 give column 648, which is offset 8 in a
        // fragment at x 640 with src_x 0.
        const u32 n = (query.page_x + query.u_min / t) % kVramW, p = (query.page_y + query.v_min) % kVramH;
        for (const Fragment &f : accepted_upload->fragments)
            if (contains(f, n, p)) {
                out->offset_x = u16(n - f.x + f.src_x);
                out->offset_y = u16(p - f.y + f.src_y);
                break;
            }
    }
    return 1;
}

// ---- tracking-state blob ----------------------------------------------------

void append_u16_le(std::vector<u8> &out, u16 value) {
    out.push_back(u8(value));
    out.push_back(u8(value >> 8));
}

void append_u32_le(std::vector<u8> &out, u32 value) {
    append_u16_le(out, u16(value));
    append_u16_le(out, u16(value >> 16));
}

void append_u64_le(std::vector<u8> &out, u64 value) {
    append_u32_le(out, u32(value));
    append_u32_le(out, u32(value >> 32));
}

// The unread part of a blob. The take functions check the remaining length first and return false
// without moving when it is too short.
struct Cursor {
    const u8 *at;
    const u8 *end;
};

bool take_u16_le(Cursor &c, u16 &value) {
    if (c.end - c.at < 2) return false;
    value = u16(c.at[0] | c.at[1] << 8);
    c.at += 2;
    return true;
}

bool take_u32_le(Cursor &c, u32 &value) {
    u16 low, high;
    if (c.end - c.at < 4 || !take_u16_le(c, low) || !take_u16_le(c, high)) return false;
    value = u32(low) | u32(high) << 16;
    return true;
}

bool take_u64_le(Cursor &c, u64 &value) {
    u32 low, high;
    if (c.end - c.at < 8 || !take_u32_le(c, low) || !take_u32_le(c, high)) return false;
    value = u64(low) | u64(high) << 32;
    return true;
}

// Demands an area, and that the fragment lies inside VRAM and inside its upload's image. Each
// position is tested before it is subtracted from the limit, so no subtraction goes below zero and
// no sum can overflow.
bool fragment_fits(const Fragment &f, u32 upload_w, u32 upload_h) {
    return f.width && f.height && f.x < kVramW && f.y < kVramH && f.width <= kVramW - f.x && f.height <= kVramH - f.y &&
           f.src_x < upload_w && f.src_y < upload_h && f.width <= upload_w - f.src_x && f.height <= upload_h - f.src_y;
}

// The words that one record's fragments cover so far: a pairwise test
// would take minutes over a record of many small fragments.
struct TakenWords {
    // 16 words for each of 512 rows, 64 KiB, allocated at the first claim and reused for later
    // records.
    std::vector<u64> bits;  // 1024 bits per row

    static u64 span_mask(u32 first, u32 end) {  // bits first..end-1 of one 64-bit word
        // Shifting a 64-bit value by 64 is undefined, so a span that reaches the word's end gets
        // its own case. first 4 and end 8 give 0xF0.
        const u64 upper = end >= 64 ? ~0ull : (1ull << end) - 1;
        return upper & ~((1ull << first) - 1);
    }
    // Splits each row of the fragment at 64-bit word borders and stops when `visit` returns false.
    // x 60 with width 10 visits bits 60 to 63 of one word and bits 0 to 5 of the next.
    template <typename Visit>
    static bool each_word(const Fragment &f, Visit visit) {
        for (u32 row = f.y; row < f.y + f.height; ++row)
            for (u32 col = f.x; col < f.x + f.width;) {
                const u32 end = std::min(f.x + f.width, (col / 64 + 1) * 64);
                if (!visit(std::size_t(row) * 16 + col / 64, span_mask(col % 64, end - col / 64 * 64))) return false;
                col = end;
            }
        return true;
    }
    // False if any word of the fragment is already taken. Bits set before the clash was found stay
    // set, which does not matter because the parse ends there.
    bool claim(const Fragment &f) {
        if (bits.empty()) bits.assign(kVramH * kVramW / 64, 0);
        return each_word(f, [&](std::size_t at, u64 mask) {
            if (bits[at] & mask) return false;
            bits[at] |= mask;
            return true;
        });
    }
    // Clears exactly what the record claimed; a failed record ends the parse.
    void release(const std::vector<Fragment> &fragments) {
        for (const Fragment &f : fragments)
            each_word(f, [&](std::size_t at, u64 mask) {
                bits[at] &= ~mask;
                return true;
            });
    }
};

// Validates the blob; fills `uploads` and `next_serial` when asked.
bool parse_tracking_state(const u8 *data, u64 len, std::vector<Upload> *uploads, u64 *next_serial) {
    // Accepts a blob only as a whole: the outputs are written after the last check, so a rejected
    // blob leaves them as they were.
    if (!data || len < kBlobHeader || len > kMaxBlobBytes) return false;
    if (std::memcmp(data, "HDT1", 4) != 0) return false;
    Cursor c{data + 4, data + len};
    u32 version, count, reserved;
    u64 next;
    if (!take_u32_le(c, version) || version != 1 || !take_u64_le(c, next) || next == 0 || !take_u32_le(c, count) ||
        !take_u32_le(c, reserved) || reserved != 0 || count > kMaxUploads)
        return false;
    std::vector<Upload> parsed;
    parsed.reserve(count);
    std::unordered_set<u64> serials;
    TakenWords taken;
    u64 fragments_total = 0, largest = 0;
    for (u32 i = 0; i < count; ++i) {
        Upload upload;
        u16 width, height;
        u32 fragments;
        if (!take_u64_le(c, upload.serial) || !take_u32_le(c, upload.crc) || !take_u16_le(c, width) ||
            !take_u16_le(c, height) || !take_u32_le(c, fragments))
            return false;
        if (upload.serial == 0 || width < 1 || width > kVramW || height < 1 || height > kVramH || fragments < 1)
            return false;
        fragments_total += fragments;
        // Checked before the reserve below, so a made-up count cannot cause a large allocation. It
        // also guarantees the bytes for all fragments, which is why the reads in the loop ignore
        // their result.
        if (fragments_total > kMaxFragments || u64(c.end - c.at) < u64(fragments) * kBlobFragment) return false;
        upload.width = width;
        upload.height = height;
        upload.fragments.reserve(fragments);
        for (u32 k = 0; k < fragments; ++k) {
            u16 v[6];
            for (u16 &value : v) take_u16_le(c, value);
            const Fragment f{v[0], v[1], v[2], v[3], v[4], v[5]};
            // A lone fragment has nothing to overlap with and skips the bitmap.
            if (!fragment_fits(f, width, height) || (fragments > 1 && !taken.claim(f))) return false;
            upload.fragments.push_back(f);
        }
        // Overlap is tested within one record, not between records, so the bitmap is emptied
        // before the next.
        if (fragments > 1) taken.release(upload.fragments);
        // The serial index holds one position per serial, so a repeated serial is refused.
        if (!serials.insert(upload.serial).second) return false;
        largest = std::max(largest, upload.serial);
        upload.bounds = fragments_bounds(upload.fragments);
        if (uploads) parsed.push_back(std::move(upload));
    }
    // Bytes left over are an error. Serials must lie below the next one to be given out, or a
    // later upload could repeat one of them.
    if (c.at != c.end || largest >= next) return false;
    if (uploads) *uploads = std::move(parsed);
    if (next_serial) *next_serial = next;
    return true;
}

// Applies the same size and count limits as the parser before it writes anything. A null pack
// saves as an empty state: a 24-byte header with next serial 1.
bool save_tracking_state(const HdTexturePack *pack, std::vector<u8> &blob) {
    const u64 next = pack ? pack->next_serial : 1;
    const std::size_t count = pack ? pack->uploads.size() : 0;
    if (next == 0 || count > kMaxUploads) return false;
    u64 fragments_total = 0, size = kBlobHeader;
    for (std::size_t i = 0; i < count; ++i) {
        const Upload &upload = pack->uploads[i];
        if (upload.serial == 0 || upload.serial >= next || upload.width < 1 || upload.width > kVramW ||
            upload.height < 1 || upload.height > kVramH || upload.fragments.empty())
            return false;
        fragments_total += upload.fragments.size();
        if (fragments_total > kMaxFragments) return false;
        for (const Fragment &f : upload.fragments)
            if (!fragment_fits(f, upload.width, upload.height)) return false;
        size += kBlobRecord + kBlobFragment * upload.fragments.size();
    }
    if (size > kMaxBlobBytes) return false;
    blob.reserve(size);
    for (char c : std::string_view("HDT1")) blob.push_back(u8(c));
    // These two halves form the 32-bit version 1 that the parser reads.
    append_u16_le(blob, 1);
    append_u16_le(blob, 0);
    append_u64_le(blob, next);
    append_u32_le(blob, u32(count));
    append_u32_le(blob, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const Upload &upload = pack->uploads[i];
        append_u64_le(blob, upload.serial);
        append_u32_le(blob, upload.crc);
        append_u16_le(blob, upload.width);
        append_u16_le(blob, upload.height);
        append_u32_le(blob, u32(upload.fragments.size()));
        for (const Fragment &f : upload.fragments)
            for (u32 value : {f.x, f.y, f.width, f.height, f.src_x, f.src_y}) append_u16_le(blob, u16(value));
    }
    return true;
}

}  // namespace
}  // namespace hd_pack

namespace hd_pack {
namespace {

// Must keep the layout of `parse_key_text`: texture in the upper half, palette in the lower.
u64 texture_key(u32 texture_crc, u32 palette_hash) { return u64(texture_crc) << 32 | palette_hash; }

// Stops at destruction even with keys still queued.
void decode_worker(HdTexturePack *pack) {
    plat_thread_below_normal();
    std::unique_lock<std::mutex> lock(pack->decode_mutex);
    for (;;) {
        // The condition is tested before sleeping too, so a request queued before the thread got
        // here is not lost.
        pack->decode_wake.wait(lock, [&] { return pack->stop || !pack->decode.queue.empty(); });
        if (pack->stop) return;
        texture_cache::decode_next(pack->decode, lock);
    }
}

}  // namespace
}  // namespace hd_pack

// ---- interface ------------------------------------------------------------

int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_crc, u32 palette_hash) {
    if (!pack) return -1;
    const u64 key = hd_pack::texture_key(texture_crc, palette_hash);
    const auto entry = pack->entries.find(key);
    // An ambiguous key has no single file to decode and is refused like an unknown one.
    if (entry == pack->entries.end() || entry->second.ambiguous) return -1;
    // A thread that cannot be started throws, which refuses the request.
    return texture_cache::request_and_wake(pack->decode, pack->decode_mutex, pack->decode_wake, key, entry->second.path,
                                           [&] {
                                               // Starts the worker on first need. The flag is set
                                               // only after the thread exists, so a failed start
                                               // leaves it clear and another attempt remains
                                               // possible.
                                               if (!pack->worker_started) {
                                                   try {
                                                       pack->decode_thread = std::thread(hd_pack::decode_worker, pack);
                                                   } catch (const std::exception &failure) {
                                                       plat_thread_say_not_started(
                                                           "the HD texture pack's decoder", plat_thread_start_failure(failure),
                                                           "the original textures are drawn; the game goes on");
                                                       throw;
                                                   }
                                                   pack->worker_started = true;
                                               }
                                               return true;
                                           });
}

int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_crc, u32 palette_hash, HdTexturePixels *out) {
    if (!out) return -1;
    *out = HdTexturePixels{};
    if (!pack) return -1;
    std::lock_guard<std::mutex> guard(pack->decode_mutex);
    // The cast below relies on both structs having the same layout, and this checks only their
    // size. Fields have to be changed in both types together.
    static_assert(sizeof(HdTexturePixels) == sizeof(texture_cache::Pixels));
    return pack->decode.acquire(hd_pack::texture_key(texture_crc, palette_hash),
                                reinterpret_cast<texture_cache::Pixels *>(out));
}

void hd_texture_pixels_release(HdTexturePixels *handle) {
    texture_cache::release(reinterpret_cast<texture_cache::Pixels *>(handle));
}

void hd_texture_pack_set_decode_budget(HdTexturePack *pack, u64 bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> guard(pack->decode_mutex);
    pack->decode.set_budget(bytes);
}

int hd_texture_pack_preload(HdTexturePack *pack, u64 cap, unsigned threads, TexturePreloadStats *stats) {
    if (stats) *stats = TexturePreloadStats{};
    if (!pack) return -1;
    std::vector<texture_cache::Candidate> candidates;
    try {
        candidates.reserve(pack->entries.size());
        // Read without the mutex because the catalogue does not change after creation. Ambiguous
        // keys are left out, as they are for single requests.
        for (const auto &[key, entry] : pack->entries)
            if (!entry.ambiguous) candidates.push_back(texture_cache::Candidate{key, entry.path});
    } catch (...) {
        return -1;
    }
    return texture_cache::preload(pack->decode, pack->decode_mutex, candidates, cap, threads, stats);
}

// Judges a folder by names alone, without opening anything: a Hashes.ini in it or in its parent,
// or a name with the pack suffix.
int hd_texture_pack_claims_folder(const char *root) {
    if (!root || !*root) return 0;
    const fs::path folder(root);
    std::error_code ec;
    // Looks at the link itself rather than its target, so a link that leads nowhere still counts
    // as present.
    const auto exists = [&](const fs::path &path) { return fs::exists(fs::symlink_status(path, ec)); };
    if (exists(folder / "Hashes.ini")) return 1;
    // Trailing separators are removed first: the parent of "a/b/" is "a/b", the folder itself,
    // while the parent of "a/b" is "a".
    fs::path trimmed = folder;
    while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
    if (trimmed.has_parent_path() && exists(trimmed.parent_path() / "Hashes.ini")) return 1;
    constexpr std::string_view kSuffix = "-texture-replacements";
    const std::string name = folder.filename().string();
    return name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0
               ? 1
               : 0;
}

int hd_texture_pack_parse_name(const char *name, u64 *key) {
    if (key) *key = 0;
    if (!name) return 0;
    const std::optional<u64> parsed = hd_pack::parse_png_filename(name);
    if (!parsed) return 0;
    if (key) *key = *parsed;
    return 1;
}

int hd_texture_pack_create(const char *root, HdTexturePack **out, char *err, std::size_t cap) {
    // Cleared before anything else, so the message is empty after success.
    hd_pack::set_error(err, cap, "");
    if (!out) {
        hd_pack::set_error(err, cap, "out_pack is null");
        return 0;
    }
    *out = nullptr;
    std::string error;
    try {
        *out = hd_pack::create_pack(root, error);
    } catch (const std::exception &e) {
        // Exceptions stop here, so callers see either a pack or a null pointer with a reason.
        error = e.what();
    }
    if (*out) return 1;
    hd_pack::set_error(err, cap, error);
    return 0;
}

// The destructor waits for the worker, so this can block while an image is being decoded. Texts
// handed out by info, lookup and match calls end with the pack.
void hd_texture_pack_destroy(HdTexturePack *pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack *pack, HdTexturePackInfo *info) {
    if (!info) return;
    *info = {};
    if (!pack) return;
    info->root = pack->root.c_str();
    info->replacement_dir = pack->replacement_dir.c_str();
    info->png_files = pack->png_count;
    // Entries count each key once, ambiguous ones included. Three files, two of them sharing a
    // key, give 3 files, 1 ambiguous and 1 usable replacement.
    info->replacements = pack->entries.size() - pack->ambiguous_count;
    info->ambiguous = pack->ambiguous_count;
    info->ini_entries = pack->hashes_ini_count;
}

u32 hd_texture_pack_identity(const HdTexturePack *pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_has_texture(const HdTexturePack *pack, u32 crc) {
    return pack && pack->texture_hashes.count(crc) ? 1 : 0;
}

// Finds the exact key only, without the "index" fallback that matching uses. Returns 1 with `out`
// filled, 0 for an unknown key, 2 for an ambiguous one and -1 without a pack.
int hd_texture_pack_lookup(const HdTexturePack *pack, u32 texture_crc, u32 palette_hash, HdTextureLookup *out) {
    if (out) *out = {};
    if (!pack) return -1;
    auto found = pack->entries.find(u64(texture_crc) << 32 | palette_hash);
    if (found == pack->entries.end()) return 0;
    if (found->second.ambiguous) return 2;
    if (out) *out = {texture_crc, palette_hash, found->second.path.c_str(), found->second.ini_value.c_str()};
    return 1;
}

u32 hd_texture_crc32_words_le(const u16 *words, u64 count) {
    if (!words || count == 0) return 0;
    return hd_pack::crc32_words(words, count);
}

u32 hd_texture_hash_clut(const u16 *vram, u64 vram_words, u32 clut_x, u32 clut_y, u32 mode) {
    // Only modes 0 and 1 use a palette; 0 is returned for the others and for a VRAM buffer that is
    // too small.
    if (!vram || vram_words < HD_TEXTURE_VRAM_WORDS || mode > 1) return 0;
    return hd_pack::clut_crc(vram, clut_x, clut_y, mode);
}

int hd_texture_pack_track_upload(HdTexturePack *pack, int x, int y, unsigned w, unsigned h, const u16 *words, u64 count,
                                 u32 *out_crc) {
    if (out_crc) *out_crc = 0;
    // Only the low 16 bits of the sizes count, so the range check that follows sees the reduced
    // values. A size of 0 is refused.
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (!pack || !words || h < 1 || h > 512 || w < 1 || w > 1024 || count < u64(w) * h) return 0;
    const u32 crc = hd_pack::track_upload(*pack, x, y, w, h, words);
    if (out_crc) *out_crc = crc;
    return 1;
}

void hd_texture_pack_invalidate(HdTexturePack *pack, unsigned x, unsigned y, unsigned w, unsigned h) {
    if (pack) hd_pack::invalidate(*pack, x, y, w & 0xFFFF, h & 0xFFFF);
}

void hd_texture_pack_reset_tracking(HdTexturePack *pack) {
    if (!pack) return;
    pack->uploads.clear();
    // `next_serial` is left alone, so serials are not given out again after a reset.
    hd_pack::upload_index_clear(*pack);
    pack->tracked_bounds = {};
}

u64 hd_texture_pack_tracking_upload_count(const HdTexturePack *pack) { return pack ? pack->uploads.size() : 0; }

// Writes the uploads that have a fragment over the given VRAM word, last in the list first, as
// JSON objects separated by commas without enclosing brackets. Returns how many were written.
int hd_texture_pack_debug_uploads_at(const HdTexturePack *pack, unsigned x, unsigned y, char *out, std::size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = '\0';
    if (!pack) return 0;
    std::size_t used = 0;
    int written = 0;
    for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
        const hd_pack::Upload &upload = *it;
        auto f = std::find_if(upload.fragments.begin(), upload.fragments.end(),
                              [&](const hd_pack::Fragment &piece) { return hd_pack::contains(piece, x, y); });
        if (f == upload.fragments.end()) continue;
        const std::string object = fmt::format(
            "{}{{\"serial\":{},\"hash\":\"{:08x}\",\"w\":{},\"h\":{},\"rect\":[{},{},{},{}],\"src\":[{},{}],"
            "\"in_pack\":{}}}",
            written ? "," : "", upload.serial, upload.crc, upload.width, upload.height, f->x, f->y, f->width, f->height,
            f->src_x, f->src_y, pack->texture_hashes.count(upload.crc) ? 1 : 0);
        // Keeps room for the terminator and stops before an object that would not fit, so the text
        // never ends inside one.
        if (used + object.size() + 1 > cap) break;
        std::memcpy(out + used, object.data(), object.size() + 1);
        used += object.size();
        ++written;
    }
    return written;
}

int hd_texture_pack_match(const HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *out) {
    if (out) *out = {};
    if (!pack || !query) return -1;
    return hd_pack::match(*pack, *query, out);
}

int hd_texture_pack_match_draw(const HdTexturePack *pack, u32 texpage, u32 clut_x, u32 clut_y, u32 u_min, u32 u_max,
                               u32 v_min, u32 v_max, const u16 *vram, u64 vram_words, HdTextureMatch *out) {
    if (out) *out = {};
    HdTextureDrawQuery query{};
    query.mode = u8((texpage >> 7) & 3);
    if (query.mode == 3) return -1;
    query.page_x = u16((texpage & 0xF) * 64);
    query.page_y = texpage & 0x10 ? 256 : 0;
    query.u_min = u8(u_min);
    query.u_max = u8(u_max);
    query.v_min = u8(v_min);
    query.v_max = u8(v_max);
    query.clut_x = u16(clut_x);
    query.clut_y = u16(clut_y);
    query.vram = vram;
    query.vram_words = vram_words;
    return hd_texture_pack_match(pack, &query, out);
}

int hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **out, u64 *out_len) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    try {
        // Allocation failures while building the blob are caught below and reported as 0, with the
        // outputs already cleared.
        std::vector<u8> blob;
        return hd_pack::save_tracking_state(pack, blob) ? texture_pack_blob_out(blob, out, out_len) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const u8 *data, u64 len) {
    try {
        return hd_pack::parse_tracking_state(data, len, nullptr, nullptr) ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *data, u64 len) {
    try {
        // Without a pack the blob is only validated, and the result says whether it would have
        // been accepted.
        if (!pack) return hd_pack::parse_tracking_state(data, len, nullptr, nullptr) ? 1 : 0;
        std::vector<hd_pack::Upload> uploads;
        u64 next = 0;
        // Parsed into locals, so a rejected blob leaves the current tracking untouched.
        if (!hd_pack::parse_tracking_state(data, len, &uploads, &next)) return 0;
        pack->uploads = std::move(uploads);
        pack->next_serial = next;
        // The grid and the serial index still describe the old list and must be rebuilt before the
        // next match or invalidation.
        hd_pack::upload_index_rebuild(*pack);
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}
