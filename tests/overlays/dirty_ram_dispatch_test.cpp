// Dirty-RAM dispatch, span runs, calls between interpreted and compiled code
// and precise slices, with a hand-written compiled game function in a test table.
#include "dirty_ram_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dirty_ram.h"
#include "dirty_ram_calls.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_slice.h"
#include "dma.h"
#include "fntrace.h"
#include "interp_test_util.h"
#include "memory.h"
#include "mips_asm.h"
#include "mod_function_replacements.h"
#include "mod_guest_hooks.h"
#include "mod_plugins.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

using namespace mips;

constexpr u32 CODE = 0x80100000u;        // overlay region: always dirty
constexpr u32 FN = 0x80010100u;          // the compiled game function
constexpr u32 CLEAN_TEXT = 0x80020000u;  // game text without compiled code
constexpr u32 STOP = 0x80100F00u;
constexpr u32 SP0 = 0x801FF000u;
constexpr u32 V0 = 2, T0 = 8, T1 = 9, SP = 29, RA = 31;
constexpr u32 TLBR = 0x42000001u;  // decodable as COP0, refused by the executor

int g_fn_runs = 0;
int g_fn_moves_sp = 0;
std::vector<u32> g_backend_calls;  // addresses the test backend's dispatch_call was asked for
u32 g_backend_divert = 0;          // a call to this address comes back elsewhere

void compiled_fn(CPUState *c) {
    ++g_fn_runs;
    c->gpr[V0] = 41;
    if (g_fn_moves_sp) c->gpr[SP] -= 16;
    c->pc = 0;
}

u16 g_index[PSX_GAME_INDEX_SLOTS];
const PsxCodeRange k_ranges[] = {{FN, 0x10}};
const PsxGameDispatchEntry k_entries[] = {{FN, 0, 0, 1, compiled_fn}};
u8 g_text_image[0x2A000];

void backend_dispatch(CPUState *c, u32 address) { psx_dispatch_impl(c, address, 0); }
void backend_dispatch_call(CPUState *c, u32 address, u32 stop) {
    g_backend_calls.push_back(address);
    if (address == g_backend_divert) {
        c->pc = 0x80100800u;
        return;
    }
    if (fetch_word(address) == 0xFFFFFFFFu) {  // nothing there: answer as a function returning at once
        c->pc = 0;
        return;
    }
    psx_dispatch_impl(c, address, stop);
}
PsxBiosImage g_image{};
PsxBiosBackend g_backend{&g_image, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0, 0, "TEST"};

class DirtyDispatchTest : public testing::Test {
protected:
    void SetUp() override {
        interp_reset_machine(&ctx);
        g_image.size = PSX_BIOS_BYTES;
        g_image.image_id = "TEST";
        ASSERT_EQ(psx_bios_activate(&g_backend), 1);
        dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
        ctx.gpr[SP] = SP0;
        ctx.gpr[RA] = STOP;
        g_fn_runs = 0;
        g_fn_moves_sp = 0;
        g_backend_calls.clear();
        g_backend_divert = 0;
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
    }
    void TearDown() override {
        psx_game_dispatch_set_tables(nullptr);
        g_psx_call_bail = 0;
        g_psx_precise_slice = 0;
        psx_bios_activate(psx_bios_bundled());
        dirty_ram_dispatch_reset_for_boot();
        psx_set_core_hooks(nullptr);
    }
    // A compiled game function at FN, as real generated units would bring it.
    void with_compiled_code() {
        put_words(FN, {addiu(V0, 0, 41), jr(RA), nop(), nop()});
        std::fill(std::begin(g_index), std::end(g_index), u16(0));
        g_index[((FN & 0x1FFFFFu) - 0x10000u) >> 2] = 1;
        const PsxGameDispatchTables tables{g_index, k_entries, 1, k_ranges, 1};
        psx_game_dispatch_set_tables(&tables);
        std::memcpy(g_text_image, memory_get_ram_ptr() + 0x10000u, sizeof g_text_image);
        dirty_ram_register_text_image(0x10000u, g_text_image, sizeof g_text_image);
        dirty_ram_dispatch_reset_for_boot();
        ASSERT_EQ(dirty_ram_interp_only(CODE), 0);
    }
    u64 insns() const { return g_dirty_ram_insns_run; }
    CPUState ctx;
};

TEST_F(DirtyDispatchTest, WithoutCompiledCodeEveryRamAndRomAddressIsInterpreted) {
    dirty_ram_dispatch_reset_for_boot();
    EXPECT_EQ(dirty_ram_interp_only(0x80000400u), 1);
    EXPECT_EQ(dirty_ram_interp_only(0xBFC00100u), 1);
    EXPECT_EQ(dirty_ram_interp_only(0x1F801070u), 0) << "I/O is not code";
    const u32 sites[] = {0x80000400u, 0x80050000u, CLEAN_TEXT, 0xBFC00100u};
    for (u32 at : sites) {
        put_words(at, {addiu(V0, 0, 7), jr(RA), nop()});
        ctx.gpr[V0] = 0;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, at, STOP), 1) << std::hex << at;
        EXPECT_EQ(ctx.gpr[V0], 7u) << std::hex << at;
        EXPECT_EQ(ctx.pc, STOP) << std::hex << at;
    }
}

