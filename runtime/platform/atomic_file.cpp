#include "atomic_file.h"

#include "plat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace psx {

bool atomic_write_file(const fs::path &destination, std::string_view bytes, std::string *error) {
    const auto fail = [error](const char *message) {
        if (error) *error = message;
        return false;
    };
    if (destination.filename().empty()) return fail("destination has no filename");
    fs::path temp = destination;
    temp += "." + std::to_string(::getpid()) + ".tmp";
    struct stat existing {};
    const bool replacing = ::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    std::error_code ec;
    // A link planted at the temporary name is never followed.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail("temporary write failed");
    bool written = !replacing || ::fchmod(fd, existing.st_mode & 07777) == 0;
    // The data must be on disk before the rename makes it the live file.
    written = written && plat_write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        fs::remove(temp, ec);
        return fail("temporary write failed");
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        fs::remove(temp, ec);
        return fail("atomic replace failed");
    }
    plat_sync_parent_dir(destination.c_str());
    return true;
}

}  // namespace psx
