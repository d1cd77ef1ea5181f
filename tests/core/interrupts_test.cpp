#include "psx_interrupts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core_test_util.h"
#include "host_time.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "interrupt_delivery_diag.h"
#include "psx_ports.h"

// Its own namespace: the program's sources also compile as one unit.
namespace interrupts_test {

namespace {

constexpr u32 RESUME = 0x80012340u;

struct Seen {
    u32 sr = 0, cause = 0, epc = 0, k0 = 0;
    int ran = 0;
    int bev_ran = 0;
};
Seen g_seen;
bool g_ack = true;
bool g_rfe = true;
// The handler tries a nested delivery while an RFE escape is pending.
bool g_nest_probe = false;

// A guest interrupt handler: looks at the entry state, clobbers registers,
// acknowledges, and leaves by RFE to EPC (or returns natively).
void handler_body(CPUState *c) {
    ++g_seen.ran;
    g_seen.sr = c->cop0[PSX_COP0_SR];
    g_seen.cause = c->cop0[PSX_COP0_CAUSE];
    g_seen.epc = c->cop0[PSX_COP0_EPC];
    g_seen.k0 = c->gpr[26];
    c->gpr[2] = 0xDEAD0002u;
    c->gpr[26] = 0xDEAD001Au;
    c->hi = 0xDEAD00FFu;
    if (g_nest_probe) {
        c->cop0[PSX_COP0_SR] |= PSX_SR_IEC;
        psx_rfe_mark_escape();
        psx_irq_raise(1, 0);
        psx_check_interrupts(c);
        c->cop0[PSX_COP0_SR] &= ~PSX_SR_IEC;
    }
    if (g_ack) psx_write_word(0x1F801070u, ~g_i_stat & ~1u);
    if (!g_rfe) {
        c->pc = 0;
        return;
    }
    u32 &sr = c->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[PSX_COP0_EPC];
}

void bev_handler_body(CPUState *c) {
    ++g_seen.bev_ran;
    handler_body(c);
}

const PsxBiosDispatchRecord k_records[] = {
    {0x1000u, 0, handler_body},
    {0x1FC00180u, 0, bev_handler_body},
};

class InterruptsTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        psx_cycles_set_devices(nullptr);
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        interrupts_init();
        ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
        psx_dispatch_set_bios_table(k_records, 2);
        const u32 kernel_keys[] = {0x1000u};
        arm_code_tracking(kernel_keys, 1);
        psx_cpu_reset(&ctx);
        // RAM exception vector: lui k0, 0x8000; addiu k0, k0, 0x1000.
        psx_host_write_word(0x80000080u, 0x3C1A8000u);
        psx_host_write_word(0x80000084u, 0x275A1000u);
        ctx.cop0[PSX_COP0_SR] = 0x401;
        for (int i = 0; i < 32; ++i) ctx.gpr[i] = 0x1000u + u32(i);
        ctx.gpr[0] = 0;
        ctx.hi = 0x55;
        g_seen = {};
        g_ack = true;
        g_rfe = true;
        g_nest_probe = false;
    }
    void TearDown() override {
        psx_dispatch_set_bios_table(nullptr, 0);
        interrupts_init();
        reset_machine();
    }
    void raise_vblank() {
        psx_write_word(0x1F801074u, 1);
        psx_irq_raise(0, 0);
    }
    u64 deliveries() {
        PsxInterruptStats s;
        psx_interrupt_stats(&s);
        return s.deliveries;
    }
    CPUState ctx;
};

TEST_F(InterruptsTest, Ip2FollowsStatusAndMask) {
    psx_irq_raise(2, 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
    psx_write_word(0x1F801074u, 0x4);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u);
    psx_irq_raise(0, 0);
    psx_write_word(0x1F801070u, 0xFFFFFFFEu);
    EXPECT_EQ(g_i_stat, 0x4u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u);
    psx_write_half(0x1F801070u, 0xFFFB);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
}

