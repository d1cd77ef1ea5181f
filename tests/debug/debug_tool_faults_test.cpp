// What a tool can do to the running demo that once ended or froze it, through
// the executable: native-wide 16:9 on and the demo changing its display width
// twice a frame (guest words written through write_bulk), then every command
// that writes a picture, on each renderer; requests at the numeric extremes
// and a link under the working folder; a client that never reads its reply.
// Each answer is a picture of the size it says or an error, the game keeps
// running, and the run ends with status 0. One program per renderer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_session.h"
#include "demo_width_patch.h"
#include "test_temp_dir.h"

namespace debug_tool_faults_test {

using demo_session::DemoRun;
using demo_session::number;
namespace fs = std::filesystem;

using demo_session::has_display;

fs::path case_root(const std::string &name) { return demo_session::case_root("vx_debug_tool_faults_", name); }

// The demo as a game whose 3-D frames native-wide widens.
fs::path wide_game(const fs::path &root) {
    return demo_session::write_game(root, 1, "[widescreen]\ngte_game_mode = true\n");
}

std::string text_field(const std::string &reply, const std::string &key) {
    const std::string quoted = "\"" + key + "\":\"";
    const std::size_t at = reply.find(quoted);
    if (at == std::string::npos) return "";
    const std::size_t from = at + quoted.size();
    return reply.substr(from, reply.find('"', from) - from);
}

// Native-wide engaged at 16:9, then the width patch: the game still runs.
void widen_and_patch(const DemoRun &run) {
    ASSERT_TRUE(run.run_frames(10)) << run.output();
    ASSERT_NE(run.ask("{\"cmd\":\"display_aspect\",\"id\":1,\"num\":16,\"den\":9}\n").find("\"ok\":true"),
              std::string::npos);
    ASSERT_NE(run.ask_until("{\"cmd\":\"ws_nw\",\"id\":2}\n", "\"nw_extra\":106,").find("\"nw_extra\":106,"),
              std::string::npos)
        << run.output();
    std::string error;
    const std::string patch =
        demo_width_patch::request(fs::path(VX_DEMO_ROM).parent_path() / "demo_program.map", &error);
    ASSERT_FALSE(patch.empty()) << error;
    ASSERT_EQ(run.ask(patch + "\n"), "{\"id\":40,\"ok\":true}\n");
    ASSERT_TRUE(run.run_frames(10)) << run.output();
}

// Every command that writes a picture: an error, or a PNG of the size it says.
void every_picture_command(const DemoRun &run) {
    const long long frame = run.frame();
    ASSERT_GT(frame, 2);
    const std::string shown = std::to_string(frame - 1);
    const std::vector<std::string> requests = {
        "{\"cmd\":\"wide_shot\",\"id\":3,\"path\":\"wide.png\"}",
        "{\"cmd\":\"screenshot\",\"id\":3,\"path\":\"shot.png\"}",
        "{\"cmd\":\"screenshot_wide_hires\",\"id\":3,\"path\":\"wide_hires.png\"}",
        "{\"cmd\":\"screenshot_file\",\"id\":3,\"path\":\"file.png\"}",
        "{\"cmd\":\"screenshot_hires\",\"id\":3,\"path\":\"hires.png\"}",
        "{\"cmd\":\"wide_full\",\"id\":3,\"path\":\"full.png\"}",
        "{\"cmd\":\"wide_full\",\"id\":3,\"alpha\":1,\"path\":\"alpha.png\"}",
        "{\"cmd\":\"dump_buffer\",\"id\":3,\"path\":\"buffer.png\"}",
        "{\"cmd\":\"display_ring_get\",\"id\":3,\"frame\":" + shown + ",\"path\":\"ring.png\"}",
        "{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":" + shown + ",\"path\":\"presented.png\"}",
        "{\"cmd\":\"host_osd_shot\",\"id\":3,\"path\":\"osd.png\"}",
        "{\"cmd\":\"overlay_image\",\"id\":3,\"panel\":\"rewind\",\"path\":\"rewind.png\"}",
        "{\"cmd\":\"capture_mark\",\"id\":3,\"op\":\"mark\"}",
        "{\"cmd\":\"capture_mark\",\"id\":3,\"op\":\"release\"}",
        "{\"cmd\":\"present_shot\",\"id\":3,\"path\":\"present.png\"}",
    };
    for (const std::string &request : requests) {
        SCOPED_TRACE(request);
        const std::string reply = run.ask(request + "\n");
        ASSERT_EQ(reply.rfind("{\"id\":3,", 0), 0u) << "answered: " << reply << run.output();
        if (reply.find("\"ok\":true") == std::string::npos) {
            EXPECT_NE(reply.find("\"error\":\""), std::string::npos) << reply;
            continue;
        }
        const long long width = number(reply, "width"), height = number(reply, "height");
        std::string file = text_field(reply, "path");
        if (request.find("capture_mark") != std::string::npos) file = text_field(reply, "wide_path");
        if (request.find("present_image_ring_get") != std::string::npos) file = "presented.png";
        if (width < 0 || file.empty() || request.find("present_shot") != std::string::npos) continue;
        if (request.find("\"op\":\"mark\"") != std::string::npos && number(reply, "wide_ok") != 1) continue;
        int w = 0, h = 0, channels = 0;
        unsigned char *pixels = stbi_load((run.folder() / file).c_str(), &w, &h, &channels, 3);
        EXPECT_NE(pixels, nullptr) << file;
        stbi_image_free(pixels);
        EXPECT_EQ(w, width) << file;
        EXPECT_EQ(h, height) << file;
    }
    EXPECT_TRUE(run.run_frames(10)) << "the game runs on" << run.output();
}

void shots_after_width_changes(const char *renderer, bool windowed, std::vector<std::string> env = {}) {
    if (windowed && !has_display()) GTEST_SKIP() << "no display";
    const fs::path root = case_root(renderer);
    DemoRun run(root, windowed, {"--game", wide_game(root).string(), "--renderer", renderer}, env);
    ASSERT_TRUE(run.answering()) << run.output();
    widen_and_patch(run);
    every_picture_command(run);
    EXPECT_EQ(run.quit(), 0) << run.output();
}

TEST(DebugToolFaults, PictureCommandsAfterWidthChangesOnTheSoftwareRenderer) {
    shots_after_width_changes("software", false);
}

TEST(DebugToolFaults, PictureCommandsAfterWidthChangesOnVulkan) {
    shots_after_width_changes("vulkan", true, {"VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"});
}

// A client that sends a request with a large reply and never reads it.
int stalled_client(int port, const std::string &request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const ssize_t sent = ::send(fd, request.data(), request.size(), 0);
    return sent == ssize_t(request.size()) ? fd : (::close(fd), -1);
}

// The freeze dumps in the folder with their kinds, empty when none.
std::string freeze_dumps_in(const fs::path &folder) {
    std::string dumps;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) {
            const std::string text = child_read_file(entry.path());
            const std::size_t at = text.find("\"wedge_kind_name\"");
            dumps += entry.path().filename().string() + " " + text.substr(at == std::string::npos ? 0 : at, 40) + "\n";
        }
    return dumps;
}

