// Data shards over a guest function the interpreter runs: recording, replay,
// poisoning, the ".dss" files and the checks their loader makes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_guard.h"
#include "cpu_state.h"
#include "crc32.h"
#include "data_shards.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "interp_test_util.h"
#include "mips_asm.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace data_shards_test {

using namespace mips;

// Runs a small planted MIPS routine between psx_datashard_enter and psx_datashard_ret and judges
// the outcome by RAM, registers, JSON counters and saved files. A first call with a key records; a
// later one replays if the bytes that were read still hold the same values, and otherwise records
// again. Guest memory, hooks and the recorder are process-wide state, so the fixture sets them up
// before a test and resets the recorder and hooks after it. The closing tests leave the routine
// out and give the loader hand-built file images.
constexpr u32 FN = TEST_CODE;
constexpr u32 DATA = TEST_DATA;
constexpr u32 STOP = 0x80100F00u;
constexpr u32 KEY = 0x00C0FFEEu;
constexpr u32 T0 = 8, T1 = 9, T2 = 10, T8 = 24, V0 = 2, A0 = 4, A1 = 5, RA = 31, SP = 29;

// Reads DATA[0..3], writes DATA[0x100..], reads what it wrote, reads then
// rewrites DATA[8..11], leaves hi/lo and a few caller-saved registers.
void plant_function() {
    // With the fixture's 41 at DATA and 100 at DATA+8, this stores 42 at DATA+0x100 and 103 at
    // DATA+8, leaves lo = 42 * 103 = 4326 and hi = 0, and returns V0 = 84 and T8 = 86. The tests'
    // expected values and range counts follow from this sequence, so a change here has to be
    // carried into them.
    put_words(FN, {lw(T0, 0, A0), addiu(T0, T0, 1), sw(T0, 0x100, A0), lw(T1, 0x100, A0), lw(T2, 8, A0),
                   addiu(T2, T2, 3), sw(T2, 8, A0), mult(T0, T2), addu(V0, T0, T1), addiu(T8, V0, 2), jr(RA), nop()});
}

// Assembles the word byte by byte, so the result does not depend on the host's byte order. There
// is no bounds check: at + 3 must lie inside the vector.
u32 le32(const std::vector<u8> &b, std::size_t at) { return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24; }

class DataShards : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is particular to this process and this test, and is emptied first, because
        // tests count the files in it and a leftover shard could replay where a recording is
        // expected.
        root_ = vx_test_process_dir("vx_data_shards_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        interp_reset_machine(&ctx);
        ds_reset();
        ds_fill_core_hooks(&g_psx_hooks);
        ds_init(root_.c_str(), "GAME");
        ds_set_enabled(1);
        plant_function();
        set_ram_word(DATA, 41);
        set_ram_word(DATA + 8, 100);
    }
    void TearDown() override {
        ds_reset();
        psx_set_core_hooks(nullptr);
    }
    // Gives every entry the same registers, so that two calls differ only in guest memory. RA =
    // STOP is both where the routine's jr lands and the value by which psx_datashard_ret
    // recognises the matching return.
    void regs() {
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.gpr[A0] = DATA;
        ctx.gpr[A1] = 7;
        ctx.gpr[RA] = STOP;
        ctx.gpr[SP] = 0x801FF000u;
        ctx.hi = ctx.lo = 0;
        ctx.pc = 0;
    }
    // Enters; when no shard replays, runs the function under the interpreter and returns.
    bool call() {
        regs();
        // A nonzero result means a shard has already applied the routine's effects, so neither the
        // interpreter nor psx_datashard_ret may follow.
        if (psx_datashard_enter(&ctx, KEY)) return true;
        const InterpRun run = interp_run(&ctx, FN, STOP, 1000);
        EXPECT_EQ(run.pc, STOP);
        ctx.pc = run.pc;
        psx_datashard_ret(&ctx);
        return false;
    }
    std::string stats() {
        char buf[1024];
        ds_stats_json(buf, sizeof buf);
        return buf;
    }
    fs::path folder() { return root_ / "GAME" / "datashards"; }
    std::vector<fs::path> files() {
        std::vector<fs::path> out;
        // directory_iterator throws if the folder is missing, so a shard must have been saved or
        // the folder created beforehand. The order of the entries is unspecified.
        for (const auto &e : fs::directory_iterator(folder())) out.push_back(e.path());
        return out;
    }

    fs::path root_;
    CPUState ctx{};
};