TEST_F(InterruptsTest, DeliveryEntersTheHandlerAsTheCpuWould) {
    raise_vblank();
    psx_check_interrupts_at(&ctx, RESUME);
    ASSERT_EQ(g_seen.ran, 1);
    EXPECT_EQ(g_seen.sr, 0x404u);  // mode stack pushed: IEc = KUc = 0
    EXPECT_EQ(g_seen.cause & 0x7Cu, 0u);
    EXPECT_EQ(g_seen.cause & 0x400u, 0x400u);
    EXPECT_EQ(g_seen.epc, RESUME);
    EXPECT_EQ(g_seen.k0, 0x80001000u);  // the vector's lui/addiu pair, evaluated in place
    // Returned to its own EPC: every register is written back (no thread known).
    EXPECT_EQ(ctx.gpr[2], 0x1002u);
    EXPECT_EQ(ctx.gpr[26], 0x101Au);
    EXPECT_EQ(ctx.hi, 0x55u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_i_stat, 0u);
}

TEST_F(InterruptsTest, DeliveryIsRecordedAndCountedBySource) {
    psx_host_write_word(PSX_IRQCTX_GAME_WORD, 0xABCD1234u);
    const u64 seq = g_irqctx_seq, exits = g_exc_exits_total;
    u64 before[PSX_EXC_SOURCES];
    std::copy(g_exc_src_deliveries, g_exc_src_deliveries + PSX_EXC_SOURCES, before);
    psx_write_word(0x1F801074u, 0x5);
    psx_irq_raise(0, 0);
    psx_irq_raise(2, 0);
    psx_check_interrupts_at(&ctx, RESUME);
    ASSERT_EQ(g_seen.ran, 1);
    ASSERT_EQ(g_irqctx_seq, seq + 1);
    const PsxIrqCtxRecord &r = g_irqctx_ring[seq % PSX_IRQCTX_ENTRIES];
    EXPECT_EQ(r.seq, seq);
    EXPECT_EQ(r.istat, 0x5u);
    EXPECT_EQ(r.imask, 0x5u);
    EXPECT_EQ(r.sr, 0x401u);
    EXPECT_EQ(r.vblank, 1u);
    EXPECT_EQ(r.d44, 0xABCD1234u);
    EXPECT_EQ(r.take_pc, RESUME);
    EXPECT_EQ(r.real_epc, RESUME);
    EXPECT_EQ(r.exit_pc, RESUME);
    EXPECT_EQ(r.entry_sp, 0x101Du);
    EXPECT_EQ(r.v0_exit, 0xDEAD0002u);
    EXPECT_EQ(r.v0_saved, 0x1002u);
    EXPECT_EQ(r.ra_saved, 0x101Fu);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_GE(r.exit_cycle, r.cycle);
    EXPECT_EQ(g_exc_exits_total, exits + 1);
    for (u32 i = 0; i < PSX_EXC_SOURCES; ++i)
        EXPECT_EQ(g_exc_src_deliveries[i], before[i] + (i == 0 || i == 2 ? 1 : 0)) << i;

    // A software interrupt, with no hardware source, counts as sw.
    psx_advance_cycles(200);
    ctx.cop0[PSX_COP0_SR] |= 0x100u;
    ctx.cop0[PSX_COP0_CAUSE] |= 0x100u;
    psx_check_interrupts_at(&ctx, RESUME);
    ASSERT_EQ(g_seen.ran, 2);
    EXPECT_EQ(g_exc_src_deliveries[11], before[11] + 1);
    EXPECT_EQ(g_exc_src_deliveries[0], before[0] + 1);
}

