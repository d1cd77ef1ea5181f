// Binding capture from SDL events, the labels of captured pad codes, and a
// virtual pad's button captured in the launcher reaching the game runtime's
// pad word.
#include "launcher_bind_capture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "input_config.h"
#include "launcher_binds.h"
#include "launcher_imgui.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "launcher_test_util.h"
#include "pad_sampling.h"
#include "psx_pad_binds.h"
#include "sio.h"
#include "sio_pad.h"
#include "sdl_virtual_pad.h"

namespace launcher_bind_capture_test {
namespace {

namespace fs = std::filesystem;

// The same id string goes to the model as the player's pad device, next to the numeric instance id
// that events carry.
const char *const kGuid = "03000000de280000ff11000001000000";
constexpr int kPad = 5;  // the instance id the player's pad has

// Each fixture owns a new model and its own scratch directory. The system profile and the player's
// pad are put in the model before the binding files are loaded. Source 2 means a pad, and player
// index 0 is the one the tests call player 1.
struct Capture {
    fs::path dir;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    explicit Capture(const std::string &name) : dir(launcher_test::scratch(name)) {
        model->system = &kSystemProfilePsx;
        model->player_count = 2;
        launcher_model_set_source(model.get(), 0, 2, kPad, "Test Pad", kGuid);
        launcher_binds_load(model.get(), (dir / "config.ini").string().c_str(),
                            (dir / "keybinds.ini").string().c_str());
    }
};

// The modifier state travels inside the event, so a chord can be fed without a real keyboard. For
// Ctrl+K the K event itself must carry SDL_KMOD_LCTRL.
SDL_Event key(SDL_Scancode scancode, SDL_Keycode keycode, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = scancode;
    e.key.key = keycode;
    e.key.mod = mod;
    e.key.down = true;
    e.key.repeat = repeat;
    return e;
}

// The event type and the down flag are both set from the same argument so that they agree. Passing
// another instance id turns this into a press on somebody else's pad.
SDL_Event button(int b, uint32_t which = kPad, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.which = which;
    e.gbutton.button = Uint8(b);
    e.gbutton.down = down;
    return e;
}

// The value is narrowed to 16 bits, so callers stay within -32768 to 32767. The sign picks the
// direction: a negative Y is up, a positive Y is down.
SDL_Event axis(int a, int value, uint32_t which = kPad) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.which = which;
    e.gaxis.axis = Uint8(a);
    e.gaxis.value = Sint16(value);
    return e;
}

// The number is SDL's own mouse button number, which starts at 1 for the left button; 3 is the
// right one.
SDL_Event mouse(int b) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = Uint8(b);
    e.button.down = true;
    return e;
}

// Chooses which capture a case begins, and with it the label table that is read afterwards.
enum Start { kKey, kPadButton, kHotkey };

