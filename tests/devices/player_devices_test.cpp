// Players and SDL gamepads, with virtual joysticks on the dummy video driver:
// assignment and hot-plugging, wheels, rumble on close, and the button and
// stick mapping.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pad_test_util.h"
#include "sio_pad.h"
#include "sdl_virtual_pad.h"

namespace {

int g_zero_rumbles = 0;
// Plays the motors of the virtual pads; a request with both strengths at 0 is a stop and is
// counted. True tells SDL that the request worked.
bool rumble(void *, Uint16 low, Uint16 high) {
    if (low == 0 && high == 0) ++g_zero_rumbles;
    return true;
}

// Owns one attached virtual joystick and an open handle to it; the handle is needed because SDL
// changes virtual inputs through an open joystick. The device stays attached until detach() or the
// end of the scope.
struct VirtualPad {
    SDL_JoystickID id = 0;
    SDL_Joystick *joystick = nullptr;
    VirtualPad(const char *name, Uint16 product) {
        id = vx_attach_virtual_gamepad(name, product, false, rumble);
        joystick = SDL_OpenJoystick(id);
    }
    ~VirtualPad() { detach(); }
    // Clears both fields, so the destructor finds nothing to close after an explicit detach. The
    // final update lets SDL process the removal before the players are searched again.
    void detach() {
        if (joystick) SDL_CloseJoystick(joystick);
        if (id) SDL_DetachVirtualJoystick(id);
        joystick = nullptr;
        id = 0;
        SDL_UpdateJoysticks();
    }
    // The gamepad button number serves as the raw joystick button number, so the virtual device
    // must number its buttons in that order. SDL applies the value at the next update, hence the
    // call that follows.
    void button(SDL_GamepadButton b, bool down) {
        SDL_SetJoystickVirtualButton(joystick, b, down);
        SDL_UpdateJoysticks();
    }
    void axis(SDL_GamepadAxis a, Sint16 value) {
        SDL_SetJoystickVirtualAxis(joystick, a, value);
        SDL_UpdateJoysticks();
    }
    std::string guid() const {
        // A GUID text is 32 hex digits and a terminator, 33 bytes.
        char text[40] = {};
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
        return text;
    }
};

class PlayerDevicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SDL reads the driver choice while it starts video, so this has to precede SDL_Init.
        setenv("SDL_VIDEO_DRIVER", "dummy", 1);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        pad_test_reset(keys);
        g_zero_rumbles = 0;
    }
    // The test's virtual pads are locals and already gone here; this closes the players that had
    // opened them.
    void TearDown() override { pad_test_reset(keys); }
    std::string refresh() {
        testing::internal::CaptureStdout();
        refresh_player_devices();
        return testing::internal::GetCapturedStdout();
    }
    PadTestKeys keys;
};