// Plain substring search. A comma at the end of the wanted text keeps a count of 1 from also
// matching 10.
bool has(const std::string &json, const std::string &member) { return json.find(member) != std::string::npos; }

TEST_F(DataShards, AReplayLeavesTheMachineExactlyAsTheRecordedRun) {
    const std::vector<u8> before(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
    const u64 c0 = psx_get_cycle_count();
    ASSERT_FALSE(call());
    const u64 recorded_cycles = psx_get_cycle_count() - c0;
    const CPUState recorded = ctx;
    const std::vector<u8> after(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
    // Guards against an empty comparison: if the recorded run changed nothing, the RAM check after
    // the replay would prove nothing.
    ASSERT_NE(before, after);
    EXPECT_TRUE(has(stats(), "\"captures_ok\":1,")) << stats();

    // The run itself turned DATA+8 from 100 into 103, and that word is an input. Without putting
    // RAM back, the second call would fail the check and record instead of replaying.
    std::memcpy(memory_get_ram_ptr(), before.data(), before.size());
    // The cycle counter is not rewound with RAM, so the two runs are compared by how far each
    // advances it.
    const u64 c1 = psx_get_cycle_count();
    ASSERT_TRUE(call());
    EXPECT_EQ(psx_get_cycle_count() - c1, recorded_cycles);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), memory_get_ram_ptr()));
    // These are the registers a MIPS callee may change freely: at, v0-v1, a0-a3 and t0-t9.
    for (int r : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25}) EXPECT_EQ(ctx.gpr[r], recorded.gpr[r]) << r;
    EXPECT_EQ(ctx.hi, recorded.hi);
    EXPECT_EQ(ctx.lo, recorded.lo);
    EXPECT_EQ(ctx.pc, STOP);
    EXPECT_TRUE(has(stats(), "\"replays\":1,")) << stats();
    // Two words are written, at DATA+8 and DATA+0x100, which makes 8 bytes.
    EXPECT_TRUE(has(stats(), "\"bytes_replayed\":8,")) << stats();
}

TEST_F(DataShards, TheFileNamesKeyAndReadCrcAndHoldWhatWasReadAndWritten) {
    ASSERT_FALSE(call());
    const std::vector<fs::path> saved = files();
    ASSERT_EQ(saved.size(), 1u) << "no temporary is left beside it";
    std::ifstream in(saved[0], std::ios::binary);
    const std::vector<u8> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is 31 words, 124 bytes. After it come R offset/length pairs, Lr read bytes, W
    // offset/length pairs and Lw written bytes.
    ASSERT_GE(b.size(), 124u);
    EXPECT_EQ(le32(b, 0), 0x31534450u);
    EXPECT_EQ(le32(b, 4), KEY);
    const u32 R = le32(b, 16), W = le32(b, 20), Lr = le32(b, 24), Lw = le32(b, 28);
    // Written then read: no input. Read then written: both.
    const u32 d = DATA & 0x1FFFFFu;
    ASSERT_EQ(R, 2u);
    ASSERT_EQ(W, 2u);
    EXPECT_EQ(le32(b, 124), d);
    EXPECT_EQ(le32(b, 128), 4u);
    EXPECT_EQ(le32(b, 132), d + 8);
    EXPECT_EQ(le32(b, 136), 4u);
    ASSERT_EQ(Lr, 8u);
    // Here 124 + 8 * 2 + 8 = 148. The write ranges are expected in ascending address order,
    // although the routine stores to DATA+0x100 before DATA+8.
    const std::size_t wr = 124 + 8 * R + Lr;
    EXPECT_EQ(le32(b, wr), d + 8);
    EXPECT_EQ(le32(b, wr + 8), d + 0x100);
    EXPECT_EQ(Lw, 8u);
    char name[32];
    // The second half of the name is the CRC of the read bytes alone, which start at 124 + 16 =
    // 140, after the read ranges. Runs of one key with different inputs therefore get different
    // names.
    std::snprintf(name, sizeof name, "%08X_%08X.dss", KEY, crc32_compute(b.data() + 124 + 8 * R, Lr));
    EXPECT_EQ(saved[0].filename().string(), name);

    // A later session loads it from the file and replays.
    ds_reset();
    ds_init(root_.c_str(), "GAME");
    ds_set_enabled(1);
    // Clearing the output word shows that the 42 found later comes from the replay and not from
    // the first run. DATA+8 must go back to 100 because it is an input.
    set_ram_word(DATA + 0x100, 0);
    set_ram_word(DATA + 8, 100);
    ASSERT_TRUE(call());
    EXPECT_EQ(ram_word(DATA + 0x100), 42u);
    EXPECT_EQ(ram_word(DATA + 8), 103u);
}

