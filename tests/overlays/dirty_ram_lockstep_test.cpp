// Lockstep record and replay, the function check against a hand-written
// compiled function, and the boundary probes with their JSON reports.
#include "dirty_ram_lockstep.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dirty_ram.h"
#include "dirty_ram_calls.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_probes.h"
#include "fntrace.h"
#include "guest_abi.h"
#include "interp_test_util.h"
#include "memory.h"
#include "mips_asm.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

using namespace mips;
using nlohmann::json;

// CODE, FN, DATA and SP0 are all KSEG0 addresses in the 2 MB of RAM. STOP is the return address
// given to interpreted code: reaching it ends a dispatch, and the tests expect ctx.pc to equal it.
constexpr u32 CODE = 0x80100000u;  // overlay region: always dirty
constexpr u32 FN = 0x80010100u;    // the compiled game function
constexpr u32 DATA = 0x80180000u;
constexpr u32 STOP = 0x80100F00u;
constexpr u32 SP0 = 0x801FF000u;
constexpr u32 V0 = 2, A0 = 4, T0 = 8, T1 = 9, T2 = 10, T3 = 11, S0 = 16, S1 = 17, SP = 29, RA = 31;

// The frame number the code under test sees through the host_frame_counter hook. Tests move it to
// get inside or outside a check window or past a warm-up.
u32 g_frame = 0;
u64 frame_counter() { return g_frame; }

// How the compiled function strays from the guest code at FN.
enum class Fn { Same, StoresOther, LeavesOtherReg, NoLeader };
Fn g_fn = Fn::Same;
int g_fn_runs = 0;

// Guest code at FN: t0 = [a0] + 1; [a0 + 4] = t0; v0 = 41; return.
void compiled_fn(CPUState *c) {
    ++g_fn_runs;
    // The leader hook is what lets the function check follow this run. Without it the check counts
    // the call as skipped_unhandled and compares nothing.
    if (g_fn != Fn::NoLeader) ls_at_leader(FN, c);
    const u32 a0 = c->gpr[A0];
    const u32 v = psx_read_word(a0) + 1;
    // Each variant strays in one place, so the report can be pinned down. With [a0] = 0x29 the
    // right value is 0x2A; StoresOther writes 0x2E, and LeavesOtherReg leaves 0x2B in t0 after a
    // correct store.
    psx_write_word(a0 + 4, g_fn == Fn::StoresOther ? v + 4 : v);
    c->gpr[T0] = g_fn == Fn::LeavesOtherReg ? v + 1 : v;
    c->gpr[V0] = 41;
    // A pc of 0 marks a normal return from compiled code; the call ring test sees it as pc_after.
    c->pc = 0;
}

// One slot for each instruction word of the game text: 0 means no compiled function there, 1
// stands for the first entry of k_entries.
u16 g_index[PSX_GAME_INDEX_SLOTS];
const PsxCodeRange k_ranges[] = {{FN, 0x20}};
const PsxGameDispatchEntry k_entries[] = {{FN, 0, 0, 1, compiled_fn}};
// Covers RAM from 0x10000 up to 0x3A000, which includes FN.
u8 g_text_image[0x2A000];

// A plain dispatch is the same call with 0 in place of a stop address.
void backend_dispatch(CPUState *c, u32 address) { psx_dispatch_impl(c, address, 0); }
void backend_dispatch_call(CPUState *c, u32 address, u32 stop) { psx_dispatch_impl(c, address, stop); }
PsxBiosImage g_image{};
PsxBiosBackend g_backend{&g_image, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0, 0, "TEST"};