// Two results are checked per case: whether the capture is still running and what the label now
// says. Both are needed, because an ignored event and an Escape leave the same label but differ in
// the first. The stick cases put the threshold between 15,000 and 25,000.
TEST(BindCapture, EventsBindOnlyWhatTheRunningCaptureTakes) {
    const struct Case {
        const char *what;
        Start start;
        // The row in the table that the start kind selects: 0 is Up, 6 is Cross, 16 and 19 are
        // left stick directions, and for hotkeys 1 is the one labelled Ctrl+R by default.
        int index;
        std::vector<SDL_Event> events;
        // True where the events were swallowed without binding, such as a lone Ctrl, which has to
        // wait for the key it modifies.
        bool still_capturing;
        const char *label;  // the captured binding's label afterwards
    } cases[] = {
        {"Backspace clears Cross", kKey, 6, {key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)}, false, "(unbound)"},
        {"Escape keeps Cross", kKey, 6, {key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)}, false, "Z"},
        {"a key", kKey, 6, {key(SDL_SCANCODE_J, SDLK_J)}, false, "J"},
        {"mouse button 3", kKey, 6, {mouse(3)}, false, "Mouse3"},
        {"mouse button 6", kKey, 6, {mouse(6)}, true, "Z"},
        {"a key on a pad capture", kPadButton, 6, {key(SDL_SCANCODE_J, SDLK_J)}, true, "a"},
        {"stick at 15,000", kPadButton, 16, {axis(SDL_GAMEPAD_AXIS_LEFTY, 15000)}, true, "lefty-"},
        {"stick at 25,000", kPadButton, 16, {axis(SDL_GAMEPAD_AXIS_LEFTY, 25000)}, false, "lefty+"},
        {"stick at -25,000", kPadButton, 19, {axis(SDL_GAMEPAD_AXIS_LEFTX, -25000)}, false, "leftx-"},
        {"Up ignores others",
         kPadButton,
         0,
         {button(SDL_GAMEPAD_BUTTON_SOUTH), button(SDL_GAMEPAD_BUTTON_DPAD_DOWN), axis(SDL_GAMEPAD_AXIS_LEFTY, -30000),
          axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 30000)},
         true,
         "dpup"},
        {"Up takes d-pad up", kPadButton, 0, {button(SDL_GAMEPAD_BUTTON_DPAD_UP)}, false, "dpup"},
        {"Cross ignores d-pad and sticks",
         kPadButton,
         6,
         {button(SDL_GAMEPAD_BUTTON_DPAD_UP), axis(SDL_GAMEPAD_AXIS_RIGHTX, 30000)},
         true,
         "a"},
        {"Cross takes a trigger", kPadButton, 6, {axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 30000)}, false, "righttrigger+"},
        {"Cross takes East", kPadButton, 6, {button(SDL_GAMEPAD_BUTTON_EAST)}, false, "b"},
        {"another pad", kPadButton, 6, {button(SDL_GAMEPAD_BUTTON_EAST, 99)}, true, "a"},
        {"button up", kPadButton, 6, {button(SDL_GAMEPAD_BUTTON_EAST, kPad, false)}, true, "a"},
        {"Backspace clears a pad input", kPadButton, 6, {key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)}, false, "a"},
        {"Ctrl alone", kHotkey, 1, {key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, SDL_KMOD_LCTRL)}, true, "Ctrl+R"},
        {"Ctrl then K",
         kHotkey,
         1,
         {key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, SDL_KMOD_LCTRL), key(SDL_SCANCODE_K, SDLK_K, SDL_KMOD_LCTRL)},
         false,
         "Ctrl+K"},
        {"hotkey Backspace", kHotkey, 1, {key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)}, false, "(unbound)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Capture cap("capture");
        LauncherModel *m = cap.model.get();
        // Cross gets a known key in its first slot, so that "kept" (Z), "cleared" (unbound) and
        // "replaced" (J) give three different labels. The player argument counts from 1, while the
        // label arrays count from 0.
        launcher_binds_set_button_slot(m, 1, 6, 0, SDL_SCANCODE_Z);
        switch (c.start) {
        case kKey: launcher_model_begin_capture(m, c.index); break;
        case kPadButton: launcher_model_begin_pad_capture(m, c.index); break;
        case kHotkey: launcher_model_begin_hk_capture(m, c.index); break;
        }
        // A running capture reports an event as taken even when it binds nothing, so foreign pads
        // and button releases also return true here. Where a case has several events, only the
        // last one can end the capture.
        for (const SDL_Event &e : c.events) EXPECT_TRUE(try_capture(m, e));
        // Hotkey captures have a flag of their own, so both flags must be clear before the capture
        // counts as finished.
        EXPECT_EQ(bool(m->capturing || m->hotkey_capture), c.still_capturing);
        const char *label = c.start == kKey        ? m->key_label[0][c.index]
                            : c.start == kHotkey ? m->hotkey_label[c.index]
                                                 : m->pad_label[0][c.index];
        // A cleared pad input falls back to the base mapping's source.
        EXPECT_STREQ(label, c.label);
    }
}

// The return value tells the caller whether the event was used up. Without a capture, or without a
// model, it must be false so that the event can go on to the rest of the window.
TEST(BindCapture, NothingIsTakenWithoutACaptureAndEverythingWithOne) {
    Capture cap("capture_idle");
    LauncherModel *m = cap.model.get();
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    EXPECT_FALSE(try_capture(m, key(SDL_SCANCODE_J, SDLK_J)));
    EXPECT_FALSE(try_capture(m, motion));
    EXPECT_FALSE(try_capture(nullptr, motion));
    launcher_model_begin_camera_capture(m, 2);
    // Mouse motion cannot become a binding, yet it is swallowed while the camera capture runs. The
    // Escape that follows is what ends that capture.
    EXPECT_TRUE(try_capture(m, motion));
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)));
    EXPECT_FALSE(m->camera_capture);

    // Map-all moves on after each captured key and ignores repeats.
    launcher_model_set_source(m, 0, 1);
    // The fixture put player 1 on a pad, so the source was switched to 1 first; the steps below
    // then take keys instead of pad inputs.
    launcher_model_begin_map_all(m);
    // A held key sends repeats. If those counted, holding J for a moment would fill the following
    // rows with J as well.
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_J, SDLK_J, SDL_KMOD_NONE, true)));
    EXPECT_EQ(m->map_all_step, 0);
    // A fresh press binds row 0 and moves both the step and the capture index to 1, ready for the
    // next row.
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_J, SDLK_J)));
    EXPECT_EQ(m->map_all_step, 1);
    EXPECT_EQ(m->capture_index, 1);
    EXPECT_STREQ(m->key_label[0][0], "J");
}

