// Savestate slots and requests: file names and scopes, thumbnails, the move of
// files from before the per-BIOS folders, refusals, the safe-point poll with a
// faked safe point and clock, and files kept whole when a save fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "boot_state_capture_jobs.h"
#include "child_guard.h"
#include "host_time.h"
#include "long_path_folders.h"
#include "memory.h"
#include "psx_dispatch.h"
#include "psx_ports.h"
#include "savestate.h"
#include "state_test_util.h"

namespace fs = std::filesystem;

namespace {

// The time the fake clock reports. It moves only when a test changes it, so waits and time limits
// are stepped through without real delay.
u64 g_fake_ms = 0;
const PsxHostClock fake_clock = {[] { return g_fake_ms; }, [] { return u64(1000); }, [](u64) {}};

// One refused request as the frontend was told of it. op is 0 for a save and 1 for a load. The
// text is copied, so it stays readable after the callback returns.
struct Refusal {
    int op, slot;
    std::string text;
};
std::vector<Refusal> g_refusals;
// A finished save gives 1 and a failed one 0; a failed load gives 100 and a finished one would
// give 101.
std::vector<int> g_notes;  // op * 100 + ok

// Records what the module reports instead of showing it. Refusals are requests turned down at
// once; notes are the results of requests that were accepted and then carried out by a poll. The
// module is given a pointer to this object, so it has static lifetime.
const SavestateFrontend recording_frontend = {
    [](int op, int slot, const char *text) { g_refusals.push_back({op, slot, text}); },
    [](int op, int, int ok) { g_notes.push_back(op * 100 + ok); },
    nullptr,
};

// Fixture for the slot module, whose settings, pending request and frontend are process-wide.
// SetUp leaves the module unconfigured on purpose for its tests: some set a disc scope or place
// files first, because savestate_configure acts on both, and one checks requests made before any
// configuration. The usual path is configure, then a request that is only filed, then
// savestate_poll, which does the work and reports through the recording frontend.
class Savestate : public testing::Test {
protected:
    void SetUp() override {
        dir = state_temp_dir() + "/slots";
        fs::remove_all(dir);
        savestate_reset();
        savestate_set_frontend(&recording_frontend);
        g_refusals.clear();
        g_notes.clear();
        // The interpreter's recorded resume site is a pair of globals that savestate_poll
        // consults. A value left by another test would decide where the next save resumes, or
        // defer it.
        g_dirty_safe_resume_pc = 0;
        g_dirty_safe_resume_site = 0;
        psx_host_set_clock(&fake_clock);
        g_fake_ms = 1000;
    }
    void TearDown() override {
        psx_host_set_clock(nullptr);
        savestate_set_frontend(nullptr);
        savestate_reset();
        g_dirty_safe_resume_site = 0;
        g_dirty_safe_resume_pc = 0;
    }
    // Only the BIOS checksum varies. The folder follows the name scph1001, so two configurations
    // with different checksums see the same slot files, which the test of a load under another
    // BIOS relies on.
    void configure(u32 bios = TEST_BIOS_CHECKSUM) {
        savestate_configure(dir.c_str(), bios, TEST_ENTRY_PC, "scph1001", 0);
    }
    // Gives an empty string when the slot has no path: number out of range, refused scope, no
    // folder, or a path longer than the buffer.
    std::string slot_path(int slot) {
        char buf[700];
        return savestate_slot_path(slot, buf, sizeof buf) ? buf : "";
    }
    // Slot 0 saved from the machine as it is, resuming at 0x80010100; the file.
    Bytes save_slot0() {
        g_state_cpu.pc = 0x80010100u;
        EXPECT_EQ(savestate_request_save(0), 1);
        // The save writes a log line to stderr; it is captured here only to keep the test output
        // quiet.
        testing::internal::CaptureStderr();
        savestate_poll(&g_state_cpu, 0x80010100u);
        testing::internal::GetCapturedStderr();
        return read_whole(slot_path(0));
    }
    std::string dir;
};

TEST_F(Savestate, SlotNamesAndScopes) {
    // Slot names take the scope in force, here disc2. The checks further down show that a later
    // change of content scope renames slots without a new configure.
    savestate_set_disc_scope(2);
    configure();
    // Slots 0 to 11 are numbered with two digits and 12 is the quick slot, so 13 and -1 are the
    // nearest numbers outside the range.
    struct Case {
        int slot;
        const char *name;
    } cases[] = {
        {0, "state_80010000_disc2_slot00.pst"},
        {3, "state_80010000_disc2_slot03.pst"},
        {11, "state_80010000_disc2_slot11.pst"},
        {12, "state_80010000_disc2_quick.pst"},
    };
    for (const Case &c : cases) EXPECT_EQ(slot_path(c.slot), dir + "/scph1001/" + c.name) << c.slot;
    char buf[700];
    EXPECT_EQ(savestate_slot_path(13, buf, sizeof buf), 0);
    EXPECT_EQ(savestate_slot_path(-1, buf, sizeof buf), 0);
    const u8 data[4] = {1, 2, 3, 4};
    EXPECT_EQ(savestate_write_slot(13, data, 4), 0);
    EXPECT_EQ(savestate_request_save(13), 0);
    EXPECT_EQ(savestate_request_load(13), 0);
    EXPECT_TRUE(g_refusals.empty());  // silently

    // A content scope is 64 lowercase hex digits and becomes part of the file name, so states of
    // different content never share a slot file.
    const std::string lower(64, 'a');
    EXPECT_EQ(savestate_set_content_scope(lower.c_str()), 1);
    EXPECT_EQ(slot_path(1), dir + "/scph1001/state_80010000_disc2_mods_" + lower + "_slot01.pst");
    // A refused scope does not fall back to the previous one or to none. Until a good one is set
    // the slots have no path at all, so nothing can be read from or written to files that belong
    // to other content.
    EXPECT_EQ(savestate_set_content_scope(std::string(64, 'A').c_str()), 0);
    EXPECT_EQ(savestate_slot_path(1, buf, sizeof buf), 0);
    EXPECT_EQ(savestate_slot_exists(1), 0);
    EXPECT_EQ(savestate_write_slot(1, data, 4), 0);
    EXPECT_EQ(savestate_request_save(1), 0);
    EXPECT_EQ(savestate_pending(), 0);
    // Only the request tells the frontend. The path, exists and write calls before it fail with a
    // return value alone, hence a single refusal.
    ASSERT_EQ(g_refusals.size(), 1u);
    EXPECT_EQ(g_refusals[0].text, "Save states require a verified content plan");
    // The empty scope is accepted and brings back the plain names.
    EXPECT_EQ(savestate_set_content_scope(""), 1);
    EXPECT_EQ(slot_path(1), dir + "/scph1001/state_80010000_disc2_slot01.pst");

    // Trailing separators go; a one-character root stays.
    savestate_configure((dir + "\\").c_str(), 1, TEST_ENTRY_PC, nullptr, 0);
    // Without a BIOS name there is no subfolder, so the root and the savestate folder are the
    // same.
    EXPECT_EQ(std::string(savestate_root_dir()), dir);
    EXPECT_EQ(std::string(savestate_dir()), dir);
    savestate_configure("/", 1, TEST_ENTRY_PC, nullptr, 0);
    EXPECT_EQ(std::string(savestate_root_dir()), "/");
}

// Lists everything below root, sorted because directory order is unspecified and the lists are
// compared for equality. A missing root or an error while walking ends the list instead of
// throwing, so an absent folder gives an empty one.
std::vector<std::string> tree(const std::string &root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(Savestate, RootsAreUsedWholeUpToTheSystemsLimitOrRefusedWithNothingMade) {
    const std::string root = vx_long_path(dir, 600);
    // An empty problem text means the root can be used.
    EXPECT_EQ(savestate_root_problem(root.c_str()), "");
    savestate_configure(root.c_str(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, "scph1001", 0);
    EXPECT_EQ(std::string(savestate_dir()), root + "/scph1001");
    EXPECT_EQ(slot_path(3), root + "/scph1001/state_80010000_slot03.pst");
    const u8 data[4] = {1, 2, 3, 4};
    EXPECT_EQ(savestate_write_slot(3, data, 4), 1);
    EXPECT_EQ(read_whole(slot_path(3)), Bytes(data, data + 4));
    // The buffer starts with a letter in it, so the check shows that a path that does not fit
    // leaves an empty string and not a cut-off one, which could name another file.
    char small[64] = "x";
    EXPECT_EQ(savestate_slot_path(3, small, sizeof small), 0) << "a path the buffer cannot hold is none";
    EXPECT_STREQ(small, "");
    // Taken after a successful write, so it holds the long root and its slot file. Each refused
    // root below must leave the tree exactly like this.
    const std::vector<std::string> made = tree(dir);
    // rfind(x, 0) == 0 asks whether a string starts with x. An entry passes if it is the root, a
    // parent of it or something inside it. The added slash keeps a shortened name such as /a/bc
    // from counting as a parent of /a/bcd.
    for (const std::string &entry : made)
        EXPECT_TRUE(entry == root || root.rfind(entry + "/", 0) == 0 || entry.rfind(root + "/", 0) == 0)
            << entry << " is neither on the way to the root nor in it";

    struct Refused {
        const char *what;
        std::string root;
        const char *why;
    };
    // The three cases break different limits: the whole path, one name in it (256 bytes against
    // 255), and the files that would go below. The third root is itself short enough, and is
    // refused at configure time so that a save does not fail later on its file name.
    const Refused cases[] = {
        {"a root over the limit", vx_long_path(dir + "/over", 4200), "longer than 4,095 bytes"},
        {"a name over the limit", dir + "/" + std::string(256, 'n'), "a name longer than 255 bytes"},
        {"a root whose slot files would be over the limit", vx_long_path(dir + "/edge", 4000),
         "its savestates would have paths longer than 4,095 bytes"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(savestate_root_problem(c.root.c_str()), c.why);
        testing::internal::CaptureStderr();
        savestate_configure(c.root.c_str(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, "scph1001", 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.root + ": savestate folder refused: " + c.why), std::string::npos) << err.substr(0, 200);
        // A refusal also drops the folder of the earlier configuration. Otherwise saves would go
        // on landing in the previous root.
        EXPECT_STREQ(savestate_dir(), "");
        EXPECT_EQ(slot_path(3), "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_write_slot(3, data, 4), 0);
        EXPECT_EQ(savestate_request_save(3), 0);
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(g_refusals.empty());
        // Refusals pile up over the cases, so the newest is the one to read.
        EXPECT_EQ(g_refusals.back().text, "Save states have no folder this session");
        EXPECT_EQ(tree(dir), made) << "nothing made for a refused root, nor at a shortened one";
    }
}

TEST_F(Savestate, SlotQueriesAndRawFiles) {
    configure();
    EXPECT_EQ(savestate_slot_exists(0), 0);
    char reason[128];
    EXPECT_EQ(savestate_slot_compatible(0, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    fs::create_directories(dir + "/scph1001");
    // A zero-byte file counts as no state: it neither exists nor has a time. t starts at 5 to show
    // that a failed query sets it to 0.
    write_whole(slot_path(0), {});
    s64 t = 5;
    EXPECT_EQ(savestate_slot_exists(0), 0);
    EXPECT_EQ(savestate_slot_mtime(0, &t), 0);
    EXPECT_EQ(t, 0);
    const Bytes data = {9, 8, 7};
    ASSERT_EQ(savestate_write_slot(0, data.data(), data.size()), 1);
    EXPECT_EQ(savestate_slot_exists(0), 1);
    EXPECT_EQ(savestate_slot_mtime(0, &t), 1);
    EXPECT_GT(t, 0);
    // savestate_read_slot hands over a malloc buffer, which the caller must free.
    u8 *buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(savestate_read_slot(0, &buf, &len), 1);
    EXPECT_EQ(Bytes(buf, buf + len), data);
    std::free(buf);
    // Growing the file to 20 MiB needs no real data, and shows that a slot file of that size is
    // refused by the reader instead of being loaded into memory.
    fs::resize_file(slot_path(0), 20u << 20);
    EXPECT_EQ(savestate_read_slot(0, &buf, &len), 0);
}

TEST_F(Savestate, ThumbnailFile) {
    state_machine_reset();
    configure();
    // The thumbnail is made from the machine's picture, so the machine is reset first to give it a
    // defined one. No slot file is needed beside it.
    ASSERT_EQ(savestate_capture_thumb(2), 1);
    std::string path = slot_path(2);
    path.replace(path.size() - 3, 3, "thumb");
    const Bytes bytes = read_whole(path);
    // 12 header bytes and 128 * 96 pixels of 4 bytes: 12 + 49152 = 49164.
    ASSERT_EQ(bytes.size(), 49164u);
    EXPECT_EQ(std::memcmp(bytes.data(), "PSTH", 4), 0);
    // Builds each word byte by byte, which fixes the file's order as little-endian whatever the
    // host's is.
    auto word = [&](size_t at) { return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 | u32(bytes[at + 3]) << 24; };
    EXPECT_EQ(word(4), 128u);
    EXPECT_EQ(word(8), 96u);
    // The top byte of each pixel must be FF, fully opaque. ASSERT stops at the first wrong one
    // instead of printing up to 12288 failures.
    for (size_t i = 12; i < bytes.size(); i += 4) ASSERT_EQ(word(i) >> 24, 0xFFu) << i;
    std::vector<u32> pixels(128 * 96);
    EXPECT_EQ(savestate_read_thumb(2, pixels.data(), 128, 96), 1);
    // The size asked for must match the file's exactly; the reader does not scale or crop.
    EXPECT_EQ(savestate_read_thumb(2, pixels.data(), 128, 95), 0);
    Bytes bad = bytes;
    // Byte 8 is the low byte of the height, so the header now says 95 while the data is still that
    // of 96 rows.
    bad[8] = 95;
    write_whole(path, bad);
    EXPECT_EQ(savestate_read_thumb(2, pixels.data(), 128, 96), 0);
}

// Files directly in the root move to a folder chosen by the BIOS checksum in their header, not by
// the BIOS now configured. Slot 00 carries the replacement BIOS's checksum and goes to openbios;
// slot 01 carries another and goes to scph1001.
TEST_F(Savestate, LegacyFilesMoveOnceAndNeverReplace) {
    fs::create_directories(dir + "/scph1001");
    const u32 openbios = 0x0B105001u;
    // A header of the replacement BIOS and one of the retail BIOS.
    Bytes open_head(16, 0), retail_head(16, 0);
    // The checksum is the third word of the header, at byte 8. The move reads it there, so these
    // short files need no state behind it.
    const u32 open_words[3] = {BOOT_STATE_MAGIC, 9, openbios}, retail_words[3] = {BOOT_STATE_MAGIC, 9, 0x1234};
    std::memcpy(open_head.data(), open_words, 12);
    std::memcpy(retail_head.data(), retail_words, 12);
    write_whole(dir + "/state_1A2B_slot00.pst", open_head);
    write_whole(dir + "/state_1A2B_slot01.pst", retail_head);
    write_whole(dir + "/state_1A2B_slot02.pst", retail_head);
    write_whole(dir + "/scph1001/state_1A2B_slot02.pst", {7});  // already there: kept
    write_whole(dir + "/state_1A2B_disc1_slot00.pst", retail_head);
    write_whole(dir + "/state_1A2B_slot0.pst", retail_head);
    testing::internal::CaptureStdout();
    savestate_configure(dir.c_str(), 1, TEST_ENTRY_PC, "openbios", openbios);
    const std::string out = testing::internal::GetCapturedStdout();
    // Moved are slots 00 and 01. Slot 02 is skipped because its target exists. The disc1 name and
    // the one-digit slot0 do not have the old form, so they stay and are not counted.
    EXPECT_NE(out.find("migrated 2 legacy .pst (skipped 1) under " + dir), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir + "/openbios/state_1A2B_slot00.pst"));
    EXPECT_TRUE(fs::exists(dir + "/scph1001/state_1A2B_slot01.pst"));
    EXPECT_EQ(read_whole(dir + "/scph1001/state_1A2B_slot02.pst"), Bytes{7});
    EXPECT_TRUE(fs::exists(dir + "/state_1A2B_slot02.pst"));
    EXPECT_TRUE(fs::exists(dir + "/state_1A2B_disc1_slot00.pst"));
    EXPECT_TRUE(fs::exists(dir + "/state_1A2B_slot0.pst"));
    // The marker file records that the move has been done. It is written even though one file was
    // skipped, so a skipped file is not tried again.
    const Bytes marker = read_whole(dir + "/.pst_bios_isolated");
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "vexilcast-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
    EXPECT_EQ(std::string(savestate_dir()), dir + "/openbios");

    // A file of the old form that turns up after the marker stays where it is, and the second
    // configure prints nothing.
    write_whole(dir + "/state_1A2B_slot03.pst", retail_head);
    testing::internal::CaptureStdout();
    savestate_configure(dir.c_str(), 1, TEST_ENTRY_PC, "openbios", openbios);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists(dir + "/state_1A2B_slot03.pst"));
}

// States from before disc scopes are counted once a disc scope is set.
TEST_F(Savestate, UnscopedStatesAreReported) {
    fs::create_directories(dir + "/scph1001");
    // The marker alone, even empty, turns the move off, so the only output to expect is the report
    // on disc names.
    write_whole(dir + "/.pst_bios_isolated", {});
    write_whole(dir + "/scph1001/state_80010000_slot00.pst", {1});
    write_whole(dir + "/scph1001/state_80010000_disc1_slot00.pst", {1});
    // The scope must be set before configure, which does the counting. Of the two files only the
    // one without a disc part in its name is counted.
    savestate_set_disc_scope(1);
    testing::internal::CaptureStdout();
    configure();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vexilcast: 1 savestate(s) in " + dir + "/scph1001 predate per-disc naming"), std::string::npos)
        << out;
}

// Refusals in order: scope, title mode, then not configured.
TEST_F(Savestate, RefusalsAndCancels) {
    testing::internal::CaptureStderr();
    // The reasons build up over the three requests. The first has only the missing configuration;
    // the second adds the blocked title; the third adds the bad scope, so all three hold and the
    // scope's text is the one given.
    EXPECT_EQ(savestate_request_save(0), 0);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_request_load(0), 0);
    savestate_set_content_scope("bad");
    EXPECT_EQ(savestate_request_save(0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_refusals.size(), 3u);
    EXPECT_EQ(g_refusals[0].text, "Save states are not available yet");
    EXPECT_EQ(g_refusals[1].text, "Save states are unavailable in this game mode");
    EXPECT_EQ(g_refusals[1].op, 1);
    EXPECT_EQ(g_refusals[2].text, "Save states require a verified content plan");
    EXPECT_NE(err.find("savestate: not configured\n"), std::string::npos);

    // A null scope clears the refused one, just as the empty string does.
    savestate_set_content_scope(nullptr);
    savestate_set_title_blocked(0);
    configure();
    // Slot 4 has no file, yet the load is accepted: a request is only filed, and the file is
    // looked at when a poll carries it out.
    ASSERT_EQ(savestate_request_load(4), 1);
    EXPECT_EQ(savestate_pending(), 1);
    // The pending request is also visible as a plain global, which must agree with
    // savestate_pending().
    EXPECT_EQ(g_psx_savestate_pending, 1u);
    char json[256];
    savestate_status_json(json, sizeof json);
    // The text is a list of members without the outer braces, meant to be placed inside a larger
    // object.
    EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":4,\"polls\":0,"
                       "\"wait\":\"boundary\"");
    // Blocking the title cancels a load that is already waiting, and the cancel counts as a failed
    // load. Asking for the failure also clears it, so the second call gives 0.
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0);
    savestate_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"wait\":\"\""), std::string::npos);
}

// Runs in the child process of the test below and gives its exit code. The variable is set before
// the first savestate call, so that it is in place whenever the module reads it. Loads are refused
// in this mode, while saves are still accepted.
int legacy_scheduler_refusal() {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    savestate_configure(state_temp_dir().c_str(), 1, TEST_ENTRY_PC, nullptr, 0);
    // Static so that the callback can reach it: a lambda without captures cannot use an ordinary
    // local.
    static std::string text;
    const SavestateFrontend f = {[](int, int, const char *t) { text = t; }, nullptr, nullptr};
    savestate_set_frontend(&f);
    const int filed = savestate_request_load(0);
    const bool ok = filed == 0 && text == "Cannot load: this run uses the legacy thread scheduler" &&
                    savestate_request_save(0) == 1;
    return ok ? 0 : 1;
}

TEST(SavestateScheduler, LegacySchedulerRefusesLoads) {
    // The threadsafe style starts the test program anew for the child, so nothing an earlier test
    // has already read from the environment is carried over, and the changed variable never
    // reaches this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    state_temp_dir();
    // _Exit leaves at once without running destructors or exit handlers. The text is matched
    // against what the child wrote to stderr.
    EXPECT_EXIT(std::_Exit(legacy_scheduler_refusal()), testing::ExitedWithCode(0),
                "PSX_HLE_SCHEDULER=0 run cannot load states");
}

TEST_F(Savestate, PollSavesAtASafePointAndDefersOtherwise) {
    state_machine_reset();
    configure();
    CPUState &cpu = g_state_cpu;
    cpu.pc = 0x80010100u;

    // Hint 0: the CPU's own address is used and said so.
    ASSERT_EQ(savestate_request_save(1), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: slot 1 resume_pc was 0 — using fallback pc=0x80010100\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: SAVED slot 1 @ pc=0x80010100 -> " + slot_path(1)), std::string::npos) << err;
    EXPECT_EQ(savestate_last_save_pc(), 0x80010100u);
    EXPECT_EQ(savestate_slot_exists(1), 1);
    char reason[128];
    EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 1) << reason;
    EXPECT_EQ(g_notes, std::vector<int>{1});
    SavestateStatus st{};
    savestate_get_status(&st);
    EXPECT_EQ(st.generation, 1u);
    EXPECT_EQ(st.last_ok, 1u);

    // The interpreter stands at a site where it cannot be re-entered.
    g_dirty_safe_resume_pc = 0x80010200u;
    g_dirty_safe_resume_site = 5;
    ASSERT_EQ(savestate_request_save(2), 1);
    testing::internal::CaptureStderr();
    // The polls fall at 1000, 1400, 1800, 2200 and 2600 ms. At 1600 ms after the first one the
    // save is still waiting; the next poll, at 3400 ms and so 2400 ms after the first, gives up.
    // The time limit lies between the two.
    for (int i = 0; i < 5; ++i, g_fake_ms += 400) savestate_poll(&cpu, 0x80010200u);
    EXPECT_EQ(savestate_pending(), 1);
    g_fake_ms += 400;
    savestate_poll(&cpu, 0x80010200u);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_pending(), 0);
    // Counts how often a line was logged. The deferral must appear once although five polls
    // deferred, or a game stuck at such a site would flood the log.
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("savestate: deferring slot 2 — no safe resume PC (hint=0x80010200"), 1u) << err;
    EXPECT_EQ(count("savestate: SAVE FAILED slot 2 — no safe resume PC"), 1u) << err;
    EXPECT_NE(err.find("safe=0 site=5)\n"), std::string::npos);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    // Giving up must leave no file behind, not even a partial one.
    EXPECT_EQ(savestate_slot_exists(2), 0);
    EXPECT_EQ(g_notes.back(), 0);

    // The recorded site where it can: the interpreter's address wins over the hint.
    g_dirty_safe_resume_site = 1;
    ASSERT_EQ(savestate_request_save(2), 1);
    // The hint is a good address too, so the saved address shows which of the two was preferred.
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0x80010300u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_last_save_pc(), 0x80010200u);
}

