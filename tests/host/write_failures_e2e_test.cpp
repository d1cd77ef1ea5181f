// Writes that fail, through the executable on the demo run headless with the
// debug server: a program folder the program may not write or that is full
// still plays, a card folder that fills up mid-run is said once and written
// again when space is back, a second copy of the program on the same card
// folder is told the card is in use, a card kept as a link, made read-only or
// replaced by a pipe is treated as every kept file, and the start sweeps what
// a run killed mid-write left and nothing of the user's. The program runs
// from a copy in the test's own folder.
#define STB_IMAGE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "osd_text.h"
#include "piped_child.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace write_failures_e2e_test {

using piped_demo::count_of;
using piped_demo::DemoRun;
using piped_demo::wait_until;

// The demo's save block on card 1: sector 64, the runs at +8, the frame it was written at +12.
constexpr std::size_t SAVE_BLOCK = 64 * 128;
// The demo saves every 120 frames.
constexpr long long SAVE_EVERY = 120;

std::uint32_t word_at(const std::string &bytes, std::size_t at) {
    const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The demo's save block on a card image: the runs it counts and the frame it
// was written at; none (-1) before the demo first saved.
struct SaveBlock {
    long long runs = -1, frame = -1;
};
SaveBlock save_block(const std::string &card) {
    if (card.size() < SAVE_BLOCK + 16 || card.compare(SAVE_BLOCK, 8, "VXDEMO01") != 0) return {};
    return {word_at(card, SAVE_BLOCK + 8), word_at(card, SAVE_BLOCK + 12)};
}

void give_to_nobody(const fs::path &path) {
    for (const auto &entry : fs::recursive_directory_iterator(path))
        (void)::chown(entry.path().c_str(), kOtherUserId, kOtherGroupId);
    (void)::chown(path.c_str(), kOtherUserId, kOtherGroupId);
}

class WriteFailures : public testing::Test {
protected:
    void SetUp() override {
        root =
            vx_test_process_dir("vx_write_failures_") / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        bin = root / "bin";
        exe = copy_program(VX_VEXILCAST_EXE, bin);
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(root / "cards");
        fs::create_directories(root / "home");
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(bin, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(bin / "mods", fs::perms::owner_all, fs::perm_options::add, ec);
    }
    std::string card1() const { return child_read_file(root / "cards" / "card1.mcd"); }
    SaveBlock saved() const { return save_block(card1()); }
    // A card holding the demo's first save (RUNS 1), made by a run of its own.
    std::string first_card() {
        DemoRun run(exe, root, "first");
        EXPECT_TRUE(run.started());
        EXPECT_TRUE(debug_wait_until_frame(
            run.port(), [&] { return saved().frame > 0; }, 3 * SAVE_EVERY, 90))
            << run.output();
        EXPECT_EQ(run.quit(), 0) << run.output();
        const std::string card = card1();
        EXPECT_EQ(save_block(card).runs, 1);
        return card;
    }
    // The text on screen now, through the debug server.
    std::vector<std::string> on_screen(const DemoRun &run) const {
        const std::string shot =
            debug_exchange(run.port(), "{\"cmd\":\"host_osd_shot\",\"id\":3,\"path\":\"osd.png\"}\n");
        if (shot.find("\"ok\":true") == std::string::npos) return {shot};
        return osd_text_lines(root / "osd.png");
    }

    fs::path root, bin, exe;
};

// A folder the program only records into never stops the game: a program
// folder it may not write (root ignores modes, so that run is another user's)
// and one that is full, each with no mod selection and with one the start
// would have to rewrite. Only the second is said, naming the file and why.
TEST_F(WriteFailures, AProgramFolderThatCannotBeWrittenStillPlaysAndNamesTheSelectionOnlyWhenItChanged) {
    const bool root_user = ::geteuid() == 0;
    const fs::path state = bin / "mods" / "state.toml";
    const std::string title = "Mod Selection Not Saved: " + state.string() + ": cannot publish state: ";
    // Root, who ignores modes, runs the read-only case as another user.
    const struct {
        const char *name;
        bool read_only;  // else full
        const char *reason;
    } cases[] = {
        {"read-only", true, "is read-only (mode 0444)"},
        {"full", false, "cannot write it: File too large"},
    };
    const auto set_writable = [&](bool writable) {
        const fs::perms bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        const fs::perm_options how = writable ? fs::perm_options::add : fs::perm_options::remove;
        fs::permissions(bin, writable ? fs::perms::owner_write : bits, how);
        for (const auto &entry : fs::recursive_directory_iterator(bin))
            fs::permissions(entry.path(), writable ? fs::perms::owner_write : bits, how);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool selection_changes : {false, true}) {
            SCOPED_TRACE(selection_changes ? "the selection changes" : "no selection");
            set_writable(true);
            fs::remove_all(bin / "mods");
            fs::remove_all(root / "cards");
            fs::create_directories(root / "cards");
            // An older format: the start rewrites it as the current one.
            if (selection_changes) {
                fs::create_directories(state.parent_path());
                std::ofstream(state) << "format_version = 1\n";
            }
            if (c.read_only) {
                if (root_user) {
                    give_to_nobody(root / "cards");
                    give_to_nobody(root / "home");
                }
                set_writable(false);
            }
            DemoRun run(exe, root, std::string(c.name) + (selection_changes ? "-changed" : "-same"),
                        c.read_only && root_user, c.read_only ? -1 : 0);
            ASSERT_TRUE(run.started());
            ASSERT_TRUE(run.running(10)) << run.output();
            EXPECT_EQ(run.quit(), 0) << run.output();
            const std::string out = run.output();
            if (selection_changes) {
                EXPECT_EQ(count_of(out, title + c.reason + "; the mod selection applies to this session only\n"), 1u)
                    << out;
                EXPECT_EQ(child_read_file(state), "format_version = 1\n");
            } else {
                EXPECT_EQ(out.find("state.toml"), std::string::npos) << out;
                EXPECT_FALSE(fs::exists(bin / "mods"));
            }
            EXPECT_EQ(out.find("cannot launch"), std::string::npos) << out;
        }
    }
}

// The card folder fills up while the game saves: said once on screen and
// once on standard error, the card keeps its last whole save, and the saves
// go on once there is room again.
TEST_F(WriteFailures, ACardFolderThatFillsUpMidRunIsSaidOnceAndWritingResumes) {
    DemoRun run(exe, root, "run");
    ASSERT_TRUE(run.started());
    // The first save after the start's own one.
    ASSERT_TRUE(wait_until([&] { return saved().frame > 0; }, 90)) << run.output();
    const std::string card = (root / "cards" / "card1.mcd").string();
    const std::string failed = card + ": memory card 1 cannot be saved: File too large";
    const std::string resumed = card + ": memory card 1 saved again";
    const std::size_t lines_before = count_of(run.output(), card + ":");

    // A card file is 128 KiB: a limit of 64 KiB is a folder without room for it.
    ASSERT_TRUE(run.child().set_file_size_limit(64 << 10));
    ASSERT_TRUE(wait_until([&] { return run.has(failed); }, 90)) << run.output();
    const std::string osd = debug_exchange(run.port(), "{\"cmd\":\"host_osd_shot\",\"id\":3,\"path\":\"osd.png\"}\n");
    EXPECT_NE(osd.find("\"ok\":true"), std::string::npos) << "the message is on screen: " << osd;
    const std::string kept = card1();
    const long long at_failure = run.frame();
    ASSERT_TRUE(debug_wait_frame(run.port(), at_failure + 3 * SAVE_EVERY)) << run.output();
    EXPECT_EQ(count_of(run.output(), failed), 1u) << run.output();
    EXPECT_EQ(count_of(run.output(), card + ":"), lines_before + 1) << "one line for the change, none per sector\n"
                                                                    << run.output();
    EXPECT_EQ(card1(), kept) << "the card keeps its last whole save";
    EXPECT_EQ(kept.size(), 131072u);

    ASSERT_TRUE(run.child().set_file_size_limit(-1));
    ASSERT_TRUE(wait_until([&] { return saved().frame > save_block(kept).frame; }, 90)) << run.output();
    EXPECT_EQ(saved().runs, save_block(kept).runs) << "the same RUNS count";
    // The line follows the write that the card shows.
    EXPECT_TRUE(wait_until([&] { return run.has(resumed); }, 30)) << run.output();
    EXPECT_EQ(count_of(run.output(), resumed), 1u) << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
    for (const auto &entry : fs::directory_iterator(root / "cards"))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

// Two copies on one card folder: the second is told the cards are in use and
// plays without writing them; the first keeps writing, and its count stays.
TEST_F(WriteFailures, ASecondCopyOnTheSameCardFolderIsToldTheCardIsInUse) {
    DemoRun first(exe, root, "first");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] { return saved().frame > 0; }, 90)) << first.output();
    const long long runs = saved().runs;
    EXPECT_EQ(runs, 1);

    DemoRun second(exe, root, "second");
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.running(2 * SAVE_EVERY + 10)) << second.output();
    for (int slot = 1; slot <= 2; ++slot) {
        const std::string card = (root / "cards" / ("card" + std::to_string(slot) + ".mcd")).string();
        EXPECT_TRUE(second.has("Memory Card In Use: " + card + ": memory card " + std::to_string(slot) +
                               " is in use by another copy of the program."))
            << second.output();
        EXPECT_FALSE(first.has("In Use")) << first.output();
    }
    const long long written = saved().frame;
    ASSERT_TRUE(wait_until([&] { return saved().frame > written; }, 90)) << "the first writes on";
    EXPECT_EQ(second.quit(), 0) << second.output();
    EXPECT_EQ(saved().runs, runs) << "the second's run is never counted on the card";
    EXPECT_EQ(first.quit(), 0) << first.output();
    EXPECT_EQ(saved().runs, runs);
}

