// Gamepad layouts and remembered pads in input.ini.
#include "pad_binds.h"

#include <SDL3/SDL_gamepad.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bind_store_test_util.h"
#include "launcher_test_util.h"
#include "n64_pad_binds.h"
#include "psx_pad_binds.h"
#include "snes_pad_binds.h"

// Its own namespace: the program's sources also compile as one unit.
namespace pad_binds_test {

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

const char *const kGuid = "03000000de280000ff11000001000000";

// Builds the [mapping] section a first start should write, from the layout's key names and
// defaults. Keys are padded to nine characters, so up is followed by seven blanks before the " =
// ".
std::string psx_mapping(const std::string &changes = "") {
    std::string text = "[mapping]\n";
    for (int i = 0; i < 24; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxPadKeyName[i], kPsxPadDefaults[i]);
        text += line;
    }
    return text + changes + "\n";
}

// An empty id asks for the base mapping; another id asks for that pad's profile, or for the base
// mapping if the pad has none.
std::string label(const char *path, const char *id, int index) {
    char text[32];
    rui_psx_pad_binds_label(path, id, index, text, sizeof text);
    return text;
}

TEST(PadBinds, FirstStartWritesTheSeedAndTheDefaults) {
    const std::string path = (launcher_test::scratch("pad_first") / "input.ini").string();
    rui_psx_pad_binds_init(path.c_str());
    const std::string first = read(path);
    // Exact equality pins the seed, the order of keys and the padding; the literal line after it
    // does not depend on the tables.
    EXPECT_EQ(first, std::string(kPsxSeed) + psx_mapping());
    EXPECT_NE(first.find("\n[mapping]\nup        = dpup\n"), std::string::npos);
    // A second init loads the finished file and must find nothing to rewrite.
    rui_psx_pad_binds_init(path.c_str());
    for (int i = 0; i < 24; ++i) EXPECT_EQ(label(path.c_str(), "", i), kPsxPadDefaults[i]);
    EXPECT_EQ(label(path.c_str(), "", 24), "(unbound)");
    EXPECT_EQ(read(path), first);
}

// Loading a file: whether it is rewritten, and what the mapping then says.
TEST(PadBinds, LoadingKeepsRepairsOrCompletesTheFile) {
    // A single stick key is enough for the file to count as complete, so a case that ends with
    // this line is rewritten only for some other reason.
    const std::string sticks = "ls_up = lefty-\n";
    // A direction set to its opposite's default is put back only while the opposite holds that
    // source too. With up and down both on dpdown, up returns to dpup; with down moved to a, up
    // keeps dpdown. The profile case sets no right, which is therefore still dpright and collides
    // with left.
    const struct {
        const char *what;
        std::string text;
        bool rewritten;
        int index;
        const char *shown;
    } cases[] = {
        {"current file", "[mapping]\nup = dpup\nsquare = NONE\n" + sticks, false, 7, "x"},
        {"no stick keys", "[mapping]\ncross = b\n", true, 6, "b"},
        {"up on down's default while down has it", "[mapping]\nup = dpdown\ndown = dpdown\n" + sticks, true, 0, "dpup"},
        {"up on down's default while down moved", "[mapping]\nup = dpdown\ndown = a\n" + sticks, false, 0, "dpdown"},
        {"a colliding profile", "[mapping.abc]\nleft = dpright\n" + sticks, true, 2, "dpleft"},
    };
    for (const auto &c : cases) {
        const std::string path = (launcher_test::scratch("pad_load") / "input.ini").string();
        write(path, c.text);
        rui_psx_pad_binds_init(path.c_str());
        EXPECT_EQ(read(path) != c.text, c.rewritten) << c.what << "\n" << read(path);
        EXPECT_EQ(label(path.c_str(), "abc", c.index), c.shown) << c.what;
        if (c.rewritten) {
            EXPECT_NE(read(path).find("\nrs_right  = rightx+\n"), std::string::npos) << c.what;
        }
    }
}

