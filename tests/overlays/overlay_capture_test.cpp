// The capture store and its file: snapshots from RAM and the evidence maps,
// the additive history and addendum, commits that survive failures and
// crashes, shutdown, the automatic capture's state machine, and a load by
// CD-ROM DMA that runs interpreted and is captured and preserved.
#include "overlay_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "code_provider.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "dma.h"
#include "fntrace.h"
#include "interp_test_util.h"
#include "long_path_folders.h"
#include "memory.h"
#include "mips_asm.h"
#include "psx_hash.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"
#include "span_recorder.h"

namespace overlay_capture_test {

namespace fs = std::filesystem;
// Drives the capture store as the emulator would: helpers set bits straight in the global evidence
// bitmaps, a test calls a write, a DMA hook or a tick, and the files it leaves are compared as
// text or parsed by a Python child process. Bitmaps, RAM, clocks and hooks are process-wide, so
// the fixtures put them back around each test and give it a numbered folder of its own. Work
// handed to a writer thread must be waited for, with overlay_capture_wait_pending or until_joined,
// before its files are read. The automatic capture tests replace clocks, CD state and provider by
// fakes, so frames and milliseconds move only when a test moves them.
constexpr u32 PAGE = 4096;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or search and not as an exception.
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs python3 on a script; its exit status (77: no interpreter).
int python(const std::string &script, const std::vector<std::string> &args) {
    // The bare name leaves the search to PATH; if the shell finds nothing it exits with 127, which
    // is turned into 77 below so that callers can skip instead of fail.
    const std::string py = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const fs::path file = vx_test_process_dir("vx_capture_py_") / "check.py";
    spit(file, script);
    std::string command = py + " " + file.string();
    // Single quotes let the shell pass spaces, double quotes and backslashes through unchanged,
    // which the oddly named history folder needs. An argument must not hold a single quote itself.
    for (const std::string &a : args) command += " '" + a + "'";
    const int status = guarded_system(command);
    // A child ended by a signal has no exit status; -1 matches neither 0 nor 77, so the calling
    // test fails.
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 127 ? 77 : WEXITSTATUS(status);
}

// Sets one bit per 4-byte word and one per 4 KiB page, 32 to a bitmap entry. Offset 0x2008 is word
// 0x802, so entry 0x40, bit 2; its page is 2, so entry 0, bit 2. Both maps are set together, so
// the page map agrees with the word map.
void mark_exec(u32 offset) {
    g_dirty_ram_exec_pc_bitmap[offset >> 7] |= 1u << ((offset >> 2) & 31);
    g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31);
}
// Takes a RAM offset, not an address. The segment map holds one full word bitmap per plane, one
// after the other: plane 0 comes out as kuseg, 1 as kseg0 and 2 as kseg1. No executed bit is set,
// so a test can mark a word as entered but never run.
void mark_dispatch(u32 offset, u32 plane) {
    g_dirty_ram_dispatch_pc_bitmap[offset >> 7] |= 1u << ((offset >> 2) & 31);
    g_dirty_ram_dispatch_seg_bitmap[plane * DIRTY_RAM_EXEC_PC_BITMAP_WORDS + (offset >> 7)] |= 1u << ((offset >> 2) & 31);
}
bool exec_marked(u32 offset) { return (g_dirty_ram_exec_pc_bitmap[offset >> 7] >> ((offset >> 2) & 31)) & 1u; }

