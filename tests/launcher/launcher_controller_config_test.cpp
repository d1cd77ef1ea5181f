// The controller page in the launcher window: its cards, the binding tables
// and their captures from pushed SDL events and SDL virtual gamepads, the
// pad profile dialogs, and the fast-forward controls.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "launcher_binds.h"
#include "launcher_controller_panel.h"
#include "launcher_file_notice.h"
#include "launcher_page_window.h"
#include "launcher_panels.h"
#include "psx_host_offers.h"
#include "psx_binds.h"
#include "sdl_virtual_pad.h"

namespace {

using page_window::Frame;

// Owns one SDL virtual gamepad for the length of a test: the constructor attaches and opens it,
// the destructor takes it away again, so a pad declared as a local is gone before the next test
// begins. Tests use it to act as the player's hands, while the page sees an ordinary SDL pad.
struct VirtualPad {
    SDL_JoystickID id = 0;
    SDL_Joystick *joystick = nullptr;
    explicit VirtualPad(const char *name, Uint16 product, bool gyro = false) {
        id = vx_attach_virtual_gamepad(name, product, gyro);
        // SDL pushes virtual input through an open joystick handle and not through the instance
        // id, so the device is opened right after it is attached and the handle is kept for
        // button() and rate().
        joystick = SDL_OpenJoystick(id);
    }
    ~VirtualPad() {
        // The handle is closed before the device behind it is detached. A pad that failed to open
        // has no handle, and just the detach remains.
        if (joystick) SDL_CloseJoystick(joystick);
        SDL_DetachVirtualJoystick(id);
    }
    void button(SDL_GamepadButton b, bool down) const { SDL_SetJoystickVirtualButton(joystick, b, down); }
    // Sends one gyro reading that turns about z alone, in radians per second, with x and y at
    // rest. It is a single sample, so a test that wants a steady rate calls it each frame.
    void rate(float z) const {
        const float data[3] = {0, 0, z};
        SDL_SendJoystickVirtualSensorData(joystick, SDL_SENSOR_GYRO, SDL_GetTicksNS(), data, 3);
    }
    std::string guid() const {
        // SDL writes a GUID as 32 hex digits and a terminating zero, so 40 bytes hold it whole.
        char text[40] = {};
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
        return text;
    }
};

// The cells of a binding table as the log shows them, row by row: the
// button names before each "[".
std::vector<std::string> cell_names(const std::string &log, const std::vector<std::string> &names) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = log.find("| ", at)) != std::string::npos) {
        // Moves past the separator by two characters only, so the next search can start inside
        // this cell and find the bar that closes it, which also opens the cell after it.
        at += 2;
        const std::size_t open = log.find(" [", at);
        const std::size_t bar = log.find(" |", at);
        // A cell counts as a button cell when its " [" comes before the next " |". In "| Cross [ K
        // ]" the name is "Cross"; a cell of plain text meets the bar first and is passed over, so
        // its text does not run into the bracket of a later cell.
        if (open == std::string::npos || (bar != std::string::npos && bar < open)) continue;
        const std::string name = log.substr(at, open - at);
        // Other widgets may also log a word and a bracket after a bar, so just the names the
        // caller asked for are kept, in the order they appear and with repeats.
        if (std::find(names.begin(), names.end(), name) != names.end()) out.push_back(name);
    }
    return out;
}

std::vector<std::string> psx_names() {
    std::vector<std::string> names;
    for (const LauncherPadButton &b : kPsxPadButtons) names.push_back(b.name);
    return names;
}

// Turns a bind order, which runs down the columns, into the row by row order in which cell_names()
// reads the log. With 3 columns of 8 rows the first row is order[0], order[8], order[16] and the
// second is order[1], order[9], order[17].
std::vector<std::string> expected_grid(const int32_t *order, int columns, int rows, const LauncherPadButton *buttons) {
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) out.push_back(buttons[order[c * rows + r]].name);
    return out;
}

