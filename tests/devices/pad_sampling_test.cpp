// The per-frame pad chain without gamepads: keyboard players, the resolver's
// order, the gates, the debug overrides, PSX_HOLD_PADS, the live toggle and
// the presentation policy.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pad_test_util.h"
#include "psx_keybinds.h"
#include "sio_pad.h"

namespace {

// Checks the path from host input to the emulated port. A test sets up a player, holds keys in the
// fake keyboard or installs mod callbacks, runs a sampling or capture call, and then reads the
// port back through the sio getters or looks at the captured PsxNetPad. Port, player, mod and hook
// state is global, so pad_test_reset runs on both sides of each test, and the remembered
// PSX_HOLD_PADS value is dropped as well. Button words are active low, and 0xFFFFFFFF passed as an
// override means there is none.
class PadSamplingTest : public ::testing::Test {
protected:
    void SetUp() override { pad_test_reset(keys); }
    void TearDown() override {
        unsetenv("PSX_HOLD_PADS");
        env_pad_hold_forget();
        pad_test_reset(keys);
    }
    // Mode 1 makes the player analog (pad type 1) and mode 2 digital (type 0). The device is set
    // first because the port profile is then asserted for that player.
    void keyboard_player(int player, int mode) {
        set_player_device(g_players[player], "Keyboard", mode);
        assert_sio_pad_profile(player, false);
    }
    PadTestKeys keys;
};

// Looks the key up in player 1's binds, so the tests follow the bind instead of assuming a key.
u32 cross_key() { return psx_keybinds_get_button(1, 4); }

// Fake resolver operations: a local capture of a fixed frame, and a
// transform that counts its calls and answers with its own type.
struct FakeOps {
    PsxNetPad local{0xBFFF, {0x10, 0x20, 0x30, 0x40}, 1, 1};
    int transform_calls = 0;
    int transform_result = 1;
    u32 transform_type = 2;
    int guard = 0;
    int mouse_resets = 0;
};
// The operations are captureless lambdas that ignore their context pointer, so they find the fake
// through this global. fake_ops points it at its argument, which must outlive the calls; one fake
// is active at a time.
FakeOps *g_fake;

PadExtOps fake_ops(FakeOps &f, bool with_transform) {
    g_fake = &f;
    PadExtOps ops{};
    ops.guard_active = [](void *) { return g_fake->guard; };
    ops.capture_local = [](void *, int, PsxNetPad *pad, int guard) {
        *pad = g_fake->local;
        // The guard clears buttons and sticks but leaves the type alone, which is why a guarded
        // capture still reports type 1.
        if (guard) {
            pad->buttons = 0xFFFF;
            for (u8 &a : pad->axis) a = 0x80;
        }
        return 1;
    };
    ops.mouse_reset = [](void *) { ++g_fake->mouse_resets; };
    if (with_transform)
        ops.pad_transform = [](void *, int, const VAVErePadFrame *frame, const VAVErePadOutput *, VAVErePadOutput *out) {
            // Clearing bit 0 marks a frame that went through here: 0xBFFF comes out as 0xBFFE. The
            // values 1 to 7 all differ, so a test can tell which output field landed on which
            // axis.
            ++g_fake->transform_calls;
            *out = {40, frame->buttons & 0xFFFE, g_fake->transform_type, 1, 2, 3, 4, 5, 6, 7};
            return g_fake->transform_result;
        };
    return ops;
}

TEST_F(PadSamplingTest, KeyboardBindsReachThePortAndTheUiCaptureKeepsTheType) {
    keyboard_player(0, 1);
    keys.held[cross_key()] = true;
    sample_pad_into_sio(0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF) << "player 2 has no device";

    // Static, because a captureless lambda cannot reach a local variable otherwise.
    static int ui = 0;
    PadHostHooks hooks{};
    hooks.ui_capture_active = [] { return ui; };
    pad_sampling_set_host_hooks(&hooks);
    ui = 1;
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);  // live mode follows the pad model
    PsxNetPad pad{};
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 1) << "neutral but still analog";
    EXPECT_EQ(pad.valid, 1);
    ui = 0;
    keyboard_player(0, 2);
    ASSERT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);  // out of live mode: the configured mode holds
    // The key is still held and the UI capture is off, so it is the true third argument that makes
    // the buttons neutral here. Type 0 comes from mode 2.
    ASSERT_EQ(capture_pad_slot_view(0, &pad, true, false), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 0);
}

