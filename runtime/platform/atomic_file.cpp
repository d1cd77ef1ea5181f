#include "atomic_file.h"

#include "plat_file.h"
#include "program_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace psx {
namespace {

constexpr int kTemporaryNameAttempts = 32;
constexpr int kMaxLinkHops = 16;

std::atomic<unsigned> s_temporary_sequence{0};

bool fail(std::string *error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

std::string with_errno(const char *what, int saved) { return std::string(what) + ": " + std::strerror(saved); }

// Closes a descriptor on every way out of a scope.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Follows links from `path`; nullopt when the chain is too long to be real.
std::optional<fs::path> follow_links(const fs::path &path) {
    fs::path current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> buffer(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || std::size_t(n) >= buffer.size()) return current;
        const fs::path link(std::string(buffer.data(), std::size_t(n)));
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return std::nullopt;
}

// A file without any write permission is read-only by the user's intent,
// also for a process that could write it anyway (root).
bool marked_read_only(const struct stat &st, std::string *reason) {
    if ((st.st_mode & 0222) != 0) return false;
    char text[64];
    std::snprintf(text, sizeof text, "is read-only (mode %04o)", unsigned(st.st_mode & 07777));
    *reason = text;
    return true;
}

bool writable_by_us(const char *path, const struct stat &st, std::string *reason) {
    if (marked_read_only(st, reason)) return false;
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        *reason = with_errno("is not writable", errno);
        return false;
    }
    return true;
}

// Creates a fresh temporary beside `leaf` in dir; the descriptor, or -1.
int create_temporary(int dir, const std::string &leaf, std::string *temp_name) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        *temp_name = temporary_name_for(leaf, static_cast<unsigned long>(::getpid()), ++s_temporary_sequence);
        const int fd = ::openat(dir, temp_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes bytes into a new temporary beside `leaf` in dir and renames it over
// leaf; `keep` carries the replaced file's mode and owner.
bool replace_in_folder(int dir, const std::string &leaf, const void *data, std::size_t size, const struct stat *keep,
                       std::string *error) {
    std::string temp;
    const int fd = create_temporary(dir, leaf, &temp);
    if (fd < 0) return fail(error, with_errno("cannot create a temporary file beside it", errno));
    bool ok = true;
    int saved = 0;
    if (keep) {
        if (::geteuid() == 0) (void)::fchown(fd, keep->st_uid, keep->st_gid);
        if (::fchmod(fd, keep->st_mode & 07777) != 0) ok = false, saved = errno;
    }
    if (ok && !plat_write_all(fd, data, size)) ok = false, saved = errno ? errno : EIO;
    if (ok && ::fsync(fd) != 0) ok = false, saved = errno;
    if (::close(fd) != 0 && ok) ok = false, saved = errno;
    if (!ok) {
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(error, with_errno("cannot write it", saved));
    }
    if (::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
        saved = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(error, with_errno("cannot replace it", saved));
    }
    ::fsync(dir);
    return true;
}

// The pieces of a confined name, or empty with the reason.
std::vector<std::string> confined_pieces(std::string_view name, std::string *reason) {
    std::vector<std::string> pieces;
    if (name.empty()) return *reason = "empty name", pieces;
    if (name[0] == '/') return *reason = "absolute path refused", pieces;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return *reason = "invalid character in name", pieces;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string piece(name.substr(start, end - start));
        if (piece == "..") return pieces.clear(), *reason = "\"..\" refused", pieces;
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
        start = end + 1;
    }
    if (pieces.empty()) *reason = "empty name";
    return pieces;
}

// Opens (making as needed) pieces[0..count) below folder without following
// links; the descriptor, or -1 with the reason.
int open_confined_folders(const fs::path &folder, const std::vector<std::string> &pieces, std::size_t count,
                          std::string *error) {
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(error, with_errno("cannot open the output folder", errno)), -1;
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(dir, pieces[i].c_str(), 0755) != 0 && errno != EEXIST) {
            const int saved = errno;
            ::close(dir);
            return fail(error, with_errno(("cannot make folder " + pieces[i]).c_str(), saved)), -1;
        }
        const int next = ::openat(dir, pieces[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (next < 0)
            return fail(error, saved == ELOOP || saved == ENOTDIR ? "link or non-folder on the path refused"
                                                                  : with_errno(("cannot open folder " + pieces[i]).c_str(), saved)),
                   -1;
        dir = next;
    }
    return dir;
}

bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The pid in a name of one of our temporary patterns, or 0; `base` is the
// file it stood for.
unsigned long temporary_pid(const std::string &name, std::string *base) {
    const auto ends_with = [&](std::string_view tail) {
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::size_t cut = std::string::npos;
    std::string_view pid_text;
    if (ends_with(".tmp")) {
        const std::string body = name.substr(0, name.size() - 4);
        const std::size_t vx = body.rfind(".vx-");
        if (vx != std::string::npos) {
            const std::string_view rest = std::string_view(body).substr(vx + 4);
            const std::size_t dash = rest.find('-');
            if (dash != std::string_view::npos && all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1)))
                cut = vx, pid_text = std::string_view(name).substr(vx + 4, dash);
        } else {
            const std::size_t dot = body.rfind('.');
            if (dot != std::string::npos && all_digits(std::string_view(body).substr(dot + 1)))
                cut = dot, pid_text = std::string_view(name).substr(dot + 1, body.size() - dot - 1);
        }
    } else {
        const std::size_t at = name.rfind(".tmp.");
        if (at != std::string::npos) {
            const std::string_view rest = std::string_view(name).substr(at + 5);
            const std::size_t dot = rest.find('.');
            if (dot != std::string_view::npos && all_digits(rest.substr(0, dot)) && all_digits(rest.substr(dot + 1)))
                cut = at, pid_text = rest.substr(0, dot);
        }
    }
    if (cut == std::string::npos || cut == 0) return 0;
    *base = name.substr(0, cut);
    return std::stoul(std::string(pid_text));
}

}  // namespace