std::vector<std::string> temporaries_in(const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(".vx-") != std::string::npos)
            names.push_back(entry.path().filename());
    return names;
}

// A card kept as a link stays a link, and the saves reach its target.
TEST_F(WriteFailures, ALinkedCardKeepsItsLinkAndItsTargetTakesTheSave) {
    const std::string card = first_card();
    const fs::path link = root / "cards" / "card1.mcd", real = root / "kept" / "card1.mcd";
    fs::create_directories(real.parent_path());
    fs::rename(link, real);
    fs::create_symlink("../kept/card1.mcd", link);

    DemoRun run(exe, root, "linked");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(debug_wait_until_frame(
        run.port(), [&] { return save_block(child_read_file(real)).runs == 2; }, 3 * SAVE_EVERY, 90))
        << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), "../kept/card1.mcd");
    EXPECT_EQ(save_block(child_read_file(real)).runs, 2);
    EXPECT_EQ(run.output().find("cannot be saved"), std::string::npos) << run.output();
    EXPECT_TRUE(temporaries_in(root / "cards").empty());
    EXPECT_TRUE(temporaries_in(real.parent_path()).empty());
}

// A card the user made read-only (by its mode: root could write it) is never
// written; the run says so once on standard error and on screen, and plays on.
TEST_F(WriteFailures, AReadOnlyCardIsUnchangedAndTheRunSaysSoOnce) {
    const std::string card = first_card();
    const fs::path file = root / "cards" / "card1.mcd";
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

    DemoRun run(exe, root, "read-only");
    ASSERT_TRUE(run.started());
    const std::string said = file.string() + ": memory card 1 cannot be saved: read-only (mode 0444)";
    // The demo saves at its start and every SAVE_EVERY frames.
    ASSERT_TRUE(debug_wait_until_frame(
        run.port(), [&] { return run.has(said); }, 3 * SAVE_EVERY, 90))
        << run.output();
    EXPECT_EQ(on_screen(run), std::vector<std::string>{"Memory card 1 not saved: read-only (mode 0444)"});
    ASSERT_TRUE(debug_wait_frames(run.port(), 3 * SAVE_EVERY)) << run.output();
    EXPECT_EQ(count_of(run.output(), said), 1u) << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
    EXPECT_EQ(count_of(run.output(), file.string() + ":"), 1u) << "nothing else was said of the card\n" << run.output();
    EXPECT_EQ(card1(), card);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0444));
    EXPECT_TRUE(temporaries_in(root / "cards").empty());
}

