#include "plat_file.h"

#include "atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int PUBLISH_NAME_ATTEMPTS = 32;

// Moves the finished file into place without replacing one that exists.
// link() refuses an existing target atomically; file systems without hard
// links (FAT, some network shares) get renameat2's no-replace, and failing
// that a plain rename after a last look.
bool place_new(const char *temp, const char *path) {
    if (::link(temp, path) == 0) {
        ::unlink(temp);
        return true;
    }
    if (errno == EEXIST) return false;
    if (::renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    struct stat st;
    if (::lstat(path, &st) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return ::rename(temp, path) == 0;
}

}  // namespace

int plat_move_no_replace(const char *from, const char *to) {
    if (!from || !to || !from[0] || !to[0]) {
        errno = EINVAL;
        return -1;
    }
    return place_new(from, to) ? 0 : -1;
}

bool plat_write_all(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// The rename is only durable once the folder entry itself is on disk.
void plat_sync_parent_dir(const char *path) {
    const char *slash = std::strrchr(path, '/');
    std::string dir = slash ? std::string(path, slash == path ? 1 : std::size_t(slash - path)) : std::string(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

int publish(const char *path, const PlatFilePart *parts, int part_count, unsigned *sequence, int replace,
            int *lock_fd) {
    if (!path || !path[0] || !sequence) {
        errno = EINVAL;
        return -1;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < PUBLISH_NAME_ATTEMPTS && fd < 0; ++attempt) {
        temp = psx::temporary_name_for(path, static_cast<unsigned long>(::getpid()), ++*sequence);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;

    // A replaced file keeps its mode.
    struct stat existing;
    bool ok = ::stat(path, &existing) != 0 || !S_ISREG(existing.st_mode) || ::fchmod(fd, existing.st_mode & 07777) == 0;
    for (int i = 0; ok && i < part_count; ++i)
        if (parts[i].size > 0) ok = plat_write_all(fd, parts[i].data, parts[i].size);
    if (ok) ok = ::fsync(fd) == 0;
    // A fresh temporary is nobody else's: its lock is the published file's.
    // A file system without locks publishes unlocked.
    const bool locked = ok && lock_fd && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    int saved_errno = errno;
    if (!locked && ::close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok) {
        ok = replace ? ::rename(temp.c_str(), path) == 0 : place_new(temp.c_str(), path);
        saved_errno = errno;
    }
    if (!ok) {
        if (locked) ::close(fd);
        ::unlink(temp.c_str());
        errno = saved_errno;
        return -1;
    }
    plat_sync_parent_dir(path);
    if (lock_fd) *lock_fd = locked ? fd : -1;
    return 0;
}

}  // namespace

int plat_publish_file(const char *path, const PlatFilePart *parts, int part_count, unsigned *sequence, int replace) {
    return publish(path, parts, part_count, sequence, replace, nullptr);
}

int plat_publish_file_locked(const char *path, const PlatFilePart *parts, int part_count, unsigned *sequence,
                             int replace, int *lock_fd) {
    if (!lock_fd) {
        errno = EINVAL;
        return -1;
    }
    return publish(path, parts, part_count, sequence, replace, lock_fd);
}

int plat_lock_file(const char *path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        // A publish may have moved a new file in between: the lock must be on the one at the path.
        struct stat held, now;
        if (::fstat(fd, &held) == 0 && ::stat(path, &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev)
            return fd;
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

int plat_file_commit_close(std::FILE *file) {
    if (!file) {
        errno = EINVAL;
        return -1;
    }
    int failed = std::fflush(file) != 0 || std::ferror(file);
    int saved = failed ? errno : 0;
    if (!failed && ::fsync(::fileno(file)) != 0) {
        failed = 1;
        saved = errno;
    }
    if (std::fclose(file) != 0 && !failed) {
        failed = 1;
        saved = errno;
    }
    if (!failed) return 0;
    errno = saved ? saved : EIO;
    return -1;
}

int plat_move_replace_durable(const char *from, const char *to) {
    if (std::rename(from, to) != 0) return -1;
    plat_sync_parent_dir(to);
    return 0;
}

int plat_make_dir(const char *path) {
    if (::mkdir(path, 0777) == 0) return 0;
    if (errno != EEXIST) return -1;
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
}