// The error code overload yields an empty list for a folder that does not exist instead of
// throwing. Sorting is needed because directory order is unspecified.
std::vector<fs::path> files_in(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Searches subfolders too, so a temporary left in a history folder is found as well as one beside
// the capture file.
bool has_tmp(const fs::path &dir) {
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

class OverlayCaptureTest : public testing::Test {
protected:
    // The order matters: evidence and store are cleared first, and activate() comes last because a
    // load counts only with the game started and capture on. Durable history is off here; tests
    // that read the addendum switch it on themselves.
    void SetUp() override {
        interp_reset_machine(&ctx);
        overlay_capture_clear_all_evidence();
        overlay_capture_reset_for_boot();
        overlay_autocapture_reset();
        overlay_autocapture_set_sources(nullptr);
        g_fntrace_game_started = 1;
        g_overlay_region_floor = 0x80000;
        // The counter gives each test of the process a new folder, so history files, which are
        // kept and never rewritten, cannot leak into a later test's counts.
        static int n = 0;
        dir = vx_test_process_dir("vx_capture_") / std::to_string(++n);
        fs::create_directories(dir);
        path = dir / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
        overlay_capture_configure_history(0, nullptr, nullptr);
        overlay_capture_set_enabled(1);
        activate();
    }
    // Pending writers are waited for first, since they may still be working when the test body
    // ends. The core hooks are reset because some tests fill g_psx_hooks.
    void TearDown() override {
        overlay_capture_wait_pending();
        overlay_autocapture_reset();
        overlay_autocapture_set_sources(nullptr);
        overlay_capture_set_enabled(0);
        overlay_capture_reset_for_boot();
        overlay_capture_clear_all_evidence();
        g_fntrace_game_started = 0;
        psx_set_core_hooks(nullptr);
    }
    // The store turns active with its first load after the game started.
    void activate() {
        // One byte is enough. The load sets no executed bits, so it adds an entry to the store's
        // count but no window to a written snapshot.
        const u8 byte = 1;
        overlay_capture_on_dma(0x80700000u, 1, &byte);
    }
    CPUState ctx;
    fs::path dir, path;
};

// The DMA paths' capture calls run inside their host spans, with the
// address as the value, while capture is on; switched off, they take none.
TEST_F(OverlayCaptureTest, DmaCallsRunInsideTheirSpansWhileCaptureIsOn) {
    // Filling the hook table here lets the calls below go through the same entries the DMA code
    // uses; the spans belong to those entries.
    overlay_capture_fill_core_hooks(&g_psx_hooks);
    const u8 bytes[4] = {1, 2, 3, 4};
    for (const int on : {1, 0}) {
        overlay_capture_set_enabled(on);
        span_recorder::attach();
        g_psx_hooks.overlay_capture_before_dma(0x80120000u, 4);
        g_psx_hooks.overlay_capture_on_dma(0x80120000u, 4, bytes);
        span_recorder::detach();
        const std::vector<u32> before = span_recorder::of_kind(PSX_SPAN_CAPTURE_BEFORE_DMA);
        const std::vector<u32> after = span_recorder::of_kind(PSX_SPAN_CAPTURE_ON_DMA);
        EXPECT_EQ(before, on ? std::vector<u32>{0x80120000u} : std::vector<u32>{}) << on;
        EXPECT_EQ(after, on ? std::vector<u32>{0x80120000u} : std::vector<u32>{}) << on;
    }
}

// A few pages of bytes and marks: each window's text, and the file read back
// by Python's json and base64 against the RAM itself.
TEST_F(OverlayCaptureTest, CaptureFileFromRamAndMarks) {
    u8 *ram = memory_get_ram_ptr();
    // The low byte of i * 7 repeats every 256 bytes, so the page number is added to make
    // neighbouring pages differ. A window cut one page off would then fail the byte comparison in
    // the Python script.
    for (u32 i = 0; i < g_psx_ram_size; ++i) ram[i] = u8(i * 7 + (i >> 12));
    mark_exec(0x2000 + 8);  // low 64 KiB
    mark_dispatch(0x2000 + 8, 1);
    mark_exec(0x90000 + 4);  // two pages above the floor
    mark_exec(0x91000 + 0x10);
    mark_dispatch(0x90000 + 4, 0);
    mark_dispatch(0x90000 + 4, 2);
    // This window ends exactly at the end of RAM, where there is nothing left to read as guard
    // bytes: its size must be a plain multiple of 4096 and guard_bytes 0. The other windows carry
    // 4 extra bytes, as in 4096 + 4 = 4100.
    mark_exec(g_psx_ram_size - 4);  // the last word of RAM
    overlay_capture_write_json();
    const std::string text = slurp(path);

    const std::string low_entry =
        "  {\n    \"schema\": \"vexilcast overlay capture v3\",\n    \"load_addr\": \"0x80002000\",\n"
        "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"";
    // rfind with position 0 can match only at the start, so this is a prefix test: the low window
    // must come first, before those at higher addresses.
    ASSERT_EQ(text.rfind("[\n" + low_entry, 0), 0u) << text.substr(0, 300);
    EXPECT_NE(text.find("\",\n    \"executed_pcs\": [\"0x80002008\"],\n    \"dispatch_entry_pcs\": [\"0x80002008\"],\n"
                        "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [\"0x80002008\"], \"kseg1\": []},\n"
                        "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80002008\"]\n  },\n  {\n"),
              std::string::npos);
    // The one word was entered through planes 0 and 2, so it appears once in the merged list, as a
    // 0x8... address, and again under kuseg and kseg1 with the address each segment gives it.
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80090004\", \"0x80091010\"],\n    \"dispatch_entry_pcs\": [\"0x80090004\"],"
                        "\n    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00090004\"], \"kseg0\": [], \"kseg1\": "
                        "[\"0xA0090004\"]},"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "  }\n]\n");

    const fs::path dump = dir / "ram.bin";
    // RAM is dumped after the snapshot was written and nothing runs in between, so the script can
    // compare each decoded window, guard bytes included, with the same offsets of the dump.
    spit(dump, std::string(reinterpret_cast<const char *>(ram), g_psx_ram_size));
    const int rc = python(R"(
import base64, json, sys
caps = json.load(open(sys.argv[1]))
ram = open(sys.argv[2], 'rb').read()
keys = ["schema", "load_addr", "size", "guard_bytes", "bytes_b64", "executed_pcs", "dispatch_entry_pcs",
        "dispatch_entry_segments", "function_entry_pcs", "seeds"]
assert [c["load_addr"] for c in caps] == ["0x80002000", "0x80090000", "0x%08X" % (0x80000000 + len(ram) - 4096)], caps
for c in caps:
    assert list(c.keys()) == keys, list(c.keys())
    start = int(c["load_addr"], 16) & 0x7FFFFF
    data = base64.b64decode(c["bytes_b64"], validate=True)
    assert len(data) == c["size"]
    assert data == ram[start:start + c["size"]]
    assert c["function_entry_pcs"] == []
    assert c["seeds"] == c["dispatch_entry_pcs"]
    assert c["executed_pcs"] == sorted(c["executed_pcs"])
    end = start + c["size"] - c["guard_bytes"]
    if end == len(ram):
        assert c["guard_bytes"] == 0 and c["size"] % 4096 == 0
    else:
        assert c["guard_bytes"] == 4 and c["size"] % 4096 == 4
assert caps[1]["size"] == 2 * 4096 + 4
)",
                          {path.string(), dump.string()});
    if (rc == 77) GTEST_SKIP() << "no python3";
    EXPECT_EQ(rc, 0);
}

