/*
 * Checks the list of ignored and blocked players and the moderation.ini file it is kept in. The
 * list is one per process: loading a folder replaces it and decides where later saves go, so the
 * tests after the first start from a scratch folder of their own. Setting a level writes the file
 * at once; level 1 is ignored, 2 is blocked and 0 takes the entry out. The tests compare whole
 * file texts, so a change of layout shows up here.
 */
#include "lodren_moderation.h"

#include "bind_store_test_util.h"
#include "launcher_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// The text every saved file starts with, compared byte for byte. Sections follow after a blank
// line, and one without entries is left out, so an empty list saves as this header alone.
const std::string kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// The ids in table order, each followed by a comma. The walk ends at the first index for which the
// getter returns 0; the name and level outputs are passed as null because they are not wanted.
std::string ids() {
    std::string out;
    char id[40];
    for (int i = 0; lodren_moderation_get(i, id, sizeof id, nullptr, 0, nullptr); ++i) out += std::string(id) + ",";
    return out;
}

// First, while nothing has loaded in this process.
TEST(Moderation, SaveBeforeAnyLoadIsRefused) { EXPECT_EQ(lodren_moderation_save(), -1); }

TEST(Moderation, BlockingAnIgnoredIdMovesItUnderBlockedOnly) {
    const fs::path dir = launcher_test::scratch("mod_block");
    lodren_moderation_load(dir.c_str());
    lodren_moderation_set("acct1", "Alice", 1);
    EXPECT_EQ(read(dir / "moderation.ini"), kHeader + "\n[ignored]\nacct1 = Alice\n");
    // An empty name keeps the stored one, so "Alice" is still there after the move to the other
    // section.
    lodren_moderation_set("acct1", "", 2);
    EXPECT_EQ(read(dir / "moderation.ini"), kHeader + "\n[blocked]\nacct1 = Alice\n");
    EXPECT_EQ(lodren_moderation_count(), 1);
    EXPECT_EQ(lodren_moderation_is_blocked("acct1"), 1);
    // Blocked includes ignored: at level 2 both questions are answered with 1.
    EXPECT_EQ(lodren_moderation_is_ignored("acct1"), 1);
    // Ids are compared with their case, so this one is unknown and has level 0.
    EXPECT_EQ(lodren_moderation_level("ACCT1"), 0);
    EXPECT_EQ(lodren_moderation_level(""), 0);
    EXPECT_EQ(lodren_moderation_level(nullptr), 0);
    lodren_moderation_set("acct1", nullptr, 0);
    EXPECT_EQ(read(dir / "moderation.ini"), kHeader);
}

TEST(Moderation, RemovingMovesTheLastEntryIntoTheGap) {
    const fs::path dir = launcher_test::scratch("mod_remove");
    lodren_moderation_load(dir.c_str());
    lodren_moderation_set("first", "", 1);
    lodren_moderation_set("second", "", 2);
    lodren_moderation_set("third", "", 1);
    // Taking out an id that is not in the list changes nothing.
    lodren_moderation_set("nobody", "", 0);
    // Before this the order is first, second, third. The last entry fills slot 0, so a caller
    // walking by index must not expect the order to survive a removal.
    lodren_moderation_set("first", "", 0);
    EXPECT_EQ(ids(), "third,second,");
}