// Fixture for the controller page: player 1's page is in view, both players start on the keyboard,
// and the binds come from the test's own directory. Tests drive it with page(), whose callback
// sees each frame and queues input for later ones, and then check the model, the files and the
// last frame.
class Page : public page_window::PageWindow {
protected:
    void SetUp() override {
        // The base goes first because the lines after it already write through model and build
        // paths from dir.
        PageWindow::SetUp();
        model->view = 2;
        model->config_player = 0;
        // Source 1 is the keyboard and 2 a gamepad. Tests that need a pad change player 1 to 2
        // themselves.
        model->settings.input_source[0] = 1;
        model->settings.input_source[1] = 1;
        load();
    }
    // Reads both ini files into the model. Tests call it again after they change the system
    // profile, reset the model or write an ini, since the labels on the page come from what was
    // loaded.
    void load() {
        launcher_binds_load(model.get(), (dir / "config.ini").string().c_str(),
                            (dir / "keybinds.ini").string().c_str());
    }
    // What the PlayStation host offers, its shortcut card alone on the page.
    void psx_host_shortcuts() {
        LodrenLauncherCGameInfo game{};
        psx_host_offers::fill(game, 2);
        // Initialising the model again replaces what SetUp() chose, so the view is set once more
        // below it, and callers run load() afterwards to get the keys back.
        launcher_model_init(model.get(), nullptr, &game, nullptr);
        model->view = 2;
        model->binding_editor_hidden = 1;
    }
    void page(int frames, const std::function<void(int, const Frame &)> &act = {}) {
        run(frames, 1240, panel_controller_config_draw, act);
    }
    // Frames until player 1 has the pad as its source (the frame loop
    // assigns connected pads on the PlayStation).
    bool pad_assigned(const Frame &) const {
        // All three are needed: the source alone may already be 2 because the test set it, while
        // the device text and a nonzero instance id appear once a real pad has been matched to the
        // player.
        return model->settings.input_source[0] == 2 && model->settings.pad_device[0][0] && model->player_pad_instance[0];
    }
    // From frame at + 5: focuses a dialog's text field, selects all, types
    // the text and confirms it with Enter by frame at + 14.
    static void type_into(int frame, int at, const Frame &now, const char *field, const char *text) {
        ImGuiIO &io = ImGui::GetIO();
        // The five frames before this leave room for the caller's own click, which takes frames at
        // to at + 3, and for the dialog to open. A missing field is reported here with the page
        // text, before the typing goes nowhere.
        if (frame == at + 5) {
            EXPECT_TRUE(now.has(field)) << now.text;
            click(frame, frame, now, field);
        }
        // A click is spread over four frames from its start frame, so the helper is called again
        // with the same start until at + 8.
        if (frame > at + 5 && frame <= at + 8) click(frame, at + 5, now, field);
        // Selecting everything first makes the typed text replace the name already in the field;
        // without it the new text would be added to the old.
        if (frame == at + 10) {
            io.AddKeyEvent(ImGuiMod_Ctrl, true);
            io.AddKeyEvent(ImGuiKey_A, true);
        }
        // The keys are released before the characters are queued, so that the text does not arrive
        // while Ctrl is still down.
        if (frame == at + 11) {
            io.AddKeyEvent(ImGuiKey_A, false);
            io.AddKeyEvent(ImGuiMod_Ctrl, false);
            io.AddInputCharactersUTF8(text);
        }
        if (frame == at + 13) io.AddKeyEvent(ImGuiKey_Enter, true);
        if (frame == at + 14) io.AddKeyEvent(ImGuiKey_Enter, false);
    }
    static void drag_to_end(int frame, int at, const Frame &now, const char *label) {
        ImGuiIO &io = ImGui::GetIO();
        const LauncherUiItem *s = now.item(label);
        ASSERT_NE(s, nullptr) << label;
        const float y = (s->min.y + s->max.y) / 2;
        if (frame == at) io.AddMousePosEvent(s->min.x + 4, y);
        if (frame == at + 1) io.AddMouseButtonEvent(0, true);
        if (frame == at + 2) io.AddMousePosEvent(s->max.x + 40, y);
        if (frame == at + 3) io.AddMouseButtonEvent(0, false);
    }
};

TEST_F(Page, TheDeadZoneSliderWidensAbove50) {
    // Each case is a starting dead zone and the value a press at the right end gives. From 60 the
    // slider reaches 100; from 40 or 0 its range ends at 50, so the same press stops there.
    struct {
        int value, end;
    } cases[] = {{60, 100}, {40, 50}, {0, 50}};
    for (const auto &c : cases) {
        launcher_model_set_deadzone(model.get(), 0, c.value);
        // A press at the slider's right end takes its highest value.
        page(10, [&](int frame, const Frame &now) {
            const LauncherUiItem *s = now.item("##dz");
            ASSERT_NE(s, nullptr);
            // One pixel inside the right edge still hits the slider. The move is queued a frame
            // ahead of the press, so the slider is under the mouse when the button goes down.
            if (frame == 3) ImGui::GetIO().AddMousePosEvent(s->max.x - 1, (s->min.y + s->max.y) / 2);
            if (frame == 4) ImGui::GetIO().AddMouseButtonEvent(0, true);
            if (frame == 6) ImGui::GetIO().AddMouseButtonEvent(0, false);
        });
        EXPECT_EQ(model->settings.deadzone_pct[0], c.end) << c.value;
    }
}

TEST_F(Page, TheKeyboardTableIsEightRowsByThreeInMapAllOrder) {
    page(2);
    // The suffix tells the two key columns apart: ##k0 cells hold the primary key and ##k1 cells
    // the alternate, one of each for the 24 inputs.
    EXPECT_EQ(last.ending("##k0").size(), 24u);
    EXPECT_EQ(last.ending("##k1").size(), 24u);
    EXPECT_EQ(cell_names(last.text, psx_names()), expected_grid(kPsxGamepadBindOrder, 3, 8, kPsxPadButtons)) << last.text;
    EXPECT_TRUE(last.shows("KEYBOARD BINDINGS - PLAYER 1"));
    EXPECT_TRUE(last.child("cfg_src") && last.child("cfg_binds"));
    // With a keyboard source, no mods and no gyro offered, the optional cards must stay off the
    // page.
    EXPECT_FALSE(last.child("cfg_mouse") || last.child("cfg_motion") || last.child("cfg_camera") ||
                 last.child("cfg_zapper") || last.child("cfg_assist_binds"));
}

TEST_F(Page, MapAllWalksTheTwentyFourInputs) {
    std::vector<int> order;
    int prompts = 0;
    page(60, [&](int frame, const Frame &now) {
        if (frame <= 7) return click(frame, 4, now, "Map All Bindings");
        // Acts on even frames only, which gives each key a frame to be captured and the next
        // prompt a frame to be drawn. The 24 keys then take frames 8 to 54, inside the 60 allowed.
        if (!model->capturing || frame % 2) return;
        order.push_back(model->capture_index);
        prompts += now.shows(" \xE2\x80\x94 Map All") && now.shows("Map a key to ");
        // Each step gets a key of its own, A for the first and X for the 24th, so a key that lands
        // on the wrong button shows up in the labels checked below.
        key(SDL_Scancode(SDL_SCANCODE_A + int(order.size()) - 1));
    });
    ASSERT_EQ(order.size(), 24u);
    // The capture order must be the very order the table is laid out in, so Map All moves down one
    // column and then on to the next.
    EXPECT_TRUE(std::equal(order.begin(), order.end(), kPsxGamepadBindOrder));
    EXPECT_EQ(prompts, 24);
    EXPECT_FALSE(model->capturing || model->map_all);
    for (int k = 0; k < 24; ++k) {
        char label[32];
        launcher_binds_key_label(SDL_SCANCODE_A + k, label, sizeof label);
        EXPECT_STREQ(model->key_label[0][kPsxGamepadBindOrder[k]], label) << k;
    }
}

