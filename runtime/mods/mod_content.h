// What the runtime asks of the modded disc: the measured disc digest, the
// derived disc image, checksums of stock disc ranges; and the record of the
// selection file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mod_packages.h"

namespace VexilCastV4 {

struct RuntimeMods;

// The disc's content digest, timed as one "disc_hash" launch step.
bool measured_disc_digest(const std::filesystem::path &disc, std::string &digest, std::string *error);
// Empties `derived` first; true with an empty path when the plan derives no
// disc. Otherwise the image the plan's patch makes of the stock disc, built
// once per plan fingerprint by the xdelta3 decoder into the mods' cache.
bool materialize_derived_disc(RuntimeMods &runtime, const ModResolution &resolution, std::filesystem::path &derived,
                              std::string *error);
// Lower-case hexadecimal SHA-256 of a byte range of the stock image.
bool sha256_disc_range(const std::filesystem::path &disc, ModPatchTarget target, std::uint64_t offset,
                       std::uint64_t length, std::string &digest, std::string *error);
// The file that holds an image's sectors: a cue sheet's first FILE, else the
// image itself. Empty, with `error`, when the sheet cannot be used.
std::filesystem::path raw_image_path(const std::filesystem::path &image, std::string *error);
// The name the first FILE line of a cue sheet's text gives, as written.
std::optional<std::string> cue_source_name(std::string_view text);
// One argument as the Windows command-line parser reads it back.
std::wstring quote_windows_argument(const std::wstring &argument);

// What the cache keeps beside a derived image once it was verified: its
// size, modification time and digest. A change of either means hashing it again.
struct DerivedDiscStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the file clock's ticks
    std::string sha256;
};
std::string format_derived_disc_stamp(const DerivedDiscStamp &stamp);
std::optional<DerivedDiscStamp> parse_derived_disc_stamp(std::string_view text);

// How long the decoder may run before it is stopped (ten minutes unless set).
void mod_runtime_set_decoder_time_limit_ms(int limit_ms);

// Records "sha256:" and the SHA-256 of state.toml under its path in
// `selection_files` (the entry goes when the file does); false when it cannot be read.
bool record_selection_file(RuntimeMods &runtime, std::map<std::filesystem::path, std::string> &selection_files);
// Forgets the disc-request provider a plugin registered, and its owner.
void forget_disc_request_provider();

}  // namespace VexilCastV4