TEST(Moderation, LoaderReadsSectionsExactlyAndRoundTripsByteForByte) {
    const fs::path dir = launcher_test::scratch("mod_load");
    // Section names match with their case, so [Ignored] is passed over along with its entry.
    // Spaces, tabs and carriage returns around a line are trimmed. A line without "=" is an id
    // with an empty name, and one without an id is dropped.
    write(dir / "moderation.ini", "stray = before any section\n"
                                  "[Ignored]\ncaps = skipped\n"
                                  "[other]\nx = y\n"
                                  "  [blocked]  \r\n"
                                  "  lonely\t\r\n"
                                  "; comment\n"
                                  "b2 =   Bob Two  \n"
                                  "= no id\n" +
                                      std::string(40, 'x') + " = too long\n" + std::string(39, 'y') + " = fits\n");
    lodren_moderation_load(dir.c_str());
    // Of the two long ids only the one with 39 characters is kept; with its terminator it fills 40
    // bytes.
    EXPECT_EQ(ids(), "lonely,b2," + std::string(39, 'y') + ",");
    char name[64] = "old";
    int level = 0;
    // Outputs that are not wanted may be null with size 0. The name is overwritten with an empty
    // string, not left at "old".
    ASSERT_EQ(lodren_moderation_get(0, nullptr, 0, name, sizeof name, &level), 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(level, 2);
    EXPECT_EQ(lodren_moderation_get(3, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(lodren_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(lodren_moderation_save(), 0);
    const std::string saved = read(dir / "moderation.ini");
    // Saving writes the tidy form: what was skipped on loading is gone, and the id without a name
    // has gained its " = ".
    EXPECT_EQ(saved, kHeader + "\n[blocked]\nlonely = \nb2 = Bob Two\n" + std::string(39, 'y') + " = fits\n");

    // A file already in that form has to come back unchanged, including the entry with an empty
    // name.
    write(dir / "moderation.ini", kHeader + "\n[ignored]\ni1 = One\n\n[blocked]\nb1 = \nb2 = Two\n");
    lodren_moderation_load(dir.c_str());
    ASSERT_EQ(lodren_moderation_save(), 0);
    EXPECT_EQ(read(dir / "moderation.ini"), kHeader + "\n[ignored]\ni1 = One\n\n[blocked]\nb1 = \nb2 = Two\n");
}

TEST(Moderation, TableHoldsAt512Entries) {
    const fs::path dir = launcher_test::scratch("mod_full");
    std::string text = "[ignored]\n";
    // Eight entries more than fit. The first 512 are kept, so id511 is the last one in and id512
    // the first one left out.
    for (int i = 0; i < 520; ++i) text += "id" + std::to_string(i) + " = n\n";
    write(dir / "moderation.ini", text);
    lodren_moderation_load(dir.c_str());
    EXPECT_EQ(lodren_moderation_count(), 512);
    EXPECT_EQ(lodren_moderation_level("id511"), 1);
    EXPECT_EQ(lodren_moderation_level("id512"), 0);
    // A full table turns a new id away instead of pushing out an old one.
    lodren_moderation_set("newcomer", "n", 2);
    EXPECT_EQ(lodren_moderation_count(), 512);
    EXPECT_EQ(lodren_moderation_level("newcomer"), 0);
}

TEST(Moderation, SetRefusesIdsTheFileCannotHoldAndFlattensNames) {
    const fs::path dir = launcher_test::scratch("mod_ids");
    lodren_moderation_load(dir.c_str());
    // Each of these would read back as something else: "=" ends the id, "#" and ";" start a
    // comment, "[" starts a section, outer spaces are trimmed and a line break splits the line.
    for (const char *id : {"a=b", "#hash", ";semi", "[blocked]", " pad", "pad ", "line\nbreak"})
        lodren_moderation_set(id, "x", 2);
    lodren_moderation_set(std::string(40, 'z').c_str(), "x", 2);
    // 3 is not a level, so even a good id is refused.
    lodren_moderation_set("ok", "x", 3);
    EXPECT_EQ(lodren_moderation_count(), 0);
    // Refused calls do not write either, so not even the header is there.
    EXPECT_EQ(read(dir / "moderation.ini"), "");

    // A line break in a name becomes a space. Kept as it was, this name would open a [blocked]
    // section in the file and add an entry to it.
    lodren_moderation_set(std::string(39, 'z').c_str(), "Eve\n[blocked]\nvictim", 1);
    EXPECT_EQ(read(dir / "moderation.ini"), kHeader + "\n[ignored]\n" + std::string(39, 'z') + " = Eve [blocked] victim\n");
    lodren_moderation_load(dir.c_str());
    EXPECT_EQ(ids(), std::string(39, 'z') + ",");
}

// What is stored is what the file reads back: a name cut just before a space,
// or with spaces and line breaks at its ends, keeps no outer spaces.
TEST(Moderation, StoredNamesReadBackTheSame) {
    const fs::path dir = launcher_test::scratch("mod_names");
    // A name has room for 63 bytes and its terminator. The cut falls just after the space, which
    // is then trimmed, so 62 letters remain.
    const std::string long_name = std::string(62, 'n') + " tail";
    write(dir / "moderation.ini", "[blocked]\nfrom_file = " + long_name + "\n");
    lodren_moderation_load(dir.c_str());
    lodren_moderation_set("from_set", ("\t" + long_name).c_str(), 2);
    lodren_moderation_set("edges", " padded\n", 2);
    const auto names = [] {
        std::string out;
        char id[40], name[64];
        for (int i = 0; lodren_moderation_get(i, id, sizeof id, name, sizeof name, nullptr); ++i)
            out += std::string(id) + "=" + name + "|";
        return out;
    };
    // Taken before the reload, to show that memory and file agree from the start and not only
    // after the file has been read once.
    const std::string before = names();
    EXPECT_EQ(before, "from_file=" + std::string(62, 'n') + "|from_set=" + std::string(62, 'n') + "|edges=padded|");
    lodren_moderation_load(dir.c_str());
    EXPECT_EQ(names(), before);
}

TEST(Moderation, BlockedListWritesWholeIdsAndCountsAll) {
    const fs::path dir = launcher_test::scratch("mod_list");
    lodren_moderation_load(dir.c_str());
    lodren_moderation_set("abcde", "", 2);
    lodren_moderation_set("ignored", "", 1);
    lodren_moderation_set("fghijk", "", 2);
    char buf[32];
    // The full list is 5 + 1 + 6 = 12 characters, without the ignored player. That length is
    // returned whatever the buffer holds, so a caller can tell when it was too small. Nine bytes
    // have room for the first id only, and the second is left out whole, not cut.
    EXPECT_EQ(lodren_moderation_blocked_list(buf, 9), 12);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(lodren_moderation_blocked_list(buf, 13), 12);
    EXPECT_STREQ(buf, "abcde;fghijk");
    // One byte short: the 12 characters would fit, but not their terminator.
    EXPECT_EQ(lodren_moderation_blocked_list(buf, 12), 12);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(lodren_moderation_blocked_list(nullptr, 0), 12);
}

TEST(Moderation, AnUnreadableFileIsKeptAndNeverSavedOver) {
    const fs::path dir = launcher_test::scratch("mod_unreadable");
    const std::string text = "[blocked]\nkeep = me\n";
    write(dir / "moderation.ini", text);
    bind_store_test::make_unreadable(dir / "moderation.ini");
    // Run as another user, since file permissions do not stop root from reading.
    const int outcome = bind_store_test::as_other_user([&] {
        testing::internal::CaptureStderr();
        lodren_moderation_load(dir.c_str());
        const std::string said = testing::internal::GetCapturedStderr();
        lodren_moderation_set("new", "n", 2);
        // The new entry counts in memory for this run, but saving is refused, and the message
        // names the file and the reason.
        return lodren_moderation_count() == 1 && lodren_moderation_save() == -1 &&
               said.find((dir / "moderation.ini").string() + ": cannot be read (Permission denied)") !=
                   std::string::npos;
    });
    if (outcome == bind_store_test::kNoOtherUser) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(outcome, 0);
    // The call that added an entry would normally have written the file; its old text must still
    // be there.
    EXPECT_EQ(read(dir / "moderation.ini"), text);

    // A folder in the file's place cannot be read either.
    const fs::path odd = launcher_test::scratch("mod_dir");
    fs::create_directory(odd / "moderation.ini");
    testing::internal::CaptureStderr();
    lodren_moderation_load(odd.c_str());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
    // The failed load replaces the state of the one before it, so saving is refused for this
    // folder too.
    EXPECT_EQ(lodren_moderation_save(), -1);
    EXPECT_TRUE(fs::is_directory(odd / "moderation.ini"));
}

TEST(Moderation, ASaveKilledPartWayLeavesTheOldOrTheNewFile) {
    const fs::path dir = launcher_test::scratch("mod_killed");
    lodren_moderation_load(dir.c_str());
    lodren_moderation_set("someone", "S", 1);
    // Both possible contents are recorded first, with the same player at level 1 and then at level
    // 2.
    const std::string old_text = read(dir / "moderation.ini");
    lodren_moderation_set("someone", "S", 2);
    const std::string new_text = read(dir / "moderation.ini");
    // Different delays, so that the kill can land at different points of a save.
    for (unsigned micros : {300u, 1100u, 2900u}) {
        EXPECT_TRUE(bind_store_test::kill_while_saving(
            [&] {
                // Runs until it is killed. The level alternates so that each save changes the
                // file, which is what makes a half-written one detectable.
                for (int i = 0;; ++i) lodren_moderation_set("someone", "S", i % 2 ? 1 : 2);
            },
            micros));
        const std::string now = read(dir / "moderation.ini");
        // Anything else, such as an empty or shortened file, fails here, and its size is printed.
        EXPECT_TRUE(now == old_text || now == new_text) << now.size();
    }
}

}  // namespace