TEST_F(DirtyDispatchTest, DeclinesWhereNoCodeCanStandWithCompiledCodeLinked) {
    with_compiled_code();
    const struct {
        u32 address;
        u32 word;
        int expect;
    } cases[] = {
        {0x80000400u, addiu(V0, 0, 1), 0},  // kernel area, clean
        {0x80050000u, addiu(V0, 0, 1), 0},  // between the text and the overlay floor
        {0xBFC00100u, addiu(V0, 0, 1), 0},  // ROM
        {CODE, 0xFFFFFFFFu, 0},
        {CODE, 0xFFFFFFFDu, 0},
        {CODE, 0xFC000000u, 0},             // not an opcode
        {CODE, TLBR, 0},                    // refused as the first instruction
        {CODE, addiu(V0, 0, 1), 1},
    };
    for (const auto &c : cases) {
        put_words(c.address, {c.word, jr(RA), nop()});
        const u64 before = insns();
        EXPECT_EQ(dirty_ram_dispatch(&ctx, c.address, 0), c.expect) << std::hex << c.address << " " << c.word;
        if (!c.expect) {
            EXPECT_EQ(insns(), before) << "nothing executed";
        }
    }
}

TEST_F(DirtyDispatchTest, RefusalAfterTheFirstInstructionEndsTheRunAsAReturn) {
    put_words(CODE, {addiu(V0, 0, 5), TLBR});
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, 0), 1);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[V0], 5u);
    DirtyRamRefusal refusal;
    dirty_ram_last_refusal(&refusal);
    EXPECT_EQ(refusal.entry, CODE);
    EXPECT_EQ(refusal.pc, CODE + 4);
    EXPECT_EQ(refusal.insn, TLBR);
    DirtyRamDispatchStats stats;
    dirty_ram_dispatch_stats(&stats);
    EXPECT_EQ(stats.unsupported_midblock, 1u);
    EXPECT_EQ(stats.pczero_count, 1u);
    DirtyRamPcZero latch{};
    dirty_ram_pczero_latch(&latch);
    EXPECT_EQ(latch.latched, 1);
    EXPECT_EQ(latch.address, CODE);
    EXPECT_EQ(latch.ra, STOP);
}

TEST_F(DirtyDispatchTest, ThePcTableWalkedBySlotHoldsEveryEntry) {
    const u32 entries[] = {CODE + 0x200u, CODE + 0x400u, CODE + 0x600u};
    for (const u32 at : entries) put_words(at, {jr(RA), nop()});
    for (const u32 at : entries) ASSERT_EQ(dirty_ram_dispatch(&ctx, at, STOP), 1);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, entries[1], STOP), 1);
    std::vector<u32> found;
    for (u32 slot = 0; slot < DIRTY_RAM_PC_TABLE_SLOTS; ++slot) {
        u32 address = 0;
        DirtyRamPcStats walked{}, looked_up{};
        if (!dirty_ram_pc_table_slot(slot, &address, &walked)) continue;
        found.push_back(address);
        ASSERT_EQ(dirty_ram_pc_stats(address, &looked_up), 1);
        EXPECT_EQ(walked.entries, looked_up.entries);
        EXPECT_EQ(walked.instructions, looked_up.instructions);
        EXPECT_EQ(walked.entries, address == (entries[1] & 0x1FFFFFFFu) ? 2u : 1u);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<u32>{entries[0] & 0x1FFFFFFFu, entries[1] & 0x1FFFFFFFu, entries[2] & 0x1FFFFFFFu}));
    EXPECT_EQ(dirty_ram_pc_table_slot(DIRTY_RAM_PC_TABLE_SLOTS, nullptr, nullptr), 0);
}

TEST_F(DirtyDispatchTest, ARunThatNeverLeavesYieldsAtTheInstructionGuard) {
    put_words(CODE, {beq(0, 0, -1), nop()});
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, 0), 1);
    EXPECT_TRUE(ctx.pc == CODE || ctx.pc == CODE + 4);
    DirtyRamRefusal refusal;
    dirty_ram_last_refusal(&refusal);
    EXPECT_STREQ(refusal.reason, "instruction guard");
    DirtyRamPcStats pcs;
    ASSERT_EQ(dirty_ram_pc_stats(CODE, &pcs), 1);
    EXPECT_EQ(pcs.entries, 1u);
    EXPECT_GE(pcs.instructions, DIRTY_RAM_INSTRUCTION_GUARD);
}

TEST_F(DirtyDispatchTest, ABootForgetsEveryEntryOfThePcTable) {
    constexpr u32 AREA = CODE + 0x10000u;
    for (u32 entries : {3u, 16400u}) {  // a few, and more than the boot clears one by one
        SCOPED_TRACE(entries);
        for (u32 i = 0; i < entries; ++i) put_words(AREA + 8 * i, {jr(RA), nop()});
        for (u32 i = 0; i < entries; ++i) ASSERT_EQ(dirty_ram_dispatch(&ctx, AREA + 8 * i, STOP), 1);
        DirtyRamPcStats pcs{};
        ASSERT_EQ(dirty_ram_pc_stats(AREA + 8 * (entries - 1), &pcs), 1);
        dirty_ram_dispatch_reset_for_boot();
        EXPECT_EQ(dirty_ram_pc_stats(AREA, &pcs), 0);
        EXPECT_EQ(dirty_ram_pc_stats(AREA + 8 * (entries - 1), &pcs), 0);
        ASSERT_EQ(dirty_ram_dispatch(&ctx, AREA, STOP), 1);
        ASSERT_EQ(dirty_ram_pc_stats(AREA, &pcs), 1);
        EXPECT_EQ(pcs.entries, 1u) << "counted from zero again";
        dirty_ram_dispatch_reset_for_boot();
    }
}