TEST_F(DataShards, AChangedReadByteFailsTheCheckAndRecordsAfresh) {
    ASSERT_FALSE(call());
    // With DATA+8 restored, the second byte of DATA is the only input that differs: 41 becomes
    // 0x129.
    set_ram_word(DATA + 8, 100);
    set_ram_word(DATA, 41 | 0x100);
    ASSERT_FALSE(call());
    EXPECT_TRUE(has(stats(), "\"verify_fail\":1,")) << stats();
    EXPECT_TRUE(has(stats(), "\"captures_armed\":2,")) << stats();
    EXPECT_TRUE(has(stats(), "\"shards\":2,")) << stats();
    EXPECT_EQ(files().size(), 2u);
}

// Each case runs its action between enter and return. One such event must discard the whole
// recording, though the routine itself then runs normally.
TEST_F(DataShards, AccessesTheRecordingCannotReproducePoisonIt) {
    struct Case {
        const char *what;
        void (*during)();
        const char *count;
    };
    const Case cases[] = {
        {"device register", [] { psx_read_word(0xBF801070u); }, "\"poison_mmio\":1,"},
        {"DMA write", [] { g_psx_hooks.ds_note_dma_write(); }, "\"poison_dma\":1,"},
        {"thread switch", [] { g_psx_hooks.ds_note_thread_switch(); }, "\"poison_thread\":1,"},
        {"re-entry", [] {
             static CPUState other{};
             psx_datashard_enter(&other, KEY);
         }, "\"poison_stale\":1"},
    };
    for (const Case &c : cases) {
        // The reset starts the counters from zero for each case, so a count of 1 belongs to this
        // case alone.
        ds_reset();
        ds_init(root_.c_str(), "GAME");
        ds_set_enabled(1);
        regs();
        ASSERT_EQ(psx_datashard_enter(&ctx, KEY), 0);
        c.during();
        interp_run(&ctx, FN, STOP, 1000);
        psx_datashard_ret(&ctx);
        EXPECT_TRUE(has(stats(), c.count)) << c.what << ": " << stats();
        EXPECT_TRUE(has(stats(), "\"captures_poisoned\":1,")) << c.what;
        EXPECT_TRUE(has(stats(), "\"shards\":0,")) << c.what;
        EXPECT_EQ(g_ds_recording, 0) << c.what;
    }
}

TEST_F(DataShards, FourMebibytesTouchedRecordAndOneByteMorePoisons) {
    ds_init(nullptr, nullptr);  // a 4 MiB shard needs no file here
    for (const bool over : {false, true}) {
        regs();
        // over adds 0 or 1 to the key, so the second pass cannot find the shard the first one
        // stored.
        ASSERT_EQ(psx_datashard_enter(&ctx, KEY + over), 0);
        // 2 MiB read, the same 2 MiB written: 0x400000 counted bytes.
        ds_note_read(0x80000000u, g_psx_ram_size);
        ds_note_write(0x80000000u, g_psx_ram_size);
        // One scratchpad byte, outside the RAM ranges already noted, brings the total to 0x400001.
        if (over) ds_note_read(0x1F800000u, 1);
        psx_datashard_ret(&ctx);
    }
    EXPECT_TRUE(has(stats(), "\"captures_ok\":1,")) << stats();
    EXPECT_TRUE(has(stats(), "\"poison_budget\":1,")) << stats();
}

TEST_F(DataShards, NothingIsNotedOutsideARecordingOrWhileTheSwitchIsOff) {
    ds_set_enabled(0);
    regs();
    EXPECT_EQ(psx_datashard_enter(&ctx, KEY), 0);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_TRUE(has(stats(), "\"enabled\":0,\"enters\":0,"));
    ds_set_enabled(1);
    ASSERT_FALSE(call());
    regs();
    ctx.gpr[RA] = STOP + 4;  // another caller's return: an inner return changes nothing
    // The earlier call left 103 at DATA+8 where its shard read 100, so this entry opens a
    // recording instead of replaying.
    ASSERT_EQ(psx_datashard_enter(&ctx, KEY), 0);
    ctx.gpr[RA] = STOP + 8;
    psx_datashard_ret(&ctx);
    EXPECT_EQ(g_ds_recording, 1);
    // Only a return whose RA equals the one at entry closes the recording; the return with STOP +
    // 8 left it open.
    ctx.gpr[RA] = STOP + 4;
    psx_datashard_ret(&ctx);
    EXPECT_EQ(g_ds_recording, 0);
}

