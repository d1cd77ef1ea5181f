// Cover images found in a named artwork folder, and the file: address a
// desktop file browser opens for a folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher_artwork {

// 0 front cover, 1 back cover, 2 disc label, 3 anything else, by file name.
int rank(const std::filesystem::path &path);
// The images in `base`/`name`, absolute, front cover first; empty for a
// name that could leave `base`, a folder that cannot be read, or any error.
std::vector<std::filesystem::path> scan(const std::filesystem::path &base, const std::string &name);

}  // namespace launcher_artwork

// True with the address of an existing folder; false with an error text.
bool launcher_directory_url(const char *folder, std::string &address, std::string &error);
std::string launcher_directory_path_url(const std::filesystem::path &folder);
