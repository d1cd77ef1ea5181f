// Preparing a resident pack: a cached pack file made for exactly this
// request and mod plan is reused while it still fits the disc layout;
// otherwise the pack is built and cached. One status record per title and
// format says how the last preparation went.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "config_paths.h"
#include "mod_resident.h"
#include "mod_runtime.h"
#include "mod_services.h"
#include "plat_dir.h"
#include "psx_sha256.h"

namespace fs = std::filesystem;

namespace VexilCastV4 {

namespace {

// Finds or makes the pack for a request. psx_resident_prepare validates the request, derives a
// file name from a hash of it and the mod plan's fingerprint, and takes that file if it loads and
// its extents match the disc; otherwise it builds the pack, publishes it and prunes older files. A
// cache that cannot be located or written costs the saved copy, not the pack. The shared record
// list owns the packs, so the pointers handed out are borrowed from it.
bool valid_title(const char *title) {
    // The title is a whole folder name by itself, so dots and separators are refused; ".." would
    // otherwise lead out of the cache root.
    return title != nullptr && *title != '\0' && std::strpbrk(title, "./:\\") == nullptr;
}

// The format becomes part of a file name. Dots are allowed here because a dash, the hash and the
// suffix always follow, so the name cannot be "." or "..".
bool valid_format(const char *format) {
    if (format == nullptr || *format == '\0') return false;
    for (const char *c = format; *c != '\0'; ++c) {
        const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        const bool digit = *c >= '0' && *c <= '9';
        if (!letter && !digit && *c != '_' && *c != '-' && *c != '.') return false;
    }
    return true;
}

bool valid_spec(const PSXResidentSpec *spec) {
    // The size is checked before the other fields are read: a caller with a smaller struct may not
    // have them.
    if (spec == nullptr || spec->size < sizeof(PSXResidentSpec)) return false;
    if (!valid_title(spec->title) || !valid_format(spec->format) || spec->files == nullptr || spec->file_count == 0 ||
        spec->stock_mode > 1)
        return false;
    for (std::uint32_t i = 0; i < spec->file_count; ++i) {
        const PSXResidentFileSpec &file = spec->files[i];
        if (file.path == nullptr || *file.path == '\0') return false;
        if (file.expected_sha256 != nullptr && std::strlen(file.expected_sha256) != 64) return false;
    }
    return true;
}

bool is_hex_lower(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Only "<format>-<32 hex>.pack": formats "a" and "a-b" keep their own files.
bool is_pack_of(const std::string &name, const std::string &format) {
    const std::string prefix = format + "-", suffix = ".pack";
    // With format "a" the length must be 2 + 32 + 5 = 39, so a file of format "a-b", 41 long, is
    // left out. The check also keeps the subtractions below from wrapping.
    if (name.size() != prefix.size() + 32 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return is_hex_lower(name.substr(prefix.size(), 32));
}

void counter(const char *name) { psx_mod_counter_add(name, 1); }

// Every request's file still starts where the pack says and has its size.
bool fits_disc(const PSXResidentPack &pack, const PSXResidentSpec &spec) {
    // Compares positions and sizes, not content. The pack must hold at least spec.file_count
    // files, which is why resident_load is given that count.
    for (std::uint32_t i = 0; i < spec.file_count; ++i) {
        std::uint32_t lba = 0, size = 0;
        if (psx_mod_disc_file_extent(spec.files[i].path, &lba, &size) == 0) return false;
        if (lba != pack.files[i].lba || size != pack.files[i].size) return false;
    }
    return true;
}

}  // namespace

// Built on first use and shared with the status text. Adding a record may move the others, so
// references to records do not survive it; the packs they own stay where they are.
std::vector<ResidentRecord> &resident_records() {
    static std::vector<ResidentRecord> records;
    return records;
}

// Neither `derive` nor `keep` goes into the key. When a derive callback starts to give different
// output, the format text or the fingerprint has to change too, or the old file is used again.
std::array<std::uint8_t, 32> resident_cache_key(const PSXResidentSpec &spec, const std::string &fingerprint) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // The terminating zero is hashed along with the text, so "ab", "c" and "a", "bc" give
    // different keys.
    auto text = [&](const std::string &value) { psx_sha256_update(&ctx, value.c_str(), value.size() + 1); };
    text(std::string(kResidentMagic, 8));
    text(fingerprint);
    text(spec.title);
    text(spec.format);
    text(std::to_string(spec.stock_mode) + "/" + std::to_string(spec.max_file_bytes));
    for (std::uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec &file = spec.files[i];
        text(file.path);
        text(std::to_string(file.expected_size));
        text(file.expected_sha256 ? file.expected_sha256 : "");
    }
    std::array<std::uint8_t, 32> key{};
    psx_sha256_final(&ctx, key.data());
    return key;
}

// The first variable that is set and not empty wins. With none of them it throws, which
// psx_resident_prepare turns into a pack kept in memory.
fs::path resident_cache_folder(const std::string &title) {
    if (const char *root = std::getenv("PSX_RESIDENT_CACHE"); root && *root) return path_from_utf8(root) / title;
    if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return path_from_utf8(cache) / title / "seamless";
    if (const char *home = std::getenv("HOME"); home && *home)
        return path_from_utf8(home) / ".cache" / title / "seamless";
    throw std::runtime_error("no cache directory");
}

// Keeps `path` itself and the `keep` newest others of the same format: a `keep` of 3 leaves up to
// four files. Removal errors are ignored.
void resident_prune(const fs::path &path, const std::string &format, std::uint32_t keep) {
    std::error_code ec;
    std::vector<PlatDirEntry> entries;
    // A folder that cannot be listed is pruned another time.
    if (!plat_dir_list(path.parent_path(), entries, ec)) return;
    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    for (const PlatDirEntry &found : entries) {
        if (found.name == path.filename().string() || !is_pack_of(found.name, format)) continue;
        const fs::path entry = path.parent_path() / found.name;
        std::error_code time_ec;
        const auto when = fs::last_write_time(entry, time_ec);
        // A file whose time cannot be read sorts as the oldest and so goes first.
        candidates.emplace_back(time_ec ? fs::file_time_type::min() : when, entry);
    }
    if (candidates.size() <= keep) return;
    std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (std::size_t i = keep; i < candidates.size(); ++i) fs::remove(candidates[i].second, ec);
}

}  // namespace VexilCastV4

using namespace VexilCastV4;

// Returns null on failure. The pointer stays valid until a later preparation of the same title and
// format succeeds; a failed one leaves the earlier pack alive.
extern "C" PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec) {
    if (!valid_spec(spec)) {
        counter("resident.invalid_spec");
        return nullptr;
    }
    ModDiscReadSession session;
    std::vector<ResidentRecord> &records = resident_records();
    auto found = std::find_if(records.begin(), records.end(), [&](const ResidentRecord &r) {
        return r.title == spec->title && r.format == spec->format;
    });
    if (found == records.end()) {
        records.emplace_back();
        records.back().title = spec->title;
        records.back().format = spec->format;
        // Adding may have moved the vector's storage, so the iterator is taken afresh. `record`
        // below refers into that storage, so nothing may add a record before this function
        // returns, derive callbacks included.
        found = records.end() - 1;
    }
    ResidentRecord &record = *found;
    // The earlier pack stays alive until a new one exists: a mod still holding
    // its pointer after a failed re-preparation reads freed memory otherwise.
    if (record.pack) record.earlier = std::move(record.pack);
    record.error.clear();
    record.path.clear();
    const auto started = std::chrono::steady_clock::now();

    auto build = [&]() -> std::unique_ptr<PSXResidentPack> {
        // The size limit arrives as an exception. Its text is used just when resident_build left
        // no message of its own.
        try {
            return resident_build(*spec, record.error);
        } catch (const std::exception &e) {
            if (record.error.empty()) record.error = e.what();
            return nullptr;
        }
    };
    // The paths below all end here, so state and time are set together. A null pack gives "failed"
    // whatever state was passed, and null is returned because record.pack was emptied above.
    auto finish = [&](std::unique_ptr<PSXResidentPack> pack, std::string state) -> PSXResidentPack * {
        if (pack) {
            record.pack = std::move(pack);
            record.earlier.reset();
            record.state = std::move(state);
        } else {
            record.state = "failed";
            counter("resident.prepare_failed");
        }
        record.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return record.pack.get();
    };
    auto built = [&](std::unique_ptr<PSXResidentPack> pack, std::string state, bool write_failed) {
        if (pack) {
            if (write_failed) counter("resident.cache_write_failed");
            counter("resident.prepared");
        }
        return finish(std::move(pack), std::move(state));
    };

    const std::string &fingerprint = mod_runtime_fingerprint();
    // Without a fingerprint no key could tell one mod plan from another, so the cache is neither
    // read nor written.
    if (fingerprint.empty()) return built(build(), "prepared (uncached: no mod plan)", false);

    const auto key = resident_cache_key(*spec, fingerprint);
    fs::path file;
    try {
        char name[33];
        // The first 16 key bytes make 32 digits, the count is_pack_of expects; the last write
        // starts at 30 and puts its zero at name[32]. The full key goes to resident_load and
        // resident_publish.
        for (int i = 0; i < 16; ++i) std::snprintf(name + 2 * i, 3, "%02x", key[i]);
        file = resident_cache_folder(spec->title) / (std::string(spec->format) + "-" + name + ".pack");
        record.path = path_to_utf8(file);
    } catch (const std::exception &e) {
        const std::string why = e.what();
        record.path.clear();
        return built(build(), "prepared (memory only: " + why + ")", true);
    }

    const std::uint32_t keep = spec->keep != 0 ? spec->keep : 3;
    if (auto cached = resident_load(file, key.data(), spec->file_count); cached && fits_disc(*cached, *spec)) {
        std::error_code ec;
        // Marks the file as just used, so pruning goes by last use and not by creation. A failure
        // here does not matter to the loaded pack.
        fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
        resident_prune(file, spec->format, keep);
        counter("resident.verified");
        return finish(std::move(cached), "verified");
    }
    std::error_code ec;
    // A missing file is an ordinary miss; what is counted is an entry that exists but was not
    // usable. Links are not followed, so a dangling one counts as well.
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found && !ec) counter("resident.cache_rejected");

    auto pack = build();
    if (!pack) return finish(nullptr, {});
    try {
        resident_publish(file, *pack, key.data());
    } catch (const std::exception &e) {
        return built(std::move(pack), std::string("prepared (memory only: ") + e.what() + ")", true);
    }
    // Runs after a successful publish, so a failed write removes no older packs.
    resident_prune(file, spec->format, keep);
    return built(std::move(pack), "prepared", false);
}