TEST_F(OverlayCaptureTest, SnapshotWithoutWindowsAndItsHistoryName) {
    // The store is active through the fixture's one-byte load but nothing has run, so the file is
    // a valid empty list. The history name is the 64-bit FNV-1a hash of the file's bytes in 16
    // upper-case hex digits.
    overlay_capture_write_json();
    EXPECT_EQ(slurp(path), "[\n\n]\n");
    EXPECT_EQ(psx_fnv1a64("[\n\n]\n", 5), 0x1FB050AE7A1AD4C3ull);
    EXPECT_EQ(slurp(dir / "overlay_captures.json.d" / "1FB050AE7A1AD4C3.json"), "[\n\n]\n");
}

// A window is split where the low 64 KiB and the overlay floor begin.
TEST_F(OverlayCaptureTest, WindowsSplitAtTheLowAreaAndTheFloor) {
    g_overlay_region_floor = 0x20000;
    // Pages 0xE to 0x21 are marked without a gap, so only the two borders can split them: 0xE-0xF,
    // 0x10-0x1F and 0x20-0x21.
    for (u32 page = 0xE; page <= 0x21; ++page) mark_exec(page * PAGE);
    overlay_capture_write_json();
    const std::string text = slurp(path);
    std::vector<std::string> starts;
    // The address text starts 13 characters after the match: 9 for the key and 4 for the quote,
    // colon, space and quote that follow it. Its length is 10, as in 0x8000E000.
    for (size_t at = text.find("load_addr"); at != std::string::npos; at = text.find("load_addr", at + 1))
        starts.push_back(text.substr(at + 13, 10));
    EXPECT_EQ(starts, (std::vector<std::string>{"0x8000E000", "0x80010000", "0x80020000"}));
}

TEST_F(OverlayCaptureTest, RepeatedIdenticalLoadIsNotRecordedAgain) {
    const u8 a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const u8 b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    // The fixture's own load is already counted, so the checks are relative to this value.
    const u32 before = overlay_capture_count();
    overlay_capture_on_dma(0x80100000u, 8, a);
    overlay_capture_on_dma(0x80100000u, 8, a);
    EXPECT_EQ(overlay_capture_count(), before + 1);
    const u32 crc_a = overlay_capture_get_region_crc(0x80100000u, 16);
    overlay_capture_on_dma(0x80100000u, 8, b);
    EXPECT_EQ(overlay_capture_count(), before + 1) << "same address: the entry is replaced";
    EXPECT_NE(overlay_capture_get_region_crc(0x80100000u, 16), crc_a);
    // A load of length zero leaves the count as it is.
    overlay_capture_on_dma(0x80100000u, 0, b);
    EXPECT_EQ(overlay_capture_count(), before + 1);
}

TEST_F(OverlayCaptureTest, NothingRecordedBeforeTheGameStarted) {
    // Undoes the activation made by the fixture, so the store is inactive again when the load
    // below arrives.
    overlay_capture_reset_for_boot();
    g_fntrace_game_started = 0;
    const u8 a[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x80100000u, 4, a);
    EXPECT_EQ(overlay_capture_count(), 0u);
    EXPECT_EQ(overlay_capture_is_active(), 0);
    overlay_capture_write_json();
    // An inactive store writes no file at all, unlike an active one without windows, which writes
    // an empty list.
    EXPECT_FALSE(fs::exists(path));
}

// A transfer over pages without executed words neither preserves nor clears.
TEST_F(OverlayCaptureTest, DmaOverPagesWithoutEvidenceKeepsEverything) {
    mark_dispatch(0x120000, 1);  // a dispatch mark alone is no evidence
    mark_exec(0x130000);
    // The transfer covers 0x120000 to 0x121FFF. The executed word at 0x130000 lies outside it, so
    // there is nothing to preserve, and even the dispatch mark inside the range stays.
    overlay_capture_before_dma(0x80120000u, 0x2000);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(g_dirty_ram_dispatch_pc_bitmap[0x120000 >> 7]);
    EXPECT_TRUE(exec_marked(0x130000));
}

