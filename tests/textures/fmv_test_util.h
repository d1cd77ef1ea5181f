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

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "child_guard.h"
#include "gpu_fmv_hd.h"
#include "test_temp_dir.h"

namespace fmv_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the fixture writer over `fixtures`; true when it succeeded.
inline bool write_fixtures(const fs::path &dir, const json &fixtures) {
    const fs::path description = dir / "fixtures.json";
    std::ofstream(description) << fixtures.dump();
    const std::string command = std::string(VX_PYTHON3) + " " + VX_FMV_FIXTURE + " '" + description.string() + "' 2>&1";
    return guarded_system(command) == 0;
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

constexpr u64 kCyclesPer30th = 33868800 / 30;

// A small frame keeps the writer quick where only the index matters.
inline json small_frame(int seed = 1) { return {{"w", 32}, {"h", 24}, {"seed", seed}}; }
inline json screen_frame(int seed, int shift_y = 0) {
    return {{"w", 320}, {"h", 240}, {"seed", seed}, {"shift_y", shift_y}};
}
inline json solid(int index, int r, int g, int b) { return {{"index", index}, {"color", {r, g, b}}}; }

inline GlMoviePosition at(u64 cycles, u32 delivered = 0, u32 stream = 0) {
    return GlMoviePosition{cycles, cycles / 1000, 0, 0, stream, delivered, 0};
}

// Each test's own folder, the movie root variable and a shutdown around it.
class Fixture : public testing::Test {
protected:
    void SetUp() override {
        gpu_fmv_hd_shutdown();
        dir = vx_test_process_dir("vx_fmv_hd_") / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::unsetenv("PSX_FMV_HD_LEGACY");
    }
    void TearDown() override {
        gpu_fmv_hd_shutdown();
        ::unsetenv("PSX_FMV_HD_DIR");
        ::unsetenv("PSX_FMV_HD_LEGACY");
    }
    // One movie folder under `root` and guest frames beside it, named by seed.
    void make(const std::string &root, const json &movies, const std::vector<json> &guests = {},
              const json &list = nullptr) {
        json fixture{{"root", (dir / root).string()}, {"movies", movies}, {"guest", json::array()}};
        if (!list.is_null()) fixture["list"] = list;
        for (json guest : guests) {
            guest["path"] = guest_path(guest).string();
            fixture["guest"].push_back(guest);
        }
        ASSERT_TRUE(write_fixtures(dir, json::array({fixture})));
    }
    fs::path guest_path(const json &guest) const {
        return dir / ("guest_" + std::to_string(int(guest["seed"])) + "_" + std::to_string(guest.value("shift_y", 0)) +
                      ".raw");
    }
    Frame guest(const json &spec) const { return read_frame(guest_path(spec), spec["w"], spec["h"]); }
    void use_root(const std::string &root) { ::setenv("PSX_FMV_HD_DIR", (dir / root).c_str(), 1); }
    int lookup(const Frame &frame, const GlMoviePosition &position, GlHdMovieFrame *out = nullptr, int visible = 0) {
        GlHdMovieFrame scratch{};
        return gpu_fmv_hd_lookup(frame.pixels.data(), frame.width, frame.height, visible, position,
                                 out ? out : &scratch);
    }
    // The RGB of the replacement handed out, waiting for the workers.
    u32 shown_colour(const Frame &frame, const GlMoviePosition &position, GlHdMovieFrame *out = nullptr) {
        GlHdMovieFrame answer{};
        if (!wait_for_frame([&] { return lookup(frame, position, &answer); })) return 0xDEADu;
        if (out) *out = answer;
        return u32(answer.rgba[0]) << 16 | u32(answer.rgba[1]) << 8 | answer.rgba[2];
    }
    // The colour once the workers have decoded `want`'s frame: until then the
    // nearest earlier ready frame stands in, which a busy machine can show.
    u32 shown_colour_once_decoded(const Frame &frame, const GlMoviePosition &position, u32 want,
                                  GlHdMovieFrame *out = nullptr) {
        u32 colour = 0xDEADu;
        wait_for_frame([&] { return (colour = shown_colour(frame, position, out)) == want; });
        return colour;
    }
    fs::path dir;
};

}  // namespace fmv_test