// Code that ran is rewritten in place, and the next entry runs the new words,
// on the short path and on the plain steps alike.
TEST_F(DirtyDispatchTest, RewrittenCodeRunsNewOnTheNextEntry) {
    constexpr u32 AT = CODE + 0x400u;
    const u32 overlay[3] = {addiu(V0, V0, 9), jr(RA), nop()};
    const struct {
        const char *how;
        void (*rewrite)(const u32 *overlay);
        u32 v0;
    } ways[] = {
        {"guest store", [](const u32 *) { psx_write_word(AT, addiu(V0, V0, 5)); }, 5},
        {"DMA (ordering-table clear)",
         [](const u32 *) {
             dma_init();
             psx_write_word(0x1F8010F0u, 0x0FFFFFFFu);  // every channel enabled
             psx_write_word(0x1F8010E0u, AT & 0x1FFFFFu);
             psx_write_word(0x1F8010E4u, 1);
             psx_write_word(0x1F8010E8u, 0x11000002u);  // one end marker: a no-op word
         },
         0},
        {"overlay from the disc by DMA", [](const u32 *words) { dma_host_cdrom_write(AT, words, 12, 100); }, 9},
        {"host write", [](const u32 *) { psx_host_write_word(AT, addiu(V0, V0, 3)); }, 3},
    };
    for (int fast : {1, 0}) {
        g_dirty_ram_fast_paths = fast;
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(way.how) + (fast ? " (short path)" : " (plain steps)"));
            put_words(AT, {addiu(V0, V0, 1), jr(RA), nop()});
            for (int run = 0; run < 2; ++run) {
                ctx.gpr[V0] = 0;
                ctx.gpr[RA] = STOP;
                ASSERT_EQ(dirty_ram_dispatch(&ctx, AT, STOP), 1);
                ASSERT_EQ(ctx.gpr[V0], 1u);
            }
            way.rewrite(overlay);
            ctx.gpr[V0] = 0;
            ctx.gpr[RA] = STOP;
            ASSERT_EQ(dirty_ram_dispatch(&ctx, AT, STOP), 1);
            EXPECT_EQ(ctx.gpr[V0], way.v0);
            EXPECT_EQ(ctx.pc, STOP);
        }
    }
    g_dirty_ram_fast_paths = 1;
}

TEST_F(DirtyDispatchTest, CompiledFunctionCalledFromInterpretedCodeReturnsIntoIt) {
    with_compiled_code();
    put_words(CODE, {or_(T1, RA, 0), jal(FN), nop(), addiu(V0, V0, 1), jr(T1), nop()});
    psx_dispatch_call(&ctx, CODE, STOP);
    EXPECT_EQ(g_fn_runs, 1);
    EXPECT_EQ(ctx.gpr[V0], 42u);
    EXPECT_EQ(g_mixed_depth, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DirtyDispatchTest, CompiledCalleeReturningOnAnotherStackBails) {
    with_compiled_code();
    g_fn_moves_sp = 1;
    put_words(CODE, {or_(T1, RA, 0), jal(FN), nop(), addiu(V0, V0, 1), jr(T1), nop()});
    const u64 first = g_psx_bail_first;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, 0), 1);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(ctx.pc, CODE + 12) << "continues at register 31";
    EXPECT_EQ(ctx.gpr[V0], 41u) << "the interpreter stopped at the call";
}

TEST_F(DirtyDispatchTest, ChangedCompiledTextRunsInterpreted) {
    with_compiled_code();
    put_words(CODE, {or_(T1, RA, 0), jal(FN), nop(), addiu(V0, V0, 1), jr(T1), nop()});
    psx_dispatch_call(&ctx, CODE, STOP);
    ASSERT_EQ(g_fn_runs, 1);
    psx_write_word(FN, addiu(V0, 0, 7));  // the guest patches the compiled function
    EXPECT_EQ(dirty_ram_text_native_ok(FN & 0x1FFFFFFFu), 0);
    ctx.gpr[RA] = STOP;
    psx_dispatch_call(&ctx, CODE, STOP);
    EXPECT_EQ(g_fn_runs, 1) << "stale compiled code must not run";
    EXPECT_EQ(ctx.gpr[V0], 8u);
}

TEST_F(DirtyDispatchTest, JalToAnEmptyWordIsDispatchedButJalrInterpretsIt) {
    with_compiled_code();
    constexpr u32 EMPTY = CODE + 0x400;
    put_words(EMPTY, {0xFFFFFFFFu});
    put_words(CODE, {or_(T1, RA, 0), jal(EMPTY), nop(), jr(T1), nop()});
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(g_backend_calls, (std::vector<u32>{EMPTY}));
    EXPECT_EQ(ctx.pc, STOP);

    g_backend_calls.clear();
    ctx.gpr[RA] = STOP;
    put_words(CODE, {lui(T0, EMPTY >> 16), ori(T0, T0, EMPTY & 0xFFFF), jalr(RA, T0), nop()});
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, 0), 1);
    EXPECT_TRUE(g_backend_calls.empty());
    DirtyRamRefusal refusal;
    dirty_ram_last_refusal(&refusal);
    EXPECT_EQ(refusal.pc, EMPTY) << "the interpreter followed the JALR and refused the word";
}

