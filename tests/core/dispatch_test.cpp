/*
 * Drives the dispatcher that maps a guest address to a native body and runs bodies until control
 * is back with the caller. Small bodies record their keys in g_ran and end in one of two ways:
 * they put a guest address in the pc cell to go on there, or set it to 0 to return natively. The
 * fixture installs tables for BIOS and game bodies and a hook for code outside them, so a test can
 * see who was asked. The last tests cover the BIOS registry and a dispatch with no active BIOS.
 */
#include "psx_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core_test_util.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace {

constexpr u32 STOP = 0x80001000u;  // a return address with a body that returns to r31

std::vector<u32> g_ran;  // keys of the bodies that ran, in order
std::vector<u32> g_dirty_asked;
std::vector<u32> g_entry_pc;  // resume cell seen on entry by the game body

// The guest's way of returning: the dispatcher finds r31 in the pc cell and either stops there, if
// it is the caller's stop address, or dispatches it.
void ret_to_ra(CPUState *c) { c->pc = c->gpr[31]; }
void body_540(CPUState *c) {
    g_ran.push_back(0x540);
    ret_to_ra(c);
}
void body_shell(CPUState *c) {
    g_ran.push_back(0x1FC0A500u);
    ret_to_ra(c);
}
void body_rom(CPUState *c) {
    g_ran.push_back(0x1FC01234u);
    ret_to_ra(c);
}
constexpr u32 CALLER_SP = 0x801FFF00u;

// The caller's code at the return address: puts its stack back and returns natively.
void body_stop(CPUState *c) {
    g_ran.push_back(STOP & 0x1FFFFFFFu);
    c->gpr[29] = CALLER_SP;
    c->pc = 0;
}
// Returns to r31 on a stack moved into the scratchpad.
void body_moves_stack(CPUState *c) {
    g_ran.push_back(0x1FC02000u);
    c->gpr[29] = 0x1F8003F0u;
    ret_to_ra(c);
}
// Returns natively (resume cell 0) with the stack pointer changed.
void body_unwinds(CPUState *c) {
    // A pc of 0 with r29 lowered by 0x20 looks like a finished call on the wrong stack, which is
    // what makes the dispatcher bail.
    g_ran.push_back(0x1FC03000u);
    c->gpr[29] -= 0x20;
    c->pc = 0;
}
// Calls 0xBFC03000 as a nested guest call that bails.
void body_calls_nested(CPUState *c) {
    g_ran.push_back(0x1FC04000u);
    c->gpr[31] = 0x80001000u;
    psx_dispatch_call(c, 0xBFC03000u, 0x80001000u);
    if (g_psx_call_bail) return;
    c->pc = 0;
}

// Keys are physical addresses in ascending order. 0x1000 is STOP without its segment bits, so a
// dispatch that goes on past STOP runs body_stop and shows in g_ran.
const PsxBiosDispatchRecord k_records[] = {
    {0x540u, 0, body_540},           {0x1000u, 0, body_stop},         {0x1FC01234u, 0, body_rom},
    {0x1FC02000u, 0, body_moves_stack}, {0x1FC03000u, 0, body_unwinds},  {0x1FC04000u, 0, body_calls_nested},
    {0x1FC0A500u, 0, body_shell},
};

void game_body(CPUState *c) {
    g_entry_pc.push_back(c->pc);
    c->pc = 0;
    c->pc = c->gpr[31];
}

// One slot per word from 0x80010000, holding an entry number plus one, with 0 for no entry:
// 0x80010074 is slot 0x74 / 4 = 29 and holds 2.
u16 g_index[PSX_GAME_INDEX_SLOTS];
const PsxCodeRange k_ranges[] = {{0x80010000u, 0x100}};
// The second field is what the body finds in the pc cell: 0 for a plain entry, and its own address
// for 0x80010074.
const PsxGameDispatchEntry k_entries[] = {
    {0x80010060u, 0, 0, 1, game_body},
    {0x80010074u, 0x80010074u, 0, 1, game_body},
    {0x80039FC8u, 0, 0, 1, game_body},
};

// Code outside the compiled set, as the dispatcher sees it: it records the
// address and either runs it (returning to r31) or declines.
void set_dirty_dispatch(bool runs) {
    PsxCoreHooks hooks{};
    if (runs) {
        hooks.dirty_ram_dispatch = [](CPUState *c, u32 address, u32) {
            g_dirty_asked.push_back(address);
            c->pc = c->gpr[31];
            return 1;
        };
    } else {
        hooks.dirty_ram_dispatch = [](CPUState *, u32 address, u32) {
            g_dirty_asked.push_back(address);
            return 0;
        };
    }
    psx_set_core_hooks(&hooks);
}

class DispatchTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        // No timed devices, so the cycle counts measured below hold just fetch and instruction
        // costs.
        psx_cycles_set_devices(nullptr);
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        interrupts_init();
        psx_icache_reset();
        ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
        psx_dispatch_set_bios_table(k_records, sizeof k_records / sizeof k_records[0]);
        std::fill(std::begin(g_index), std::end(g_index), u16(0));
        g_index[(0x10060 - 0x10000) / 4] = 1;
        g_index[(0x10074 - 0x10000) / 4] = 2;
        g_index[(0x39FC8 - 0x10000) / 4] = 3;
        const PsxGameDispatchTables tables{g_index, k_entries, 3, k_ranges, 1};
        psx_game_dispatch_set_tables(&tables);
        const u32 kernel_keys[] = {0x540u, 0x1000u};
        arm_code_tracking(kernel_keys, 2);
        set_dirty_dispatch(true);
        g_ran.clear();
        g_dirty_asked.clear();
        g_entry_pc.clear();
        psx_cpu_reset(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        ctx.gpr[29] = CALLER_SP;
        ctx.gpr[31] = STOP;
    }
    void TearDown() override {
        psx_dispatch_set_bios_table(nullptr, 0);
        psx_game_dispatch_set_tables(nullptr);
        g_psx_bios_hle_hook = nullptr;
        g_psx_func_override_hook = nullptr;
        reset_machine();
    }
    void call(u32 address) { psx_dispatch_call(&ctx, address, STOP); }
    CPUState ctx;
};

TEST_F(DispatchTest, TrampolinesRunInPlaceWithTheirCycles) {
    // The words load 0x540 into r8 and jump to it, with a nop in the delay slot. The short form is
    // three steps and the lui form four, each within one 16-byte cache line: 7 + 3 = 10 cycles
    // cached, 4 * 3 + 3 = 15 uncached, and 7 + 4 = 11 for the lui form.
    const struct {
        u32 vector;
        u32 words[4];
        u64 cycles;
    } cases[] = {
        {0x800000A0u, {0x24080540u, 0x01000008u, 0, 0}, 7 + 3},           // one cached refill, three steps
        {0x000000B0u, {0x24080540u, 0x01000008u, 0, 0}, 7 + 3},
        {0xA00000C0u, {0x24080540u, 0x01000008u, 0, 0}, 4 * 3 + 3},       // uncached: every fetch misses
        {0x800000A0u, {0x3C080000u, 0x25080540u, 0x01000008u, 0}, 7 + 4},  // lui/addiu form
    };
    for (const auto &c : cases) {
        // Each row needs an empty cache again: the first and last both use 0xA0, so without the
        // reset the last would find its line loaded and cost less than the refill.
        SetUp();
        for (u32 i = 0; i < 4; ++i) psx_host_write_word((c.vector & 0x1FFFFFFFu) + 4 * i, c.words[i]);
        const u64 before = psx_get_cycle_count();
        call(c.vector);
        EXPECT_EQ(psx_get_cycle_count() - before, c.cycles) << std::hex << c.vector;
        EXPECT_EQ(ctx.gpr[8], 0x540u);
        EXPECT_EQ(g_ran, (std::vector<u32>{0x540}));
        EXPECT_EQ(g_psx_segment_misses, 0u) << "kernel bodies are canonical in KUSEG";
    }
}

TEST_F(DispatchTest, OtherVectorContentsAreOrdinaryAddresses) {
    psx_host_write_word(0xA0u, 0x24080540u);
    psx_host_write_word(0xA4u, 0x01000009u);  // jalr, not jr
    call(0x800000A0u);
    EXPECT_EQ(g_dirty_asked, (std::vector<u32>{0x800000A0u}));
    EXPECT_TRUE(g_ran.empty());
}

TEST_F(DispatchTest, HleAndOverrideHooksContinueAtRa) {
    // Both hooks get the physical address, and 1 means handled; the dispatcher then continues at
    // r31, which is STOP, so the call ends with no body run.
    g_psx_bios_hle_hook = [](CPUState *, u32 phys) { return phys == 0x1FC01234u ? 1 : 0; };
    call(0xBFC01234u);
    EXPECT_TRUE(g_ran.empty());
    g_psx_bios_hle_hook = nullptr;
    g_psx_func_override_hook = [](CPUState *, u32 phys) { return phys == 0x1FC01234u ? 1 : 0; };
    call(0xBFC01234u);
    EXPECT_TRUE(g_ran.empty());
    g_psx_func_override_hook = nullptr;
    call(0xBFC01234u);
    EXPECT_EQ(g_ran, (std::vector<u32>{0x1FC01234u}));
}

