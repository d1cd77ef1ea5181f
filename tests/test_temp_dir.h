// A scratch folder for this test process alone, named prefix + process id.
// Process ids come round again, so a folder left by an earlier process is
// emptied at first use; every such folder is removed when the process that
// made it exits (not by a death test's child).
#pragma once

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

}  // namespace vx_test_temp

inline std::filesystem::path vx_test_process_dir(const std::string &prefix) {
    vx_test_temp::Registry &reg = vx_test_temp::registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto found = reg.dirs.find(prefix);
    if (found != reg.dirs.end()) {
        std::filesystem::create_directories(found->second);
        return found->second;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    reg.dirs.emplace(prefix, dir);
    return dir;
}