TEST_F(PadSamplingTest, AGuardGivesANeutralFrameButTheTransformStillRunsAndChoosesTheType) {
    // The transform is called once in all four cases, guarded or not. Its result decides whose
    // type is used, and the guard decides whether buttons and sticks are neutral. In the first
    // case axis1 is 2, the transform's second stick value; in the second it is 0x20 from the local
    // capture.
    struct Case {
        int guard;
        int transform_result;
        u16 buttons;
        u8 type;
        u8 axis1;
    } cases[] = {
        {0, 1, 0xBFFE, 2, 2},     // transform's frame
        {0, 0, 0xBFFF, 1, 0x20},  // transform kept out
        {1, 1, 0xFFFF, 2, 0x80},  // neutral of the transform's type
        {1, 0, 0xFFFF, 1, 0x80},  // neutral as captured
    };
    for (const Case &c : cases) {
        FakeOps f;
        f.guard = c.guard;
        f.transform_result = c.transform_result;
        const PadExtOps ops = fake_ops(f, true);
        PsxNetPad out{};
        ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
        EXPECT_EQ(f.transform_calls, 1);
        EXPECT_EQ(out.buttons, c.buttons) << c.guard << c.transform_result;
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.axis[1], c.axis1);
    }
    FakeOps f;
    // Type 3 reorders the output: stick value 1 stays on axis 0, while the trailing 5, 6 and 7 go
    // to axes 2, 3 and 1.
    f.transform_type = 3;
    const PadExtOps ops = fake_ops(f, true);
    PsxNetPad out{};
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &out), 1);
    EXPECT_EQ(out.axis[0], 1) << "NeGcon twist";
    EXPECT_EQ(out.axis[1], 7) << "NeGcon L";
    EXPECT_EQ(out.axis[2], 5);
    EXPECT_EQ(out.axis[3], 6);
    EXPECT_EQ(f.mouse_resets, 1) << "a NeGcon frame resets the mouse layer";
}

TEST_F(PadSamplingTest, AnyGateFlagStopsHostInput) {
    EXPECT_FALSE(pad_ext_live(nullptr));
    PadExtGate gate{};
    EXPECT_TRUE(pad_ext_live(&gate));
    for (int i = 0; i < 11; ++i) {
        // A fresh zeroed gate on each pass leaves flag i as the sole reason for the refusal.
        PadExtGate g{};
        (&g.debug_override_active)[i] = 1;
        EXPECT_FALSE(pad_ext_live(&g)) << i;
    }
    EXPECT_TRUE(local_mouse_live(-1));
    // An override word of 0xFFFF presses nothing but still counts as an override, unlike -1.
    EXPECT_FALSE(local_mouse_live(0xFFFF));
    g_savestate_input_guard_min_until = u32(SDL_GetTicks()) + 10000;
    g_savestate_input_guard_max_until = u32(SDL_GetTicks()) + 20000;
    EXPECT_FALSE(local_mouse_live(-1));
    // Soon after start these subtractions wrap: at 500 ms, 500 - 10000 is 4294957796 as a u32. The
    // guard has to compare times with wraparound in mind for this step to pass.
    g_savestate_input_guard_min_until = u32(SDL_GetTicks()) - 20000;
    g_savestate_input_guard_max_until = u32(SDL_GetTicks()) - 10000;
    EXPECT_TRUE(local_mouse_live(-1));
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u) << "the guard ends at its maximum";
}

