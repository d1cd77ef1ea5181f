// Donor media: files, cartridge ROMs and disc images the user owns, turned
// into one immutable canonical buffer and accepted only at their declared size
// and SHA-256; the paths of a package's resources and the loader that reads
// verified resources for resolution.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mod_packages.h"

namespace PS1 {
class ISOReader;
}

namespace VexilCastV4 {

// Shared between every resolver that names the same resource; never written.
using ModMediaBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::uint32_t MOD_MODE2_SECTOR = 2336;
inline constexpr std::uint64_t MOD_MODE2_SIZE_LIMIT = 1051200000;  // 450,000 sectors
inline constexpr std::uint64_t MOD_MEDIA_SIZE_LIMIT = 536870912;
inline constexpr std::uint32_t MOD_MODE2_FILE_LIMIT = 16777216;

// Formats "file", "n64-rom", "psx-disc" and "psx-mode2". `out` and `error`
// are emptied first; on failure `out` stays empty and `error` says why.
bool load_mod_media(const std::filesystem::path &path, std::string_view format, std::uint64_t expected_size,
                    std::string_view expected_sha256, ModMediaBytes &out, std::string *error = nullptr);

// The 2048 data bytes of one sector, from the raw sector when the image has
// one; throws std::runtime_error with the donor message otherwise.
void read_disc_sector(PS1::ISOReader &reader, std::uint32_t sector, std::uint8_t *out);

// A read-only view of a "psx-mode2" canonical buffer: 2336 bytes per sector,
// the 8-byte subheader first. It does not own the bytes.
struct ModMode2Disc {
    const std::uint8_t *image = nullptr;
    std::size_t image_size = 0;

    // Both outputs are 0 unless the file is found.
    bool find(const std::string &path, std::uint32_t &first_block, std::uint32_t &byte_size) const;
    // The whole file from its Form 1 sectors; `out` stays empty on failure.
    bool read(const std::string &path, std::vector<std::uint8_t> &out) const;
};

// The user's choice, else the packaged default, else `generated_default`;
// empty for the legacy feature and for an unusable packaged default.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              std::string_view feature_id, std::string_view resource_id,
                                              const std::filesystem::path &generated_default);
// The packaged default when it exists with the right kind and stays inside
// the package folder, links resolved; empty otherwise.
std::filesystem::path package_default_path(const ModPackage &package, const ModResource &resource);

// Where the program reads a resource path: a relative one lies in `base` (the
// folder holding the mods root, beside the program), never in the working
// folder; an absolute one, or any path without a base, stays as it is.
std::filesystem::path resource_path_in(const std::filesystem::path &base, const std::filesystem::path &path);

// One package's verified resources for one resolution, each read once; a
// relative path is read from `base` (see resource_path_in).
class ModResourceLoader {
public:
    ModResourceLoader(const ModPackage &package, ModSelection selection, std::filesystem::path base = {});
    // The loader's message passes through unchanged.
    bool load_resource_bytes(const ModResource &resource, ModMediaBytes &out, std::string *message = nullptr);

private:
    const ModPackage &package_;
    ModSelection selection_;
    std::filesystem::path base_;
    std::map<std::pair<std::string, std::string>, ModMediaBytes> cache_;
};

}  // namespace VexilCastV4
