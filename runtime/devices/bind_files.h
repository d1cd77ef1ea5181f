// What the three binding readers (keyboard binds, controller map, host
// hotkeys) share: where the executable's folder is, and the line rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The host registers its resolver of the executable's folder; without one the
// folder named by argv[0] is used (the current folder when it names none).
using BindFilesExeDir = std::filesystem::path (*)(const char *argv0);
void bind_files_set_exe_dir(BindFilesExeDir resolver);
std::filesystem::path bind_files_exe_dir(const char *argv0);

// ASCII helpers of the line parsers.
std::string_view bind_files_trim(std::string_view text, std::string_view blanks = " \t\r\n\v\f");
std::string bind_files_lower(std::string_view text);
bool bind_files_equal_nocase(std::string_view a, std::string_view b);

// Reads a binding file whole: 1 read into `text`, 0 missing, -1 present but
// not a readable regular file within the size bound (`reason` says why).
int bind_files_read(const std::filesystem::path &path, std::string *text, std::string *reason);