// The epoch's snapshot reaches one page beyond the transfer on each side, but
// only pages that ran themselves; the transfer's own pages lose their marks.
TEST_F(OverlayCaptureTest, EpochSnapshotWidensByOnePageThatRan) {
    overlay_capture_configure_history(1, nullptr, "g");
    mark_exec(0x140000 - PAGE);  // below: ran
    mark_exec(0x140000 + 8);     // the transfer's page
    mark_dispatch(0x140000 + 8, 1);
    mark_dispatch(0x141000, 1);  // above: entered, never ran
    mark_exec(0x142000);         // two above: out of reach
    // Only 0x100 bytes are loaded, yet the page is the unit for preserving and clearing. The
    // checks right after the call show that the marks are gone when it returns; the file is read
    // only after the wait.
    overlay_capture_before_dma(0x80140000u, 0x100);
    EXPECT_FALSE(exec_marked(0x140000 + 8));
    EXPECT_FALSE(g_dirty_ram_dispatch_pc_bitmap[0x140000 >> 7]);
    EXPECT_FALSE(g_dirty_ram_exec_page_bitmap[0x140000 >> 17] & (1u << ((0x140000 >> 12) & 31)));
    EXPECT_TRUE(exec_marked(0x140000 - PAGE)) << "only the transfer's pages are cleared";
    EXPECT_TRUE(g_dirty_ram_dispatch_pc_bitmap[0x141000 >> 7]);
    overlay_capture_wait_pending();
    const std::string text = slurp(path);
    // Two pages and the guard: 0x13F000 and 0x140000 give 2 * 4096 + 4 = 8196. The page at
    // 0x141000 was entered but never ran, so it adds nothing beyond the guard bytes.
    EXPECT_NE(text.find("\"load_addr\": \"0x8013F000\",\n    \"size\": 8196,"), std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(text.find("0x80142000"), std::string::npos);
    EXPECT_NE(slurp(dir / "overlay_captures.addendum.jsonl").find("\"reason\":\"preserve-outgoing\""), std::string::npos);
}

TEST_F(OverlayCaptureTest, HistoryKeepsOneFileForIdenticalSnapshotsAndSuffixesClashes) {
    mark_exec(0x100000);
    overlay_capture_write_json();
    overlay_capture_write_json();
    const fs::path history = dir / "overlay_captures.json.d";
    ASSERT_EQ(files_in(history).size(), 1u);
    const fs::path plain = files_in(history)[0];
    const std::string content = slurp(plain);
    // Different bytes under the same name: the next one takes the -1 suffix.
    spit(plain, "not this snapshot");
    overlay_capture_write_json();
    EXPECT_EQ(slurp(plain), "not this snapshot") << "history files are never rewritten";
    const fs::path suffixed = plain.parent_path() / (plain.stem().string() + "-1.json");
    EXPECT_EQ(slurp(suffixed), content);
}

TEST_F(OverlayCaptureTest, LateOlderSnapshotReachesHistoryButNotTheLatestFile) {
    mark_exec(0x100000);
    // Each snapshot holds its own copy of the evidence, and the mark added between the two makes
    // their contents, and so their history names, differ. The unique_ptr takes ownership of the
    // raw pointer returned.
    std::unique_ptr<OverlayCaptureSnapshot> older(capture_snapshot_create(0, g_psx_ram_size));
    mark_exec(0x180000);
    std::unique_ptr<OverlayCaptureSnapshot> newer(capture_snapshot_create(0, g_psx_ram_size));
    ASSERT_LT(older->sequence, newer->sequence);
    // The newer snapshot is committed first, so the older one arrives with a lower sequence
    // number. It must still return a nonzero signature, since reaching the history counts as
    // success, while the latest file keeps hashing to sig_new.
    const u64 sig_new = write_and_commit_snapshot(capture_snapshot_view(*newer), "autocap", newer->sequence);
    const u64 sig_old = write_and_commit_snapshot(capture_snapshot_view(*older), "autocap", older->sequence);
    ASSERT_NE(sig_new, 0u);
    ASSERT_NE(sig_old, 0u);
    const std::string latest = slurp(path);
    EXPECT_EQ(psx_fnv1a64(latest.data(), latest.size()), sig_new);
    EXPECT_EQ(files_in(dir / "overlay_captures.json.d").size(), 2u);
    EXPECT_FALSE(has_tmp(dir));
}

TEST_F(OverlayCaptureTest, GameIdInTheAddendumAndLongPathRefused) {
    const struct {
        const char *given;
        const char *written;
    } ids[] = {{"my game.v2 (b)", "my_game_v2__b_"}, {"", "UNKNOWN"}, {nullptr, "UNKNOWN"}, {"A-9", "A-9"}};
    // Letters, digits and the hyphen are kept and the other characters here each become one
    // underscore, so the space and bracket in " (b" give two in a row. Null and empty both give
    // UNKNOWN.
    for (const auto &id : ids) {
        SCOPED_TRACE(id.written);
        // Lines are appended to this file, and two rounds expect the same UNKNOWN, so a line left
        // from an earlier round could satisfy the search.
        fs::remove(dir / "overlay_captures.addendum.jsonl");
        overlay_capture_configure_history(1, nullptr, id.given);
        overlay_capture_write_json();
        EXPECT_NE(slurp(dir / "overlay_captures.addendum.jsonl").find(std::string("\"game\":\"") + id.written + "\""),
                  std::string::npos);
    }
    // The loop ends at 256 * 3 = 768 characters, one more than the longest path accepted. After
    // the refusal the path set before stays in use.
    std::string long_path;
    while (long_path.size() < 768) long_path += "ab/";
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(long_path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: " + long_path + ": overlay capture file not used: longer than 767 bytes\n");
    EXPECT_EQ(overlay_capture_path(), path.string());
}

// History folders past their limits are refused naming them, the history
// is off, and nothing lands at part of a folder: the capture itself is kept.
TEST_F(OverlayCaptureTest, HistoryFoldersThatDoNotFitAreRefusedByName) {
    // Each cut would end where a folder exists, so a cut path could be written.
    const std::string folder = vx_long_path(dir / "caps", 511) + "/" + std::string(88, 'x');
    // The lengths pick out one limit each: this folder has 599 + 1 + 50 = 650 bytes, over 599, and
    // the capture's folder has 511 + 1 + 88 = 600, over 511. The capture file itself, at 622, is
    // still below the 767 allowed for it.
    const std::string immutable = vx_long_path(dir / "keep", 599) + "/" + std::string(50, 'y');
    fs::create_directories(folder);
    fs::create_directories(immutable);
    const std::string capture = folder + "/overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(capture.c_str()), 1);
    // Taken before the history is configured, so that a folder made while configuring would show
    // up among the new entries as well as one made by the write.
    const std::set<std::string> before = vx_long_folder_entries(dir.string());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    overlay_capture_configure_history(1, immutable.c_str(), "game");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: " + immutable + ": overlay capture history folder not used: longer than 599 bytes\n" +
                  "vexilcast: " + folder +
                  ": no durable overlay capture history in this folder: longer than 511 bytes\n");
    mark_exec(0x100000);
    overlay_capture_write_json();
    std::set<std::string> made = vx_long_folder_entries(dir.string());
    for (const std::string &entry : before) made.erase(entry);
    std::set<std::string> capture_files;
    // Entries are relative to the test folder, so the same prefix is cut from the capture path.
    // The prefix match takes in the file and its .d history folder, whose name starts with the
    // file's name.
    for (const std::string &entry : made)
        if (entry.rfind(capture.substr(dir.string().size() + 1), 0) == 0) capture_files.insert(entry);
    EXPECT_EQ(made, capture_files) << "nothing beside the capture and its own history folder";
    EXPECT_TRUE(made.count(capture.substr(dir.string().size() + 1)));
}

// Both line versions read back by Python: v1 with no white space outside
// strings, v2 with an awkward folder name escaped; a torn last line is ended.
TEST_F(OverlayCaptureTest, AddendumLinesParseAsJson) {
    mark_exec(0x100000);
    const fs::path addendum = dir / "overlay_captures.addendum.jsonl";
    // No newline at the end, as after an append cut short. The next append must end this line
    // first, or its own record would be glued to the fragment and be unreadable.
    spit(addendum, "torn");
    overlay_capture_configure_history(1, nullptr, "game");
    overlay_capture_write_json();
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // joined to "ble" it would read as \x01b, the single character 0x1B.
    const fs::path odd = dir / "im\"mu\\ta\x01" "ble";
    fs::create_directories(odd);
    overlay_capture_configure_history(1, odd.c_str(), "game");
    // A new mark changes the snapshot's signature. Without it the write below would repeat the
    // previous snapshot, and a repeated signature adds no line.
    mark_exec(0x180000);
    overlay_capture_write_json();
    overlay_capture_write_json();  // same signature again: no new line
    // Splitting after "torn" leaves three parts: the v1 line, the v2 line and the empty string
    // after the last newline. Dumping the parsed v1 line again with bare separators must give the
    // same text, which also pins the key order.
    const int rc = python(R"(
import json, sys
text = open(sys.argv[1], 'rb').read().decode()
assert text.startswith("torn\n{"), text[:20]
lines = text.split("\n")[1:]
assert lines[-1] == "" and len(lines) == 3, len(lines)
v1, v2 = json.loads(lines[0]), json.loads(lines[1])
assert v1["schema"] == "vexilcast overlay capture addendum v1" and v1["reason"] == "shutdown-or-manual"
assert lines[0] == json.dumps(v1, separators=(",", ":")), "white space outside strings"
assert v1["captures"][0]["load_addr"] == "0x80100000"
assert v2["schema"] == "vexilcast overlay capture addendum v2" and v2["sequence"] == 1
assert list(v2.keys()) == ["schema", "game", "session", "sequence", "reason", "fnv64", "snapshot"]
assert v2["snapshot"].startswith(sys.argv[2] + "/game_"), v2["snapshot"]
assert v2["snapshot"].endswith("_0001_" + v2["fnv64"] + ".json")
assert "\\u0001" in lines[1]
json.load(open(v2["snapshot"]))
)",
                          {addendum.string(), odd.string()});
    if (rc == 77) GTEST_SKIP() << "no python3";
    EXPECT_EQ(rc, 0);
}