TEST_F(Page, OneKeyOnTwoButtonsIsMarkedAndRightClickClears) {
    // The bind calls count players from 1 while the model's arrays count from 0, so player 1 here
    // is key_label[0] below. The two numbers after it are the button and the slot, 0 for primary
    // and 1 for alternate.
    launcher_binds_set_button_slot(model.get(), 1, 6, 0, SDL_SCANCODE_F7);  // Cross, primary
    launcher_binds_set_button_slot(model.get(), 1, 5, 1, SDL_SCANCODE_F7);  // Circle, alternate
    const std::string f7 = model->key_label[0][6];
    ASSERT_FALSE(f7.empty());
    // Both cells must show the same text, since the rest of the test finds them by that text and
    // tells them apart by suffix alone.
    ASSERT_EQ(f7, model->alt_key_label[0][5]);
    std::string primary_tip, alternate_tip;
    Frame marked;
    page(16, [&](int frame, const Frame &now) {
        if (frame == 1) {
            // The frame is copied before the mouse reaches a cell, so the warning marks are seen
            // without a tooltip on the page.
            marked = now;
            hover(now, f7 + "##k0");
        }
        // A tooltip belongs to a later frame than the hover that causes it, so each one is read
        // two frames after the mouse was moved.
        if (frame == 3) {
            primary_tip = now.text;
            hover(now, f7 + "##k1");
        }
        if (frame == 5) alternate_tip = now.text;
        // The last argument is the mouse button, 1 for the right one. It clears the alternate slot
        // of Circle, after which Cross holds the key alone and its mark must go too.
        if (frame >= 6) click(frame, 6, now, f7 + "##k1", 1);
    });
    EXPECT_TRUE(marked.warn(f7 + "##k0"));
    EXPECT_TRUE(marked.warn(f7 + "##k1"));
    EXPECT_NE(primary_tip.find("Primary bind: " + f7 + "\nAlso bound to: Circle\n"), std::string::npos) << primary_tip;
    EXPECT_NE(alternate_tip.find("Alternate bind: " + f7 + "\nAlso bound to: Cross\n"), std::string::npos)
        << alternate_tip;
    EXPECT_NE(model->alt_key_label[0][5], f7);
    EXPECT_TRUE(last.has("-##k1"));
    EXPECT_EQ(model->key_label[0][6], f7);
    EXPECT_FALSE(last.warn(f7 + "##k0"));
}

// A keybinds.ini the program may not write: the page keeps the key the file
// (which the game reads) holds and says why, and the file is unchanged.
TEST_F(Page, AKeybindsIniThatCannotBeWrittenKeepsTheOldKeyAndSaysWhy) {
    launcher_binds_set_button_slot(model.get(), 1, 6, 0, SDL_SCANCODE_K);  // Cross, primary
    const std::string k = model->key_label[0][6];
    const fs::path ini = dir / "keybinds.ini";
    const std::string kept = launcher_test::read(ini);
    // Makes sure the file really holds the old key before it is locked; otherwise an unchanged
    // file would prove nothing.
    ASSERT_NE(kept.find("cross     = K\n"), std::string::npos) << kept;
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    bool capturing = false;
    page(16, [&](int frame, const Frame &now) {
        if (frame <= 4) click(frame, 1, now, k + "##k0");
        if (frame == 6) {
            // Records that the click did open a capture. Without this, a click that missed would
            // also leave the old key in place and the test would pass for the wrong reason.
            capturing = model->capturing != 0;
            key(SDL_SCANCODE_J);
        }
    });
    ::chmod(ini.c_str(), 0644);
    EXPECT_TRUE(capturing);
    EXPECT_EQ(model->key_label[0][6], k);
    EXPECT_TRUE(last.has(k + "##k0")) << last.text;
    EXPECT_TRUE(last.shows("Not saved: " + ini.string() + ": is read-only (mode 0444)")) << last.text;
    EXPECT_EQ(launcher_test::read(ini), kept);
    EXPECT_EQ(rui_psx_binds_get(ini.string().c_str(), 0, 6), SDL_SCANCODE_K) << "the store keeps what the file holds";
}

TEST_F(Page, SaveProfileShowsItsNoteForTwoAndAHalfSeconds) {
    double clicked = -1, seen_until = -1;
    bool after = true;
    // The frame count is only an upper limit. The note is timed by ImGui's clock, so the callback
    // asks to leave as soon as 2.7 seconds have passed since the click.
    page(2000, [&](int frame, const Frame &now) {
        if (frame <= 7) click(frame, 4, now, "Save Profile");
        if (frame == 7) clicked = ImGui::GetTime();
        if (clicked < 0 || frame <= 7) return;
        const double t = ImGui::GetTime();
        if (now.shows("Input Profile Saved!")) seen_until = t;
        // The variable after starts as true and turns false only here, so a run that ends before
        // 2.7 seconds fails instead of passing unseen.
        if (t > clicked + 2.7) {
            after = now.shows("Input Profile Saved!");
            model->exit_request = 2;
        }
    });
    // The last sighting is taken per frame and the click time is that of frame 7, so the bounds
    // leave some slack around 2.5 seconds: later than 2.2 and earlier than 2.6.
    EXPECT_GT(seen_until, clicked + 2.2);
    EXPECT_LT(seen_until, clicked + 2.6);
    EXPECT_FALSE(after);
}