TEST_F(InterruptsTest, NestedDeliveryRefusedWhileAnEscapeIsPendingIsCounted) {
    const u64 rfepend = g_nestgate_rfepend;
    u64 total_checks = 0, entries = 0, blocks = 0;
    psx_write_word(0x1F801074u, 0x3);
    g_nest_probe = true;
    raise_vblank();
    psx_check_interrupts_at(&ctx, RESUME);
    ASSERT_EQ(g_seen.ran, 1);
    EXPECT_EQ(g_nestgate_rfepend, rfepend + 1);
    int in_exception = 1;
    psx_get_freeze_diag(&total_checks, nullptr, &in_exception, nullptr, &entries, &blocks);
    EXPECT_EQ(in_exception, 0);
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(total_checks, psx_interrupt_total_checks());
}

TEST_F(InterruptsTest, BootVectorsUseTheRomHandlerWithoutReadingTheRamVector) {
    ctx.cop0[PSX_COP0_SR] = 0x00400401u;
    raise_vblank();
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(g_seen.bev_ran, 1);
    EXPECT_EQ(g_seen.k0, 0x101Au);
}

TEST_F(InterruptsTest, NoUsableResumeAddressEntersWithTheSentinel) {
    psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0xFFFFFFFFu);
    g_rfe = false;
    raise_vblank();
    psx_check_interrupts(&ctx);
    ASSERT_EQ(g_seen.ran, 1);
    EXPECT_EQ(g_seen.epc, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(psx_read_word(PSX_EXCEPTION_SENTINEL), 0u);
    EXPECT_EQ(ctx.gpr[2], 0x1002u);
}

TEST_F(InterruptsTest, UnacknowledgedInterruptIsHeldOffForTheStormWindow) {
    g_ack = false;
    raise_vblank();
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(deliveries(), 1u);
    psx_check_interrupts_at(&ctx, RESUME);
    psx_advance_cycles(8000);
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(deliveries(), 1u);
    psx_advance_cycles(200);
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(deliveries(), 2u);
}

TEST_F(InterruptsTest, DisabledOrMaskedInterruptsWait) {
    const struct {
        u32 sr;
        u32 mask;
    } cases[] = {{0x400, 1}, {0x001, 1}, {0x401, 0}};
    for (const auto &c : cases) {
        SetUp();
        ctx.cop0[PSX_COP0_SR] = c.sr;
        psx_write_word(0x1F801074u, c.mask);
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&ctx, RESUME);
        EXPECT_EQ(g_seen.ran, 0) << c.sr << "/" << c.mask;
        EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);
    }
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_write_word(0x1F801074u, 1);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
}

TEST_F(InterruptsTest, SameThreadRfeToItsOwnEpcKeepsTheHandlersK0) {
    psx_host_write_word(0x80000108u, 0x80000200u);  // process control block
    psx_host_write_word(0x80000200u, 0x80000300u);  // current TCB
    raise_vblank();
    psx_check_interrupts_at(&ctx, RESUME);
    ASSERT_EQ(g_seen.ran, 1);
    EXPECT_EQ(ctx.gpr[26], 0xDEAD001Au);
    EXPECT_EQ(ctx.gpr[2], 0x1002u);
    EXPECT_EQ(ctx.hi, 0x55u);
}

using InterruptsDeathTest = InterruptsTest;