// With the host keeping the binds, captured codes end up in the settings arrays, which are checked
// here as raw numbers.
TEST(BindCapture, RoutedCapturesHandTheCodesToTheGame) {
    Capture cap("capture_routed");
    LauncherModel *m = cap.model.get();
    m->system = &kSystemProfileGenesis;
    m->host_keeps_binds = 1;
    m->host_shortcut_count = 2;
    // Marks shortcut 1 as the one that stores chord codes; shortcut 0 keeps plain button codes, as
    // the last lines of this test show.
    m->direct_shortcut_index = 1;
    launcher_model_set_source(m, 0, 2, kPad, "Pad", kGuid);
    launcher_model_begin_pad_capture(m, 4);
    EXPECT_TRUE(try_capture(m, button(SDL_GAMEPAD_BUTTON_WEST)));
    // Buttons are stored one higher than SDL numbers them, which leaves 0 free for "unbound". West
    // is 2, so the code is 3.
    EXPECT_EQ(m->settings.player_pad_binds[0][4], SDL_GAMEPAD_BUTTON_WEST + 1);
    launcher_model_begin_pad_capture(m, 5);
    EXPECT_TRUE(try_capture(m, axis(SDL_GAMEPAD_AXIS_RIGHTY, -20000)));
    // Axis codes start at 100 with two per axis, negative first. Right Y is axis 3, so up gives
    // 106 and down would give 107.
    EXPECT_EQ(m->settings.player_pad_binds[0][5], 100 + 2 * SDL_GAMEPAD_AXIS_RIGHTY);
    launcher_model_begin_capture(m, 3);
    EXPECT_TRUE(try_capture(m, key(SDL_SCANCODE_Q, SDLK_Q)));
    // Keys need no offset: the SDL scancode is stored as it is.
    EXPECT_EQ(m->settings.player_key_binds[0][3], SDL_SCANCODE_Q);

    // A shortcut on the direct column takes a chord code for one button; the
    // Select button alone waits for a second one.
    launcher_model_begin_assist_capture(m, 1, 1);
    EXPECT_TRUE(try_capture(m, button(SDL_GAMEPAD_BUTTON_BACK)));
    EXPECT_TRUE(m->capturing);
    EXPECT_TRUE(try_capture(m, button(SDL_GAMEPAD_BUTTON_NORTH)));
    // A chord code is 1000 plus one bit per button. North is button 3, so the result is 1000 + 8 =
    // 1008; the Select press sent before it adds no bit here.
    EXPECT_EQ(m->settings.shortcut_pad_binds[1], 1000 + (1 << SDL_GAMEPAD_BUTTON_NORTH));
    EXPECT_FALSE(m->capturing);
    launcher_model_begin_assist_capture(m, 0, 1);
    EXPECT_TRUE(try_capture(m, button(SDL_GAMEPAD_BUTTON_NORTH)));
    // The same button on the other shortcut gives the plain code 3 + 1 = 4.
    EXPECT_EQ(m->settings.shortcut_pad_binds[0], SDL_GAMEPAD_BUTTON_NORTH + 1);
}

// The ranges are told apart by size: zero and below is unbound, then button + 1, then axes from
// 100, then chords from 1000. For 1005 the mask is 5, bits 0 and 2, hence "a + x". Chord names
// come out in rising bit order.
TEST(BindCapture, PadCodeLabels) {
    const struct {
        int code;
        const char *label;
    } cases[] = {
        {0, "(unbound)"},
        {-4, "(unbound)"},
        {1, "a"},
        {SDL_GAMEPAD_BUTTON_BACK + 1, "select"},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK + 1, "l3"},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER + 1, "r1"},
        {100 + 2 * SDL_GAMEPAD_AXIS_LEFTY + 1, "lefty+"},
        {100 + 2 * SDL_GAMEPAD_AXIS_RIGHTX, "rightx-"},
        {1005, "a + x"},
        {1000 + (1 << SDL_GAMEPAD_BUTTON_BACK) + (1 << SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), "select + l1"},
    };
    for (const auto &c : cases) {
        char out[96];
        settings_pad_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.label) << c.code;
    }
    // A button number without a name gets a generic word instead of an empty label.
    EXPECT_STREQ(settings_pad_button_label(200), "button");
}

