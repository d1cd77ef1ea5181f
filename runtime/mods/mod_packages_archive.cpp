// Installing a mod package from a ZIP archive. The central directory is the
// only authority: local headers give nothing but the data offset, and every
// directory record is checked before anything is written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "atomic_file.h"
#include "config_paths.h"
#include "crc32.h"
#include "mod_packages.h"
#include "plat_dir.h"
#include "plat_file.h"

namespace VexilCastV4 {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t END_RECORD_SIGNATURE = 0x06054B50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t END_SEARCH_WINDOW = 65557;

bool archive_fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

std::uint16_t read_u16(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::string errno_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Names become paths as UTF-8; anything else would name a different file
// on another system.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
        if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Step 5: every central directory record, checked before any write.
bool read_directory(const std::vector<std::uint8_t> &bytes, const std::string &archive_text,
                    std::vector<ZipEntry> &entries, std::string *error) {
    const std::size_t size = bytes.size();
    if (size < END_RECORD_SIZE) return archive_fail(error, "not a ZIP archive");
    std::size_t end_record = size - END_RECORD_SIZE;
    if (read_u32(bytes, end_record) != END_RECORD_SIGNATURE) {
        const std::size_t lowest = size > END_SEARCH_WINDOW ? size - END_SEARCH_WINDOW : 0;
        bool found = false;
        for (std::size_t at = end_record; at-- > lowest;) {
            if (read_u32(bytes, at) == END_RECORD_SIGNATURE) {
                end_record = at;
                found = true;
                break;
            }
        }
        if (!found) return archive_fail(error, "ZIP end record is missing");
    }
    const std::uint16_t entry_count = read_u16(bytes, end_record + 10);
    const std::uint64_t directory_size = read_u32(bytes, end_record + 12);
    const std::uint64_t directory_offset = read_u32(bytes, end_record + 16);
    if (entry_count > MOD_ARCHIVE_MAX_ENTRIES || directory_offset + directory_size > size)
        return archive_fail(error, "ZIP central directory is invalid");
    if (entry_count == 0) return archive_fail(error, "archive root does not contain manifest.toml");

    std::uint64_t expanded = 0;
    std::set<std::string> file_names;
    std::size_t at = static_cast<std::size_t>(directory_offset);
    for (std::uint16_t i = 0; i < entry_count; ++i) {
        if (size - at < CENTRAL_SIZE || read_u32(bytes, at) != CENTRAL_SIGNATURE)
            return archive_fail(error, "ZIP entry record is invalid");
        if ((read_u16(bytes, at + 8) & 1) != 0) return archive_fail(error, "encrypted ZIP entries are not supported");
        ZipEntry entry;
        entry.method = read_u16(bytes, at + 10);
        if (entry.method != 0 && entry.method != 8)
            return archive_fail(error, "ZIP compression method is not supported");
        const std::size_t name_length = read_u16(bytes, at + 28);
        const std::size_t record_size =
            CENTRAL_SIZE + name_length + read_u16(bytes, at + 30) + read_u16(bytes, at + 32);
        if (record_size > size - at) return archive_fail(error, "ZIP entry name is truncated");
        entry.name.assign(reinterpret_cast<const char *>(bytes.data() + at + CENTRAL_SIZE), name_length);
        for (char &c : entry.name)
            if (c == '\\') c = '/';
        entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string_view checked =
            entry.is_directory ? std::string_view(entry.name).substr(0, entry.name.size() - 1) : entry.name;
        if (!safe_archive_name(checked)) return archive_fail(error, "unsafe ZIP path: " + entry.name);
        if (!valid_utf8(entry.name))
            return archive_fail(error, archive_text + ": ZIP entry name is not valid UTF-8");
        // Two records for one file: the later would silently win over the
        // one other tools show.
        if (!entry.is_directory &&
            !file_names.insert(fs::path(entry.name).lexically_normal().generic_string()).second)
            return archive_fail(error, "duplicate ZIP entry: " + entry.name);
        entry.crc32 = read_u32(bytes, at + 16);
        entry.compressed_size = read_u32(bytes, at + 20);
        entry.uncompressed_size = read_u32(bytes, at + 24);
        entry.local_offset = read_u32(bytes, at + 42);
        expanded += entry.uncompressed_size;
        if (expanded > MOD_ARCHIVE_EXPANDED_LIMIT)
            return archive_fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        at += record_size;
    }
    for (const ZipEntry &entry : entries)
        if (!entry.is_directory && entry.name == "manifest.toml") return true;
    return archive_fail(error, "archive root does not contain manifest.toml");
}

// Step 10: one entry into the staging folder.
bool extract_entry(const std::vector<std::uint8_t> &bytes, const ZipEntry &entry, const fs::path &staging,
                   std::vector<std::uint8_t> &buffer, std::string *error) {
    const fs::path target = staging / path_from_utf8(entry.name);
    std::error_code ec;
    if (entry.is_directory) {
        fs::create_directories(target, ec);
        if (ec || !fs::is_directory(target))
            return archive_fail(error, "cannot create archive directory: " +
                                           (ec ? ec.message() : errno_text(ENOTDIR)));
        return true;
    }
    const std::size_t size = bytes.size();
    const std::uint64_t local = entry.local_offset;
    if (local + LOCAL_SIZE > size || read_u32(bytes, static_cast<std::size_t>(local)) != LOCAL_SIGNATURE)
        return archive_fail(error, "ZIP local entry is invalid");
    const std::uint64_t data_offset = local + LOCAL_SIZE + read_u16(bytes, static_cast<std::size_t>(local) + 26) +
                                      read_u16(bytes, static_cast<std::size_t>(local) + 28);
    if (data_offset + entry.compressed_size > size) return archive_fail(error, "ZIP entry payload is invalid");
    const std::uint8_t *payload = bytes.data() + data_offset;
    const std::uint8_t *content = payload;
    if (entry.method == 8) {
        if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, buffer))
            return archive_fail(error, "cannot inflate ZIP entry: " + entry.name);
        content = buffer.data();
    } else if (entry.compressed_size != entry.uncompressed_size) {
        return archive_fail(error, "stored ZIP entry has inconsistent size");
    }
    if (crc32_compute(content, entry.uncompressed_size) != entry.crc32)
        return archive_fail(error, "ZIP entry checksum failed: " + entry.name);
    fs::create_directories(target.parent_path(), ec);
    if (ec || !fs::is_directory(target.parent_path()))
        return archive_fail(error, "cannot create archive parent directory: " +
                                       (ec ? ec.message() : errno_text(ENOTDIR)));
    // Synced before the folder is published, and never through a link the
    // archive's own entries could have placed on the way.
    std::string why;
    const std::string inside = path_from_utf8(entry.name).lexically_normal().generic_string();
    if (!psx::write_confined_file(staging, inside, content, entry.uncompressed_size, &why))
        return archive_fail(error, "cannot extract archive entry: " + entry.name + " (" + why + ")");
    return true;
}

