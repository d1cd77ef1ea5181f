// Players' sources and pad types, and the capture state machine with the
// PlayStation's map-all walk.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"

namespace {

// Sets by hand the few fields these tests need, without launcher_model_init, so there is no host,
// game record or file behind the model. Everything else is zero from make_unique.
std::unique_ptr<LauncherModel> psx_model() {
    auto m = std::make_unique<LauncherModel>();
    m->system = &kSystemProfilePsx;
    m->input_source_offered = 1;
    m->pad_mode_offered = 1;
    m->direct_shortcut_index = -1;
    return m;
}

// The PlayStation profile without its pad-mode list: modes 1 analog, 2 D-pad.
LauncherSystemProfile two_mode_profile() {
    // Works on a copy, so the shared profile stays as it is. The model keeps only a pointer to its
    // system, so the caller must hold the returned profile for as long as the model uses it.
    LauncherSystemProfile p = kSystemProfilePsx;
    p.pad_modes = nullptr;
    p.pad_mode_count = 0;
    return p;
}

TEST(LauncherModelPlayers, SourcesPadModesAndLabels) {
    const LauncherSystemProfile plain = two_mode_profile();
    auto m = psx_model();
    m->system = &plain;

    // Ports 1 and 2 only: player 5 is port 2.
    m->settings.input_source[1] = 2;
    m->settings.pad_mode[1] = 1;
    m->settings.pad_mode[4] = 1;
    // Index 4 is player 5, whose setting lands in element 1, while element 4 keeps its old value.
    // Without a mode list the mode is clamped to 1 and 2, so -3 gives 1 and 9 gives 2.
    launcher_model_set_pad_mode(m.get(), 4, 2);
    EXPECT_EQ(m->settings.pad_mode[1], 2);
    EXPECT_EQ(m->settings.pad_mode[4], 1);
    launcher_model_set_pad_mode(m.get(), 1, -3);
    EXPECT_EQ(m->settings.pad_mode[1], 1);
    launcher_model_set_pad_mode(m.get(), 1, 9);
    EXPECT_EQ(m->settings.pad_mode[1], 2);
    m->settings.input_source[0] = 1;
    m->settings.pad_mode[0] = 2;
    launcher_model_set_pad_mode(m.get(), 0, 1);  // a keyboard has no sticks
    EXPECT_EQ(m->settings.pad_mode[0], 2);

    // The source cycle sets the pad type without a mode list.
    m->settings.input_source[3] = 0;
    // The cycle runs none, keyboard, gamepad and back to none. The keyboard step sets D-pad mode,
    // as keys can't move sticks, and the gamepad step sets analog.
    EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 3), 1);
    EXPECT_EQ(m->settings.pad_mode[3], 2);
    EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 3), 2);
    EXPECT_EQ(m->settings.pad_mode[3], 1);
    EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 3), 0);

    launcher_model_set_source(m.get(), 2, 2, 7, nullptr, nullptr);
    EXPECT_STREQ(m->player_pad_name[2], "Gamepad");
    EXPECT_EQ(m->player_pad_instance[2], 7);
    // The slot is stored as the pad instance plus one, so 7 becomes 8 and 0 is left to mean no
    // pad.
    EXPECT_EQ(m->settings.player_pad_slot[2], 8);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "Gamepad");
    launcher_model_set_source(m.get(), 2, 2, 7, "Gamepad", "03000000aabbccdd");
    // A pad named just "Gamepad" tells the player nothing, so the label shows its identifier
    // instead.
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "03000000aabbccdd");
    const std::string long_name(80, 'n');
    launcher_model_set_source(m.get(), 2, 2, 7, long_name.c_str(), std::string(50, 'g').c_str());
    // Overlong texts are cut and still terminated: 80 characters to 63 for the name, 50 to 39 for
    // the identifier.
    EXPECT_EQ(std::strlen(m->player_pad_name[2]), 63u);
    EXPECT_EQ(std::strlen(m->settings.pad_device[2]), 39u);
    launcher_model_set_source(m.get(), 2, 5, 7, "Pad", "id");  // above 2: a gamepad without a pad
    EXPECT_EQ(m->settings.input_source[2], 2);
    EXPECT_EQ(m->player_pad_name[2][0], '\0');
    EXPECT_EQ(m->settings.player_pad_slot[2], 0);
    // Below the range means no source, while the 5 above was taken as a gamepad.
    launcher_model_set_source(m.get(), 2, -1);
    EXPECT_EQ(m->settings.input_source[2], 0);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "None");

    // The mouse belongs to player 1, who becomes a keyboard player.
    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", "guid");
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.mouse_source, 0) << "not offered";
    m->mouse_source_offered = 1;
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.input_source[0], 1);
    EXPECT_EQ(m->settings.pad_device[0][0], '\0');
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    // Turning the mouse off leaves the player on the keyboard and doesn't bring the gamepad back.
    launcher_model_set_mouse_source(m.get(), 0);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");

    // The PlayStation list has one mode; anything else changes nothing.
    auto psx = psx_model();
    psx->settings.pad_mode[0] = 1;
    // With a mode list an unknown mode is refused, not clamped as it is for the profile without
    // one.
    launcher_model_set_pad_mode(psx.get(), 0, 2);
    EXPECT_EQ(psx->settings.pad_mode[0], 1);
    EXPECT_EQ(launcher_model_active_button_count(psx.get(), 0), 24);
    psx->settings.pad_mode[0] = 7;  // no entry: the profile's count
    EXPECT_EQ(launcher_model_active_button_count(psx.get(), 0), 24);
    // Without a model the count falls back to 12.
    EXPECT_EQ(launcher_model_active_button_count(nullptr, 0), 12);
}

