// SHA-256 of a disc image's content: the file that holds the data track, or
// for a CHD every decoded raw sector. Mods and the game configuration name
// the exact disc they were made for by this digest.
#pragma once

#include <filesystem>
#include <string>

#include "psx_sha256.h"
#include "psx_types.h"

namespace VexilCastV4 {

// `out` is cleared first and receives 64 lower-case hex digits on success;
// `err`, when given, receives a sentence ending in the full path on failure.
// An empty path succeeds with an empty digest.
bool disc_content_sha256(const std::filesystem::path &path, std::string &out, std::string *err);

}  // namespace VexilCastV4
