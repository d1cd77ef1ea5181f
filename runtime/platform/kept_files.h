// The files the program keeps for the user (memory cards, savestates and
// their side files, settings, binds, configuration, path files), each
// claimed here by the module that owns it when it takes its path. Writers
// that put a file at a name from outside (debug outputs) ask before they
// replace anything, so a request can never turn a card or a setting into
// something else.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace psx {

// Whether `leaf` names one of an owner's files in the folder it claimed.
using KeptLeaf = std::function<bool(std::string_view leaf)>;

// `owner` (what the file is, in words: "memory card 1", "key binds") keeps
// the file at `path`; a later claim by the same owner takes its place.
void kept_file_claim(const std::string &owner, const std::filesystem::path &path);
// `owner` keeps every file `matches` accepts in `folder`.
void kept_files_claim(const std::string &owner, const std::filesystem::path &folder, KeptLeaf matches);

// Empty when `leaf` in the folder open as `folder_fd` is no kept file (nor
// where a kept file's link leads); else the reason to say after its path.
std::string kept_file_reason(int folder_fd, std::string_view leaf);

}  // namespace psx