// Fixture for the whole file: a fresh machine, a test BIOS backend and core hooks with a frame
// counter the tests control. The state under test is global, so TearDown has to undo what SetUp
// and the test body changed.
class LockstepTest : public testing::Test {
protected:
    // Order matters here: g_image is filled in before the backend that points to it is activated,
    // and the hooks are filled in after the dispatcher's reset, with the frame counter replaced
    // last so that the test's version stays.
    void SetUp() override {
        interp_reset_machine(&ctx);
        g_image.size = PSX_BIOS_BYTES;
        g_image.image_id = "TEST";
        ASSERT_EQ(psx_bios_activate(&g_backend), 1);
        dirty_ram_dispatch_reset_for_boot();
        dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
        g_psx_hooks.host_frame_counter = frame_counter;
        g_frame = 5;
        g_fn = Fn::Same;
        g_fn_runs = 0;
        ctx.gpr[SP] = SP0;
        ctx.gpr[RA] = STOP;
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
    }
    void TearDown() override {
        // A test may end with a recording still open, as the one on refused recordings does;
        // aborting it keeps the next test from finding the trace already owned.
        ls_shadow_abort();
        psx_game_dispatch_set_tables(nullptr);
        g_psx_call_bail = 0;
        psx_bios_activate(psx_bios_bundled());
        dirty_ram_dispatch_reset_for_boot();
        psx_set_core_hooks(nullptr);
    }
    // Installs compiled_fn for FN together with the guest code it stands for. The words go into
    // RAM first, because the registered text image is a copy of RAM and must contain them.
    void with_compiled_code() {
        put_words(FN, {lw(T0, 0, A0), addiu(T0, T0, 1), sw(T0, 4, A0), addiu(V0, 0, 41), jr(RA), nop()});
        std::fill(std::begin(g_index), std::end(g_index), u16(0));
        // The slot is the word offset from 0x10000: for FN, 0x10100 - 0x10000 = 0x100, and 0x100
        // >> 2 = slot 0x40.
        g_index[((FN & 0x1FFFFFu) - 0x10000u) >> 2] = 1;
        const PsxGameDispatchTables tables{g_index, k_entries, 1, k_ranges, 1};
        psx_game_dispatch_set_tables(&tables);
        std::memcpy(g_text_image, memory_get_ram_ptr() + 0x10000u, sizeof g_text_image);
        dirty_ram_register_text_image(0x10000u, g_text_image, sizeof g_text_image);
        dirty_ram_dispatch_reset_for_boot();
        // Set after the reset, as in SetUp, since the check windows are tested against this
        // counter.
        g_psx_hooks.host_frame_counter = frame_counter;
    }
    // Interpreted caller at CODE: calls FN with a0 = DATA and returns.
    void call_fn_from_interpreted_code() {
        ctx.gpr[A0] = DATA;
        put_words(CODE, {or_(T1, RA, 0), jal(FN), nop(), jr(T1), nop()});
        ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
        EXPECT_EQ(ctx.pc, STOP);
    }
    CPUState ctx;
};

// A snippet of loads and stores of all sizes, ending in a return.
void put_snippet() {
    put_words(CODE, {lw(T0, 0, S0), lhu(T2, 2, S0), addu(T0, T0, T1), sw(T0, 4, S1), sb(T0, 8, S1), sh(T2, 10, S1),
                     jr(RA), nop()});
}