// The OpenGL renderer in a window: the picture commands after width changes,
// then the five requests that once ended or froze the program, then a
// client that never reads.
TEST(DebugToolFaults, PictureCommandsExtremesAndAStalledClientOnOpenGl) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = case_root("opengl");
    DemoRun run(root, true, {"--game", wide_game(root).string(), "--renderer", "opengl"});
    ASSERT_TRUE(run.answering()) << run.output();
    widen_and_patch(run);
    every_picture_command(run);

    // A folder link in the working folder points outside it.
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, run.folder() / "away");
    struct Extreme {
        const char *request, *answer;
    };
    const Extreme extremes[] = {
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":5,\"x\":2147483647,\"y\":0,\"w\":8,\"h\":1}",
         "\"error\":\"GL pipeline inactive or rect out of range\""},
        {"{\"cmd\":\"frame_range\",\"id\":5,\"start\":2147483647,\"end\":2147483647}",
         "\"frames\":[{\"frame\":2147483647,\"available\":false}]"},
        {"{\"cmd\":\"frame_timeseries\",\"id\":5,\"start\":2147483647,\"end\":2147483647}", "\"ts\":[null]"},
        {"{\"cmd\":\"overlay_candidates\",\"id\":5,\"pc\":\"0x80010000\",\"lazy\":1}", "\"ok\":true,\"candidates\":"},
        {"{\"cmd\":\"overlay_fp_dump\",\"id\":5,\"path\":\"away/fp.json\"}", "\"entries\":-1"},
    };
    for (const Extreme &e : extremes) {
        SCOPED_TRACE(e.request);
        EXPECT_NE(run.ask(std::string(e.request) + "\n").find(e.answer), std::string::npos);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_GE(run.frame(), 0) << "ping answers";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        EXPECT_TRUE(run.run_frames(3, 30)) << "the guest frame advances" << run.output();
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing written outside the working folder";

    // The rate without a stalled client, over 60 frames.
    ASSERT_TRUE(run.run_frames(1));
    auto start = std::chrono::steady_clock::now();
    const long long before = run.frame();
    ASSERT_TRUE(run.run_frames(60)) << run.output();
    const double rate =
        double(run.frame() - before) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A 4 MiB reply the client never takes, held for three seconds.
    const std::string dumps_before = freeze_dumps_in(run.folder());
    start = std::chrono::steady_clock::now();
    const long long stall_start = run.frame();
    const int fd =
        stalled_client(run.port(), "{\"cmd\":\"read_ram\",\"id\":6,\"addr\":\"0x80000000\",\"len\":2097152}\n");
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ::close(fd);
    const long long after = run.frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(double(after - stall_start), 0.5 * rate * seconds)
        << "frames " << stall_start << " -> " << after << " in " << seconds << " s at " << rate << " a second before";
    EXPECT_EQ(freeze_dumps_in(run.folder()), dumps_before) << "no freeze dump while the client stalls";
    EXPECT_EQ(run.quit(), 0) << run.output();
}

}  // namespace debug_tool_faults_test