TEST_F(Page, PlayerTwoHasNeitherMotionNorCamera) {
    struct Feature {
        int enabled, reserved;
    };
    // The provider's callbacks are plain function pointers, so their lambdas can capture nothing
    // and reach this table only because it is static. The values are set on each run of the test,
    // as a static would keep those of an earlier one.
    static Feature features[2];
    features[0] = {1, 0};  // enabled, no camera
    features[1] = {1, 7};
    LodrenLauncherCModProvider mods{};
    mods.feature_count = [](void *) -> int32_t { return 2; };
    mods.feature_get = [](void *, int32_t i, LodrenLauncherCModFeature *f) -> int32_t {
        f->enabled = features[i].enabled;
        f->reserved = features[i].reserved;
        return 1;
    };
    model->mod_provider = &mods;
    model->gyro_offered = 1;
    page(2);
    EXPECT_TRUE(last.child("cfg_motion"));
    EXPECT_TRUE(last.child("cfg_camera"));
    EXPECT_TRUE(last.shows("Toggle Voxel 3D"));
    EXPECT_TRUE(last.shows("No gyro controller detected"));
    model->config_player = 1;
    page(2);
    EXPECT_FALSE(last.child("cfg_motion"));
    EXPECT_FALSE(last.child("cfg_camera"));
    EXPECT_TRUE(last.shows("KEYBOARD BINDINGS - PLAYER 2"));
    model->config_player = 0;
    // Turning off the one feature that has a camera must remove that card and leave the motion
    // card, which depends on the gyro offer and not on the mods.
    features[1].enabled = 0;
    page(2);
    EXPECT_FALSE(last.child("cfg_camera"));
    EXPECT_TRUE(last.child("cfg_motion"));
}

TEST_F(Page, TheGyroMeterReadsAVirtualPadsSensor) {
    model->gyro_offered = 1;
    model->settings.gyro_sensitivity = 1.0f;
    model->settings.input_source[0] = 2;
    VirtualPad gyro("Motion Pad", 0x0201, true);
    std::string shown;
    page(120, [&](int frame, const Frame &now) {
        if (!pad_assigned(now)) return;
        // Sent again on each frame once the pad is player 1's, so the meter has a current reading
        // whenever it is drawn.
        gyro.rate(2.0f);
        if (frame > 10 && now.shows("Sensor +2.00 rad/s")) {
            shown = now.text;
            model->exit_request = 2;
        }
    });
    // Checks the whole line as one string, so the output and the sensor value come from the same
    // frame. At sensitivity 1.0 a rate of +2.00 gives -256; the sign is reversed.
    EXPECT_NE(shown.find("Output -256 / 1536   Sensor +2.00 rad/s"), std::string::npos) << last.text;
    EXPECT_NE(shown.find("Motion Pad"), std::string::npos);
    EXPECT_TRUE(last.has("##gyro_meter"));
}

TEST_F(Page, APadWithoutAGyroSaysSo) {
    model->gyro_offered = 1;
    model->settings.input_source[0] = 2;
    VirtualPad plain("Plain Pad", 0x0202);
    bool said = false;
    page(120, [&](int, const Frame &now) {
        // Waiting for the assignment matters: until then no pad is selected, and the text about
        // the selected controller would say nothing about this one.
        if (pad_assigned(now) && now.shows("Selected controller has no gyro sensor")) {
            said = true;
            model->exit_request = 2;
        }
    });
    EXPECT_TRUE(said) << last.text;
}