// A pipe in a card's place is never opened to wait on: the slot stays empty,
// the run says why in plain words, once, in its box, and the game plays.
TEST_F(WriteFailures, APipeInACardsPlaceIsSaidAsNotARegularFileAndDoesNotBlock) {
    const fs::path file = root / "cards" / "card1.mcd";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    DemoRun run(exe, root, "pipe");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.running(SAVE_EVERY)) << run.output();
    EXPECT_TRUE(run.has("Memory Card Not Available: " + file.string() +
                        ": is a named pipe, not a regular file. Memory card 1 is not available"))
        << run.output();
    EXPECT_EQ(count_of(run.output(), file.string()), 1u) << "said once\n" << run.output();
    EXPECT_EQ(run.output().find("Invalid argument"), std::string::npos) << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
    EXPECT_TRUE(fs::is_fifo(file));
}

// Whether `folder` can be marked immutable here (a file system without
// attributes, or a user without the right, cannot).
bool can_mark_immutable(const fs::path &folder) {
    const std::string quoted = "'" + folder.string() + "'";
    if (guarded_system("chattr +i " + quoted + " 2>/dev/null") != 0) return false;
    const bool refused = !std::ofstream(folder / "probe");
    guarded_system("chattr -i " + quoted + " 2>/dev/null");
    fs::remove(folder / "probe");
    return refused;
}