TEST(PadBinds, RewritesKeepOtherSectionsAndWholeSourceLists) {
    const std::string path = (launcher_test::scratch("pad_keep") / "input.ini").string();
    write(path,
          "; mine\n\n[controller]\nenabled = false\n\n  deadzone = 100\n[mapping]\ncross = A, b\nsquare = disabled\n"
          "circle = none, rightstick\nls_up = lefty-, dpup\n[gamepads]\nabc = Old\n[Extra]\nkey = value\n\n"
          "[mapping.abc]\nname = Inner\n");
    rui_psx_pad_binds_init(path.c_str());
    // The label shows only the first real source of a list: a for "A, b", and rightstick for
    // "none, rightstick".
    EXPECT_EQ(label(path.c_str(), "", 6), "a");
    EXPECT_EQ(label(path.c_str(), "", 7), "x");  // unbound in the file: the default shows
    EXPECT_EQ(label(path.c_str(), "", 5), "rightstick");
    // Kind 1 is a button, so the last argument, a direction, is 0.
    rui_psx_pad_binds_set(path.c_str(), "abc", 4, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
    const std::string text = read(path);
    // Foreign sections are gathered ahead of [gamepads] with their lines kept as typed, indent
    // included, but without the blank lines; [Extra] moves up from below.
    EXPECT_EQ(text.substr(0, text.find("[gamepads]")),
              "; mine\n[controller]\nenabled = false\n  deadzone = 100\n[Extra]\nkey = value\n");
    EXPECT_NE(text.find("[gamepads]\nabc = Old\n\n[mapping]\n"), std::string::npos) << text;
    // Sources come out in lower case, disabled is written as none, and a none inside a list is
    // dropped.
    EXPECT_NE(text.find("\ncross     = a, b\nsquare    = none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ncircle    = rightstick\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nls_up     = lefty-, dpup\n"), std::string::npos) << text;
    // The new profile starts from the base mapping, lists included.
    EXPECT_NE(text.find("[mapping.abc]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos) << text;
    // Searches from the profile's header on, since the base mapping has the same line further up.
    EXPECT_NE(text.find("\ncross     = a, b\n", text.find("[mapping.abc]")), std::string::npos) << text;
    // The [gamepads] entry Old wins, so the profile's own name is not written back.
    EXPECT_EQ(text.find("Inner"), std::string::npos);
    // A changed entry is the one new source.
    rui_psx_pad_binds_set(path.c_str(), "", 0, 0, 0, 0);  // no id: nothing
    // Kind 2 is an axis with its sign in the last argument: LEFTX and -1 give leftx-, which
    // replaces both a and b.
    rui_psx_pad_binds_set(path.c_str(), "abc", 6, 2, SDL_GAMEPAD_AXIS_LEFTX, -1);
    EXPECT_EQ(label(path.c_str(), "abc", 6), "leftx-");
    rui_psx_pad_binds_init(path.c_str());
    EXPECT_EQ(label(path.c_str(), "abc", 6), "leftx-");
    EXPECT_EQ(label(path.c_str(), "abc", 4), "y");
    EXPECT_EQ(label(path.c_str(), "other", 4), "y");
}

TEST(PadBinds, NamesOfRememberedPads) {
    const std::string path = (launcher_test::scratch("pad_names") / "input.ini").string();
    // Ids are matched without regard to case: ABCDEF and abcdef are one pad, reported in lower
    // case. With shortid that makes two known pads.
    write(path,
          "[gamepads]\nABCDEF = Listed\n[mapping.abcdef]\nname = Inner\nname_custom = 1\ndeadzone = 250\n"
          "[mapping.shortid]\nname = Inner\n[mapping]\nls_up = lefty-\n");
    rui_psx_pad_binds_init(path.c_str());
    char id[40], name[64];
    ASSERT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 2);
    ASSERT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 0, id, sizeof id, name, sizeof name), 1);
    EXPECT_STREQ(id, "abcdef");
    EXPECT_STREQ(name, "Listed");
    // The file's 250 is clamped to 100; a pad that is not known gets the layout's default of 10.
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "abcdef"), 100);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "nope"), 10);
    EXPECT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 2, id, sizeof id, name, sizeof name), 0);
    EXPECT_EQ(rui_psx_pad_binds_known_at(path.c_str(), -1, id, sizeof id, name, sizeof name), 0);

    // name_custom does not protect the deadzone, which still changes to 30.
    rui_psx_pad_binds_remember(path.c_str(), "abcdef", "Device", 30);  // a custom name stays
    rui_psx_pad_binds_name(path.c_str(), "abcdef", name, sizeof name);
    EXPECT_STREQ(name, "Listed");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "abcdef"), 30);
    // Gamepad is not kept as a name: the pad is called Controller, followed by an ellipsis and the
    // last eight characters of its id. With the short id 1234 and an empty name it is just
    // Controller.
    rui_psx_pad_binds_remember(path.c_str(), kGuid, "Gamepad", -1);
    rui_psx_pad_binds_remember(path.c_str(), "1234", "", -1);
    rui_psx_pad_binds_known_at(path.c_str(), 2, id, sizeof id, name, sizeof name);
    EXPECT_STREQ(name, "Controller \u202601000000");
    rui_psx_pad_binds_known_at(path.c_str(), 3, id, sizeof id, name, sizeof name);
    EXPECT_STREQ(name, "Controller");
    EXPECT_EQ(read(path).find("= Gamepad"), std::string::npos);
    // A rename sets the custom mark, which is why the Device passed to the next remember does not
    // replace Mine.
    rui_psx_pad_binds_rename(path.c_str(), kGuid, "Mine");
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path.c_str(), kGuid), 1);
    rui_psx_pad_binds_remember(path.c_str(), kGuid, "Device", -1);
    rui_psx_pad_binds_name(path.c_str(), kGuid, name, sizeof name);
    EXPECT_STREQ(name, "Mine");

    const std::string before = read(path);
    rui_psx_pad_binds_delete(path.c_str(), "unknown");
    EXPECT_EQ(read(path), before);
    rui_psx_pad_binds_delete(path.c_str(), "shortid");
    EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 3);
    EXPECT_EQ(read(path).find("shortid"), std::string::npos);
}