// Player 1 on a virtual pad with Cross held: a click on a cell, and Map All,
// wait for the release before they capture.
TEST_F(Page, HeldPadButtonsAreReleasedBeforeACapture) {
    model->settings.input_source[0] = 2;
    VirtualPad pad("Bind Pad", 0x0203);
    // The run is a small state machine: stage 0 waits for the pad and the table, stage 1 rebinds
    // one cell, stage 2 starts Map All, and 3 means both were completed. at is the frame each
    // stage counts from.
    int stage = 0, at = 0;
    std::vector<std::string> seen;
    std::string map_all_prompt;
    page(200, [&](int frame, const Frame &now) {
        switch (stage) {
        case 0:
            // The table may still be missing a frame or more after the pad is assigned, and stage
            // 1 indexes into its cells, so all 24 must be there first.
            if (!pad_assigned(now) || now.ending("##pad").size() != 24) return;
            EXPECT_EQ(now.ending("##pad").size(), 24u);
            EXPECT_EQ(cell_names(now.text, psx_names()), expected_grid(kPsxGamepadBindOrder, 3, 8, kPsxPadButtons));
            EXPECT_TRUE(now.shows("GAMEPAD BINDINGS - PLAYER 1"));
            // Cross is bound to this very button, shown as "a", and it goes down before the click.
            // A capture that took held buttons would bind it at once.
            pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
            stage = 1, at = frame + 2;
            return;
        case 1: {
            // Cross is row 1, column 2: the second of the row-major cells.
            const LauncherUiItem *cross = now.ending("##pad")[1];
            // The cell is picked by its place and not by its label, because the label changes to
            // the prompt once the capture begins.
            if (frame == at) ImGui::GetIO().AddMousePosEvent((cross->min.x + cross->max.x) / 2, (cross->min.y + cross->max.y) / 2);
            if (frame == at + 1) ImGui::GetIO().AddMouseButtonEvent(0, true);
            if (frame == at + 2) ImGui::GetIO().AddMouseButtonEvent(0, false);
            if (frame == at + 5) {
                EXPECT_TRUE(now.has("[ release button... ]##pad")) << now.text;
                EXPECT_TRUE(now.shows("Release Button (Esc cancels, Backspace unbinds)"));
                // The capture is already open for button 6, Cross, while the page waits for the
                // release; it has only not begun to listen yet.
                EXPECT_TRUE(model->capturing && model->capture_index == 6);
                pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
            }
            if (frame == at + 8) {
                EXPECT_TRUE(now.has("[ press a button... ]##pad")) << now.text;
                EXPECT_TRUE(now.shows("Map an input to Cross (Esc cancels, Backspace unbinds)"));
                // Releasing the button must not count as a press either, so the old label still
                // stands once the page starts to listen.
                EXPECT_STREQ(model->pad_label[0][6], "a") << "the held button was not taken";
                pad.button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
            }
            if (frame == at + 11) {
                EXPECT_FALSE(model->capturing);
                EXPECT_STRNE(model->pad_label[0][6], "a");
                pad.button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false);
                // Sets up the same situation for Map All: Up is held before the click, and Up is
                // also the first input that Map All asks for, so a held button taken by mistake
                // would move the index on to 1.
                pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
                stage = 2, at = frame + 3;
            }
            return;
        }
        case 2:
            if (frame >= at && frame <= at + 3) click(frame, at, now, "Map All Bindings");
            if (frame == at + 7) {
                map_all_prompt = now.text;
                // map_all_pad is set while Map All waits for the pad to come to rest, and the
                // index stays at the first input.
                EXPECT_TRUE(model->map_all && model->map_all_pad && model->capture_index == 0);
                pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP, false);
            }
            if (frame == at + 10) {
                // After the release the wait is over but the index is still 0: the held press was
                // dropped, and Up needs a fresh one.
                EXPECT_TRUE(model->map_all && !model->map_all_pad && model->capture_index == 0);
                EXPECT_TRUE(now.shows("Map an input to Up (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"));
                pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
            }
            if (frame == at + 13) {
                EXPECT_EQ(model->capture_index, 1) << "Map All goes on to Down";
                pad.button(SDL_GAMEPAD_BUTTON_DPAD_UP, false);
                stage = 3;
                model->exit_request = 2;
            }
            return;
        }
    });
    EXPECT_EQ(stage, 3) << last.text;
    EXPECT_NE(map_all_prompt.find("[ release button... ]"), std::string::npos) << map_all_prompt;
    EXPECT_NE(map_all_prompt.find("Release Button (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All"),
              std::string::npos);
    // The run stops with Map All waiting for Down, so the capture is ended by hand before the
    // fixture is taken apart.
    launcher_model_cancel_capture(model.get());
}

TEST_F(Page, RenameAndDeleteGamepadRewriteInputIni) {
    model->settings.input_source[0] = 2;
    VirtualPad pad("Profile Pad", 0x0204);
    int stage = 0, at = 0;
    page(200, [&](int frame, const Frame &now) {
        // There is no return here, so stage 1 begins in this same frame, and the click's first
        // step falls on frame at as the helper expects.
        if (stage == 0 && pad_assigned(now) && now.has("Rename Gamepad")) stage = 1, at = frame;
        if (stage == 1) {
            if (frame - at <= 3) click(frame, at, now, "Rename Gamepad");
            type_into(frame, at, now, "##rename_pad", "Couch Pad");
            // Enter is released at at + 14; three frames later the new name must be both in the
            // file and in the model.
            if (frame == at + 17) {
                EXPECT_NE(launcher_test::read(dir / "input.ini").find("Couch Pad"), std::string::npos)
                    << launcher_test::read(dir / "input.ini");
                EXPECT_STREQ(model->player_pad_name[0], "Couch Pad");
                stage = 2, at = frame + 1;
            }
        }
        if (stage == 2) {
            if (frame - at <= 3) click(frame, at, now, "Delete Gamepad");
            if (frame == at + 6) {
                stage = 3;
                model->exit_request = 2;
            }
        }
    });
    EXPECT_EQ(stage, 3);
    const std::string ini = launcher_test::read(dir / "input.ini");
    EXPECT_EQ(ini.find("Couch Pad"), std::string::npos) << ini;
    // Looking for the GUID as well as the name shows that the pad's entry is gone and not merely
    // its display name.
    EXPECT_EQ(ini.find(pad.guid()), std::string::npos) << ini;
}

