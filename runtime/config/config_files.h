// Whole-file replacement for files that must survive a crash.
#pragma once

#include <filesystem>
#include <string_view>

namespace VexilCastV4 {

// Writes the text to "<path>.tmp" in the same folder, flushes it to disk and
// renames it over the path. On any failure the temporary is removed, the old
// file is left as it was and false is returned.
bool replace_file_contents(const std::filesystem::path &path, std::string_view text);

}  // namespace VexilCastV4
