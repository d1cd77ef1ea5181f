// Disc files as mod code reads them: the disc the game plays (derived image,
// appended extents, committed patches), found by ISO9660 path, through a
// per-thread reader that a ModDiscReadSession keeps open across reads.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "config_paths.h"
#include "iso_reader.h"
#include "mod_runtime.h"

namespace fs = std::filesystem;

namespace VexilCastV4 {

namespace {

// Turns an ISO9660 path into file contents, one 2048-byte user sector at a time. mounted_disc_path
// picks the image, mod_disc_read_reader opens it or returns the reader the session holds, and
// find_effective_file walks the directories. Both that walk and the later content reads go through
// read_effective_user_sector, so lookup and data see the same extents and patches. Those come from
// the shared runtime state, while the open reader belongs to one thread.
constexpr std::uint32_t kFileSectorBytes = 2048;
constexpr std::uint32_t kMaxDiscFileBytes = 737280000;  // 360,000 sectors, 80 minutes
// A multiple of the sector size, so a sector-stepped offset lands on it exactly, once per 1024
// sectors.
constexpr std::uint32_t kProgressStride = 0x200000;

const char *(*g_mounted_disc_path)() = nullptr;
int (*g_mounted_disc_index)() = nullptr;

struct ModDiscReadSessionState {
    std::int32_t depth = 0;
    std::string path;
    std::unique_ptr<PS1::ISOReader> reader;
};

// One state per thread, so sessions need no lock; a session opened on one thread does nothing for
// reads on another.
ModDiscReadSessionState &session_state() {
    thread_local ModDiscReadSessionState session;
    return session;
}

// A comparison that fails, for instance because a path does not exist, counts as a different file
// instead of throwing.
bool same_file(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// An unreadable sector inside a batch fails the read; a rejection is told apart.
enum class SectorRead { ok, unreadable, rejected };

// The sector read returns false for both kinds of failure; the runtime's rejection flag, looked at
// afterwards, separates them.
SectorRead read_file_sector(PS1::ISOReader &reader, std::uint32_t lba, std::uint8_t *dst) {
    if (read_effective_user_sector(reader, lba, dst)) return SectorRead::ok;
    return state().disc_plan_rejected ? SectorRead::rejected : SectorRead::unreadable;
}

std::string upper(std::string text) {
    // The cast matters: std::toupper is undefined for negative values, which a plain char above
    // 0x7F can have.
    for (char &c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Assembled byte by byte because directory record fields are not aligned. ISO9660 stores these
// numbers in both byte orders, and callers point at the little-endian half.
std::uint32_t le32_at(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The file at `path` on the mounted disc: reader, first LBA and size. A
// directory or a size outside 1..737,280,000 does not count as a file.
struct FoundFile {
    // Not owned: it is either the caller's fallback or the session's reader, so it must not
    // outlive whichever one was used.
    PS1::ISOReader *reader = nullptr;
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
};

// The caller keeps `fallback` alive as long as it uses `found`. On a false return `found` may be
// partly filled, so its fields count only after true.
bool find_mounted_file(const char *path, PS1::ISOReader &fallback, FoundFile &found) {
    const fs::path image = mounted_disc_path(state());
    if (image.empty()) return false;
    found.reader = mod_disc_read_reader(path_to_utf8(image), fallback);
    if (found.reader == nullptr) return false;
    bool is_dir = false;
    if (!find_effective_file(*found.reader, path, found.lba, found.size, is_dir) || is_dir) return false;
    return found.size != 0 && found.size <= kMaxDiscFileBytes;
}

}  // namespace

void mod_runtime_set_mounted_disc_resolver(const char *(*path_fn)(), int (*index_fn)()) {
    g_mounted_disc_path = path_fn;
    g_mounted_disc_index = index_fn;
}

// Without a resolver the derived image wins over the measured disc. With one, a null or empty
// answer means no disc. If the reported disc is the measured one and a derived image exists, the
// derived image takes its place; a different disc is read as it is.
fs::path mounted_disc_path(const RuntimeMods &runtime) {
    if (g_mounted_disc_path == nullptr)
        return !runtime.effective_disc_path.empty() ? runtime.effective_disc_path : runtime.measured_disc_path;
    const char *reported = g_mounted_disc_path();
    if (reported == nullptr || *reported == '\0') return {};
    const fs::path mounted = path_from_utf8(reported);
    if (!runtime.effective_disc_path.empty() && same_file(mounted, runtime.measured_disc_path))
        return runtime.effective_disc_path;
    return mounted;
}

// Extents are searched first, then the image. `dst` must hold 2048 bytes, and may already be
// written when the result is false, because the rejection flag is tested after patching.
bool read_effective_user_sector(PS1::ISOReader &reader, std::uint32_t lba, std::uint8_t *dst) {
    RuntimeMods &runtime = state();
    const RuntimeMods::DiscExtent *extent = nullptr;
    for (const RuntimeMods::DiscExtent &candidate : runtime.disc_extents)
        if (lba >= candidate.first_lba && lba - candidate.first_lba < candidate.sector_count) {
            extent = &candidate;
            break;
        }
    if (extent != nullptr) {
        // Extent sectors are stored as 2336-byte bodies whose first 8 bytes are the subheader. The
        // third sector of an extent thus has its user data at 2 * 2336 + 8 = 4680.
        std::memcpy(dst, extent->sectors + std::size_t(lba - extent->first_lba) * 2336 + 8, kFileSectorBytes);
        patch_committed_disc_sector(lba, 0, dst, kFileSectorBytes);
        return !runtime.disc_plan_rejected;
    }
    std::uint8_t raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        const std::uint8_t mode = raw[15];
        // Only Mode 1 and Mode 2 Form 1 carry 2048 user bytes. Bit 0x20 of the submode byte marks
        // Form 2, which is refused.
        if (mode != 1 && (mode != 2 || (raw[18] & 0x20) != 0)) return false;
        patch_committed_disc_sector(lba, 1, raw, sizeof raw);
        if (mode == 1) {
            // User data follows 12 sync and 4 header bytes in Mode 1; Mode 2 adds the 8-byte
            // subheader, hence 24 there.
            std::memcpy(dst, raw + 16, kFileSectorBytes);
            patch_committed_disc_sector(lba, 0, dst, kFileSectorBytes);
        } else {
            std::memcpy(dst, raw + 24, kFileSectorBytes);
        }
    } else {
        // Reached when no raw sector can be had; the reader then supplies the user bytes directly.
        if (!reader.ReadSector(lba, dst)) return false;
        patch_committed_disc_sector(lba, 0, dst, kFileSectorBytes);
    }
    return !runtime.disc_plan_rejected;
}

// Descends one path component at a time, starting from the root record. Case is ignored, and both
// slashes separate. Components are written without a version suffix, since the disc name is cut at
// ';' before comparing. An empty path or "/" yields the root directory and leaves `record_offset`
// untouched.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, std::uint32_t &lba, std::uint32_t &size,
                         bool &is_dir, std::uint64_t *record_offset) {
    std::uint8_t sector[kFileSectorBytes];
    // Sector 16 must be the primary volume descriptor: type 1, then "CD001". Its root directory
    // record sits at byte 156.
    if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    const std::uint8_t *root = sector + 156;
    std::uint32_t at_lba = le32_at(root + 2), at_size = le32_at(root + 10);
    bool at_dir = true;

    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find_first_of("/\\", begin);
        if (end == std::string::npos) end = path.size();
        const std::string component = upper(path.substr(begin, end - begin));
        begin = end + 1;
        // Leading, doubled and trailing slashes produce empty components, which are skipped.
        if (component.empty()) continue;
        // More path remains, but the last match was a file.
        if (!at_dir) return false;
        const std::uint32_t sectors = std::uint32_t(at_size + 2047u) / kFileSectorBytes;
        if (sectors == 0) return false;
        bool found = false;
        for (std::uint32_t i = 0; i < sectors && !found; ++i) {
            if (!read_effective_user_sector(reader, at_lba + i, sector)) return false;
            std::uint32_t pos = 0;
            while (pos < kFileSectorBytes) {
                const std::uint8_t *record = sector + pos;
                const std::uint32_t length = record[0];
                // Records do not cross sectors, so a zero length means the rest of this one is
                // padding and the search goes on in the next.
                if (length == 0) break;
                // Checked before the other fields are read, so the record lies wholly inside the
                // buffer and `pos` always advances.
                if (length < 34 || pos + length > kFileSectorBytes) return false;
                const std::uint32_t name_length = record[32];
                if (length < name_length + 33) return false;
                std::string name(reinterpret_cast<const char *>(record + 33), name_length);
                // The one-byte names 0 and 1 stand for the directory itself and its parent;
                // cleared, they can never match.
                if (name.size() == 1 && (name[0] == '\0' || name[0] == '\1')) name.clear();
                name = upper(name.substr(0, name.find(';')));
                if (!name.empty() && name == component) {
                    // Must come before at_lba changes, as it needs the directory's own LBA. A
                    // record at byte 96 of sector 22 gives 22 * 2048 + 96 = 45152.
                    if (record_offset) *record_offset = std::uint64_t(at_lba + i) * kFileSectorBytes + pos;
                    at_lba = le32_at(record + 2);
                    at_size = le32_at(record + 10);
                    at_dir = (record[25] & 0x02) != 0;
                    found = true;
                    break;
                }
                pos += length;
            }
        }
        if (!found) return false;
    }
    lba = at_lba;
    size = at_size;
    is_dir = at_dir;
    return true;
}

// Outside a session each call opens `fallback`. Inside one the pointer stays valid until another
// image is asked for or the outermost session ends.
PS1::ISOReader *mod_disc_read_reader(const std::string &image_path, PS1::ISOReader &fallback) {
    ModDiscReadSessionState &session = session_state();
    if (session.depth == 0) return fallback.Open(image_path) ? &fallback : nullptr;
    if (session.reader && session.path == image_path) return session.reader.get();
    // The old reader goes first, and the new one is stored only once open, so a failed open leaves
    // the session empty and the next call tries again.
    session.reader.reset();
    session.path.clear();
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(image_path)) return nullptr;
    session.path = image_path;
    session.reader = std::move(reader);
    return session.reader.get();
}

// Sessions nest by count; the reader is opened by the first read, not here.
ModDiscReadSession::ModDiscReadSession() { ++session_state().depth; }

// Must run on the thread that constructed it, because the depth is per thread. Only the outermost
// session closes the reader.
ModDiscReadSession::~ModDiscReadSession() {
    ModDiscReadSessionState &session = session_state();
    if (--session.depth > 0) return;
    session.depth = 0;
    session.reader.reset();
    session.path.clear();
}

// Fills `out` with whole sectors, so it can be longer than `size`: 5000 bytes give 3 sectors, 6144
// bytes. A max_bytes of 0 sets no extra limit. After a failure `out` is empty, but `lba` and
// `size` keep what the lookup found if the size or a later read was the cause.
bool mod_runtime_read_disc_file_sectors(const std::string &path, std::uint32_t max_bytes,
                                        std::vector<std::uint8_t> &out, std::uint32_t &lba, std::uint32_t &size,
                                        std::string *error) {
    out.clear();
    lba = size = 0;
    auto fail = [&](const std::string &message) {
        if (error) *error = path + ": " + message;
        out.clear();
        return false;
    };
    try {
        const fs::path image = mounted_disc_path(state());
        if (image.empty()) return fail("no disc mounted");
        PS1::ISOReader fallback;
        PS1::ISOReader *reader = mod_disc_read_reader(path_to_utf8(image), fallback);
        if (reader == nullptr) return fail("cannot open disc");
        bool is_dir = false;
        std::uint32_t found_lba = 0, found_size = 0;
        if (!find_effective_file(*reader, path, found_lba, found_size, is_dir) || is_dir)
            return fail(state().disc_plan_rejected ? "disc mod plan rejected" : "not found on the disc");
        lba = found_lba;
        size = found_size;
        if (size == 0 || size > kMaxDiscFileBytes || (max_bytes != 0 && size > max_bytes))
            return fail("unsupported size " + std::to_string(size));
        const std::uint32_t sectors = (size + kFileSectorBytes - 1) / kFileSectorBytes;
        out.resize(std::size_t(sectors) * kFileSectorBytes);
        for (std::uint32_t k = 0; k < sectors; ++k) {
            const SectorRead read = read_file_sector(*reader, lba + k, out.data() + std::size_t(k) * kFileSectorBytes);
            if (read == SectorRead::rejected) return fail("disc mod plan rejected");
            if (read == SectorRead::unreadable) return fail("unreadable sector " + std::to_string(lba + k));
        }
        return true;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

}  // namespace VexilCastV4

using VexilCastV4::FoundFile;

extern "C" {

int psx_mod_mounted_disc() { return VexilCastV4::g_mounted_disc_index ? VexilCastV4::g_mounted_disc_index() : 0; }

// A null `dst` with capacity 0 asks for the size alone. size_out becomes nonzero only on success;
// a read that fails midway leaves earlier sectors in `dst`.
int psx_mod_read_disc_file(const char *path, void *dst, std::uint32_t capacity, std::uint32_t *size_out) {
    if (size_out == nullptr) return 0;
    *size_out = 0;
    if (path == nullptr || *path == '\0' || (dst == nullptr && capacity != 0)) return 0;
    try {
        PS1::ISOReader fallback;
        FoundFile file;
        if (!VexilCastV4::find_mounted_file(path, fallback, file)) return 0;
        if (dst == nullptr) {
            *size_out = file.size;
            return 1;
        }
        if (capacity < file.size) return 0;
        void (*hook)() = VexilCastV4::mod_runtime_progress_hook();
        std::uint8_t sector[VexilCastV4::kFileSectorBytes];
        auto *bytes = static_cast<std::uint8_t *>(dst);
        for (std::uint32_t offset = 0; offset < file.size; offset += VexilCastV4::kFileSectorBytes) {
            // Runs at offset 0 and every 2 MiB, plus once at the end: a 5 MiB file gives 4 calls.
            if (hook && offset % VexilCastV4::kProgressStride == 0) hook();
            if (!VexilCastV4::read_effective_user_sector(*file.reader,
                                                         file.lba + offset / VexilCastV4::kFileSectorBytes, sector))
                return 0;
            // Each sector passes through a local buffer because the last may be partial, and
            // writing it whole could overrun `dst`.
            std::memcpy(bytes + offset, sector, std::min(VexilCastV4::kFileSectorBytes, file.size - offset));
        }
        if (hook) hook();
        *size_out = file.size;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

// Both outputs are required, yet whichever is given is zeroed before the arguments are checked.
int psx_mod_disc_file_extent(const char *path, std::uint32_t *lba_out, std::uint32_t *size_out) {
    if (lba_out) *lba_out = 0;
    if (size_out) *size_out = 0;
    if (path == nullptr || *path == '\0' || lba_out == nullptr || size_out == nullptr) return 0;
    try {
        PS1::ISOReader fallback;
        FoundFile file;
        if (!VexilCastV4::find_mounted_file(path, fallback, file)) return 0;
        *lba_out = file.lba;
        *size_out = file.size;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

}  // extern "C"