TEST(PadBinds, ASeventeenthPadIsRefused) {
    const std::string path = (launcher_test::scratch("pad_full") / "input.ini").string();
    rui_psx_pad_binds_init(path.c_str());
    // A reset of an unknown id creates a profile for it, which fills the sixteen places.
    for (int pad = 0; pad < 16; ++pad) rui_psx_pad_binds_reset(path.c_str(), ("pad" + std::to_string(pad)).c_str());
    const std::string full = read(path);
    // East would show as b; the refused pad still shows the base mapping's a, and the file stays
    // the same byte for byte.
    rui_psx_pad_binds_set(path.c_str(), "pad16", 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 16);
    EXPECT_EQ(label(path.c_str(), "pad16", 6), "a");
    EXPECT_EQ(read(path), full);
    rui_psx_pad_binds_init(path.c_str());
    EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 16);
}

TEST(PadBinds, OtherConsolesAndTheirConversions) {
    const std::string path = (launcher_test::scratch("pad_snes") / "input.ini").string();
    rui_snes_pad_binds_init(path.c_str());
    // Finding both at the same place means that up directly follows the header. This layout pads
    // its keys to eleven characters, the PlayStation one to nine.
    EXPECT_EQ(read(path).find("[mapping]\nup          = dpup\n"), read(path).find("[mapping]"));
    char text[32];
    rui_n64_pad_binds_source(path.c_str(), "", 2, text, sizeof text);  // another store, same file
    EXPECT_STREQ(text, "lefttrigger+");
    EXPECT_EQ(rui_n64_pad_binds_deadzone(path.c_str(), "x"), 15);
    // The rows of the menu are not in the order of the store, so each is translated: row 4 is
    // entry 6. Rows outside 0 to 11 give -1.
    const int rows[][2] = {{0, 0}, {4, 6}, {10, 5}, {11, 4}, {12, -1}, {-1, -1}};
    for (const auto &row : rows) EXPECT_EQ(rui_snes_pad_binds_index_from_ui(row[0]), row[1]) << row[0];
    EXPECT_STREQ(rui_snes_pad_binds_legacy_token("LB"), "leftshoulder");
    EXPECT_STREQ(rui_snes_pad_binds_legacy_token("dpadUp"), "dpup");
    // Must be refused whole, not cut down to the leftshoulder at its start.
    EXPECT_EQ(rui_snes_pad_binds_legacy_token("leftshoulderleftshoulder"), nullptr);
    EXPECT_EQ(rui_snes_pad_binds_legacy_token(""), nullptr);
    char sibling[64];
    // Both kinds of slash end a directory, and only what follows the last one is replaced. A bare
    // file name has no directory and gives just the sibling's name.
    rui_n64_pad_binds_path("C:\\game/n64\\input.cfg", sibling, sizeof sibling);
    EXPECT_STREQ(sibling, "C:\\game/n64\\input.ini");
    rui_pad_binds_sibling_path("input.cfg", "input.ini", sibling, sizeof sibling);
    EXPECT_STREQ(sibling, "input.ini");
}

