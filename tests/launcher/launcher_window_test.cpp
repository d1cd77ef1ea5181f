// The launcher window under Xvfb: fitting and scale, textures, the frame
// loop's ending and marks, and scripted captures.
#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imgui.h"
#include "launcher_env.h"
#include "launcher_gl.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views_fake.h"
#include "lodren_launcher.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
// The other sources of this program include the headers for declarations only.
#undef STB_IMAGE_IMPLEMENTATION
#undef STB_IMAGE_WRITE_IMPLEMENTATION

namespace {

namespace fs = std::filesystem;

// Every variable a test here sets has to stand in this list, because TearDown clears just these
// names. One left out would stay in the process environment and change how later tests open or end
// their windows.
const char *const kEnv[] = {"LNG_FORCE_USABLE_BOUNDS", "LNG_FORCE_SCALE", "LNG_SCRIPT", "LNG_TEST_HIDDEN",
                            "LNG_SMOKE_FRAMES", "LNG_BOOT_TIMING"};

// Fixture for one window per test. A test sets its LNG_ variables, calls open, installs a hook
// that stands in for the views, then calls run, which returns when the frame loop ends. The
// platform outlives run, so a test may run it twice or read the window afterwards. Stderr is kept
// apart for the two stages, in open_err and run_err, so that messages can be checked against the
// stage that wrote them.
class Window : public testing::Test {
protected:
    void SetUp() override {
        // The working directory moves to a scratch folder named after the test, so the bare file
        // names used below, such as key.png, land there and do not collide between tests. If the
        // change fails, gtest skips the test body but still runs TearDown.
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        launcher_platform_set_quit_sdl(1);
        views_draw_hook() = nullptr;
        theme = launcher_theme_by_name("psx");
    }
    void TearDown() override {
        // The platform starts zeroed, so the window pointer is null when a test ends without
        // having opened one through the fixture.
        if (platform.window) launcher_platform_close(&platform);
        for (const char *name : kEnv) launcher_setenv(name, nullptr);
        // The hook is shared by the whole process and its lambdas capture locals of the test by
        // reference. Those locals are gone by now, so a hook left in place would write to dead
        // stack memory if a later run called it.
        views_draw_hook() = nullptr;
    }
    // A hidden window unless a test shows it.
    void open(int width, int height) {
        launcher_setenv("LNG_TEST_HIDDEN", "1");
        // A script that runs out ends the loop with result 2, which the click and shot tests rely
        // on. Tests without a script of their own get a wait far longer than their run, so
        // something else has to end it: the frame limit or a close event.
        if (!SDL_getenv("LNG_SCRIPT")) launcher_setenv("LNG_SCRIPT", "wait:1000000");
        testing::internal::CaptureStderr();
        const int ok = launcher_platform_open(&platform, "launcher test", width, height);
        // The capture ends before the assertion, so that its text can go into the failure message.
        // Gtest allows one stderr capture at a time, so a test must not hold its own while calling
        // open or run.
        open_err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(ok, 1) << open_err;
    }
    // Returns the backend's result unchanged: in these tests 2 is a quit and 1 is a return to the
    // running game.
    int run(LauncherModel *model) {
        testing::internal::CaptureStderr();
        const int result = launcher_backend_run(&platform, model, &theme);
        run_err = testing::internal::GetCapturedStderr();
        return result;
    }
    fs::path dir;
    LauncherPlatform platform{};
    LauncherTheme theme{};
    std::string open_err, run_err;
};

// Plain arithmetic, with no window needed. The fit first takes 64 off each side of the usable
// area, then shrinks the wish by the tighter ratio. For 1024 by 700 the room is 960 by 636, the
// height ratio 636/880 is the smaller, and 1100 becomes 795. The last row is bound by width
// instead: 960/1100 turns a height of 500 into 436, which is then raised to 600.
TEST(Fitting, WishedSizeOnTheUsableArea) {
    const struct {
        int usable_w, usable_h, wished_w, wished_h, w, h;
    } cases[] = {
        {1024, 700, 1100, 880, 820, 636},  // scaled to 795 by 636, widened to 820
        {1920, 1080, 1100, 880, 1100, 880},  // fits
        {700, 500, 1100, 880, 545, 436},     // room 636 by 436: too narrow to widen
        {60, 700, 1100, 880, 1100, 880},     // no room left after the margin
        {0, 0, 1100, 880, 1100, 880},        // no usable area
        {1024, 2000, 1100, 500, 960, 600},   // scaled height raised to 600
    };
    for (const auto &c : cases) {
        // The two values go in as the wish and come back as the fit. In the rows without any room
        // they must come back untouched.
        int w = c.wished_w, h = c.wished_h;
        launcher_platform_fit_wished(c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h;
    }
}

TEST_F(Window, OpensFittedToTheForcedBounds) {
    // The forced bounds replace the size of the real display, so the expected numbers do not
    // depend on how the virtual screen was set up. They must be set before open, which does the
    // fitting.
    launcher_setenv("LNG_FORCE_USABLE_BOUNDS", "1024x700");
    open(1100, 880);
    EXPECT_NE(open_err.find("[launcher] SDL runtime 3."), std::string::npos) << open_err;
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(platform.window, &top, &left, &bottom, &right);
    // The second fit leaves a margin of 32 inside the area.
    EXPECT_EQ(platform.logical_width, 1024 - left - right - 32);
    EXPECT_EQ(platform.logical_height, 700 - top - bottom - 32);
    EXPECT_FLOAT_EQ(platform.ui_scale, 1.0f);
    EXPECT_NE(SDL_GetWindowFlags(platform.window) & SDL_WINDOW_HIDDEN, 0u);
}

// The launcher run keeps its window no smaller than the size its views are
// laid out for (the fit check's smallest), or than the size it opened at on
// a screen too small for that.
TEST_F(Window, TheLauncherWindowKeepsItsSmallestSize) {
    // The 4000 by 4000 area is large enough for both wishes, so fitting does not alter the opening
    // size. The second case opens below the layout minimum, and its floor is therefore the opening
    // size itself.
    const struct {
        const char *bounds;
        int open_w, open_h, smallest_w, smallest_h;
    } cases[] = {{"4000x4000", 1100, 880, LAUNCHER_MIN_LOGICAL_WIDTH, LAUNCHER_MIN_LOGICAL_HEIGHT},
                 {"4000x4000", 700, 500, 700, 500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.open_w) + "x" + std::to_string(c.open_h));
        launcher_setenv("LNG_FORCE_USABLE_BOUNDS", c.bounds);
        open(c.open_w, c.open_h);
        launcher_platform_keep_minimum_size(&platform);
        // The request is below both floors, so the size read back is the floor and not the
        // request.
        SDL_SetWindowSize(platform.window, 300, 200);
        // SDL may apply a size change asynchronously. Without this wait the metrics could be read
        // before the window system has answered.
        SDL_SyncWindow(platform.window);
        launcher_platform_refresh_metrics(&platform);
        EXPECT_EQ(platform.logical_width, c.smallest_w);
        EXPECT_EQ(platform.logical_height, c.smallest_h);
        // The next case opens into the same platform struct, so this window has to be closed
        // first.
        launcher_platform_close(&platform);
    }
}

TEST_F(Window, ForcedScaleAboveOneAndUpToFour) {
    launcher_setenv("LNG_FORCE_USABLE_BOUNDS", "4000x4000");
    // A factor of 5 is dropped, not clamped to 4: the window opens at 1.0 as if nothing had been
    // forced.
    const struct {
        const char *scale;
        float ui_scale;
    } cases[] = {{"5", 1.0f}, {"1", 1.0f}, {"2", 2.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        launcher_setenv("LNG_FORCE_SCALE", c.scale);
        open(400, 300);
        EXPECT_FLOAT_EQ(platform.ui_scale, c.ui_scale);
        EXPECT_EQ(platform.logical_width, 400);
        EXPECT_EQ(platform.logical_height, 300);
        // Only the pixel size follows the scale. At a factor of 2 the logical width stays 400 and
        // the pixel width is 800.
        EXPECT_EQ(platform.pixel_width, int(400 * c.ui_scale));
        if (c.ui_scale == 2.0f) {
            EXPECT_FLOAT_EQ(platform.display_scale, 2.0f);
        }
        launcher_platform_close(&platform);
    }
}

TEST_F(Window, ClickAtDoubleScaleReachesTheViewsAtHalf) {
    launcher_setenv("LNG_FORCE_USABLE_BOUNDS", "4000x4000");
    launcher_setenv("LNG_FORCE_SCALE", "2");
    // Script clicks are given in pixels, so 200,100 at double scale is 100,50 for the views. The
    // waits on both sides leave frames for the window to settle and for the click to reach the
    // views before the script runs out and ends the loop.
    launcher_setenv("LNG_SCRIPT", "wait:2;click:200,100;wait:2");
    open(400, 300);
    std::vector<ImVec2> clicks;
    views_draw_hook() = [&](LauncherModel *, const LauncherTheme &, int width) {
        EXPECT_EQ(width, 400);
        // ImGui reports a click as new for a single frame, so one scripted click must add exactly
        // one entry.
        if (ImGui::IsMouseClicked(0)) clicks.push_back(ImGui::GetIO().MouseClickedPos[0]);
    };
    auto model = std::make_unique<LauncherModel>();
    EXPECT_EQ(run(model.get()), 2);
    ASSERT_EQ(clicks.size(), 1u) << run_err;
    EXPECT_FLOAT_EQ(clicks[0].x, 100.0f);
    EXPECT_FLOAT_EQ(clicks[0].y, 50.0f);
}

// Pixels of a texture read back from OpenGL.
std::vector<unsigned char> texture_pixels(const LauncherTexture &t) {
    // Four bytes per pixel, row after row, so the alpha of pixel n is at index 4n + 3. The OpenGL
    // context must be current, which is why the texture tests open a window first.
    std::vector<unsigned char> pixels(std::size_t(t.width) * std::size_t(t.height) * 4);
    glBindTexture(GL_TEXTURE_2D, t.id);
    // Rows are packed without padding, to match the size worked out for the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

TEST_F(Window, TexturesKeyTheirTopLeftColour) {
    open(320, 200);
    // Four RGB pixels: the key colour twice, the same with red at 201 instead of 200, and a blue.
    // The second argument of the loader is the tolerance, so the third pixel stays opaque at 0 and
    // turns transparent at 1.
    const unsigned char row[] = {200, 10, 10, 200, 10, 10, 201, 10, 10, 10, 10, 200};
    ASSERT_TRUE(stbi_write_png("key.png", 4, 1, 3, row, 12));
    LauncherTexture keyed = launcher_texture_load_colorkey("key.png", 0);
    ASSERT_NE(keyed.id, 0u);
    EXPECT_EQ(keyed.width, 4);
    std::vector<unsigned char> px = texture_pixels(keyed);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 255);  // one step off the key colour
    EXPECT_EQ(px[15], 255);
    LauncherTexture loose = launcher_texture_load_colorkey("key.png", 1);
    EXPECT_EQ(texture_pixels(loose)[11], 0);
    LauncherTexture plain = launcher_texture_load("key.png");
    EXPECT_EQ(texture_pixels(plain)[3], 255);
    // Freeing must also zero the id, so that a stale handle cannot be mistaken for a live texture.
    for (LauncherTexture *t : {&keyed, &loose, &plain}) {
        launcher_texture_free(t);
        EXPECT_EQ(t->id, 0u);
    }

    // A header claiming 4097 by 4097 is refused before anything is decoded.
    unsigned char tga[18] = {0, 0, 2};
    // TGA stores width and height as little-endian 16-bit values at offsets 12 and 14. 4097 is 16
    // * 256 + 1, so the low bytes are 1 and the high bytes 16. No pixel data follows the 18-byte
    // header.
    tga[12] = tga[14] = 4097 & 0xFF;
    tga[13] = tga[15] = 4097 >> 8;
    tga[16] = 24;
    launcher_test::write("huge.tga", std::string(reinterpret_cast<char *>(tga), sizeof tga));
    EXPECT_EQ(launcher_texture_load("huge.tga").id, 0u);
    EXPECT_EQ(launcher_texture_load("missing.png").id, 0u);
    int w = 0, h = 0;
    EXPECT_EQ(launcher_image_load_rgba("missing.png", &w, &h), nullptr);
}

TEST_F(Window, PadArtIsKeyedUnlessItIs32Bit) {
    open(320, 200);
    stbi_write_tga_with_rle = 0;
    // Both pictures hold the same green and grey pixels, so depth is the only difference that can
    // explain the results. At 24 bits the top-left green becomes transparent; at 32 bits the
    // file's own alpha of 255 is kept.
    const unsigned char rgb[] = {0, 255, 0, 9, 9, 9};
    const unsigned char rgba[] = {0, 255, 0, 255, 9, 9, 9, 255};
    ASSERT_TRUE(stbi_write_tga("pad24.tga", 2, 1, 3, rgb));
    ASSERT_TRUE(stbi_write_tga("pad32.tga", 2, 1, 4, rgba));
    // Byte 16 of a TGA header is the bit depth. Checking it here proves that the two files really
    // differ before the loader is judged by them.
    EXPECT_EQ(launcher_test::read("pad24.tga")[16], 24);
    EXPECT_EQ(launcher_test::read("pad32.tga")[16], 32);
    LauncherTexture keyed = launcher_pad_art_load("pad24.tga");
    LauncherTexture kept = launcher_pad_art_load("pad32.tga");
    EXPECT_EQ(texture_pixels(keyed)[3], 0);
    EXPECT_EQ(texture_pixels(keyed)[7], 255);
    EXPECT_EQ(texture_pixels(kept)[3], 255);
    launcher_texture_free(&keyed);
    launcher_texture_free(&kept);
}

// Collects the timing marks in the order they were written, repeats included. A mark starts after
// two spaces and runs to the end of its line; the + 2 drops the spaces. On a last line without a
// newline the length is huge, and substr cuts it at the end of the text.
std::vector<std::string> rui_marks(const std::string &err) {
    std::vector<std::string> marks;
    for (std::size_t at = err.find("  rui:"); at != std::string::npos; at = err.find("  rui:", at + 1))
        marks.push_back(err.substr(at + 2, err.find('\n', at) - at - 2));
    return marks;
}

TEST_F(Window, SmokeFramesEndTheLoopWithMarksInOrder) {
    // Set before open, because the marks of the opening stage are checked too, at the end of the
    // test.
    launcher_setenv("LNG_BOOT_TIMING", "1");
    launcher_setenv("LNG_SMOKE_FRAMES", "3");
    open(640, 400);
    int frames = 0;
    std::string font_name;
    float font_size = 0;
    views_draw_hook() = [&](LauncherModel *, const LauncherTheme &, int) {
        ++frames;
        font_name = ImGui::GetFont()->GetDebugName();
        font_size = ImGui::GetFontSize();
    };
    auto model = std::make_unique<LauncherModel>();
    EXPECT_EQ(run(model.get()), 2);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(model->exit_request, 2);
    EXPECT_EQ(font_name, "LatoLatin-Regular.ttf");
    EXPECT_FLOAT_EQ(font_size, 18.0f);
    const std::vector<std::string> expected = {"rui:backend_run:begin", "rui:imgui_gl_ready", "rui:textures_loaded",
                                               "rui:fonts_built",       "rui:first_swap",     "rui:action_requested",
                                               "rui:input_closed",      "rui:backend_closed"};
    EXPECT_EQ(rui_marks(run_err), expected) << run_err;
    const std::string flags = "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n";
    const std::size_t first = run_err.find(flags);
    EXPECT_NE(first, std::string::npos) << run_err;
    // The search goes on from just past the first hit, so the notice must appear once for the run
    // and not once per frame.
    EXPECT_EQ(run_err.find(flags, first + 1), std::string::npos);
    EXPECT_NE(run_err.find("[rui] color emoji backend: none; flags: provider\n"), std::string::npos) << run_err;
    EXPECT_EQ(rui_marks(open_err),
              (std::vector<std::string>{"rui:platform_open:begin", "rui:platform_open:window+gl_ready"}));
}

TEST_F(Window, ScaleChangeRebuildsTheFonts) {
    launcher_setenv("LNG_FORCE_USABLE_BOUNDS", "4000x4000");
    launcher_setenv("LNG_SMOKE_FRAMES", "5");
    open(400, 300);
    int frames = 0;
    std::vector<float> framebuffer_scale, font_size;
    std::vector<std::string> font_name;
    views_draw_hook() = [&](LauncherModel *, const LauncherTheme &, int) {
        // The scale changes while the loop is running, which shows that the setting is read again
        // after the window has opened. The three frames that follow leave time for the change to
        // take effect; the last of them is the one checked.
        if (++frames == 2) launcher_setenv("LNG_FORCE_SCALE", "2");
        framebuffer_scale.push_back(ImGui::GetIO().DisplayFramebufferScale.x);
        font_size.push_back(ImGui::GetFontSize());
        font_name.push_back(ImGui::GetFont()->GetDebugName());
        // Drawing text puts glyphs in use both before and after the change of scale.
        ImGui::Text("glyphs to bake \xE2\x86\x92");
    };
    auto model = std::make_unique<LauncherModel>();
    EXPECT_EQ(run(model.get()), 2);
    ASSERT_EQ(frames, 5);
    EXPECT_FLOAT_EQ(framebuffer_scale[0], 1.0f);
    EXPECT_FLOAT_EQ(framebuffer_scale[4], 2.0f);
    EXPECT_FLOAT_EQ(font_size[4], 18.0f);  // sizes stay; the density follows the scale
    EXPECT_EQ(font_name[4], "LatoLatin-Regular.ttf");
}

// An event pushed while one frame is drawn is handled before the next, so odd frames start a step
// and even frames read its outcome. Frame 2 reads key:4, the scancode of A. Frame 4 finds the
// capture still waiting, and frame 6 an empty result after Escape. Frame 8, the last one allowed,
// reads the wheel.
TEST_F(Window, ModBindingCaptureTakesKeysButtonsAndWheel) {
    launcher_setenv("LNG_SMOKE_FRAMES", "8");
    open(320, 200);
    int frames = 0;
    bool view_saw_a = false;
    std::vector<std::string> results;
    const SDL_WindowID id = SDL_GetWindowID(platform.window);
    const auto push = [&](SDL_Event e) { SDL_PushEvent(&e); };
    views_draw_hook() = [&](LauncherModel *, const LauncherTheme &, int) {
        ++frames;
        // A key taken by the capture must not reach ImGui as well, or binding it would also
        // trigger whatever the views do with it.
        view_saw_a |= ImGui::IsKeyDown(ImGuiKey_A);
        // Results are read before the switch below. Frame 6 depends on this: it records the
        // outcome of Escape and then starts a new capture, which would otherwise show as active.
        if (frames % 2 == 0) {
            results.push_back(launcher_mod_binding_capture_active() ? "(active)"
                                                                    : launcher_mod_binding_capture_result());
        }
        SDL_Event e{};
        switch (frames) {
        case 1:
            // The argument says whether wheel directions count as a binding.
            launcher_mod_binding_capture_begin(true);
            e.type = SDL_EVENT_KEY_DOWN;
            e.key.windowID = id;
            e.key.scancode = SDL_SCANCODE_A;
            e.key.key = SDLK_A;
            e.key.down = true;
            push(e);
            break;
        case 3:
            launcher_mod_binding_capture_begin(false);
            e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
            e.button.windowID = id;
            e.button.button = 6;  // not a button a binding names: ignored
            e.button.down = true;
            push(e);
            e.type = SDL_EVENT_MOUSE_WHEEL;  // wheel directions not accepted
            e.wheel.windowID = id;
            e.wheel.y = 1;
            push(e);
            break;
        case 5:
            e.type = SDL_EVENT_KEY_DOWN;
            e.key.windowID = id;
            e.key.scancode = SDL_SCANCODE_ESCAPE;
            e.key.key = SDLK_ESCAPE;
            e.key.down = true;
            push(e);
            break;
        case 6:
            launcher_mod_binding_capture_begin(true);
            e.type = SDL_EVENT_MOUSE_WHEEL;
            e.wheel.windowID = id;
            e.wheel.y = -1;
            // A flipped wheel reports its values with the opposite sign, so -1 here means a turn
            // upwards and the result is wheel:up.
            e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
            push(e);
            break;
        }
    };
    auto model = std::make_unique<LauncherModel>();
    EXPECT_EQ(run(model.get()), 2);
    EXPECT_EQ(results, (std::vector<std::string>{"key:4", "(active)", "", "wheel:up"}));
    EXPECT_FALSE(view_saw_a);
}

TEST_F(Window, ClosingTheWindowQuits) {
    open(640, 400);
    int frames = 0;
    views_draw_hook() = [&](LauncherModel *, const LauncherTheme &, int) {
        if (++frames != 2) return;
        SDL_Event close{};
        close.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
        close.window.windowID = SDL_GetWindowID(platform.window);
        SDL_PushEvent(&close);
    };
    auto model = std::make_unique<LauncherModel>();
    EXPECT_EQ(run(model.get()), 2);
    // The close pushed in frame 2 still lets one more frame be drawn before the loop ends.
    EXPECT_EQ(frames, 3);
    // Over a running game, closing resumes it.
    frames = 0;
    // The first run leaves its exit request in the model and its close request in the platform.
    // Both are cleared so that the second run ends through its own close event, which the hook
    // pushes again now that the count restarts at 0.
    model->exit_request = 0;
    model->in_game = 1;
    platform.close_requested = 0;
    EXPECT_EQ(run(model.get()), 1);
    EXPECT_EQ(model->exit_request, 1);
}

// A rebuild held by the scripted host until some time after the close.
int32_t held_rebuild(const char *, char *output, std::size_t size, char *, std::size_t, LodrenLauncherProgressFn progress,
                     void *job) {
    progress(job, 0.5f, "Linking");
    // The close event is pushed right after the job starts, so this delay keeps the job running
    // while the close is handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::snprintf(output, size, "game.exe");
    return 1;
}

TEST_F(Window, AClosedWindowWaitsForTheRunningJob) {
    open(640, 400);
    auto model = std::make_unique<LauncherModel>();
    model->rebuild = held_rebuild;
    model->host_persists_setup = 1;  // the executable's folder is shared with other tests
    model->media_selected = 1;
    std::snprintf(model->media_path, sizeof model->media_path, "game.cue");
    int frames = 0;
    views_draw_hook() = [&](LauncherModel *m, const LauncherTheme &, int) {
        // Acting in frame 2 alone starts the job once and closes once, however many frames are
        // drawn while the loop waits.
        if (++frames != 2) return;
        launcher_model_start_rebuild(m);
        SDL_Event close{};
        close.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
        close.window.windowID = SDL_GetWindowID(platform.window);
        SDL_PushEvent(&close);
    };
    const auto start = std::chrono::steady_clock::now();
    const int result = run(model.get());
    // A run shorter than the held job would mean that the window had not waited for it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // Collected before the window ended, so the close is an ordinary quit.
    EXPECT_FALSE(model->job_running);
    EXPECT_STREQ(model->setup_status_text, "Build complete.");
    EXPECT_STREQ(model->built_output_path, "game.exe");
    EXPECT_EQ(result, 2);
}

// The public entry opens a window of its own, so the fixture's open is bypassed and the script and
// hidden settings are made by hand. Its result codes differ from the backend's: the same smoke run
// gives 2 there and 1 here.
TEST_F(Window, TheEntryMapsTheSmokeRunToQuit) {
    launcher_setenv("LNG_SMOKE_FRAMES", "3");
    launcher_setenv("LNG_SCRIPT", "wait:1000000");
    launcher_setenv("LNG_TEST_HIDDEN", "1");
    LodrenLauncherCSettings settings{};
    char out[512] = {};
    testing::internal::CaptureStderr();
    const int result = lodren_launcher_run_window("t", &settings, nullptr, dir.c_str(), nullptr, out, sizeof out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1) << err;
}

TEST_F(Window, ShotOfTheBackdropIsTopDownRgb) {
    // The first wait lets a frame be drawn before any picture is taken. The four shots then cover
    // a new file, a file the run did not write, a second shot over its own picture, and a path
    // that leaves the working directory.
    launcher_setenv("LNG_SCRIPT", "wait:1;shot:backdrop.png;shot:kept.png;shot:backdrop.png;shot:../escape.png");
    open(320, 200);
    views_draw_hook() = [](LauncherModel *, const LauncherTheme &, int) {
        const ImGuiViewport *viewport = ImGui::GetMainViewport();
        draw_crt_background(viewport->Pos, viewport->Size);
    };
    // A file no shot wrote is kept; a shot's own picture is taken again.
    launcher_test::write("kept.png", "old");
    auto model = std::make_unique<LauncherModel>();
    EXPECT_EQ(run(model.get()), 2);
    const std::string written = "[dbg] shot -> backdrop.png (320x200)\n";
    const std::size_t first = run_err.find(written);
    ASSERT_NE(first, std::string::npos) << run_err;
    EXPECT_NE(run_err.find(written, first + 1), std::string::npos) << run_err;
    EXPECT_NE(run_err.find("[dbg] shot FAILED -> kept.png: "), std::string::npos) << run_err;
    EXPECT_NE(run_err.find("no debug command wrote it"), std::string::npos) << run_err;
    EXPECT_EQ(launcher_test::read("kept.png"), "old");
    EXPECT_NE(run_err.find("[dbg] shot FAILED -> ../escape.png\n"), std::string::npos) << run_err;
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.png"));
    int w = 0, h = 0, comp = 0;
    ASSERT_TRUE(stbi_info("backdrop.png", &w, &h, &comp));
    EXPECT_EQ(comp, 3);
    unsigned char *px = stbi_load("backdrop.png", &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 200);
    // Compares the pixel in the middle column of row y with a theme colour. Theme channels run
    // from 0 to 1 and are scaled to 255; alpha is ignored. In a width of 320, row 0 is read at
    // byte 160 * 3 = 480.
    const auto near = [&](int y, const float (&c)[4], int tolerance) {
        const unsigned char *p = px + (std::size_t(y) * w + w / 2) * 3;
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(p[i]) - int(std::lround(c[i] * 255))) > tolerance) return false;
        return true;
    };
    // OpenGL hands back rows from the bottom up, so these checks also prove the order. In an
    // upside-down picture the glowing row would be last, and this comparison would fail.
    EXPECT_TRUE(near(h - 1, theme.bg, 2));
    EXPECT_TRUE(near(int(h * 0.42f), theme.bg_mid, 2));
    EXPECT_FALSE(near(0, theme.bg, 2));  // the accent glow lies along the top
    stbi_image_free(px);
}

}  // namespace