// Failing steps print their lines, remove their temporaries and keep what
// was there: the history folder's name taken by a file, the capture path
// taken by a folder, and a temporary name that cannot be created.
TEST_F(OverlayCaptureTest, WriteFailuresKeepThePreviousFiles) {
    mark_exec(0x100000);
    overlay_capture_write_json();
    const std::string before = slurp(path);
    fs::remove_all(dir / "overlay_captures.json.d");
    // With a plain file under the history folder's name, the folder can neither be created nor
    // written into, so the history step fails.
    spit(dir / "overlay_captures.json.d", "a file");
    mark_exec(0x180000);
    testing::internal::CaptureStderr();
    overlay_capture_write_json();
    const std::string history_err = testing::internal::GetCapturedStderr();
    EXPECT_NE(history_err.find("vexilcast: ERROR: additive capture history write failed: " + path.string() + ".d/"),
              std::string::npos)
        << history_err;
    EXPECT_FALSE(has_tmp(dir));

    // A folder under the name the writer once took for its temporary no
    // longer stops a write: each temporary gets a fresh name.
    fs::remove(dir / "overlay_captures.json.d");
    overlay_capture_write_json();
    const std::string kept = slurp(path);
    std::unique_ptr<OverlayCaptureSnapshot> snap(capture_snapshot_create(0, g_psx_ram_size));
    // Changes only the snapshot's copy of RAM, not the machine's. The content then differs from
    // the kept file, which makes a successful commit visible in the comparison below.
    snap->ram[0x100000] ^= 0xFF;
    const fs::path blocker = path.string() + "." + std::to_string(getpid()) + "." + std::to_string(snap->sequence) + ".tmp";
    // The inner folder keeps the blocker non-empty, so neither a remove nor a rename can clear it
    // out of the way; the commit can succeed only by using another temporary name.
    fs::create_directories(blocker / "x");
    EXPECT_NE(write_and_commit_snapshot(capture_snapshot_view(*snap), "autocap", snap->sequence), 0u);
    EXPECT_NE(slurp(path), kept);
    fs::remove_all(blocker);

    // The capture path is a folder: the latest step fails, the history keeps it.
    const fs::path other = dir / "sub";
    fs::create_directories(other / "overlay_captures.json" / "x");
    ASSERT_EQ(overlay_capture_set_path((other / "overlay_captures.json").c_str()), 1);
    testing::internal::CaptureStderr();
    overlay_capture_write_json();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: ERROR: latest capture write failed: " + (other / "overlay_captures.json").string() + "\n");
    EXPECT_FALSE(has_tmp(dir));
    // The history copy is there although the latest file could not be replaced, so the snapshot is
    // not lost when that step fails.
    EXPECT_EQ(files_in(other / "overlay_captures.json.d").size(), 1u);
    EXPECT_NE(before, "");
}