// The SNES profile buttons: Save Profile remembers the pad, Rename names it
// in config.ini, Delete Profile forgets it again.
TEST_F(Page, SnesProfileButtonsSaveRenameAndDelete) {
    model->system = &kSystemProfileSnes;
    // The binds were loaded for the previous system in SetUp(), so they are read again under the
    // new profile.
    load();
    VirtualPad pad("Snes Pad", 0x0206);
    int stage = 0, at = 0;
    page(200, [&](int frame, const Frame &now) {
        if (stage == 0) {
            if (g_pad_count < 1) return;
            // The pad is given to the player by hand once SDL's new device has reached g_pads, and
            // the stage then starts two frames later so that the page has been drawn with that
            // source.
            launcher_model_set_source(model.get(), 0, 2, int(g_pads[0].instance_id), g_pads[0].name, g_pads[0].guid);
            stage = 1, at = frame + 2;
            return;
        }
        if (stage == 1) {
            if (frame - at <= 3) click(frame, at, now, "Save Profile");
            if (frame == at + 5) {
                // The profile must exist before the rename, as the next stage writes a name for a
                // remembered pad.
                EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 1), 1);
                stage = 2, at = frame + 1;
            }
            return;
        }
        if (stage == 2) {
            if (frame - at <= 3) click(frame, at, now, "Rename");
            if (frame == at + 5)
                EXPECT_NE(now.text.find("Display name for this controller:"), std::string::npos) << now.text;
            type_into(frame, at, now, "##snes_rename_pad", "Sofa Pad");
            if (frame == at + 17) {
                EXPECT_NE(launcher_test::read(dir / "config.ini").find("Sofa Pad"), std::string::npos)
                    << launcher_test::read(dir / "config.ini");
                EXPECT_STREQ(model->player_pad_name[0], "Sofa Pad");
                // Each stage starts a frame after the one before it ends, so two click sequences
                // do not overlap.
                stage = 3, at = frame + 1;
            }
            return;
        }
        if (stage == 3) {
            if (frame - at <= 3) click(frame, at, now, "Delete Profile");
            if (frame == at + 6) {
                EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 1), 0);
                stage = 4;
                model->exit_request = 2;
            }
        }
    });
    EXPECT_EQ(stage, 4);
}

const char *const kShortcutLabels[] = {"Fast-forward", "Rewind"};