TEST(LauncherModelPlayers, RangesOfTheNumericOptions) {
    auto m = psx_model();
    // Both arguments are clamped: player 9 becomes the last index, 7, and 140 percent becomes 100.
    launcher_model_set_deadzone(m.get(), 9, 140);
    EXPECT_EQ(m->settings.deadzone_pct[7], 100);
    // 100 - 130 would be -30, which stops at 0.
    launcher_model_deadzone_delta(m.get(), 7, -130);
    EXPECT_EQ(m->settings.deadzone_pct[7], 0);
    // The two calls show the ends of the range, 0.01 and 0.5.
    launcher_model_set_mouse_sensitivity(m.get(), 0.001f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
    launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
    launcher_model_toggle_mouse_invert_y(m.get());
    EXPECT_EQ(m->settings.mouse_invert_y, 1);
    launcher_model_set_mouse_bind(m.get(), 1, -8);
    // A negative binding is stored as -1, whatever its value.
    EXPECT_EQ(m->settings.mouse_binding[1], -1);
    launcher_model_set_mouse_bind(m.get(), 3, 5);  // only three buttons
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f) << "no gyro offered";
    m->gyro_offered = 1;
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
}

TEST(LauncherModelPlayers, CapturesStartOnlyForButtonsTheConsoleHas) {
    auto m = psx_model();
    // The console has 24 buttons, numbered 0 to 23, so 24 is the first index refused.
    launcher_model_begin_capture(m.get(), 24);
    EXPECT_FALSE(m->capturing);
    launcher_model_begin_pad_capture(m.get(), 24);
    EXPECT_FALSE(m->capturing);
    // Left running on purpose: the button capture started next must end it, or one key press would
    // serve two captures.
    launcher_model_begin_hk_capture(m.get(), 3);
    launcher_model_begin_capture_slot(m.get(), 23, 1);
    EXPECT_TRUE(m->capturing);
    EXPECT_FALSE(m->hotkey_capture);
    EXPECT_EQ(m->capture_index, 23);
    EXPECT_EQ(m->capture_slot, 1);
    EXPECT_TRUE(m->capture_mouse);
    EXPECT_EQ(m->capture_pad, 0);
    launcher_model_begin_pad_capture(m.get(), 30);  // out of range: the running capture takes pad buttons
    EXPECT_EQ(m->capture_pad, 1);
    EXPECT_EQ(m->capture_index, 23);

    // Delivered codes go to the config player's button while the capture runs.
    m->config_player = 2;
    launcher_model_set_captured_key(m.get(), 44);  // a pad capture takes no key
    EXPECT_EQ(m->settings.player_key_binds[2][23], 0);
    launcher_model_set_captured_pad(m.get(), 12);
    EXPECT_EQ(m->settings.player_pad_binds[2][23], 12);
    launcher_model_cancel_capture(m.get());
    // A code that arrives after the cancel is dropped, so the earlier 12 stays.
    launcher_model_set_captured_pad(m.get(), 13);
    EXPECT_EQ(m->settings.player_pad_binds[2][23], 12);

    // Assist chords go to the shortcut tables.
    m->host_shortcut_count = 2;
    // Two shortcuts make 0 and 1 the valid indexes, so 2 starts nothing.
    launcher_model_begin_assist_capture(m.get(), 2, 0);
    EXPECT_FALSE(m->capturing);
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    launcher_model_set_captured_key(m.get(), 30);
    EXPECT_EQ(m->settings.shortcut_key_binds[1], 30);
    EXPECT_EQ(m->settings.player_key_binds[2][1], 0);

    // Camera and hotkey captures leave a button capture, not each other's cancel.
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_FALSE(m->capturing);
    EXPECT_TRUE(m->camera_capture);
    // The general cancel ends button captures only. A camera capture needs its own cancel, which
    // follows.
    launcher_model_cancel_capture(m.get());
    EXPECT_TRUE(m->camera_capture);
    launcher_model_cancel_camera_capture(m.get());
    EXPECT_FALSE(m->camera_capture);
    // One past the last camera control, 11, so no capture starts.
    launcher_model_begin_camera_capture(m.get(), 12);
    EXPECT_FALSE(m->camera_capture);
}