// Where a restored machine may resume: code this build can run, wherever
// the map puts it, and nothing else.
TEST_F(DispatchTest, ResumeAddressesAreRunnableCodeOnly) {
    // The answer follows the map and the tables: 0xC0010000 is refused, while 0xC0000540 is
    // accepted because its physical address 0x540 has a record.
    const struct {
        u32 pc;
        int runnable;
        const char *what;
    } cases[] = {
        {0x80010000u, 1, "RAM in KSEG0"},
        {0x00010000u, 1, "RAM in KUSEG"},
        {0xA0010000u, 1, "RAM in KSEG1"},
        {0x80600000u, 1, "the top of the 8 MiB window (a mirror of 2 MiB)"},
        {0x807FFFFCu, 1, "the last word of the window"},
        {0x80800000u, 0, "past the window"},
        {0xBFC00000u, 1, "the BIOS ROM"},
        {0x9FC7FFFCu, 1, "the last word of the ROM"},
        {0xBFC80000u, 0, "past the ROM"},
        {0x12345678u, 0, "unmapped KUSEG"},
        {0x20010000u, 0, "KUSEG beyond the first 512 MiB"},
        {0x1F801810u, 0, "the GPU's I/O port"},
        {0xBF801040u, 0, "I/O in KSEG1"},
        {0x1F800000u, 0, "the scratchpad"},
        {0xC0010000u, 0, "KSEG2"},
        {0x80010002u, 0, "half-word aligned"},
        {0xBFC00001u, 0, "odd"},
        {0xC0000540u, 1, "a compiled kernel body the dispatcher reaches from KSEG2"},
    };
    for (const bool ram_8mb : {false, true}) {
        psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
        memory_init(test_bios_path().c_str());
        for (const auto &c : cases)
            EXPECT_EQ(psx_resume_address_runnable(c.pc), c.runnable)
                << c.what << " 0x" << std::hex << c.pc << (ram_8mb ? " (8 MiB)" : " (2 MiB)");
    }
    psx_mod_set_main_ram_8mb(0);
}

TEST_F(DispatchTest, GameLookupsMatchTheExactAddress) {
    EXPECT_EQ(psx_game_is_function_entry(0x80010060u), 1);
    EXPECT_EQ(psx_game_is_function_entry(0x80010074u), 1);
    EXPECT_EQ(psx_game_is_function_entry(0x00010060u), 0);  // KUSEG alias
    EXPECT_EQ(psx_game_is_function_entry(0x80010062u), 0);  // misaligned
    EXPECT_EQ(psx_game_is_function_entry(0x80039FCCu), 0);  // past the highest indexed word
    EXPECT_EQ(psx_game_is_function_entry(0x80039FC8u), 1);
    EXPECT_EQ(psx_game_address_in_text(0x80039FFFu), 1);
    EXPECT_EQ(psx_game_address_in_text(0x8003A000u), 0);
    EXPECT_EQ(psx_game_address_in_text(0x8000FFFCu), 0);

    // The order matters: the first body leaves STOP in the pc cell, so the 0 seen by the second
    // shows that the dispatcher sets the cell before it enters a body.
    ASSERT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010074u), 1);
    ASSERT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010060u), 1);
    EXPECT_EQ(g_entry_pc, (std::vector<u32>{0x80010074u, 0u}));
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x00010060u), 0);
}

TEST_F(DispatchTest, SegmentMissesAndKernelRomKeys) {
    // Kernel RAM bodies are canonical in KUSEG and ROM bodies in KSEG1; another segment still
    // finds the body but counts a miss. 0xBFC1E514 has no record under its own key and yet runs
    // one body, also with a miss.
    const struct {
        u32 address;
        u64 misses;
    } cases[] = {{0x80000540u, 1}, {0x00000540u, 0}, {0xBFC1E514u, 1}, {0xBFC01234u, 0}, {0x9FC01234u, 1}};
    for (const auto &c : cases) {
        const u64 before = g_psx_segment_misses;
        g_ran.clear();
        call(c.address);
        EXPECT_EQ(g_psx_segment_misses - before, c.misses) << std::hex << c.address;
        EXPECT_EQ(g_ran.size(), 1u) << std::hex << c.address;
    }
}

TEST_F(DispatchTest, ShellWindowBeforeTheGameStarts) {
    set_dirty_dispatch(false);
    call(0x80030000u);
    // Clean, native game text: the interpreter is asked first, then the shell body runs.
    EXPECT_EQ(g_dirty_asked, (std::vector<u32>{0x80030000u}));
    EXPECT_EQ(g_ran, (std::vector<u32>{0x1FC0A500u}));
}