// A child killed at random points of a stream of commits leaves a capture
// file that is one whole snapshot.
TEST_F(OverlayCaptureTest, KilledWriterLeavesAWholeSnapshot) {
    mark_exec(0x100000);
    overlay_capture_write_json();
    const std::string a = slurp(path);
    for (int round = 0; round < 3; ++round) {
        // The child commits without end and changes one byte each time, so the signature differs
        // from the commit before. The value wraps after 256 commits and the contents then repeat.
        ChildProcess child = ChildProcess::fork_run([] {
            for (u32 i = 0;; ++i) {
                memory_get_ram_ptr()[0x100000] = u8(i);
                overlay_capture_write_json();
            }
        });
        ASSERT_TRUE(child.started());
        // The waits are 20, 35 and 50 ms, so the kill falls at a different point of the stream in
        // each round.
        usleep(20000 + 15000 * round);
        child.kill_and_reap();
        // A file cut short or partly overwritten would fail to parse as JSON. Either the snapshot
        // from before the kill or the one being committed is accepted, as long as it is whole.
        const int rc = python(R"(
import json, sys
caps = json.load(open(sys.argv[1]))
assert len(caps) == 1 and caps[0]["load_addr"] == "0x80100000"
)",
                              {path.string()});
        if (rc == 77) GTEST_SKIP() << "no python3";
        EXPECT_EQ(rc, 0) << "round " << round;
    }
    EXPECT_FALSE(a.empty());
}

// ---- Automatic capture ----

u64 g_frame = 0;
// The fakes' state lives at namespace scope because the sources are plain function pointers, which
// cannot reach a fixture's members. AutocaptureTest::SetUp sets each value again before each test.
u64 g_ms = 0;
int g_cd_loading = 0;
int g_busy = 0;
int g_request_result = 1;
int g_requests = 0;
u64 fake_frame() { return g_frame; }
u64 fake_ms() { return g_ms; }
int fake_cd() { return g_cd_loading; }
int fake_busy() { return g_busy; }
// Counts each attempt, whatever it returns. A result of 1 stands for a request that started a run
// and 0 for one that did not, which the automatic capture has to retry.
int fake_request() {
    ++g_requests;
    return g_request_result;
}
const CodeProvider k_fake = {"fake", nullptr, fake_request, fake_busy, nullptr};
const CodeProvider *fake_provider() { return &k_fake; }

class AutocaptureTest : public OverlayCaptureTest {
protected:
    // The base SetUp must run first, because it resets the sources to null and would drop the
    // fakes. The second reset makes the state machine start afresh with the fake clocks in place.
    // The sources are static so that their address stays valid after this method returns.
    void SetUp() override {
        OverlayCaptureTest::SetUp();
        g_frame = 1000;
        g_ms = 100000;
        g_cd_loading = g_busy = 0;
        g_request_result = 1;
        g_requests = 0;
        static const OverlayAutocaptureSources sources = {fake_frame, fake_ms, fake_cd, fake_provider};
        overlay_autocapture_set_sources(&sources);
        overlay_autocapture_reset();
        overlay_autocapture_set_enabled(1);
    }
    // Interpreter activity, then one tick per step of time.
    void run_code() {
        mark_exec(0x100000);
        // Twice the 100,000 instructions that NoInterpretedActivityNeverSnapshots stays just
        // below, so one call is enough activity for a capture. The executed mark gives the
        // snapshot a window to hold.
        g_dirty_ram_insns_run += 200'000;
    }
    // The clocks move before the tick, so the tick sees the new time. The defaults are roughly one
    // frame at 60 Hz.
    void step(u64 frames = 1, u64 ms = 17) {
        g_frame += frames;
        g_ms += ms;
        overlay_autocapture_tick();
    }
    // Ticks until the writer thread finished and was joined.
    void until_joined() {
        for (int i = 0; i < 2000; ++i) {
            int state = 0;
            overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
            if (state == 2) {
                step(1, 1);
                return;
            }
            usleep(1000);
        }
        FAIL() << "writer did not finish";
    }
    std::string gate() const { return overlay_autocapture_gate_name(); }
};