fs::path kept_file_target(const fs::path &destination) { return follow_links(destination).value_or(destination); }

bool atomic_write_file(const fs::path &destination, std::string_view bytes, std::string *error) {
    if (destination.filename().empty()) return fail(error, "destination has no filename");
    const std::optional<fs::path> followed = follow_links(destination);
    if (!followed) return fail(error, "is a chain of links too long to follow");
    const fs::path &target = *followed;
    struct stat existing {};
    const bool replacing = ::lstat(target.c_str(), &existing) == 0;
    if (!replacing && errno != ENOENT) return fail(error, with_errno("cannot look at it", errno));
    if (replacing) {
        if (S_ISDIR(existing.st_mode)) return fail(error, "is a folder");
        if (!S_ISREG(existing.st_mode)) return fail(error, "is not a regular file");
        std::string reason;
        if (!writable_by_us(target.c_str(), existing, &reason)) return fail(error, reason);
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const Fd dir(::open(folder.c_str(), O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail(error, with_errno("cannot open its folder", errno));
    return replace_in_folder(dir.fd, target.filename().string(), bytes.data(), bytes.size(), replacing ? &existing : nullptr,
                             error);
}

bool write_confined_file(const fs::path &folder, std::string_view name, const void *data, std::size_t size,
                         std::string *error) {
    std::string reason;
    const std::vector<std::string> pieces = confined_pieces(name, &reason);
    if (pieces.empty()) return fail(error, reason);
    const Fd dir(open_confined_folders(folder, pieces, pieces.size() - 1, error));
    if (dir.fd < 0) return false;
    const std::string &leaf = pieces.back();
    struct stat existing {};
    const bool present = ::fstatat(dir.fd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && S_ISDIR(existing.st_mode)) return fail(error, "is a folder");
    const bool keep = present && S_ISREG(existing.st_mode);
    if (keep && !(reason = running_program_file(existing)).empty()) return fail(error, reason);
    if (keep && marked_read_only(existing, &reason)) return fail(error, reason);
    return replace_in_folder(dir.fd, leaf, data, size, keep ? &existing : nullptr, error);
}

bool make_confined_folder(const fs::path &folder, std::string_view name, std::string *error) {
    std::string reason;
    const std::vector<std::string> pieces = confined_pieces(name, &reason);
    if (pieces.empty()) return fail(error, reason);
    const Fd dir(open_confined_folders(folder, pieces, pieces.size(), error));
    return dir.fd >= 0;
}

std::string temporary_name_for(std::string_view leaf, unsigned long pid, unsigned sequence) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".vx-%lu-%u.tmp", pid, sequence);
    return std::string(leaf) + suffix;
}

int remove_stale_temporaries(const fs::path &folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    const unsigned long self = static_cast<unsigned long>(::getpid());
    int removed = 0;
    for (const fs::directory_entry &entry : it) {
        const std::string name = entry.path().filename().string();
        std::string base;
        const unsigned long pid = temporary_pid(name, &base);
        if (pid == 0 || pid == self) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The oldest pattern is the least specific: only beside the file it stood for.
        const bool oldest = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                            name.find(".vx-") == std::string::npos;
        if (oldest && !fs::exists(folder / base, ec)) continue;
        if (pid > 0x7fffffffUL || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace psx
