#include "atomic_file.h"

#include "kept_files.h"
#include "plat_dir.h"
#include "plat_path.h"
#include "program_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace fs = std::filesystem;

namespace psx {
namespace {

constexpr int kTemporaryNameAttempts = 32;
constexpr int kMaxLinkHops = 16;
constexpr std::size_t kPathBytes = PATH_MAX;
// A leaf (at most NAME_MAX) and the temporary suffix.
constexpr std::size_t kTemporaryBytes = NAME_MAX + 64;

std::atomic<unsigned> s_temporary_sequence{0};

constexpr PublishOutcome step(PublishStep at, int error = 0) { return PublishOutcome{at, error, 0}; }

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

// Appends the decimal digits of value at out[at]; the new end.
std::size_t put_decimal(char *out, std::size_t at, unsigned long value) {
    char digits[24];
    int n = 0;
    do digits[n++] = char('0' + value % 10);
    while ((value /= 10) != 0);
    while (n) out[at++] = digits[--n];
    return at;
}

// "<leaf>.vx-<pid>-<n>.tmp" into out; false when it does not fit. The
// temporary is one name of the folder: of a leaf too long to take the suffix
// within NAME_MAX it takes the first bytes only (it is ours and made
// exclusively; the destination keeps its whole name).
bool format_temporary(char *out, std::size_t capacity, std::string_view leaf, unsigned long pid, unsigned sequence) {
    char suffix[48];
    std::memcpy(suffix, ".vx-", 4);
    std::size_t length = put_decimal(suffix, 4, pid);
    suffix[length++] = '-';
    length = put_decimal(suffix, length, sequence);
    std::memcpy(suffix + length, ".tmp", 4);
    length += 4;
    const std::size_t kept = std::min(leaf.size(), std::size_t(NAME_MAX) - length);
    if (kept + length + 1 > capacity) return false;
    std::memcpy(out, leaf.data(), kept);
    std::memcpy(out + kept, suffix, length);
    out[kept + length] = '\0';
    return true;
}

// Follows links from `path` into `out` (kPathBytes).
PublishOutcome follow_links(const char *path, char *out) {
    const std::size_t length = std::strlen(path);
    if (length >= kPathBytes) return step(PublishStep::too_long, ENAMETOOLONG);
    std::memcpy(out, path, length + 1);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) return {};
        char link[kPathBytes];
        const ssize_t n = ::readlink(out, link, sizeof link);
        if (n < 0) return step(PublishStep::look, errno);
        if (n == 0 || std::size_t(n) >= sizeof link) return step(PublishStep::too_long, ENAMETOOLONG);
        link[n] = '\0';
        const char *slash = link[0] == '/' ? nullptr : std::strrchr(out, '/');
        const std::size_t kept = slash ? std::size_t(slash - out) + 1 : 0;
        if (kept + std::size_t(n) >= kPathBytes) return step(PublishStep::too_long, ENAMETOOLONG);
        std::memcpy(out + kept, link, std::size_t(n) + 1);
    }
    return step(PublishStep::link_chain, ELOOP);
}

enum class LinkRule { follow, replace };

