// Real folders on paths longer than the system lets one call name (4,095
// bytes), made, listed and removed one name at a time from an open folder,
// so a test can give the program a path of any length that exists. Each name
// is at most 200 bytes: a path is refused for its length, never for a name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace long_path_folders {

inline std::vector<std::string> names_of(const std::string &relative) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) names.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Removes everything inside the open folder `dir` (the descriptor stays open).
inline bool empty_folder_at(int dir) {
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR *stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(stream))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    ::closedir(stream);
    bool ok = true;
    for (const std::string &name : names) {
        if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            ok = false;
            continue;
        }
        ok = empty_folder_at(sub) && ok;
        ::close(sub);
        ok = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    }
    return ok;
}

// Every entry below the open folder `dir`, as paths relative to it.
inline void list_at(int dir, const std::string &prefix, std::set<std::string> &out) {
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR *stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return;
    }
    std::vector<std::string> folders;
    while (const dirent *entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        out.insert(prefix + name);
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) folders.push_back(name);
    }
    ::closedir(stream);
    for (const std::string &name : folders) {
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        list_at(sub, prefix + name + "/", out);
        ::close(sub);
    }
}

}  // namespace long_path_folders

// `base` followed by folder names of at most 200 bytes (of `fill`), the
// whole exactly `length` bytes long (at least base plus two bytes).
inline std::string vx_long_path(const std::filesystem::path &base, std::size_t length, char fill = 'd') {
    std::string path = base.string();
    while (path.size() < length) {
        const std::size_t left = length - path.size() - 1;
        // No name of a single byte at the end: it would read as a slip.
        const std::size_t name = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
        path += "/" + std::string(name, fill);
    }
    return path;
}

// Opens the folder at `path` (absolute, of any length) one name at a time,
// making the missing ones when `make` is set: a descriptor, or -1.
inline int vx_long_folder_open(const std::string &path, bool make) {
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string &name : long_path_folders::names_of(path)) {
        if (dir < 0) return -1;
        if (make && ::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(dir);
            return -1;
        }
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return dir;
}

// Writes `bytes` as the file `name` in the folder at `path`, any length.
inline bool vx_long_folder_write(const std::string &path, const std::string &name, const std::string &bytes,
                                 mode_t mode = 0644) {
    const int dir = vx_long_folder_open(path, false);
    if (dir < 0) return false;
    const int file = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ::close(dir);
    if (file < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(file, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) break;
        done += std::size_t(wrote);
    }
    return ::close(file) == 0 && done == bytes.size();
}

// Every entry below the folder at `path`, relative to it, whatever the depth.
inline std::set<std::string> vx_long_folder_entries(const std::string &path) {
    std::set<std::string> out;
    const int dir = vx_long_folder_open(path, false);
    if (dir < 0) return out;
    long_path_folders::list_at(dir, "", out);
    ::close(dir);
    return out;
}

// The folder at `path` and every folder on the way below `top` (an existing
// folder `path` begins with), made at construction and removed with all
// they hold at destruction, on every way out of the test.
class LongFolders {
public:
    LongFolders(const std::filesystem::path &top, std::string path) : top_(top.string()), path_(std::move(path)) {
        const int dir = vx_long_folder_open(path_, true);
        made_ = dir >= 0;
        if (dir >= 0) ::close(dir);
    }
    LongFolders(const LongFolders &) = delete;
    LongFolders &operator=(const LongFolders &) = delete;
    ~LongFolders() { remove(); }

    bool made() const { return made_; }
    const std::string &path() const { return path_; }

    // Removes the first folder below `top` on the way, with all it holds.
    bool remove() {
        const std::vector<std::string> names = long_path_folders::names_of(path_.substr(top_.size()));
        if (names.empty()) return true;
        const int top = vx_long_folder_open(top_, false);
        if (top < 0) return false;
        const int first = ::openat(top, names.front().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool ok = first < 0 && errno == ENOENT;
        if (first >= 0) {
            ok = long_path_folders::empty_folder_at(first);
            ::close(first);
            ok = ::unlinkat(top, names.front().c_str(), AT_REMOVEDIR) == 0 && ok;
        }
        ::close(top);
        return ok;
    }

private:
    std::string top_, path_;
    bool made_ = false;
};
