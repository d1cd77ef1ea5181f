// What the runtime asks of the modded disc: the measured disc digest, the
// derived disc image, checksums of stock disc ranges; and the record of the
// selection file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "mod_packages.h"

namespace VexilCastV4 {

struct RuntimeMods;

// The disc's content digest, timed as one "disc_hash" launch step.
bool measured_disc_digest(const std::filesystem::path &disc, std::string &digest, std::string *error);
// Empties `derived` first; true with an empty path when the plan derives no disc.
bool materialize_derived_disc(RuntimeMods &runtime, const ModResolution &resolution, std::filesystem::path &derived,
                              std::string *error);
// Lower-case hexadecimal SHA-256 of a byte range of the stock image.
bool sha256_disc_range(const std::filesystem::path &disc, ModPatchTarget target, std::uint64_t offset,
                       std::uint64_t length, std::string &digest, std::string *error);
// Records "sha256:" and the SHA-256 of state.toml under its path in
// `selection_files` (the entry goes when the file does); false when it cannot be read.
bool record_selection_file(RuntimeMods &runtime, std::map<std::filesystem::path, std::string> &selection_files);
// Forgets the disc-request provider a plugin registered, and its owner.
void forget_disc_request_provider();

}  // namespace VexilCastV4
