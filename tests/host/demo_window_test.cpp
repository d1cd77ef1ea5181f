// The demo booted from its ROM with the real host frame presenting into a
// window: after a fixed number of frames the window shows the scene.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "child_run.h"
#include "cpu_state.h"
#include "demo_session.h"
#include "gpu.h"
#include "gpu_render.h"
#include "host_events.h"
#include "host_frame.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_present.h"
#include "host_rewind.h"
#include "debug_server.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_state.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "savestate.h"
#include "scheduler.h"
#include "session_boot.h"
#include "startup.h"
#include "sw_renderer.h"
#include "window_test_video.h"
#include "machine_picture.h"
#include "menu_host.h"
#include "pad_sampling.h"
#include "psx_rewind.h"

namespace fs = std::filesystem;

namespace {

// Shared by the frame callbacks of three tests. The quick-save and rewind tests set it back to
// zero before they install theirs; the first test counts from this initial zero.
int g_frames = 0;
constexpr int FRAMES = 60;

// Presents before counting, so when the count reaches FRAMES that many pictures have already gone
// to the window.
void frame_then_count() {
    sdl_vblank_present();
    if (++g_frames >= FRAMES) psx_request_return_to_lobby();
}

TEST(DemoWindow, SceneReachesTheWindowAtTheReferenceFrame) {
#ifndef VX_DEMO_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    window_test_video_settings("VexilCast demo");
    // -1 is the result that lets the test go on; anything else stops it here with SDL's error
    // text.
    ASSERT_EQ(host_output_setup(nullptr), -1) << SDL_GetError();
    const fs::path shots = fs::temp_directory_path() / ("vx_demo_window_" + std::to_string(::getpid()));
    present_shot_set_folder(shots);
    present_session_reset();

    psx_set_core_hooks(nullptr);
    // The request outlives a run, so it is cleared before this session starts and again at the end
    // for the next test.
    psx_clear_return_to_lobby();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    CPUState ctx;
    const fs::path cards = shots / "cards";
    fs::create_directories(cards);
    ASSERT_EQ(demo_session_prepare(&ctx, VX_DEMO_ROM, VX_DEMO_DISC, cards.c_str()), 1);
    gpu_set_vblank_callback(frame_then_count);
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(g_frames, FRAMES);

    // The window's last picture is the stored reference frame, scaled to the window.
    ASSERT_TRUE(present_shot_request("demo.png"));
    // The shot is requested first and taken by this present; only then does present_shot_ok have a
    // result to report.
    ASSERT_EQ(host_present_frame(), 1);
    ASSERT_TRUE(present_shot_ok());
    int w = 0, h = 0, n = 0;
    // The last argument makes stb_image return three bytes per pixel whatever the file holds,
    // which the "* 3" offsets below depend on.
    stbi_uc *window = stbi_load((shots / "demo.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(window, nullptr) << stbi_failure_reason();
    int rw = 0, rh = 0, rn = 0;
    stbi_uc *ref = stbi_load(VX_DEMO_FIXTURE, &rw, &rh, &rn, 3);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(rw, 320);
    ASSERT_EQ(rh, 240);
    int mismatches = 0;
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            // Samples at the middle of each reference pixel. In a 640-wide window, x = 0 reads
            // column 1 and x = 319 reads column 639; x + 0.5 stays below rw, so the result stays
            // inside the picture.
            const int wx = int((x + 0.5) * w / rw);
            const int wy = int((y + 0.5) * h / rh);
            const stbi_uc *p = window + (size_t(wy) * w + wx) * 3;
            const stbi_uc *q = ref + (size_t(y) * rw + x) * 3;
            const auto off = [](int a, int b) { return a > b ? a - b : b - a; };
            // A pixel counts once however many channels are off: a difference of 24 still passes,
            // 25 does not.
            mismatches += off(p[0], q[0]) > 24 || off(p[1], q[1]) > 24 || off(p[2], q[2]) > 24;
        }
    // The presenter scales with filtering, so edges (and the border column) blend with their neighbours.
    const bool matched = mismatches < rw * rh / 20;
    // The limit is 320 * 240 / 20 = 3840 pixels, so 3839 differing pixels still match and 3840 do
    // not.
    EXPECT_TRUE(matched) << mismatches << " pixels differ; window picture kept at " << (shots / "demo.png");
    stbi_image_free(window);
    stbi_image_free(ref);
    present_shot_set_folder({});
    // After a mismatch the folder stays, because the failure message points to the picture in it.
    if (matched) fs::remove_all(shots);
    host_output_shutdown();
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
#endif
}

// The main command's run: vexilcast on the demo ROM in a window, ended the way
// a desktop closes it (SDL turns the termination request into a quit event).
TEST(DemoWindow, ClosingTheWindowEndsTheRunCleanly) {
#ifndef VX_DEMO_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = fs::temp_directory_path() / ("vx_demo_close_" + std::to_string(::getpid()));
    fs::create_directories(root);
    // A copy inside the scratch folder is run, so whatever the program writes beside itself is
    // removed together with root.
    const std::string exe = copy_program(VX_VEXILCAST_EXE, root / "bin").string();
    ChildProcess child = ChildProcess::fork_run([&] {
        // This runs in the forked child, where _exit leaves without running the exit handlers
        // inherited from the test process.
        if (::chdir(root.c_str()) != 0) ::_exit(127);
        ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        // The name is relative to root after the chdir. The child's standard output goes to this
        // file because the parent polls it for the start message.
        const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) ::dup2(out, 1);
        ::execl(exe.c_str(), exe.c_str(), "--no-launcher", "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC,
                static_cast<char *>(nullptr));
        // Reached only when execl fails, since a successful call replaces the process image.
        return 127;
    });
    // Once the guest runs, SDL is up and turns the request into its quit event.
    for (int tries = 0; tries < 400; ++tries) {
        // Reads the whole file again on each try; while the child has not created it yet, the text
        // is just empty. 400 tries of 50 ms wait about 20 seconds, after which the test goes on to
        // the signal anyway.
        std::ifstream in(root / "stdout.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("executing from PC") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status)) << "the run did not end";
    // SIGTERM kills a process that does not handle it, and WIFEXITED is then false. This check
    // therefore tells the program's own quit path from a plain kill.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal instead of its own shutdown";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fs::remove_all(root);
#endif
}


#ifdef VX_DEMO_ROM
// The demo prepared from its ROM and disc in a window on the software
// renderer, with the real event pump and the default hotkeys.
void open_demo_window(const fs::path &root, CPUState *ctx) {
    window_test_video_settings("VexilCast demo");
    // A fatal assertion returns from this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(host_output_setup(nullptr), -1) << SDL_GetError();
    fs::remove_all(root);
    fs::create_directories(root / "cards");
    present_session_reset();
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    ASSERT_EQ(demo_session_prepare(ctx, VX_DEMO_ROM, VX_DEMO_DISC, (root / "cards").c_str()), 1);
    host_keymap_load(nullptr);
    // Connects the key events pushed by the tests to the hotkeys. Each test that opens this window
    // sets the hook back to null when it ends.
    host_services().drain_host_events = drain_host_events;
}

#endif

// Quick save and quick load by key events through the host frame's event pump:
// the messages reach the screen and the guest resumes at the saved frame.
constexpr int QS_SAVE_AT = 70;
constexpr int QS_LOAD_AT = 80;
// The guest runs as many frames after the load as it did between save and load. Saved at 70 and
// loaded at 80, it is compared at 90, when it should have reached the state it had at 80.
constexpr int QS_SPAN = QS_LOAD_AT - QS_SAVE_AT;

Kept g_before_load, g_after_load;
// A message can stay up for several frames; the set keeps one copy of each text seen.
std::set<std::string> g_seen;

// Queues a press and then a release of F5. The modifier decides the action: none saves, left Shift
// loads.
void push_f5(SDL_Keymod mod) {
    for (bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.key = SDLK_F5;
        e.key.scancode = SDL_SCANCODE_F5;
        e.key.mod = mod;
        e.key.down = down;
        // SDL copies the event into its queue, so the local variable may go out of scope.
        SDL_PushEvent(&e);
    }
}

void quick_frames() {
    ++g_frames;
    if (g_frames == QS_SAVE_AT) push_f5(SDL_KMOD_NONE);
    if (g_frames == QS_LOAD_AT) {
        // Taken before the load key is queued, so it shows the machine as ten frames of normal
        // running left it.
        g_before_load = keep();
        push_f5(SDL_KMOD_LSHIFT);
    }
    sdl_vblank_present();
    if (*host_osd_message()) g_seen.insert(host_osd_message());
    if (g_frames == QS_LOAD_AT + QS_SPAN) {
        g_after_load = keep();
        psx_request_return_to_lobby();
    }
}

TEST(DemoWindow, QuickSaveAndQuickLoadByKeys) {
#ifndef VX_DEMO_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = fs::temp_directory_path() / ("vx_demo_quick_" + std::to_string(::getpid()));
    CPUState ctx;
    ASSERT_NO_FATAL_FAILURE(open_demo_window(root, &ctx));
    HostStartup startup;
    VexilCastV4::GameConfig config;
    config.entry_pc = 0x80010000u;
    startup.config = config;
    startup.writable_dir = root / "states";
    host_savestate_session_start(startup);
    // Has to follow open_demo_window, which sets the core hooks to null.
    savestate_attach_core_hooks(&ctx);
    g_frames = 0;
    g_seen.clear();
    // A debug input route armed to play from the next load.
    std::string route;
    // 100000 frames far outlast the few that run after the load, so the route is still active when
    // its status is asked for at the end.
    debug_server_run_request("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":100000,\"buttons\":65535}", &route);
    debug_server_run_request("{\"cmd\":\"input_route_start\",\"id\":2,\"after_load\":1}", &route);
    EXPECT_NE(route.find("\"waiting_for_load\":true"), std::string::npos) << route;
    // Drops events left over from opening the window, so the run handles only those that come
    // after this point.
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    gpu_set_vblank_callback(quick_frames);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    const std::string err = testing::internal::GetCapturedStderr();
    gpu_set_vblank_callback(nullptr);

    EXPECT_TRUE(g_seen.count("Quick saved")) << err;
    EXPECT_TRUE(g_seen.count("Quick loaded")) << err;
    EXPECT_EQ(savestate_slot_exists(SAVESTATE_QUICK_SLOT), 1);
    // If the run ended before the second picture was taken, two empty records would compare equal;
    // this rules that out.
    ASSERT_FALSE(g_after_load.picture.empty());
    EXPECT_TRUE(g_before_load.picture == g_after_load.picture) << "picture differs";
    EXPECT_TRUE(g_before_load.ram == g_after_load.ram) << "RAM differs";
    debug_server_run_request("{\"cmd\":\"input_route_status\",\"id\":3}", &route);
    EXPECT_NE(route.find("\"active\":true,\"steps\":1,\"port\":1,\"waiting_for_load\":false"), std::string::npos)
        << "the quick load started the route: " << route;
    debug_server_run_request("{\"cmd\":\"input_route_clear\",\"id\":4}", &route);

    savestate_set_frontend(nullptr);
    savestate_reset();
    host_services().drain_host_events = nullptr;
    host_output_shutdown();
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    fs::remove_all(root);
#endif
}

// The rewind key through the host frame: the strip opens over the running demo
// with its picture, Left then Return in the strip's pause loop load the
// snapshot before the newest, and the guest runs on from there.
constexpr int RW_OPEN_AT = 90;
constexpr int RW_END_AT = 130;
CPUState *g_rw_cpu = nullptr;
// Stands in for the keyboard, indexed by scancode. rewind_pass_tick presses keys in it and
// rewind_frames releases them.
bool g_rw_keys[SDL_SCANCODE_COUNT];
int g_rw_passes = 0;
bool g_rw_image = false;
void (*g_rw_real_tick)(u32) = nullptr;

// Wraps the real present tick: it lets that run first, then notes whether the strip has a picture
// and sets the keys for the following pass.
void rewind_pass_tick(u32 now_ms) {
    g_rw_real_tick(now_ms);
    ++g_rw_passes;
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    if (psx_rewind_is_open() && psx_rewind_overlay_image(&pixels, &w, &h) && pixels && w > 0 && h > 0)
        g_rw_image = true;
    // Held keys as the strip's navigation reads them on the next pass.
    g_rw_keys[SDL_SCANCODE_LEFT] = g_rw_passes >= 3 && g_rw_passes < 6;
    // Left is down after passes 3, 4 and 5 and up again after 6; Return is down from pass 8 on, so
    // the selection has moved before it is confirmed.
    g_rw_keys[SDL_SCANCODE_RETURN] = g_rw_passes >= 8;
}

void rewind_frames() {
    ++g_frames;
    if (g_frames == RW_OPEN_AT) {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = SDLK_F8;
        e.key.scancode = SDL_SCANCODE_F8;
        e.key.down = true;
        SDL_PushEvent(&e);
    }
    // Return is still down in the table when the strip closes; without this it would stay held
    // while the demo runs on.
    if (!psx_rewind_is_open()) std::fill(std::begin(g_rw_keys), std::end(g_rw_keys), false);
    sdl_vblank_present();
    if (*host_osd_message()) g_seen.insert(host_osd_message());
    if (g_frames == RW_END_AT) psx_request_return_to_lobby();
}

TEST(DemoWindow, RewindKeyOpensTheStripAndLoadsAnEarlierSnapshot) {
#ifndef VX_DEMO_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    ::setenv("PSX_REWIND", "1", 1);
    ::setenv("PSX_REWIND_INTERVAL", "5", 1);
    const fs::path root = fs::temp_directory_path() / ("vx_demo_rewind_" + std::to_string(::getpid()));
    static CPUState ctx;
    ASSERT_NO_FATAL_FAILURE(open_demo_window(root, &ctx));
    host_attach_menu_host();
    savestate_attach_core_hooks(&ctx);
    g_rw_cpu = &ctx;
    g_psx_hooks.host_polls = [](u32 resume) { psx_rewind_poll(g_rw_cpu, resume); };
    host_rewind_session_start(0x80010000u);
    // Read after the menu host and the rewind session are set up, and checked, because the wrapper
    // calls this pointer without testing it.
    g_rw_real_tick = host_services().rewind_present_tick;
    ASSERT_NE(g_rw_real_tick, nullptr);
    host_services().rewind_present_tick = rewind_pass_tick;
    pad_key_state_set(g_rw_keys);
    g_frames = 0;
    g_seen.clear();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    gpu_set_vblank_callback(rewind_frames);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    const std::string err = testing::internal::GetCapturedStderr();
    gpu_set_vblank_callback(nullptr);

    EXPECT_TRUE(g_seen.count("Rewind")) << err;
    EXPECT_TRUE(g_rw_image) << "the strip's picture while it is open";
    EXPECT_GE(g_rw_passes, 8) << "the strip's pause loop ran";
    EXPECT_TRUE(g_seen.count("Rewind loaded")) << err;
    EXPECT_EQ(psx_rewind_is_open(), 0);
    // The count lives on the host side and is not wound back by the load, so reaching 130 shows
    // that frames kept coming after the strip opened at 90.
    EXPECT_EQ(g_frames, RW_END_AT) << "the guest runs on after the load";

    pad_key_state_set(nullptr);
    host_rewind_session_end();
    host_services().drain_host_events = nullptr;
    g_psx_hooks.host_polls = nullptr;
    host_output_shutdown();
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    fs::remove_all(root);
#endif
}

}  // namespace