TEST_F(DirtyDispatchTest, SpanRunReasons) {
    with_compiled_code();
    constexpr u32 S = CODE, E = CODE + 0x20;
    struct Case {
        s32 reason;
        std::vector<u32> code;
        u32 start, end;
        u64 budget;
        bool bail;
        u32 divert;
    };
    const Case cases[] = {
        {DIRTY_SPAN_PC_ZERO, {jr(0), nop()}, S, E, 1000, false, 0},
        {DIRTY_SPAN_LEFT, {j(CLEAN_TEXT), nop()}, S, E, 1000, false, 0},
        {DIRTY_SPAN_BAIL, {nop()}, S, E, 1000, true, 0},
        {DIRTY_SPAN_BUDGET, {beq(0, 0, -1), nop()}, S, E, 100, false, 0},
        {DIRTY_SPAN_DECLINED, {TLBR}, S, E, 1000, false, 0},
        {DIRTY_SPAN_INVALID, {nop()}, E, S, 1000, false, 0},
        {DIRTY_SPAN_BAD_RETURN, {jal(FN), nop(), nop()}, S, E, 1000, false, FN},
    };
    for (const Case &c : cases) {
        put_words(S, {nop(), nop(), nop(), nop(), nop(), nop(), nop(), nop()});
        for (u32 i = 0; i < c.code.size(); ++i) put_words(S + 4 * i, {c.code[i]});
        g_backend_divert = c.divert;
        g_psx_call_bail = c.bail ? 1 : 0;
        ctx.gpr[RA] = 0;
        EXPECT_EQ(dirty_ram_run_span(&ctx, c.start, c.end, c.budget), 0) << c.reason;
        g_psx_call_bail = 0;
        DirtyRamSpanFailure failure;
        dirty_ram_span_last_failure(&failure);
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(failure.span_start, c.start);
        EXPECT_EQ(failure.span_end, c.end);
        if (c.reason == DIRTY_SPAN_BAD_RETURN) {
            EXPECT_EQ(failure.aux, 0x80100800u);
        }
        u32 lo = 1, hi = 1;
        dirty_ram_span_get(&lo, &hi);
        EXPECT_EQ(lo | hi, 0u) << "span cleared after reason " << c.reason;
    }
    EXPECT_EQ(dirty_ram_run_span(&ctx, 0x80100000u, 0xA0100010u, 10), 0) << "crosses segments";
    DirtyRamSpanFailure failure;
    dirty_ram_span_last_failure(&failure);
    EXPECT_EQ(failure.reason, DIRTY_SPAN_INVALID);
}

TEST_F(DirtyDispatchTest, SpanRunCallsOutAndContinuesAtTheReturnAddress) {
    with_compiled_code();
    put_words(CODE, {jal(FN), nop(), addiu(V0, V0, 1)});
    ctx.gpr[RA] = 0;
    ASSERT_EQ(dirty_ram_run_span(&ctx, CODE, CODE + 12, 1000), 1);
    EXPECT_EQ(ctx.gpr[V0], 42u);
    EXPECT_EQ(g_fn_runs, 1);
}

TEST_F(DirtyDispatchTest, RecursionLimitParsing) {
    EXPECT_EQ(dirty_ram_parse_recursion_limit(nullptr), 256u);
    EXPECT_EQ(dirty_ram_parse_recursion_limit(""), 256u);
    EXPECT_EQ(dirty_ram_parse_recursion_limit("5"), 32u);
    EXPECT_EQ(dirty_ram_parse_recursion_limit("1000"), 1000u);
}

using DirtyDispatchDeathTest = DirtyDispatchTest;

TEST_F(DirtyDispatchDeathTest, RecursionGuardHaltsWithItsMessage) {
    put_words(CODE, {jr(RA), nop()});
    EXPECT_EXIT(
        {
            g_psx_dispatch_depth = s32(dirty_ram_recursion_limit()) + 1;
            dirty_ram_dispatch(&ctx, CODE, 0);
            std::exit(0);
        },
        testing::ExitedWithCode(1),
        "dispatch recursion guard tripped — runaway self-call \\(see dispatch_depth \\+ dirty_block cycle for the "
        "recursing PC\\)");
}

// The RAM exception vector pointing at a handler in dirty RAM that counts and returns with RFE.
void install_handler() {
    constexpr u32 H = 0x80100800u, COUNT = 0x80180000u;
    put_words(0x80000080u, {lui(26, H >> 16), addiu(26, 26, s32(H & 0xFFFF))});
    put_words(H, {lui(27, 0x1F80), sw(0, 0x1070, 27), lui(27, COUNT >> 16), lw(26, 0, 27), nop(), addiu(26, 26, 1),
                  sw(26, 0, 27), mfc0(26, 14), nop(), jr(26), rfe()});
    set_ram_word(COUNT, 0);
    dirty_ram_mark_executable_range(0, 0x100);
}

TEST_F(DirtyDispatchTest, PreciseSliceRunsOnlyWhenSomethingFallsInsideTheBlock) {
    with_compiled_code();
    constexpr u32 BLOCK = 0x80010200u;
    put_words(BLOCK, {addiu(T0, T0, 1), addiu(T0, T0, 1), j(FN), nop()});
    EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 10, 0), 0) << "slices off";
    g_psx_precise_slice = 1;
    psx_cycles_compute_deadline();
    EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 10, 0), 0) << "nothing pending, event far";

    install_handler();
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_write_word(0x1F801074u, 1u << 10);
    psx_irq_raise(10, 0);
    ASSERT_EQ(psx_slice_block_impl(&ctx, BLOCK, 10, 0), 1);
    EXPECT_EQ(ram_word(0x80180000u), 1u) << "the handler ran before the first instruction";
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_GE(g_slice_irq_taken, 1u);
    EXPECT_EQ(ctx.gpr[T0], 2u);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(ctx.pc, FN) << "left at the function entry";
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);
    EXPECT_EQ(g_precise_mode, 0);

    EXPECT_EQ(psx_slice_block_impl(&ctx, BLOCK, 10, 1), 1) << "forced";
    EXPECT_EQ(ctx.pc, FN);
}