TEST(LauncherModelPlayers, MapAllWalksTheFixedOrderAndEndsAfterTheLastStep) {
    auto m = psx_model();
    m->config_player = 0;
    // The player's source decides what the walk records: keys here, pad buttons further down.
    m->settings.input_source[0] = 1;
    launcher_model_begin_map_all(m.get());
    std::vector<int> visited;
    int steps = 0;
    // The limit of 30 is above the 24 expected steps, so a walk that never ends fails the count
    // instead of hanging the test.
    while (m->map_all && steps < 30) {
        ASSERT_TRUE(m->capturing);
        EXPECT_EQ(m->capture_pad, 0);
        EXPECT_EQ(m->map_all_pad, 0);
        visited.push_back(m->capture_index);
        // No code was delivered, so the walk moves on whether or not a button was bound.
        launcher_model_map_all_advance(m.get());
        ++steps;
    }
    EXPECT_EQ(steps, 24);
    // Compared with the shared order table first and then with a literal copy, so a change to the
    // table itself also fails the test.
    EXPECT_EQ(visited, std::vector<int>(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24));
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15,
                                          12, 13}));
    EXPECT_FALSE(m->capturing);
    EXPECT_EQ(m->map_all_step, 0);

    // A gamepad player records pad buttons and waits for rest between steps.
    launcher_model_set_source(m.get(), 0, 2, 4, "Pad", "guid");
    launcher_model_begin_map_all(m.get());
    EXPECT_EQ(m->capture_pad, 1);
    // Zero on the first step, then 1 after each advance: the pad must come to rest before the next
    // button, or one held press would fill several steps.
    EXPECT_EQ(m->map_all_pad, 0);
    launcher_model_map_all_advance(m.get());
    EXPECT_EQ(m->capture_index, 1);
    EXPECT_EQ(m->map_all_pad, 1);
    EXPECT_EQ(m->capture_pad, 1);
    // Cancelling one step ends the whole walk.
    launcher_model_cancel_capture(m.get());
    EXPECT_FALSE(m->map_all);

    // Only the PlayStation has the walk.
    m->system = &kSystemProfileSnes;
    launcher_model_begin_map_all(m.get());
    EXPECT_FALSE(m->map_all);
    EXPECT_FALSE(m->capturing);
}

