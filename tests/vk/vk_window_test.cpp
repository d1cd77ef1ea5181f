// The Vulkan presenter in shown windows on lavapipe, read back from the X
// server: the letterbox and the message image in place, a resize; and the
// demo executable as a new user runs it: the software presenter's picture,
// the timing ring over the debug port, and the software presenter when no
// Vulkan can be had.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_test_client.h"
#include "test_temp_dir.h"
#include "vk_internal.h"
#include "vk_lavapipe.h"
#include "x_window_grab.h"

namespace vk_window_test {

namespace fs = std::filesystem;
using namespace vkr;
using x_window_grab::Grab;

// The message image: its left half magenta, its right half cyan.
constexpr int kOsdW = 16, kOsdH = 8;
// Row-major, so pixel (x, y) is at y * 16 + x: columns 0 to 7 keep the fill value and columns 8 to
// 15 are overwritten. host_osd_image hands out a pointer to this data, so the image has static
// storage and outlives the fixture.
const std::vector<u32> s_osd = [] {
    std::vector<u32> image(kOsdW * kOsdH, 0xFFFF00FFu);
    for (int y = 0; y < kOsdH; ++y)
        for (int x = kOsdW / 2; x < kOsdW; ++x) image[size_t(y) * kOsdW + size_t(x)] = 0xFF00FFFFu;
    return image;
}();
// Full 5-bit green as the VRAM image holds it.
constexpr u32 kGreen = 0x00F800u;

// The window's pixels (0xRRGGBB) from the X server.
std::vector<u32> read_window(const std::string &title, int *width, int *height) {
    // An empty result means that no picture was read: no display, no shown window of that title,
    // or a failed grab. Width and height are written only along with pixels, so a caller has to
    // look at the result first.
    std::vector<u32> rgb;
    Display *display = XOpenDisplay(nullptr);
    if (!display) return rgb;
    XSync(display, False);
    const Window window = x_find_shown_window(display, DefaultRootWindow(display), title);
    XWindowAttributes attributes{};
    if (window && XGetWindowAttributes(display, window, &attributes)) {
        if (XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
            *width = attributes.width;
            *height = attributes.height;
            // Going row by row gives pixel (x, y) the index y * width + x that the tests compute.
            // The mask drops what lies above the 24 colour bits, so an alpha byte cannot upset a
            // comparison.
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x) rgb.push_back(u32(XGetPixel(image, x, y) & 0xFFFFFF));
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return rgb;
}

// SetUp picks the driver and hands over the host services before it starts the renderer on a 400 x
// 200 window. TearDown stops the renderer and expects no validation messages back.
class VkWindow : public testing::Test {
protected:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        // The skip leaves SetUp while dir is still empty, which is how TearDown knows that there
        // is no renderer to stop.
        if (!display || !*display) GTEST_SKIP() << "no display";
        dir = vx_test_process_dir("vk_window_test_");
        log_path = dir / "validation.log";
        vk_lavapipe::use_lavapipe(dir, log_path);
        VkServices services{};
        services.host_osd_image = [](const u32 **pixels, int *w, int *h) {
            *pixels = s_osd.data();
            *w = kOsdW;
            *h = kOsdH;
            return 1;
        };
        services.host_osd_present_done = [] { ++composed; };
        // The host's placement: the message twice enlarged at (8, 8).
        services.host_osd_place = [](int, int iw, int ih, int, int, float, int *x, int *y, int *w, int *h) {
            *x = *y = 8;
            *w = 2 * iw;
            *h = 2 * ih;
        };
        vk_set_services(&services);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        // read_window finds the window by its title; the process id keeps the window of a second
        // run on the same display from being read instead.
        title = "vk window test " + std::to_string(::getpid());
        window = SDL_CreateWindow(title.c_str(), 400, 200, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // The helper answers with a text when it fails and with an empty string when the renderer
        // is up.
        ASSERT_EQ(vk_lavapipe::start_renderer(window, vram.data()), "");
    }
    void TearDown() override {
        if (dir.empty()) return;  // skipped before anything started
        EXPECT_EQ(vk_lavapipe::stop_renderer(window, log_path), "") << "validation messages";
    }
    // Presents until the window shows the frame (the X server gets it a little later).
    std::vector<u32> show(int *w, int *h) {
        std::vector<u32> rgb;
        // Twenty tries with 50 ms between them give the X server about a second. When they run
        // out, the last picture read is returned and the caller's own checks report what is wrong
        // with it.
        for (int i = 0; i < 20; ++i) {
            SDL_PumpEvents();
            // A skipped present counts as a failure here, so a test that resizes the window must
            // first present until the new swapchain is in use.
            EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), VK_PRESENT_SHOWN);
            // Draining the queue keeps the grab from racing rendering that is still running on it.
            p_vkQueueWaitIdle(s_queue);
            rgb = read_window(title, w, h);
            // The centre lies inside the picture at both window widths used; at 400 x 200 it is
            // index 100 * 400 + 200 = 40200. The empty check comes first because w and h say
            // nothing without a picture.
            if (!rgb.empty() && rgb[size_t(*h / 2) * size_t(*w) + size_t(*w / 2)] == kGreen) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return rgb;
    }
    // Static, so that the service lambda can count without capturing the fixture.
    static inline int composed = 0;
    fs::path dir, log_path;
    std::string title;
    SDL_Window *window = nullptr;
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
};

TEST_F(VkWindow, BarsPictureAndMessageImageWhereTheLetterboxPutsThemAndAResizeSkipsOneFrame) {
    // 31 << 5 fills the green field of a 15-bit VRAM colour. It comes back as 31 << 3 = 0xF8 and
    // not as 0xFF, which gives the value of kGreen.
    VK_BACKEND.fill_rect(0, 0, 320, 240, 31 << 5);
    int w = 0, h = 0;
    std::vector<u32> rgb = show(&w, &h);
    ASSERT_EQ(w, 400);
    ASSERT_EQ(h, 200);
    // Everything is captured by reference, so after the resize the same lambda reads the new
    // picture with the new width.
    const auto at = [&](int x, int y) { return rgb[size_t(y) * size_t(w) + size_t(x)]; };
    // 4:3 in 400 x 200: x 67 to 333, full height.
    const VkPresentRect box = vk_letterbox(4, 3, 400, 200);
    // A 4:3 picture 200 high is 266 wide after rounding down, and (400 - 266) / 2 = 67. The right
    // edge, 333, is the first column past the picture, so 332 is green and 333 is black.
    ASSERT_TRUE((box == VkPresentRect{67, 0, 333, 200}));
    EXPECT_EQ(at(66, 100), 0u) << "left bar";
    EXPECT_EQ(at(333, 100), 0u) << "right bar";
    EXPECT_EQ(at(67, 100), kGreen);
    EXPECT_EQ(at(332, 199), kGreen);
    // The message image replaces what lies under its rectangle, over the
    // bar, each of its pixels a 2 x 2 block.
    EXPECT_EQ(at(8, 8), 0xFF00FFu);
    // The 16 x 8 message doubled at (8, 8) covers columns 8 to 39 and rows 8 to 23, and its
    // colours meet between columns 23 and 24. Column 40 and row 24 are the first ones outside and
    // show the black bar again.
    EXPECT_EQ(at(23, 23), 0xFF00FFu);
    EXPECT_EQ(at(24, 8), 0x00FFFFu);
    EXPECT_EQ(at(39, 23), 0x00FFFFu);
    EXPECT_EQ(at(40, 8), 0u);
    EXPECT_EQ(at(8, 24), 0u);
    EXPECT_GT(composed, 0);

    // A resize: one frame skipped without a record, the next on the new swapchain.
    SDL_SetWindowSize(window, 480, 200);
    SDL_SyncWindow(window);
    int skipped = 0, shown = 0, records = 0;
    const u64 head = s_perf_head;
    // Ends with the first frame shown on the 480-wide swapchain, or after eight tries. The extent
    // is read after each present because the present is what replaces the swapchain.
    for (int i = 0; i < 8 && (s_sc_extent.width != 480 || !shown); ++i) {
        SDL_PumpEvents();
        const int result = vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
        skipped += result == VK_PRESENT_SKIPPED;
        // Frames still shown at the old width count here but not in shown, since each of them adds
        // a timing record too.
        records += result == VK_PRESENT_SHOWN;
        shown += result == VK_PRESENT_SHOWN && s_sc_extent.width == 480;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(s_sc_extent.width, 480u);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(s_perf_head - head, u64(records)) << "records for shown frames only";
    rgb = show(&w, &h);
    ASSERT_EQ(w, 480);
    // The picture keeps its width of 266, so the left bar is now (480 - 266) / 2 = 107 columns
    // wide.
    EXPECT_EQ(at(106, 100), 0u) << "the new letterbox";
    EXPECT_EQ(at(107, 100), kGreen);
}

// ---- the executable ----

fs::path program_dir(const char *name) {
    // The process id separates parallel runs, and a folder left under the same name is removed
    // before the copy. The caller deletes the returned folder when it is done.
    const fs::path root = fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy_file(VX_VEXILCAST_EXE, root / "bin" / "vexilcast");
    fs::permissions(root / "bin" / "vexilcast", fs::perms::owner_all);
    return root;
}

// Matches do not overlap, because the search goes on behind each one: "aa" is found twice in
// "aaaa". The part must not be empty, or the search would never advance.
int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

int lit(const Grab &g) {
    int n = 0;
    for (u_int32_t p : g.rgb) n += p != 0;
    return n;
}

TEST(VkDemo, ShowsTheSoftwarePresentersPictureOrFallsBackToItWithoutVulkan) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = program_dir("vx_vk_window_");
    const std::string lavapipe = std::string("VK_DRIVER_FILES=") + vk_lavapipe::LAVAPIPE_ICD;
    const Grab software = x_window_grab::run_and_grab(root, "software", {"SDL_RENDER_DRIVER=software"});
    const Grab vulkan = x_window_grab::run_and_grab(root, "vulkan", {lavapipe});
    // The sizes are asserted because the pixel loops below index with a fixed stride of 640.
    for (const Grab *g : {&software, &vulkan}) {
        EXPECT_EQ(g->code, 0) << g->out;
        ASSERT_EQ(g->width, 640) << g->out;
        ASSERT_EQ(g->height, 480) << g->out;
    }
    // Without this line a run that had quietly fallen back to the software presenter would pass
    // the picture checks below.
    EXPECT_NE(vulkan.out.find("vexilcast: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
              std::string::npos)
        << vulkan.out;
    EXPECT_GT(lit(vulkan), 640 * 480 * 9 / 10) << "the picture fills the window";
    // The ground band is the same in every frame: within the 5-to-8-bit
    // widening of a GPU surface, as for OpenGL.
    int worst = 0, worst_x = 0, worst_y = 0;
    for (int y = 464; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const int gap = x_window_grab::channel_gap(vulkan.rgb[y * 640 + x], software.rgb[y * 640 + x]);
            // Keeping the worst pixel gives one message with its place instead of up to 10240
            // failures for the 16 rows.
            if (gap > worst) worst = gap, worst_x = x, worst_y = y;
        }
    EXPECT_LE(worst, 2) << "at " << worst_x << "," << worst_y << ": " << std::hex
                        << vulkan.rgb[worst_y * 640 + worst_x] << " against " << software.rgb[worst_y * 640 + worst_x];

    // No driver, or no loader at all: one line, then the software presenter.
    fs::create_directories(root / "no_icd");
    struct Case {
        const char *what;
        std::string env;
    } cases[] = {{"an empty driver folder", "VK_DRIVER_FILES=" + (root / "no_icd").string()},
                 {"no Vulkan library", "SDL_VULKAN_LIBRARY=/nonexistent"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This asks for "vulkan" as the run above does, but with the software render driver of the
        // reference run, so the two pictures can be compared exactly.
        const Grab fallback = x_window_grab::run_and_grab(root, "vulkan", {c.env, "SDL_RENDER_DRIVER=software"});
        EXPECT_EQ(fallback.code, 0) << fallback.out;
        // The ready line starts with the same words, so a count of one also rules out a failure
        // that is reported after Vulkan was announced as ready.
        EXPECT_EQ(count_of(fallback.out, "vexilcast: vulkan: "), 1) << fallback.out;
        EXPECT_GT(lit(fallback), 640 * 480 * 9 / 10) << fallback.out;
        ASSERT_EQ(fallback.width, 640);
        int gap = 0;
        for (int y = 464; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                gap = std::max(gap, x_window_grab::channel_gap(fallback.rgb[y * 640 + x], software.rgb[y * 640 + x]));
        EXPECT_EQ(gap, 0) << "the software presenter's own picture";
    }
    fs::remove_all(root);
}

// The "f" numbers of a vk_perf reply.
std::vector<long> frame_numbers(const std::string &reply) {
    std::vector<long> f;
    // The searched text is 5 characters long, so at + 5 is the first digit, and strtol stops at
    // the comma or brace behind the number. The numbers keep the order of the reply.
    for (size_t at = reply.find("{\"f\":"); at != std::string::npos; at = reply.find("{\"f\":", at + 1))
        f.push_back(std::strtol(reply.c_str() + at + 5, nullptr, 10));
    return f;
}

TEST(VkDemo, TheDebugPortServesTheTimingRing) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = program_dir("vx_vk_perf_");
    const int port = debug_free_port();
    const std::vector<std::string> args = {(root / "bin" / "vexilcast").string(),
                                           "--no-launcher",
                                           "--renderer",
                                           "vulkan",
                                           "--bios",
                                           VX_DEMO_ROM,
                                           "--window-title",
                                           "vx-vk-perf-" + std::to_string(::getpid()),
                                           "--debug-port",
                                           std::to_string(port)};
    // HOME lies in the temporary folder, so what the program stores there goes away with it. The
    // dummy audio driver does without a sound device.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                          std::string("DISPLAY=") + std::getenv("DISPLAY"), "SDL_AUDIO_DRIVER=dummy",
                                          "PSX_DEBUG_SERVER=1",
                                          std::string("VK_DRIVER_FILES=") + vk_lavapipe::LAVAPIPE_ICD};
    ChildProcess child(start_child(args, env, root, root / "perf.out"));
    debug_quit_on_end(child, port);
    // Soon after the start the ring may hold fewer than five frames, so the question is repeated
    // until the reply has them.
    const std::string reply = debug_ask_until(
        port, "{\"cmd\":\"vk_perf\",\"id\":7,\"count\":5}\n",
        [](const std::string &text) { return frame_numbers(text).size() >= 5; }, 600);
    const std::vector<long> first = frame_numbers(reply);
    ASSERT_EQ(first.size(), 5u) << reply << child_read_file(root / "perf.out");
    EXPECT_EQ(reply.rfind("{\"id\":7,\"ok\":true,\"vk_perf\":[", 0), 0u) << reply;
    // Frames come oldest first and without gaps, which is why back() below is the newest one.
    for (size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i], first[i - 1] + 1) << reply;
    EXPECT_NE(reply.find("\"wclr\":"), std::string::npos);
    // Ten more frames must pass before the second question, or its newest frame could be the one
    // already seen.
    EXPECT_TRUE(debug_wait_frames(port, 10));
    const std::vector<long> later = frame_numbers(debug_exchange(port, "{\"cmd\":\"vk_perf\",\"id\":8}\n"));
    ASSERT_FALSE(later.empty());
    EXPECT_GT(later.back(), first.back()) << "presents go on";
    EXPECT_LE(later.size(), 60u);
    // From here the test sends the quit itself and checks both the reply and the exit code, so the
    // ending set up by debug_quit_on_end is taken off first.
    child.set_polite_end(nullptr);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(child.wait_exit(kDebugWaitSeconds), 0);
    fs::remove_all(root);
}

}  // namespace vk_window_test