TEST_F(LockstepTest, InterpretedRunRecordedAndReplayedFromItsSnapshotMatches) {
    put_snippet();
    set_ram_word(DATA, 0x1234);
    ctx.gpr[S0] = DATA;
    ctx.gpr[S1] = DATA + 0x40;
    ctx.gpr[T1] = 7;
    // With the cache model on, the later comparison of the tags has something to catch.
    g_psx_icache_active = 1;
    // Taken before the recording, because the replay must start from the same registers and the
    // run changes ctx.
    const CPUState snapshot = ctx;
    ASSERT_TRUE(ls_shadow_record_begin());
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    u32 n = 0;
    // Starts as 1 so that the check for 0 proves the call wrote it.
    int saw_exception = 1;
    ASSERT_TRUE(ls_shadow_record_end(&n, &saw_exception));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(saw_exception, 0);
    const LsTraceEntry *t = ls_trace_entries();
    EXPECT_EQ(t[0].kind, 0);
    EXPECT_EQ(t[0].addr, DATA);
    EXPECT_EQ(t[0].value, 0x1234u);
    // Entry 3 is the sb. t0 is 0x1234 + 7 = 0x123B, and its low byte is 0x3B.
    EXPECT_EQ(t[3].kind, 1);
    EXPECT_EQ(t[3].size, 1);
    EXPECT_EQ(t[3].value, 0x3Bu);

    // The replay sees memory it must not touch: other values everywhere.
    std::vector<u8> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
    // Live memory and the saved copy get the same new value, low byte first. A replay that read
    // RAM would compute with 0xDEAD, and one that stored to RAM would make the two images differ.
    set_ram_word(DATA, 0xDEAD);
    ram[(DATA & 0x1FFFFF)] = 0xAD;
    ram[(DATA & 0x1FFFFF) + 1] = 0xDE;
    u32 tags[1024];
    std::memcpy(tags, g_psx_icache_tv, sizeof tags);
    const u64 cycles = psx_get_cycle_count();
    CPUState copy = snapshot;
    ASSERT_TRUE(ls_shadow_replay_begin());
    ASSERT_EQ(dirty_ram_dispatch(&copy, CODE, STOP), 1);
    u32 used = 0;
    s32 kind = -1;
    EXPECT_TRUE(ls_shadow_replay_end(&used, &kind, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(used, n);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(copy.gpr[T0], ctx.gpr[T0]) << "loads were served from the trace";
    EXPECT_EQ(psx_get_cycle_count(), cycles) << "no cycles charged";
    EXPECT_EQ(std::memcmp(tags, g_psx_icache_tv, sizeof tags), 0) << "i-cache tags left alone";
    EXPECT_EQ(std::memcmp(ram.data(), memory_get_ram_ptr(), ram.size()), 0) << "nothing stored";
}

TEST_F(LockstepTest, RecordingTakesThePlainStepsWithTheSameTraceAndCycles) {
    put_snippet();
    set_ram_word(DATA, 0x1234);
    std::vector<LsTraceEntry> traces[2];
    u64 cycles[2];
    // fast also indexes the results. The runs can share memory because the loads are at DATA and
    // DATA + 2 while the stores go to DATA + 0x44 and above, so the second run reads the same
    // input as the first.
    for (int fast : {1, 0}) {
        g_dirty_ram_fast_paths = fast;
        // Both runs start from the same clock, so the totals can be compared directly.
        psx_cycles_reset_for_boot();
        ctx.gpr[S0] = DATA;
        ctx.gpr[S1] = DATA + 0x40;
        ctx.gpr[T1] = 7;
        ctx.gpr[RA] = STOP;
        ASSERT_TRUE(ls_shadow_record_begin());
        ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
        u32 n = 0;
        ASSERT_TRUE(ls_shadow_record_end(&n, nullptr));
        traces[fast].assign(ls_trace_entries(), ls_trace_entries() + n);
        cycles[fast] = psx_get_cycle_count();
    }
    // The switch is global and the loop ends with it off.
    g_dirty_ram_fast_paths = 1;
    ASSERT_EQ(traces[0].size(), traces[1].size());
    for (size_t i = 0; i < traces[0].size(); ++i) {
        EXPECT_EQ(traces[0][i].addr, traces[1][i].addr) << i;
        EXPECT_EQ(traces[0][i].value, traces[1][i].value) << i;
        EXPECT_EQ(traces[0][i].kind, traces[1][i].kind) << i;
    }
    EXPECT_EQ(cycles[0], cycles[1]);
}

TEST_F(LockstepTest, DifferingReplaysReportTheirFirstMismatch) {
    put_snippet();
    set_ram_word(DATA, 0x1234);
    ctx.gpr[S0] = DATA;
    ctx.gpr[S1] = DATA + 0x40;
    ctx.gpr[T1] = 7;
    const CPUState snapshot = ctx;
    ASSERT_TRUE(ls_shadow_record_begin());
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    u32 n = 0;
    ASSERT_TRUE(ls_shadow_record_end(&n, nullptr));
    const u32 stored = 0x1234u + 7u;
    // In a mismatch, expected is what the replay did and actual is what the trace holds. A wrong
    // value still consumes its entry and the replay goes on, so used reaches n. A wrong address
    // consumes nothing: used is 0 at the first load, and 2 at the first store after both loads.
    const struct {
        const char *name;
        std::function<void(CPUState &)> change;
        std::function<void()> after;  // accesses beyond the snippet's, or none at all
        bool run;
        s32 kind;
        u32 pc, addr, expected, actual, used;
    } cases[] = {
        {"store of another value", [](CPUState &c) { c.gpr[T1] = 8; }, {}, true, LS_MISMATCH_WRITE_VAL, CODE + 12,
         DATA + 0x44, stored + 1, stored, n},
        {"read of another address", [](CPUState &c) { c.gpr[S0] = DATA + 0x10; }, {}, true, LS_MISMATCH_READ_ADDR, CODE,
         DATA + 0x10, DATA + 0x10, DATA, 0},
        {"write to another address", [](CPUState &c) { c.gpr[S1] = DATA + 0x80; }, {}, true, LS_MISMATCH_WRITE_ADDR,
         CODE + 12, DATA + 0x84, DATA + 0x84, DATA + 0x44, 2},
        {"past the end", [](CPUState &) {}, [] { psx_read_word(DATA); }, true, 0, 0, 0, 0, 0, n},
        {"entries left over", [](CPUState &) {}, {}, false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        CPUState copy = snapshot;
        c.change(copy);
        ASSERT_TRUE(ls_shadow_replay_begin()) << c.name;
        if (c.run) dirty_ram_dispatch(&copy, CODE, STOP);
        if (c.after) c.after();
        u32 used = 0, pc = 0, addr = 0, expected = 0, actual = 0;
        s32 kind = -1;
        EXPECT_FALSE(ls_shadow_replay_end(&used, &kind, &pc, &addr, &expected, &actual)) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(used, c.used) << c.name;
        if (c.kind) {
            EXPECT_EQ(pc, c.pc) << c.name;
            EXPECT_EQ(addr, c.addr) << c.name;
            EXPECT_EQ(expected, c.expected) << c.name;
            EXPECT_EQ(actual, c.actual) << c.name;
        }
    }
}

TEST_F(LockstepTest, RecordingsThatCannotBeReplayedAreRefused) {
    ASSERT_TRUE(ls_shadow_record_begin());
    EXPECT_FALSE(ls_shadow_record_begin()) << "a second owner";
    // Fills the trace to its last entry, which is not yet an overflow. The mask keeps the reads
    // within 256 words from DATA. One more read sets the overflow flag while the count stays at
    // the limit.
    for (u32 i = 0; i < LS_TRACE_ENTRIES; ++i) psx_read_word(DATA + 4 * (i & 0xFF));
    EXPECT_FALSE(ls_trace_overflowed());
    psx_read_word(DATA);
    EXPECT_TRUE(ls_trace_overflowed()) << "the 65,537th access";
    EXPECT_EQ(ls_trace_count(), LS_TRACE_ENTRIES);
    EXPECT_FALSE(ls_shadow_record_end(nullptr, nullptr));
    EXPECT_FALSE(ls_shadow_replay_begin());

    // DMA channel 6 writes an ordering table into RAM while recording.
    ASSERT_TRUE(ls_shadow_record_begin());
    // Enables channel 6, then sets a 16-word table whose first word is at DATA + 0x3C and which
    // runs downwards, so that word links to DATA + 0x38. Such writes come from the device and not
    // from interpreted instructions, so a replay could not reproduce them.
    psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | 0x08000000u);
    psx_write_word(0x1F8010E0u, DATA + 0x3C);
    psx_write_word(0x1F8010E4u, 16);
    psx_write_word(0x1F8010E8u, 0x11000002u);
    // The transfer happens when the devices are serviced, so this has to come before the checks.
    psx_devices_service_to_now();
    EXPECT_EQ(ram_word(DATA + 0x3C), (DATA + 0x38) & 0xFFFFFFu) << "the transfer ran";
    EXPECT_TRUE(ls_trace_unreplayable());
    EXPECT_FALSE(ls_shadow_record_end(nullptr, nullptr));
    EXPECT_FALSE(ls_shadow_replay_begin());

    // A replay owns the trace as well.
    ASSERT_TRUE(ls_shadow_record_begin());
    psx_read_word(DATA);
    ASSERT_TRUE(ls_shadow_record_end(nullptr, nullptr));
    ASSERT_TRUE(ls_shadow_replay_begin());
    EXPECT_FALSE(ls_shadow_record_begin());
    EXPECT_FALSE(ls_shadow_replay_begin());
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);

    // An unmatched end must leave the count at 0. At -1 the next begin would merely bring it back
    // to 0, and the read below would be recorded.
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0) << "never below 0";
    ls_suppress_begin();
    ASSERT_TRUE(ls_shadow_record_begin());
    psx_read_word(DATA);
    EXPECT_EQ(ls_trace_count(), 0u) << "suppressed";
    ls_suppress_end();
    psx_read_word(DATA);
    EXPECT_EQ(ls_trace_count(), 1u);
}