TEST_F(Page, FastForwardSpeedPresetsAndMode) {
    model->host_keeps_binds = 1;
    model->host_shortcut_count = 2;
    model->host_shortcut_labels = kShortcutLabels;
    // Speeds are whole numbers in tenths: with a divisor of 10 the starting 20 is 2x, and the
    // limits 10 and 50 are 1x and 5x.
    model->fast_forward_divisor = 10;
    model->fast_forward_min = 10;
    model->fast_forward_max = 50;
    model->settings.fast_forward_speed = 20;
    model->binding_editor_hidden = 1;  // the card fits the window
    std::vector<int> presets;
    page(60, [&](int frame, const Frame &now) {
        ImGuiIO &io = ImGui::GetIO();
        // The order begins with 3x because the speed is already 2x; this way each click has to
        // change the value, and a click that does nothing is noticed.
        const char *labels[] = {"3x", "5x", "2x", "4x"};
        if (frame >= 4 && frame < 20) {
            // Four frames per preset: frame 9 gives start 8 and label index 1, "5x". The speed is
            // read on the last frame of each group, here frame 11.
            click(frame, (frame / 4) * 4, now, labels[frame / 4 - 1]);
            if (frame % 4 == 3) presets.push_back(model->settings.fast_forward_speed);
        }
        if (frame >= 20 && frame <= 23) click(frame, 20, now, "Speed");
        if (frame == 25) {
            io.AddKeyEvent(ImGuiMod_Ctrl, true);
            io.AddKeyEvent(ImGuiKey_A, true);
        }
        if (frame == 26) {
            io.AddKeyEvent(ImGuiKey_A, false);
            io.AddKeyEvent(ImGuiMod_Ctrl, false);
            // 7.5 would be 75 in tenths, above the maximum of 50. The last preset left 40, so the
            // 50 checked at the end can only come from this entry being limited.
            io.AddInputCharactersUTF8("7.5");
        }
        if (frame == 28) io.AddKeyEvent(ImGuiKey_Enter, true);
        if (frame == 29) io.AddKeyEvent(ImGuiKey_Enter, false);
        // The combo carries no label in the hooks: it is the item after "5x".
        if (frame == 32) {
            for (std::size_t i = 0; i + 1 < now.items.size(); ++i)
                if (now.items[i].label == "5x") {
                    const LauncherUiItem &combo = now.items[i + 1];
                    io.AddMousePosEvent((combo.min.x + combo.max.x) / 2, (combo.min.y + combo.max.y) / 2);
                }
        }
        // The mouse was put on the combo by hand at frame 32, so the helper runs just for the
        // three frames that follow. "Toggle" is then picked from the opened list.
        if (frame > 32 && frame <= 35) click(frame, 32, now, "");
        if (frame >= 38 && frame <= 41) click(frame, 38, now, "Toggle");
    });
    EXPECT_EQ(presets, (std::vector<int>{30, 50, 20, 40})) << last.text;
    EXPECT_EQ(model->settings.fast_forward_speed, 50);
    EXPECT_EQ(model->settings.host_flag, 1);
    EXPECT_TRUE(last.child("cfg_assist_binds"));
    // Player 1 is still on the keyboard, so the card explains why it shows no controller
    // shortcuts.
    EXPECT_TRUE(last.shows("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
}

// The N64's 3 x 6 grid: Auto Map All waits for the pad to come to rest and
// then walks the grid column by column.
TEST_F(Page, N64AutoMapWaitsForReleaseAndWalksTheGrid) {
    model->system = &kSystemProfileN64;
    load();
    VirtualPad pad("N64 Pad", 0x0205);
    // Button indices down the columns, six to a column: the first holds 4, 5, 6, 7, 0, 1, the
    // second starts with 2 and the third with 10. The table's first row is therefore buttons 4, 2
    // and 10.
    static const int32_t kGrid[18] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
    std::vector<int> order;
    bool waited = false, grid_ok = false;
    int stage = 0, at = 0, last_index = -1;
    page(400, [&](int frame, const Frame &now) {
        if (stage == 0) {
            if (g_pad_count < 1) return;
            launcher_model_set_source(model.get(), 0, 2, int(g_pads[0].instance_id), g_pads[0].name, g_pads[0].guid);
            // Held before the click, so that Auto Map All starts with the pad not at rest.
            pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
            stage = 1, at = frame + 2;
            return;
        }
        if (stage == 1) {
            if (frame == at) {
                grid_ok = cell_names(now.text, [] {
                              std::vector<std::string> n;
                              for (int i = 0; i < kSystemProfileN64.button_count; ++i)
                                  n.push_back(kSystemProfileN64.buttons[i].name);
                              return n;
                          }()) == expected_grid(kGrid, 3, 6, kSystemProfileN64.buttons);
                if (!grid_ok) ADD_FAILURE() << now.text;
            }
            if (frame - at <= 3) click(frame, at, now, "Auto Map All");
            if (frame == at + 6) {
                // Unlike the PlayStation's Map All, no capture is open during this wait; it starts
                // only after the release.
                waited = now.shows("Auto Map - release the controller to continue") && !model->capturing;
                pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
                stage = 2, at = frame;
            }
            return;
        }
        // Each step: a capture runs; press a button, release it next time.
        if (model->capturing && model->capture_index != last_index) {
            last_index = model->capture_index;
            order.push_back(last_index);
            EXPECT_TRUE(now.shows("on the controller")) << now.text;
            pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
        } else if (!model->capturing) {
            // Between two captures the button is let go, as the walk goes on only with the pad at
            // rest. The same button can therefore answer all 18 steps.
            pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
            if (order.size() == 18 && now.has("Auto Map All")) model->exit_request = 2;
        }
    });
    EXPECT_TRUE(grid_ok);
    EXPECT_TRUE(waited);
    EXPECT_EQ(order, std::vector<int>(kGrid, kGrid + 18));
}

}  // namespace

namespace launcher_controller_config_shortcuts {

const char *const kHostShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

// The shortcut table's Keyboard and Controller buttons are wide enough for
// their whole names, "(unbound)" and the longest key name among them.
TEST_F(Page, TheShortcutTableShowsWholeKeyAndButtonNames) {
    // GoogleTest wants all tests of one suite to share one fixture class. This Page is the class
    // from the unnamed namespace above, so the suite stays the same although the test sits in
    // another namespace.
    model->host_shortcut_count = 4;
    model->host_shortcut_labels = kHostShortcuts;
    model->binding_editor_hidden = 1;
    // Two shortcuts get keys with long names and the other two stay unbound, which puts
    // "(unbound)" in the table as well.
    model->settings.shortcut_key_binds[0] = SDL_SCANCODE_RSHIFT;
    model->settings.shortcut_key_binds[1] = SDL_SCANCODE_KP_ENTER;
    model->settings.shortcut_pad_binds[0] = 1272;
    std::vector<std::pair<std::string, float>> needed;  // label and the width its text needs
    page(6, [&](int frame, const Frame &) {
        // Text is measured inside a frame because ImGui needs its current font and style for it,
        // and on the last frame so that it matches the layout checked below.
        if (frame != 5) return;
        needed.clear();
        const float padding = ImGui::GetStyle().FramePadding.x * 2;
        for (const char *name : {SDL_GetScancodeName(SDL_SCANCODE_RSHIFT), SDL_GetScancodeName(SDL_SCANCODE_KP_ENTER),
                                 "(unbound)"})
            needed.push_back({std::string(name) + "##key", ImGui::CalcTextSize(name).x + padding});
    });
    ASSERT_TRUE(last.child("cfg_assist_binds")) << last.text;
    ASSERT_EQ(needed.size(), 3u);
    for (const auto &[label, width] : needed) {
        const LauncherUiItem *button = last.item(label);
        ASSERT_NE(button, nullptr) << label << "\n" << last.text;
        // Half a pixel is allowed for rounding of the button's edges.
        EXPECT_GE(button->max.x - button->min.x, width - 0.5f) << label;
    }
}

// The PlayStation host's shortcuts keep their keys as the Hotkeys card's
// Rewind, Save states menu, Fast-forward and Fast-forward toggle: a key taken
// on either screen is written to config.ini's KeyMap, which the game reads,
// and both screens show it. Before, the controller page kept its key in the
// settings block, which the game never read.
TEST_F(Page, AShortcutKeyIsTheHotkeysKeyWhicheverScreenTakesIt) {
    psx_host_shortcuts();
    load();
    struct Case {
        const char *name;
        const char *button;  // clicked to start the capture
        SDL_Scancode code;
        SDL_Keymod mod;
        const char *keymap;  // the KeyMap line written
        const char *shown;   // both screens' label afterwards
        const char *page_button, *card_button;
    };
    // The cases build on one another: they share the model and the file, and each clicks a key the
    // earlier ones left alone. A null keymap marks the case where nothing is written because the
    // capture goes on.
    const Case cases[] = {
        {"Fast-forward on the controller page", "Tab##key", SDL_SCANCODE_K, SDL_KMOD_NONE, "Turbo = K", "K", "K##key",
         "K##hk"},
        {"Rewind on the Hotkeys card, with Ctrl", "F8##hk", SDL_SCANCODE_J, SDL_KMOD_LCTRL, "Rewind = Ctrl+J", "Ctrl+J",
         "Ctrl+J##key", "Ctrl+J##hk"},
        {"Save states unbound on the controller page", "F7##key", SDL_SCANCODE_BACKSPACE, SDL_KMOD_NONE,
         "SaveStateMenu = None", "(unbound)", "(unbound)##key", "(unbound)##hk"},
        {"a modifier alone waits for its key", "F9##key", SDL_SCANCODE_LSHIFT, SDL_KMOD_LSHIFT, nullptr, nullptr,
         "[ key... ]##key", nullptr},
    };
    // The Hotkeys card beside the controller page, both in view.
    const auto both = [](LauncherModel *m, const LauncherTheme &th) {
        if (!ImGui::BeginTable("both", 2)) return;
        ImGui::TableNextColumn();
        panel_hotkeys_draw(m, th);
        ImGui::TableNextColumn();
        panel_controller_config_draw(m, th);
        ImGui::EndTable();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The click takes frames 2 to 5 and the key follows at 7; the frames left over let both
        // screens draw the new label before it is checked.
        run(14, 1240, both, [&](int frame, const Frame &now) {
            if (frame <= 5) click(frame, 2, now, c.button);
            if (frame == 7) key(c.code, c.mod);
        });
        const std::string config = launcher_test::read(dir / "config.ini");
        if (c.keymap) {
            EXPECT_NE(config.find(std::string("[KeyMap]\n")), std::string::npos) << config;
            EXPECT_NE(config.find(std::string(c.keymap) + "\n"), std::string::npos) << config;
            EXPECT_FALSE(model->capturing);
        } else {
            EXPECT_TRUE(model->capturing) << "the capture still waits";
            // Ends the waiting capture so that it does not carry over into the load and the reset
            // below. The last frame was recorded earlier and still shows the prompt.
            launcher_model_cancel_capture(model.get());
        }
        EXPECT_TRUE(last.has(c.page_button)) << last.text;
        if (c.card_button) EXPECT_TRUE(last.has(c.card_button)) << last.text;
    }
    // A fresh load reads the same keys back.
    load();
    // Entry 4 is Fast-forward and entry 14 is Rewind in the Hotkeys list, whose numbering differs
    // from that of the four host shortcuts.
    EXPECT_STREQ(model->hotkey_label[4], "K");
    EXPECT_STREQ(model->hotkey_label[14], "Ctrl+J");
    // The Assist Tools reset puts the game's own keys back in the KeyMap.
    const int32_t defaults[8] = {SDL_SCANCODE_F8, SDL_SCANCODE_F7, SDL_SCANCODE_TAB, SDL_SCANCODE_F9};
    // The defaults follow the order of the host's shortcuts: Rewind, Save states, Fast-forward,
    // Fast-forward toggle. The four entries not listed are zero, SDL's unknown scancode, and are
    // copied along with the rest.
    std::memcpy(model->shortcut_key_defaults, defaults, sizeof defaults);
    launcher_binds_reset_shortcut_keys(model.get());
    const std::string reset = launcher_test::read(dir / "config.ini");
    // Covers the three kinds of change at once: a replaced key, one with Ctrl and one unbound all
    // return to their defaults, and the toggle that was left waiting has F9.
    for (const char *line : {"Rewind = F8\n", "SaveStateMenu = F7\n", "Turbo = Tab\n", "TurboToggle = F9\n"})
        EXPECT_NE(reset.find(line), std::string::npos) << line << reset;
}

// A config.ini the program may not write: a shortcut key taken on the
// controller page's shortcut card or the Assist Tools view keeps the key the
// file holds, and the page where the edit was made says why with the notice
// the Hotkeys card shows; the file is unchanged. Before, both pages snapped
// back with the reason on standard error only.
TEST_F(Page, AShortcutKeyConfigIniRefusesIsExplainedWhereItWasTaken) {
    psx_host_shortcuts();
    const fs::path ini = dir / "config.ini";
    const std::string held = "[KeyMap]\nTurbo = Tab\n";
    // The file is written before load() so that the model starts from it, and locked only after
    // that, so the refusal can come from the edit alone.
    launcher_test::write(ini, held);
    load();
    ASSERT_STREQ(model->hotkey_label[4], "Tab");
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    const std::string notice = "Not saved: " + ini.string() + ": is read-only (mode 0444)";
    struct Case {
        const char *name;
        page_window::Draw draw;
        const char *button;  // the Fast-forward key, clicked to start the capture
    };
    const Case cases[] = {
        {"the controller page", panel_controller_config_draw, "Tab##key"},
        {"the Assist Tools view", draw_assist_tools, "Tab##key"},
        {"the Hotkeys card", panel_hotkeys_draw, "Tab##hk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty texts clear the notice the previous case left, so that each screen has to raise it
        // itself; shown_before checks on frame 1 that it is gone.
        launcher_file_notice_note(model.get(), LAUNCHER_FILE_HOTKEYS, "", "");
        bool shown_before = true;
        run(14, 1240, c.draw, [&](int frame, const Frame &now) {
            if (frame == 1) shown_before = now.shows("Not saved");
            if (frame <= 5) click(frame, 2, now, c.button);
            if (frame == 7) key(SDL_SCANCODE_K);
        });
        EXPECT_FALSE(shown_before);
        // Two flags, because the Hotkeys card has a capture state of its own besides the page's. A
        // refused write must still end the capture, or the next key pressed would be taken too.
        EXPECT_FALSE(model->capturing || model->hotkey_capture);
        EXPECT_STREQ(model->hotkey_label[4], "Tab");
        EXPECT_TRUE(last.has(c.button)) << last.text;
        EXPECT_TRUE(last.shows(notice)) << last.text;
        EXPECT_EQ(launcher_test::read(ini), held);
    }
    ::chmod(ini.c_str(), 0644);
}

}  // namespace launcher_controller_config_shortcuts