TEST_F(DataShards, AnInterruptHandlersAccessesAreNotNoted) {
    PsxBiosImage image{};
    image.size = PSX_BIOS_BYTES;
    image.image_id = "TEST";
    PsxBiosBackend backend{&image, [](CPUState *c, u32 a) { psx_dispatch_impl(c, a, 0); },
                           [](CPUState *c, u32 a, u32 stop) { psx_dispatch_impl(c, a, stop); }, nullptr, 0, nullptr, 0, 0,
                           "TEST"};
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
    constexpr u32 T3 = 11, T4 = 12, K0 = 26, K1 = 27;
    // The vector reaches a handler that writes and reads data, acknowledges and returns to EPC.
    put_words(0x80000080u, {lui(K0, 0x8000), addiu(K0, K0, 0x1000), jr(K0), nop()});
    // T3 becomes 0x80180000, so the handler writes the byte at offset 0x200 and reads the word at
    // 0x204, neither of which the planted routine touches. Any trace of them in the file would
    // thus come from the handler. It uses only registers the routine does not, and rfe sits in the
    // delay slot of the jump back.
    put_words(0x80001000u, {lui(T3, 0x8018), sb(0, 0x200, T3), lw(T4, 0x204, T3), lui(T3, 0x1F80), sw(0, 0x1070, T3),
                            mfc0(K1, 14), jr(K1), rfe()});
    set_ram_word(DATA + 0x200, 0xFF);
    // Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt line; the mask register
    // write below lets source 0 through.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_write_word(0x1F801074u, 1);
    regs();
    ASSERT_EQ(psx_datashard_enter(&ctx, KEY), 0);
    // Raised only after the recording is open, so that the handler runs inside it.
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&ctx, FN);
    EXPECT_EQ(ram_word(DATA + 0x200), 0u) << "the handler ran";
    const InterpRun run = interp_run(&ctx, FN, STOP, 1000);
    ASSERT_EQ(run.pc, STOP);
    psx_datashard_ret(&ctx);
    // backend and image are locals of this test, so the bundled backend is activated before they
    // go out of scope.
    psx_bios_activate(psx_bios_bundled());
    dirty_ram_dispatch_reset_for_boot();
    EXPECT_TRUE(has(stats(), "\"captures_ok\":1,")) << stats();
    const std::vector<fs::path> saved = files();
    ASSERT_EQ(saved.size(), 1u);
    std::ifstream in(saved[0], std::ios::binary);
    const std::vector<u8> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(le32(b, 16), 2u) << "the handler's read is no input";
    EXPECT_EQ(le32(b, 20), 2u) << "nor its write an output";
}

TEST_F(DataShards, AWriterKilledPartWayLeavesNoFileUnderTheFinalName) {
    // Made in the parent so that files() has a folder to list even if the child dies before
    // creating one.
    fs::create_directories(folder());
    ChildProcess child = ChildProcess::fork_run([&] {
        // The file-size limit kills the writer at the first block past it.
        regs();
        psx_datashard_enter(&ctx, KEY);
        // 64 KiB of noted input makes the file far larger than the 4096-byte limit, so the save
        // cannot finish.
        ds_note_read(0x80000000u, 0x10000);
        // SIGXFSZ dumps core by default; the zero core limit stops that. Both limits are set in
        // the child only, and just before the return that saves.
        const rlimit no_core{0, 0}, limit{4096, 4096};
        setrlimit(RLIMIT_CORE, &no_core);
        setrlimit(RLIMIT_FSIZE, &limit);
        psx_datashard_ret(&ctx);
    });
    ASSERT_TRUE(child.started());
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    // A partly written temporary may remain. Its name ends in .tmp, and extension() looks only at
    // the last dot, so it does not count as a shard.
    for (const fs::path &p : files()) EXPECT_NE(p.extension(), ".dss") << p;
}

// ---- The loader's checks ----