TEST_F(LockstepTest, GuestProgramRecordedAndReplayedEndToEnd) {
#ifndef VX_GUEST_C_SUITE_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    std::FILE *f = std::fopen(VX_GUEST_C_SUITE_BIN, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<u8> image(1 << 20);
    // Cut down to the bytes actually read, so that the copy into RAM does not write zeros after
    // the program.
    image.resize(std::fread(image.data(), 1, image.size(), f));
    std::fclose(f);
    std::memcpy(memory_get_ram_ptr() + (GUEST_LOAD_ADDR & 0x1FFFFF), image.data(), image.size());
    constexpr u64 STEPS = 20000;  // the same instruction count both times: the same accesses
    const CPUState snapshot = ctx;
    ASSERT_TRUE(ls_shadow_record_begin());
    const InterpRun recorded = interp_run(&ctx, GUEST_LOAD_ADDR, 0, STEPS);
    u32 n = 0;
    ASSERT_TRUE(ls_shadow_record_end(&n, nullptr));
    ASSERT_FALSE(recorded.refused);
    // Guards against a program that stops early and would match without testing much.
    EXPECT_GT(n, 1000u);
    // Saved after the recording, so the comparison at the end shows whether the replay itself
    // stored anything.
    const std::vector<u8> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
    CPUState copy = snapshot;
    ASSERT_TRUE(ls_shadow_replay_begin());
    const InterpRun replayed = interp_run(&copy, GUEST_LOAD_ADDR, 0, STEPS);
    u32 used = 0;
    EXPECT_TRUE(ls_shadow_replay_end(&used, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(used, n);
    EXPECT_EQ(replayed.pc, recorded.pc);
    EXPECT_EQ(std::memcmp(copy.gpr, ctx.gpr, sizeof ctx.gpr), 0);
    EXPECT_EQ(std::memcmp(ram.data(), memory_get_ram_ptr(), ram.size()), 0);
#endif
}

TEST_F(LockstepTest, FunctionCheckReplaysTheCompiledFunctionInTheInterpreter) {
    with_compiled_code();
    set_ram_word(DATA, 0x29);
    // The window is in frames, and SetUp left the frame at 5.
    ls_func_set_window(4, 6);
    call_fn_from_interpreted_code();
    EXPECT_EQ(g_fn_runs, 1);
    LsFuncDivergence d;
    ls_func_result(&d);
    EXPECT_EQ(d.found, 0);
    EXPECT_EQ(d.segments_checked, 1u);
    EXPECT_EQ(ram_word(DATA + 4), 0x2Au) << "the replay stored nothing over the compiled run";

    // A null counter means the case must report a divergence. Otherwise nothing may be found, no
    // segment may be checked, and the named skip counter must be 1. reg is -1 when the mismatch is
    // a memory access and not a register.
    const struct {
        Fn fn;
        u32 frame;
        const char *kind;
        s32 reg;
        u64 LsFuncDivergence::*counter;
    } cases[] = {
        {Fn::StoresOther, 5, "write-val", -1, nullptr},
        {Fn::LeavesOtherReg, 5, "gpr", s32(T0), nullptr},
        {Fn::NoLeader, 5, "none", 0, &LsFuncDivergence::skipped_unhandled},
        {Fn::Same, 9, "none", 0, &LsFuncDivergence::skipped_disabled},
    };
    for (const auto &c : cases) {
        // The counters are compared with exact values, so each case starts from a reset, and the
        // window is set after it.
        ls_reset_for_boot();
        ls_func_set_window(4, 6);
        g_fn = c.fn;
        g_frame = c.frame;
        set_ram_word(DATA, 0x29);
        // The previous call left ra pointing into the caller at CODE.
        ctx.gpr[RA] = STOP;
        call_fn_from_interpreted_code();
        ls_func_result(&d);
        EXPECT_STREQ(ls_func_kind_name(d.kind), c.kind) << c.kind;
        if (c.counter) {
            EXPECT_EQ(d.found, 0);
            EXPECT_EQ(d.*c.counter, 1u) << c.kind;
            EXPECT_EQ(d.segments_checked, 0u);
            continue;
        }
        EXPECT_EQ(d.found, 1);
        EXPECT_EQ(d.reg, c.reg) << c.kind;
        EXPECT_EQ(d.entry, FN);
        EXPECT_EQ(d.frame, 5u);
        if (c.fn == Fn::StoresOther) {
            EXPECT_EQ(d.addr, DATA + 4);
            EXPECT_EQ(d.expected, 0x2Au) << "the interpreter's value";
            EXPECT_EQ(d.actual, 0x2Eu) << "the compiled run's";
            // The sw is the third instruction of the guest code at FN.
            EXPECT_EQ(d.pc, FN + 8);
        } else {
            EXPECT_EQ(d.expected, 0x2Au);
            EXPECT_EQ(d.actual, 0x2Bu);
        }
    }
}

// A compiled block at CODE as generated code would run it: the leader hook,
// then the block's accesses; the next leader closes and checks it.
void compiled_block(CPUState *c, u32 stored_extra) {
    ls_at_leader(CODE, c);
    const u32 v = psx_read_word(c->gpr[A0]) + 1;
    psx_write_word(c->gpr[A0] + 4, v + stored_extra);
    // t0 gets the correct value even when the store is off, so the store is the one difference the
    // check can report.
    c->gpr[T0] = v;
    ls_at_leader(CODE + 12, c);
}

TEST_F(LockstepTest, BlockCheckReplaysEachRecordedBlockAtTheNextLeader) {
    put_words(CODE, {lw(T0, 0, A0), addiu(T0, T0, 1), sw(T0, 4, A0), jr(RA), nop()});
    set_ram_word(DATA, 0x29);
    ctx.gpr[A0] = DATA;
    // The frame is 5 throughout. stored_extra is 3 in all rows but the first, so a kind of "none"
    // in those rows shows that no comparison took place.
    const struct {
        u32 lo, hi;
        int record_only;
        u32 extra;
        u64 checked;
        const char *kind;
    } cases[] = {
        {4, 6, 0, 0, 1, "none"},
        {4, 6, 1, 3, 1, "none"},       // record-only: counted, not replayed
        {7, 9, 0, 3, 0, "none"},       // outside the window: nothing recorded
        {0, 0, 0, 3, 0, "none"},       // off
        {4, 6, 0, 3, 1, "write-val"},
    };
    for (const auto &c : cases) {
        ls_reset_for_boot();
        ls_set_window(c.lo, c.hi);
        ls_set_record_only(c.record_only);
        compiled_block(&ctx, c.extra);
        // The second leader also opens a recording for its own block, which would otherwise still
        // be open when the next case begins.
        g_ls_mode = 0;  // the block after the second leader is not of interest
        LsBlockDivergence d;
        ls_block_result(&d);
        EXPECT_EQ(d.blocks_checked, c.checked) << c.lo << " " << c.record_only;
        EXPECT_STREQ(ls_block_kind_name(d.kind), c.kind) << c.lo << " " << c.record_only;
        if (d.found) {
            EXPECT_EQ(d.block, CODE);
            EXPECT_EQ(d.pc, CODE + 8);
            EXPECT_EQ(d.expected, 0x2Au);
            EXPECT_EQ(d.actual, 0x2Du);
            char buf[2048];
            ASSERT_GT(ls_get_diverge_json(buf, sizeof buf), 0);
            const json j = json::parse(buf);
            EXPECT_EQ(j["kind"], "write-val");
            EXPECT_EQ(j["window"][1], 6);
            // An entry reads as R or W, the size in bytes, the address and the value. The trace
            // holds the compiled run, hence 0x29 + 1 + 3 = 0x2D.
            EXPECT_EQ(j["trace"][1], "W4:80180004=0000002D");
        }
    }
}

json parse_ok(const char *text) {
    // The false argument makes a syntax error give a discarded value instead of an exception, so
    // the failure can print the offending text.
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
}

TEST_F(LockstepTest, LockstepReportsAreWellFormedAtEverySize) {
    with_compiled_code();
    set_ram_word(DATA, 0x29);
    ls_func_set_window(4, 6);
    g_fn = Fn::StoresOther;
    call_fn_from_interpreted_code();
    std::vector<char> big(8192);
    ASSERT_GT(ls_get_func_json(big.data(), big.size()), 0);
    json j = parse_ok(big.data());
    EXPECT_EQ(j["found"], 1);
    EXPECT_EQ(j["kind"], "write-val");
    EXPECT_EQ(j["segments_checked"], 1);
    ASSERT_EQ(j["trace"].size(), 2u);
    EXPECT_EQ(j["trace"][0], "R4:80180000=00000029");
    EXPECT_EQ(j["trace"][1], "W4:80180004=0000002E");
    ASSERT_GT(ls_get_diverge_json(big.data(), big.size()), 0);
    EXPECT_EQ(parse_ok(big.data())["kind"], "none");

    // Sizes at which the trace may no longer fit. The report must then have fewer entries, yet
    // stay valid JSON and leave room for the terminator.
    for (size_t size : {size_t(420), size_t(470), size_t(520)}) {
        std::vector<char> small(size);
        const int w = ls_get_func_json(small.data(), small.size());
        ASSERT_GT(w, 0) << size;
        EXPECT_LT(size_t(w), size);
        const json s = parse_ok(small.data());
        EXPECT_LE(s["trace"].size(), 2u);
    }
    // When not even the fixed part fits, the result is 0 and an empty string, never a cut-off
    // object.
    char tiny[16];
    EXPECT_EQ(ls_get_func_json(tiny, sizeof tiny), 0) << "too small for the fixed part";
    EXPECT_STREQ(tiny, "");
}

TEST_F(LockstepTest, SiteRecordsCountPerFrame) {
    char buf[4096];
    ASSERT_GT(site_json(buf, sizeof buf, "dispatch_8001A954", &g_site_dd954), 0);
    // The report is a run of members with a trailing comma, meant to sit inside a larger object,
    // so braces and a final member are added to make it parse.
    json j = parse_ok((std::string("{") + buf + "\"end\":0}").c_str());
    // 0xFFFFFFFF stands for no frame yet, so that frame 0 can be told apart from a site that was
    // not reached.
    EXPECT_EQ(j["dispatch_8001A954"]["cur_frame"], 4294967295u);
    EXPECT_TRUE(j["dispatch_8001A954"]["history"].empty());

    put_words(0x8001A954u, {addiu(V0, 0, 1), jr(RA), nop()});
    // A frame moves into the history when a hit arrives in a later one. The two hits of frame 1
    // are therefore history, while frame 2 is still current with a count of 1.
    for (u32 frame : {1u, 1u, 2u}) {
        g_frame = frame;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, 0x8001A954u, STOP), 1);
    }
    ASSERT_GT(dirty_ram_re954_json(buf, sizeof buf), 0);
    const std::string text = buf;
    // The order is checked in the text because the parsed object sorts its keys. Testing c alone
    // for npos is enough: npos is the largest size_t, so a < b < c rules it out for the other two.
    const size_t a = text.find("reentry_interp_8001A954"), b = text.find("dispatch_8001A954"),
                 c = text.find("dispatch_80046264");
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    j = parse_ok(("{" + text + "\"end\":0}").c_str());
    const json &r = j["dispatch_8001A954"];
    ASSERT_EQ(r["history"].size(), 1u);
    EXPECT_EQ(r["history"][0]["f"], 1);
    EXPECT_EQ(r["history"][0]["n"], 2);
    EXPECT_EQ(r["cur_frame"], 2);
    EXPECT_EQ(r["cur_count"], 1);
    EXPECT_EQ(r["max_per_frame"], 2);
    EXPECT_TRUE(j["dispatch_80046264"]["history"].empty());
}

