// The SNES pad layouts and profiles in config.ini, through the binding model
// as the controller card drives it.
#include "snes_gamepad.h"

#include <SDL3/SDL_gamepad.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "launcher_binds.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "launcher_test_util.h"
#include "psx_pad_binds.h"

// Its own namespace: the program's sources also compile as one unit.
namespace snes_gamepad_test {

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// Serves both as a pad's id in the settings and as the end of its [Controller.…] section name; a
// profile is found only because the two texts match.
const char *const kGuid = "03000000de280000ff11000001000000";

// A scratch folder with its own config.ini and a model loaded from it. `dir` is filled before the
// constructor's body runs, which config() relies on.
struct Snes {
    fs::path dir;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();

    explicit Snes(const std::string &name, const std::string &config_text = "")
        : dir(launcher_test::scratch(name)) {
        model->system = &kSystemProfileSnes;
        if (!config_text.empty()) write(config(), config_text);
        // The generic keyboard binds live in the working folder.
        const fs::path was = fs::current_path();
        // The working folder belongs to the whole process, so it is put back right after the load;
        // the capture keeps the loader's output out of the test log.
        fs::current_path(dir);
        testing::internal::CaptureStdout();
        launcher_binds_load(model.get(), config().c_str(), nullptr);
        testing::internal::GetCapturedStdout();
        fs::current_path(was);
    }
    std::string config() const { return (dir / "config.ini").string(); }
    // `player` counts from 1 here, while layout() below counts from 0: give_pad(1, …) goes with
    // layout(0).
    void give_pad(int player, const char *id) {
        model->settings.input_source[player - 1] = 2;
        std::snprintf(model->settings.pad_device[player - 1], sizeof model->settings.pad_device[0], "%s", id);
    }
    // Joins the twelve tokens with a "|" after each, so an unbound one shows as an empty place:
    // "Rb", "" and "Lb" give "Rb||Lb|".
    std::string layout(int player) {
        char tokens[12][48];
        snes_gamepad_read_config_order(player, tokens);
        std::string line;
        for (auto &token : tokens) line += std::string(token) + "|";
        return line;
    }
};

// The order of the tokens in the file, which is not the order of the card's rows: row 8 (L) is
// token 10 here, row 4 (A) token 6 and row 11 (Select) token 4, counted from 0.
const std::string kDefaults = "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|";

TEST(SnesGamepad, LayoutsReadFromTheGamepadMap) {
    // Listed tokens replace the defaults from the left and the rest stay: four tokens change
    // places 0 to 3 only. An empty place between commas means unbound, not default. Section and
    // key match in any case, blanks and the trailing comment are dropped, and of two Controls
    // lines the first counts.
    const struct {
        const char *file;
        int player;
        std::string tokens;
    } cases[] = {
        {"", 0, kDefaults},
        {"[GamepadMap]\nControls = A, B ,\tX,Y # four\n", 0,
         "A|B|X|Y|Back|Start|B|A|Y|X|Lb|Rb|"},
        {"[gamepadmap]\r\n  CONTROLSP2=Rb,,Lb\r\n", 1, "Rb||Lb|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|"},
        {"[GamepadMap]\nControlsP2 = A\n", 0, kDefaults},
        {"[Other]\nControls = A\n", 0, kDefaults},
        {"[GamepadMap]\n# Controls = A\nControls = X\nControls = Y\n", 0,
         "X|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|"},
    };
    for (const auto &c : cases) {
        Snes s("snes_read", c.file);
        EXPECT_EQ(s.layout(c.player), c.tokens) << c.file;
    }
}

TEST(SnesGamepad, CaptureWritesTheTokenAndKeepsTheRestOfTheFile) {
    // [GamepadMap] comes last and already holds another key, so the new lines can be added behind
    // it and the whole text must survive as a prefix.
    const std::string kept = "; the user's own\n[Video]\nscale = 3\n\n[GamepadMap]\nEnableGamepad1 = true\n";
    Snes s("snes_capture", kept);
    EXPECT_STREQ(s.model->pad_label[0][0], "D-Pad Up");
    EXPECT_STREQ(s.model->pad_label[0][8], "L1");  // the L row
    const int row_l = 8;
    // The last three arguments describe the input: 2 with an axis and its direction, 1 with a
    // button, 0 to clear the row.
    launcher_binds_set_pad_button(s.model.get(), 1, row_l, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -1);
    EXPECT_EQ(s.layout(0), kDefaults);  // a negative pull writes nothing
    launcher_binds_set_pad_button(s.model.get(), 1, row_l, 2, SDL_GAMEPAD_AXIS_LEFTX, 1);
    EXPECT_EQ(s.layout(0), kDefaults);  // a stick has no token
    launcher_binds_set_pad_button(s.model.get(), 1, row_l, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1);
    EXPECT_EQ(s.layout(0), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|R2|Rb|");
    EXPECT_STREQ(s.model->pad_label[0][row_l], "R2");
    // Row 11 lands at token 4, so "Back" becomes "Guide"; clearing row 4 on the next line empties
    // token 6. Player 1's layout has its own key and is not touched.
    launcher_binds_set_pad_button(s.model.get(), 2, 11, 1, SDL_GAMEPAD_BUTTON_GUIDE, 0);  // Select, player 2
    launcher_binds_set_pad_button(s.model.get(), 2, 4, 0, 0, 0);                         // A cleared
    EXPECT_EQ(s.layout(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Guide|Start||A|Y|X|Lb|Rb|");
    EXPECT_STREQ(s.model->pad_label[1][4], "(unbound)");
    launcher_binds_set_pad_button(s.model.get(), 3, 4, 1, 0, 0);  // no third SNES pad player

    const std::string text = read(s.config());
    // rfind from position 0 tests for a prefix. The last newline of `kept` is left out of the
    // comparison.
    EXPECT_EQ(text.rfind(kept.substr(0, kept.size() - 1), 0), 0u) << text;
    EXPECT_NE(text.find("\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, R2, Rb\n"),
              std::string::npos)
        << text;
    // Nothing may follow player 2's line, so player 3 wrote no key. Were ControlsP2 absent, npos +
    // 1 would wrap to 0 and the search would hit player 1's line, failing the check as well.
    EXPECT_EQ(text.find("Controls", text.find("ControlsP2") + 1), std::string::npos);

    const fs::path was = fs::current_path();
    fs::current_path(s.dir);  // the reset saves the generic keyboard binds there
    testing::internal::CaptureStdout();
    launcher_binds_reset_player(s.model.get(), 1);
    testing::internal::GetCapturedStdout();
    fs::current_path(was);
    EXPECT_EQ(s.layout(0), kDefaults);
    EXPECT_STREQ(s.model->pad_label[0][row_l], "L1");
}

TEST(SnesGamepad, TokenLabels) {
    // Known tokens are matched in any case, and unknown ones are shown as they are. The last token
    // has 38 characters and is cut to 31, which with the terminator fills the 32-byte label.
    const struct {
        const char *token, *label;
    } cases[] = {
        {"dpadup", "D-Pad Up"}, {"DPADRIGHT", "D-Pad Right"}, {"lb", "L1"}, {"L1", "L1"},
        {"rB", "R1"},           {"start", "Start"},           {"", "(unbound)"},
        {"Turbo", "Turbo"},     {"abcdefghijabcdefghijabcdefghijabcdefgh", "abcdefghijabcdefghijabcdefghija"},
    };
    for (const auto &c : cases) {
        char label[32];
        snes_gamepad_label(c.token, label, sizeof label);
        EXPECT_STREQ(label, c.label) << c.token;
    }
}

TEST(SnesGamepad, ProfilesSavedAppliedRenamedAndDeleted) {
    const std::string section = std::string("[Controller.") + kGuid + "]";
    Snes s("snes_profiles", section + "\nControls = A, B\nDeadzone =\nName = Old pad\n");
    launcher_binds_apply_snes_pad_profile(s.model.get(), 1);  // no pad id: nothing
    EXPECT_EQ(s.layout(0), kDefaults);
    s.give_pad(1, kGuid);
    // Differs from the 10 expected below, so the check proves that applying the profile set the
    // value.
    s.model->settings.deadzone_pct[0] = 40;
    EXPECT_EQ(launcher_binds_snes_profile_exists(s.model.get(), 1), 1);
    launcher_binds_apply_snes_pad_profile(s.model.get(), 1);
    EXPECT_EQ(s.model->settings.deadzone_pct[0], 10);  // empty Deadzone
    EXPECT_STREQ(s.model->player_pad_name[0], "Old pad");
    // The profile names two tokens, so places 2 to 11 come from the defaults; applying it also
    // rewrites the player's layout in config.ini.
    EXPECT_EQ(s.layout(0), "A|B|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
    EXPECT_STREQ(s.model->pad_label[0][0], "A");

    // Out of range on purpose: the save below must limit it to 100.
    s.model->settings.deadzone_pct[0] = 250;
    launcher_binds_save_snes_gamepad(s.model.get(), 1);
    launcher_binds_rename_snes_gamepad(s.model.get(), 1, "Blue pad");
    EXPECT_STREQ(s.model->player_pad_name[0], "Blue pad");
    std::string text = read(s.config());
    // The section is rewritten in place with all twelve tokens, and the rename sets NameCustom to
    // 1.
    EXPECT_NE(text.find(section + "\nControls = A, B, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
                                  "Deadzone = 100\nName = Blue pad\nNameCustom = 1\n"),
              std::string::npos)
        << text;

    // Deleting blanks the values but leaves the section and its keys in the file, so a profile
    // counts as existing by its contents, not by its header.
    launcher_binds_delete_snes_gamepad(s.model.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(s.model.get(), 1), 0);
    text = read(s.config());
    EXPECT_NE(text.find(section + "\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"), std::string::npos)
        << text;

    // `text` still holds the file as the deletion left it, so the comparison below shows that the
    // rename wrote nothing.
    s.model->system = &kSystemProfilePsx;  // other consoles: nothing
    launcher_binds_rename_snes_gamepad(s.model.get(), 1, "Red pad");
    EXPECT_EQ(read(s.config()), text);
}

TEST(SnesGamepad, ConnectedPadsGoToPlayersWithoutOne) {
    const std::string section = std::string("[Controller.") + kGuid + "]";
    Snes s("snes_hydrate", section + "\nDeadzone = 25\n");
    s.give_pad(1, "");
    s.give_pad(2, "");
    LauncherPadInfo pads[2] = {};
    pads[0].instance_id = 7;  // no GUID text: never taken
    pads[1].instance_id = 9;
    std::strcpy(pads[1].name, "Pad Nine");
    std::strcpy(pads[1].guid, kGuid);
    // One usable pad for two players without one: player 1 gets it and player 2 stays empty. The
    // profile has a dead zone but no name, so 25 comes from the file and "Pad Nine" from the pad.
    launcher_binds_hydrate_snes_pad_names(s.model.get(), pads, 2);
    EXPECT_STREQ(s.model->settings.pad_device[0], kGuid);
    EXPECT_EQ(s.model->player_pad_instance[0], 9);
    EXPECT_STREQ(s.model->player_pad_name[0], "Pad Nine");
    EXPECT_EQ(s.model->settings.deadzone_pct[0], 25);
    EXPECT_STREQ(s.model->settings.pad_device[1], "");

    launcher_binds_rename_snes_gamepad(s.model.get(), 1, "Mine");
    // Player 1 already has the pad by now; the wrong name shows that a second pass refreshes the
    // name of a player it need not assign.
    std::strcpy(s.model->player_pad_name[0], "stale");
    launcher_binds_hydrate_snes_pad_names(s.model.get(), pads, 2);
    EXPECT_STREQ(s.model->player_pad_name[0], "Mine");  // the profile's name wins
}

}  // namespace

}  // namespace snes_gamepad_test
