// A scratch folder for this test process alone, named prefix + process id.
// Process ids come round again, so a folder left by an earlier process is
// emptied at first use; every such folder is removed when the process that
// made it exits (not by a death test's child). Some tests run a child as
// another user, so the folders sit where every user may pass (the system's
// temporary folder, else /tmp) and each is open to all whatever the umask.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace vx_test_temp {

struct Registry {
    std::mutex lock;
    std::map<std::string, std::filesystem::path> dirs;
    pid_t owner = ::getpid();
};

inline Registry &registry() {
    static Registry *r = [] {
        auto *made = new Registry;
        std::atexit([] {
            Registry &reg = registry();
            if (::getpid() != reg.owner) return;
            std::error_code ec;
            for (const auto &entry : reg.dirs) std::filesystem::remove_all(entry.second, ec);
        });
        return made;
    }();
    return *r;
}

// Whether every user may pass through each folder on the way to `folder`.
inline bool all_may_pass(const std::filesystem::path &folder) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    std::filesystem::path at;
    for (const std::filesystem::path &part : full) {
        at /= part;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

}  // namespace vx_test_temp

// Where the process folders are made.
inline std::filesystem::path vx_test_temp_base() {
    static const std::filesystem::path base = [] {
        const std::filesystem::path system = std::filesystem::temp_directory_path();
        if (vx_test_temp::all_may_pass(system) || !vx_test_temp::all_may_pass("/tmp")) return system;
        return std::filesystem::path("/tmp");
    }();
    return base;
}

// Lets every user into each folder from the temporary base down to `path`
// (read and search, never write), for a child run as another user; false
// when `path` is no folder below the base.
inline bool vx_test_open_to_all(const std::filesystem::path &path) {
    namespace fs = std::filesystem;
    const fs::path base = fs::weakly_canonical(vx_test_temp_base());
    std::error_code ec;
    const fs::path full = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path below = full.lexically_relative(base);
    if (below.empty() || *below.begin() == "..") return false;
    fs::path at = base;
    const fs::perms open = fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec;
    for (const fs::path &part : below) {
        at /= part;
        if (!fs::is_directory(at, ec)) return false;
        fs::permissions(at, open, fs::perm_options::add, ec);
        if (ec) return false;
    }
    return true;
}

inline std::filesystem::path vx_test_process_dir(const std::string &prefix) {
    vx_test_temp::Registry &reg = vx_test_temp::registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto found = reg.dirs.find(prefix);
    const auto made = [](const std::filesystem::path &dir) {
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms(0755));
        return dir;
    };
    if (found != reg.dirs.end()) return made(found->second);
    const std::filesystem::path dir = vx_test_temp_base() / (prefix + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    reg.dirs.emplace(prefix, dir);
    return made(dir);
}

// An empty folder `name` in this process's folder for `prefix`.
inline std::filesystem::path vx_test_fresh_dir(const std::string &prefix, const std::string &name) {
    const std::filesystem::path dir = vx_test_process_dir(prefix) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// vx_test_process_dir for a folder that death tests use too. A death test's
// child that runs the test again from its start (the "threadsafe" style)
// would make a folder of its own and, dying, leave it behind: it is given
// this process's folder in the environment instead, which this process
// removes when it exits.
inline std::filesystem::path vx_test_process_dir_shared(const std::string &prefix) {
    const std::string variable = "VX_TEST_DIR_" + prefix;
    bool own = false;
    {
        vx_test_temp::Registry &reg = vx_test_temp::registry();
        std::lock_guard<std::mutex> guard(reg.lock);
        own = reg.dirs.count(prefix) != 0;
    }
    const char *parent = std::getenv(variable.c_str());
    if (!own && parent && *parent) {
        std::filesystem::create_directories(parent);
        return parent;
    }
    const std::filesystem::path dir = vx_test_process_dir(prefix);
    ::setenv(variable.c_str(), dir.c_str(), 1);
    return dir;
}
