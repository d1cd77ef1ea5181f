// Scratch folders and whole-file helpers for the launcher tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_temp_dir.h"

namespace launcher_test {

// The process ID keeps test programs that run at the same time out of each other's folders.
inline std::filesystem::path scratch_root() {
    return vx_test_temp_base() / ("vx_launcher_test_" + std::to_string(::getpid()));
}

// TearDown runs once, after the last test of the program, so scratch folders of failed tests are
// removed too.
class ScratchCleanup : public testing::Environment {
public:
    void TearDown() override {
        // With an error code, a removal that fails does not throw out of the tear-down.
        std::error_code ec;
        std::filesystem::remove_all(scratch_root(), ec);
    }
};
// GoogleTest owns and deletes the environment. Being inline, the variable registers it once per
// program however many sources include this header.
inline const testing::Environment *const s_scratch_cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

// A second call with the same name empties the folder the first one returned.
inline std::filesystem::path scratch(const std::string &name) {
    const std::filesystem::path dir = scratch_root() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Opening at the end makes tellg give the size. A missing file reads as an empty string, just like
// an empty one.
inline std::string read(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// Pixels of an RGB picture within the rectangle that are close to `colour`
// (RGBA floats).
inline int pixels_like(const unsigned char *rgb, int width, int height, float min_x, float min_y, float max_x,
                       float max_y, const float *colour) {
    int n = 0;
    for (int y = std::max(0, int(min_y)); y < std::min(height, int(max_y)); ++y)
        for (int x = std::max(0, int(min_x)); x < std::min(width, int(max_x)); ++x) {
            const unsigned char *p = rgb + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            bool close = true;
            // 0.5 becomes int(128.0) = 128, so bytes from 116 to 140 count as close.
            for (int c = 0; c < 3; ++c) close = close && std::abs(int(p[c]) - int(colour[c] * 255.0f + 0.5f)) <= 12;
            n += close;
        }
    return n;
}

}  // namespace launcher_test
