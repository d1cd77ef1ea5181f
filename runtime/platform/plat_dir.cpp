/*
 * Lists, walks, removes and copies folders, reporting failures through an error code. The three
 * tree operations build on plat_dir_list, which reads a folder completely, closes it and sorts the
 * names. They therefore hold no folder open while descending, and changes made to a folder during
 * the work do not disturb its listing. Running out of memory is turned into an error as well in
 * the listing, removal and copy.
 */
#include "plat_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>

namespace fs = std::filesystem;

namespace {

PlatDirType type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return PlatDirType::file;
    if (S_ISDIR(mode)) return PlatDirType::folder;
    if (S_ISLNK(mode)) return PlatDirType::link;
    return PlatDirType::other;
}

// The type the folder's own record gives; none where it gives none.
PlatDirType type_of_record(unsigned char record) {
    switch (record) {
        case DT_REG: return PlatDirType::file;
        case DT_DIR: return PlatDirType::folder;
        case DT_LNK: return PlatDirType::link;
        // Some file systems do not fill in the type; none makes plat_dir_list ask with fstatat.
        case DT_UNKNOWN: return PlatDirType::none;
        default: return PlatDirType::other;
    }
}

PlatDirType type_at(int folder_fd, const char *name, int flags) {
    // The flags decide whether a link itself or what it leads to is examined. A failure gives
    // none, so a link leading nowhere has the target none.
    struct stat st {};
    return ::fstatat(folder_fd, name, &st, flags) == 0 ? type_of_mode(st.st_mode) : PlatDirType::none;
}

struct FolderCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

std::error_code no_memory() { return std::make_error_code(std::errc::not_enough_memory); }
// To be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// `folder` / `name` in `path`; false with `error` set when there is no memory for it.
bool joined(const fs::path &folder, const std::string &name, fs::path &path, std::error_code &error) noexcept {
    try {
        path = folder / name;
        return true;
    } catch (const std::bad_alloc &) {
        error = no_memory();
        return false;
    }
}

// One folder after another, each listed whole before its entries are met.
struct Walker {
    const PlatWalkVisit &visit;
    std::error_code &error;
    bool skip_unreadable;

    // False when the walk ends here: stopped, or `error` set.
    bool walk(const fs::path &folder, int depth) {
        std::vector<PlatDirEntry> entries;
        if (!plat_dir_list(folder, entries, error)) {
            // Only a refusal of access is passed over, at the root as well as below it. The error
            // is cleared because plat_dir_walk judges the whole walk by it.
            if (skip_unreadable && error == std::errc::permission_denied) {
                error.clear();
                return true;
            }
            return false;
        }
        for (const PlatDirEntry &entry : entries) {
            fs::path below;
            if (!joined(folder, entry.name, below, error)) return false;
            const PlatWalkStep step = visit(below, entry, depth);
            // Leaves error clear, which is how a requested stop differs from a failure.
            if (step == PlatWalkStep::stop) return false;
            // Tests the entry's own type, not its target, so links to folders are not followed and
            // cannot lead the walk in circles.
            if (step == PlatWalkStep::go_on && entry.type == PlatDirType::folder && !walk(below, depth + 1))
                return false;
        }
        return true;
    }
};

}  // namespace

