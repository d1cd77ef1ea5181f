// Files that must survive a crash: a new version is written beside the old
// one under a fresh temporary name, synced to disk and renamed over it, so the
// file always holds either the old or the new bytes.
#pragma once

#include <cstddef>
#include <cstdio>

struct PlatFilePart {
    const void *data;
    std::size_t size;
};

// Writes the parts in order as the file a user keeps at `path`, by the
// writers' one policy (atomic_file.h: a link is followed and its target
// written, a folder, a pipe or a read-only file is refused, a replaced file
// keeps its mode, a new one is private to its owner, 0600): to "<leaf>.vx-<pid>-<n>.tmp" beside the file (n from
// ++*sequence; up to 32 names are tried when one already exists), fsynced and
// closed, then renamed over it and the folder fsynced. With replace 0 the
// publish fails with EEXIST instead of replacing a file that is there or
// appeared meanwhile. 0 on success; -1 with errno set (EACCES for a read-only
// file, EINVAL for one that is not a regular file; psx::publish_kept_file
// gives the reason in words), the temporary file removed and `path` as it was.
int plat_publish_file(const char *path, const PlatFilePart *parts, int part_count, unsigned *sequence, int replace);

// An exclusive advisory lock on an existing file, without waiting: the
// descriptor holding it, or -1 with errno set (EWOULDBLOCK when another
// process holds it, ENOENT when there is no file).
int plat_lock_file(const char *path);

// Moves `from` to `to` only when no file `to` exists (never replaces one);
// 0 on success, -1 with errno set (EEXIST when `to` is taken).
int plat_move_no_replace(const char *from, const char *to);

// Writes all of `size` bytes, retrying short writes and EINTR; false on error.
bool plat_write_all(int fd, const void *data, std::size_t size);

// Makes a rename in the folder holding `path` durable (best effort).
void plat_sync_parent_dir(const char *path);

// Flushes, fsyncs and closes `file`; 0 when every step succeeded (it is
// closed in any case), -1 with errno set.
int plat_file_commit_close(std::FILE *file);
// Renames `from` over `to` and fsyncs the folder, so the move survives a
// crash; 0 on success, -1 with errno set.
int plat_move_replace_durable(const char *from, const char *to);

// Creates one folder; 0 when it exists afterwards (as a folder), else -1 with errno.
int plat_make_dir(const char *path);
