// The BIOS and disc image the user last picked, one path per file beside the
// executable ("bios.cfg", "disc.cfg"): UTF-8, "/" separators, relative to
// the executable's folder when inside it. Only the first line counts.
#pragma once

#include <filesystem>
#include <string>

// The remembered path made absolute against the executable's folder; empty
// when the file is missing, unreadable or its first line is empty.
std::filesystem::path read_cached_path(const char *argv0, const std::string &file_name);
// Replaces the file through a temporary, so a failed write keeps the old one
// (false, with the reason in `error` when given); a file that already holds
// the path is not written.
bool write_cached_path(const char *argv0, const std::string &file_name, const std::filesystem::path &path,
                       std::string *error = nullptr);
// write_cached_path that says a failure on standard error with the file and the reason.
void remember_cached_path(const char *argv0, const std::string &file_name, const std::filesystem::path &path);