TEST_F(PlayerDevicesTest, AssignmentFollowsNamesGuidsAndPreferredDevices) {
    VirtualPad a("Test Pad", 0x0001), b("Test Pad", 0x0001), other("Other Pad", 0x0002);
    // Both names still select a gamepad, in spite of capitals and outer spaces.
    set_player_device(g_players[0], "Gamepad ", 1);
    set_player_device(g_players[1], " Controller", 1);
    const std::string log = refresh();
    EXPECT_EQ(g_players[0].instance, int(a.id));
    EXPECT_EQ(g_players[1].instance, int(b.id)) << "two identical pads go to players 1 and 2";
    EXPECT_NE(log.find("vexilcast runtime: opened controller for slot 1 (instance " + std::to_string(a.id) +
                       "): Test Pad\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(sio_get_pad_connected(0), 1);

    // Player 2's pad goes: both are re-searched, player 1 keeps its own.
    b.detach();
    close_players();
    refresh();
    EXPECT_EQ(g_players[0].instance, int(a.id));
    // Other Pad is still attached and unused, yet player 2 does not get it, as its GUID differs.
    EXPECT_EQ(g_players[1].instance, -1) << "the GUID it followed is gone";

    close_players();
    player_input_reset_records();
    set_player_device(g_players[0], other.guid().c_str(), 1);
    refresh();
    EXPECT_EQ(g_players[0].instance, int(other.id)) << "a GUID text takes that model only";
    set_player_device(g_players[1], "NONE", 2);
    EXPECT_EQ(g_players[1].kind, PLAYER_NONE);
}

TEST_F(PlayerDevicesTest, AWheelMakesTheGuestSeeAJogConAndClosingStopsRumble) {
    VirtualPad wheel("Test Wheel", 0x0003);
    set_player_device(g_players[0], "auto", 2);
    const std::string log = refresh();
    ASSERT_TRUE(g_players[0].wheel);
    EXPECT_NE(log.find("vexilcast runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
              std::string::npos);
    EXPECT_EQ(g_players[0].mode, 2);
    for (int mode : {1, 2}) {
        g_players[0].mode = mode;
        PsxNetPad pad{};
        ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
        // Type 2 is the JogCon: for a wheel it replaces what either mode would select.
        EXPECT_EQ(pad.type, 2) << "mode " << mode;
    }

    // Runs for 1000 ms, so the one stop counted below comes from close_player and not from the
    // rumble running out.
    SDL_RumbleGamepad(g_players[0].gamepad, 0x8000, 0x8000, 1000);
    g_players[0].rumble_small = 0x80;
    close_player(g_players[0]);
    EXPECT_EQ(g_zero_rumbles, 1);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
}

TEST_F(PlayerDevicesTest, MappingFollowsTheModeAndTheMap) {
    VirtualPad pad("Test Pad", 0x0001);
    set_player_device(g_players[0], "gamepad", 1);
    refresh();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    SDL_Gamepad *g = g_players[0].gamepad;
    // Buttons are active low: 0xFFFF means nothing pressed, 0xFFEF has bit 4 (Up) clear and 0xFDFF
    // bit 9 (R2).
    struct Case {
        const char *what;
        bool analog;
        int axis;
        Sint16 value;
        u16 expected;
    } cases[] = {
        {"analog ignores the left stick", true, SDL_GAMEPAD_AXIS_LEFTY, -32000, 0xFFFF},
        {"analog keeps the right trigger", true, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767, 0xFDFF},
        {"digital presses Up from ls_up", false, SDL_GAMEPAD_AXIS_LEFTY, -32000, 0xFFEF},
        {"digital keeps the right trigger", false, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767, 0xFDFF},
    };
    for (const Case &c : cases) {
        pad.axis(SDL_GamepadAxis(c.axis), c.value);
        EXPECT_EQ(u16(controller_pad_buttons(controller_map, g, c.analog, 0, 0)), c.expected) << c.what;
        // A raw trigger axis rests at -32768 and a stick at 0. A trigger left at 0 would be half
        // pressed in the next case.
        pad.axis(SDL_GamepadAxis(c.axis), c.axis >= SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? -32768 : 0);
    }
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(u16(controller_pad_buttons(controller_map, g, true, 0, 0)), 0xBFFF);
    // The last argument is a mask with one bit per SDL button number.
    EXPECT_EQ(u16(controller_pad_buttons(controller_map, g, true, 0, 1u << SDL_GAMEPAD_BUTTON_SOUTH)), 0xFFFF)
        << "a claimed button presses nothing";
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);

    // The default map goes through the radial conversion; a remapped ls_up makes an 8-way stick.
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 16000);
    u8 sticks[4] = {};
    pad_sticks_for(g_players[0], sticks);
    u8 x = 0, y = 0;
    // The expected bytes come from the conversion itself, so this checks the path and the deadzone
    // of 3277; StickToDualshock checks the numbers.
    psx_stick_to_dualshock(16000, 0, 3277, 0, &x, &y);
    EXPECT_EQ(sticks[0], x);
    EXPECT_EQ(sticks[1], y);
    apply_sources_to_map("ls_up", "y");
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 0);
    pad.button(SDL_GAMEPAD_BUTTON_NORTH, true);
    pad_sticks_for(g_players[0], sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sticks[1], 0x00);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32000);
    pad_sticks_for(g_players[0], sticks);
    // The direction is simply on: the radial conversion would give about 0xFC for 32000 with a
    // deadzone of 3277.
    EXPECT_EQ(sticks[0], 0xFF);
    pad.button(SDL_GAMEPAD_BUTTON_NORTH, false);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 0);

    // Keyboard binds add to a gamepad.
    keys.held[psx_keybinds_get_button(1, 4)] = true;
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);  // live mode follows the pad model
    PsxNetPad frame{};
    ASSERT_EQ(capture_pad_slot_view(0, &frame, false, false), 1);
    // The gamepad is at rest by now, so the clear bit 14 (Cross) comes from the held key.
    EXPECT_EQ(frame.buttons, 0xBFFF);
    EXPECT_EQ(frame.type, 1);
}

VAVErePadFrame g_seen;
// Copies the frame for the checks after sampling and leaves the output untouched.
int seeing_transform(const VAVErePadFrame *frame, VAVErePadOutput *, const ModPadTransform *, u32) {
    g_seen = *frame;
    return 0;
}

TEST_F(PlayerDevicesTest, ATransformSeesTriggersAndTheRealSticksOfADigitalPad) {
    VirtualPad pad("Test Pad", 0x0001);
    set_player_device(g_players[0], "gamepad", 2);
    ASSERT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);  // a fixed digital pad
    refresh();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    const ModPadTransform record{MOD_PAD_TRANSFORM_SIZE, 0x1, 0, 0, seeing_transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &record), 1);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0xFFFFFFFFu);
    EXPECT_EQ(g_seen.type, 0u);
    EXPECT_EQ(g_seen.extras_flags, 7u) << "gamepad with both trigger axes";
    EXPECT_EQ(g_seen.right_trigger, 255u);
    EXPECT_EQ(g_seen.left_trigger, 0u);
    EXPECT_EQ(g_seen.lx, 0xFFu) << "the host's analog view of a digital pad";
    u8 sticks[4] = {};
    sio_get_pad_sticks(0, sticks);
    // Active low: a clear bit means pressed.
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0x0200, 0) << "R2 from the trigger";
    EXPECT_EQ(sticks[0], 0x80) << "the guest's digital pad keeps centred sticks";
    psx_mod_set_pad_transform(0, nullptr);
}

}  // namespace