TEST_F(AutocaptureTest, NoInterpretedActivityNeverSnapshots) {
    mark_exec(0x100000);
    for (int i = 0; i < 40; ++i) {
        // Integer division gives 2,499 a tick, 99,960 over all 40, so even the sum stays under
        // 100,000. Each tick also moves 130 frames, more than the 120 a sample needs, so the gate
        // reads "none" and not "interval".
        g_dirty_ram_insns_run += 99'999 / 40;
        step(130, 2100);
        EXPECT_EQ(gate(), "none");
    }
    int job = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(AutocaptureTest, GatesBeforeSampling) {
    overlay_autocapture_set_enabled(0);
    step();
    EXPECT_EQ(gate(), "disabled");
    overlay_autocapture_set_enabled(1);
    step(200, 3000);
    EXPECT_EQ(gate(), "none");
    // One frame and one millisecond short of the next sample. The step after it adds a frame but
    // no time, which shows that the frame count alone can open the gate.
    step(119, 1999);
    EXPECT_EQ(gate(), "interval");
    step(1, 0);
    EXPECT_EQ(gate(), "none") << "120 frames are enough";
}

TEST_F(AutocaptureTest, CdromLoadPostponesTheCapture) {
    run_code();
    g_cd_loading = 1;
    step(200, 3000);
    int job = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 0);
    g_cd_loading = 0;
    // The activity is given again so that the sample taken after the load has fresh instructions
    // of its own to count.
    run_code();
    step(200, 3000);
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(job, 1);
    until_joined();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(exec_marked(0x100000)) << "evidence cleared once the writer started";
    EXPECT_EQ(g_requests, 1);
}

TEST_F(AutocaptureTest, FailedWriteRetriesOnTheSameJob) {
    // The parent folder does not exist, so the writer thread fails until the test creates it.
    ASSERT_EQ(overlay_capture_set_path((dir / "missing" / "overlay_captures.json").c_str()), 1);
    run_code();
    step(200, 3000);
    until_joined();
    // The tick that joined the failed writer keeps the job at 1 and counts one retry. No request
    // goes to the provider: the single one checked at the end comes after the write that
    // succeeded.
    EXPECT_EQ(gate(), "write-join");
    u32 retries = 0;
    int job = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &retries, nullptr, nullptr);
    ASSERT_EQ(job, 1);
    EXPECT_EQ(retries, 1u);
    for (int i = 0; i < 5; ++i) {
        step();
        EXPECT_EQ(gate(), "write-retry");
        int state = 0;
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(state, 0) << "frame " << i + 1 << " of 6";
    }
    // Created after five waiting frames, just before the sixth on which the retry starts; a later
    // call would let the new writer fail too.
    fs::create_directories(dir / "missing");
    step();  // the retry frame: a new writer on the job
    until_joined();
    u64 pending = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, &pending, nullptr);
    EXPECT_EQ(job, 0);
    EXPECT_TRUE(fs::exists(dir / "missing" / "overlay_captures.json"));
    EXPECT_EQ(g_requests, 1);
}

// The same snapshot requested again with nothing new registered is futile:
// the multiplier doubles to 64 and stays; a started request resets it.
TEST_F(AutocaptureTest, FutileRequestsBackOff) {
    u32 backoff = 0, futile = 0;
    std::vector<u32> seen;
    for (int round = 0; round < 9; ++round) {
        // The evidence is cleared by each capture, so the same word is marked again. RAM is
        // unchanged, so the snapshot comes out identical each round.
        run_code();
        // Moves past 64 * 300 = 19,200 frames, and the next line past 64 * 5000 = 320,000 ms, so
        // that even the largest multiplier cannot hold back a round.
        g_frame += 64 * 300 + 1;
        g_ms += 64 * 5000 + 1;
        step();
        until_joined();
        overlay_autocapture_get_futility(&backoff, &futile);
        seen.push_back(backoff);
    }
    EXPECT_EQ(g_requests, 1) << "the first request is never futile";
    // The first round starts a request and leaves 1; the eight futile ones double it, 2, 4, 8, 16,
    // 32, 64, and then hold it at 64. The provider is not called in those rounds, hence one
    // request in all.
    EXPECT_EQ(seen, (std::vector<u32>{1, 2, 4, 8, 16, 32, 64, 64, 64}));
    EXPECT_EQ(futile, 8u);
    // New evidence: a different snapshot starts a run and resets the multiplier.
    mark_exec(0x180000);
    run_code();
    g_frame += 64 * 300 + 1;
    g_ms += 64 * 5000 + 1;
    step();
    until_joined();
    overlay_autocapture_get_futility(&backoff, nullptr);
    EXPECT_EQ(backoff, 1u);
    EXPECT_EQ(g_requests, 2);
}

