// Whole-file replacement for files that must survive a crash: settings,
// binds, traces. The destination is always either the old file or the
// complete new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes bytes to "<destination>.<pid>.tmp" beside it, flushes it to disk and
// renames it over the destination. A replaced file keeps its permissions. On
// failure the temporary is removed, the old file is left as it was and false
// is returned with a short reason in `error`.
bool atomic_write_file(const std::filesystem::path &destination, std::string_view bytes, std::string *error = nullptr);

}  // namespace psx