// Binds the three consoles' stores and a fourth layout, then asks with a fifth.
[[noreturn]] void ask_with_a_fifth_spec(const std::string &path) {
    // A spec is told apart by its address, not its content: these two copies count as layouts of
    // their own beside kPsxPadSpec.
    static const RuiPadSpec extra[2] = {kPsxPadSpec, kPsxPadSpec};
    // The first use of a spec takes a store, so these three and extra[0] fill all four; extra[1]
    // must find none.
    rui_psx_pad_binds_known_count(path.c_str());
    rui_snes_pad_binds_known_count(path.c_str());
    rui_n64_pad_binds_known_count(path.c_str());
    rui_pad_binds_init(&extra[0], path.c_str());
    rui_pad_binds_set(&extra[1], path.c_str(), "abc", 0, 1, 0, 0);
    char text[32];
    rui_pad_binds_label(&extra[1], path.c_str(), "abc", 0, text, sizeof text);
    // Without a store the edit is dropped and the getters still answer, with (unbound) and the
    // spec's deadzone of 10.
    const bool nothing = std::string(text) == "(unbound)" && rui_pad_binds_deadzone(&extra[1], path.c_str(), "") == 10;
    std::exit(nothing ? 0 : 1);
}

TEST(PadBindsDeathTest, AFifthSpecFindsNoStore) {
    // Made here: the child that dies leaves its file to this process to remove.
    const std::string path = (launcher_test::scratch("pad_fifth") / "input.ini").string();
    // Runs in a child process, so the filled stores do not stay behind for the other tests. The
    // exit code carries the result, and the message is matched on the child's stderr.
    EXPECT_EXIT(ask_with_a_fifth_spec(path), testing::ExitedWithCode(0),
                "\\[pad_binds\\] no free store for spec 0x[0-9a-f]+ \u2014 raise RUI_PAD_MAX_STORES");
}

TEST(PadBinds, AFileThatCannotBeReadIsNeverReplaced) {
    const fs::path path = launcher_test::scratch("pad_unreadable") / "input.ini";
    const std::string text = "[controller]\nenabled = true\n[mapping]\ncross = b\n";
    write(path, text);
    bind_store_test::make_unreadable(path);
    const int outcome = bind_store_test::as_other_user([&] {
        testing::internal::CaptureStderr();
        rui_psx_pad_binds_init(path.c_str());
        rui_psx_pad_binds_set(path.c_str(), kGuid, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
        // kGuid shows the refused edit, which stays in memory, while the base mapping shows the
        // default a and not the b of the unreadable file. Comparing the whole of said also rules
        // out a second message.
        const std::string said = testing::internal::GetCapturedStderr();
        // The load says nothing (the host has said it); the refused edit is said where it was made.
        return label(path.c_str(), kGuid, 6) == "b" && label(path.c_str(), "", 6) == "a" &&
               said == "[pad_binds] " + path.string() + ": not written; it cannot be read (Permission denied)\n";
    });
    if (outcome == bind_store_test::kNoOtherUser) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(read(path), text);
}

TEST(PadBinds, ASaveKilledPartWayLeavesTheOldOrTheNewFile) {
    const fs::path path = launcher_test::scratch("pad_killed") / "input.ini";
    rui_psx_pad_binds_init(path.c_str());
    rui_psx_pad_binds_set(path.c_str(), kGuid, 6, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
    const std::string a = read(path);
    rui_psx_pad_binds_set(path.c_str(), kGuid, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
    const std::string b = read(path);
    for (unsigned micros : {300u, 1100u, 2900u}) {
        EXPECT_TRUE(bind_store_test::kill_while_saving(
            [&] {
                // Ends only by the kill. Even turns write East and odd ones South, so a complete
                // file equals a or b.
                for (int i = 0;; ++i)
                    rui_psx_pad_binds_set(path.c_str(), kGuid, 6, 1,
                                          i % 2 ? SDL_GAMEPAD_BUTTON_SOUTH : SDL_GAMEPAD_BUTTON_EAST, 0);
            },
            micros));
        const std::string now = read(path);
        EXPECT_TRUE(now == a || now == b) << now;
    }
}

}  // namespace

}  // namespace pad_binds_test