TEST_F(LockstepTest, CallReturnRingRecordsJalrSitesInTheWindow) {
    with_compiled_code();
    const u32 jalr_site = CODE + 12;
    // rd is the link register of the jalr. t1 keeps the return address because jalr(RA, T2)
    // overwrites ra; the target is built as 0x8001 << 16 | 0x0100.
    const auto program = [&](u32 rd) {
        put_words(CODE, {lui(T2, FN >> 16), ori(T2, T2, FN & 0xFFFF), or_(T1, RA, 0), jalr(rd, T2), nop(), jr(T1),
                         nop()});
    };
    g_callret_lo = CODE + 0x100;  // elsewhere: nothing recorded
    g_callret_hi = CODE + 0x200;
    program(RA);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(g_callret_seq, 0u);

    g_callret_lo = CODE;
    g_callret_hi = CODE + 0x20;
    ctx.gpr[RA] = STOP;
    ctx.gpr[S0] = 0x51;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    ASSERT_EQ(g_callret_seq, 1u);
    const DirtyRamCallRet &e = g_callret_ring[0];
    EXPECT_EQ(e.outcome, 5u) << "compiled callee returned normally";
    EXPECT_EQ(e.site, jalr_site);
    EXPECT_EQ(e.target, FN);
    EXPECT_EQ(e.sp, SP0);
    // The link address skips the delay slot, so it is the jalr site plus 8.
    EXPECT_EQ(e.ra, jalr_site + 8);
    EXPECT_EQ(e.s0, 0x51u);
    EXPECT_EQ(e.v0_after, 41u);
    EXPECT_EQ(e.ra_after, jalr_site + 8);
    EXPECT_EQ(e.pc_after, 0u);
    EXPECT_EQ(e.frame, 5u);

    // With the link in t3, ra still holds STOP during the call. The ring takes a record all the
    // same, with an outcome of its own.
    program(T3);
    ctx.gpr[RA] = STOP;
    dirty_ram_dispatch(&ctx, CODE, STOP);
    ASSERT_EQ(g_callret_seq, 2u);
    EXPECT_EQ(g_callret_ring[1].outcome, 14u);
}

