// PS1 gamepad players kept in step with the connected pads, their profiles in
// input.ini, and launch preparation, with pad lists made here.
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

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// The last eight characters matter as well as the whole id: a pad with no usable name is called
// "Controller …" plus those eight, so this one becomes "Controller …0000000a".
const char *const kGuidA = "03000000aaaa0000000000000000000a";
const char *const kGuidB = "03000000bbbb0000000000000000000b";

// Starts from a zeroed struct, so fields not passed here are zero, and snprintf cuts an overlong
// name or id to fit while still ending it with a null.
LauncherPadInfo pad(uint32_t id, const char *name, const char *guid) {
    LauncherPadInfo info{};
    info.instance_id = id;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    std::snprintf(info.guid, sizeof info.guid, "%s", guid);
    return info;
}

// One launcher model over its own scratch directory. The tests change settings through it, call
// the binds functions on the model, and then read back either the model or input.ini.
struct Players {
    fs::path dir;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    explicit Players(const std::string &name, int players, const std::string &input_ini = "")
        : dir(launcher_test::scratch(name)) {
        model->system = &kSystemProfilePsx;
        model->player_count = players;
        // Two players fit without the multitap; a third turns it on.
        model->settings.multitap = players > 2;
        // The file has to exist before the load below, which is how a test starts with remembered
        // pads. With no text given, no file is written and the store starts empty.
        if (!input_ini.empty()) write(input(), input_ini);
        launcher_binds_load(model.get(), (dir / "config.ini").string().c_str(), (dir / "keybinds.ini").string().c_str());
    }
    std::string input() const { return (dir / "input.ini").string(); }
    // Source 2 is a gamepad and 1 the keyboard. Only the source is set, so the player has no pad
    // id yet and the next sync has to find one.
    void gamepad(int i) { model->settings.input_source[i] = 2; }
    // Returned as std::string so that EXPECT_EQ compares the text and not addresses.
    std::string id(int i) const { return model->settings.pad_device[i]; }
    std::string name(int i) const { return model->player_pad_name[i]; }
};

TEST(PsxPadSources, ConnectedPadsGoToPlayersWithoutOne) {
    Players two("pads_two", 2);
    two.gamepad(0);
    two.gamepad(1);
    const LauncherPadInfo pads[] = {pad(11, "First Pad", kGuidA), pad(12, "Second Pad", kGuidB)};
    // Two players and two pads pair up in list order: player 1 gets instance 11 and player 2 gets
    // 12.
    launcher_binds_sync_psx_pad_sources(two.model.get(), pads, 2);
    EXPECT_EQ(two.id(0), kGuidA);
    EXPECT_EQ(two.id(1), kGuidB);
    EXPECT_EQ(two.model->player_pad_instance[1], 12);
    EXPECT_EQ(two.name(1), "Second Pad");

    Players three("pads_three", 3);
    for (int i = 0; i < 3; ++i) three.gamepad(i);
    three.gamepad(5);  // not visible: left alone
    // The count of 1 hides the second pad, so three players face one pad. When no free pad is left
    // they share the first, and all three end on instance 11.
    launcher_binds_sync_psx_pad_sources(three.model.get(), pads, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(three.id(i), kGuidA) << i;
        EXPECT_EQ(three.model->player_pad_instance[i], 11) << i;
    }
    EXPECT_EQ(three.id(5), "");

    // A keyboard player never takes a pad.
    Players keyboard("pads_keyboard", 2);
    // The source is the only thing that keeps this player out: two pads are on offer and its id is
    // empty.
    keyboard.model->settings.input_source[0] = 1;
    launcher_binds_sync_psx_pad_sources(keyboard.model.get(), pads, 2);
    EXPECT_EQ(keyboard.id(0), "");
}

TEST(PsxPadSources, WithoutPadsAPlayerTakesTheFirstFreeRememberedProfile) {
    Players p("pads_remembered", 2,
              std::string("[gamepads]\n") + kGuidA + " = Held Pad\n" + kGuidB + " = Spare Pad\n");
    // The count takes no model: it reads the store that the load in Players filled from the two
    // lines above. The test stops here if they were not read, since the rest depends on them.
    ASSERT_EQ(launcher_binds_psx_known_count(), 2);
    // Player 2 already holds kGuidA with instance 0, meaning the pad is known but not connected.
    launcher_model_set_source(p.model.get(), 1, 2, 0, "Held Pad", kGuidA);
    p.gamepad(0);
    launcher_binds_sync_psx_pad_sources(p.model.get(), nullptr, 0);
    // kGuidA comes first in the file but player 2 has it, so player 1 gets the next entry, with
    // the name stored beside it.
    EXPECT_EQ(p.id(0), kGuidB);
    EXPECT_EQ(p.model->player_pad_instance[0], 0);
    EXPECT_EQ(p.name(0), "Spare Pad");
    EXPECT_EQ(p.id(1), kGuidA);
}