TEST_F(DirtyDispatchTest, InterruptPendingInInterpretedCodeIsTakenAndTheCodeFinishes) {
    with_compiled_code();
    install_handler();
    put_words(CODE, {or_(T1, RA, 0), jal(FN), nop(), addiu(V0, V0, 1), jr(T1), nop()});
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_write_word(0x1F801074u, 1u << 10);
    psx_dispatch_call(&ctx, CODE, STOP);
    EXPECT_EQ(ram_word(0x80180000u), 0u) << "nothing was pending";
    psx_irq_raise(10, 0);
    ctx.gpr[RA] = STOP;
    psx_dispatch_call(&ctx, CODE, STOP);
    EXPECT_EQ(ram_word(0x80180000u), 1u);
    EXPECT_EQ(ctx.gpr[V0], 42u) << "the interrupted code finished";
}

int g_polls = 0;
bool g_poll_raises = false;
// A debug poll may raise an interrupt, taken at the next check.
void count_poll() {
    ++g_polls;
    if (g_poll_raises) psx_irq_raise(0, 0);
}

// Loops whose taken branches the short path runs on past, inside one
// stretch, end exactly as the plain steps do: registers, cycles, counts,
// debug polls, interrupts taken and where the run ends (the return, the
// stop address, the instruction guard).
TEST_F(DirtyDispatchTest, TransfersInsideAStretchEndAsThePlainStepsDo) {
    constexpr u32 FAR = CODE + 0x3000u, COUNT = 0x80180000u;
    struct Program {
        const char *name;
        void (*load)();
        u32 stop;
        bool irq;  // interrupts raised by the debug poll, a handler counting them
        u64 min_insns;
    };
    const Program programs[] = {
        {"countdown loop then return",
         [] { put_words(CODE, {addiu(T0, 0, 9000), addiu(T0, T0, -1), bne(T0, 0, -2), addiu(V0, V0, 3), jr(RA), nop()}); }, STOP,
         false, 18000},
        {"jumps between two pages",
         [] {
             put_words(CODE, {addiu(T0, 0, 700), j(FAR), addiu(T0, T0, -1), nop(), jr(RA), nop()});
             put_words(FAR, {addiu(V0, V0, 1), bne(T0, 0, 2), nop(), j(CODE + 16), nop(), j(CODE + 4), nop()});
         },
         STOP, false, 4000},
        {"branch back onto the stop address",
         [] { put_words(CODE, {addiu(T0, T0, 1), beq(0, 0, -2), addiu(V0, V0, 1)}); }, CODE, false, 3},
        {"loop past the instruction guard", [] { put_words(CODE, {addiu(T0, T0, 1), beq(0, 0, -2), nop()}); }, STOP, false,
         DIRTY_RAM_INSTRUCTION_GUARD},
        {"interrupts taken inside a loop",
         [] { put_words(CODE, {lui(T0, 1), addiu(T0, T0, -1), bne(T0, 0, -2), nop(), jr(RA), nop()}); }, STOP, true,
         190000},
    };
    struct End {
        std::vector<u32> gpr;
        u64 cycles, insns, pump_insns, last_check;
        u32 pc, handled, polls, handler_runs;
        bool operator==(const End &) const = default;
    };
    for (const Program &program : programs) {
        SCOPED_TRACE(program.name);
        End ends[2];
        for (int fast : {0, 1}) {
            interp_reset_machine(&ctx);
            dirty_ram_dispatch_reset_for_boot();
            dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
            g_psx_hooks.debug_server_poll = count_poll;
            g_polls = 0;
            g_poll_raises = program.irq;
            g_dirty_ram_fast_paths = fast;
            ctx.gpr[SP] = SP0;
            ctx.gpr[RA] = STOP;
            program.load();
            if (program.irq) {
                install_handler();
                ctx.cop0[PSX_COP0_SR] = 0x401;
                psx_write_word(0x1F801074u, 1u);
            }
            const u64 insns0 = g_dirty_ram_insns_run;
            const u32 handled = u32(dirty_ram_dispatch(&ctx, CODE, program.stop));
            ends[fast] = {std::vector<u32>(ctx.gpr, ctx.gpr + 32), psx_get_cycle_count(), g_dirty_ram_insns_run - insns0,
                          g_dirty_last_irq_pump_insns - insns0, psx_last_irq_check_cycle(), ctx.pc, handled, u32(g_polls),
                          program.irq ? ram_word(COUNT) : 0u};
        }
        g_dirty_ram_fast_paths = 1;
        g_poll_raises = false;
        EXPECT_TRUE(ends[1] == ends[0]);
        if (program.min_insns < DIRTY_RAM_INSTRUCTION_GUARD) {
            EXPECT_EQ(ends[1].pc, program.stop);
        }
        EXPECT_EQ(ends[1].cycles, ends[0].cycles);
        EXPECT_EQ(ends[1].insns, ends[0].insns);
        EXPECT_EQ(ends[1].polls, ends[0].polls);
        EXPECT_GE(ends[0].insns, program.min_insns);
        if (program.irq) {
            EXPECT_GE(ends[0].handler_runs, 3u) << "interrupts were taken inside the loop";
        }
    }
}

// ---- function entries the interpreter reaches ----

// Every dispatcher step and every entry the interpreter runs itself pass the
// function-entry hook; its first action, the break hook, notes them here.
struct SeenEntry {
    u32 address;
    s32 depth;
    bool operator==(const SeenEntry &) const = default;
};
std::vector<SeenEntry> g_seen;
void note_entry(u32 address, CPUState *) { g_seen.push_back({address, g_psx_dispatch_depth}); }

constexpr u32 DIRTY_FN = CODE + 0x200;  // dirty RAM: a call to it is followed in line
constexpr u32 CLEAN_FN = CLEAN_TEXT;    // clean text: a call to it goes to the dispatcher