TEST_F(LockstepTest, ProbeWatchTextParsesNumbersUntilAWord) {
    // Commas, semicolons and blanks separate the numbers, and the first text that is not a number
    // ends the list, so 0x80030000 is left out. Addresses are stored without their segment bits:
    // 0x80010000 becomes 0x00010000.
    dirty_ram_xprobe_watch_set("0x80010000, 0x80020000;word 0x80030000");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2u);
    u32 a = 0, b = 0;
    ASSERT_TRUE(dirty_ram_xprobe_watch_get(0, &a));
    ASSERT_TRUE(dirty_ram_xprobe_watch_get(1, &b));
    EXPECT_EQ(a, 0x00010000u);
    EXPECT_EQ(b, 0x00020000u);
    EXPECT_FALSE(dirty_ram_xprobe_watch_get(2, &a));
    dirty_ram_xprobe_watch_set("010 12");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2u);
    dirty_ram_xprobe_watch_get(0, &a);
    dirty_ram_xprobe_watch_get(1, &b);
    EXPECT_EQ(a, 8u) << "octal";
    EXPECT_EQ(b, 12u);
    // Each call replaces the whole list, and null empties it.
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0u);
}

TEST_F(LockstepTest, ProbeBeforeTheWarmUpFrameDoesNotTripAndItsReportParses) {
    dirty_ram_xprobe_watch_set("0x8001A954 0x80030000");
    dirty_ram_xprobe_arm(3, 0, 10);
    g_frame = 9;
    // Six crossings in frame 9, three for each target, are over the threshold of 3 but come before
    // warm-up frame 10. The one in frame 10 is below the threshold, so the probe stays quiet.
    for (int i = 0; i < 6; ++i) dirty_ram_xprobe_call_note(&ctx, i & 1 ? 0x8001A954u : 0x80030000u, CODE, 0);
    dirty_ram_xprobe_call_note(&ctx, 0x80040000u, CODE, 0);  // not watched
    g_frame = 10;
    dirty_ram_xprobe_call_note(&ctx, 0x80030000u, CODE, 1);
    EXPECT_EQ(dirty_ram_xprobe_tripped(), 0);
    std::vector<char> big(1 << 16);
    ASSERT_GT(dirty_ram_xprobe_json(big.data(), big.size()), 0);
    json j = parse_ok(big.data());
    EXPECT_EQ(j["tripped"], 0);
    EXPECT_EQ(j["frame_trip"], 3);
    EXPECT_EQ(j["warmup"], 10);
    // Six crossings from frame 9 and one from frame 10; the unwatched target leaves no entry.
    ASSERT_EQ(j["watched"].size(), 7u);
    EXPECT_EQ(j["watched"][0]["f"], 10) << "newest first";
    EXPECT_EQ(j["watched"][0]["op"], "RES");
    EXPECT_EQ(j["watched"][0]["site"], 21);
    EXPECT_EQ(j["watched"][0]["tgt"], "0x80030000");
    ASSERT_EQ(j["summary"].size(), 2u);
    EXPECT_EQ(j["summary"][1]["f"], 9);
    EXPECT_EQ(j["summary"][1]["cr"], 6);
    EXPECT_EQ(j["summary"][1]["a954"], 3);
    EXPECT_EQ(j["detail"].size(), 7u);
    EXPECT_TRUE(j["detail"][0].contains("ist"));
    // A small buffer must shorten the lists and still give valid JSON.
    for (size_t size : {size_t(600), size_t(900), size_t(1200)}) {
        std::vector<char> small(size);
        ASSERT_GT(dirty_ram_xprobe_json(small.data(), small.size()), 0) << size;
        const json s = parse_ok(small.data());
        EXPECT_LT(s["watched"].size(), 7u) << size;
    }
}

