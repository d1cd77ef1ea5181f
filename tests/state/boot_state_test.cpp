// The container: its bytes as an outside reader sees them, round trips in
// every form, the compatibility check, loads refused without a trace, the
// VRAM mirror and crash-safe slot files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "child_guard.h"
#include "dirty_ram.h"
#include "dma.h"
#include "fntrace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "le_bytes.h"
#include "mdec.h"
#include "memory.h"
#include "psx_bios_module.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "sio_state.h"
#include "spu.h"
#include "state_test_util.h"
#include "vram_dirty.h"

namespace fs = std::filesystem;

namespace {

// Read once by the GPU core: every raw capture under tracking is checked.
const bool s_verify_env = [] { return setenv("PSX_NET_VRAM_DIRTY_VERIFY", "1", 1) == 0; }();

// Puts the shared machine into its reset state before each test, so a test sees only the changes
// it makes itself. Tests then use state_machine_stir with different seeds to get machine contents
// that can be told apart.
class BootStateTest : public testing::Test {
protected:
    // Mentioning the constant here keeps it in use. Its setenv has already run, during static
    // initialisation and before any test body, which matters because the GPU core reads the
    // variable once.
    void SetUp() override {
        (void)s_verify_env;
        state_machine_reset();
    }
};

// Saves the current machine into memory. The callee allocates the buffer and the caller owns it,
// so the bytes are copied out before std::free. The expectation does not stop the function: a
// failed save that leaves the null pointer and zero length gives an empty result.
Bytes save_buffer() {
    u8 *buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(boot_state_save_buffer(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &buf, &len), 1);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// Loads with the same BIOS checksum and entry address the saves use, so a refusal comes from the
// bytes themselves. The result is 1 when the state was taken and 0 when it was refused.
int load(const Bytes &b) {
    return boot_state_load_buffer(b.data(), b.size(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &g_state_cpu);
}

// Gives the verdict through `result` and the reason as the return value. An accepted state has an
// empty reason. The last two arguments let a test ask for another BIOS or entry than the one
// stored.
std::string check(const Bytes &b, int *result, u32 bios = TEST_BIOS_CHECKSUM, u32 entry = TEST_ENTRY_PC) {
    char reason[256];
    *result = boot_state_check_buffer(b.data(), b.size(), bios, entry, reason, sizeof reason);
    return reason;
}

// Builds the "tag:size" list handed to the outside reader. Fixed sizes are written as numbers and
// the rest are asked of the modules, since RAM may be 2 or 8 MiB. Each item brings its own leading
// space, so the text can follow the mode word directly: with 2 MiB it begins " 1:524 2:2097152
// 3:1024". A new section needs an entry here and a new count in
// RefusedStatesLeaveTheMachineAsItWas.
std::string table_sizes_arguments() {
    const std::pair<u32, u32> sections[] = {
        {1, 524}, {2, memory_get_ram_bytes()}, {3, 1024}, {4, 12}, {5, 48}, {6, 8}, {7, gpu_snapshot_bytes()},
        {8, 1048576}, {9, spu_snapshot_bytes()}, {10, spu_get_ram_bytes()}, {11, cdrom_snapshot_bytes()},
        {12, dma_snapshot_bytes()}, {13, sio_snapshot_bytes()}, {15, mdec_snapshot_bytes()}, {16, 4096},
        {14, 4 * dirty_ram_get_bitmap_word_count()}, {18, 4}, {21, spu_cd_snapshot_bytes()}, {20, 48}};
    std::string args;
    for (const auto &[tag, size] : sections) args += " " + std::to_string(tag) + ":" + std::to_string(size);
    return args;
}

// The reader is a Python script run as its own process, so the layout is judged by code that
// shares nothing with the C++ writer. A mistake made alike in saving and loading would pass a
// round trip but not this.
TEST_F(BootStateTest, AnOutsideReaderFindsTheTableInBothModes) {
    state_machine_stir(1);
    const std::string file = state_temp_dir() + "/reader.pst";
    ASSERT_EQ(boot_state_save(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, file.c_str()), 1);
    const std::string sizes = table_sizes_arguments();
    const std::string reader = std::string(VX_PYTHON3) + " " + VX_STATE_READER + " ";
    EXPECT_EQ(guarded_system(reader + file + " file" + sizes), 0);

    // A null buffer with zero capacity makes the capture allocate for itself; the caller frees the
    // buffer afterwards.
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    ASSERT_EQ(boot_state_capture_raw(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &buf, &cap, &len), 1);
    EXPECT_EQ(cap % 65536, 0u);
    // The capacity is the length rounded up to whole 64 KiB steps. A length of 3,000,000 gives 46
    // steps, or 3,014,656 bytes, and a length already on a step gets no extra one.
    EXPECT_EQ(cap, (len + 65535) / 65536 * 65536) << "grown once, to the exact size";
    const std::string raw_file = state_temp_dir() + "/reader.raw";
    // Writes `len` bytes, not `cap`: what follows the length is spare room and no part of the
    // container.
    write_whole(raw_file, Bytes(buf, buf + len));
    std::free(buf);
    EXPECT_EQ(guarded_system(reader + raw_file + " raw" + sizes), 0);
}

// Each form goes through the same steps: stir, save, note the state, stir again, load, compare.
// The comparison uses a raw capture whatever the form under test, so all of them are held to one
// measure.
TEST_F(BootStateTest, EveryFormRoundTripsTheWholeMachine) {
    for (const char *form : {"file", "buffer", "raw", "raw tracked"}) {
        SCOPED_TRACE(form);
        state_machine_reset();
        const bool tracked = std::strcmp(form, "raw tracked") == 0;
        // Set in both directions on each pass, so tracking does not carry over from one form to
        // the next.
        gpu_vram_dirty_set_tracking(tracked ? 1 : 0);
        state_machine_stir(7);
        Bytes saved;
        const std::string path = state_temp_dir() + "/round.pst";
        // The file form leaves `saved` empty, and that emptiness is what later selects
        // boot_state_load with the path instead of a load from memory.
        if (!std::strcmp(form, "file"))
            ASSERT_EQ(boot_state_save(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, path.c_str()), 1);
        else if (!std::strcmp(form, "buffer"))
            saved = save_buffer();
        else
            saved = state_raw_capture();
        const Bytes expected = state_raw_capture();
        const CPUState cpu_saved = g_state_cpu;
        state_machine_stir(8);
        // Without a real change here the load could do nothing and the test would still pass.
        ASSERT_NE(state_raw_capture(), expected);
        testing::internal::CaptureStderr();
        const int loaded = saved.empty() ? boot_state_load(path.c_str(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &g_state_cpu)
                                         : load(saved);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 1) << log;
        // Part of the log is fixed text: a load reports its timing on stderr, and the read time is
        // expected as 0.0 for the file form too.
        EXPECT_NE(log.find("savestate: load_timing read=0.0 inflate="), std::string::npos) << log;
        EXPECT_EQ(state_raw_capture(), expected);
        // Checks the registers against the copy taken before the second stir, independently of the
        // capture code that produced `expected`.
        EXPECT_EQ(std::memcmp(g_state_cpu.gpr, cpu_saved.gpr, sizeof cpu_saved.gpr), 0);
        EXPECT_EQ(g_state_cpu.pc, cpu_saved.pc);
    }
}

// Covers the header checks one field at a time, then shows that an accepted state has no reason,
// that the reason buffer is optional and that a load refuses with the same wording as the check.
TEST_F(BootStateTest, CheckNamesEveryReasonInOrder) {
    state_machine_stir(2);
    const Bytes good = state_raw_capture();
    // Copies the good container and overwrites one 32-bit little-endian header word, so that the
    // word is the sole difference. Word 1 is the version and sits at byte 4, word 3 the entry
    // address at byte 12. The header has nine words, 36 bytes, which is why 35 bytes count as
    // truncated.
    const auto with = [&good](int word, u32 value) {
        Bytes b = good;
        le_put32(b.data() + 4 * word, value);
        return b;
    };
    // Versions 6 and 11 lie just outside the accepted range 7 to 10. The row with two faults shows
    // that reasons are joined by a comma in a fixed order. The ABI tag is printed in decimal, so
    // 0x00020024 reads 131108, while the magic, BIOS, entry and hash are printed in hex.
    const struct {
        const char *what;
        Bytes bytes;
        u32 bios;
        std::string reason;
    } rows[] = {
        {"35 bytes", Bytes(good.begin(), good.begin() + 35), TEST_BIOS_CHECKSUM, "missing_or_truncated"},
        {"64 MiB + 1", Bytes(BOOT_STATE_MAX_BYTES + 1), TEST_BIOS_CHECKSUM, "too_large"},
        {"magic and BIOS", with(0, 0xDEADBEEFu), 0x00000001u, "magic=DEADBEEF(want 50535842),bios=1234ABCD(want 00000001)"},
        {"version 6", with(1, 6), TEST_BIOS_CHECKSUM, "version=6(want 7..10)"},
        {"version 11", with(1, 11), TEST_BIOS_CHECKSUM, "version=11(want 7..10)"},
        {"entry", with(3, 0x80020000u), TEST_BIOS_CHECKSUM, "entry=80020000(want 80010000)"},
        {"codegen hash", with(4, 0x01020304u), TEST_BIOS_CHECKSUM, "codegen_hash=01020304(want 6B1E04C3)"},
        {"ABI tag", with(5, 0x00020024u), TEST_BIOS_CHECKSUM, "abi_tag=131108(want 131107)"},
        {"codegen version", with(6, 17), TEST_BIOS_CHECKSUM, "codegen_ver=17(want 18)"},
        {"layout", with(8, 0x11111111u), TEST_BIOS_CHECKSUM,
         "enhancement_memory_layout_or_execution_profile_or_host_provider"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Starts at neither 0 nor 1, so a check that leaves the result unset is noticed.
        int result = -1;
        EXPECT_EQ(check(row.bytes, &result, row.bios), row.reason);
        EXPECT_EQ(result, 0);
    }
    int result = -1;
    EXPECT_EQ(check(good, &result), "");
    EXPECT_EQ(result, 1);
    const Bytes bad_bios = good;
    // The bytes are good; the mismatch comes from asking for BIOS 5. A caller that wants just the
    // verdict may pass a null reason with size 0.
    EXPECT_EQ(boot_state_check_buffer(bad_bios.data(), bad_bios.size(), 5, TEST_ENTRY_PC, nullptr, 0), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load_buffer(good.data(), good.size(), 5, TEST_ENTRY_PC, &g_state_cpu), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject — bios=1234ABCD(want 00000005)\n");
}

// The exact match matters: a different RAM size must be reported alone, with no other mismatch
// listed beside it. Both directions are tried, a large state on a small machine and the reverse.
TEST_F(BootStateTest, AStateOfTheOtherRamSizeNamesOnlyTheRam) {
    state_machine_reset(true);
    const Bytes big = state_raw_capture();
    state_machine_reset(false);
    int result = -1;
    EXPECT_EQ(check(big, &result), "main_ram=8MiB(want 2MiB)");
    EXPECT_EQ(result, 0);
    const Bytes small = state_raw_capture();
    state_machine_reset(true);
    EXPECT_EQ(check(small, &result), "main_ram=2MiB(want 8MiB)");
    state_machine_reset(false);
}

// Each row damages a good container in one way, and the machine must be byte for byte the same
// after the refusal. The rows range from faults in the record table to one found while the state
// is being applied, where the load has to put back what it already replaced.
TEST_F(BootStateTest, RefusedStatesLeaveTheMachineAsItWas) {
    state_machine_stir(3);
    const Bytes good = state_raw_capture();
    const TestContainer base = state_parse(good);
    // The edits below look sections up by tag, so the container is first shown to be complete: 19
    // sections, as many as table_sizes_arguments lists.
    ASSERT_EQ(base.sections.size(), 19u);
    // Every edit works on a fresh copy of `base`, so the damage of one row does not reach the
    // next.
    const auto edit = [&base](auto change) {
        TestContainer c = base;
        change(c);
        return state_build(c);
    };
    // Cuts or zero-extends one payload. The container is rebuilt around the new size, so the
    // record table stays consistent and the section's own size rule is what refuses it.
    const auto resize = [&](u32 tag, size_t size) {
        return edit([tag, size](TestContainer &c) { c.sections[state_find(c, tag)].payload.resize(size); });
    };
    // Adds a section at the end and corrects the count in header word 7, so a refusal is due to
    // the tag or version rather than a wrong count. A repeated tag 18 is refused, although
    // AcceptedVariantsLoadInFileOrder shows a repeated scratchpad being taken.
    const auto append = [&](u32 tag, Bytes payload, u32 version) {
        return edit([tag, payload, version](TestContainer &c) {
            c.sections.push_back({tag, 0, payload});
            c.header[7] = u32(c.sections.size());
            c.header[1] = version;
        });
    };
    Bytes gpu_bad = good;
    {
        // A GPU block of the right size whose fields do not parse: found only by
        // applying it, after RAM and everything before it were replaced.
        TestContainer c = base;
        const int gpu = state_find(c, BST_GPU);
        le_put32(c.sections[gpu].payload.data() + 140, 5);
        gpu_bad = state_build(c);
    }
    const struct {
        const char *what;
        Bytes bytes;
    } rows[] = {
        {"36 bytes", edit([](TestContainer &c) {
             // Leaves the bare 36-byte header: long enough to be read, with a count of zero that
             // agrees with the empty table.
             c.sections.clear();
             c.header[7] = 0;
         })},
        {"a record past the end", Bytes(good.begin(), good.end() - 1)},
        {"flags 2", edit([](TestContainer &c) { c.sections[state_find(c, BST_SCRATCHPAD)].flags = 2; })},
        {"compressed length below 4", edit([](TestContainer &c) {
             TestSection &s = c.sections[state_find(c, BST_ICACHE)];
             // Flag 1 marks a compressed payload, flag 0 a stored one. Three bytes are too few for
             // the four-byte minimum of a compressed payload.
             s.flags = 1;
             s.payload = {0, 16, 0};
         })},
        {"wrong inflated size", edit([](TestContainer &c) {
             TestSection &s = c.sections[state_find(c, BST_CDROM)];
             // The data still inflates properly, but the size declared with it is four bytes more
             // than the section holds.
             s.payload = state_compress(s.payload, u32(s.payload.size() + 4));
             s.flags = 1;
         })},
        {"known tag inflated to 64 MiB", edit([](TestContainer &c) {
             TestSection &s = c.sections[state_find(c, BST_RAM)];
             // Declares 64 MiB for data that inflates to 1 KiB. The tag is known and its size
             // fixed by the machine, so the claim can be turned down.
             s.payload = state_compress(Bytes(1024), BOOT_STATE_MAX_BYTES);
             s.flags = 1;
         })},
        {"unknown tags beyond the inflation budget", edit([](TestContainer &c) {
             // One such section is 40 MiB, below the 64 MiB limit on a container, but three add up
             // to 120 MiB. Skipped unknown tags therefore count towards the budget together, not
             // one by one.
             const Bytes packed = state_compress(Bytes(40u << 20), 40u << 20);
             for (int i = 0; i < 3; ++i) c.sections.push_back({30, 1, packed});
             c.header[7] = u32(c.sections.size());
         })},
        {"CPU 523 bytes", resize(BST_CPU, 523)},
        {"RAM 1 MiB", resize(BST_RAM, 1u << 20)},
        {"interrupts 10 bytes", resize(BST_INTERRUPTS, 10)},
        {"cycles 4 bytes", resize(BST_CYCLES, 4)},
        {"VRAM half", resize(BST_VRAM, 524288)},
        {"DMA 252 bytes", resize(BST_DMA, 252)},
        {"dirty bitmap 6 bytes", resize(BST_DIRTY_RAM, 6)},
        {"game started 2", edit([](TestContainer &c) { c.sections[state_find(c, BST_GAME_STARTED)].payload[0] = 2; })},
        {"a second tag 18", append(BST_GAME_STARTED, {1, 0, 0, 0}, 9)},
        {"tag 22 in version 9", append(BST_MOD_BLOB, {'M', 'S', 'N', 'P'}, 9)},
        {"version 10 without tag 22", edit([](TestContainer &c) { c.header[1] = 10; })},
        {"version 9 without tag 18", edit([](TestContainer &c) {
             // The count in header word 7 is lowered along with the erased record; otherwise the
             // row would test a wrong count instead of a missing section.
             c.sections.erase(c.sections.begin() + state_find(c, BST_GAME_STARTED));
             c.header[7] = u32(c.sections.size());
         })},
        {"a required section missing", edit([](TestContainer &c) {
             c.sections.erase(c.sections.begin() + state_find(c, BST_SIO));
             c.header[7] = u32(c.sections.size());
         })},
        {"a device read failing after RAM was replaced", gpu_bad},
    };
    // The machine now differs from the states in the rows, which came from seed 3. If it still
    // held that content, a refused load that had written some of it would go unseen.
    state_machine_stir(4);
    const Bytes before = state_raw_capture();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(row.bytes), 0);
        // Ends the capture and drops the text. GoogleTest allows one stderr capture at a time, so
        // each one must be closed before the next row opens its own.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(state_raw_capture(), before);
    }
}

// Versions 7 and 8 may lack the game-started section, which version 9 must have. The flag is set
// to 1 beforehand, so a load that cleared it for want of a section would show.
TEST_F(BootStateTest, OlderVersionsLoadWithoutTheGameStartedSection) {
    state_machine_stir(5);
    fntrace_restore_game_started(1);
    TestContainer c = state_parse(state_raw_capture());
    c.sections.erase(c.sections.begin() + state_find(c, BST_GAME_STARTED));
    c.header[7] = u32(c.sections.size());
    for (u32 version : {7u, 8u}) {
        SCOPED_TRACE(version);
        c.header[1] = version;
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(state_build(c)), 1);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(fntrace_is_game_started(), 1) << "left as it was";
}

// Gathers several unusual but valid features in one container: a short interrupts section, a
// repeated tag and two unknown tags, one of them with an empty payload.
TEST_F(BootStateTest, AcceptedVariantsLoadInFileOrder) {
    state_machine_stir(13);
    TestContainer c = state_parse(state_raw_capture());
    // Eight bytes is the shorter accepted form of the 12-byte interrupts section and leaves out
    // the cycles since vblank. Sizes in between are refused, as the 10-byte row above shows.
    c.sections[state_find(c, BST_INTERRUPTS)].payload.resize(8);
    TestSection scratch = c.sections[state_find(c, BST_SCRATCHPAD)];
    scratch.payload.assign(1024, 0x5A);
    c.sections.push_back(scratch);  // a duplicate: the later one wins
    c.sections.push_back({30, 0, {1, 2, 3}});
    c.sections.push_back({40, 0, {}});
    c.header[7] = u32(c.sections.size());
    // A non-zero value set just before the load, so the 0 read afterwards must come from the load:
    // a missing count is reset, not kept.
    interrupts_set_cycles_since_vblank(1234);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(state_build(c)), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[77], 0x5A);
}

// The container itself is valid, and the caller's own test of the program counter turns it down.
// That has to happen before the first write to the machine, or the final comparison would fail.
TEST_F(BootStateTest, ResumeAddressIsJudgedBeforeAnythingChanges) {
    state_machine_stir(6);
    g_state_cpu.pc = 0x80000048u;
    const Bytes bad = state_raw_capture();
    state_machine_stir(9);
    const Bytes before = state_raw_capture();
    testing::internal::CaptureStderr();
    // The callback gets the program counter held in the state, not the machine's current one,
    // which the second stir has replaced. Returning 0 refuses it.
    EXPECT_EQ(boot_state_load_buffer_checked(bad.data(), bad.size(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &g_state_cpu,
                                             [](u32 pc) { return pc != 0 && pc != 0x80000048u ? 1 : 0; }),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject restored resume pc=0x80000048\n");
    EXPECT_EQ(state_raw_capture(), before);
}

// The GTE counts how many leading bits of LZCS equal its top bit. 0x40000000 has one leading zero,
// 0x0000FFFF has sixteen, and all zeros or all ones give 32.
TEST_F(BootStateTest, GteLeadingCountIsStoredRecomputed) {
    const struct {
        u32 lzcs;
        u32 lzcr;
    } rows[] = {{0x40000000u, 1}, {0, 32}, {0xFFFFFFFFu, 32}, {0x0000FFFFu, 16}};
    for (const auto &row : rows) {
        g_state_cpu.cop2_data[30] = row.lzcs;
        // A stale count that matches none of the rows, so copying the register as it stands would
        // fail.
        g_state_cpu.cop2_data[31] = 7;
        const TestContainer c = state_parse(state_raw_capture());
        const Bytes &cpu = c.sections[state_find(c, BST_CPU)].payload;
        // Word 98 of the CPU section, at byte 392, holds cop2_data[31].
        EXPECT_EQ(le_get32(cpu.data() + 4 * 98), row.lzcr) << std::hex << row.lzcs;
    }
}

// Follows the VRAM mirror through four captures: a full copy, one with no changes, one with three
// changed rows, and one where a change was not reported to the tracker.
TEST_F(BootStateTest, UnchangedVramCopiesNoRowsAndHiddenChangesAreCaught) {
    gpu_vram_dirty_set_tracking(1);
    gr_fill_rect(0, 0, 64, 4, 0x1234);
    state_raw_capture();
    // The first capture after tracking is switched on has no mirror to build on and copies
    // everything.
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    state_raw_capture();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    gr_fill_rect(0, 100, 16, 3, 0x7FFF);
    const TestContainer c = state_parse(state_raw_capture());
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    // A VRAM row is 1024 pixels of two bytes, 2048 bytes, so this reads the first pixel of row 100
    // and shows that the changed rows reached the container.
    EXPECT_EQ(le_get32(c.sections[state_find(c, BST_VRAM)].payload.data() + 100 * 2048) & 0xFFFF, 0x7FFFu);

    // Writes pixel 5 of row 300 straight into the array, so no row is marked. Only the comparison
    // switched on by PSX_NET_VRAM_DIRTY_VERIFY can find it.
    gpu_get_vram()[300 * 1024 + 5] = 0x4321;  // behind the tracker
    testing::internal::CaptureStderr();
    const TestContainer after = state_parse(state_raw_capture());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: VRAM dirty VERIFY FAIL dirty_rows=0 incr=1 — forcing full mirror\n");
    // After the mismatch all 512 rows are copied again, so the container holds the true pixel and
    // not the outdated mirror.
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    const Bytes &vram = after.sections[state_find(after, BST_VRAM)].payload;
    EXPECT_EQ(u32(vram[(300 * 1024 + 5) * 2]) | (u32(vram[(300 * 1024 + 5) * 2 + 1]) << 8), 0x4321u);
}

// A save whose write stops part-way: by an error, or by the process being killed.
int save_in_child(const std::string &path, bool killed) {
    // The signal setting and the size limit affect a whole process, so they are applied in a child
    // and the test process keeps its own.
    ChildProcess child = ChildProcess::fork_run([&] {
        // Writing past RLIMIT_FSIZE raises SIGXFSZ. Ignored, the write fails with an error the
        // save can handle; left at its default, the signal kills the child in the middle of the
        // write.
        signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        const rlimit limit{16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::fclose(stderr);
        return boot_state_save(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, path.c_str()) == 1 ? 0 : 3;
    });
    // Zero reads as a normal exit with code 0, which neither caller accepts, so a wait that yields
    // no status cannot pass for the expected failure.
    int status = 0;
    child.wait_status(60, status);
    return status;
}

// The slot must hold the old file or the new one in full. An error and a kill are tried on the
// same slot, one after the other, and the old bytes must survive both.
TEST_F(BootStateTest, ASaveThatFailsMidwayKeepsTheOldFile) {
    const std::string path = state_temp_dir() + "/slot.pst";
    state_machine_stir(10);
    ASSERT_EQ(boot_state_save(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, path.c_str()), 1);
    const Bytes old = read_whole(path);
    ASSERT_GT(old.size(), 16u * 1024u) << "the child's limit must cut the new file short";
    // Makes the new state differ from the one on disk, so a slot that was overwritten would not
    // compare equal.
    state_machine_stir(11);
    const int failed = save_in_child(path, false);
    EXPECT_TRUE(WIFEXITED(failed) && WEXITSTATUS(failed) == 3);
    EXPECT_EQ(read_whole(path), old);
    const int killed = save_in_child(path, true);
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGXFSZ);
    EXPECT_EQ(read_whole(path), old);
    // The save that failed with an error has to remove its own temporary file. The killed one had
    // no chance to, so at most one may remain.
    int temporaries = 0;
    for (const auto &entry : fs::directory_iterator(state_temp_dir()))
        temporaries += entry.path().extension() == ".tmp" && entry.path().string().find("slot.pst") != std::string::npos;
    EXPECT_LE(temporaries, 1) << "only the killed writer may leave its temporary";
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(read_whole(path)), 1);
    testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    // The save reports the missing folder and does not create it.
    const std::string missing = state_temp_dir() + "/no/such/folder/slot.pst";
    EXPECT_EQ(boot_state_save(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, missing.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "boot_state: " + missing + ": save failed — cannot open its folder: No such file or directory\n");
}

// Only a regular file within the largest container is read: a pipe, a
// folder or a device in a slot's place is refused at once, never waited on.
TEST_F(BootStateTest, FileLoadsNameWhatIsWrong) {
    const std::string dir = state_temp_dir();
    write_whole(dir + "/short.pst", Bytes(20));
    // Clears what an earlier run may have left, since mkfifo fails on an existing name. For the
    // device entry remove_all deletes the link, not its target.
    for (const char *name : {"/pipe.pst", "/folder.pst", "/device.pst", "/over.pst"}) fs::remove_all(dir + name);
    // Nobody opens the other end, so an ordinary blocking open for reading would hang here.
    ASSERT_EQ(::mkfifo((dir + "/pipe.pst").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder.pst");
    fs::create_symlink("/dev/zero", dir + "/device.pst");
    write_whole(dir + "/over.pst", Bytes(36));
    // Grows the file to one byte over the limit without writing 64 MiB of data.
    fs::resize_file(dir + "/over.pst", BOOT_STATE_MAX_BYTES + 1);
    const struct {
        std::string path;
        std::string line;
    } rows[] = {
        {dir + "/absent.pst", "boot_state: reject — missing " + dir + "/absent.pst\n"},
        {dir + "/short.pst", "boot_state: reject — bad size 20 for " + dir + "/short.pst\n"},
        {dir + "/pipe.pst", "boot_state: reject — " + dir + "/pipe.pst: is a named pipe, not a regular file\n"},
        {dir + "/folder.pst", "boot_state: reject — " + dir + "/folder.pst: is a folder\n"},
        {dir + "/device.pst", "boot_state: reject — " + dir + "/device.pst: is a device, not a regular file\n"},
        {dir + "/over.pst", "boot_state: reject — " + dir + "/over.pst: is larger than 67108864 bytes\n"},
    };
    for (const auto &row : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(row.path.c_str(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &g_state_cpu), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    }
}

// Marking the game as started writes the armed capture. The file is then deleted and the mark
// repeated: if it came back, the capture would have fired twice.
TEST_F(BootStateTest, GameStartCapturesOnce) {
    const std::string path = state_temp_dir() + "/boot_capture.pst";
    // A file from an earlier run would satisfy the existence check below without any capture.
    fs::remove(path);
    boot_state_attach_core_hooks();
    boot_state_set_capture(path.c_str(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC);
    state_machine_stir(12);
    fntrace_mark_game_started(&g_state_cpu);
    ASSERT_TRUE(fs::exists(path));
    int result = 0;
    EXPECT_EQ(check(read_whole(path), &result), "");
    EXPECT_EQ(result, 1);
    fs::remove(path);
    fntrace_mark_game_started(&g_state_cpu);
    EXPECT_FALSE(fs::exists(path));
    // The hook table is global, so the trigger is taken out again before other tests run.
    g_psx_hooks.boot_state_trigger_capture = nullptr;
}

}  // namespace