// The one policy for what is at `leaf` in dir before it is written. `keep`
// gets the file a publish replaces (its mode and owner carry over).
PublishOutcome check_destination(int dir, const char *leaf, LinkRule rule, bool replace, struct stat *found,
                                 bool *keep) {
    *keep = false;
    if (::fstatat(dir, leaf, found, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PublishOutcome{} : step(PublishStep::look, errno);
    if (S_ISDIR(found->st_mode)) return step(PublishStep::folder);
    // A kept file's links were followed: one here now was put there meanwhile.
    if (S_ISLNK(found->st_mode) && rule == LinkRule::replace)
        return replace ? PublishOutcome{} : step(PublishStep::exists, EEXIST);
    if (!S_ISREG(found->st_mode)) return step(PublishStep::not_regular);
    if (!replace) return step(PublishStep::exists, EEXIST);
    if ((found->st_mode & 0222) == 0)
        return PublishOutcome{PublishStep::read_only, 0, unsigned(found->st_mode & 07777)};
    if (::faccessat(dir, leaf, W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        return step(PublishStep::not_writable, errno);
    *keep = true;
    return {};
}

// Moves the finished file into place without replacing one that exists.
// link() refuses an existing target atomically; file systems without hard
// links (FAT, some network shares) get renameat2's no-replace, and failing
// that a plain rename after a last look.
bool place_new(int from_dir, const char *from, int to_dir, const char *to) {
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        ::unlinkat(from_dir, from, 0);
        return true;
    }
    if (errno == EEXIST) return false;
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    struct stat st {};
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from_dir, from, to_dir, to) == 0;
}

// The rename is only durable once the folder entry itself is on disk.
void sync_folder(int dir) {
    if (dir != AT_FDCWD) {
        ::fsync(dir);
        return;
    }
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return;
    ::fsync(here);
    ::close(here);
}

// Writes a file's bytes into the open temporary: 0, or the errno that stopped it.
using FillTemporary = int (*)(int fd, void *context);

struct Parts {
    const PlatFilePart *parts;
    int count;
};

int fill_parts(int fd, void *context) {
    const Parts &parts = *static_cast<const Parts *>(context);
    for (int i = 0; i < parts.count; ++i)
        if (parts.parts[i].size > 0 && !plat_write_all(fd, parts.parts[i].data, parts.parts[i].size))
            return errno ? errno : EIO;
    return 0;
}

// Fills a new temporary beside `leaf` in dir and moves it into place; `keep`
// carries the replaced file's mode and owner; `written` (when given) gets what
// the published file is.
PublishOutcome publish_filled(int dir, const char *leaf, FillTemporary fill, void *context, const struct stat *keep,
                              unsigned new_mode, bool replace, unsigned *sequence, int *lock_fd,
                              struct stat *written = nullptr) {
    char temp[kTemporaryBytes];
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        const unsigned n = sequence ? ++*sequence : ++s_temporary_sequence;
        if (!format_temporary(temp, sizeof temp, leaf, static_cast<unsigned long>(::getpid()), n))
            return step(PublishStep::create_temporary, ENAMETOOLONG);
        fd = ::openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    keep ? 0600 : new_mode);
        if (fd < 0 && errno != EEXIST) return step(PublishStep::create_temporary, errno);
    }
    if (fd < 0) return step(PublishStep::create_temporary, EEXIST);
    bool ok = true;
    int saved = 0;
    if (keep) {
        if (::geteuid() == 0) (void)::fchown(fd, keep->st_uid, keep->st_gid);
        if (::fchmod(fd, keep->st_mode & 07777) != 0) ok = false, saved = errno;
    }
    if (ok && (saved = fill(fd, context)) != 0) ok = false;
    if (ok && ::fsync(fd) != 0) ok = false, saved = errno;
    if (ok && written && ::fstat(fd, written) != 0) ok = false, saved = errno;
    // A fresh temporary is nobody else's: its lock is the published file's.
    // A file system without locks publishes unlocked.
    const bool locked = ok && lock_fd && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && ::close(fd) != 0 && ok) ok = false, saved = errno;
    if (!ok) {
        if (locked) ::close(fd);
        ::unlinkat(dir, temp, 0);
        return step(PublishStep::write, saved);
    }
    const bool placed = replace ? ::renameat(dir, temp, dir, leaf) == 0 : place_new(dir, temp, dir, leaf);
    if (!placed) {
        saved = errno;
        if (locked) ::close(fd);
        ::unlinkat(dir, temp, 0);
        return step(saved == EEXIST && !replace ? PublishStep::exists : PublishStep::replace, saved);
    }
    sync_folder(dir);
    if (lock_fd) *lock_fd = locked ? fd : -1;
    return {};
}

PublishOutcome publish_at(int dir, const char *leaf, const PlatFilePart *parts, int part_count, const struct stat *keep,
                          unsigned new_mode, bool replace, unsigned *sequence, int *lock_fd) {
    Parts context{parts, part_count};
    return publish_filled(dir, leaf, fill_parts, &context, keep, new_mode, replace, sequence, lock_fd);
}

