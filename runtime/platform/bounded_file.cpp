/*
 * Opens a path once, judges the opened descriptor by kind and size, and then reads it whole, wraps
 * it in a stream or closes it again. The public readers all go through `open_checked`, so they
 * share one set of refusals and one set of reason texts. Those texts are also data:
 * `open_bounded_file` picks an errno by them, and `read_bounded_store` strips a prefix from them.
 */
#include "bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace fs = std::filesystem;

namespace psx {
namespace {

bool refuse(std::string *error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Null means a regular file. The last test catches whatever kind the named ones did not.
const char *kind_refusal(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (!S_ISREG(mode)) return "is not a regular file";
    return nullptr;
}

std::string larger_than(std::size_t max_bytes) { return "is larger than " + std::to_string(max_bytes) + " bytes"; }

// Adds `n` bytes to `out` (only room for them without `bytes`); false when
// there is no memory for them.
bool append_text(std::string &out, const char *bytes, std::size_t n) {
    try {
        if (bytes) out.append(bytes, n);
        else out.reserve(n);
        return true;
    } catch (const std::bad_alloc &) {
        // A fresh string gives its storage back, where clear() could keep it. It also leaves `out`
        // empty, so the reader need not clear it on this path.
        out = std::string();
        return false;
    }
}

// Opens without blocking (a pipe with no writer would stall the open) and
// checks kind and size; the descriptor, or -1 with `missing` telling why.
int open_checked(const fs::path &path, std::size_t max_bytes, bool *missing, std::string *error) {
    *missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        return refuse(error, *missing ? "does not exist" : std::string("cannot open it: ") + std::strerror(errno)), -1;
    }
    // The descriptor is examined, not the path, so the answer is about the very file that will be
    // read even if the path is replaced meanwhile. A size equal to the bound passes: with 100, a
    // file of 100 bytes is taken and one of 101 refused.
    struct stat st {};
    const char *refusal = ::fstat(fd, &st) != 0 ? "cannot look at it" : kind_refusal(st.st_mode);
    if (!refusal && std::uint64_t(st.st_size) > max_bytes) {
        ::close(fd);
        return refuse(error, larger_than(max_bytes)), -1;
    }
    if (refusal) {
        ::close(fd);
        return refuse(error, refusal), -1;
    }
    return fd;
}

}  // namespace

FileRead read_bounded_file(const fs::path &path, std::size_t max_bytes, std::string &out, std::string *error) {
    out.clear();
    bool missing = false;
    const int fd = open_checked(path, max_bytes, &missing, error);
    if (fd < 0) return missing ? FileRead::missing : FileRead::refused;
    // Zeroed so that a failing fstat reserves nothing; the loop below then grows `out` as it
    // reads.
    struct stat st {};
    ::fstat(fd, &st);
    constexpr const char *no_memory = "cannot read it: out of memory";
    if (!append_text(out, nullptr, std::size_t(st.st_size))) {
        ::close(fd);
        refuse(error, no_memory);
        return FileRead::refused;
    }
    // The file may grow while it is read: the bound holds for what is read.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close, which may change errno.
            const int saved = errno;
            ::close(fd);
            out.clear();
            refuse(error, std::string("cannot read it: ") + std::strerror(saved));
            return FileRead::refused;
        }
        if (n == 0) break;
        // Tested before appending, so `out` never exceeds the bound. With a bound of 100000, a
        // first piece of 65536 fits, and a second of the same size would make 131072 and is
        // refused.
        if (out.size() + std::size_t(n) > max_bytes) {
            ::close(fd);
            out.clear();
            refuse(error, larger_than(max_bytes));
            return FileRead::refused;
        }
        if (!append_text(out, buffer, std::size_t(n))) {
            ::close(fd);
            refuse(error, no_memory);
            return FileRead::refused;
        }
    }
    ::close(fd);
    return FileRead::ok;
}

std::FILE *open_bounded_file(const fs::path &path, std::size_t max_bytes, std::string *error) {
    bool missing = false;
    std::string reason;
    // Cleared so that a refusal made after a successful open does not report an older error; zero
    // becomes EINVAL below.
    errno = 0;
    const int fd = open_checked(path, max_bytes, &missing, &reason);
    if (fd < 0) {
        const int opened = errno;
        // The kind and size refusals are told apart by their wording, so a change to the texts in
        // `kind_refusal` or `larger_than` must be made here too.
        if (missing)
            errno = ENOENT;
        else if (reason == "is a folder")
            errno = EISDIR;
        else if (reason.rfind("is larger than", 0) == 0)
            errno = EFBIG;
        else
            errno = opened ? opened : EINVAL;
        refuse(error, std::move(reason));
        return nullptr;
    }
    // Non-blocking mode served only the open; the stream's reader gets ordinary blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE *file = ::fdopen(fd, "rb");
    if (!file) {
        const int saved = errno;
        ::close(fd);
        refuse(error, std::string("cannot open it: ") + std::strerror(saved));
        // Set again because close and building the message may have changed it.
        errno = saved;
    }
    return file;
}

// `out` must not be null; `reason` may be.
int read_bounded_store(const fs::path &path, std::size_t max_bytes, std::string *out, std::string *reason) {
    switch (read_bounded_file(path, max_bytes, *out, reason)) {
        case FileRead::ok: return 1;
        case FileRead::missing: return 0;
        case FileRead::refused: break;
    }
    // The view points into `*reason` itself, so a separate string is built before the assignment.
    if (reason) *reason = std::string(bounded_file_system_reason(*reason));
    return -1;
}

// "a\r\nb\n\nc" gives "a", "b", "" and "c"; empty text gives no lines.
std::vector<std::string> split_text_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // For a last line without a line feed this passes the end of the text and stops the loop.
        begin = end + 1;
    }
    return lines;
}

bool check_regular_file(const fs::path &path, std::size_t max_bytes, std::string *error) {
    bool missing = false;
    const int fd = open_checked(path, max_bytes, &missing, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace psx
