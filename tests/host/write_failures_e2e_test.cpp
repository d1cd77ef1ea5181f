// Writes that fail, through the executable on the demo run headless with the
// debug server: a program folder the program may not write or that is full
// still plays, a card folder that fills up mid-run is said once and written
// again when space is back, and a second copy of the program on the same card
// folder is told the card is in use. The program runs from a copy in the
// test's own folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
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
    for (const auto &entry : fs::recursive_directory_iterator(path)) (void)::chown(entry.path().c_str(), 65534, 65534);
    (void)::chown(path.c_str(), 65534, 65534);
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

}  // namespace write_failures_e2e_test
