// Shared by the HD movie tests: fixtures written by fmv_fixture.py, guest
// frames read back, the debug fragment as JSON and waits with a time limit.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gpu_fmv_hd.h"

namespace fmv_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the fixture writer over `fixtures`; true when it succeeded.
inline bool write_fixtures(const fs::path &dir, const json &fixtures) {
    const fs::path description = dir / "fixtures.json";
    std::ofstream(description) << fixtures.dump();
    const std::string command =
        std::string(VX_PYTHON3) + " " + VX_FMV_FIXTURE + " '" + description.string() + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

struct Frame {
    std::vector<u32> pixels;
    int width = 0, height = 0;
};

inline Frame read_frame(const fs::path &path, int width, int height) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    Frame frame{std::vector<u32>(bytes.size() / 4), width, height};
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = u32(u8(bytes[4 * i])) | u32(u8(bytes[4 * i + 1])) << 8 | u32(u8(bytes[4 * i + 2])) << 16;
    return frame;
}

inline json debug() {
    char buffer[1024];
    const int n = gpu_fmv_hd_debug_json(buffer, sizeof buffer);
    if (n <= 0 || n >= int(sizeof buffer)) return json();
    return json::parse("{" + std::string(buffer, std::size_t(n)) + "}", nullptr, false);
}

// Calls `lookup` until it answers 1 or five seconds pass.
template <typename Lookup>
bool wait_for_frame(Lookup lookup) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < limit) {
        if (lookup()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Threads of this process with the movie workers' name.
inline int worker_threads() {
    int count = 0;
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "psx-fmv-hd";
    }
    return count;
}

}  // namespace fmv_test
