// The OpenXR session driven through the real loader against the scripted
// runtime of xr_testdouble, on a real GLX context.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame_trace.h"
#include "host_time.h"
#include "psx_openxr.h"
#include "xr_testdouble.h"

namespace psx_openxr_test {

// Host time for the session code. At a frequency of 1000 one count is one millisecond, and it
// moves only when a test adds to it, so waits such as the 3000 ms retry can be checked to the
// exact millisecond. Sleeping returns at once.
u64 g_clock_ms = 1000;
u64 clock_counter() { return g_clock_ms; }
u64 clock_frequency() { return 1000; }
void clock_sleep(u64) {}

// What the budget hooks receive: the milliseconds of each budget, in order, and how often the
// budget was reset.
std::vector<double> g_budgets;
int g_budget_resets = 0;

// The copy callback paints each eye's image a colour of its own.
constexpr u32 kEyeColour[2] = {0xFF2040C0u, 0xFFC04020u};  // ABGR bytes R, G, B, A
// Records the order of the copies. The projection tests expect eye 0 then eye 1, the quad test
// only eye 0.
std::vector<int> g_copied_eyes;
int g_copy_result = 1;
// The image is painted even when g_copy_result is 0, so the refused case differs only in the
// returned value. The texture binding is set back to 0 so the session code doesn't find a leftover
// one.
int copy_eye(int eye, u32 texture, int width, int height) {
    g_copied_eyes.push_back(eye);
    std::vector<u32> pixels(size_t(width) * size_t(height), kEyeColour[eye]);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return g_copy_result;
}

std::vector<u32> read_texture(u32 texture, int width, int height) {
    std::vector<u32> pixels(size_t(width) * size_t(height), 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// The loader keeps a runtime it loaded only to list extensions, with that
// list, until an instance is destroyed: one bare instance makes it forget.
void forget_runtime() {
    XrInstanceCreateInfo info{};
    info.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::snprintf(info.applicationInfo.applicationName, sizeof info.applicationInfo.applicationName, "forget");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    // The instance is destroyed only if it was created. A failure here is ignored, since the
    // helper is called for its effect on the loader alone.
    if (xrCreateInstance(&info, &instance) == XR_SUCCESS) xrDestroyInstance(instance);
}

PsxOpenXrStats stats() {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    return s;
}

// A null stage counts as "off", which lets tests compare strings without checking the pointer.
std::string stage() {
    const char *text = stats().stage;
    return text ? text : "off";
}

// All tests share one hidden window and GL context, made once for the suite. Each test gets its
// own run of the session, a freshly reset runtime double and a clock that starts at 1000.
class OpenXrSession : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to be set before the loader first looks for a runtime, otherwise it would pick the
        // one installed on the machine.
        setenv("XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST, 1);
        // EGL is kept off because the session binds to a GLX context. When SDL, the window or the
        // context fails, s_context stays null and SetUp() skips the tests.
        SDL_SetHint(SDL_HINT_VIDEO_FORCE_EGL, "0");
        if (!SDL_Init(SDL_INIT_VIDEO)) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        s_window = SDL_CreateWindow("openxr", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (s_window) s_context = SDL_GL_CreateContext(s_window);
    }
    static void TearDownTestSuite() {
        // The session goes first, while the GL context it was built on still exists.
        psx_openxr_shutdown();
        if (s_context) SDL_GL_DestroyContext(s_context);
        if (s_window) SDL_DestroyWindow(s_window);
        s_context = nullptr;
        s_window = nullptr;
        SDL_Quit();
    }
    void SetUp() override {
        if (!s_context) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        SDL_GL_MakeCurrent(s_window, s_context);
        // Static, so the pointer handed over outlives SetUp(). The same holds for the budget hooks
        // below.
        static const PsxHostClock clock = {clock_counter, clock_frequency, clock_sleep};
        psx_host_set_clock(&clock);
        g_clock_ms = 1000;
        g_budgets.clear();
        g_budget_resets = 0;
        g_copied_eyes.clear();
        g_copy_result = 1;
        static const PsxOpenXrBudgetHooks hooks = {[](double ms) { g_budgets.push_back(ms); },
                                                   [] { ++g_budget_resets; }};
        psx_openxr_set_budget_hooks(&hooks);
        // The double is reset before VR is enabled, so call counts and scripted failures from an
        // earlier test can't reach this one.
        xrtd_reset();
        psx_openxr_enable(1);
    }
    void TearDown() override {
        // TearDown also runs after a skip, when nothing was set up.
        if (!s_context) return;
        // The handle count is taken after shutdown, so anything the session fails to destroy makes
        // the test that left it fail.
        psx_openxr_shutdown();
        EXPECT_EQ(xrtd_live_handles(), 0u) << "shutdown leaves no handle behind";
        psx_openxr_set_budget_hooks(nullptr);
        psx_host_set_clock(nullptr);
    }

    // Brought up, READY delivered, the first frame located.
    void run_to_located(int width = 512, int height = 240, double units = 1000) {
        // The first begin only builds the session and returns 0, since the runtime hasn't said
        // READY yet. The second one takes the event, begins the session and locates the first
        // frame. The frame is left open, and the caller has to end it before the next begin.
        ASSERT_EQ(psx_openxr_begin(width, height, units), 0);
        ASSERT_EQ(stage(), "waiting_session");
        xrtd_push_state(XR_SESSION_STATE_READY);
        ASSERT_EQ(psx_openxr_begin(width, height, units), 1) << stage();
    }

    static SDL_Window *s_window;
    static SDL_GLContext s_context;
};
SDL_Window *OpenXrSession::s_window = nullptr;
SDL_GLContext OpenXrSession::s_context = nullptr;

TEST_F(OpenXrSession, FirstBeginBringsUpAndWaitsForReadyThenSubmitsBothEyes) {
    EXPECT_EQ(stage(), "requested");
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    PsxOpenXrStats s = stats();
    EXPECT_STREQ(s.stage, "waiting_session");
    EXPECT_EQ(s.initialized, 1u);
    EXPECT_EQ(s.running, 0u);
    EXPECT_EQ(s.failures, 0u);
    // Generations count from 1; enabling resets the number to 0.
    EXPECT_EQ(s.session_generation, 1u);
    EXPECT_EQ(s.swapchain_format, 0x8C43) << "sRGB offered after RGBA8 is still taken";
    EXPECT_STREQ(s.runtime, "xr test double");
    EXPECT_EQ(xrtd_requested_api_version(), XR_MAKE_VERSION(1, 0, 54));
    EXPECT_EQ(xrtd_binding_complete(), 1) << "display, drawable, context and FBConfig of the current GLX context";
    EXPECT_EQ(xrtd_calls("xrSuggestInteractionProfileBindings"), 1u);
    // Nine actions: thumbstick, trigger, squeeze, primary, secondary, stick click, menu, and the
    // grip and aim poses. Only the two poses need spaces, one for each hand, which makes four.
    EXPECT_EQ(xrtd_calls("xrCreateAction"), 9u);
    EXPECT_EQ(xrtd_calls("xrCreateActionSpace"), 4u);
    EXPECT_GE(s.gl_version, s.min_gl_version);
    // The session exists but isn't running, so it doesn't count as active before READY.
    EXPECT_EQ(psx_openxr_session_active(), 0);

    xrtd_push_state(XR_SESSION_STATE_READY);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1) << stage();
    s = stats();
    EXPECT_STREQ(s.stage, "located");
    EXPECT_EQ(s.running, 1u);
    EXPECT_EQ(s.tracking, 1u);
    EXPECT_EQ(s.frame_open, 1u);
    EXPECT_EQ(psx_openxr_session_active(), 1);
    EXPECT_NEAR(s.ipd_m, 0.064f, 1e-6);
    EXPECT_EQ(s.predicted_time, 1000000000);

    VAVEreRenderView left{}, right{};
    ASSERT_EQ(psx_openxr_view(0, &left), 1);
    ASSERT_EQ(psx_openxr_view(1, &right), 1);
    // Only eyes 0 and 1 exist. The refused call must also leave the record alone, as the
    // comparison in the next step shows.
    EXPECT_EQ(psx_openxr_view(2, &left), 0);
    EXPECT_EQ(std::memcmp(&left, &s.eye_view[0], sizeof left), 0);
    // The origin is the midpoint of the eyes: each eye sits 32 mm off it.
    EXPECT_EQ(left.translation[0], 32);
    EXPECT_EQ(right.translation[0], -32);

    // Names the guest image pair about to be submitted. The numbers come back in the submitted_*
    // fields together with source 1, which tells a new stereo pair from a repeated image.
    psx_openxr_pair_metadata(77, 123456);
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    s = stats();
    EXPECT_STREQ(s.stage, "submitted");
    EXPECT_EQ(s.submitted, 1u);
    EXPECT_EQ(s.frame_open, 0u);
    EXPECT_EQ(s.submitted_layer, 1u);
    EXPECT_EQ(s.submitted_source, 1u);
    EXPECT_EQ(s.submitted_pair_id, 77u);
    EXPECT_EQ(s.submitted_guest_cycle, 123456u);
    EXPECT_EQ(s.submitted_session_generation, 1u);
    EXPECT_EQ(s.submitted_predicted_time, 1000000000);
    EXPECT_EQ(g_copied_eyes, (std::vector<int>{0, 1}));
    const XrtdEndFrame end = xrtd_last_end_frame();
    EXPECT_EQ(end.layer_count, 1u);
    EXPECT_EQ(end.layer_type, XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    EXPECT_EQ(end.view_count, 2u);
    EXPECT_EQ(end.views_use_both_swapchains, 1);
    // The extent is the 64 by 32 of the runtime's eye images, not the 512 by 240 passed to begin.
    EXPECT_EQ(end.extent[0], 64);
    EXPECT_EQ(end.extent[1], 32);
    EXPECT_EQ(end.display_time, 1000000000);
    // Reads back the textures the runtime was given. The first and last pixel of each show that
    // the whole image was painted and that the eyes weren't swapped.
    for (int eye = 0; eye < 2; ++eye) {
        const u32 texture = xrtd_released_texture(eye);
        ASSERT_NE(texture, 0u);
        const std::vector<u32> pixels = read_texture(texture, 64, 32);
        EXPECT_EQ(pixels.front(), kEyeColour[eye]) << "eye " << eye;
        EXPECT_EQ(pixels.back(), kEyeColour[eye]) << "eye " << eye;
    }
    // One frame sets one budget, the display period of 11111111 ns in milliseconds.
    EXPECT_EQ(g_budgets.size(), 1u);
    if (!g_budgets.empty()) {
        EXPECT_DOUBLE_EQ(g_budgets[0], 11.111111);
    }
}

TEST_F(OpenXrSession, BringUpRefusals) {
    constexpr XrVersion gl33 = XR_MAKE_VERSION(3, 3, 0);
    const std::vector<int64_t> both = {0x8058, 0x8C43};
    // One way for bring-up to go. The stage tells how far it got, and the format tells whether the
    // swapchain format had been chosen by then.
    struct Row {
        const char *what;
        int opengl_extension;
        std::vector<int64_t> formats;
        XrVersion gl_min;
        const char *fail;  // a call the runtime refuses
        uint32_t views;
        const char *stage;
        u64 failures;
        s64 format;
    } rows[] = {
        {"no XR_KHR_opengl_enable", 0, both, gl33, nullptr, 2, "opengl_extension_missing", 0, 0},
        {"RGBA8 only", 1, {0x8058}, gl33, nullptr, 2, "waiting_session", 0, 0x8058},
        {"sRGB first", 1, {0x8C43, 0x8058}, gl33, nullptr, 2, "waiting_session", 0, 0x8C43},
        {"neither format", 1, {0x881A, 0x8051}, gl33, nullptr, 2, "color_format_missing", 0, 0},
        {"GL too old", 1, {0x8058}, XR_MAKE_VERSION(9, 0, 0), nullptr, 2, "opengl_version", 1, 0},
        {"instance refused", 1, both, gl33, "xrCreateInstance", 2, "instance", 1, 0},
        {"no runtime properties", 1, both, gl33, "xrGetInstanceProperties", 2, "waiting_session", 1, 0x8C43},
        {"no system", 1, both, gl33, "xrGetSystem", 2, "system", 1, 0},
        {"session refused", 1, both, gl33, "xrCreateSession", 2, "session", 1, 0},
        {"bindings refused", 1, both, gl33, "xrSuggestInteractionProfileBindings", 2, "touch_bindings", 1, 0},
        {"LOCAL space refused", 1, both, gl33, "xrCreateReferenceSpace", 2, "local_space", 1, 0},
        {"one view", 1, both, gl33, nullptr, 1, "requested", 0, 0},
        {"swapchain refused", 1, both, gl33, "xrCreateSwapchain", 2, "swapchain", 1, 0x8C43},
    };
    // A refused call counts as one failure, while a missing extension, a missing format or a
    // single view ends the bring-up without counting any. Missing runtime properties count as a
    // failure, yet the bring-up goes on to "waiting_session". In the swapchain row the format is
    // already known, since it is picked before the swapchain is made.
    for (const Row &r : rows) {
        xrtd_reset();
        psx_openxr_enable(1);
        xrtd_set_opengl_extension(r.opengl_extension);
        xrtd_set_formats(r.formats.data(), uint32_t(r.formats.size()));
        xrtd_set_gl_requirements(r.gl_min, XR_MAKE_VERSION(4, 6, 0));
        xrtd_set_view_count(r.views);
        // The named call fails once, so the row depends on the first attempt.
        if (r.fail) xrtd_fail(r.fail, XR_ERROR_RUNTIME_FAILURE, 1);
        EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0) << r.what;
        const PsxOpenXrStats s = stats();
        EXPECT_STREQ(s.stage, r.stage) << r.what;
        EXPECT_EQ(s.failures, r.failures) << r.what;
        EXPECT_EQ(s.swapchain_format, r.format) << r.what;
        // The version check fails without a failing runtime call, so it is counted but leaves
        // neither a result nor a call name.
        if (r.failures && std::string(r.stage) != "opengl_version") {
            EXPECT_EQ(s.last_failure_result, XR_ERROR_RUNTIME_FAILURE) << r.what;
        }
        // Reaching "waiting_session" is what counts as success in this table, with or without a
        // recorded failure.
        const bool up = std::string(r.stage) == "waiting_session";
        EXPECT_EQ(s.enabled, up ? 1u : 0u) << r.what << ": a failed bring-up outside recovery turns VR off";
        if (!up) {
            EXPECT_EQ(xrtd_live_handles(), 0u) << r.what << ": what was built is destroyed";
        }
        // The extension is looked up before an instance is asked for. The loader would go on
        // answering with the list that lacks it, so it is made to forget that list before the next
        // row.
        if (r.opengl_extension == 0) {
            EXPECT_EQ(xrtd_calls("xrCreateInstance"), 0u);
            forget_runtime();
        }
        if (std::string(r.stage) == "opengl_version") {
            EXPECT_EQ(s.last_failure, nullptr);
        }
        psx_openxr_shutdown();
    }
}

TEST_F(OpenXrSession, NoCurrentContextLeavesOpenglContext) {
    // The context is taken away for the begin call only and made current again before the checks,
    // as the teardown needs it.
    SDL_GL_MakeCurrent(s_window, nullptr);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    SDL_GL_MakeCurrent(s_window, s_context);
    const PsxOpenXrStats s = stats();
    EXPECT_STREQ(s.stage, "opengl_context");
    EXPECT_EQ(s.failures, 0u);
    EXPECT_EQ(s.enabled, 0u);
    EXPECT_EQ(xrtd_calls("xrCreateSession"), 0u);
}

TEST_F(OpenXrSession, AnUpsideDownHeadIsAmbiguousAfterTenFrames) {
    run_to_located();
    // The first frame sets the origin, so head and origin agree and the dot product of their up
    // directions is 1.
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    EXPECT_FLOAT_EQ(stats().origin_up_dot, 1.0f);
    // Rolled half a turn about the view axis: its up is the origin's down.
    const XrtdView left = {{0, 0, 1, 0}, {-0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    // The quaternion (0, 0, 1, 0) is a turn of 180 degrees about z. The eye positions stay as they
    // were, so only the up direction changes.
    const XrtdView right = {{0, 0, 1, 0}, {0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    xrtd_set_view(0, &left);
    xrtd_set_view(1, &right);
    // The flag comes up with the tenth inverted frame in a row. The eleventh shows that the streak
    // stops at 10 while the flag stays.
    for (u32 frame = 1; frame <= 11; ++frame) {
        ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1) << frame;
        psx_openxr_end(1, copy_eye);
        const PsxOpenXrStats s = stats();
        EXPECT_FLOAT_EQ(s.origin_up_dot, -1.0f);
        EXPECT_EQ(s.origin_inversion_streak, std::min(frame, 10u)) << frame;
        EXPECT_EQ(s.origin_ambiguous, frame >= 10 ? 1u : 0u) << frame;
    }
    // The flag is cleared at once, but the new origin is only taken from the next located frame.
    psx_openxr_recenter();
    EXPECT_EQ(stats().origin_ambiguous, 0u);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_FLOAT_EQ(stats().origin_up_dot, 1.0f) << "the rolled head is the new origin";
    psx_openxr_end(1, copy_eye);
}

TEST_F(OpenXrSession, FramesThatEndEmpty) {
    // Each row makes one located frame unusable. The frame has already begun at the runtime, so it
    // must still be ended, without layers.
    struct Row {
        const char *what;
        int should_render;
        XrViewStateFlags flags;
        double units;
        const char *stage;
    } rows[] = {
        {"shouldRender false", 0, 0xF, 1000, "running"},
        {"no position flag", 1, XR_VIEW_STATE_ORIENTATION_VALID_BIT, 1000, "tracking_invalid"},
        {"no orientation flag", 1, XR_VIEW_STATE_POSITION_VALID_BIT, 1000, "tracking_invalid"},
        {"units below 1", 1, 0xF, 0.5, "view_math"},
    };
    for (const Row &r : rows) {
        xrtd_reset();
        psx_openxr_enable(1);
        // This call only builds the session and locates nothing, so the units of 0.5 don't matter
        // until the second begin.
        ASSERT_EQ(psx_openxr_begin(512, 240, r.units), 0);
        xrtd_push_state(XR_SESSION_STATE_READY);
        xrtd_set_should_render(r.should_render);
        xrtd_set_view_flags(r.flags);
        EXPECT_EQ(psx_openxr_begin(512, 240, r.units), 0) << r.what;
        const PsxOpenXrStats s = stats();
        EXPECT_EQ(s.empty, 1u) << r.what;
        EXPECT_EQ(s.frame_open, 0u) << r.what << ": no frame stays open";
        EXPECT_EQ(s.tracking, 0u) << r.what;
        EXPECT_EQ(s.failures, 0u) << r.what;
        // Exactly one end call: begin closes the frame itself before returning 0.
        EXPECT_EQ(xrtd_last_end_frame().calls, 1u) << r.what;
        EXPECT_EQ(xrtd_last_end_frame().layer_count, 0u) << r.what;
        if (std::string(r.stage) != "running") {
            EXPECT_STREQ(s.stage, r.stage) << r.what;
        }
        // The caller gets 0 and no copy is asked for, because begin left no frame open.
        EXPECT_EQ(psx_openxr_end(1, copy_eye), 0) << r.what << ": nothing to end";
        psx_openxr_shutdown();
    }
}

TEST_F(OpenXrSession, DisplayDeltaAndBudgetFollowThePredictedTimes) {
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    // Each row runs two frames whose predicted times differ by step nanoseconds. The trace keeps
    // the difference in whole microseconds in an unsigned 32-bit field.
    struct Row {
        int64_t step;
        int64_t period;
        u32 delta_us;
        double budget_ms;
    } rows[] = {
        {0, 11111111, 0, 11.111111},                      // does not advance
        {-5000000, 13888889, 0, 13.888889},               // goes back
        {5000000, 0, 5000, 0},                            // no period: no budget
        {4294967294999, 11111111, 4294967294u, 11.111111},
        {4294967296000, 11111111, 0xFFFFFFFFu, 11.111111}, // beyond the field
    };
    // 4294967294999 ns rounds down to 4294967294 us and still fits. 4294967296000 ns would be
    // 4294967296 us, one more than the field can hold, and is stored as the largest value. A step
    // of zero or backwards gives 0 instead of wrapping.
    for (const Row &r : rows) {
        xrtd_reset();
        psx_openxr_enable(1);
        // The first time is large enough that the row with a negative step still ends at a
        // positive time.
        xrtd_set_display_times(1000000000000, r.step);
        xrtd_set_period(r.period);
        run_to_located();
        ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
        ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
        ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
        PsxFrameTraceRecord records[8];
        const u32 n = psx_frame_trace_read(records, 8);
        ASSERT_GE(n, 2u);
        // The last two records belong to this row's two frames, the newest one last.
        EXPECT_EQ(records[n - 1].xr_display_delta_us, r.delta_us) << r.step;
        EXPECT_EQ(records[n - 2].xr_display_delta_us, 0u) << "the first frame has no previous time";
        ASSERT_FALSE(g_budgets.empty());
        EXPECT_NEAR(g_budgets.back(), r.budget_ms, 1e-9) << r.step;
        g_budgets.clear();
        psx_openxr_shutdown();
        // The trace is emptied for each row, so the first frame of the next row is again one
        // without a predecessor.
        psx_frame_trace_reset();
    }
    psx_frame_trace_set_enabled(0);
}

TEST_F(OpenXrSession, LostSessionFromAnyCallIsTornDownAndRetriedAfter3000Ms) {
    // The calls cover a whole frame. The first four fail inside begin, the last three only once
    // the end call copies and submits the images.
    const char *calls[] = {"xrPollEvent", "xrWaitFrame", "xrBeginFrame", "xrLocateViews",
                           "xrAcquireSwapchainImage", "xrReleaseSwapchainImage", "xrEndFrame"};
    for (const char *call : calls) {
        xrtd_reset();
        psx_openxr_enable(1);
        g_budget_resets = 0;
        // A complete frame comes first, so the loss hits a session that has been working and not
        // its bring-up.
        run_to_located();
        ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
        xrtd_fail(call, XR_ERROR_SESSION_LOST, 1);
        // End is only called when begin opened a frame. For the early calls begin already meets
        // the loss and returns 0.
        if (psx_openxr_begin(512, 240, 1000)) psx_openxr_end(1, copy_eye);
        PsxOpenXrStats s = stats();
        EXPECT_STREQ(s.stage, "session_lost") << call;
        EXPECT_EQ(s.losses, 1u) << call;
        // A loss keeps VR enabled but tears everything down. That combination makes a later begin
        // try again, while a failed first bring-up turns VR off.
        EXPECT_EQ(s.enabled, 1u) << call;
        EXPECT_EQ(s.initialized, 0u) << call;
        EXPECT_EQ(s.last_failure_result, XR_ERROR_SESSION_LOST) << call;
        EXPECT_EQ(xrtd_live_handles(), 0u) << call;
        if (std::string(call) == "xrWaitFrame" || std::string(call) == "xrBeginFrame") {
            EXPECT_EQ(g_budget_resets, 1) << call << ": a failed frame start resets the stereo budget";
        }

        const u64 instances = xrtd_calls("xrCreateInstance");
        // The limit is exact: nothing is built at 2999 ms, and the instance is created at 3000 ms.
        g_clock_ms += 2999;
        EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
        EXPECT_EQ(xrtd_calls("xrCreateInstance"), instances) << call << ": no bring-up within 3000 ms";
        g_clock_ms += 1;
        EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
        EXPECT_EQ(xrtd_calls("xrCreateInstance"), instances + 1) << call;
        s = stats();
        EXPECT_STREQ(s.stage, "waiting_session") << call;
        // The rebuilt session gets the next number, so frames of the old session can be told from
        // those of the new one.
        EXPECT_EQ(s.session_generation, 2u) << call;
        psx_openxr_shutdown();
    }
}

TEST_F(OpenXrSession, RecoveryBringUpFailureWaitsAgain) {
    run_to_located();
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    // The event is taken by the next begin, which tears the session down and starts the wait.
    xrtd_push_instance_loss(0);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    EXPECT_STREQ(stats().stage, "instance_loss");
    g_clock_ms += 3000;
    // The retry itself fails. Unlike a failed first bring-up it leaves VR enabled, destroys what
    // it had built and starts a new wait of 3000 ms counted from this attempt.
    xrtd_fail("xrCreateSession", XR_ERROR_RUNTIME_FAILURE, 1);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    EXPECT_STREQ(stats().stage, "session");
    EXPECT_EQ(stats().enabled, 1u) << "while recovering VR stays on";
    EXPECT_EQ(xrtd_live_handles(), 0u);
    const u64 instances = xrtd_calls("xrCreateInstance");
    g_clock_ms += 2999;
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    EXPECT_EQ(xrtd_calls("xrCreateInstance"), instances);
    // One more millisecond completes the second wait, and this time the session comes up.
    g_clock_ms += 1;
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    EXPECT_STREQ(stats().stage, "waiting_session");
}

TEST_F(OpenXrSession, SessionEventsStopExitAndLose) {
    struct Row {
        XrSessionState state;
        const char *stage;
        u32 enabled;
        u64 losses;
    } rows[] = {
        {XR_SESSION_STATE_EXITING, "session_exit", 0, 0},
        {XR_SESSION_STATE_LOSS_PENDING, "session_loss", 1, 1},
    };
    for (const Row &r : rows) {
        xrtd_reset();
        psx_openxr_enable(1);
        run_to_located();
        ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
        xrtd_push_state(r.state);
        EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
        const PsxOpenXrStats s = stats();
        EXPECT_STREQ(s.stage, r.stage);
        EXPECT_EQ(s.enabled, r.enabled) << r.stage;
        EXPECT_EQ(s.losses, r.losses) << r.stage;
        EXPECT_EQ(xrtd_live_handles(), 0u) << r.stage;
        psx_openxr_shutdown();
    }

    // STOPPING ends the session; READY begins it again.
    xrtd_reset();
    psx_openxr_enable(1);
    run_to_located();
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    // Unlike the two events above, STOPPING keeps the session's objects. It is only ended, so the
    // following READY needs no new bring-up.
    xrtd_push_state(XR_SESSION_STATE_STOPPING);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    EXPECT_EQ(stats().running, 0u);
    EXPECT_EQ(xrtd_calls("xrEndSession"), 1u);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    xrtd_push_state(XR_SESSION_STATE_READY);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_EQ(xrtd_calls("xrBeginSession"), 2u);
    // Ends the open frame without layers and without a copy callback, which therefore may be null
    // when nothing is submitted.
    EXPECT_EQ(psx_openxr_end(0, nullptr), 0);
}

TEST_F(OpenXrSession, QuadLayerCopiesTheLeftEyeOnly) {
    EXPECT_EQ(psx_openxr_quad(1, 1, 1), 0) << "no open frame";
    run_to_located();
    struct Row {
        double distance, width, height;
        int ok;
    } rows[] = {{0.2, 1, 1, 0}, {20.5, 1, 1, 0}, {1, 0, 1, 0},  {1, 1, 21, 0},
                {NAN, 1, 1, 0}, {0, 5, 5, 1},    {0.25, 20, 20, 1}, {1.5, 1.2, 0.9, 1}};
    // Accepted distances run from 0.25 to 20, with 0 accepted as well, and a side may be up to 20
    // but not 0. NaN is refused. Later accepted requests replace earlier ones, so the last row,
    // 1.5 m away and 1.2 by 0.9 m, is the one submitted.
    for (const Row &r : rows)
        EXPECT_EQ(psx_openxr_quad(r.distance, r.width, r.height), r.ok) << r.distance << " " << r.width;
    psx_openxr_native_metadata(42);
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    // A flat quad shows one image to both eyes, so the right eye is neither copied nor acquired.
    EXPECT_EQ(g_copied_eyes, (std::vector<int>{0}));
    EXPECT_EQ(xrtd_acquires(0), 1u);
    EXPECT_EQ(xrtd_acquires(1), 0u);
    const XrtdEndFrame end = xrtd_last_end_frame();
    EXPECT_EQ(end.layer_type, XR_TYPE_COMPOSITION_LAYER_QUAD);
    // The quad is placed in VIEW space and follows the head. Forward is negative z, hence -1.5.
    EXPECT_EQ(end.space_is_view, 1);
    EXPECT_FLOAT_EQ(end.quad_position[2], -1.5f);
    EXPECT_FLOAT_EQ(end.quad_size[0], 1.2f);
    EXPECT_FLOAT_EQ(end.quad_size[1], 0.9f);
    PsxOpenXrStats s = stats();
    // Layer 2 is the quad, and source 2 with frame 42 comes from the native metadata given before
    // the end call.
    EXPECT_EQ(s.submitted_layer, 2u);
    EXPECT_EQ(s.quad_submitted, 1u);
    EXPECT_DOUBLE_EQ(s.quad_distance_m, 1.5);
    EXPECT_EQ(s.submitted_source, 2u);
    EXPECT_EQ(s.native_submitted, 1u);
    EXPECT_EQ(s.submitted_native_frame, 42u);

    // The request lasted one frame; the next is a projection again.
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    EXPECT_EQ(xrtd_last_end_frame().layer_type, XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    EXPECT_EQ(stats().submitted_source, 0u) << "no metadata: a repeated image";
    EXPECT_EQ(xrtd_calls("xrCreateReferenceSpace"), 2u) << "LOCAL, then VIEW once";
}

TEST_F(OpenXrSession, EyeImageFailuresEndTheFrameEmpty) {
    // One failure during an eye's acquire, wait or copy. The losses column tells whether it costs
    // only this frame or the whole session.
    struct Row {
        const char *what;
        const char *call;
        XrResult result;
        int times;
        int copy_result;
        const char *stage;
        u64 losses;
    } rows[] = {
        {"copy refused", nullptr, XR_SUCCESS, 0, 0, "copy_image", 0},
        {"one timeout", "xrWaitSwapchainImage", XR_TIMEOUT_EXPIRED, 1, 1, "submitted", 0},
        {"two timeouts", "xrWaitSwapchainImage", XR_TIMEOUT_EXPIRED, 2, 1, "swapchain_wait_failed", 1},
        {"wait fails", "xrWaitSwapchainImage", XR_ERROR_RUNTIME_FAILURE, 1, 1, "swapchain_wait_failed", 1},
        {"acquire fails", "xrAcquireSwapchainImage", XR_ERROR_RUNTIME_FAILURE, 1, 1, "acquire", 0},
    };
    // A single timeout is waited out by trying again. A second one, or any other wait error, tears
    // the session down. A refused copy or a failed acquire drops the frame and keeps the session.
    for (const Row &r : rows) {
        xrtd_reset();
        psx_openxr_enable(1);
        run_to_located();
        // The first row has no failing runtime call; there the refusal comes from the copy
        // callback.
        if (r.call) xrtd_fail(r.call, r.result, r.times);
        g_copy_result = r.copy_result;
        const int submitted = std::string(r.stage) == "submitted";
        EXPECT_EQ(psx_openxr_end(1, copy_eye), submitted) << r.what;
        const PsxOpenXrStats s = stats();
        EXPECT_STREQ(s.stage, r.stage) << r.what;
        EXPECT_EQ(s.losses, r.losses) << r.what;
        // Whatever goes wrong, the frame is ended without layers, so a half-filled image is never
        // shown.
        EXPECT_EQ(s.empty, submitted ? 0u : 1u) << r.what;
        EXPECT_EQ(xrtd_last_end_frame().layer_count, submitted ? 1u : 0u) << r.what;
        psx_openxr_shutdown();
        g_copy_result = 1;
    }
}

TEST_F(OpenXrSession, RecenterAndLocalSpaceChangesCaptureANewOrigin) {
    run_to_located();
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    // The head moves one metre right: the views follow, the origin stays.
    XrtdView left = {{0, 0, 0, 1}, {0.968f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    XrtdView right = {{0, 0, 0, 1}, {1.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    xrtd_set_view(0, &left);
    xrtd_set_view(1, &right);
    // Reads the left eye's x and ends the frame, so each begin in this test is paired with an end.
    const auto left_x = [] {
        VAVEreRenderView v{};
        EXPECT_EQ(psx_openxr_view(0, &v), 1);
        psx_openxr_end(1, copy_eye);
        return v.translation[0];
    };
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_EQ(left_x(), -968);
    psx_openxr_recenter();
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_EQ(left_x(), 32) << "the current head pose is the origin";

    // Back to the start; a LOCAL space change two frames ahead.
    const XrtdView home_left = {{0, 0, 0, 1}, {-0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    const XrtdView home_right = {{0, 0, 0, 1}, {0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    xrtd_set_view(0, &home_left);
    xrtd_set_view(1, &home_right);
    // The next frame will be predicted one period, 11111111 ns, after the last one. The change is
    // put one period later still, so the first of the two frames comes before it and the second
    // exactly on it.
    const int64_t next = stats().predicted_time + 11111111;
    xrtd_push_local_space_change(next + 11111111);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    // The origin is still at 1 m while the left eye is back at -0.032 m. The offset is -1.032 m,
    // which gives a translation of 1032.
    EXPECT_EQ(left_x(), 1032) << "before the change time the origin holds";
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_EQ(left_x(), 32) << "captured again at the change time";
}

TEST_F(OpenXrSession, EnableZeroesAndShutdownKeepsTheStage) {
    run_to_located();
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    // This frame is left open on purpose, so shutdown has to close it.
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    psx_openxr_shutdown();
    PsxOpenXrStats s = stats();
    EXPECT_EQ(s.enabled, 0u);
    EXPECT_EQ(s.frame_open, 0u);
    EXPECT_EQ(s.empty, 1u) << "the open frame was ended without layers";
    EXPECT_STREQ(s.stage, "located") << "an empty end renames nothing";
    // Shutdown keeps the counters and the last stage, so they can still be read once VR is off.
    EXPECT_EQ(s.submitted, 1u);
    EXPECT_EQ(s.origin_up_dot, 1.0f);
    EXPECT_EQ(xrtd_live_handles(), 0u);
    EXPECT_EQ(xrtd_session_live(), 0);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0) << "off";

    // Enable clears the statistics even when it is called with 0. Only the flag that says the code
    // is compiled in stays set.
    psx_openxr_enable(0);
    s = stats();
    EXPECT_EQ(s.submitted, 0u);
    EXPECT_EQ(s.session_generation, 0u);
    EXPECT_EQ(s.compiled, 1u);
    EXPECT_STREQ(s.stage, "off");
}

// One scripted session (bring-up, READY, projection and quad frames, an empty
// frame, a loss and the retry, shutdown) with the validation layer between
// the loader and the runtime: it reports nothing.
TEST_F(OpenXrSession, ValidationLayerReportsNothingOverAScriptedSession) {
    const char *layer = "/usr/lib/x86_64-linux-gnu/openxr/1/api_layers/libXrApiLayer_core_validation.so";
    if (!std::filesystem::exists(layer)) GTEST_SKIP() << "openxr-layer-corevalidation is not installed";
    // Ends the run started by SetUp(). The session below has to create its instance after the
    // environment has been changed, since the loader picks its layers at that point.
    psx_openxr_shutdown();
    // The process id in the name keeps test processes that run at the same time from sharing a
    // report.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("vx_xr_layer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // A manifest that points the loader at the installed layer library. The folder holds nothing
    // else, so no other layer is found through this path.
    std::ofstream(folder / "core_validation.json")
        << "{\"file_format_version\": \"1.0.0\", \"api_layer\": {\"name\": \"XR_APILAYER_LUNARG_core_validation\", "
        << "\"library_path\": \"" << layer << "\", \"api_version\": \"1.0\", \"implementation_version\": \"1\", "
        << "\"description\": \"validation\"}}\n";
    const std::filesystem::path report = folder / "report.txt";
    setenv("XR_API_LAYER_PATH", folder.c_str(), 1);
    setenv("XR_ENABLE_API_LAYERS", "XR_APILAYER_LUNARG_core_validation", 1);
    setenv("XR_CORE_VALIDATION_EXPORT_TYPE", "text", 1);
    setenv("XR_CORE_VALIDATION_FILE_NAME", report.c_str(), 1);

    xrtd_reset();
    psx_openxr_enable(1);
    run_to_located();
    EXPECT_EQ(psx_openxr_end(1, copy_eye), 1);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_EQ(psx_openxr_quad(1.5, 1.2, 0.9), 1);
    EXPECT_EQ(psx_openxr_end(1, copy_eye), 1);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    // The empty frame of the script: located, then ended without layers.
    EXPECT_EQ(psx_openxr_end(0, nullptr), 0);
    // The loss hits the frame wait, and the retry follows after 3000 ms of scripted time.
    xrtd_fail("xrWaitFrame", XR_ERROR_SESSION_LOST, 1);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    EXPECT_STREQ(stats().stage, "session_lost");
    g_clock_ms += 3000;
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    xrtd_push_state(XR_SESSION_STATE_READY);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_EQ(psx_openxr_end(1, copy_eye), 1);
    // Two submissions before the loss, projection and quad, and one after the retry. The empty
    // frame doesn't count.
    EXPECT_EQ(stats().submitted, 3u);
    // Shut down before the report is read, so the destroy calls are covered as well.
    psx_openxr_shutdown();

    // The variables would otherwise put the layer into every later test that creates an instance.
    unsetenv("XR_ENABLE_API_LAYERS");
    unsetenv("XR_API_LAYER_PATH");
    unsetenv("XR_CORE_VALIDATION_EXPORT_TYPE");
    unsetenv("XR_CORE_VALIDATION_FILE_NAME");
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("VUID"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

// ---- Controller input and hand poses

PsxOpenXrInput input_record() {
    PsxOpenXrInput in{};
    // The size is what the reader checks first. A record with another size is refused and gets
    // nothing written.
    in.size = sizeof in;
    return in;
}

PsxOpenXrHands hands_record() {
    PsxOpenXrHands h{};
    h.size = sizeof h;
    return h;
}

// Both sticks, triggers and squeezes active at rest, nothing pressed.
void script_controllers() {
    // The arguments after the hand are the active flag and the x and y values; actions with one
    // value use x alone.
    for (int hand = 0; hand < 2; ++hand) {
        xrtd_set_action("thumbstick", hand, 1, 0, 0);
        xrtd_set_action("trigger", hand, 1, 0, 0);
        xrtd_set_action("squeeze", hand, 1, 0, 0);
    }
}

TEST_F(OpenXrSession, InputReadsBothHandsBetweenFrames) {
    run_to_located();
    // Input is read only between frames, so the frame opened by the helper is closed first.
    ASSERT_EQ(psx_openxr_end(0, nullptr), 0);
    script_controllers();
    xrtd_set_action("thumbstick", 0, 1, 1.0f, -0.5f);
    xrtd_set_action("trigger", 1, 1, 0.75f, 0);
    xrtd_set_action("squeeze", 1, 0, 0.9f, 0);  // inactive: reads 0
    xrtd_set_action("primary", 0, 1, 1, 0);      // pressed
    xrtd_set_action("secondary", 0, 1, 0, 0);    // active, not pressed
    xrtd_set_action("stick_click", 1, 1, 1, 0);
    xrtd_set_action("menu", 1, 0, 1, 0);  // pressed but not bound: inactive

    PsxOpenXrInput bad = input_record();
    // A wrong size and a null record are both refused before anything is sampled. The snapshot
    // call only looks and doesn't advance the sequence itself.
    bad.size = 95;
    EXPECT_EQ(psx_openxr_input(&bad), 0);
    EXPECT_EQ(psx_openxr_input(nullptr), 0);
    PsxOpenXrInput before{};
    psx_openxr_input_snapshot(&before);
    EXPECT_EQ(before.sequence, 0u) << "a refused record leaves the sequence";

    PsxOpenXrInput in = input_record();
    ASSERT_EQ(psx_openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, 1u);
    EXPECT_EQ(in.focused, 1u) << stage();
    EXPECT_EQ(in.synthetic, 0u);
    EXPECT_EQ(in.active[0], 1u);
    EXPECT_FLOAT_EQ(in.stick[0][0], 1.0f) << "a full deflection is accepted";
    EXPECT_FLOAT_EQ(in.stick[0][1], -0.5f);
    EXPECT_FLOAT_EQ(in.trigger[1], 0.75f);
    EXPECT_EQ(in.squeeze_active[1], 0u);
    EXPECT_FLOAT_EQ(in.squeeze[1], 0.0f);
    // Bit 1 is primary, 2 secondary, 4 menu and 8 the stick click. Hand 0 has two active buttons,
    // 1 + 2 = 3, with only the first pressed. On hand 1 the menu press is dropped because the
    // action is inactive.
    EXPECT_EQ(in.buttons[0], 1u);
    EXPECT_EQ(in.buttons_active[0], 3u);
    EXPECT_EQ(in.buttons[1], 8u);
    EXPECT_EQ(in.buttons_active[1], 8u);
    // Four button actions read for each of two hands.
    EXPECT_EQ(xrtd_calls("xrGetActionStateBoolean"), 8u);

    // While a frame is open nothing is read, and the snapshot is empty.
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    ASSERT_EQ(psx_openxr_input(&in), 1);
    // The call still succeeds and counts a new sequence. The caller gets released buttons instead
    // of the old ones, so nothing stays held while a frame is open.
    EXPECT_EQ(in.focused, 0u);
    EXPECT_EQ(in.sequence, 2u);
    EXPECT_EQ(in.buttons[0], 0u);
}

TEST_F(OpenXrSession, InvalidLiveInputPublishesAnEmptySnapshot) {
    run_to_located();
    ASSERT_EQ(psx_openxr_end(0, nullptr), 0);
    const float nan = std::nanf("");
    // One bad value or refused call in an otherwise resting pair of controllers. The edit goes to
    // hand 1, so hand 0 shows whether good data read earlier is kept.
    struct Row {
        const char *what, *action;
        float x, y;
        const char *fail;  // a call the runtime answers with `result`
        XrResult result;
        u32 focused;
        const char *stage;
    } rows[] = {
        {"stick 1.0", "thumbstick", 1.0f, 1.0f, nullptr, XR_SUCCESS, 1, "located"},
        {"stick 1.0001", "thumbstick", 1.0001f, 0, nullptr, XR_SUCCESS, 0, "located"},
        {"stick NaN", "thumbstick", 0, nan, nullptr, XR_SUCCESS, 0, "located"},
        {"trigger -0.01", "trigger", -0.01f, 0, nullptr, XR_SUCCESS, 0, "located"},
        {"squeeze 1.5", "squeeze", 1.5f, 0, nullptr, XR_SUCCESS, 0, "located"},
        {"not focused", "thumbstick", 0, 0, "xrSyncActions", XR_SESSION_NOT_FOCUSED, 0, "located"},
        {"sync fails", "thumbstick", 0, 0, "xrSyncActions", XR_ERROR_RUNTIME_FAILURE, 0, "sync_actions"},
        {"stick read fails", "thumbstick", 0, 0, "xrGetActionStateVector2f", XR_ERROR_RUNTIME_FAILURE, 0, "stick_state"},
        {"trigger read fails", "trigger", 0, 0, "xrGetActionStateFloat", XR_ERROR_RUNTIME_FAILURE, 0,
         "analog_action_state"},
        {"button read fails", "primary", 0, 0, "xrGetActionStateBoolean", XR_ERROR_RUNTIME_FAILURE, 0,
         "click_action_state"},
    };
    // The range is checked for each stick axis on its own, so (1, 1) passes although it is longer
    // than 1. A value just outside the range makes the whole snapshot unfocused and isn't clamped.
    // Bad values leave the stage alone, while a failing call puts its own name there.
    for (const Row &r : rows) {
        script_controllers();
        xrtd_set_action(r.action, 1, 1, r.x, r.y);
        if (r.fail) xrtd_fail(r.fail, r.result, 1);
        // Counted before the call, to show that no state is read after a sync that failed or found
        // no focus.
        const u64 reads = xrtd_calls("xrGetActionStateVector2f");
        PsxOpenXrInput in = input_record();
        ASSERT_EQ(psx_openxr_input(&in), 1) << r.what;
        EXPECT_EQ(in.focused, r.focused) << r.what;
        if (!r.focused) {
            EXPECT_EQ(in.active[0], 0u) << r.what << ": nothing of the half-read snapshot is kept";
            EXPECT_EQ(in.trigger_active[0], 0u) << r.what;
        }
        if (r.fail && std::string(r.fail) == "xrSyncActions") {
            EXPECT_EQ(xrtd_calls("xrGetActionStateVector2f"), reads) << r.what << ": nothing is read";
        }
        EXPECT_EQ(stage(), r.stage) << r.what;
        // The next frame puts the stage back to "located".
        ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1) << r.what;
        ASSERT_EQ(psx_openxr_end(0, nullptr), 0);
    }
}

TEST_F(OpenXrSession, InputOfALostSessionIsEmptyAndServicesTheLoss) {
    run_to_located();
    ASSERT_EQ(psx_openxr_end(0, nullptr), 0);
    script_controllers();
    xrtd_fail("xrSyncActions", XR_ERROR_SESSION_LOST, 1);
    PsxOpenXrInput in = input_record();
    // The input call itself meets the loss and tears the session down without waiting for the next
    // begin. It still returns 1, so the caller gets an empty record and no error, and VR stays
    // enabled for the retry.
    ASSERT_EQ(psx_openxr_input(&in), 1);
    EXPECT_EQ(in.focused, 0u);
    EXPECT_EQ(stage(), "session_lost");
    EXPECT_EQ(stats().losses, 1u);
    EXPECT_EQ(stats().enabled, 1u);
}

const float kGrip[3] = {0.2f, -0.3f, -0.4f};
// A quarter turn about the y axis.
const float kTurned[4] = {0, 0.70710677f, 0, 0.70710677f};

TEST_F(OpenXrSession, HandsAreSampledInALocatedFrame) {
    PsxOpenXrHands h = hands_record();
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    // The largest 32-bit value stands for an unknown age. A caller that limits the age refuses
    // such a record without a special case.
    EXPECT_EQ(h.age_ms, 0xFFFFFFFFu) << "never sampled";
    h.size = 239;
    EXPECT_EQ(psx_openxr_hands(&h), 0);

    // The poses are scripted before the frame is located, because begin takes the sample and the
    // hands call only hands it out.
    xrtd_set_action("grip_pose", 1, 1, 0, 0);
    xrtd_set_action("aim_pose", 1, 1, 0, 0);
    xrtd_set_action("grip_pose", 0, 1, 0, 0);
    xrtd_set_action("aim_pose", 0, 0, 0, 0);
    xrtd_set_hand_pose(1, 0, 0xF, kTurned, kGrip);
    const float far[3] = {0, 0, -150};  // beyond 100 m: not stored
    xrtd_set_hand_pose(1, 1, 0x3, kTurned, far);
    xrtd_set_hand_pose(0, 0, 0x1, kTurned, kGrip);  // orientation only
    run_to_located();
    // Moves time on after the sample, so the age has to be worked out when the record is read.
    g_clock_ms += 25;
    h = hands_record();
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    EXPECT_EQ(h.focused, 1u);
    EXPECT_EQ(h.synthetic, 0u);
    EXPECT_EQ(h.origin_valid, 1u);
    EXPECT_EQ(h.age_ms, 25u);
    EXPECT_EQ(h.predicted_time, 1000000000);
    EXPECT_DOUBLE_EQ(h.origin_orientation_xyzw[3], 1.0);
    const PsxOpenXrHandPose &grip = h.pose[1][0];
    EXPECT_EQ(grip.active, 1u);
    EXPECT_EQ(grip.flags, 0xFu);
    EXPECT_FLOAT_EQ(grip.position_m[0], 0.2f);
    EXPECT_FLOAT_EQ(grip.position_m[2], -0.4f);
    EXPECT_FLOAT_EQ(grip.orientation_xyzw[1], 0.70710677f);
    // The refused aim pose is still reported as active, but without valid flags and with a zero
    // position. Readers therefore have to look at the flags and not at active alone.
    EXPECT_EQ(h.pose[1][1].active, 1u);
    EXPECT_EQ(h.pose[1][1].flags, 0u) << "a pose beyond 100 m is refused";
    EXPECT_FLOAT_EQ(h.pose[1][1].position_m[2], 0.0f);
    EXPECT_EQ(h.pose[0][0].flags, 1u) << "orientation alone keeps its flag";
    EXPECT_FLOAT_EQ(h.pose[0][0].position_m[0], 0.0f);
    EXPECT_EQ(h.pose[0][1].active, 0u);
    const u64 sequence = h.sequence;
    ASSERT_EQ(psx_openxr_end(0, nullptr), 0);

    // Visible but not focused: nothing is sampled.
    xrtd_push_state(XR_SESSION_STATE_VISIBLE);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    h = hands_record();
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    EXPECT_EQ(h.focused, 0u);
    EXPECT_GT(h.sequence, sequence);
    EXPECT_EQ(h.pose[1][0].active, 0u);
    EXPECT_FLOAT_EQ(h.pose[1][0].position_m[0], 0.0f);
    EXPECT_EQ(h.age_ms, 0u);
    ASSERT_EQ(psx_openxr_end(0, nullptr), 0);

    // A failed pose read is recorded and the frame goes on.
    xrtd_push_state(XR_SESSION_STATE_FOCUSED);
    // Only the first space lookup fails. The frame is still located and the failure can be seen in
    // the statistics.
    xrtd_fail("xrLocateSpace", XR_ERROR_RUNTIME_FAILURE, 1);
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_STREQ(stats().last_failure, "locate_hand");
    psx_openxr_recenter();
    h = hands_record();
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    EXPECT_EQ(h.age_ms, 0xFFFFFFFFu) << "recentring clears the live record";
    EXPECT_EQ(h.focused, 0u);
}

TEST_F(OpenXrSession, InjectedInputAndHands) {
    PsxOpenXrInput in = input_record();
    in.focused = 1;
    in.active[0] = 1;
    in.stick[0][0] = 0.5f;
    in.stick[1][1] = 0.9f;  // hand 1 inactive: reads 0
    // Pressed bits are masked with the active ones: 15 & 5 = 5. In the same way the stick of an
    // inactive hand and an inactive trigger read 0, even though the record carries values for
    // them.
    in.buttons[0] = 15;
    in.buttons_active[0] = 5;
    in.trigger[0] = 0.4f;  // trigger inactive: reads 0
    ASSERT_EQ(psx_openxr_input_override(&in), 1);
    PsxOpenXrInput out = input_record();
    ASSERT_EQ(psx_openxr_input(&out), 1);
    EXPECT_EQ(out.synthetic, 1u);
    EXPECT_EQ(out.focused, 1u);
    EXPECT_EQ(out.buttons[0], 5u);
    EXPECT_FLOAT_EQ(out.stick[0][0], 0.5f);
    EXPECT_FLOAT_EQ(out.stick[1][1], 0.0f);
    EXPECT_FLOAT_EQ(out.trigger[0], 0.0f);
    EXPECT_EQ(out.sequence, 1u);

    // Unfocused: sticks and buttons zero, the active flags stay, hands cleared.
    PsxOpenXrHands h = hands_record();
    h.focused = 1;
    h.origin_valid = 1;
    h.origin_orientation_xyzw[3] = 1;
    // The fields are active, flags, position and orientation. Both poses have good numbers, so
    // only the active flag explains why the second comes back empty.
    h.pose[0][0] = {1, 0xF, {0.1f, 0.2f, 0.3f}, {0, 0, 0, 1}};
    h.pose[0][1] = {0, 0xF, {0.1f, 0.2f, 0.3f}, {0, 0, 0, 1}};  // inactive: zeroed
    h.age_ms = 7;
    ASSERT_EQ(psx_openxr_hands_override(&h), 1);
    PsxOpenXrHands got = hands_record();
    ASSERT_EQ(psx_openxr_hands(&got), 1);
    EXPECT_EQ(got.synthetic, 1u);
    EXPECT_EQ(got.age_ms, 7u) << "the injected record is handed out unchanged";
    EXPECT_FLOAT_EQ(got.pose[0][0].position_m[1], 0.2f);
    EXPECT_EQ(got.pose[0][1].flags, 0u);
    const u64 injected_sequence = got.sequence;
    // Null ends the injection. The sequence moves on with the switch, so a reader comparing
    // sequences doesn't take the live record for the injected one.
    ASSERT_EQ(psx_openxr_hands_override(nullptr), 1);
    got = hands_record();
    ASSERT_EQ(psx_openxr_hands(&got), 1);
    EXPECT_EQ(got.synthetic, 0u);
    EXPECT_GT(got.sequence, injected_sequence) << "switching off resets the live record";

    // Without focus the values are cleared but the active flags stay, which tells a controller
    // that is present from one that is missing.
    in.focused = 0;
    ASSERT_EQ(psx_openxr_input_override(&in), 1);
    ASSERT_EQ(psx_openxr_input(&out), 1);
    EXPECT_EQ(out.focused, 0u);
    EXPECT_EQ(out.active[0], 1u);
    EXPECT_EQ(out.buttons_active[0], 5u);
    EXPECT_EQ(out.buttons[0], 0u);
    EXPECT_FLOAT_EQ(out.stick[0][0], 0.0f);
    EXPECT_GT(stats().enabled, 0u);
    got = hands_record();
    ASSERT_EQ(psx_openxr_hands(&got), 1);
    EXPECT_GT(got.sequence, injected_sequence + 1) << "an unfocused read clears the live hands";

    // Origin not valid: the origin stays, every pose reads zero.
    h.origin_valid = 0;
    h.origin_position_m[0] = 3;
    ASSERT_EQ(psx_openxr_hands_override(&h), 1);
    ASSERT_EQ(psx_openxr_hands(&got), 1);
    EXPECT_DOUBLE_EQ(got.origin_position_m[0], 3.0);
    EXPECT_EQ(got.pose[0][0].active, 0u);
    EXPECT_FLOAT_EQ(got.pose[0][0].position_m[1], 0.0f);

    ASSERT_EQ(psx_openxr_input_override(nullptr), 1);
    ASSERT_EQ(psx_openxr_input(&out), 1);
    EXPECT_EQ(out.synthetic, 0u);
}

TEST(OpenXrOverrides, RecordChecks) {
    const float nan = std::nanf("");
    struct InputRow {
        const char *what;
        // NaN is passed in as an argument because a lambda with a capture can't become a plain
        // function pointer.
        void (*edit)(PsxOpenXrInput &, float);
        int accepted;
    } inputs[] = {
        {"as made", [](PsxOpenXrInput &, float) {}, 1},
        {"size 95", [](PsxOpenXrInput &r, float) { r.size = 95; }, 0},
        {"focused 2", [](PsxOpenXrInput &r, float) { r.focused = 2; }, 0},
        {"active 2", [](PsxOpenXrInput &r, float) { r.active[1] = 2; }, 0},
        {"squeeze_active 2", [](PsxOpenXrInput &r, float) { r.squeeze_active[0] = 2; }, 0},
        {"stick -1", [](PsxOpenXrInput &r, float) { r.stick[1][0] = -1.0f; }, 1},
        {"stick 1.0001", [](PsxOpenXrInput &r, float) { r.stick[0][1] = 1.0001f; }, 0},
        {"stick NaN", [](PsxOpenXrInput &r, float n) { r.stick[0][0] = n; }, 0},
        {"trigger 1", [](PsxOpenXrInput &r, float) { r.trigger[1] = 1.0f; }, 1},
        {"trigger -0.01", [](PsxOpenXrInput &r, float) { r.trigger[0] = -0.01f; }, 0},
        {"squeeze NaN", [](PsxOpenXrInput &r, float n) { r.squeeze[1] = n; }, 0},
        {"buttons 15", [](PsxOpenXrInput &r, float) { r.buttons[0] = 15; }, 1},
        {"buttons 16", [](PsxOpenXrInput &r, float) { r.buttons[0] = 16; }, 0},
        {"buttons_active 16", [](PsxOpenXrInput &r, float) { r.buttons_active[1] = 16; }, 0},
    };
    // Every record starts out valid and gets one edit. Limits belong to the accepted range: -1 and
    // 1 pass for a stick, 1 for a trigger and 15 for the four button bits.
    for (const InputRow &r : inputs) {
        PsxOpenXrInput record = input_record();
        record.focused = 1;
        record.buttons[1] = 3;
        r.edit(record, nan);
        EXPECT_EQ(psx_openxr_input_override(&record), r.accepted) << r.what;
    }
    psx_openxr_input_override(nullptr);

    struct HandsRow {
        const char *what;
        void (*edit)(PsxOpenXrHands &, float);
        int accepted;
    } hands[] = {
        {"as made", [](PsxOpenXrHands &, float) {}, 1},
        {"size 241", [](PsxOpenXrHands &r, float) { r.size = 241; }, 0},
        {"origin_valid 2", [](PsxOpenXrHands &r, float) { r.origin_valid = 2; }, 0},
        {"origin 101 m", [](PsxOpenXrHands &r, float) { r.origin_position_m[2] = 101; }, 0},
        {"origin quaternion 0", [](PsxOpenXrHands &r, float) { r.origin_orientation_xyzw[3] = 0; }, 0},
        {"invalid origin unchecked", [](PsxOpenXrHands &r, float) {
             // Once the origin is marked invalid its quaternion isn't looked at, so a zero length
             // is accepted here but refused in the row above.
             r.origin_valid = 0;
             r.origin_orientation_xyzw[3] = 0;
         }, 1},
        {"pose flags 16", [](PsxOpenXrHands &r, float) { r.pose[1][1].flags = 16; }, 0},
        {"pose active 2", [](PsxOpenXrHands &r, float) { r.pose[0][1].active = 2; }, 0},
        {"pose NaN", [](PsxOpenXrHands &r, float n) { r.pose[0][0].orientation_xyzw[0] = n; }, 0},
        {"untracked pose unchecked", [](PsxOpenXrHands &r, float) {
             // Flag 4 is a tracked bit without either valid bit, 1 or 2. Such a pose claims no
             // usable data, so its zero quaternion is let through.
             r.pose[1][0].flags = 4;
             r.pose[1][0].orientation_xyzw[3] = 0;
         }, 1},
        {"tracked pose 0.6 long", [](PsxOpenXrHands &r, float) {
             // With a valid bit set the quaternion is checked, even though bit 2 stands for the
             // position. A length of 0.6 is too far from 1.
             r.pose[1][0].flags = 2;
             r.pose[1][0].orientation_xyzw[3] = 0.6f;
         }, 0},
    };
    for (const HandsRow &r : hands) {
        PsxOpenXrHands record = hands_record();
        record.focused = 1;
        record.origin_valid = 1;
        record.origin_orientation_xyzw[3] = 1;
        // Gives all four poses a valid start: active, both valid bits, half a metre ahead and not
        // turned.
        for (auto &hand : record.pose)
            for (PsxOpenXrHandPose &pose : hand) pose = {1, 3, {0, 0, -0.5f}, {0, 0, 0, 1}};
        r.edit(record, nan);
        EXPECT_EQ(psx_openxr_hands_override(&record), r.accepted) << r.what;
    }
    psx_openxr_hands_override(nullptr);
}

// p ⊗ q for quaternions (x, y, z, w).
void multiply(const double p[4], const double q[4], double out[4]) {
    // Writes out part by part while still reading p and q, so out must not be the same array as
    // either of them.
    out[0] = p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1];
    out[1] = p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0];
    out[2] = p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3];
    out[3] = p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2];
}

TEST(OpenXrPoseOffset, LimitsAndTheBobOfBothEyes) {
    psx_openxr_pose_clear();
    double q[2][4] = {{0.1, 0.2, 0.3, 0.927}, {0, 0.6, 0, 0.8}};
    double p[2][3] = {{1, 2, 3}, {4, 5, 6}};
    psx_openxr_pose_bob(q, p);
    EXPECT_DOUBLE_EQ(p[0][0], 1.0) << "not armed: nothing moves";
    // 10 m and 90 degrees are the limits and are accepted themselves; anything beyond, or NaN, is
    // refused. The values used for the check further down are set anew after these attempts.
    EXPECT_EQ(psx_openxr_pose_override(10, 0, 0), 1);
    EXPECT_EQ(psx_openxr_pose_override(10.5, 0, 0), 0);
    EXPECT_EQ(psx_openxr_pose_override(0, std::nan(""), 0), 0);
    EXPECT_EQ(psx_openxr_pose_pitch_override(-90), 1);
    EXPECT_EQ(psx_openxr_pose_pitch_override(90.5), 0);
    ASSERT_EQ(psx_openxr_pose_override(0.5, -0.25, 0), 1);
    ASSERT_EQ(psx_openxr_pose_pitch_override(30), 1);
    // A copy of the starting orientations, since the call changes q in place and the expected
    // product needs the old ones.
    const double before[2][4] = {{0.1, 0.2, 0.3, 0.927}, {0, 0.6, 0, 0.8}};
    psx_openxr_pose_bob(q, p);
    // A quaternion holds half the angle, so 30 degrees become 15, or 30 * pi / 360. The pitch goes
    // on the left of the product; swapping the factors would turn about each eye's own axis
    // instead.
    const double half = 30.0 * M_PI / 360.0;
    const double pitch[4] = {std::sin(half), 0, 0, std::cos(half)};
    for (int eye = 0; eye < 2; ++eye) {
        double expected[4];
        multiply(pitch, before[eye], expected);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[eye][i], expected[i], 1e-12) << eye << " " << i;
    }
    // The offset is simply added, 1 + 0.5 and 5 - 0.25, and isn't turned by the pitch.
    EXPECT_DOUBLE_EQ(p[0][0], 1.5);
    EXPECT_DOUBLE_EQ(p[1][1], 4.75);
    EXPECT_DOUBLE_EQ(p[1][2], 6.0);
    psx_openxr_pose_clear();
    // After the clear a further call changes nothing, so x stays at 1.5 and doesn't become 2.
    psx_openxr_pose_bob(q, p);
    EXPECT_DOUBLE_EQ(p[0][0], 1.5);
}

// ---- World-locked surfaces

PsxOpenXrSurface surface_record(const u8 *pixels) {
    // A small valid surface one metre ahead: 4 by 2 pixels, half a metre on each side and not
    // turned. Tests change one field at a time.
    PsxOpenXrSurface s{};
    s.size = sizeof s;
    s.width = 4;
    s.height = 2;
    s.position[2] = -1;
    s.orientation[3] = 1;
    s.width_m = s.height_m = 0.5f;
    s.pixels = pixels;
    return s;
}

TEST_F(OpenXrSession, SurfacesAreCheckedAndKeptForTheFrame) {
    // Four bytes a pixel for the widest row tried, 1025 by 1, so even the refused size has its
    // pixels behind it.
    std::vector<u8> pixels(1025 * 4, 0x7F);
    struct Row {
        const char *what;
        void (*edit)(PsxOpenXrSurface &);
        int valid;
    } rows[] = {
        {"as made", [](PsxOpenXrSurface &) {}, 1},
        {"size 63", [](PsxOpenXrSurface &s) { s.size = 63; }, 0},
        {"slot 2", [](PsxOpenXrSurface &s) { s.slot = 2; }, 0},
        {"width 1024", [](PsxOpenXrSurface &s) { s.width = 1024; s.height = 1; }, 1},
        {"width 1025", [](PsxOpenXrSurface &s) { s.width = 1025; s.height = 1; }, 0},
        {"height 0", [](PsxOpenXrSurface &s) { s.height = 0; }, 0},
        {"flags 1", [](PsxOpenXrSurface &s) { s.flags = 1; }, 1},
        {"flags 2", [](PsxOpenXrSurface &s) { s.flags = 2; }, 0},
        {"100 m away", [](PsxOpenXrSurface &s) { s.position[0] = 100; }, 1},
        {"101 m away", [](PsxOpenXrSurface &s) { s.position[0] = 101; }, 0},
        {"squared length 1.02", [](PsxOpenXrSurface &s) { s.orientation[3] = std::sqrt(1.02f); }, 0},
        {"squared length 1.009", [](PsxOpenXrSurface &s) { s.orientation[3] = std::sqrt(1.009f); }, 1},
        {"width_m 2.5", [](PsxOpenXrSurface &s) { s.width_m = 2.5f; }, 0},
        {"height_m 0.0005", [](PsxOpenXrSurface &s) { s.height_m = 0.0005f; }, 0},
        {"no pixels", [](PsxOpenXrSurface &s) { s.pixels = nullptr; }, 0},
    };
    // The orientation is judged by its squared length with a small tolerance: 1.009 passes and
    // 1.02 doesn't. Pixels, size, slot, flags, distance and extent each have a row, and the
    // largest accepted width, 1024, and distance, 100 m, are tried directly.
    for (const Row &r : rows) {
        PsxOpenXrSurface s = surface_record(pixels.data());
        r.edit(s);
        EXPECT_EQ(psx_openxr_surface_valid(&s), r.valid) << r.what;
    }
    PsxOpenXrSurface s = surface_record(pixels.data());
    EXPECT_EQ(psx_openxr_surface(&s), 0) << "no frame open";
    run_to_located();
    ASSERT_EQ(psx_openxr_surface(&s), 1);
    // Changed between the two calls: slot 0 must keep the old 0x7F and slot 1 must show 0x11. That
    // proves the pixels are copied when the surface is handed over.
    pixels[0] = 0x11;  // the caller may reuse its buffer
    s.slot = 1;
    s.width = 2;
    ASSERT_EQ(psx_openxr_surface(&s), 1);
    s.width = 1;
    ASSERT_EQ(psx_openxr_surface(&s), 1) << "a second surface replaces the slot's first";
    PsxOpenXrSurface kept{};
    ASSERT_EQ(psx_openxr_surface_get(0, &kept), 1);
    EXPECT_EQ(kept.pixels[0], 0x7F);
    EXPECT_NE(kept.pixels, pixels.data());
    ASSERT_EQ(psx_openxr_surface_get(1, &kept), 1);
    EXPECT_EQ(kept.width, 1u);
    EXPECT_EQ(kept.pixels[0], 0x11);
    EXPECT_EQ(psx_openxr_surface_get(2, &kept), 0);
    // Uploads count accepted calls, including the replaced one, so three uploads lead to two
    // submitted surfaces.
    EXPECT_EQ(stats().surface_uploads, 3u);
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    EXPECT_EQ(stats().submitted_surfaces, 2u);
    EXPECT_EQ(psx_openxr_surface_get(0, &kept), 0) << "surfaces last one frame";

    ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
    EXPECT_EQ(psx_openxr_surface_get(0, &kept), 0);
    // A quad request and surfaces exclude each other within a frame. The refused surface adds no
    // upload.
    ASSERT_EQ(psx_openxr_quad(1, 1, 1), 1);
    s.slot = 0;
    EXPECT_EQ(psx_openxr_surface(&s), 0) << "refused during a quad request";
    EXPECT_EQ(stats().surface_uploads, 3u);
    ASSERT_EQ(psx_openxr_end(1, copy_eye), 1);
    EXPECT_EQ(stats().submitted_surfaces, 0u);
}

TEST(OpenXrGeneration, SkipsZeroOnWrapAround) {
    // Zero is kept free as "no session", so the largest 64-bit value is followed by 1.
    const u64 rows[][2] = {{0, 1}, {1, 2}, {~u64(0) - 1, ~u64(0)}, {~u64(0), 1}};
    for (const auto &r : rows) EXPECT_EQ(psx_openxr_next_generation(r[0]), r[1]) << r[0];
    // With the other arguments unchanged, a 0 in third place closes the gate.
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 0, 1), 0);
}

}  // namespace psx_openxr_test
