/*
 * Answers two questions for code about to replace a file: whether somebody claimed it, and whether
 * a debug output made it. Claims sit in a registry under one mutex and are compared by device and
 * inode, so different spellings of a folder still match. Debug outputs are a bounded list of file
 * identities under a second mutex, read from the record file on first use and written back after
 * each new output. Both objects live on the heap until the process ends.
 */
#include "kept_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "atomic_file.h"
#include "bounded_file.h"

namespace fs = std::filesystem;

namespace psx {
namespace {

enum class Scope { file, leaves, tree };

struct Claim {
    fs::path folder;
    std::string leaf;  // one file (Scope::file)
    KeptLeaf matches;  // Scope::leaves
    Scope scope = Scope::file;
    // Chooses between the two wordings in reason_of; it has no part in matching.
    bool given = false;
    std::string words;
};

// By owner, where an owner's next claim takes the place of its last; the
// claims for the run by their kind and path, under keys no owner's words make.
// Never destroyed: threads still write (the watchdog's heartbeat) while exit
// runs the destructors.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Claim> claims;
};
Registry &registry() {
    static Registry *const held = new Registry;
    return *held;
}

// The kind is part of the key, so one path can be both given and kept. The zero byte sorts these
// keys ahead of ordinary owner names, and "g" sorts before "k", so a lookup meets the given claim
// first.
std::string run_key(bool given, const fs::path &path) { return std::string(1, '\0') + (given ? "g" : "k") + path.string(); }

void claim_for_run(bool given, const std::string &words, const fs::path &path, Scope scope) {
    std::error_code ec;
    // Made absolute so that a later change of the working directory does not move the claim; if
    // that fails, the path is used as it came.
    const fs::path absolute = fs::absolute(path, ec);
    const fs::path &at = ec ? path : absolute;
    Claim claim;
    claim.scope = scope;
    claim.given = given;
    claim.words = words;
    if (scope == Scope::tree) {
        claim.folder = at;
    } else {
        // A path ending in a slash names no file, so there is nothing to claim.
        if (at.filename().empty()) return;
        claim.folder = at.parent_path();
        claim.leaf = at.filename().string();
    }
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    r.claims[run_key(given, at)] = std::move(claim);
}

bool same_identity(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder a stat of `folder` sees is the one open as `st` describes.
bool same_folder(const fs::path &folder, const struct stat &st) {
    // A bare file name has an empty parent path, which stands for the working directory.
    struct stat other {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &other) == 0 && same_identity(other, st);
}

// Tree claims give false here; kept_file_reason looks at them afterwards through claimed_tree.
bool claims_leaf(const Claim &claim, std::string_view leaf, const struct stat &folder) {
    if (claim.scope == Scope::file) {
        if (leaf == claim.leaf && same_folder(claim.folder, folder)) return true;
        // The claimed file itself, where the claimed name is a link to it.
        const fs::path target = kept_file_target(claim.folder / claim.leaf);
        return target.filename() == leaf && same_folder(target.parent_path(), folder);
    }
    // The name test comes before same_folder, which spares a stat for names that do not match.
    return claim.scope == Scope::leaves && claim.matches && claim.matches(leaf) && same_folder(claim.folder, folder);
}

std::string reason_of(const Claim &claim) {
    return claim.given ? "is a file given to the program this run (" + claim.words + "); not replaced"
                       : "is a file the program keeps (" + claim.words + "); not replaced";
}

// The nearest claimed folder at or above the folder open as `folder_fd`,
// walked up by its ".." entries, so no name on the way can mislead it.
const Claim *claimed_tree(int folder_fd, const struct stat &folder) {
    // The registry is read without locking, so the caller must hold its mutex, and keep it while
    // using the returned pointer into the map. Claimed folders that do not exist at this moment
    // are left out.
    std::vector<std::pair<struct stat, const Claim *>> roots;
    for (const auto &entry : registry().claims) {
        struct stat st {};
        if (entry.second.scope == Scope::tree && ::stat(entry.second.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            roots.emplace_back(st, &entry.second);
    }
    if (roots.empty()) return nullptr;
    struct stat at = folder;
    // A descriptor of our own, since the loop closes each one it leaves and the caller's must stay
    // open.
    int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Claim *found = nullptr;
    // A path holds at most PATH_MAX / 2 folders.
    for (int depth = 0; fd >= 0 && depth < 2048 && !found; ++depth) {
        // Tested before climbing, so the nearest folder wins: with /mods and /mods/a both claimed,
        // a file in /mods/a/b gets the claim of /mods/a.
        for (const auto &[root, claim] : roots)
            if (same_identity(root, at)) found = claim;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // Marks the descriptor as closed, so the close after the loop does not hit it a second
        // time.
        fd = -1;
        struct stat up {};
        // At the root, ".." leads back to the same folder, which ends the climb.
        if (parent < 0 || ::fstat(parent, &up) != 0 || same_identity(up, at)) {
            if (parent >= 0) ::close(parent);
            break;
        }
        fd = parent;
        at = up;
    }
    // Still open when a match or the depth limit ended the loop.
    if (fd >= 0) ::close(fd);
    return found;
}

}  // namespace

void kept_file_claim(const std::string &owner, const fs::path &path) {
    if (path.filename().empty()) return;
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    r.claims[owner] = Claim{path.parent_path(), path.filename().string(), {}, Scope::file, false, owner};
}

void kept_files_claim(const std::string &owner, const fs::path &folder, KeptLeaf matches) {
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    // kept_file_reason calls the matcher with the registry mutex held, so it must not call back
    // into any claim function.
    r.claims[owner] = Claim{folder, {}, std::move(matches), Scope::leaves, false, owner};
}

void kept_file_claim_for_run(const std::string &owner, const fs::path &path) {
    claim_for_run(false, owner, path, Scope::file);
}

void kept_tree_claim(const std::string &owner, const fs::path &folder) { claim_for_run(false, owner, folder, Scope::tree); }

void given_file_claim(const std::string &what, const fs::path &path) { claim_for_run(true, what, path, Scope::file); }

void given_tree_claim(const std::string &what, const fs::path &folder) { claim_for_run(true, what, folder, Scope::tree); }

std::string kept_file_reason(int folder_fd, std::string_view leaf) {
    struct stat folder {};
    if (::fstat(folder_fd, &folder) != 0) return {};
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    for (const auto &entry : r.claims)
        if (claims_leaf(entry.second, leaf, folder)) return reason_of(entry.second);
    if (const Claim *tree = claimed_tree(folder_fd, folder)) return reason_of(*tree);
    return {};
}

namespace {

// Device and inode alone would not do: a file can be rewritten in place, and an inode number can
// be used again after a deletion. Size and modification time tell such files apart.
struct OutputIdentity {
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;
    bool operator==(const OutputIdentity &) const = default;
};

OutputIdentity identity_of(const struct stat &st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
            static_cast<long long>(st.st_mtim.tv_nsec)};
}

// The record's first line says what it is; a file at its name without it is
// someone else's and is left alone.
constexpr std::string_view kRecordHeader =
    "# vexilcast: the files debug commands wrote (device inode size mtime); only these may be replaced by one\n";
// Room for the longest line: four numbers of up to 20 characters, 9 digits of nanoseconds, four
// separators and a newline make 94, plus the terminating zero. load_record derives its size limit
// from it, so a full record still loads.
constexpr std::size_t kRecordLineBytes = 96;

// Never destroyed, like the registry: the present and render threads write
// debug outputs while exit runs the destructors.
struct DebugOutputs {
    std::mutex mutex;
    fs::path record;
    bool loaded = false;
    bool ours = true;   // the record file may be written
    bool said = false;  // that it could not be kept was said
    std::deque<OutputIdentity> outputs;  // oldest first
};
DebugOutputs &debug_outputs() {
    static DebugOutputs *const held = new DebugOutputs;
    return *held;
}

void say_run_only(DebugOutputs &d, const std::string &reason) {
    if (d.said) return;
    d.said = true;
    std::fprintf(stderr, "vexilcast: %s: %s; debug outputs are recorded for this run only\n", d.record.c_str(),
                 reason.c_str());
}

// The caller holds d.mutex. The flag is set before reading, so a failed load is not tried again
// until debug_outputs_record_at names a record anew.
void load_record(DebugOutputs &d) {
    if (d.loaded) return;
    d.loaded = true;
    if (d.record.empty()) return;
    std::string text, error;
    const FileRead read =
        read_bounded_file(d.record, kRecordHeader.size() + kDebugOutputsKept * kRecordLineBytes, text, &error);
    // No file yet is normal: ours stays true, and the first save creates it.
    if (read == FileRead::missing) return;
    if (read != FileRead::ok || text.compare(0, kRecordHeader.size(), kRecordHeader) != 0) {
        // Keeps save_record from overwriting a file that is not ours or could not be read.
        d.ours = false;
        return say_run_only(d, read == FileRead::ok ? "is no record of debug outputs; left as it is" : error);
    }
    for (const std::string &line : split_text_lines(std::string_view(text).substr(kRecordHeader.size()))) {
        OutputIdentity id;
        int used = 0;
        // The line counts when all five numbers parse and %n shows that nothing follows them;
        // other lines are skipped one by one. The fraction is read as a whole number, so
        // ".000000005" gives 5 nanoseconds, and the zero padding in save_record makes that come
        // out right.
        if (std::sscanf(line.c_str(), "%llu %llu %lld %lld.%lld%n", &id.device, &id.inode, &id.size, &id.seconds,
                        &id.nanoseconds, &used) == 5 &&
            std::size_t(used) == line.size())
            d.outputs.push_back(id);
    }
    while (d.outputs.size() > kDebugOutputsKept) d.outputs.pop_front();
}

void save_record(DebugOutputs &d) {
    if (d.record.empty() || !d.ours) return;
    std::string text(kRecordHeader);
    char line[kRecordLineBytes];
    for (const OutputIdentity &id : d.outputs) {
        std::snprintf(line, sizeof line, "%llu %llu %lld %lld.%09lld\n", id.device, id.inode, id.size, id.seconds,
                      id.nanoseconds);
        text += line;
    }
    std::string error;
    if (!atomic_write_file(d.record, text, &error)) say_run_only(d, error);
}

}  // namespace

void debug_outputs_record_at(const fs::path &record) {
    // Claims the record itself too. The registry mutex is released again before d.mutex is taken,
    // so the two are not held together here.
    kept_file_claim_for_run("the record of debug outputs", record);
    DebugOutputs &d = debug_outputs();
    const std::lock_guard lock(d.mutex);
    std::error_code ec;
    const fs::path absolute = fs::absolute(record, ec);
    d.record = ec ? record : absolute;
    // The next query or write loads from the new path; what was remembered under the old one is
    // dropped.
    d.loaded = false;
    d.ours = true;
    d.said = false;
    d.outputs.clear();
}

bool debug_output_recorded(const struct stat &st) {
    DebugOutputs &d = debug_outputs();
    const std::lock_guard lock(d.mutex);
    load_record(d);
    const OutputIdentity id = identity_of(st);
    for (const OutputIdentity &output : d.outputs)
        if (output == id) return true;
    return false;
}

void debug_output_written(const struct stat &written, const struct stat *replaced) {
    DebugOutputs &d = debug_outputs();
    const std::lock_guard lock(d.mutex);
    load_record(d);
    // `replaced` must describe the old file as it was before the replacement, since all five
    // values have to match the stored entry.
    if (replaced) std::erase(d.outputs, identity_of(*replaced));
    d.outputs.push_back(identity_of(written));
    while (d.outputs.size() > kDebugOutputsKept) d.outputs.pop_front();
    // Saved with each output rather than at exit, so the record does not depend on an orderly end.
    save_record(d);
}

}  // namespace psx
