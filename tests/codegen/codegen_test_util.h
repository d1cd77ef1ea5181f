// Shared by the regeneration host's tests: scratch folders, files, variables
// set for a scope, and fake toolchain packs of wrappers around the system's
// cmake, clang-14, lld-14 and python3.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_temp_dir.h"
#include "vexilcast_codegen_host.h"

namespace codegen_test_util {

namespace fs = std::filesystem;

// An empty folder of this test process, mode 0755 (the trust test of a
// project root refuses group-writable folders).
inline fs::path case_dir(const std::string &name) {
    const fs::path dir = vx_test_process_dir("codegen_host_") / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    return dir;
}

inline void write_text(const fs::path &path, const std::string &text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

inline std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(ScopedEnv &&other) noexcept : name_(other.name_), old_(std::move(other.old_)) { other.name_ = nullptr; }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    void set(const std::optional<std::string> &value) {
        if (!name_) return;
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    const char *name_;
    std::optional<std::string> old_;
};

// A scene of the test's own: no pack, cache or interpreter variable of the
// user's reaches the host; home, temporary folder and cache under `base`.
inline void isolate_toolchain_scene(std::vector<ScopedEnv> *env, const fs::path &base) {
    for (const char *name : {"HADROVA_DATA_HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "HADROVA_TOOLCHAIN_DIR",
                             "VEXILCAST_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "KVT_TOOLCHAIN_DIR", "PYTHON"})
        env->emplace_back(name, std::nullopt);
    fs::create_directories(base / "tmp");
    env->emplace_back("HOME", (base / "home").string());
    env->emplace_back("TMPDIR", (base / "tmp").string());
    env->emplace_back("HADROVA_TOOLCHAIN_CACHE", (base / "cache").string());
}

// The current folder for a scope: the host writes files into it.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path &dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

enum class Flaw { none, failing_link, no_linker };

inline void write_wrapper(const fs::path &path, const std::string &target) {
    write_text(path, "#!/bin/sh\nexec " + target + " \"$@\"\n", fs::perms(0755));
}

// `host_made`: with the marker the host writes into the packs it installs.
inline void make_pack(const fs::path &root, std::optional<std::string> version = "1.0.14", Flaw flaw = Flaw::none,
                      bool host_made = false) {
    write_wrapper(root / "bin/cmake", "/usr/bin/cmake");
    write_wrapper(root / "bin/clang", "/usr/bin/clang-14");
    if (flaw == Flaw::failing_link)
        write_text(root / "bin/ld.lld", "#!/bin/sh\nexit 1\n", fs::perms(0755));
    else if (flaw == Flaw::none)
        write_wrapper(root / "bin/ld.lld", "/usr/bin/ld.lld-14");
    write_wrapper(root / "python/bin/python3", "/usr/bin/python3");
    if (version)
        write_text(root / "hadrova-toolchain.json",
                   "{\"name\": \"cmake-clang-v1\", \"version\": \"" + *version + "\"}\n");
    if (host_made) write_text(root / vx_codegen::kToolchainHostMarker, "vexilcast\n");
}

}  // namespace codegen_test_util
