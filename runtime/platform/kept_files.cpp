#include "kept_files.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "atomic_file.h"

namespace fs = std::filesystem;

namespace psx {
namespace {

struct Claim {
    fs::path folder;
    std::string leaf;  // one file, or empty with `matches`
    KeptLeaf matches;
};

std::mutex s_mutex;
std::map<std::string, Claim> s_claims;

// The folder a stat of `folder` sees is the one open as `st` describes.
bool same_folder(const fs::path &folder, const struct stat &st) {
    struct stat other {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
           other.st_ino == st.st_ino;
}

bool claims(const Claim &claim, std::string_view leaf, const struct stat &folder) {
    if (!claim.leaf.empty()) {
        if (leaf == claim.leaf && same_folder(claim.folder, folder)) return true;
        // The kept file itself, where the claimed name is a link to it.
        const fs::path target = kept_file_target(claim.folder / claim.leaf);
        return target.filename() == leaf && same_folder(target.parent_path(), folder);
    }
    return claim.matches && claim.matches(leaf) && same_folder(claim.folder, folder);
}

}  // namespace

void kept_file_claim(const std::string &owner, const fs::path &path) {
    if (path.filename().empty()) return;
    const std::lock_guard lock(s_mutex);
    s_claims[owner] = Claim{path.parent_path(), path.filename().string(), {}};
}

void kept_files_claim(const std::string &owner, const fs::path &folder, KeptLeaf matches) {
    const std::lock_guard lock(s_mutex);
    s_claims[owner] = Claim{folder, {}, std::move(matches)};
}

std::string kept_file_reason(int folder_fd, std::string_view leaf) {
    struct stat folder {};
    if (::fstat(folder_fd, &folder) != 0) return {};
    const std::lock_guard lock(s_mutex);
    for (const auto &[owner, claim] : s_claims)
        if (claims(claim, leaf, folder)) return "is a file the program keeps (" + owner + "); not replaced";
    return {};
}

}  // namespace psx