struct FileBuilder {
    // The defaults describe a valid shard of 148 bytes: a 124-byte header, one 8-byte read range
    // with 4 bytes, and one 8-byte write range with 4 bytes. Tests copy it and spoil one field.
    u32 key = KEY;
    std::vector<std::pair<u32, u32>> reads{{0x180000u, 4}}, writes{{0x180100u, 4}};
    std::vector<u8> read_bytes{1, 2, 3, 4}, write_bytes{5, 6, 7, 8};
    s64 lr_delta = 0;
    std::vector<u8> bytes() const {
        std::vector<u8> b;
        auto put = [&](u32 v) {
            for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
        };
        put(0x31534450u);
        put(key);
        put(100);
        put(0);
        put(u32(reads.size()));
        put(u32(writes.size()));
        put(u32(read_bytes.size() + lr_delta));
        put(u32(write_bytes.size()));
        // Eight words are already written; these 23 zero words bring the header to 31 words, 124
        // bytes.
        for (int i = 0; i < 4 + 19; ++i) put(0);
        for (auto [o, l] : reads) put(o), put(l);
        b.insert(b.end(), read_bytes.begin(), read_bytes.end());
        for (auto [o, l] : writes) put(o), put(l);
        b.insert(b.end(), write_bytes.begin(), write_bytes.end());
        return b;
    }
    u32 crc() const { return crc32_compute(read_bytes.data(), read_bytes.size()); }
};

TEST_F(DataShards, TheLoaderSkipsFilesWhoseFieldsDoNotHold) {
    struct Case {
        const char *what;
        FileBuilder file;
        int cut;       // bytes cut off the end
        bool wrong_crc;
        int loads;
    };
    FileBuilder good;
    FileBuilder counts = good;
    counts.reads.push_back({0x180010u, 4});  // a range whose bytes are missing
    FileBuilder lengths = good;
    // crc() covers all six bytes and so still matches; what fails is that the single range adds up
    // to 4.
    lengths.read_bytes = {1, 2, 3, 4, 9, 9};  // Lr above the ranges' sum
    FileBuilder outside = good;
    // The scratchpad occupies 0x800000 to 0x8003FF in offset space, and this range ends at
    // 0x800402.
    outside.writes = {{0x8003FEu, 4}};  // past the scratchpad's end
    FileBuilder beyond_ram = good;
    beyond_ram.writes = {{0x7FFFF0u, 4}};  // offset space, but not this session's RAM
    FileBuilder wrapping = good;
    // In 32 bits 0xFFFFFFFE + 4 wraps to 2, so a bounds check on the wrapped sum would accept the
    // range.
    wrapping.reads = {{0xFFFFFFFEu, 4}};
    FileBuilder other_key = good;
    other_key.key = KEY + 1;
    const Case cases[] = {
        {"good", good, 0, false, 1},
        {"truncated", good, 1, false, 0},
        {"counts beyond the file", counts, 0, false, 0},
        {"Lr not the ranges' sum", lengths, 0, false, 0},
        {"range past the offset space", outside, 0, false, 0},
        {"range past RAM", beyond_ram, 0, false, 0},
        {"range wrapping the offset", wrapping, 0, false, 0},
        {"CRC not the name's", good, 0, true, 0},
        {"header of another key", other_key, 0, false, 0},
    };
    for (const Case &c : cases) {
        std::vector<u8> b = c.file.bytes();
        b.resize(b.size() - std::size_t(c.cut));
        // The result is the number of shards loaded, 0 or 1 here. The key and CRC arguments stand
        // for the two halves of a file name, and flipping one CRC bit gives a name that does not
        // fit the contents.
        EXPECT_EQ(ds_parse_file(b.data(), b.size(), KEY, c.file.crc() ^ (c.wrong_crc ? 1u : 0u)), c.loads) << c.what;
    }
}

TEST_F(DataShards, AFileClaimingAnotherKeyIsIgnoredUnderAMatchingName) {
    FileBuilder file;
    file.key = 0x1234;
    file.read_bytes = {0, 0, 0, 0};  // what RAM holds there
    const std::vector<u8> b = file.bytes();
    fs::create_directories(folder());
    char name[40];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", 0x1235u, file.crc());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the entry below.
    std::ofstream(folder() / name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    // The same bytes go under a temporary's name as well, which must not be loaded either.
    std::snprintf(name, sizeof name, "%08X_%08X.dss.123.tmp", 0x1235u, file.crc());
    std::ofstream(folder() / name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    regs();
    EXPECT_EQ(psx_datashard_enter(&ctx, 0x1235), 0);
    // Checked before the return, because the recording opened by the entry could add a shard of
    // its own when it closes.
    EXPECT_TRUE(has(stats(), "\"shards\":0,")) << stats();
    psx_datashard_ret(&ctx);
}

}  // namespace data_shards_test