// A stream's bytes gathered into a buffer of its own and written out as it fills.
struct Stream {
    const ConfinedStreamProducer *produce;
    char *buffer;
    std::size_t used;
    int fd;
    int error;

    bool flush() {
        if (error == 0 && used > 0 && !plat_write_all(fd, buffer, used)) error = errno ? errno : EIO;
        used = 0;
        return error == 0;
    }
    bool put(std::string_view bytes) {
        while (error == 0 && !bytes.empty()) {
            if (used == kConfinedStreamBufferBytes && !flush()) break;
            const std::size_t take = std::min(bytes.size(), kConfinedStreamBufferBytes - used);
            std::memcpy(buffer + used, bytes.data(), take);
            used += take;
            bytes.remove_prefix(take);
        }
        return error == 0;
    }
};

// Runs the producer into the stream; what it throws stays here, so the
// temporary is removed like on any failed write.
int fill_stream(int fd, void *context) {
    Stream &stream = *static_cast<Stream *>(context);
    stream.fd = fd;
    try {
        (*stream.produce)([&stream](std::string_view bytes) { return stream.put(bytes); });
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
    return stream.flush() ? 0 : stream.error;
}

// The pieces of a confined name, or empty with the reason.
std::vector<std::string> confined_pieces(std::string_view name, std::string *reason) {
    std::vector<std::string> pieces;
    if (name.empty()) return *reason = "empty name", pieces;
    if (name[0] == '/') return *reason = "absolute path refused", pieces;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return *reason = "invalid character in name", pieces;
    // Used whole or refused by name: nothing on the way is made for a name the system cannot take.
    if (std::string problem = plat_path_problem(name); !problem.empty()) return *reason = std::move(problem), pieces;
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

// A number as the writers print one: no leading zero.
bool writer_number(std::string_view text) { return all_digits(text) && (text == "0" || text[0] != '0'); }

struct TemporaryReading {
    std::string_view leaf;
    std::string_view pid;
};

// The file and the writer's pid a name stands for, by each of the writers'
// temporary forms it fits.
std::vector<TemporaryReading> temporary_readings(std::string_view name) {
    std::vector<TemporaryReading> readings;
    const auto add = [&](std::size_t cut, std::string_view pid) {
        if (cut > 0 && cut != std::string_view::npos) readings.push_back({name.substr(0, cut), pid});
    };
    constexpr std::string_view tmp = ".tmp";
    if (name.size() > tmp.size() && name.substr(name.size() - tmp.size()) == tmp) {
        const std::string_view body = name.substr(0, name.size() - tmp.size());
        // "<leaf>.vx-<pid>-<n>.tmp"
        const std::size_t vx = body.rfind(".vx-");
        if (vx != std::string_view::npos) {
            const std::string_view rest = body.substr(vx + 4);
            const std::size_t dash = rest.find('-');
            if (dash != std::string_view::npos && writer_number(rest.substr(0, dash)) && writer_number(rest.substr(dash + 1)))
                add(vx, rest.substr(0, dash));
        }
        // "<leaf>.<pid>.tmp"
        const std::size_t dot = body.rfind('.');
        if (dot != std::string_view::npos && writer_number(body.substr(dot + 1))) add(dot, body.substr(dot + 1));
    }
    // "<leaf>.tmp.<pid>.<n>" and "<leaf>.tmp.<pid>"
    const std::size_t at = name.rfind(".tmp.");
    if (at != std::string_view::npos) {
        const std::string_view rest = name.substr(at + 5);
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos ? writer_number(rest)
                                          : writer_number(rest.substr(0, dot)) && writer_number(rest.substr(dot + 1)))
            add(at, rest.substr(0, dot));
    }
    return readings;
}

// The kernel's ceiling for process ids when its setting cannot be read.
constexpr unsigned long kPidLimitCeiling = 4194304;

// One above the highest process id this system gives out: a larger number in
// a name was never a writer's pid (a date, a count) and the file is kept.
unsigned long pid_limit() {
    static const unsigned long limit = [] {
        unsigned long value = 0;
        if (std::FILE *file = std::fopen("/proc/sys/kernel/pid_max", "re")) {
            if (std::fscanf(file, "%lu", &value) != 1) value = 0;
            std::fclose(file);
        }
        return value > 0 && value <= kPidLimitCeiling ? value : kPidLimitCeiling;
    }();
    return limit;
}

bool process_gone(unsigned long pid) {
    if (pid == 0 || pid >= pid_limit() || pid == static_cast<unsigned long>(::getpid())) return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string publish_reason(const PublishOutcome &outcome) {
    switch (outcome.step) {
        case PublishStep::done: return {};
        case PublishStep::no_filename: return "destination has no filename";
        case PublishStep::too_long: return with_errno("cannot look at it", outcome.error);
        case PublishStep::link_chain: return "is a chain of links too long to follow";
        case PublishStep::look: return with_errno("cannot look at it", outcome.error);
        case PublishStep::folder: return "is a folder";
        case PublishStep::not_regular: return "is not a regular file";
        case PublishStep::read_only: {
            char text[64];
            std::snprintf(text, sizeof text, "is read-only (mode %04o)", outcome.mode);
            return text;
        }
        case PublishStep::not_writable: return with_errno("is not writable", outcome.error);
        case PublishStep::exists: return "is already there";
        case PublishStep::open_folder: return with_errno("cannot open its folder", outcome.error);
        case PublishStep::create_temporary:
            return with_errno("cannot create a temporary file beside it", outcome.error);
        case PublishStep::write: return with_errno("cannot write it", outcome.error);
        case PublishStep::replace: return with_errno("cannot replace it", outcome.error);
    }
    return "cannot write it";
}

int publish_errno(const PublishOutcome &outcome) {
    switch (outcome.step) {
        case PublishStep::done: return 0;
        case PublishStep::no_filename:
        case PublishStep::not_regular: return EINVAL;
        case PublishStep::link_chain: return ELOOP;
        case PublishStep::folder: return EISDIR;
        case PublishStep::read_only: return EACCES;
        case PublishStep::exists: return EEXIST;
        default: return outcome.error ? outcome.error : EIO;
    }
}

PublishOutcome publish_kept_file(const char *path, const PlatFilePart *parts, int part_count, unsigned *sequence,
                                 bool replace, unsigned new_mode, int *lock_fd) {
    if (!path || !path[0] || path[std::strlen(path) - 1] == '/') return step(PublishStep::no_filename);
    char target[kPathBytes];
    const PublishOutcome followed = follow_links(path, target);
    if (!followed.ok()) return followed;
    const char *folder = ".";
    const char *leaf = target;
    if (char *slash = std::strrchr(target, '/')) {
        leaf = slash + 1;
        *slash = '\0';
        folder = slash == target ? "/" : target;
    }
    if (!*leaf) return step(PublishStep::no_filename);
    const Fd dir(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return step(PublishStep::open_folder, errno);
    struct stat found {};
    bool keep = false;
    const PublishOutcome checked = check_destination(dir.fd, leaf, LinkRule::follow, replace, &found, &keep);
    if (!checked.ok()) return checked;
    return publish_at(dir.fd, leaf, parts, part_count, keep ? &found : nullptr, new_mode, replace, sequence, lock_fd);
}

PublishOutcome publish_in_folder(int folder_fd, const char *leaf, const PlatFilePart *parts, int part_count) {
    if (!leaf || !leaf[0] || std::strchr(leaf, '/')) return step(PublishStep::no_filename);
    struct stat found {};
    bool keep = false;
    const PublishOutcome checked = check_destination(folder_fd, leaf, LinkRule::replace, true, &found, &keep);
    if (!checked.ok()) return checked;
    return publish_at(folder_fd, leaf, parts, part_count, keep ? &found : nullptr, kNewFileShared, true, nullptr,
                      nullptr);
}

bool move_no_replace(const char *from, const char *to) { return place_new(AT_FDCWD, from, AT_FDCWD, to); }

fs::path kept_file_target(const fs::path &destination) {
    char target[kPathBytes];
    return follow_links(destination.c_str(), target).ok() ? fs::path(target) : destination;
}

bool atomic_write_file(const fs::path &destination, std::string_view bytes, std::string *error) {
    const PlatFilePart part{bytes.data(), bytes.size()};
    const PublishOutcome outcome = publish_kept_file(destination.c_str(), &part, 1, nullptr, true, kNewFileShared);
    return outcome.ok() || fail(error, publish_reason(outcome));
}

namespace {

// What a confined writer may replace: any file the policy allows, or (for a
// debug output) only a file a debug output was.
enum class Replaces { any, debug_outputs };

// Why a debug output may not take the place of what is at `leaf` (looked at
// as `found`); empty when it may.
std::string debug_output_refusal(const struct stat &found) {
    if (!S_ISREG(found.st_mode) && !S_ISLNK(found.st_mode)) return {};  // a folder, a pipe: the policy's words
    try {
        if (S_ISREG(found.st_mode) && debug_output_recorded(found)) return {};
    } catch (const std::bad_alloc &) {
        return "cannot tell whether a debug command wrote it: out of memory";
    }
    return "is already there and no debug command wrote it; not replaced";
}

// The folder a confined name's leaf goes in, opened, once the leaf is found
// to be none the program keeps or runs from (nor, for a debug output, any
// file no debug output was); -1 with the reason. `replace` says whether a
// file there may be replaced: for a debug output, only the one found.
int open_confined_destination(const fs::path &folder, std::string_view name, Replaces rule, std::string *leaf,
                              bool *replace, std::string *error) {
    std::string reason;
    const std::vector<std::string> pieces = confined_pieces(name, &reason);
    if (pieces.empty()) return fail(error, reason), -1;
    Fd dir(open_confined_folders(folder, pieces, pieces.size() - 1, error));
    if (dir.fd < 0) return -1;
    // A request never replaces a file the program keeps (there or not yet),
    // the program that runs, nor a library it has loaded.
    if (!(reason = kept_file_reason(dir.fd, pieces.back())).empty()) return fail(error, reason), -1;
    struct stat existing {};
    const bool there = ::fstatat(dir.fd, pieces.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISREG(existing.st_mode) && !(reason = running_program_file(existing)).empty())
        return fail(error, reason), -1;
    if (there && rule == Replaces::debug_outputs && !(reason = debug_output_refusal(existing)).empty())
        return fail(error, reason), -1;
    // Nothing there: a file that appears meanwhile is not replaced either.
    *replace = rule == Replaces::any || there;
    *leaf = pieces.back();
    const int fd = dir.fd;
    dir.fd = -1;
    return fd;
}

// Notes a debug output just written; what it replaced is none any more.
void note_debug_output(Replaces rule, const struct stat &written, const struct stat *replaced) {
    if (rule != Replaces::debug_outputs) return;
    try {
        debug_output_written(written, replaced);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "vexilcast: a debug output was not recorded: out of memory\n");
    }
}

bool write_file_confined(Replaces rule, const fs::path &folder, std::string_view name, const void *data,
                         std::size_t size, std::string *error) {
    std::string leaf;
    bool replace = true;
    const Fd dir(open_confined_destination(folder, name, rule, &leaf, &replace, error));
    if (dir.fd < 0) return false;
    struct stat found {}, written {};
    bool keep = false;
    const PublishOutcome checked = check_destination(dir.fd, leaf.c_str(), LinkRule::replace, replace, &found, &keep);
    if (!checked.ok()) return fail(error, publish_reason(checked));
    const PlatFilePart part{data, size};
    Parts context{&part, 1};
    const PublishOutcome outcome = publish_filled(dir.fd, leaf.c_str(), fill_parts, &context, keep ? &found : nullptr,
                                                  kNewFileShared, replace, nullptr, nullptr, &written);
    if (!outcome.ok()) return fail(error, publish_reason(outcome));
    note_debug_output(rule, written, keep ? &found : nullptr);
    return true;
}

bool write_stream_confined(Replaces rule, const fs::path &folder, std::string_view name,
                           const ConfinedStreamProducer &produce, std::string *error) {
    std::string leaf;
    bool replace = true;
    const Fd dir(open_confined_destination(folder, name, rule, &leaf, &replace, error));
    if (dir.fd < 0) return false;
    struct stat found {}, written {};
    bool keep = false;
    const PublishOutcome checked = check_destination(dir.fd, leaf.c_str(), LinkRule::replace, replace, &found, &keep);
    if (!checked.ok()) return fail(error, publish_reason(checked));
    // Memory of the write's own, asked of the system: none to be had refuses the write.
    void *buffer =
        ::mmap(nullptr, kConfinedStreamBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) return fail(error, with_errno("cannot get memory to write it", errno));
    Stream stream{&produce, static_cast<char *>(buffer), 0, -1, 0};
    const PublishOutcome outcome = publish_filled(dir.fd, leaf.c_str(), fill_stream, &stream, keep ? &found : nullptr,
                                                  kNewFileShared, replace, nullptr, nullptr, &written);
    ::munmap(buffer, kConfinedStreamBufferBytes);
    if (!outcome.ok()) return fail(error, publish_reason(outcome));
    note_debug_output(rule, written, keep ? &found : nullptr);
    return true;
}

}  // namespace

bool write_confined_file(const fs::path &folder, std::string_view name, const void *data, std::size_t size,
                         std::string *error) {
    return write_file_confined(Replaces::any, folder, name, data, size, error);
}

bool write_confined_stream(const fs::path &folder, std::string_view name, const ConfinedStreamProducer &produce,
                           std::string *error) {
    return write_stream_confined(Replaces::any, folder, name, produce, error);
}

bool write_debug_output(const fs::path &folder, std::string_view name, const void *data, std::size_t size,
                        std::string *error) {
    return write_file_confined(Replaces::debug_outputs, folder, name, data, size, error);
}

bool write_debug_output_stream(const fs::path &folder, std::string_view name, const ConfinedStreamProducer &produce,
                               std::string *error) {
    return write_stream_confined(Replaces::debug_outputs, folder, name, produce, error);
}

bool make_confined_folder(const fs::path &folder, std::string_view name, std::string *error) {
    std::string reason;
    const std::vector<std::string> pieces = confined_pieces(name, &reason);
    if (pieces.empty()) return fail(error, reason);
    const Fd dir(open_confined_folders(folder, pieces, pieces.size(), error));
    return dir.fd >= 0;
}

std::string temporary_name_for(std::string_view leaf, unsigned long pid, unsigned sequence) {
    std::string name(leaf.size() + 48, '\0');
    format_temporary(name.data(), name.size(), leaf, pid, sequence);
    name.resize(std::strlen(name.c_str()));
    return name;
}

namespace {

int no_memory_to_sweep(const fs::path &folder) {
    std::fprintf(stderr, "vexilcast: %s: temporaries of killed runs not removed: out of memory\n", folder.c_str());
    return -1;
}

}  // namespace

int remove_stale_temporaries(const fs::path &folder, const WrittenLeaf &written) {
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    if (!plat_dir_list(folder, entries, ec) && plat_dir_no_memory(ec)) return no_memory_to_sweep(folder);
    int removed = 0;
    try {
        for (const PlatDirEntry &entry : entries) {
            bool ours = false;
            for (const TemporaryReading &reading : temporary_readings(entry.name))
                if (written(reading.leaf) && process_gone(std::stoul(std::string(reading.pid)))) ours = true;
            if (!ours) continue;
            const fs::path path = folder / entry.name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (::unlink(path.c_str()) == 0) ++removed;
        }
    } catch (const std::bad_alloc &) {
        return no_memory_to_sweep(folder);
    }
    return removed;
}

int remove_stale_temporaries(const fs::path &folder, std::initializer_list<std::string_view> leaves) {
    return remove_stale_temporaries(folder, [leaves](std::string_view leaf) {
        for (std::string_view name : leaves)
            if (leaf == name) return true;
        return false;
    });
}

}  // namespace psx