// Removes the staging folder on every way out but a successful publish.
struct StagingGuard {
    fs::path path;
    bool armed = false;
    ~StagingGuard() {
        if (!armed) return;
        std::error_code ec;
        plat_dir_remove_tree(path, ec);
    }
};

bool install_unchecked(ModPackageManager &manager, const fs::path &archive_path, std::string *id_out,
                       std::string *version_out, std::string *error) {
    const std::string archive_text = path_to_utf8(archive_path);
    std::vector<std::uint8_t> bytes;
    if (!read_file(archive_path, bytes, error)) return false;
    std::vector<ZipEntry> entries;
    if (!read_directory(bytes, archive_text, entries, error)) return false;

    std::error_code ec;
    const fs::path staging_root = manager.root / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec || !fs::is_directory(staging_root))
        return archive_fail(error, "cannot create install staging root: " +
                                       (ec ? ec.message() : errno_text(ENOTDIR)));
    const fs::path staging =
        staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    // The throwing query: a status error other than absence is not "absent".
    if (fs::exists(fs::symlink_status(staging)))
        return archive_fail(error, "install staging path already exists; remove " + path_to_utf8(staging));
    if (!fs::create_directory(staging, ec) || ec)
        return archive_fail(error, "cannot create staging directory: " + (ec ? ec.message() : errno_text(EEXIST)));
    StagingGuard guard{staging, true};

    std::vector<std::uint8_t> buffer;
    for (const ZipEntry &entry : entries)
        if (!extract_entry(bytes, entry, staging, buffer, error)) return false;
    buffer = {};
    bytes = {};

    ModPackage package;
    if (!ModPackageManager::read_manifest(staging / "manifest.toml", package, error)) return false;
    if (!manager.keep_developer_features && !strip_developer_features(package))
        return archive_fail(error,
                            "this package contains only developer-channel features, which are not available in "
                            "this build");
    // The id and version name folders: each must stay one plain folder name.
    if (!valid_id(package.id) || !valid_package_version(package.version) ||
        fs::path(package.version).filename() != fs::path(package.version) || package.version == "." ||
        package.version == "..")
        return archive_fail(error, "package version is not a safe folder name: " + package.version);
    const fs::path package_root = manager.installed_root() / path_from_utf8(package.id);
    const fs::path target = package_root / path_from_utf8(package.version);
    if (fs::exists(fs::symlink_status(target))) return archive_fail(error, "package version is already installed");
    fs::create_directories(package_root, ec);
    if (ec || !fs::is_directory(package_root))
        return archive_fail(error, "cannot create package directory: " + (ec ? ec.message() : errno_text(ENOTDIR)));
    plat_sync_parent_dir((staging / "manifest.toml").c_str());
    // Never replaces: POSIX rename would take the place of an empty folder.
    if (plat_move_no_replace(staging.c_str(), target.c_str()) != 0)
        return archive_fail(error, "cannot publish installed package: " + errno_text(errno));
    guard.armed = false;
    plat_sync_parent_dir(target.c_str());

    package.package_dir = target;
    package.origin = ModPackageOrigin::installed;
    if (id_out != nullptr) *id_out = package.id;
    if (version_out != nullptr) *version_out = package.version;
    const std::string id = package.id, version = package.version;
    manager.catalog[id][version] = std::move(package);
    return true;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path &archive_path, std::string *id_out, std::string *version_out,
                                        std::string *error) {
    try {
        return install_unchecked(*this, archive_path, id_out, version_out, error);
    } catch (const std::exception &failure) {
        return archive_fail(error, path_to_utf8(archive_path) + ": " + failure.what());
    }
}

}  // namespace VexilCastV4