class EntryTest : public DirtyDispatchTest {
protected:
    void SetUp() override {
        DirtyDispatchTest::SetUp();
        dirty_ram_dispatch_reset_for_boot();
        ASSERT_EQ(dirty_ram_interp_only(CLEAN_FN), 1) << "no compiled code linked";
        g_psx_hooks.dirty_break_dispatch = note_entry;
        g_seen.clear();
    }
    void TearDown() override {
        interp_test_hooks_clear();
        g_psx_func_override_hook = nullptr;
        fntrace_set_game_range(0);
        DirtyDispatchTest::TearDown();
    }
    // Calls the code at `at` as the dispatcher is asked to, returning to STOP.
    void call(u32 at) {
        ctx.gpr[RA] = STOP;
        ctx.gpr[V0] = 0;
        psx_dispatch_call(&ctx, at, STOP);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_EQ(g_psx_call_bail, 0);
    }
};

// v0 += 1, return.
void plant_function(u32 at) { put_words(at, {addiu(V0, V0, 1), jr(RA), nop()}); }

// The caller at CODE: reach `fn` (a call or a jump), then v0 += 100 on the way back.
std::vector<u32> caller_of(u32 fn, const char *how) {
    const std::string way = how;
    if (way == "jal") return {or_(T1, RA, 0), jal(fn), nop(), addiu(V0, V0, 100), jr(T1), nop()};
    if (way == "jalr")
        return {or_(T1, RA, 0), lui(T0, fn >> 16), ori(T0, T0, fn & 0xFFFF), jalr(RA, T0), nop(), addiu(V0, V0, 100),
                jr(T1), nop()};
    // A tail jump: the function returns to the caller's caller, STOP.
    return {lui(T0, fn >> 16), ori(T0, T0, fn & 0xFFFF), jr(T0), nop()};
}

void put_code(u32 at, const std::vector<u32> &words) {
    for (std::size_t i = 0; i < words.size(); ++i) put_words(at + 4 * u32(i), {words[i]});
}

// The entry tests below run twice: as they are, and with a replacement at a
// word no code reaches, which has the interpreter's transfers test the map
// first (as every run with a hook or replacement does) and must change
// nothing else they see.
constexpr u32 UNREACHED = TEST_DATA;
int g_unreached_calls = 0;
s32 unreached_replaces(CPUState *, u32) {
    ++g_unreached_calls;
    return 1;
}
void with_unreached_replacement(bool on) {
    g_unreached_calls = 0;
    ASSERT_EQ(psx_mod_set_function_replacement(UNREACHED, on ? unreached_replaces : nullptr), 1);
}

TEST_F(EntryTest, CallsReachTheDispatcherAtTheCallersLevelUnlessTheCalleeIsDirty) {
    plant_function(CLEAN_FN);
    plant_function(DIRTY_FN);
    // CODE lies above the game's text, [0x10000, g_overlay_region_floor).
    const struct {
        const char *how;
        u32 callee;
        bool dispatched;  // the dispatcher ran the callee, not the caller's run
        bool entry;
        u32 v0;
    } cases[] = {
        {"jal", CLEAN_FN, true, true, 101},    {"jalr", CLEAN_FN, true, true, 101},
        {"jal", DIRTY_FN, false, true, 101},   {"jalr", DIRTY_FN, false, true, 101},
        {"jump", CLEAN_FN, false, true, 1},    // into the text from outside it
        {"jump", DIRTY_FN, false, false, 1},   // outside the text all along
    };
    for (const bool unreached : {false, true}) {
        with_unreached_replacement(unreached);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.how) + (c.callee == CLEAN_FN ? " to clean text" : " to dirty RAM") +
                         (unreached ? ", a replacement elsewhere" : ""));
            dirty_ram_dispatch_reset_for_boot();
            put_code(CODE, caller_of(c.callee, c.how));
            g_seen.clear();
            call(CODE);
            EXPECT_EQ(ctx.gpr[V0], c.v0);
            std::vector<SeenEntry> want = {{CODE, 1}};
            if (c.entry) want.push_back({c.callee, 1});
            EXPECT_EQ(g_seen, want) << "one entry each, none nested";
            DirtyRamPcStats stats{};
            ASSERT_EQ(dirty_ram_pc_stats(c.callee, &stats), c.dispatched ? 1 : 0);
            if (c.dispatched) {
                EXPECT_EQ(stats.new_entries, 1u) << "a call is a new entry, not where the last run left off";
                EXPECT_EQ(stats.last_ra, CODE + (std::string(c.how) == "jal" ? 12u : 20u));
            }
        }
        EXPECT_EQ(g_unreached_calls, 0);
    }
    with_unreached_replacement(false);
}

// Entry hooks, filters and replacements at the three ways interpreted code
// reaches a function: a call followed in line, a call the dispatcher takes,
// a jump followed in line.
int g_hook_runs = 0;
s32 g_hook_result = 0;
bool g_hook_finishes = false;

