// The one place that decides what an absolute path is and how configuration
// paths are resolved. On this host a path is absolute when it begins with "/".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace VexilCastV4 {

bool path_is_absolute(const std::filesystem::path &path);

// A relative path made absolute against the current folder; "." and ".." are
// folded in either case so that parent walks count real folders.
std::filesystem::path make_absolute_path(const std::filesystem::path &path);

// An absolute path taken unchanged; a relative one (the empty path too)
// joined onto base, and made absolute when base itself was relative.
std::filesystem::path resolve_path(const std::filesystem::path &base, const std::filesystem::path &path);

// TOML strings are UTF-8; so are narrow paths here.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path &path);

// Text made into one file name that every platform accepts: separators and
// characters a file name cannot hold become "_", trailing dots and blanks go,
// and a device name ("CON", "com1") gains a "_". Empty when nothing is left.
std::string file_name_from_text(std::string_view text);

}  // namespace VexilCastV4
