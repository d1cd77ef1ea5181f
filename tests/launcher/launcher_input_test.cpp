// The launcher's gamepad table against SDL's virtual gamepads.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher_input.h"

namespace {

// Puts SDL's virtual gamepads under the launcher's pad table. Tests attach pads, change their
// buttons and axes through the returned handles, and then poll; `ids` and `handles` run in step,
// so a test that removes a pad itself must erase its entry from both.
class Pads : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError(); }
    void TearDown() override {
        // The launcher gives up its own open pads first, then the test's handles are closed, the
        // devices detached and SDL shut down, so nothing is closed after what it depends on has
        // gone.
        launcher_input_shutdown();
        for (SDL_Joystick *j : handles) SDL_CloseJoystick(j);
        for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
        SDL_Quit();
    }
    // A virtual gamepad with a gyroscope; its handle sets buttons and axes.
    SDL_Joystick *attach(const char *name) {
        static const SDL_VirtualJoystickSensorDesc gyro[] = {{SDL_SENSOR_GYRO, 100.0f}};
        SDL_VirtualJoystickDesc desc;
        // This clears the whole structure and sets its version, so it has to come before the
        // fields are filled in.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        // With the full set of axes and buttons, the tests can use SDL's gamepad constants
        // directly as joystick indices.
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.nsensors = 1;
        desc.sensors = gyro;
        desc.name = name;
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        ids.push_back(id);
        SDL_Joystick *handle = SDL_OpenJoystick(id);
        handles.push_back(handle);
        return handle;
    }
    // The array's size is part of the parameter type, so the 8 passed on always matches it.
    // Joysticks are updated first so that the poll sees what the test has just set.
    int poll(LauncherPadInfo (&pads)[8], bool gyro = false) {
        SDL_UpdateJoysticks();
        return launcher_input_poll(pads, 8, gyro);
    }
    std::vector<SDL_JoystickID> ids;
    std::vector<SDL_Joystick *> handles;
};

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Pads, EightOfNineAreListedAndOpened) {
    // The temporary name lives until the end of the statement, which covers the whole attach call.
    for (int i = 0; i < 9; ++i) attach(("pad " + std::to_string(i)).c_str());
    LauncherPadInfo pads[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(pads), 8);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[launcher] gamepad opened: id="), 8) << err;
    EXPECT_NE(err.find("name=\"pad 0\" guid="), std::string::npos) << err;
    // The pads come in the order they were attached, so the ninth is the one left out. A GUID is
    // 16 bytes, hence 32 hex digits.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pads[i].instance_id, ids[i]);
        EXPECT_EQ(std::string(pads[i].name), "pad " + std::to_string(i));
        EXPECT_EQ(std::strlen(pads[i].guid), 32u);
    }
    // Nothing opens twice on the next poll; fewer records than pads, fewer listed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(pads), 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    LauncherPadInfo two[2];
    EXPECT_EQ(launcher_input_poll(two, 2, 0), 2);
    EXPECT_EQ(launcher_input_poll(two, 0, 0), 0);
}

