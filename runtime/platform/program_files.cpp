#include "program_files.h"

#include "bounded_file.h"

#include <set>
#include <string>

namespace psx {
namespace {

// Far above what a process maps; a cut listing would only miss libraries.
constexpr std::size_t kMapsBound = 64u << 20;

bool same_file(const char *path, const struct stat &st) {
    struct stat other {};
    return ::stat(path, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// The paths of the files mapped with execute permission. Compared by a stat
// of the path, not by the device and inode the map lists: on layered file
// systems those name the lower layer's file, not what a stat sees.
std::set<std::string> executable_mappings() {
    std::set<std::string> paths;
    std::string maps;
    read_bounded_file("/proc/self/maps", kMapsBound, maps);
    for (const std::string &line : split_text_lines(maps)) {
        // "start-end perms offset dev inode   path"
        const std::size_t perms = line.find(' ');
        const std::size_t path = line.find('/');
        if (perms == std::string::npos || path == std::string::npos || perms + 4 >= line.size()) continue;
        if (line[perms + 3] != 'x') continue;
        std::string name = line.substr(path);
        if (name.size() > 10 && name.compare(name.size() - 10, 10, " (deleted)") == 0) continue;
        paths.insert(std::move(name));
    }
    return paths;
}

}  // namespace

std::string running_program_file(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return {};
    if (same_file("/proc/self/exe", st)) return "is the running program; not replaced";
    for (const std::string &path : executable_mappings())
        if (same_file(path.c_str(), st)) return "is a library the running program has loaded (" + path + "); not replaced";
    return {};
}

}  // namespace psx