// The hint is tried first and the CPU's return address register (31) serves when neither the hint
// nor pc will do. With pc on the exception vector, any bad hint must therefore end at 0x80012344.
TEST_F(Savestate, ResumeAddressCandidates) {
    CPUState cpu{};
    cpu.pc = 0x80000080u;  // the exception vector: never
    cpu.gpr[31] = 0x80012344u;
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010001u), 0x80012344u);  // unaligned hint skipped
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010004u), 0x80010004u);
    // With no CPU and no hint nothing is left to try, and 0 means no address.
    EXPECT_EQ(savestate_resolve_resume_pc(nullptr, 0), 0u);
    // Candidates no code here runs at are passed over too.
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x12345678u), 0x80012344u);
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x1F801810u), 0x80012344u);
    // The same test for single addresses: unmapped memory, I/O space through its uncached mirror,
    // the start of RAM where the vectors lie, and the boot ROM's exception vector are refused. An
    // aligned address in main RAM passes.
    EXPECT_EQ(savestate_resume_pc_ok(0x12345678u), 0);
    EXPECT_EQ(savestate_resume_pc_ok(0xBF801810u), 0);
    EXPECT_EQ(savestate_resume_pc_ok(0x80000000u), 0);
    EXPECT_EQ(savestate_resume_pc_ok(0xBFC00180u), 0);
    EXPECT_EQ(savestate_resume_pc_ok(0x80010004u), 1);
}