TEST_F(DispatchTest, MissesGoToCodeOutsideTheCompiledSetThenStop) {
    set_dirty_dispatch(false);
    // The stop leaves its crash report in the working folder: one of this
    // test's own, made (and removed at the end) by this process.
    const std::filesystem::path folder = vx_test_fresh_dir("vx_dispatch_stop_", "crash");
    // The statement runs in a child process, so the changed working folder does not affect this
    // one. If the dispatch returned, exit code 0 would not match the expected 1.
    ASSERT_EXIT(
        {
            std::filesystem::current_path(folder);
            call(0x80012345u & ~3u);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x80012344");
}

TEST_F(DispatchTest, CallReturnsOnTheCallersStackOrWithAMovedStackAndMatchingRa) {
    call(0xBFC01234u);
    EXPECT_EQ(g_ran, (std::vector<u32>{0x1FC01234u}));
    // The call has consumed STOP: pc is 0 for a native return to the caller, and the absence of
    // 0x1000 from g_ran shows that the code at STOP was not dispatched.
    EXPECT_EQ(ctx.pc, 0u);
    g_ran.clear();
    call(0xBFC02000u);  // comes back on the scratchpad stack with r31 == stop
    EXPECT_EQ(g_ran, (std::vector<u32>{0x1FC02000u}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, NestedBailIsFlattenedByTheOutermostLoop) {
    const u64 first = g_psx_bail_first, flattened = g_psx_bail_flattened, resolved = g_psx_bail_resolved;
    // The inner body comes back on the wrong stack, so the nested call raises the bail and its
    // caller leaves too. The outermost loop then dispatches r31, which is 0x80001000, and
    // body_stop restores the stack and ends the run.
    psx_dispatch(&ctx, 0xBFC04000u);
    EXPECT_EQ(g_ran, (std::vector<u32>{0x1FC04000u, 0x1FC03000u, 0x1000u}));
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(g_psx_bail_flattened - flattened, 1u);
    EXPECT_EQ(g_psx_bail_resolved - resolved, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, OutermostCallBailContinuesAtRa) {
    const u64 first = g_psx_bail_first, flattened = g_psx_bail_flattened;
    // No outer loop exists here to take the bail, so the call itself continues at r31; body_stop
    // brings back CALLER_SP, and on that stack its pc of 0 is an ordinary return.
    call(0xBFC03000u);  // returns natively on a moved stack
    EXPECT_EQ(g_ran, (std::vector<u32>{0x1FC03000u, 0x1000u}));
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(g_psx_bail_flattened - flattened, 1u);
}

TEST(BiosRegistry, RegisterActivateAndFind) {
    PsxBiosBackend *builtin = psx_bios_bundled();
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(psx_bios_registry[0], builtin);
    EXPECT_EQ(psx_bios_find("OPENBIOS"), builtin);
    EXPECT_EQ(psx_bios_find("openbios"), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);

    // Static because the registry still holds pointers to them after the test has ended.
    static PsxBiosImage images[9];
    static PsxBiosBackend modules[9];
    for (int i = 0; i < 9; ++i) {
        images[i] = PsxBiosImage{};
        images[i].image_id = "MODULE";
        images[i].crc32 = u32(i + 1);
        modules[i] = PsxBiosBackend{};
        modules[i].image = &images[i];
    }
    EXPECT_EQ(psx_bios_register(&modules[0]), 1);
    EXPECT_EQ(psx_bios_register(&modules[0]), 1);
    const u32 count = psx_bios_registry_seeded_count();
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    int next = 1;
    while (psx_bios_registry_count < PSX_BIOS_REGISTRY_SLOTS) EXPECT_EQ(psx_bios_register(&modules[next++]), 1);
    EXPECT_GE(psx_bios_registry_count, count);
    EXPECT_EQ(psx_bios_register(&modules[8]), 0);
    EXPECT_EQ(psx_bios_registry_count, PSX_BIOS_REGISTRY_SLOTS);

    PsxBiosBackend no_image{};
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_activate(&no_image), 0);

    // A hook set for one BIOS must not act on the next, so activation clears it; it is set first
    // to make the null check mean something.
    g_psx_bios_hle_hook = [](CPUState *, u32) { return 0; };
    ASSERT_EQ(psx_bios_activate(&modules[0]), 1);
    EXPECT_EQ(psx_bios_image.crc32, 1u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    ASSERT_EQ(psx_bios_activate(builtin), 1);
    EXPECT_STREQ(psx_bios_image.image_id, "OPENBIOS");
    EXPECT_EQ(psx_bios_image.bundled, 1u);
    EXPECT_EQ(psx_bios_image.size, 0x80000u);
}

using BiosRegistryDeathTest = DispatchTest;

// The threadsafe style runs the test again from the start in a new process, where clearing the
// active BIOS cannot reach the other tests. The odd pc value 7 is a marker: both calls must leave
// it as it was.
TEST_F(BiosRegistryDeathTest, DispatchBeforeActivationRunsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            psx_bios_active = nullptr;
            CPUState c{};
            c.pc = 7;
            psx_dispatch(&c, 0xBFC01234u);
            psx_dispatch_call(&c, 0xBFC01234u, STOP);
            std::exit(g_ran.empty() && c.pc == 7 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