TEST(LauncherModelPlayers, AssistPadCodesAndResets) {
    auto m = psx_model();
    m->direct_shortcut_index = 2;
    // An ordinary column gives the button plus one, so button 3 gives 4. The column named by
    // direct_shortcut_index gives codes that fit 1000 + (1 << button): button 3 gives 1008 and
    // button 0 gives 1001. Buttons out of range, such as 32 and 40, give 0.
    const struct {
        int column, button, code;
    } cases[] = {{2, 3, 1008}, {1, 3, 4}, {2, 40, 0}, {0, 32, 0}, {0, 0, 1}, {2, 0, 1001}};
    for (const auto &c : cases)
        EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), c.column, c.button), c.code)
            << c.column << " " << c.button;

    m->shortcut_key_defaults[0] = 58;
    m->settings.shortcut_key_binds[0] = 4;
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.shortcut_key_binds[0], 58);

    m->defaults.player_key_binds[1][5] = 77;
    m->defaults.player_pad_binds[1][5] = 6;
    // Without host_keeps_binds the call changes nothing, so the binding keeps its zero and not the
    // 77 from the defaults.
    launcher_model_reset_player_bindings(m.get(), 1);
    EXPECT_EQ(m->settings.player_key_binds[1][5], 0) << "the host keeps no binds";
    // With both flags set, the same call copies the key and pad defaults for this player.
    m->host_keeps_binds = 1;
    m->has_defaults = 1;
    launcher_model_reset_player_bindings(m.get(), 1);
    EXPECT_EQ(m->settings.player_key_binds[1][5], 77);
    EXPECT_EQ(m->settings.player_pad_binds[1][5], 6);
}

TEST(LauncherModelPlayers, HotkeyNamesAndRelayTexts) {
    EXPECT_STREQ(launcher_hotkey_name(0), "Fullscreen");
    EXPECT_STREQ(launcher_hotkey_name(19), "Quick load");
    // Index 19 is the last hotkey. Anything outside 0 to 19 gives a question mark and not a null
    // pointer.
    EXPECT_STREQ(launcher_hotkey_name(20), "?");
    EXPECT_STREQ(launcher_hotkey_name(-1), "?");
    // Each row gives an error code, the unreached flag and the expected beginning of the text.
    // Only relay_unavailable is listed with both flag values, as its second sentence depends on
    // the flag. The bare code "relay" must not be taken for a longer one that starts with it.
    const struct {
        const char *code;
        bool unreached;
        const char *starts;  // null: no text
    } cases[] = {
        {"ice_not_connected", false, "Couldn't start: not every player has a connection to the host yet."},
        {"host_relay_unproven", false, "Couldn't start through the host: a guest hasn't proven"},
        {"host_relay_spectators", true, "A match carried by the host can't include spectators."},
        {"relay_unavailable", true, "Couldn't start through the host. A guest has no connection to you yet."},
        {"relay_unavailable", false, "Couldn't start through the host. A guest can't reach your port"},
        {"relay", false, nullptr},
        {"", false, nullptr},
        {nullptr, true, nullptr},
    };
    for (const auto &c : cases) {
        const char *text = launcher_model_relay_error_text(c.code, c.unreached);
        if (!c.starts) {
            EXPECT_EQ(text, nullptr) << (c.code ? c.code : "(null)");
        } else {
            // ASSERT stops the test here, since building a std::string from a null pointer on the
            // next line would be undefined.
            ASSERT_NE(text, nullptr) << c.code;
            // rfind with position 0 looks only at the start of the text, so this is a check for
            // the prefix.
            EXPECT_EQ(std::string(text).rfind(c.starts, 0), 0u) << text;
        }
    }
    // The table compares only beginnings, so one text is checked here to its last word.
    EXPECT_STREQ(launcher_model_relay_error_text("relay_unavailable", false),
                 "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                 "Check port forwarding/UPnP and remove any spectators.");
}

}  // namespace
