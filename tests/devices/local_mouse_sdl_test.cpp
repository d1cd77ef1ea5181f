// The mouse layer's SDL binding on a real window under X: relative mode on the
// game window, the mod services, and SDL refusing the capture.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "local_mouse.h"
#include "pad_sampling.h"
#include "pad_test_util.h"

namespace {

// The policy callbacks take no context argument, so what they record lives at namespace scope.
// SetUp empties both lists, which keeps one test's events and notices out of the next.
std::vector<u32> g_kinds;
std::vector<std::string> g_shown;
SDL_Window *g_destroy_on_ask = nullptr;
// Counts down only while g_destroy_on_ask is set. The decrement comes before the comparison, so a
// start value of 2 lets the first ask pass (2 to 1) and destroys the window on the second (1 to
// 0).
int g_asks_before_destroy = 0;

// Answers 1 even on the call that destroys the window, so the layer goes on to attempt the capture
// with a window SDL no longer has.
int allowed(u32) {
    // Gone between the event's checks and the capture: SDL refuses the window.
    if (g_destroy_on_ask && --g_asks_before_destroy == 0) {
        SDL_DestroyWindow(g_destroy_on_ask);
        // Forgetting the pointer limits this to one destruction; later asks skip the countdown
        // altogether.
        g_destroy_on_ask = nullptr;
    }
    return 1;
}
void event(const LocalMouseEvent *e) { g_kinds.push_back(e->kind); }
// Size 16, active, then the stick pair. Both values differ from the centred 0x80, so a test can
// tell a written stick from an untouched one.
void sample(u64, LocalMouseSample *s) { *s = {16, 1, 0x20, 0xE0}; }
const VAVEreMousePolicy kPolicy{32, 1, allowed, event, sample};

// Null means that creation failed. The focus wait is bounded at 100 polls of 10 ms, about one
// second, and the window is returned even if focus never came, so a test that depends on focus has
// to check the flag. The caller owns the window.
SDL_Window *focused_window() {
    SDL_Window *window = SDL_CreateWindow("mouse layer", 320, 240, 0);
    if (!window) return nullptr;
    SDL_RaiseWindow(window);
    for (int i = 0; i < 100 && !(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS); ++i) {
        // SDL updates the focus flag while it handles window system messages; without pumping, the
        // loop would wait on a flag that does not change.
        SDL_PumpEvents();
        SDL_Delay(10);
    }
    return window;
}

// The event is stamped with SDL's nanosecond clock when it is built. The policy resets on stale or
// out-of-order times, so build each event just before handing it over.
SDL_Event left_button(SDL_Window *window, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.timestamp = SDL_GetTicksNS();
    e.button.windowID = SDL_GetWindowID(window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = down;
    return e;
}

class LocalMouseSdlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        pad_test_reset(keys);
        PadHostHooks hooks{};
        // The duration check sits inside the hook, so it covers every notice pushed during a test.
        hooks.osd_push = [](const char *text, int ms) {
            EXPECT_EQ(ms, 2000);
            g_shown.emplace_back(text);
        };
        pad_sampling_set_host_hooks(&hooks);
        g_kinds.clear();
        g_shown.clear();
    }
    // Registration refuses a second policy, so the one a test leaves behind must be dropped before
    // the next test registers its own.
    void TearDown() override {
        psx_local_mouse_clear();
        pad_test_reset(keys);
    }
    // Player 1 plays an analog pad with the stick centred.
    void frame(SDL_Window *window) {
        // Throwaway stick bytes: this call is made for the state it hands to the layer, and
        // whatever it writes back is discarded.
        u8 rx = 0x80, ry = 0x80;
        psx_local_mouse_pad(true, true, 0xFFFF, &rx, &ry);
        psx_local_mouse_begin(window, true);
    }
    PadTestKeys keys;
};