TEST_F(PadSamplingTest, DebugOverrideDrivesTheLeftStickOfAnAnalogPlayer) {
    // The directions are bits 4 to 7, a cleared bit being pressed. 0xFFAF clears 0x10 (Up) and
    // 0x40 (Down), and y goes to 0xFF. The button word reaches the port unchanged in each case,
    // and a digital player's stick stays at 0x80.
    struct Case {
        int mode;
        u32 word;
        u8 x, y;
    } cases[] = {
        {1, 0xFFBF, 0x80, 0xFF},  // Down
        {1, 0xFFAF, 0x80, 0xFF},  // Up and Down: Down wins
        {1, 0xFF5F, 0xFF, 0x80},  // Left and Right: Right wins
        {1, 0xFF7F, 0x00, 0x80},  // Left
        {2, 0xFFBF, 0x80, 0x80},
    };
    for (const Case &c : cases) {
        keyboard_player(0, c.mode);
        sample_pad_into_sio(c.word);
        u8 sticks[4] = {};
        sio_get_pad_sticks(0, sticks);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), int(c.word));
        EXPECT_EQ(sticks[0], c.x) << std::hex << c.word;
        EXPECT_EQ(sticks[1], c.y) << std::hex << c.word;
    }
}

TEST_F(PadSamplingTest, APortTwoOverrideReleasesOnce) {
    ASSERT_EQ(sio_get_pad_connected(1), 0);
    apply_input_override_port2(0xFFFE);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFE);
    apply_input_override_port2(0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    // Stands for a later writer of port 2: a second call without an override must leave its value
    // alone.
    sio_set_pad_state_slot(1, 0x1234);
    apply_input_override_port2(0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234) << "released once only";
}

TEST_F(PadSamplingTest, HoldPadsFromTheEnvironment) {
    struct Case {
        const char *value;
        int port1, port2, connected2;
        const char *message;
    } cases[] = {
        {"ffef", 0xFFEF, 0xFFFF, 0, "vexilcast: PSX_HOLD_PADS 1 port(s)\n"},
        {"ffef,fffe", 0xFFEF, 0xFFFE, 1, "vexilcast: PSX_HOLD_PADS 2 port(s)\n"},
        {"zz", 0xFFFF, 0xFFFF, 0, ""},
    };
    for (const Case &c : cases) {
        // Without this reset, port 2 would still be connected from the two-value case when "zz"
        // expects it not to be.
        pad_test_reset(keys);
        setenv("PSX_HOLD_PADS", c.value, 1);
        env_pad_hold_forget();
        testing::internal::CaptureStdout();
        env_pad_hold_apply();
        // Wipes the held value so that the second apply has to write it again. The message must
        // still appear just once.
        sio_set_pad_state_slot(0, 0xFFFF);
        env_pad_hold_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.value;
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.port1) << c.value;
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.port2) << c.value;
        EXPECT_EQ(sio_get_pad_connected(1), c.connected2) << c.value;
    }
}

TEST_F(PadSamplingTest, LiveToggleShowsWhatThePadDid) {
    static std::vector<std::string> shown;
    shown.clear();
    PadHostHooks hooks{};
    hooks.osd_push = [](const char *text, int ms) {
        EXPECT_EQ(ms, 1500);
        shown.push_back(text);
    };
    pad_sampling_set_host_hooks(&hooks);
    keyboard_player(0, 1);
    ASSERT_TRUE(live_pad_mode(0));
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, 1);
    toggle_live_pad_mode(0);
    // The message follows the type the port reports, not the last request, so the test itself
    // plays the game's part and switches the pad to digital.
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    toggle_live_pad_mode(0);
    sio_set_pad_config_capable(0, 0);
    toggle_live_pad_mode(0);
    const std::vector<std::string> expected = {"Digital mode requested", "Analog mode requested",
                                               "Controller mode is locked by the game"};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
    EXPECT_FALSE(live_pad_mode(0)) << "a mode override ends live mode";
}