TEST_F(EntryTest, HooksAndReplacementsRunOnceAtEveryWayInAndSkipTheBodyWhenTheyRunIt) {
    enum Kind { ENTRY, FILTER, REPLACEMENT };
    const struct {
        const char *name;
        Kind kind;
        s32 result;
        bool finishes;
        bool body_runs;
    } hooks[] = {
        {"entry hook", ENTRY, 0, false, true},          {"entry hook finishing", ENTRY, 0, true, false},
        {"filter declining", FILTER, 0, false, true},   {"filter skipping", FILTER, 1, false, false},
        {"replacement running", REPLACEMENT, 1, false, false}, {"replacement declining", REPLACEMENT, 0, false, true},
    };
    const struct {
        const char *how;
        u32 fn;
    } ways[] = {{"jal", DIRTY_FN}, {"jalr", DIRTY_FN}, {"jal", CLEAN_FN}, {"jump", DIRTY_FN}, {"jump", CLEAN_FN}};
    for (const auto &hook : hooks) {
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(hook.name) + ", " + way.how + (way.fn == CLEAN_FN ? " to clean text" : " to dirty RAM"));
            interp_test_hooks_clear();
            g_hook_runs = 0;
            g_hook_result = hook.result;
            g_hook_finishes = hook.finishes;
            const char *id = "test.entry";
            if (hook.kind == ENTRY) {
                ASSERT_EQ(psx_mod_register_function_entry_plugin(id, way.fn, [](CPUState *c, u32) {
                              ++g_hook_runs;
                              if (g_hook_finishes) psx_mod_finish_function(c);
                          }),
                          1);
            } else if (hook.kind == FILTER) {
                ASSERT_EQ(psx_mod_register_function_filter_plugin(id, way.fn, [](CPUState *, u32) {
                              ++g_hook_runs;
                              return g_hook_result;
                          }),
                          1);
            }
            interp_test_hook_plan(id);
            if (hook.kind == REPLACEMENT)
                ASSERT_EQ(psx_mod_set_function_replacement(way.fn, [](CPUState *, u32) {
                              ++g_hook_runs;
                              return g_hook_result;
                          }),
                          1);
            dirty_ram_dispatch_reset_for_boot();
            plant_function(way.fn);
            put_code(CODE, caller_of(way.fn, way.how));
            call(CODE);
            EXPECT_EQ(g_hook_runs, 1);
            const u32 back = std::string(way.how) == "jump" ? 0 : 100;
            EXPECT_EQ(ctx.gpr[V0], back + (hook.body_runs ? 1 : 0));
            EXPECT_EQ(g_fntrace_transfer_watch, FNTRACE_WATCH_MOD_ENTRY) << "transfers look for hooks";
        }
    }
    interp_test_hooks_clear();
    EXPECT_EQ(g_fntrace_transfer_watch, 0u) << "without hooks a transfer tests one zero word";
}

// A replacement at a word of running code that is first run in a straight
// line and then becomes a branch's target: it runs at every transfer there
// and at none of the straight passes, whether it stood there before the run
// or came (or went) during it, in any view of the word; one at a word that
// only shares the word's byte of the map (8 MiB further on, or beyond RAM),
// at the mirror of RAM 2 MiB further on, or at the next word never runs.
// Each with the code outside the game's text and inside it (where nothing
// else is watched), through the stretch's transfers and the plain steps.
int g_target_calls = 0;
s32 g_target_result = 0;
u32 g_added_at_call = 0;    // the break hook at the call's entry puts a replacement here
u32 g_removed_at_call = 0;  // and takes this one away
s32 count_target_call(CPUState *, u32) {
    ++g_target_calls;
    return g_target_result;
}

TEST_F(EntryTest, AReplacementAtAWordOfRunningCodeRunsWhenTheWordBecomesATarget) {
    enum At { NONE, W, W_KUSEG, W_KSEG1, W_8M_ON, W_BEYOND_RAM, W_MIRROR, W_NEXT, ELSEWHERE };
    const auto address = [](At at, u32 w) -> u32 {
        switch (at) {
            case NONE: return 0;
            case W: return w;
            case W_KUSEG: return w & 0x1FFFFFFFu;
            case W_KSEG1: return (w & 0x1FFFFFFFu) | 0xA0000000u;
            case W_8M_ON: return w + 0x800000u;
            case W_BEYOND_RAM: return 0xBF800000u | (w & 0x7FFFFFu);
            case W_MIRROR: return w + 0x200000u;
            case W_NEXT: return w + 4;
            case ELSEWHERE: return DIRTY_FN + 0x40;
        }
        return 0;
    };
    const struct {
        const char *name;
        At before;  // a replacement there before the run
        At added, removed;
        s32 result;
        int calls;
        u32 v0;
    } cases[] = {
        {"before the run", W, NONE, NONE, 0, 2, 31},
        {"before the run, KUSEG view", W_KUSEG, NONE, NONE, 0, 2, 31},
        {"before the run, KSEG1 view", W_KSEG1, NONE, NONE, 0, 2, 31},
        {"running the function at the first branch", W, NONE, NONE, 1, 1, 11},
        {"added at the call, the run began with none", NONE, W, NONE, 0, 2, 31},
        {"added at the call beside another", ELSEWHERE, W, NONE, 0, 2, 31},
        {"taken away at the call", W, NONE, W, 0, 0, 31},
        {"at the word 8 MiB on, sharing its byte", W_8M_ON, NONE, NONE, 0, 0, 31},
        {"beyond RAM, sharing its byte", W_BEYOND_RAM, NONE, NONE, 0, 0, 31},
        {"at the mirror 2 MiB on", W_MIRROR, NONE, NONE, 0, 0, 31},
        {"at the next word", W_NEXT, NONE, NONE, 0, 0, 31},
    };
    plant_function(DIRTY_FN);
    // Outside the game's text, and inside it (its page made dirty, so that
    // its call stays in line).
    for (const u32 base : {CODE, 0x80011000u}) {
        const u32 w = base + 0x14;  // the loop's head, reached first in a straight line
        // Calls DIRTY_FN (in line: its entry passes the break hook), then runs
        // the loop three times, so two branches reach w: v0 = 1 + 3 * 10.
        const std::vector<u32> program = {
            or_(T1, RA, 0), jal(DIRTY_FN), nop(), or_(RA, T1, 0), addiu(T0, 0, 3),
            addiu(V0, V0, 10),  // w
            addiu(T0, T0, -1), bne(T0, 0, -3), nop(), jr(RA), nop(),
        };
        for (const auto &c : cases) {
            for (int fast : {1, 0}) {
                SCOPED_TRACE(std::string(c.name) + (base == CODE ? ", outside the text" : ", inside the text") +
                             (fast ? ", stretch" : ", plain steps"));
                interp_test_hooks_clear();
                dirty_ram_dispatch_reset_for_boot();
                put_code(base, program);
                dirty_ram_mark_executable_range(base & 0x1FFFFFu, 4 * u32(program.size()));
                g_target_calls = 0;
                g_target_result = c.result;
                g_added_at_call = address(c.added, w);
                g_removed_at_call = address(c.removed, w);
                g_dirty_ram_fast_paths = fast;
                if (c.before) ASSERT_EQ(psx_mod_set_function_replacement(address(c.before, w), count_target_call), 1);
                g_psx_hooks.dirty_break_dispatch = [](u32 at, CPUState *) {
                    if (at != DIRTY_FN) return;
                    if (g_added_at_call) psx_mod_set_function_replacement(g_added_at_call, count_target_call);
                    if (g_removed_at_call) psx_mod_set_function_replacement(g_removed_at_call, nullptr);
                };
                ctx.gpr[V0] = 0;
                call(base);
                g_dirty_ram_fast_paths = 1;
                EXPECT_EQ(g_target_calls, c.calls);
                EXPECT_EQ(ctx.gpr[V0], c.v0);
                EXPECT_EQ(ctx.gpr[T0], c.result ? 2u : 0u);
            }
        }
    }
    interp_test_hooks_clear();
}