TEST_F(LocalMouseSdlTest, ServicesCheckTheirArguments) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
              "registered)\n");
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0) << "no policy yet";
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&kPolicy), 1);
    EXPECT_TRUE(psx_local_mouse_installed());
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&kPolicy), 0);
    // The record is well formed this time, so the sizes agree and the refusal comes from the
    // policy already held.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("struct_size 32 expected 32"), std::string::npos);
    // 2 is refused even with a policy registered: the argument must be a proper flag, not merely
    // non-zero.
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    EXPECT_EQ(psx_mod_set_local_mouse_capture_across_transitions(1), 1);
    psx_local_mouse_clear();
    EXPECT_FALSE(psx_local_mouse_installed());
}

TEST_F(LocalMouseSdlTest, ClickSetsRelativeModeOnTheGameWindow) {
    SDL_Window *window = focused_window();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&kPolicy), 1);
    // A frame has to run before the click, because capture is judged on the window and pad state
    // that it supplies.
    frame(window);

    const SDL_Event down = left_button(window, true);
    EXPECT_TRUE(psx_local_mouse_event(&down));
    EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(window));
    EXPECT_TRUE(psx_keybinds_control_suppressed(1, 513)) << "the capturing click is swallowed for player 1";
    u8 rx = 0x80, ry = 0x80;
    psx_local_mouse_pad(true, true, 0xFFFF, &rx, &ry);
    EXPECT_EQ(rx, 0x20);
    EXPECT_EQ(ry, 0xE0);

    const SDL_Event up = left_button(window, false);
    EXPECT_TRUE(psx_local_mouse_event(&up)) << "its release is swallowed too";
    EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(window));
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 513));
    ASSERT_FALSE(g_kinds.empty());
    EXPECT_EQ(g_kinds.back(), LOCAL_MOUSE_RESET);

    SDL_Event lost{};
    lost.type = SDL_EVENT_WINDOW_FOCUS_LOST;
    lost.window.windowID = SDL_GetWindowID(window);
    // Captures again, since the release above freed the pointer and focus loss needs a capture to
    // end.
    const SDL_Event again = left_button(window, true);
    ASSERT_TRUE(psx_local_mouse_event(&again));
    // Drops the events of the second capture, so the single reset expected below can only come
    // from losing focus.
    g_kinds.clear();
    EXPECT_FALSE(psx_local_mouse_event(&lost));
    EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(window)) << "losing focus releases the pointer";
    EXPECT_EQ(g_kinds, std::vector<u32>{LOCAL_MOUSE_RESET});
    SDL_DestroyWindow(window);
}

TEST_F(LocalMouseSdlTest, SdlRefusingTheCaptureLeavesNativeControls) {
    SDL_Window *window = focused_window();
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&kPolicy), 1);
    frame(window);
    const SDL_Event down = left_button(window, true);
    // From here allowed() does the destroying, which is why this test has no SDL_DestroyWindow of
    // its own.
    g_destroy_on_ask = window;
    g_asks_before_destroy = 2;  // the event's update asks first, the click second
    EXPECT_TRUE(psx_local_mouse_event(&down)) << "the attempt consumes the click";
    EXPECT_EQ(g_shown, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
    u8 rx = 0x80, ry = 0x80;
    psx_local_mouse_pad(true, true, 0xFFFF, &rx, &ry);
    EXPECT_EQ(rx, 0x80) << "nothing captured, nothing sampled";
}

TEST_F(LocalMouseSdlTest, WithoutAPolicyOnlySwallowedBindsAreConsumed) {
    // With no policy registered, swallowing rests on this suppression alone. 41 is the value of
    // SDL_SCANCODE_ESCAPE, so the key events below match it. The press is eaten and leaves the
    // suppression in place; the release is eaten and ends it.
    psx_keybinds_suppress_control(1, 41);
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.scancode = SDL_SCANCODE_ESCAPE;
    EXPECT_TRUE(psx_local_mouse_event(&key));
    key.type = SDL_EVENT_KEY_UP;
    EXPECT_TRUE(psx_local_mouse_event(&key));
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 41));
    // The same release sent once more now passes through, as nothing is suppressed any longer.
    EXPECT_FALSE(psx_local_mouse_event(&key));
}

}  // namespace