bool plat_dir_list(const char *folder, std::vector<PlatDirEntry> &entries, std::error_code &error) noexcept {
    entries.clear();
    error.clear();
    // A null folder becomes an empty path, which opendir refuses, so it ends as an ordinary error.
    const std::unique_ptr<DIR, FolderCloser> dir(::opendir(folder ? folder : ""));
    if (!dir) {
        error = last_error();
        return false;
    }
    const int folder_fd = ::dirfd(dir.get());
    try {
        for (;;) {
            // readdir returns null both at the end and on failure; errno tells them apart only if
            // it was zero before the call.
            errno = 0;
            const dirent *record = ::readdir(dir.get());
            if (!record) {
                if (errno != 0) error = last_error();
                break;
            }
            const std::string_view name = record->d_name;
            if (name == "." || name == "..") continue;
            PlatDirEntry entry;
            entry.name.assign(name);
            entry.type = type_of_record(record->d_type);
            if (entry.type == PlatDirType::none) entry.type = type_at(folder_fd, record->d_name, AT_SYMLINK_NOFOLLOW);
            // A link to a folder gets type link and target folder; for everything else the two are
            // equal.
            entry.target = entry.type == PlatDirType::link ? type_at(folder_fd, record->d_name, 0) : entry.type;
            entries.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc &) {
        // The swap gives the memory back, which clear() would not do.
        std::vector<PlatDirEntry>().swap(entries);
        error = no_memory();
        return false;
    }
    // Sorted by byte value, so "B" comes before "a"; the order readdir delivers is unspecified.
    // After a read error the entries found so far stay in the list, although the result is false.
    std::sort(entries.begin(), entries.end(),
              [](const PlatDirEntry &a, const PlatDirEntry &b) { return a.name < b.name; });
    return !error;
}

std::string plat_dir_reason(const std::error_code &error) {
    return plat_dir_no_memory(error) ? "out of memory" : error.message();
}

bool plat_dir_walk(const fs::path &root, const PlatWalkVisit &visit, std::error_code &error, bool skip_unreadable) {
    error.clear();
    Walker walker{visit, error, skip_unreadable};
    // The return value is not used, since false can also mean that the visitor stopped the walk.
    walker.walk(root, 0);
    return !error;
}

long long plat_dir_remove_tree(const fs::path &path, std::error_code &error) noexcept {
    error.clear();
    struct stat st {};
    // lstat does not follow a link, so a link to a folder is removed itself and the folder behind
    // it keeps its contents.
    if (::lstat(path.c_str(), &st) != 0) {
        // A path that does not exist counts as nothing removed, not as a failure.
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        error = last_error();
        return -1;
    }
    long long removed = 0;
    if (S_ISDIR(st.st_mode)) {
        std::vector<PlatDirEntry> entries;
        if (!plat_dir_list(path, entries, error)) return -1;
        for (const PlatDirEntry &entry : entries) {
            fs::path below;
            if (!joined(path, entry.name, below, error)) return -1;
            const long long count = plat_dir_remove_tree(below, error);
            if (count < 0) return -1;
            removed += count;
        }
    }
    // The entries went first because a folder must be empty to be removed. If something else
    // removed the path meanwhile, that is accepted and still counted.
    if (::remove(path.c_str()) != 0 && errno != ENOENT) {
        error = last_error();
        return -1;
    }
    // Counts the path itself too: a folder with two files gives 3.
    return removed + 1;
}

bool plat_dir_copy_tree(const fs::path &from, const fs::path &to, fs::copy_options options,
                        std::error_code &error) noexcept {
    error.clear();
    // The descent is done below, so fs::copy must not start one of its own.
    options &= ~fs::copy_options::recursive;
    try {
        // With copy_symlinks, a link to a folder is not seen as a folder and is copied as a link;
        // otherwise the folder behind it is copied.
        const bool links_as_links = (options & fs::copy_options::copy_symlinks) != fs::copy_options::none;
        const fs::file_status status = links_as_links ? fs::symlink_status(from, error) : fs::status(from, error);
        if (error) return false;
        // Anything but a folder is one copy, which lists nothing.
        if (!fs::is_directory(status)) {
            fs::copy(from, to, options, error);
            return !error;
        }
        // An existing folder at `to` is no error, so the copy merges into it.
        fs::create_directory(to, from, error);
        if (error) return false;
        std::vector<PlatDirEntry> entries;
        if (!plat_dir_list(from, entries, error)) return false;
        // The first failure ends the copy, and what was copied until then stays in place.
        for (const PlatDirEntry &entry : entries)
            if (!plat_dir_copy_tree(from / entry.name, to / entry.name, options, error)) return false;
        return true;
    } catch (const std::bad_alloc &) {
        error = no_memory();
        return false;
    }
}