// A card that cannot be made (its folder immutable, or not this user's) is
// said once, in its box, with the cause (a path past the system's limit:
// long_path_e2e_test.cpp): no
// write-failure line, no "not saved" on screen, nothing of saves kept in
// memory; the game plays without the card. Card 2 is off, so the run has
// exactly one box.
TEST_F(WriteFailures, ACardThatCannotBeMadeIsSaidOnceInItsBox) {
    std::ofstream(bin / "settings.toml") << "[memcard]\nenable2 = false\n";
    const fs::path cards = root / "cards";
    const bool immutable = can_mark_immutable(cards);
    const bool other_user = ::geteuid() == 0;
    const struct {
        const char *what;
        bool runs;
        std::string where;  // the path the box names
        std::string cause;
        bool as_other_user = false;
    } cases[] = {
        {"an immutable folder", immutable, (cards / "card1.mcd").string(), "Operation not permitted"},
        {"a folder of root's, as another user", other_user, (cards / "card1.mcd").string(), "Permission denied", true},
    };
    if (!immutable) std::cerr << "chattr +i is refused here: the immutable folder is not tried\n";
    if (!other_user) std::cerr << "not root: the folder of another user is not tried\n";
    ASSERT_TRUE(immutable || other_user) << "neither way of a folder that cannot be written is possible here";
    for (const auto &c : cases) {
        if (!c.runs) continue;
        SCOPED_TRACE(c.what);
        if (c.as_other_user) {
            // Its own files and the working folder (the screen's picture) are the
            // other user's; the card folder stays root's.
            give_to_nobody(bin);
            give_to_nobody(root / "home");
            ASSERT_EQ(::chown(root.c_str(), kOtherUserId, kOtherGroupId), 0);
        }
        // The mark is lifted on every way out, or the folder could not be removed.
        struct Unmark {
            std::string folder;
            ~Unmark() {
                if (!folder.empty()) guarded_system("chattr -i '" + folder + "'");
            }
        } unmark;
        if (c.cause == "Operation not permitted") {
            ASSERT_EQ(guarded_system("chattr +i '" + cards.string() + "'"), 0);
            unmark.folder = cards.string();
        }
        DemoRun run(exe, root, std::string("cannot-make-") + (c.as_other_user ? "other" : "imm"), c.as_other_user, -1,
                    "--headless", false);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.running(20)) << run.output();
        const std::string shot =
            debug_exchange(run.port(), "{\"cmd\":\"host_osd_shot\",\"id\":3,\"path\":\"osd.png\"}\n");
        // No message on screen at all, or one without the card.
        const bool shown = shot.find("\"ok\":true") != std::string::npos;
        EXPECT_TRUE(shown || shot.find("no host OSD text image") != std::string::npos) << shot;
        const std::vector<std::string> screen = shown ? osd_text_lines(root / "osd.png") : std::vector<std::string>{};
        EXPECT_EQ(run.quit(), 0) << run.output();
        if (c.as_other_user) (void)::chown(root.c_str(), 0, 0);
        const std::string out = run.output();
        EXPECT_EQ(count_of(out, "Memory Card Not Available: "), 1u) << out;
        EXPECT_TRUE(run.has("Memory Card Not Available: " + c.where + ": " + c.cause +
                            ". Memory card 1 is not available, so the game sees no card in slot 1"))
            << out;
        EXPECT_EQ(count_of(out, "card1.mcd"), 1u) << "the card is named once\n" << out;
        for (const char *never : {"saves stay in memory", "not saved", "cannot be saved", "; refused"})
            EXPECT_EQ(out.find(never), std::string::npos) << never << "\n" << out;
        for (const std::string &line : screen)
            EXPECT_EQ(line.find("not saved"), std::string::npos) << "on screen: " << line;
        EXPECT_FALSE(fs::exists(cards / "card1.mcd"));
    }
}