TEST(PsxPadSources, UnpluggedPadsKeepTheirIdAndRenamedPadsAreRemembered) {
    Players p("pads_unplug", 2, std::string("[gamepads]\n") + kGuidA + " = Stored Name\n");
    p.gamepad(0);
    p.gamepad(1);
    // Not const, because the device name of the first pad is changed twice below.
    LauncherPadInfo pads[] = {pad(21, "Pad One", kGuidA), pad(22, "Pad Two", kGuidB)};
    launcher_binds_sync_psx_pad_sources(p.model.get(), pads, 2);
    // While a pad is connected its device name is shown, even though the store says "Stored Name".
    EXPECT_EQ(p.name(0), "Pad One");

    // Unplugged: the id stays, the instance goes, the stored name shows.
    launcher_binds_sync_psx_pad_sources(p.model.get(), &pads[1], 1);
    EXPECT_EQ(p.id(0), kGuidA);
    EXPECT_EQ(p.model->player_pad_instance[0], 0);
    // The earlier sync showed "Pad One" without storing it, so the name from input.ini comes back.
    EXPECT_EQ(p.name(0), "Stored Name");
    EXPECT_EQ(p.id(1), kGuidB);
    EXPECT_EQ(p.model->player_pad_instance[1], 22);

    // Back, under a new device name: shown and remembered.
    std::snprintf(pads[0].name, sizeof pads[0].name, "Pad One Mk2");
    launcher_binds_sync_psx_pad_sources(p.model.get(), pads, 2);
    EXPECT_EQ(p.name(0), "Pad One Mk2");
    EXPECT_EQ(p.model->player_pad_instance[0], 21);
    // The newline in the search text makes the whole name match, not just its beginning.
    EXPECT_NE(read(p.input()).find(std::string(kGuidA) + " = Pad One Mk2\n"), std::string::npos);

    // A name the user chose wins over the device's.
    launcher_binds_rename_psx_gamepad(p.model.get(), 1, "Couch Pad");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
    std::snprintf(pads[0].name, sizeof pads[0].name, "Pad One Mk3");
    launcher_binds_sync_psx_pad_sources(p.model.get(), pads, 2);
    EXPECT_EQ(p.name(0), "Couch Pad");
    EXPECT_EQ(read(p.input()).find("Mk3"), std::string::npos);

    // The sync only reads the store while nothing changes.
    const auto written = fs::last_write_time(p.input());
    const std::string before = read(p.input());
    for (int f = 0; f < 3; ++f) launcher_binds_sync_psx_pad_sources(p.model.get(), pads, 2);
    EXPECT_EQ(read(p.input()), before);
    EXPECT_EQ(fs::last_write_time(p.input()), written);
}

TEST(PsxPadSources, PadsWithoutANameGetOneMadeFromTheirId) {
    const std::string guid32 = "0300000012345678abcdef0011223344";
    Players p("pads_unnamed", 2);
    launcher_model_set_source(p.model.get(), 0, 2, 0, "", guid32.c_str());
    // For a pad that is not connected, "Gamepad" counts as no name. An id as short as "abc" is
    // used whole, without the ellipsis.
    launcher_model_set_source(p.model.get(), 1, 2, 0, "Gamepad", "abc");
    launcher_binds_sync_psx_pad_sources(p.model.get(), nullptr, 0);
    EXPECT_EQ(p.name(0), "Controller \u202611223344");
    EXPECT_EQ(p.name(1), "Controller abc");
    // Blanks the name again to show that hydrating alone fills it, without a pad list or a sync.
    launcher_model_set_source(p.model.get(), 0, 2, 0, "", guid32.c_str());
    launcher_binds_hydrate_psx_pad_names(p.model.get());
    EXPECT_EQ(p.name(0), "Controller \u202611223344");
}

