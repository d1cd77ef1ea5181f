/*
 * Tests two hooks on guest function entry: native overrides that replace a guest function, and the
 * function trace that records entries. The override fixture sends a call to FN through
 * psx_dispatch and reads the route taken from g_events, where the override, the guest body and the
 * return address each leave a number. Overrides must be added and then installed before dispatch
 * can reach them, and the tables are global, so the fixture resets them around each test. The
 * trace tests call fntrace_record directly and inspect its rings and counters.
 */
#include "func_override.h"

#include <gtest/gtest.h>

#include <vector>

#include "fntrace.h"
#include "sched_test_machine.h"
#include "traps.h"

// Its own namespace: the program's sources also compile as one unit.
namespace func_override_test {

namespace {

constexpr u32 FN = 0x80012340u;
// Physical address 0x1FC05000, the key of the single record in k_records, so a return to it runs
// at_ret.
constexpr u32 RET = 0xBFC05000u;

std::vector<u32> g_events;  // 1 override ran, 2 guest code ran, 3 the return address's code ran
int g_override_calls_original = 0;

// Returning 1 tells the dispatcher that the function has been handled. With the switch set, the
// guest body runs nested inside this call, so its event lands between 1 and 3.
int override_fn(CPUState *c) {
    g_events.push_back(1);
    if (g_override_calls_original) func_override_call_original(c);
    return 1;
}
// Returning 0 hands the call back to the guest code, though the event shows that the override was
// entered.
int declining_fn(CPUState *) {
    g_events.push_back(1);
    return 0;
}
// Counts entries through the owner pointer given at registration, which must therefore outlive the
// registration's use.
int scoped_wrapper(CPUState *c, FuncOverrideFn fn, void *owner) {
    ++*static_cast<int *>(owner);
    return fn(c);
}
void guest_fn(CPUState *c) {
    g_events.push_back(2);
    c->pc = c->gpr[31];
}
// Clearing pc ends the dispatch that call() started.
void at_ret(CPUState *c) {
    g_events.push_back(3);
    c->pc = 0;
}

// The guest function is a translated game-text body reached through code outside the compiled set.
const PsxBiosDispatchRecord k_records[] = {{0x1FC05000u, 0, at_ret}};

class FuncOverrideTest : public SchedMachine {
protected:
    void SetUp() override {
        SchedMachine::SetUp();
        psx_dispatch_set_bios_table(k_records, 1);
        PsxCoreHooks hooks{};
        // Stands in for the interpreter: it runs guest_fn for FN in any address segment by
        // comparing physical addresses, and answers 0 for other addresses to say that it did not
        // run them.
        hooks.dirty_ram_dispatch = [](CPUState *c, u32 address, u32) {
            if ((address & 0x1FFFFFFFu) != (FN & 0x1FFFFFFFu)) return 0;
            guest_fn(c);
            return 1;
        };
        psx_set_core_hooks(&hooks);
        func_override_reset_all();
        g_events.clear();
        g_override_calls_original = 0;
        // These two words are what the guarded overrides compare against; their guard arrays must
        // match them for the override to run.
        psx_host_write_word(FN & 0x1FFFFFFFu, 0x27BDFFE8u);  // addiu sp, sp, -24
        psx_host_write_word((FN & 0x1FFFFFFFu) + 4, 0xAFBF0010u);
    }
    void TearDown() override {
        func_override_reset_all();
        SchedMachine::TearDown();
    }
    void call() {
        // The return address is set on each call because guest_fn jumps to whatever register 31
        // holds.
        ctx.gpr[31] = RET;
        psx_dispatch(&ctx, FN);
    }
};

TEST_F(FuncOverrideTest, RegistrationRefusals) {
    const u32 guards[2] = {1, 2};
    int owner = 0;
    struct Case {
        const char *what;
        int got;
        int want;
    };
    ASSERT_EQ(func_override_add("first", 0x80012340u, override_fn, 0), FUNC_OVERRIDE_OK);
    // The calls run in order while the array is built, so "first" already occupies its address
    // when the alias is tried. Only the last case adds an entry, as a package, which leaves two
    // registered.
    const Case cases[] = {
        {"same physical address", func_override_add("alias", 0x00012340u, override_fn, 0), FUNC_OVERRIDE_DUPLICATE},
        {"null function", func_override_add("x", 0x80020000u, nullptr, 0), FUNC_OVERRIDE_INVALID},
        {"cycles below -1", func_override_add("x", 0x80020000u, override_fn, -2), FUNC_OVERRIDE_INVALID},
        {"physical zero", func_override_add("x", 0x80000000u, override_fn, 0), FUNC_OVERRIDE_INVALID},
        {"guarded needs a guard", func_override_add_guarded("x", 0x80020000u, override_fn, guards, 0, 0),
         FUNC_OVERRIDE_INVALID},
        {"at most four guards", func_override_add_guarded("x", 0x80020000u, override_fn, guards, 5, 0),
         FUNC_OVERRIDE_INVALID},
        {"missing guard words", func_override_add_package("x", 0x80020000u, override_fn, nullptr, 2, 0),
         FUNC_OVERRIDE_INVALID},
        {"scoped needs a wrapper",
         func_override_add_package_scoped("x", 0x80020000u, override_fn, nullptr, 0, 0, nullptr, &owner),
         FUNC_OVERRIDE_INVALID},
        {"scoped needs a context",
         func_override_add_package_scoped("x", 0x80020000u, override_fn, nullptr, 0, 0, scoped_wrapper, nullptr),
         FUNC_OVERRIDE_INVALID},
        {"package with no guards", func_override_add_package("x", 0x80020000u, override_fn, nullptr, 0, -1),
         FUNC_OVERRIDE_OK},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // Starts at the current count of 2, which makes the fill addresses distinct from each other
    // and from the two earlier ones, and stops exactly at capacity.
    for (u32 i = func_override_count(); i < FUNC_OVERRIDE_MAX; ++i)
        ASSERT_EQ(func_override_add("fill", 0x80100000u + 4 * i, override_fn, 0), FUNC_OVERRIDE_OK);
    EXPECT_EQ(func_override_add("129th", 0x80200000u, override_fn, 0), FUNC_OVERRIDE_FULL);
    // Only the one package entry is removed; plain entries such as "first" and the fillers stay,
    // leaving one free slot.
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    EXPECT_EQ(func_override_count(), int(FUNC_OVERRIDE_MAX) - 1);
    // Room for three characters and the terminator, which forces the name "first" to be cut.
    char name[4];
    u32 address = 0;
    u64 hits = 1;
    EXPECT_EQ(func_override_get(0, name, sizeof name, &address, &hits), 1);
    EXPECT_STREQ(name, "fir") << "truncated and terminated";
    // Entries are kept by physical address, so 0x80012340 comes back as 0x12340.
    EXPECT_EQ(address, 0x12340u);
    EXPECT_EQ(func_override_get(FUNC_OVERRIDE_MAX, name, sizeof name, &address, &hits), 0);
}

TEST_F(FuncOverrideTest, OverrideRunsInsteadOfTheGuestAndChargesItsCycles) {
    ASSERT_EQ(func_override_add("fn", FN, override_fn, 40), FUNC_OVERRIDE_OK);
    func_override_install();
    ASSERT_NE(g_psx_func_override_hook, nullptr);
    const u64 before = psx_get_cycle_count();
    call();
    EXPECT_EQ(g_events, (std::vector<u32>{1, 3}));
    // A lower bound, since dispatch itself may charge cycles on top of the 40 given at
    // registration.
    EXPECT_GE(psx_get_cycle_count() - before, 40u);
    u64 hits = 0;
    func_override_get(0, nullptr, 0, nullptr, &hits);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(func_override_active(), 0);
}

TEST_F(FuncOverrideTest, GuardsAreCheckedThroughUntracedPeeks) {
    // Static because the hook is a plain function pointer, so its lambda cannot capture a local.
    // It is zeroed by hand since a static keeps its value if the test is repeated.
    static int s_traced_reads;
    s_traced_reads = 0;
    // Copies the hooks in place so that the fixture's dirty_ram_dispatch survives; the second half
    // of the test needs it to run the guest body.
    PsxCoreHooks hooks = g_psx_hooks;
    hooks.ls_read_hook = [](u32, u32, u32 value) {
        ++s_traced_reads;
        return value;
    };
    psx_set_core_hooks(&hooks);
    g_ls_mode = 1;
    const u32 good[2] = {0x27BDFFE8u, 0xAFBF0010u};
    const u32 bad[1] = {0x27BDFFF0u};
    ASSERT_EQ(func_override_add_guarded("good", FN, override_fn, good, 2, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    const int reads_before = s_traced_reads;
    EXPECT_EQ(func_override_dispatch(&ctx, FN & 0x1FFFFFFFu), 1);
    EXPECT_EQ(s_traced_reads, reads_before) << "a guard check leaves no trace";
    // The tracing mode is global and would otherwise carry into later tests.
    g_ls_mode = 0;

    func_override_reset_all();
    ASSERT_EQ(func_override_add_package("bad", FN, override_fn, bad, 1, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    g_events.clear();
    call();
    // The guard 0x27BDFFF0 differs from 0x27BDFFE8 in RAM, so the override is skipped for this
    // call, and the mismatch is counted instead of being treated as an error.
    EXPECT_EQ(g_events, (std::vector<u32>{2, 3})) << "the guest's own code ran";
    u64 mismatches = 0;
    u32 guard_count = 0;
    func_override_get_ex(0, nullptr, 0, nullptr, nullptr, &mismatches, &guard_count, nullptr);
    EXPECT_EQ(mismatches, 1u);
    EXPECT_EQ(guard_count, 1u);
}

// The original is reached by dispatching the same address, so the override must stand aside for
// that one nested entry or it would call itself. The events 1, 2, 3 and a single wrapper entry
// show this, and the second call shows that it is active again afterwards.
TEST_F(FuncOverrideTest, CallOriginalRunsTheGuestOnceThenTheOverrideAgain) {
    int owner_entries = 0;
    ASSERT_EQ(func_override_add_package_scoped("fn", FN, override_fn, nullptr, 0, 0, scoped_wrapper, &owner_entries),
              FUNC_OVERRIDE_OK);
    func_override_install();
    g_override_calls_original = 1;
    call();
    EXPECT_EQ(g_events, (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(owner_entries, 1);
    g_override_calls_original = 0;
    g_events.clear();
    call();
    EXPECT_EQ(g_events, (std::vector<u32>{1, 3}));
    EXPECT_EQ(ctx.gpr[31], RET);
}

// The events match those of an override that calls the original, but here the guest runs because
// the override answered 0. Resetting packages removes the only entry, and with none left the
// dispatch hook becomes null again.
TEST_F(FuncOverrideTest, DecliningOverrideLetsTheGuestRunAndResetClearsTheHook) {
    ASSERT_EQ(func_override_add_package("fn", FN, declining_fn, nullptr, 0, 0), FUNC_OVERRIDE_OK);
    func_override_install();
    call();
    EXPECT_EQ(g_events, (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(func_override_reset_package_armed(), 1);
    EXPECT_EQ(g_psx_func_override_hook, nullptr);
}

class FntraceTest : public SchedMachine {};

TEST_F(FntraceTest, ArmFromEnvironment) {
    fntrace_arm_clear();
    // Commas, spaces and semicolons all separate entries, and the word "all" turns on recording of
    // everything.
    setenv("VX_TEST_ARM", "0x80010000, 0x80020000;all", 1);
    fntrace_arm_from_env("VX_TEST_ARM");
    EXPECT_EQ(fntrace_arm_count(), 2u);
    EXPECT_EQ(fntrace_arm_get(0), 0x80010000u);
    EXPECT_EQ(fntrace_arm_get(1), 0x80020000u);
    // An index past the end answers 0.
    EXPECT_EQ(fntrace_arm_get(2), 0u);
    EXPECT_EQ(fntrace_record_all(), 1);
    // Adds to the two addresses already armed: 0x80030000 counts once, "junk" and "alley" are
    // skipped although the latter begins with "all", and 010 is read as octal 8. That makes four.
    setenv("VX_TEST_ARM", "junk 0x80030000 0x80030000 alley 010", 1);
    fntrace_arm_from_env("VX_TEST_ARM");
    EXPECT_EQ(fntrace_arm_count(), 4u) << "duplicates skipped, text skipped, octal read";
    EXPECT_EQ(fntrace_arm_get(3), 8u);
    // A lone 0 empties the list and also switches off record-all.
    setenv("VX_TEST_ARM", "0", 1);
    fntrace_arm_from_env("VX_TEST_ARM");
    EXPECT_EQ(fntrace_arm_count(), 0u);
    EXPECT_EQ(fntrace_record_all(), 0);
    // Asks for more addresses than the list holds; the surplus is dropped and the count stops at
    // the limit.
    for (u32 i = 0; i < 40; ++i) fntrace_arm(0x80010000u + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), PSX_FNTRACE_ARM_MAX);
    fntrace_arm_clear();
    unsetenv("VX_TEST_ARM");
}

TEST_F(FntraceTest, ArmedEntriesAreTracedWithTheirArguments) {
    fntrace_arm_clear();
    fntrace_clear();
    fntrace_arm(0x80010040u);
    ctx.gpr[4] = 0xA0;
    ctx.gpr[19] = 0x53;
    fntrace_record(&ctx, 0x80010040u);
    // This address is not armed, so it stays out of the ring, yet it still appears in the dispatch
    // tail, which covers both calls and lists the newest first.
    fntrace_record(&ctx, 0x80010044u);
    ASSERT_EQ(g_fntrace_seq, 1u);
    EXPECT_EQ(g_fntrace_ring[0].address, 0x80010040u);
    EXPECT_EQ(g_fntrace_ring[0].a0, 0xA0u);
    EXPECT_EQ(g_fntrace_ring[0].s3, 0x53u);
    u32 tail[2];
    u64 total = 0;
    ASSERT_EQ(fntrace_dispatch_tail(tail, 2, &total), 2u);
    EXPECT_EQ(tail[0], 0x80010044u);
    EXPECT_EQ(tail[1], 0x80010040u);
    fntrace_arm_clear();
}

// An unrelated address does not start the game. The first entry at the same physical address does,
// firing both hooks once, and the repeat through 0x80010000 fires nothing more. Setting the range
// to 0 forgets the started state.
TEST_F(FntraceTest, EntryPointMarksTheGameStartedExactlyOnce) {
    static int s_captures, s_cdrom;
    s_captures = s_cdrom = 0;
    PsxCoreHooks hooks{};
    hooks.boot_state_trigger_capture = [](CPUState *) { ++s_captures; };
    hooks.cdrom_notify_game_started = [] { ++s_cdrom; };
    psx_set_core_hooks(&hooks);
    fntrace_set_game_range(0x80010000u);
    fntrace_record(&ctx, 0x80020000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_record(&ctx, 0x00010000u);  // any segment of the entry point
    fntrace_record(&ctx, 0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(s_captures, 1);
    EXPECT_EQ(s_cdrom, 1);
    fntrace_set_game_range(0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST_F(FntraceTest, StackMovesAndBailsAreRecorded) {
    psx_bail_ledger_reset();
    ctx.gpr[29] = 0x801FFF00u;
    fntrace_record(&ctx, 0x80010000u);
    // Read after the first record, because that record may itself count as a move from whatever
    // stack came before.
    const u64 moves = g_spdom_seq;
    ctx.gpr[29] = 0x801FFE00u;
    fntrace_record(&ctx, 0x80010004u);
    EXPECT_EQ(g_spdom_seq, moves) << "same 64 KiB region";
    // Moves the stack from main RAM to the scratchpad, a different 64 KiB region, so exactly one
    // move is logged.
    ctx.gpr[29] = 0x1F8003F0u;
    fntrace_record(&ctx, 0x80010008u);
    EXPECT_EQ(g_spdom_seq, moves + 1);
    // The recorder notices that this counter has grown since its last look and books the address
    // being entered as the bail's wild_pc.
    ++g_psx_bail_flattened;
    fntrace_record(&ctx, 0x8001000Cu);
    u32 unique = 0;
    PsxBailRecord top{};
    ASSERT_EQ(psx_bail_ledger_top(&top, &unique), 1);
    EXPECT_EQ(top.wild_pc, 0x8001000Cu);
}

}  // namespace

}  // namespace func_override_test
