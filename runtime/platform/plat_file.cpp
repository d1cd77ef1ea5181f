/*
 * Wraps POSIX calls for writing, locking, publishing and moving files, with int results that are 0
 * or a descriptor on success and -1 on failure. Publishing and the move that never replaces are
 * handed to psx, and their outcomes are turned into that form here. A durable move renames first
 * and syncs the folder second, because the sync has to cover the new entry.
 */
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

int plat_move_no_replace(const char *from, const char *to) {
    if (!from || !to || !from[0] || !to[0]) {
        errno = EINVAL;
        return -1;
    }
    return psx::move_no_replace(from, to) ? 0 : -1;
}

bool plat_write_all(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero bytes written counts as failure, since retrying without progress could loop
        // forever.
        if (n == 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// The rename is only durable once the folder entry itself is on disk.
void plat_sync_parent_dir(const char *path) {
    const char *slash = std::strrchr(path, '/');
    // "saves/a.bin" gives "saves", "/a.bin" keeps the slash and gives "/", and a bare "a.bin"
    // gives ".".
    std::string dir = slash ? std::string(path, slash == path ? 1 : std::size_t(slash - path)) : std::string(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int plat_publish_file(const char *path, const PlatFilePart *parts, int part_count, unsigned *sequence, int replace) {
    if (!path || !path[0] || !sequence) {
        errno = EINVAL;
        return -1;
    }
    const psx::PublishOutcome outcome = psx::publish_kept_file(path, parts, part_count, sequence, replace != 0, psx::kNewFilePrivate);
    if (outcome.ok()) return 0;
    errno = psx::publish_errno(outcome);
    return -1;
}

int plat_lock_file(const char *path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Never waits on a pipe put in the file's place.
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int saved = errno;
            ::close(fd);
            // close may overwrite errno, and the caller needs flock's EWOULDBLOCK.
            errno = saved;
            return -1;
        }
        // A publish may have moved a new file in between: the lock must be on the one at the path.
        struct stat held, now;
        // Inode numbers are unique only within one device, so both are compared. On a mismatch the
        // close below drops the lock and the new file is tried.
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
    // Closes even after a failure, but the first failure's errno is the one kept.
    if (std::fclose(file) != 0 && !failed) {
        failed = 1;
        saved = errno;
    }
    if (!failed) return 0;
    // An earlier write can leave the stream's error flag set with errno 0, so EIO stands in.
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
    // EEXIST also comes for a plain file; stat follows links, so a link to a folder passes.
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
}