// A run killed in the middle of a card save leaves its temporary beside the
// card; the next start removes it, and none of the user's files in the
// program's folder, the card folder, the state folder or the working folder,
// whatever their names.
TEST_F(WriteFailures, TheStartSweepsWhatAKilledRunLeftAndKeepsEveryUserFile) {
    pid_t killed = -1;
    {
        DemoRun run(exe, root, "killed", false, -1, "--headless", true);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(debug_wait_until_frame(
            run.port(), [&] { return saved().frame > 0; }, 3 * SAVE_EVERY, 90))
            << run.output();
        killed = run.pid();
        // A card is 128 KiB: the next save ends the run half-way.
        ASSERT_TRUE(run.child().set_file_size_limit(64 << 10));
        const ChildExit end = run.child().finish(90);
        ASSERT_TRUE(end.kind == ChildExit::Kind::signalled && end.value == SIGXFSZ) << end << "\n" << run.output();
    }
    const std::vector<std::string> left = temporaries_in(root / "cards");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("card1.mcd.vx-" + std::to_string(killed) + "-", 0), 0u) << left[0];
    EXPECT_EQ(saved().runs, 1) << "the card keeps its last whole save";

    const std::string dead = std::to_string(killed);
    const std::vector<fs::path> users = {
        bin / ("letter.vx-" + dead + "-3.tmp"),
        bin / ("notes.tmp." + dead + ".7"),
        bin / "photo",
        bin / ("photo." + dead + ".tmp"),
        root / "cards" / ("letter.vx-" + dead + "-3.tmp"),
        root / "cards" / ("notes.tmp." + dead + ".7"),
        root / "cards" / "photo",
        root / "cards" / ("photo." + dead + ".tmp"),
        root / "cards" / "openbios" / ("mine.tmp." + dead + ".1"),
        root / ("letter.vx-" + dead + "-3.tmp"),
        root / ("notes.tmp." + dead + ".7"),
    };
    // A dead run's temporaries of files the program keeps there: the run
    // report in the working folder (in the writers' form and an older one),
    // the settings beside the program.
    const std::vector<fs::path> ours = {root / ("psx_last_run_report.json.vx-" + dead + "-2.tmp"),
                                        root / ("psx_last_run_report.json.tmp." + dead),
                                        bin / ("settings.toml.vx-" + dead + "-1.tmp")};
    for (const fs::path &file : users) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "the user's";
    }
    for (const fs::path &file : ours) std::ofstream(file) << "{";

    DemoRun run(exe, root, "next");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(debug_wait_until_frame(
        run.port(), [&] { return saved().runs == 2; }, 3 * SAVE_EVERY, 90))
        << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
    for (const fs::path &file : users) EXPECT_EQ(child_read_file(file), "the user's") << file;
    for (const fs::path &file : ours) EXPECT_FALSE(fs::exists(file)) << file;
    for (const std::string &name : temporaries_in(root / "cards")) EXPECT_EQ(name.rfind("letter.vx-", 0), 0u) << name;
    EXPECT_FALSE(fs::exists(root / "cards" / left[0]));
}

}  // namespace write_failures_e2e_test