TEST_F(Pads, UnpluggedPadIsClosedAtTheNextPoll) {
    SDL_Joystick *first = attach("first");
    attach("second");
    LauncherPadInfo pads[8];
    testing::internal::CaptureStderr();
    ASSERT_EQ(poll(pads), 2);
    testing::internal::GetCapturedStderr();
    // A held button gives the pad a mask that is not zero, so the zero after unplugging proves
    // that the pad was dropped.
    SDL_SetJoystickVirtualButton(first, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_UpdateJoysticks();
    // The id is copied because ids[0] names the second pad once the first is erased.
    const uint32_t gone = ids[0];
    EXPECT_EQ(launcher_input_gamepad_button_mask(gone), 1u << SDL_GAMEPAD_BUTTON_SOUTH);
    // The test closes and detaches this pad itself and takes it out of both lists, or TearDown
    // would do so a second time.
    SDL_CloseJoystick(first);
    handles.erase(handles.begin());
    SDL_DetachVirtualJoystick(gone);
    ids.erase(ids.begin());
    ASSERT_EQ(poll(pads), 1);
    EXPECT_EQ(pads[0].instance_id, ids[0]);
    EXPECT_EQ(launcher_input_gamepad_button_mask(gone), 0u);  // closed: no open pad with that id
    // An id with no open pad counts as at rest, although its button was still down when it was
    // unplugged.
    EXPECT_EQ(launcher_input_gamepad_at_rest(gone), 1);
}

// Sticks centred, triggers released (a virtual trigger's joystick range
// starts at -32768).
void centre(SDL_Joystick *pad) {
    // The loop relies on the two triggers being the last axes in SDL's numbering.
    for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; ++a)
        SDL_SetJoystickVirtualAxis(pad, a, a >= SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? -32768 : 0);
}

TEST_F(Pads, RestIsWithinSevenThousandNineHundredNinetyNine) {
    SDL_Joystick *pad = attach("rest");
    LauncherPadInfo pads[8];
    testing::internal::CaptureStderr();
    ASSERT_EQ(poll(pads), 1);
    testing::internal::GetCapturedStderr();
    // Both sticks are tried on either side of the limit and with both signs. The trigger's 8000 is
    // a raw joystick value: its range of -32768 to 32767 is mapped to 0 to 32767, so it reads as
    // about 20384, far from released.
    const struct {
        int axis, value, at_rest;
    } cases[] = {
        {SDL_GAMEPAD_AXIS_LEFTX, 7999, 1},  {SDL_GAMEPAD_AXIS_LEFTX, 8000, 0},   {SDL_GAMEPAD_AXIS_RIGHTY, -7999, 1},
        {SDL_GAMEPAD_AXIS_RIGHTY, -8000, 0}, {SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 8000, 0}, {SDL_GAMEPAD_AXIS_LEFTY, 0, 1},
    };
    for (const auto &c : cases) {
        // Centring before each case keeps the previous axis from deciding the result.
        centre(pad);
        SDL_SetJoystickVirtualAxis(pad, c.axis, Sint16(c.value));
        SDL_UpdateJoysticks();
        EXPECT_EQ(launcher_input_gamepad_at_rest(ids[0]), c.at_rest) << c.axis << " " << c.value;
    }
    // With every axis back at rest, the button alone has to end the rest state. D-pad up is button
    // 11, so the mask is 2048.
    centre(pad);
    SDL_SetJoystickVirtualButton(pad, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
    SDL_UpdateJoysticks();
    EXPECT_EQ(launcher_input_gamepad_at_rest(ids[0]), 0);
    EXPECT_EQ(launcher_input_gamepad_button_mask(ids[0]), 1u << SDL_GAMEPAD_BUTTON_DPAD_UP);
}

TEST_F(Pads, GyroSampleOnlyWhenAskedFor) {
    SDL_Joystick *pad = attach("gyro");
    LauncherPadInfo pads[8];
    testing::internal::CaptureStderr();
    ASSERT_EQ(poll(pads, true), 1);
    testing::internal::GetCapturedStderr();
    // The three rates differ, so the result shows which one is reported: the third, 2.25.
    const float rate[3] = {0.5f, -1.0f, 2.25f};
    SDL_SendJoystickVirtualSensorData(pad, SDL_SENSOR_GYRO, SDL_GetTicksNS(), rate, 3);
    ASSERT_EQ(poll(pads, true), 1);
    EXPECT_EQ(pads[0].gyro_valid, 1);
    EXPECT_FLOAT_EQ(pads[0].gyro, 2.25f);
    // The sample already sent does not linger: a poll that does not ask for the gyro marks it as
    // not valid.
    ASSERT_EQ(poll(pads, false), 1);
    EXPECT_EQ(pads[0].gyro_valid, 0);
}

}  // namespace