TEST_F(InterruptsDeathTest, PolicyTwoRestoresK0Too) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_SAME_THREAD_RESTORE", "2", 1);
            psx_host_write_word(0x80000108u, 0x80000200u);
            psx_host_write_word(0x80000200u, 0x80000300u);
            raise_vblank();
            psx_check_interrupts_at(&ctx, RESUME);
            std::exit(g_seen.ran == 1 && ctx.gpr[26] == 0x101Au ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

int g_memcard_active = 0;
u32 g_sio_seq = 0;
int g_vblank_ticks = 0;

TEST_F(InterruptsTest, MemoryCardTransfersHoldVblankBack) {
    PsxDevicePorts ports{};
    ports.sio_memcard_active = [] { return g_memcard_active; };
    ports.sio_progress_seq = [] { return g_sio_seq; };
    ports.gpu_vblank_tick = [] { ++g_vblank_ticks; };
    psx_set_device_ports(&ports);
    g_memcard_active = 1;
    g_sio_seq = 0;
    g_vblank_ticks = 0;
    interrupts_init();
    const u32 frame = g_psx_vblank_cycles;
    for (int f = 1; f <= 3; ++f) {  // the transfer keeps progressing
        psx_cycle_count += frame;
        ++g_sio_seq;
        interrupts_advance_cycles(frame);
    }
    EXPECT_EQ(g_vblank_ticks, 0);
    for (int f = 4; f < 13; ++f) {  // stalled, but not yet for 10 frames
        psx_cycle_count += frame;
        interrupts_advance_cycles(frame);
    }
    EXPECT_EQ(g_vblank_ticks, 0);
    psx_cycle_count += frame;
    interrupts_advance_cycles(frame);
    EXPECT_EQ(g_vblank_ticks, 13);  // every elapsed frame, in turn
    EXPECT_EQ(g_i_stat & 1u, 1u);
    g_memcard_active = 0;
    psx_set_device_ports(nullptr);
}

TEST_F(InterruptsTest, VblankFollowsTheCycleModel) {
    PsxTimedDevices devices{};
    interrupts_fill_timed_devices(&devices);
    psx_cycles_set_devices(&devices);
    PsxDevicePorts ports{};
    ports.gpu_vblank_tick = [] { ++g_vblank_ticks; };
    psx_set_device_ports(&ports);
    g_vblank_ticks = 0;
    interrupts_init();
    psx_cycles_compute_deadline();
    const u32 frame = g_psx_vblank_cycles;
    psx_advance_cycles(frame - 1);
    EXPECT_EQ(g_vblank_ticks, 0);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
    psx_advance_cycles(1);
    EXPECT_EQ(g_vblank_ticks, 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    psx_advance_cycles(3 * frame + 5);
    EXPECT_EQ(g_vblank_ticks, 4);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    psx_cycles_set_devices(nullptr);
    psx_set_device_ports(nullptr);
}

TEST_F(InterruptsDeathTest, SpuSampleEventSwitch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [](const char *value) {
        setenv("PSX_SPU_SAMPLE_EVENTS", value, 1);
        PsxDevicePorts ports{};
        ports.spu_control = [] { return 0x40u; };
        psx_set_device_ports(&ports);
        psx_set_midframe_audio_pump([] {});
        return psx_spu_sample_event_cycles_to_next();
    };
    EXPECT_EXIT(std::exit(run("0") == PSX_NO_EVENT ? 0 : 1), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(run("00") == 768 ? 0 : 1), testing::ExitedWithCode(0), "");
}

PsxInterruptDeliveryDiag delivery_diag() {
    PsxInterruptDeliveryDiag d{};
    psx_interrupt_delivery_diag(&d);
    return d;
}

// Each outcome of the delivery question counts once, whoever asks it.
TEST_F(InterruptsTest, EveryOutcomeOfTheDeliveryQuestionCounts) {
    struct Case {
        const char *name;
        u32 sr, mask;
        bool cooldown;
        int answer;
        u64 PsxInterruptDeliveryDiag::*counter;
    };
    const Case cases[] = {
        {"nothing pending", 0x401, 0, false, 0, &PsxInterruptDeliveryDiag::skip_none},
        {"interrupts off", 0x400, 1, false, 0, &PsxInterruptDeliveryDiag::skip_sr},
        {"in the cooldown", 0x401, 1, true, 0, &PsxInterruptDeliveryDiag::skip_cooldown},
        {"deliver", 0x401, 1, false, 1, &PsxInterruptDeliveryDiag::need_delivery},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.cooldown) {
            g_ack = false;
            raise_vblank();
            psx_check_interrupts_at(&ctx, RESUME);
        }
        ctx.cop0[PSX_COP0_SR] = c.sr;
        psx_write_word(0x1F801074u, c.mask);
        psx_irq_raise(0, 0);
        const PsxInterruptDeliveryDiag before = delivery_diag();
        EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), c.answer) << c.name;
        PsxInterruptDeliveryDiag expected = before;
        ++(expected.*c.counter);
        const PsxInterruptDeliveryDiag after = delivery_diag();
        EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0) << c.name;
    }
}