// The START trace compares the game-visible pad over time: the live toggle
// would change it under the trace.
TEST_F(PadSamplingTest, TheStartTraceHoldsTheLiveToggleOff) {
    keyboard_player(0, 1);
    // Confirms live mode is on first, so the later false can be put down to the hook.
    ASSERT_TRUE(live_pad_mode(0));
    PadHostHooks hooks{};
    hooks.start_consumer_enabled = [] { return 1; };
    pad_sampling_set_host_hooks(&hooks);
    EXPECT_FALSE(live_pad_mode(0));
}

u32 g_policy_answer = 1;
ModPresentationQuery g_last_query;
// Keeps a copy of the query so the test can check it after the capture returns.
u32 policy(const ModPresentationQuery *q) {
    g_last_query = *q;
    return g_policy_answer;
}

TEST_F(PadSamplingTest, PresentationPolicyChoosesTheModeAndABadAnswerIsReported) {
    keyboard_player(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 3, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: mod rejected controller-presentation policy (player 0, initial mode 3)\n");
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 2, 1), 1);
    keys.held[cross_key()] = true;
    PsxNetPad pad{};
    // The player is set up as analog, so type 0 can only come from the policy's answer of 2. The
    // query counts players from 1 and already carries the held Cross.
    g_policy_answer = 2;
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(g_last_query.struct_size, 48u);
    EXPECT_EQ(g_last_query.player_number, 1u);
    EXPECT_EQ(g_last_query.buttons, 0xBFFFu);
    g_policy_answer = 7;
    testing::internal::CaptureStderr();
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: mod controller policy returned invalid mode 7 (player 1)\n");
    EXPECT_EQ(pad.type, 1) << "the requested mode stands";
}

// Both sources return this one record. They are separate functions because the callback is not
// told its player, and the calls are counted per player.
VAVEreControllerState g_src{28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};
int g_src_calls[2];
int src0(VAVEreControllerState *out) {
    ++g_src_calls[0];
    *out = g_src;
    return 1;
}
int src1(VAVEreControllerState *out) {
    ++g_src_calls[1];
    *out = g_src;
    return 1;
}

TEST_F(PadSamplingTest, ControllerSourcesAddToTheKeyboardAndReleaseOnRemoval) {
    keyboard_player(0, 1);
    keyboard_player(1, 1);
    g_src = {28, 0xFFFE, 0x11, 0x22, 0x33, 0x44, 1};  // Select
    g_src_calls[0] = g_src_calls[1] = 0;
    ASSERT_EQ(psx_mod_set_controller_source(0, src0), 1);
    ASSERT_EQ(psx_mod_set_controller_source(1, src1), 1);
    keys.held[cross_key()] = true;
    for (int frame = 0; frame < 3; ++frame) {
        mod_controller_source_begin_frame();
        sample_pad_into_sio(0xFFFFFFFFu);
    }
    EXPECT_EQ(g_src_calls[0], 3) << "one mod call per frame and player";
    EXPECT_EQ(g_src_calls[1], 3);
    // Active-low words combine with AND: 0xBFFF from the keyboard and 0xFFFE from the source give
    // 0xBFFE.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFE) << "a button on either side is pressed";
    u8 sticks[4] = {};
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x11);
    EXPECT_EQ(sticks[3], 0x44);

    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0xFFFFFFFFu);
    // Cross is still held on the keyboard, yet the release frame makes the whole port neutral for
    // one frame.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "the release frame";
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF) << "then the keyboard again";
    psx_mod_set_controller_source(1, nullptr);

    ASSERT_EQ(psx_mod_set_controller_source(0, src0), 1);
    // The source stays installed but reports no pad, and that hides the keyboard player on the
    // same port too.
    ASSERT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0xFFFFFFFFu);
    EXPECT_EQ(sio_get_pad_connected(0), 0) << "a disconnected source shows no pad";
    psx_mod_set_controller_source(0, nullptr);
}

}  // namespace
