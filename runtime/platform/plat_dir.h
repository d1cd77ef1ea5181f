// The program's one way to list a folder. std::filesystem's directory
// iterators build each entry's path inside a function that may not throw, so
// memory running out while a folder is listed ends the program on the spot;
// here every failure, no memory included, is an error the caller is given
// (std::errc::not_enough_memory for no memory) and can say.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

// What an entry is.
enum class PlatDirType : unsigned char { none, file, folder, link, other };

struct PlatDirEntry {
    std::string name;
    PlatDirType type = PlatDirType::none;    // the entry itself: a link is a link
    PlatDirType target = PlatDirType::none;  // what it leads to, links followed (none: nothing, or unknown)
    bool is_file() const { return target == PlatDirType::file; }
    bool is_folder() const { return target == PlatDirType::folder; }
    bool is_link() const { return type == PlatDirType::link; }
};

// The entries of `folder` ("." and ".." left out), sorted by name, so that
// what a caller picks from them does not follow the order the file system
// keeps. True with `entries` filled; false with `error` set: the system's
// error, with `entries` empty when the folder could not be opened and
// holding what was read before a later error; std::errc::not_enough_memory
// when memory ran out, with `entries` empty. Never throws.
bool plat_dir_list(const char *folder, std::vector<PlatDirEntry> &entries, std::error_code &error) noexcept;
inline bool plat_dir_list(const std::filesystem::path &folder, std::vector<PlatDirEntry> &entries,
                          std::error_code &error) noexcept {
    return plat_dir_list(folder.c_str(), entries, error);
}

// A listing's failure in words, to follow "<folder>: cannot list it: "
// ("out of memory" for no memory, else the system's text).
std::string plat_dir_reason(const std::error_code &error);
inline bool plat_dir_no_memory(const std::error_code &error) { return error == std::errc::not_enough_memory; }

// What a walk does after an entry.
enum class PlatWalkStep : unsigned char { go_on, skip_folder, stop };

// One entry met by a walk: its path (below the root), the entry, and its
// depth (0 for the root's own entries).
using PlatWalkVisit =
    std::function<PlatWalkStep(const std::filesystem::path &path, const PlatDirEntry &entry, int depth)>;

// Visits everything below `root`, depth first, each folder's entries in name
// order, a folder before what it holds; links are visited, never entered.
// `skip_unreadable`: a folder that may not be read (EACCES), the root
// included, is passed over. True when the walk went through or `visit`
// stopped it; false with `error` set when a folder could not be listed or
// memory ran out (what was visited before stays visited). What `visit`
// throws reaches the caller.
bool plat_dir_walk(const std::filesystem::path &root, const PlatWalkVisit &visit, std::error_code &error,
                   bool skip_unreadable = false);

// Removes `path` and, for a folder (not a link to one), everything in it, as
// std::filesystem::remove_all does: the count of what was removed, nothing
// there counting 0; -1 with `error` set when something could not be listed
// or removed or memory ran out (what was removed before stays removed).
long long plat_dir_remove_tree(const std::filesystem::path &path, std::error_code &error) noexcept;

// Copies `from` to `to` as std::filesystem::copy with copy_options::recursive
// and `options` does (copy_symlinks copies a link as a link, else it is
// followed; overwrite_existing replaces files), listing each folder here.
// False with `error` set at the first failure.
bool plat_dir_copy_tree(const std::filesystem::path &from, const std::filesystem::path &to,
                        std::filesystem::copy_options options, std::error_code &error) noexcept;