// A virtual pad: the launcher sees it, captures its East button for Cross and
// prepares the launch; the runtime then presses Cross for it.
TEST(BindCapture, AVirtualPadsCapturedButtonReachesTheRuntimesPadWord) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    const SDL_JoystickID id = vx_attach_virtual_gamepad("Capture Pad", 0x0078);
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Joystick *handle = SDL_OpenJoystick(id);
    // SDL only applies a virtual button's new state at the next joystick update, so setting and
    // updating belong together; the update is also what queues the button event.
    const auto press = [&](bool down) {
        SDL_SetJoystickVirtualButton(handle, SDL_GAMEPAD_BUTTON_EAST, down);
        SDL_UpdateJoysticks();
    };

    const fs::path dir = launcher_test::scratch("capture_runtime");
    auto model = std::make_unique<LauncherModel>();
    model->system = &kSystemProfilePsx;
    model->player_count = 1;
    model->settings.input_source[0] = 2;
    launcher_binds_load(model.get(), (dir / "config.ini").string().c_str(), (dir / "keybinds.ini").string().c_str());
    testing::internal::CaptureStderr();
    SDL_UpdateJoysticks();
    g_pad_count = launcher_input_poll(g_pads, 8, 0);
    testing::internal::GetCapturedStderr();
    // Player 1 is meant to get the virtual pad, so the test needs it to be the one pad found.
    ASSERT_EQ(g_pad_count, 1);
    // The model asks for a pad but names none. The sync gives player 1 the connected one, filling
    // in both its id string and its instance.
    launcher_binds_sync_psx_pad_sources(model.get(), g_pads, g_pad_count);
    const std::string guid = model->settings.pad_device[0];
    ASSERT_EQ(guid, g_pads[0].guid);
    EXPECT_EQ(model->player_pad_instance[0], int(id));

    launcher_model_begin_pad_capture(model.get(), 6);
    SDL_Event e;
    while (SDL_PollEvent(&e)) try_capture(model.get(), e);  // the pad's arrival
    ASSERT_TRUE(model->capturing);
    press(true);
    bool taken = false;
    while (SDL_PollEvent(&e)) taken = try_capture(model.get(), e) || taken;
    // Released before the runtime starts, so that its first sample sees an idle pad.
    press(false);
    EXPECT_TRUE(taken);
    EXPECT_FALSE(model->capturing);
    EXPECT_STREQ(model->pad_label[0][6], "b");
    launcher_binds_prepare_psx_launch(model.get(), g_pads, g_pad_count);
    launcher_input_shutdown();

    // Stands in for the keyboard with no key held, so only the pad can change the result. The
    // runtime keeps the pointer until it is set to null further down, so the array has to live
    // until then.
    std::array<bool, 512> keys{};
    pad_key_state_set(keys.data());
    pad_sampling_set_host_hooks(nullptr);
    testing::internal::CaptureStdout();
    // The path plays the program's own location; the configuration is looked up in the scratch
    // directory the launcher just wrote to.
    load_input_config((dir / "vexilcast").string().c_str());
    close_players();
    player_input_reset_records();
    pad_sampling_session_reset();
    sio_init();
    set_player_device(g_players[0], guid.c_str(), 1);
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_players[0].instance, int(id));
    sample_pad_into_sio(0xFFFFFFFFu);
    // The pad word is active low: a set bit is a released button, so 0xFFFF means nothing is
    // pressed.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    press(true);
    sample_pad_into_sio(0xFFFFFFFFu);
    // Cross now answers East; Circle keeps East from the default layout.
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0x4000, 0) << std::hex << sio_get_pad_buttons_slot(0);
    // Teardown runs from the users to the device: the runtime's players first, then the test's
    // handle, then the virtual pad, and SDL last.
    press(false);
    close_players();
    pad_key_state_set(nullptr);
    SDL_CloseJoystick(handle);
    SDL_DetachVirtualJoystick(id);
    SDL_Quit();
}

}  // namespace
}  // namespace launcher_bind_capture_test