TEST(PsxPadSources, LaunchWritesAProfileForEveryPadInUse) {
    Players p("pads_launch", 2);
    p.gamepad(0);
    // Out of range on purpose: the saved profile holds 100.
    p.model->settings.deadzone_pct[0] = 140;
    p.gamepad(1);
    p.model->settings.deadzone_pct[1] = 140;  // the same pad: the last save is player 2's
    // Index 3 lies beyond the two players, yet its pad must get a profile too, with its own dead
    // zone of 25 and a name made from the id.
    launcher_model_set_source(p.model.get(), 3, 2, 0, "", kGuidB);  // not visible, still prepared
    p.model->settings.deadzone_pct[3] = 25;
    const LauncherPadInfo pads[] = {pad(31, "Gamepad", kGuidA)};
    launcher_binds_prepare_psx_launch(p.model.get(), pads, 1);
    EXPECT_EQ(p.id(0), kGuidA);
    EXPECT_EQ(p.id(1), kGuidA) << "every pad held: the first";
    EXPECT_EQ(p.name(0), "Gamepad") << "a connected pad's own name, even \"Gamepad\"";
    const std::string text = read(p.input());
    // Kept as a position because the check for the default binds searches from here on, past
    // anything written earlier in the file.
    const std::size_t section = text.find(std::string("[mapping.") + kGuidA + "]\ndeadzone  = 100\n");
    EXPECT_NE(section, std::string::npos) << text;
    EXPECT_NE(text.find(std::string("[mapping.") + kGuidB + "]\ndeadzone  = 25\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("[gamepads]\n") + kGuidA + " = Gamepad\n" + kGuidB + " = Controller \u20260000000b\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("cross     = a\n", section), std::string::npos) << "the defaults in the new profile";

    // Other consoles' models are left alone.
    Players snes("pads_launch_snes", 2);
    // Switched after the load, so the model differs from the PS1 ones only in its system. The
    // player still wants a gamepad and one is connected, but both calls must leave the id empty.
    snes.model->system = &kSystemProfileSnes;
    snes.gamepad(0);
    launcher_binds_prepare_psx_launch(snes.model.get(), pads, 1);
    launcher_binds_sync_psx_pad_sources(snes.model.get(), pads, 1);
    EXPECT_EQ(snes.id(0), "");
}

TEST(PsxPadSources, ApplySaveAndDeleteProfiles) {
    Players p("pads_profiles", 3);
    launcher_model_set_source(p.model.get(), 0, 2, 5, "Pad", kGuidA);
    // Players 1 and 3 share a pad, so deleting its profile later has to reach both of them.
    launcher_model_set_source(p.model.get(), 2, 2, 5, "Pad", kGuidA);
    launcher_model_set_source(p.model.get(), 1, 2, 6, "Other", kGuidB);

    // An unknown pad's dead zone is 10; a saved one comes back.
    p.model->settings.deadzone_pct[0] = 42;
    // Nothing is saved for this pad yet, so the 42 set above gives way to the default.
    launcher_binds_apply_psx_pad_profile(p.model.get(), 0);
    EXPECT_EQ(p.model->settings.deadzone_pct[0], 10);
    p.model->settings.deadzone_pct[0] = 33;
    std::snprintf(p.model->player_pad_name[0], sizeof p.model->player_pad_name[0], "Gamepad");
    launcher_binds_save_psx_gamepad(p.model.get(), 1);
    EXPECT_EQ(p.name(0), "Controller \u20260000000a");
    // Overwritten so that the 33 checked next can only come from the saved profile.
    p.model->settings.deadzone_pct[0] = 0;
    launcher_binds_apply_psx_pad_profile(p.model.get(), -4);  // clamped to player 1
    EXPECT_EQ(p.model->settings.deadzone_pct[0], 33);
    // Player 2's pad is in use but was never saved, so only kGuidA is known.
    ASSERT_EQ(launcher_binds_psx_known_count(), 1);
    char id[40] = {}, name[64] = {};
    ASSERT_EQ(launcher_binds_psx_known_at(0, id, sizeof id, name, sizeof name), 1);
    EXPECT_STREQ(id, kGuidA);
    EXPECT_STREQ(name, "Controller \u20260000000a");
    // Index 1 is just past the single entry, and 0 reports that nothing is there.
    EXPECT_EQ(launcher_binds_psx_known_at(1, id, sizeof id, name, sizeof name), 0);

    // Deleting it puts both of its players on the keyboard.
    launcher_binds_delete_psx_gamepad(p.model.get(), 1);
    EXPECT_EQ(p.model->settings.input_source[0], 1);
    EXPECT_EQ(p.model->settings.input_source[2], 1);
    EXPECT_EQ(p.id(2), "");
    EXPECT_EQ(p.model->settings.input_source[1], 2);
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
    // Searching for the bare id covers both places it could remain, the mapping section and the
    // list of names.
    EXPECT_EQ(read(p.input()).find(kGuidA), std::string::npos);
}

}  // namespace
