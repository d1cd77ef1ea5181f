// The files the program keeps for the user (memory cards, savestates and
// their side files, settings, binds, configuration, path files), and the
// files the user gave the program this run (the BIOS image, the disc image
// and its track files, mod packages, texture packs), each claimed here when
// the program learns its path. Writers that put a file at a name from outside
// (debug outputs) ask before they replace anything, so a request can never
// turn a card, a setting or a disc into something else.
//
// Debug outputs go further: one replaces only a file a debug output was
// (this run or an earlier one), known by the record below; every other file
// is refused, claimed or not, and a claim only words the reason.
#pragma once

#include <sys/stat.h>

#include <cstddef>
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

// The claims below hold for the rest of the run, whatever else is claimed
// later: one claim per path.
// The program keeps the file at `path` (a file it writes beside itself,
// whatever this run reads); `owner` says what it is.
void kept_file_claim_for_run(const std::string &owner, const std::filesystem::path &path);
// The program keeps every file below `folder`, in its sub-folders too.
void kept_tree_claim(const std::string &owner, const std::filesystem::path &folder);

// The file at `path` was given to the program this run; `what` says what it
// is ("the BIOS image", "a track file of the disc image").
void given_file_claim(const std::string &what, const std::filesystem::path &path);
// Every file below `folder` was given (a mod package, a texture pack).
void given_tree_claim(const std::string &what, const std::filesystem::path &folder);

// Empty when `leaf` in the folder open as `folder_fd` is no kept or given
// file (nor where one's link leads, nor below a claimed folder); else the
// reason to say after its path. A claim of the file itself goes before the
// claim of a folder above it, and the nearest folder before one further up.
std::string kept_file_reason(int folder_fd, std::string_view leaf);

// The record of the files debug outputs made, each by its identity (device,
// inode, size, modification time), so that a file changed or put in its
// place since is no longer one. It holds the newest kDebugOutputsKept and is
// kept at `record`, a file of the program's own (written through a
// temporary), across runs; without a record file it lasts for this run.
constexpr std::size_t kDebugOutputsKept = 4096;
void debug_outputs_record_at(const std::filesystem::path &record);
// Whether the file `st` describes is a debug output, unchanged since.
bool debug_output_recorded(const struct stat &st);
// A debug output was written as the file `written` describes, in the place
// of `replaced` (null for a new name), which is no longer one.
void debug_output_written(const struct stat &written, const struct stat *replaced);

}  // namespace psx