// The game's text is [0x10000, 0x20000) here: a loader outside it jumping to
// the entry starts the game there, and that entry runs the override too; a
// return into the text from a callee outside it is no entry.
TEST_F(EntryTest, AJumpIntoTheGameTextFromOutsideIsAnEntry) {
    const u32 floor = g_overlay_region_floor;
    g_overlay_region_floor = 0x20000u;
    constexpr u32 ENTRY = 0x80010400u, OUTSIDE_FN = CODE + 0x300;
    // Text code (made dirty, so that its call stays in line) calls out and is returned to.
    constexpr u32 TEXT_CALLER = 0x80011000u;
    static int overrides = 0;
    for (const bool unreached : {false, true}) {
        SCOPED_TRACE(unreached ? "a replacement elsewhere" : "no replacement");
        with_unreached_replacement(unreached);
        const u32 hooks = unreached ? FNTRACE_WATCH_MOD_ENTRY : 0u;
        dirty_ram_dispatch_reset_for_boot();
        plant_function(ENTRY);
        plant_function(OUTSIDE_FN);
        put_code(CODE, caller_of(ENTRY, "jump"));

        fntrace_set_game_range(ENTRY);
        EXPECT_EQ(g_fntrace_transfer_watch, FNTRACE_WATCH_GAME_START | hooks);
        g_seen.clear();
        call(CODE);
        EXPECT_EQ(fntrace_is_game_started(), 1);
        EXPECT_EQ(g_fntrace_transfer_watch, hooks) << "started: nothing left to look for";
        EXPECT_EQ(ctx.gpr[V0], 1u);
        EXPECT_EQ(g_seen, (std::vector<SeenEntry>{{CODE, 1}, {ENTRY, 1}}));

        overrides = 0;
        g_psx_func_override_hook = [](CPUState *c, u32 physical) {
            if (physical != (ENTRY & PSX_PHYS_MASK)) return 0;
            ++overrides;
            c->gpr[V0] = 7;
            return 1;
        };
        g_seen.clear();
        call(CODE);
        EXPECT_EQ(overrides, 1);
        EXPECT_EQ(ctx.gpr[V0], 7u) << "the override ran in place of the function";
        g_psx_func_override_hook = nullptr;

        put_code(TEXT_CALLER, caller_of(OUTSIDE_FN, "jal"));
        dirty_ram_mark_executable_range(TEXT_CALLER & 0x1FFFFFu, 0x20);
        g_seen.clear();
        call(TEXT_CALLER);
        EXPECT_EQ(ctx.gpr[V0], 101u);
        EXPECT_EQ(g_seen, (std::vector<SeenEntry>{{TEXT_CALLER, 1}, {OUTSIDE_FN, 1}})) << "the return is no entry";
        EXPECT_EQ(g_unreached_calls, 0);
    }
    with_unreached_replacement(false);
    g_overlay_region_floor = floor;
}

// An entry in the compiled game window that no compiled function starts at
// is noted as a segment miss when another segment's view of it is one.
std::vector<std::vector<u32>> g_misses;
void note_miss(int kind, u32 address, u32 canonical, u32 ra, u32 sp) {
    g_misses.push_back({u32(kind), address, canonical, ra, sp});
}

TEST_F(DirtyDispatchTest, AnEntryWhoseOtherSegmentHasTheCompiledFunctionIsASegmentMiss) {
    with_compiled_code();
    put_words(CLEAN_TEXT, {addiu(V0, 0, 3), jr(RA), nop()});
    g_psx_hooks.record_segment_miss = note_miss;
    const struct {
        u32 address;
        bool noted;
    } cases[] = {{FN & 0x1FFFFFFFu, true}, {(FN & 0x1FFFFFFFu) | 0xA0000000u, true}, {FN, false}, {CLEAN_TEXT, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        g_misses.clear();
        ctx.gpr[RA] = STOP;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, c.address, STOP), 1);
        if (c.noted) EXPECT_EQ(g_misses, (std::vector<std::vector<u32>>{{0, c.address, FN, STOP, SP0}}));
        else EXPECT_TRUE(g_misses.empty());
    }
}

}  // namespace
