#include "debug_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

int fail(std::string *error, std::string text) {
    if (error) *error = std::move(text);
    return 0;
}

// The pieces of a client name, or empty when it may not be used.
std::vector<std::string> pieces_of(const std::string &name, std::string *reason) {
    std::vector<std::string> pieces;
    if (name.empty()) return *reason = "empty name", pieces;
    if (name[0] == '/') return *reason = "absolute path refused", pieces;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return *reason = "invalid character in name", pieces;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string piece = name.substr(start, end - start);
        if (piece == "..") return pieces.clear(), *reason = "\"..\" refused", pieces;
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
        start = end + 1;
    }
    if (pieces.empty()) *reason = "empty name";
    return pieces;
}

// Opens (making as needed) the folders pieces[0..count) below folder without
// following links; the descriptor, or -1 with the reason in *error.
int out_open_client_folders(const std::filesystem::path &folder, const std::vector<std::string> &pieces, std::size_t count,
                        const std::string &name, std::string *error) {
    int dir = ::open(folder.c_str(), O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(error, folder.string() + ": " + std::strerror(errno)), -1;
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(dir, pieces[i].c_str(), 0755) != 0 && errno != EEXIST) {
            const std::string why = std::strerror(errno);
            ::close(dir);
            return fail(error, name + ": " + why), -1;
        }
        const int next = ::openat(dir, pieces[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (next < 0)
            return fail(error, name + ": " +
                                   (saved == ELOOP || saved == ENOTDIR ? "link or non-folder on the path refused"
                                                                       : std::strerror(saved))),
                   -1;
        dir = next;
    }
    return dir;
}

}  // namespace

int debug_make_client_folder(const std::filesystem::path &folder, const std::string &name, std::string *error) {
    std::string reason;
    const std::vector<std::string> pieces = pieces_of(name, &reason);
    if (pieces.empty()) return fail(error, name + ": " + reason);
    const int dir = out_open_client_folders(folder, pieces, pieces.size(), name, error);
    if (dir < 0) return 0;
    ::close(dir);
    return 1;
}

int debug_write_client_file(const std::filesystem::path &folder, const std::string &name, const void *data,
                            std::size_t size, std::string *error) {
    std::string reason;
    const std::vector<std::string> pieces = pieces_of(name, &reason);
    if (pieces.empty()) return fail(error, name + ": " + reason);
    const int dir = out_open_client_folders(folder, pieces, pieces.size() - 1, name, error);
    if (dir < 0) return 0;
    const std::string &leaf = pieces.back();
    const std::string temp = leaf + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const std::string why = std::strerror(errno);
        ::close(dir);
        return fail(error, name + ": " + why);
    }
    const char *bytes = static_cast<const char *>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == size && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    // rename replaces a link at the target rather than writing through it.
    if (!ok || ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
        const std::string why = std::strerror(ok ? errno : saved);
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(dir);
        return fail(error, name + ": " + why);
    }
    ::fsync(dir);
    ::close(dir);
    return 1;
}

int debug_write_client_file_here(const std::string &name, const void *data, std::size_t size) {
    std::string error;
    std::error_code ignored;
    return debug_write_client_file(std::filesystem::current_path(ignored), name, data, size, &error);
}