TEST_F(AutocaptureTest, RequestNotStartedRetriesWithGrowingDelay) {
    g_request_result = 0;
    run_code();
    step(200, 3000);
    // The joining tick also makes the first request, so the delays are counted from this frame.
    until_joined();
    std::vector<u64> delays;
    u64 last = g_frame;
    for (int i = 0; i < 600 && delays.size() < 12; ++i) {
        const int before = g_requests;
        step();
        if (g_requests != before) {
            delays.push_back(g_frame - last);
            last = g_frame;
        }
    }
    // The delay grows by 6 frames for each failed attempt up to 60. The twelve add up to 330 + 120
    // = 450 frames, so the limit of 600 ticks leaves room.
    EXPECT_EQ(delays, (std::vector<u64>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60}));
    g_busy = 1;
    const int before = g_requests;
    // 100 frames is longer than the greatest delay of 60, so an attempt would have come due if the
    // busy state did not hold it back.
    for (int i = 0; i < 100; ++i) step();
    EXPECT_EQ(g_requests, before) << "no attempt while the compiler is busy";
    EXPECT_EQ(gate(), "provider-pending");
}

// At shutdown a job waiting for its retry goes to the preserve writer; a
// folder that keeps failing gives up after the fifth failure.
TEST_F(AutocaptureTest, ShutdownHandsTheRetryJobToThePreserveWriter) {
    const fs::path missing = dir / "missing" / "overlay_captures.json";
    for (bool recovers : {true, false}) {
        SCOPED_TRACE(recovers ? "folder appears" : "folder never appears");
        ASSERT_EQ(overlay_capture_set_path(missing.c_str()), 1);
        overlay_capture_configure_history(1, nullptr, "g");
        run_code();
        g_frame += 64 * 300 + 1;
        g_ms += 64 * 5000 + 1;
        step();
        until_joined();
        int job = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, nullptr, nullptr);
        ASSERT_EQ(job, 1);
        // The folder is created only after the hand-over, so the write that succeeds has to be one
        // made after shutdown. The addendum reason, "preserve-outgoing", shows which writer made
        // it.
        overlay_autocapture_shutdown();
        if (recovers) fs::create_directories(missing.parent_path());
        testing::internal::CaptureStderr();
        overlay_capture_wait_pending();
        const std::string err = testing::internal::GetCapturedStderr();
        if (recovers) {
            EXPECT_EQ(err, "");
            EXPECT_NE(slurp(missing.parent_path() / "overlay_captures.addendum.jsonl").find("preserve-outgoing"),
                      std::string::npos);
            // Takes the folder away again so that the second round starts with a path that cannot
            // be written.
            fs::remove_all(missing.parent_path());
        } else {
            EXPECT_EQ(err, "vexilcast: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
        }
        // Drops what is left of this round's job, so the next round begins with an idle state
        // machine.
        overlay_autocapture_reset();
    }
}

// ---- End to end ----

// Code delivered by CD-ROM DMA above the floor runs interpreted; the capture
// file lists what ran, and a second load over it preserves the epoch.
TEST_F(OverlayCaptureTest, OverlayLoadedByDmaIsCapturedAndPreserved) {
    using namespace mips;
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
    // The hooks wrap the capture calls in their host spans; what they reach shows below.
    ASSERT_NE(g_psx_hooks.overlay_capture_before_dma, nullptr);
    ASSERT_NE(g_psx_hooks.overlay_capture_on_dma, nullptr);
    overlay_capture_configure_history(1, nullptr, "e2e");
    constexpr u32 AT = 0x80120000u, STOP = 0x80120F00u, V0 = 2, RA = 31;
    // The instruction after jr sits in its delay slot and runs before the jump takes effect, so V0
    // becomes 5 + 1 = 6. The final nop is never reached.
    const u32 code[4] = {addiu(V0, 0, 5), jr(RA), addiu(V0, V0, 1), nop()};
    ASSERT_EQ(dma_host_cdrom_write(AT, code, sizeof code, 100), 1);
    // The return address equals the stop address given to the dispatcher, so the run ends when the
    // code returns. STOP lies beyond the loaded words and is never executed itself. Register 29 is
    // the stack pointer.
    ctx.gpr[RA] = STOP;
    ctx.gpr[29] = 0x801FF000u;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, AT, STOP), 1);
    EXPECT_EQ(ctx.gpr[V0], 6u);

    const u32 next[4] = {addiu(V0, 0, 9), jr(RA), nop(), nop()};
    // Loads over the code that just ran. The old bytes have to be captured before the new ones
    // land, and the page's marks are cleared so that they are not taken as evidence for the new
    // code.
    ASSERT_EQ(dma_host_cdrom_write(AT, next, sizeof next, 200), 1);
    EXPECT_FALSE(exec_marked(0x120000));
    EXPECT_FALSE(g_dirty_ram_dispatch_pc_bitmap[0x120000 >> 7]);
    overlay_capture_wait_pending();
    const std::string text = slurp(path);
    // Three words are listed: the two up to jr and the one in its delay slot. The nop at
    // 0x8012000C was loaded but did not run, so it must not appear.
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80120000\", \"0x80120004\", \"0x80120008\"]"), std::string::npos)
        << text.substr(0, 400);
    EXPECT_NE(text.find("\"dispatch_entry_pcs\": [\"0x80120000\"]"), std::string::npos);
    const std::string addendum = slurp(dir / "overlay_captures.addendum.jsonl");
    EXPECT_NE(addendum.find("\"reason\":\"preserve-outgoing\""), std::string::npos);
    // The addendum carries the same addresses in its compact form, without spaces after colons and
    // commas.
    EXPECT_NE(addendum.find("\"executed_pcs\":[\"0x80120000\",\"0x80120004\",\"0x80120008\"]"), std::string::npos);
}

}  // namespace overlay_capture_test