using LockstepDeathTest = LockstepTest;

// The trip ends the process, so the body runs in a child and the parent's probe state is
// untouched. The exit code tells the outcomes apart: 2 if three crossings already trip it, 0 if
// the fourth does not, 1 for the trip itself.
TEST_F(LockstepDeathTest, ProbeTripsOnTheFourthCrossingOfAFrameAfterTheWarmUp) {
    EXPECT_EXIT(
        {
            dirty_ram_xprobe_watch_set("0x80030000");
            dirty_ram_xprobe_arm(3, 0, 10);
            g_frame = 10;
            for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&ctx, 0x80030000u, CODE, 0);
            if (dirty_ram_xprobe_tripped()) std::exit(2);
            dirty_ram_xprobe_call_note(&ctx, 0x80030000u, CODE, 0);
            std::exit(0);
        },
        testing::ExitedWithCode(1),
        "xprobe: interp<->compiled boundary onset trip \\(per-frame crossings/host-stack over armed threshold — see "
        "xprobe rings\\)");
}

TEST_F(LockstepTest, LogMarkerOverwritesTheRecordUnlessTheLogIsFrozen) {
    g_frame = 7;
    dirty_ram_log_marker(0x11, 0x22, 60);
    EXPECT_EQ(g_dirty_insn_log.seq, 1u);
    EXPECT_EQ(g_dirty_insn_log.a, 0x11u);
    EXPECT_EQ(g_dirty_insn_log.b, 0x22u);
    EXPECT_EQ(g_dirty_insn_log.frame, 7u);
    EXPECT_EQ(g_dirty_insn_log.kind, 4);
    // The flag is saved and put back because it is global. While it is set, the second marker
    // leaves the record at 0x11.
    const int frozen = g_insn_log_frozen;
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(0x33, 0x44, 60);
    g_insn_log_frozen = frozen;
    EXPECT_EQ(g_dirty_insn_log.a, 0x11u);
}

}  // namespace