TEST_F(Savestate, LoadFromAnotherBiosKeepsTheMachine) {
    state_machine_reset();
    state_machine_stir(3);
    configure(0x1111u);
    ASSERT_FALSE(save_slot0().empty());
    ASSERT_EQ(savestate_slot_exists(0), 1);

    // The same folder and file name, but another checksum, so the slot is found and only its
    // content can give the mismatch away.
    configure(0x2222u);
    // The machine now differs from the saved state. Without this a load that went through by
    // mistake would leave it looking unchanged.
    state_machine_stir(5);
    const Bytes before = state_raw_capture();
    ASSERT_EQ(savestate_request_load(0), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&g_state_cpu, 0x80010100u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 0 " + slot_path(0)), std::string::npos) << err;
    EXPECT_NE(err.find("bios"), std::string::npos) << err;
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    // 100 is a failed load: op 1 and ok 0.
    EXPECT_EQ(g_notes.back(), 100);
}

// A state written wrongly (another build, a tool) that would resume where no
// code runs here is refused before anything changes, with the slot and the
// address named.
TEST_F(Savestate, LoadOfAStateThatCannotResumeKeepsTheMachine) {
    state_machine_reset();
    state_machine_stir(3);
    configure();
    const Bytes good = save_slot0();
    ASSERT_FALSE(good.empty());
    state_machine_stir(5);
    const Bytes before = state_raw_capture();
    const struct {
        u32 pc;
        const char *what;
    } cases[] = {{0x12345678u, "no memory there"}, {0x80010102u, "unaligned"}, {0x1F801810u, "I/O space"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of a good state with only the resume address replaced, so nothing else in the
        // file can be the cause of the refusal.
        const Bytes bad = state_with_resume_pc(good, c.pc);
        ASSERT_FALSE(bad.empty());
        write_whole(slot_path(1), bad);
        g_notes.clear();
        ASSERT_EQ(savestate_request_load(1), 1);
        testing::internal::CaptureStderr();
        savestate_poll(&g_state_cpu, 0x80010100u);
        const std::string err = testing::internal::GetCapturedStderr();
        char line[128];
        std::snprintf(line, sizeof line,
                      "savestate: LOAD FAILED slot 1 — resume pc=0x%08X is not code this build can run", c.pc);
        EXPECT_NE(err.find(line), std::string::npos) << err;
        // The address has to be judged before any part of the state is applied, as a half-loaded
        // machine could not be taken back.
        EXPECT_EQ(state_raw_capture(), before);
        EXPECT_EQ(savestate_take_load_failed(), 1);
        // Exactly one report for each load; the list was cleared at the start of the case.
        EXPECT_EQ(g_notes, std::vector<int>{100});
        SavestateStatus st{};
        savestate_get_status(&st);
        EXPECT_EQ(st.last_ok, 0u);
        EXPECT_EQ(st.last_op, 1u);
        EXPECT_EQ(st.last_slot, 1);
        EXPECT_EQ(st.pending, 0u);
    }
}

// A save that cannot be written, or whose writer dies part-way, leaves the
// slot's earlier files as they were.
TEST_F(Savestate, FailedSaveKeepsTheSlotFiles) {
    state_machine_reset();
    configure();
    const Bytes pst = save_slot0();
    ASSERT_FALSE(pst.empty());

    // The slot file is read-only: the save fails, the old file stays.
    fs::permissions(slot_path(0), fs::perms::owner_read);
    // Changes the machine so that a new save would have other bytes than the old file, which makes
    // the comparison below meaningful.
    state_machine_stir(9);
    ASSERT_EQ(savestate_request_save(0), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&g_state_cpu, 0x80010100u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SAVE FAILED slot 0"), std::string::npos) << err;
    EXPECT_EQ(read_whole(slot_path(0)), pst);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    const u8 raw[3] = {1, 2, 3};
    // The raw write must respect the file's mode as well. On POSIX a rename onto a read-only file
    // succeeds if the folder is writable, so replacing a file by rename does not give this by
    // itself.
    EXPECT_EQ(savestate_write_slot(0, raw, 3), 0);
    fs::permissions(slot_path(0), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_whole(slot_path(0)), pst);

    // A writer killed while writing a big slot file.
    const Bytes big(24u << 20, 0x5A);
    // The forked child inherits the configuration and so writes the same slot file, over and over
    // until it is killed.
    ChildProcess child = ChildProcess::fork_run([&] {
        for (;;) savestate_write_slot(0, big.data(), big.size());
    });
    ASSERT_TRUE(child.started());
    ::usleep(30000);
    child.kill_and_reap();
    const Bytes after = read_whole(slot_path(0));
    // Either content is right, depending on whether the child finished a write before the kill.
    // What must not appear is a mixture or a short file. Only the size is printed, as the contents
    // are far too long.
    EXPECT_TRUE(after == pst || after == big) << after.size();
    // The next start removes what the killed writer left.
    savestate_reset();
    // Configuring is what clears leftovers away. The reset before it makes this count as a new
    // start.
    configure();
    for (const auto &e : fs::directory_iterator(dir + "/scph1001"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The start removes the temporaries a dead run left of the slot files and
// their side files, and no other file in the state folder, whatever its name.
TEST_F(Savestate, TheStartRemovesOnlyTemporariesOfSlotFiles) {
    configure();
    const fs::path pst = slot_path(0);
    const fs::path folder = pst.parent_path();
    fs::create_directories(folder);
    // Gives a process id that belonged to a real process which has ended and been waited for, so
    // temporaries carrying it have no living owner.
    ChildProcess gone = ChildProcess::fork_run([] { std::_Exit(0); });
    const unsigned long dead = static_cast<unsigned long>(gone.pid());
    int status = 0;
    ASSERT_TRUE(gone.wait_status(60, status));
    const std::string leaf = pst.filename().string(), thumb = pst.stem().string() + ".thumb",
                      hdres = pst.stem().string() + ".hdres";
    const std::string pid = std::to_string(dead);
    // Being a temporary of a dead process is not enough: the name before the temporary part must
    // be that of a slot file or a side file of one. state_notes.pst has the right beginning and
    // ending but names no slot, and a .bak after a slot name makes it another file. One hdres
    // entry has the process id and no counter after it, and must go as well.
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {psx::temporary_name_for(leaf, dead, 3), true},
        {psx::temporary_name_for(thumb, dead, 4), true},
        {psx::temporary_name_for(hdres, dead, 6), true},  // the side file of a slot
        {hdres + ".tmp." + pid, true},
        {psx::temporary_name_for(fs::path(slot_path(SAVESTATE_QUICK_SLOT)).filename().string(), dead, 5), true},
        {"mine.tmp." + pid + ".1", false},
        {psx::temporary_name_for("notes", dead, 1), false},
        {psx::temporary_name_for("state_notes.pst", dead, 1), false},
        {psx::temporary_name_for(leaf + ".bak", dead, 1), false},
    };
    // The files are placed after the first configure, which was needed only to learn the slot
    // names, and before the second, which does the clearing.
    for (const auto &file : files) write_whole((folder / file.name).string(), Bytes{1});
    savestate_reset();
    configure();
    for (const auto &file : files) EXPECT_EQ(fs::exists(folder / file.name), !file.removed) << file.name;
}

}  // namespace
