/*
 * Runs the read job OpenBIOS_func_1FC03A78 against a scripted kernel and checks its requests and
 * the registers it leaves. The job is resumable: each call continues from ctx.pc and returns with
 * ctx.pc at a kernel vector, a wait's resume address or the caller's return address. run() plays
 * the kernel by writing V0, moving ctx.pc to RA and calling again. The later tests skip run() and
 * enter at a resume address to measure a wait's cycles or reach the fallback.
 */
#include "bios_read_job.h"

#include <gtest/gtest.h>

#include <vector>

#include "core_test_util.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"

// Its own namespace: the program's sources also compile as one unit.
namespace bios_read_job_test {

namespace {

constexpr u32 V0 = 2, A0 = 4, A1 = 5, A2 = 6, T1 = 9, S0 = 16, SP = 29, RA = 31;
constexpr u32 CALLER_RA = 0x80012340u;
constexpr u32 CALLER_SP = 0x801FFE00u;
constexpr u32 H_COMPLETE = 0xF1000001u, H_ERROR = 0xF1000002u, H_FAILURE = 0xF1000003u;

int g_fallback_runs = 0;
void fallback(CPUState *c) {
    ++g_fallback_runs;
    c->pc = c->gpr[RA];
}

// What the kernel answers: whether each command is accepted, and after how
// many polls of the completion event it fires; the error event fires on
// every poll when `read_errors` is set.
struct Kernel {
    // run() counts a seek before comparing, so with 99998 refusals the 99999th seek is the first
    // accepted.
    u32 seek_refusals = 0;
    u32 polls_to_complete = 1;
    bool read_errors = false;
};

struct Trace {
    u32 seeks = 0, reads = 0, waits = 0;
    std::vector<u32> errors;
    u32 seek_msf = 0;
    u32 read_a0 = 0, read_a1 = 0, read_a2 = 0;
};

class ReadJobTest : public testing::Test {
protected:
    // Table-driven tests also call this themselves to start a case afresh, so it must stay
    // repeatable without a TearDown between. Giving each register 0x100 times its number makes a
    // clobbered one show: s0 (16) must still hold 0x1000 afterwards.
    void SetUp() override {
        reset_machine();
        psx_cycles_set_devices(nullptr);
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        interrupts_init();
        psx_bios_read_job_set_fallback(fallback);
        g_fallback_runs = 0;
        psx_cpu_reset(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        for (u32 r = 1; r < 32; ++r) ctx.gpr[r] = 0x100u * r;
        ctx.gpr[SP] = CALLER_SP;
        ctx.gpr[RA] = CALLER_RA;
        psx_host_write_word(0x4BE0u, H_COMPLETE);
        psx_host_write_word(0x4BD4u, H_ERROR);
        psx_host_write_word(0x4BD8u, H_FAILURE);
    }
    void TearDown() override {
        psx_bios_read_job_set_fallback(nullptr);
        reset_machine();
    }
    // Writes the MIPS code that a B0 call passes through: the vector at 0xB0 jumps to 0x2AA0, and
    // the handler there loads its target from the table at 0x49CC, indexed by T1. Function 0x0B
    // therefore uses the entry at 0x49CC + 4 * 0x0B = 0x49F8.
    void install_b0_path() {
        const u32 handler[8] = {0x3C080000u, 0x250849CCu, 0x00095080u, 0x01485020u,
                                0x8D4A0000u, 0x240800B0u, 0x01400008u, 0u};
        psx_host_write_word(0xB0u, 0x24082AA0u);
        psx_host_write_word(0xB4u, 0x01000008u);
        psx_host_write_word(0xB8u, 0);
        psx_host_write_word(0x49F8u, 0xBFC0574Cu);
        for (u32 i = 0; i < 8; ++i) psx_host_write_word(0x2AA0u + 4 * i, handler[i]);
    }
    // Runs the job against the scripted kernel until it returns to the caller.
    Trace run(const Kernel &k, u32 count, u32 lba, u32 dest) {
        Trace t;
        ctx.gpr[A0] = count, ctx.gpr[A1] = lba, ctx.gpr[A2] = dest;
        ctx.pc = PSX_BIOS_READ_JOB_ENTRY;
        u32 polls = 0;
        bool reading = false;
        // The bound turns a hang into a failure; the longest case needs 99999 seeks at one step
        // each, well below it.
        for (u32 steps = 0; steps < 4'000'000; ++steps) {
            OpenBIOS_func_1FC03A78(&ctx);
            const u32 pc = ctx.pc;
            if (pc == CALLER_RA) return t;
            if (pc == 0xA0u) {
                const u32 f = ctx.gpr[T1];
                if (f == 0x78) {
                    ++t.seeks;
                    t.seek_msf = psx_read_word(ctx.gpr[A0]) & 0xFFFFFFu;
                    ctx.gpr[V0] = t.seeks > k.seek_refusals ? 1 : 0;
                    reading = false;
                    polls = 0;
                } else if (f == 0x7E) {
                    ++t.reads;
                    t.read_a0 = ctx.gpr[A0], t.read_a1 = ctx.gpr[A1], t.read_a2 = ctx.gpr[A2];
                    ctx.gpr[V0] = 1;
                    reading = true;
                    polls = 0;
                } else {
                    EXPECT_EQ(f, 0xA1u);
                    EXPECT_EQ(ctx.gpr[A0], 0x44u);
                    t.errors.push_back(ctx.gpr[A1]);
                    ctx.gpr[V0] = 0;
                }
                ctx.pc = ctx.gpr[RA];
            } else if (pc == 0xB0u) {
                EXPECT_EQ(ctx.gpr[T1], 0x0Bu);
                const u32 h = ctx.gpr[A0];
                // Outside a read, completion answers 1 at once. With polls_to_complete at 3, a
                // read's first two polls answer 0 and the third answers 1. With read_errors set,
                // the && stops before ++polls, so a read never completes.
                if (h == H_COMPLETE)
                    ctx.gpr[V0] = !reading || (!k.read_errors && ++polls >= k.polls_to_complete);
                else if (h == H_ERROR)
                    ctx.gpr[V0] = reading && k.read_errors;
                else
                    ctx.gpr[V0] = 0;
                ctx.pc = ctx.gpr[RA];
            } else {
                // Stopped at a wait: ctx.pc already holds the resume address for the next call.
                ++t.waits;
            }
        }
        ADD_FAILURE() << "the job never returned";
        return t;
    }
    CPUState ctx;
};

TEST_F(ReadJobTest, SuccessfulReadRestoresTheCallerAndAnswersTheCount) {
    install_b0_path();
    Kernel k;
    k.polls_to_complete = 3;
    const Trace t = run(k, 5, 0, 0x80100000u);
    EXPECT_EQ(ctx.gpr[V0], 5u);
    for (u32 r = S0; r <= S0 + 7; ++r) EXPECT_EQ(ctx.gpr[r], 0x100u * r) << "s" << r - S0;
    EXPECT_EQ(ctx.gpr[SP], CALLER_SP);
    EXPECT_EQ(ctx.gpr[RA], CALLER_RA);
    EXPECT_EQ(t.seeks, 1u);
    EXPECT_EQ(t.reads, 1u);
    EXPECT_EQ(t.waits, 2u);
    EXPECT_TRUE(t.errors.empty());
    EXPECT_EQ(t.seek_msf, 0x000200u) << "LBA 0 is 00:02:00";
    EXPECT_EQ(t.read_a0, 5u);
    EXPECT_EQ(t.read_a1, 0x80100000u);
    EXPECT_EQ(t.read_a2, 0x80u);
    EXPECT_EQ(g_fallback_runs, 0);
}

// The drive position is the sector plus 150 frames (two seconds of 75). Sector 4503 gives 4653 = 1
// * 4500 + 2 * 75 + 3, or 01:02:03, and the seek word is 0x030201, with the minute in its low byte
// and the frame in its high one.
TEST_F(ReadJobTest, SeekPositionIsBcdOfTheSectorPlusTwoSeconds) {
    const struct {
        u32 lba;
        u32 msf;  // frame, second, minute bytes from low to high
    } cases[] = {{0, 0x000200u}, {4503, 0x030201u}, {74 * 4500 + 59 * 75 + 74 - 150, 0x745974u}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lba);
        SetUp();
        const Trace t = run(Kernel{}, 1, c.lba, 0x80100000u);
        const u32 m = t.seek_msf & 0xFF, s = (t.seek_msf >> 8) & 0xFF, f = t.seek_msf >> 16;
        EXPECT_EQ((f << 16) | (s << 8) | m, c.msf);
    }
}

TEST_F(ReadJobTest, OutcomesByKernelBehaviour) {
    struct Case {
        const char *name;
        Kernel kernel;
        u32 lba;
        std::vector<u32> errors;
        u32 v0;
        u32 seeks;
        int fallback_runs;
    };
    // 0x7FFFFF69 + 150 is 0x7FFFFFFF, the largest signed 32-bit value; one sector more goes to the
    // fallback without a seek, and V0 keeps SetUp's 0x200 because the fallback changes pc alone.
    // Persistent read errors take ten attempts, each with its own seek and a 0x16 report, before
    // the final 0x0C.
    const Case cases[] = {
        {"highest handled sector", Kernel{}, 0x7FFFFF69u, {}, 1, 1, 0},
        {"sector past the handled range", Kernel{}, 0x7FFFFF6Au, {}, 0x100u * V0, 0, 1},
        {"seek never accepted", Kernel{99999, 1, false}, 0, {0x0B}, 0xFFFFFFFFu, 99999, 0},
        {"seek accepted at the last try", Kernel{99998, 1, false}, 0, {}, 1, 99999, 0},
        {"persistent read errors",
         Kernel{0, 1, true},
         0,
         {0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x0C},
         0xFFFFFFFFu,
         10,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const Trace t = run(c.kernel, 1, c.lba, 0x80100000u);
        EXPECT_EQ(t.errors, c.errors);
        EXPECT_EQ(ctx.gpr[V0], c.v0);
        EXPECT_EQ(t.seeks, c.seeks);
        EXPECT_EQ(g_fallback_runs, c.fallback_runs);
        EXPECT_EQ(ctx.gpr[SP], CALLER_SP);
        EXPECT_EQ(ctx.gpr[RA], CALLER_RA);
    }
}

// Enters at a wait's resume address with V0 = 0, as if the poll had found no event. With the B0
// code in RAM the wait costs a whole PSX_DEADLINE_MAX_STEP, since no device sets a nearer
// deadline; without it, a plain 32 cycles.
TEST_F(ReadJobTest, WaitSkipsToTheNextEventOnlyWhileTheB0PathIsIntact) {
    struct Case {
        bool intact;
        u32 expected;
    } cases[] = {{true, 32 + PSX_DEADLINE_MAX_STEP}, {false, 32 + 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.intact);
        SetUp();
        if (c.intact) install_b0_path();
        ctx.pc = 0xBFC03C10u;
        ctx.gpr[V0] = 0;
        const u64 before = psx_get_cycle_count();
        OpenBIOS_func_1FC03A78(&ctx);
        EXPECT_EQ(psx_get_cycle_count() - before, c.expected);
        EXPECT_EQ(ctx.pc, 0xBFC03BDCu);
    }
}

int g_irq_handler_runs = 0;
// The guest's interrupt handler: acknowledges everything and returns with RFE.
void irq_handler(CPUState *c) {
    ++g_irq_handler_runs;
    psx_write_word(0x1F801070u, 0);
    u32 &sr = c->cop0[PSX_COP0_SR];
    // Pops the interrupt-enable stack as RFE does: SR 0x401 became 0x404 on exception entry, and
    // this turns it back into 0x401.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC];
}
const PsxBiosDispatchRecord k_irq_records[] = {{0x1000u, 0, irq_handler}};

TEST_F(ReadJobTest, DeliverableInterruptIsTakenBeforeTheWaitAndUncharged) {
    install_b0_path();
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    psx_dispatch_set_bios_table(k_irq_records, 1);
    const u32 kernel_keys[] = {0x1000u};
    arm_code_tracking(kernel_keys, 1);
    // RAM exception vector: lui k0, 0x8000; addiu k0, k0, 0x1000.
    psx_host_write_word(0x80000080u, 0x3C1A8000u);
    psx_host_write_word(0x80000084u, 0x275A1000u);
    g_irq_handler_runs = 0;
    struct Case {
        bool pending;
        u64 wait;
    } cases[] = {{false, PSX_DEADLINE_MAX_STEP}, {true, 0}};
    // SetUp is not called between these cases, so the handler count is cumulative and the pending
    // case must come last.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pending);
        ctx.cop0[PSX_COP0_SR] = 0x401;
        psx_write_word(0x1F801074u, 1);
        if (c.pending) psx_irq_raise(0, 0);
        ctx.pc = 0xBFC03C78u;
        ctx.gpr[V0] = 0;
        const u64 before = psx_get_cycle_count();
        OpenBIOS_func_1FC03A78(&ctx);
        EXPECT_EQ(ctx.pc, 0xBFC03B90u);
        EXPECT_EQ(g_irq_handler_runs, c.pending ? 1 : 0);
        // The 32 cycles are charged apart from the wait. The subtraction is unsigned, so a total
        // below 32 would wrap to a huge value and fail either check.
        const u64 spent = psx_get_cycle_count() - before - 32;
        if (c.pending) EXPECT_LT(spent, 32u) << "neither the skip nor the plain advance";
        else EXPECT_EQ(spent, c.wait);
    }
    // TearDown does not remove this table, so it is detached here.
    psx_dispatch_set_bios_table(nullptr, 0);
}

TEST_F(ReadJobTest, ResumeAddressesOnlyTheFallbackKnowsRunIt) {
    ctx.pc = 0xBFC03A88u;
    ctx.gpr[RA] = CALLER_RA;
    OpenBIOS_func_1FC03A78(&ctx);
    EXPECT_EQ(g_fallback_runs, 1);
    EXPECT_EQ(ctx.pc, CALLER_RA);
}

// The statement runs in a child process, so clearing the fallback there does not reach other
// tests. The fixture is not used because its SetUp installs a fallback.
TEST(ReadJobDeathTest, WithoutAFallbackAnUnknownResumeAddressHalts) {
    EXPECT_DEATH(
        {
            reset_machine();
            psx_bios_read_job_set_fallback(nullptr);
            CPUState ctx;
            psx_cpu_reset(&ctx);
            ctx.pc = 0xBFC03A88u;
            OpenBIOS_func_1FC03A78(&ctx);
        },
        "no fallback for resume address 0xBFC03A88");
}

}  // namespace

}  // namespace bios_read_job_test