// The safe point's own decisions count in the same figures, and go into the
// device event ring: a delivery with its sources, a refusal once per change
// of its kind, and each change of I_STAT the evaluation sees.
TEST_F(InterruptsTest, TheSafePointsDecisionsCountAndReachTheEventRing) {
    g_ack = false;
    std::vector<RecordedEvent> &events = record_device_events();
    raise_vblank();
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(delivery_diag().need_delivery, 1u);
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{4, 0, 1}, {1, 0, 1}})) << "the change seen, then the delivery";
    events.clear();
    for (int i = 0; i < 3; ++i) psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(delivery_diag().skip_cooldown, 3u);
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{2, 2, 1}})) << "one record for three refusals of one kind";
    events.clear();
    psx_advance_cycles(9000);
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(delivery_diag().need_delivery, 2u);
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{1, 0, 1}}));
}

// Each way through the safe point counts once in its own figure: a tool
// tells a check that found nothing pending from one that never ran.
TEST_F(InterruptsTest, EveryWayThroughTheSafePointCounts) {
    using Diag = PsxInterruptCheckPathDiag;
    struct Case {
        const char *name;
        u32 sr, cause_soft;
        bool pending, frozen;
        std::vector<u64 Diag::*> moved;
    };
    const Case cases[] = {
        {"nothing pending", 0x401, 0, false, false, {&Diag::entry, &Diag::fast_none}},
        {"pending, interrupts off", 0x400, 0, true, false, {&Diag::entry, &Diag::fast_sr}},
        {"pending and enabled", 0x401, 0, true, false, {&Diag::entry, &Diag::quick, &Diag::deliveries}},
        {"a software interrupt", 0x501, 0x100, false, false, {&Diag::entry, &Diag::eval, &Diag::deliveries}},
        {"guest time frozen", 0x401, 0, true, true, {}},
    };
    for (const Case &c : cases) {
        SetUp();
        ctx.cop0[PSX_COP0_SR] = c.sr;
        ctx.cop0[PSX_COP0_CAUSE] |= c.cause_soft;
        if (c.pending) raise_vblank();
        Diag before{}, after{};
        psx_interrupt_check_path_diag(&before);
        g_psx_guest_time_frozen = c.frozen ? 1 : 0;
        psx_check_interrupts_at(&ctx, RESUME);
        g_psx_guest_time_frozen = 0;
        psx_interrupt_check_path_diag(&after);
        Diag expected = before;
        for (u64 Diag::*field : c.moved) ++(expected.*field);
        EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0) << c.name;
    }
    interrupts_init();
    Diag cleared{};
    psx_interrupt_check_path_diag(&cleared);
    EXPECT_EQ(cleared.entry + cleared.fast_none + cleared.deliveries, 0u) << "a session starts from 0";
}

// The read-back of what the comparison hash covers.
TEST_F(InterruptsTest, TheComparisonDumpReadsWhatTheHashCovers) {
    psx_advance_cycles(1234);
    u32 since = 0;
    int in_exception = -1;
    interrupts_cosim_dump(&since, &in_exception);
    EXPECT_EQ(since, interrupts_get_cycles_since_vblank());
    EXPECT_EQ(in_exception, 0);
    interrupts_cosim_dump(nullptr, nullptr);
}

TEST_F(InterruptsTest, EscapeWithoutAnExceptionIsFatal) {
    EXPECT_EXIT(psx_exception_longjmp(), testing::ExitedWithCode(1), "no exception entry to return to");
    EXPECT_EQ(psx_restore_state_escape(), 0);
}

}  // namespace

}  // namespace interrupts_test
