// Render transactions on a whole machine: guest spans from the guest program
// render_pass_span run by psx_dispatch_call inside a transaction, against a
// renderer fake that records its calls; the savestate container shows what
// the restore gave back.
#include "render_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dirty_ram_dispatch.h"
#include "dma.h"
#include "gte.h"
#include "gte_projection.h"
#include "host_time.h"
#include "frame_trace.h"
#include "fresh_process.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "render_pass_plan.h"
#include "render_pass_span_machine.h"
#include "state_test_util.h"

namespace render_pass_test {

constexpr u32 kStop = 0x80100F00u;
constexpr u32 kSpanRam = 0x80100000u;
enum Span { kWriter, kCdStatus, kIrqStatus, kEndless, kSpans };

struct FakeRenderer {
    std::vector<std::string> calls;
    int unavailable = 0;
    int begin_ok = 1;
    int last_reuse = -1;
    int last_phase = -1, last_ok = -1;
    u64 leaks = 0;
    u64 leaks_per_pass = 0;
    int last_open_generation = -1;
    // Plans, the stereo stage and a clock in milliseconds the draws may move.
    int plan_result = 2;
    u32 plan_candidates = 3;
    int stereo_end_ok = 1;
    int publish_ok = 1;
    u64 published_id = 0, published_cycle = 0;
    s32 published_views[6] = {};
    int readback_ok = 1;
    int flip = -1;
    int presentation = -1;
    u64 ticks = 0;
};
FakeRenderer g_fake;

const RenderPassRenderer kFakeTable = {
    [] { return g_fake.unavailable; },
    [] { return g_fake.unavailable; },
    [] { return g_fake.unavailable; },
    [] { return g_fake.unavailable; },
    [](int, int, int, int, int reuse, int open_generation, int) {
        g_fake.calls.push_back("pass_begin");
        g_fake.last_reuse = reuse;
        g_fake.last_open_generation = open_generation;
        return g_fake.begin_ok;
    },
    [](int phase, int ok) {
        g_fake.calls.push_back("pass_end");
        g_fake.last_phase = phase;
        g_fake.last_ok = ok;
    },
    [](int, int, int, int) {
        g_fake.calls.push_back("local_view_begin");
        return g_fake.begin_ok;
    },
    [](int ok) {
        g_fake.calls.push_back("local_view_end");
        g_fake.last_ok = ok;
        return 1;
    },
    [](int, int, int, int, int, int reuse) {
        g_fake.calls.push_back("stereo_begin");
        g_fake.last_reuse = reuse;
        return g_fake.begin_ok;
    },
    [](int, int, int, int, int, int reuse) {
        g_fake.calls.push_back("local_pair_begin");
        g_fake.last_reuse = reuse;
        return g_fake.begin_ok;
    },
    [](int, int ok) {
        g_fake.calls.push_back("stereo_end");
        g_fake.last_ok = ok;
        return ok ? g_fake.stereo_end_ok : 1;
    },
    [] { return g_fake.leaks += g_fake.leaks_per_pass; },
    [] { return 1; },
    [](u64) {},
    [] {},
    [](PassBeginDiag *out) {
        *out = PassBeginDiag{};
        out->reason = "fake_refused";
        out->code = 2;
    },
    [] { return g_fake.ticks; },
    [] { return u64(1000); },
    [](int, int, s32 *phases, int capacity, u32 *candidates) {
        for (int i = 0; i < g_fake.plan_result && i < capacity; ++i) phases[i] = 20000 * (i + 1);
        *candidates = g_fake.plan_candidates;
        return g_fake.plan_result;
    },
    [](int flag) {
        g_fake.flip = flag;
        return 1;
    },
    [] { g_fake.calls.push_back("stage_reset"); },
    [](u64 id, u64 cycle, const s32 *views) {
        g_fake.calls.push_back("publish");
        g_fake.published_id = id;
        g_fake.published_cycle = cycle;
        std::memcpy(g_fake.published_views, views, sizeof g_fake.published_views);
        return g_fake.publish_ok;
    },
    [](int w, int h, u8 *rgba) {
        g_fake.calls.push_back("readback");
        std::memset(rgba, 0xAB, std::size_t(w) * h * 8);
        return g_fake.readback_ok;
    },
    [](int mode) {
        g_fake.presentation = mode;
        return 1;
    },
    [](int on) {
        g_fake.presentation = on ? 2 : 0;
        return 1;
    },
    [] { g_fake.calls.push_back("stereo_reset"); },
    nullptr,
    nullptr,
    nullptr,
};

struct HostFlags {
    int netplay = 0, resimulating = 0, fast_forward = 0, rewind = 0;
};
HostFlags g_host;
const RenderPassHostSources kHostSources = {
    [] { return g_host.netplay; }, [] { return g_host.resimulating; }, nullptr, [] { return g_host.rewind; },
    [] { return g_host.fast_forward; }, nullptr,
};

u32 g_spans[kSpans] = {};

// Calls the span named by user and keeps what it returned in v0.
int run_span(CPUState *ctx, void *user, int) {
    ctx->gpr[31] = kStop;
    psx_dispatch_call(ctx, *static_cast<const u32 *>(user), kStop);
    return ctx->gpr[2] != 0;
}

class RenderPassTest : public testing::Test {
protected:
    void SetUp() override {
#ifndef VX_GUEST_RENDER_PASS_SPAN_BIN
        GTEST_SKIP() << "guest programs are not built";
#else
        render_pass_span_machine::set_up(VX_GUEST_RENDER_PASS_SPAN_BIN, g_spans, kSpans);
        if (HasFatalFailure()) return;
        g_fake = FakeRenderer{};
        g_host = HostFlags{};
        render_pass_set_renderer(&kFakeTable);
        render_pass_set_host_sources(&kHostSources);
        render_pass_reset_session();
        g_fake.calls.clear();
#endif
    }
    void TearDown() override {
        render_pass_set_renderer(nullptr);
        render_pass_set_host_sources(nullptr);
        render_pass_span_machine::tear_down();
    }
    int pass(Span span, int kind = RENDER_PASS_KIND_MONO, s32 alpha = 32768) {
        const VAVEreRenderPass request{16, alpha, 0, 0, 320, 240};
        return render_transaction(&g_state_cpu, &request, run_span, &g_spans[span], kind);
    }
    static RenderPassStats stats() {
        RenderPassStats out{};
        render_pass_get_stats(&out);
        return out;
    }
};

u32 ram_word(u32 address) {
    u32 value;
    std::memcpy(&value, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return value;
}

// The draw saw its own stores; after the restore the container is as before.
int writer_checks(CPUState *ctx, void *user, int alpha) {
    const int drawn = run_span(ctx, user, alpha);
    EXPECT_EQ(ram_word(kSpanRam), 0x12345678u);
    u32 scratch;
    std::memcpy(&scratch, memory_get_scratchpad_ptr() + 0x3FC, 4);
    EXPECT_EQ(scratch, 0x12345678u);
    EXPECT_EQ(ctx->cop2_data[9] & 0xFFFFu, 0x5678u);
    EXPECT_EQ(g_i_mask, 0x7FFu);
    return drawn;
}

TEST_F(RenderPassTest, ExactRestoreAfterADrawThatWroteTheMachine) {
    psx_advance_cycles(12345);
    const Bytes before = state_raw_capture();
    ASSERT_FALSE(before.empty());
    const u64 cycle = psx_get_cycle_count();
    const int store_depth = g_host_store_depth, dispatch_depth = g_psx_dispatch_depth, exec_phase = g_exec_phase;
    const VAVEreRenderPass request{16, 40000, 0, 0, 320, 240};
    ASSERT_EQ(render_transaction(&g_state_cpu, &request, writer_checks, &g_spans[kWriter], RENDER_PASS_KIND_MONO), 1);
    EXPECT_EQ(state_raw_capture(), before) << "the savestate after the pass differs";
    EXPECT_EQ(psx_get_cycle_count(), cycle);
    EXPECT_EQ(g_host_store_depth, store_depth);
    EXPECT_EQ(g_psx_dispatch_depth, dispatch_depth);
    EXPECT_EQ(g_exec_phase, exec_phase);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(s.dropped[RENDER_PASS_STORE_TIMER], 1u) << "the root-counter store is refused";
    EXPECT_GT(s.guest_cycles_last, 0u);
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"pass_begin", "pass_end"}));
    EXPECT_EQ(g_fake.last_phase, 40000);
    EXPECT_EQ(g_fake.last_ok, 1);
}

TEST_F(RenderPassTest, PairEyesRestoreExactlyAlsoWhenTheSecondReusesTheFirstsCheckpoint) {
    const Bytes before = state_raw_capture();
    EXPECT_EQ(pass(kWriter, 0, 2), 1);
    EXPECT_EQ(pass(kWriter, 1, 2), 1);
    EXPECT_EQ(state_raw_capture(), before);
    // The guest runs on between two eyes: the second checkpoints afresh.
    psx_advance_cycles(100);
    memory_get_ram_ptr()[0x1000] ^= 0x5A;
    const Bytes moved = state_raw_capture();
    EXPECT_EQ(pass(kWriter, 3, 2), 1);
    EXPECT_EQ(state_raw_capture(), moved);
    EXPECT_EQ(stats().passes, 3u);
}

TEST_F(RenderPassTest, StatusPrecedence) {
    struct Case {
        const char *name;
        HostFlags host;
        int renderer_code, frozen, type, want;
    };
    const Case cases[] = {
        {"local view without netplay", {}, 0, 0, 2, 4},
        {"local pair in netplay", {1, 0, 0, 0}, 0, 0, 3, 4},
        {"stereo in netplay not allowed", {1, 0, 0, 0}, 0, 0, 1, 4},
        {"re-simulation", {0, 1, 1, 0}, 2, 1, 0, 4},
        {"rewind browser over fast-forward", {0, 0, 1, 1}, 2, 1, 0, 4},
        {"fast-forward over the renderer", {0, 0, 1, 0}, 2, 1, 0, 5},
        {"the renderer's code over busy", {}, 2, 1, 0, 2},
        {"renderer not ready", {}, 6, 0, 0, 6},
        {"guest time frozen", {}, 0, 1, 0, 6},
        {"free", {}, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        g_host = c.host;
        g_fake.unavailable = c.renderer_code;
        g_psx_guest_time_frozen = c.frozen;
        EXPECT_EQ(transaction_status(c.type), c.want) << c.name;
    }
    g_psx_guest_time_frozen = 0;
    g_host = {};
    g_fake.unavailable = 0;
    render_pass_set_renderer(nullptr);
    EXPECT_EQ(transaction_status(0), 1) << "no renderer registered";
}

int nested(CPUState *ctx, void *, int) {
    const VAVEreRenderPass request{16, 1000, 0, 0, 8, 8};
    EXPECT_EQ(render_transaction(ctx, &request, nested, nullptr, RENDER_PASS_KIND_MONO), 0);
    RenderPassStats s{};
    render_pass_get_stats(&s);
    EXPECT_STREQ(s.last_failure.reason, "status");
    EXPECT_EQ(s.last_failure.status, 6);
    return 1;
}

TEST_F(RenderPassTest, ATransactionInsideADrawIsBusyAndBadArgumentsChangeNothing) {
    const VAVEreRenderPass ok{16, 1000, 0, 0, 8, 8};
    EXPECT_EQ(render_transaction(&g_state_cpu, &ok, nested, nullptr, RENDER_PASS_KIND_MONO), 1);
    g_fake.calls.clear();
    const VAVEreRenderPass bad[] = {
        {15, 1000, 0, 0, 8, 8}, {16, 1000, 0, 0, 0, 8}, {16, 1000, 0, 0, 8, 0}, {16, 0, 0, 0, 8, 8},
        {16, 65536, 0, 0, 8, 8},
    };
    const Bytes before = state_raw_capture();
    for (const VAVEreRenderPass &request : bad)
        EXPECT_EQ(render_transaction(&g_state_cpu, &request, run_span, &g_spans[kWriter], RENDER_PASS_KIND_MONO), 0);
    EXPECT_EQ(render_transaction(&g_state_cpu, &ok, nullptr, nullptr, RENDER_PASS_KIND_MONO), 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.argument_refused, 6u);
    EXPECT_STREQ(s.last_failure.reason, "arguments");
    EXPECT_TRUE(g_fake.calls.empty()) << "the renderer is never asked";
    EXPECT_EQ(state_raw_capture(), before);
}

TEST_F(RenderPassTest, TheCdRomReadAbortsAndTheInterruptStatusReadRunsOn) {
    const Bytes before = state_raw_capture();
    EXPECT_EQ(pass(kIrqStatus), 1);
    EXPECT_EQ(stats().device_reads, 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(kCdStatus), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s.last_device_read, 0x1F801800u);
    EXPECT_EQ(s.last_device_read_width, 1u);
    EXPECT_EQ(s.span_failures, 1u);
    EXPECT_NE(log.find("vexilcast: render pass device read=0x1F801800"), std::string::npos) << log;
    EXPECT_NE(log.find("(read from an uncheckpointed device)"), std::string::npos) << log;
    EXPECT_EQ(g_fake.last_ok, 0);
    EXPECT_EQ(state_raw_capture(), before) << "the abort restored the machine";
    EXPECT_EQ(g_psx_render_pass_active, 0);
}

// Writes the machine, then unwinds as a guest-thread switch out of the span would.
int escapes(CPUState *ctx, void *user, int alpha) {
    run_span(ctx, user, alpha);
    throw 7;
}

TEST_F(RenderPassTest, AnythingUnwindingOutOfTheSpanIsRolledBack) {
    const Bytes before = state_raw_capture();
    const VAVEreRenderPass request{16, 100, 0, 0, 64, 64};
    EXPECT_EQ(render_transaction(&g_state_cpu, &request, escapes, &g_spans[kWriter], RENDER_PASS_KIND_MONO), 0);
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(stats().span_failures, 1u);
    EXPECT_EQ(transaction_status(0), 0) << "the next pass may run";
}

TEST_F(RenderPassTest, TheEndlessLoopIsCutAtTheWatchdog) {
    const Bytes before = state_raw_capture();
    const u64 cycle = psx_get_cycle_count();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(kEndless), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_GE(s.guest_cycles_last, 8000000u);
    EXPECT_LT(s.guest_cycles_last, 8100000u);
    EXPECT_NE(log.find("vexilcast: render pass watchdog pc="), std::string::npos) << log;
    EXPECT_NE(log.find("(guest-cycle watchdog)"), std::string::npos) << log;
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(psx_get_cycle_count(), cycle);
    EXPECT_EQ(g_exec_phase, 0);
    EXPECT_EQ(g_dirty_interp_active, 0);
}

TEST_F(RenderPassTest, TheWatchdogVariableLowersTheLimitOnceOrIsIgnored) {
    struct Case {
        const char *value;
        u64 limit;
        const char *line;
    };
    const Case cases[] = {
        {"1000", 1000, "vexilcast: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)\n"},
        {"999", 8000000, "ignored (takes 1000..7999999 guest cycles)\n"},
        {"8000000", 8000000, "ignored (takes 1000..7999999 guest cycles)\n"},
    };
    for (const Case &c : cases) {
        run_in_fresh_process([&] {
            ::setenv("PSX_RENDER_PASS_WATCHDOG", c.value, 1);
            testing::internal::CaptureStderr();
            pass(kIrqStatus);  // reads the variable
            pass(kEndless);
            const std::string log = testing::internal::GetCapturedStderr();
            const RenderPassStats s = stats();
            EXPECT_GE(s.guest_cycles_last, c.limit) << c.value;
            EXPECT_LT(s.guest_cycles_last, c.limit + 100000) << c.value;
            const size_t first = log.find(c.line);
            EXPECT_NE(first, std::string::npos) << log;
            EXPECT_EQ(log.find(c.line, first + 1), std::string::npos) << "logged once: " << log;
        });
    }
}

TEST_F(RenderPassTest, EightRefusedVramWritesDisablePassesForTheSession) {
    g_fake.leaks_per_pass = 8;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pass(kIrqStatus), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(VRAM write outside the pass rect)"), std::string::npos) << log;
    EXPECT_NE(log.find("vexilcast: render passes disabled for this session after 8 faults\n"), std::string::npos)
        << log;
    const RenderPassStats s = stats();
    EXPECT_EQ(s.vram_leaks, 8u);
    EXPECT_EQ(s.disabled, 1);
    g_host.fast_forward = 1;
    for (int type = 0; type < 4; ++type) EXPECT_EQ(transaction_status(type), 3) << type;
    EXPECT_EQ(pass(kIrqStatus), 0);
    EXPECT_EQ(stats().last_failure.status, 3);
    render_pass_reset_session();
    g_host.fast_forward = 0;
    EXPECT_EQ(transaction_status(0), 0) << "a new session starts enabled";
}

// Leaves the host store depth raised, as a draw cut short inside a host store would.
int unbalanced(CPUState *ctx, void *user, int alpha) {
    ++g_host_store_depth;
    return run_span(ctx, user, alpha);
}

TEST_F(RenderPassTest, VerificationFindsUnbalancedNestingAndKeptLocalViewsDropReuse) {
    run_in_fresh_process([&] {
        ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        const VAVEreRenderPass request{16, 2, 0, 0, 64, 64};
        const int depth = g_host_store_depth;
        testing::internal::CaptureStderr();
        EXPECT_EQ(render_transaction(&g_state_cpu, &request, unbalanced, &g_spans[kIrqStatus], RENDER_PASS_KIND_MONO),
                  1);
        EXPECT_EQ(render_transaction(&g_state_cpu, &request, unbalanced, &g_spans[kIrqStatus], 0), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("vexilcast: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("(state "), std::string::npos) << "the restore itself is exact: " << log;
        EXPECT_EQ(g_host_store_depth, depth) << "the restore repaired the depth";
        RenderPassStats s{};
        render_pass_get_stats(&s);
        EXPECT_EQ(s.verify_mismatch, 2u);
        EXPECT_EQ(s.verify_checks, 2u);
        EXPECT_EQ(s.passes, 1u);

        // An eye right after a restore may reuse the renderer's backups, not after a kept local view.
        EXPECT_EQ(render_transaction(&g_state_cpu, &request, run_span, &g_spans[kIrqStatus], 0), 1);
        EXPECT_EQ(g_fake.last_reuse, 1);
        g_host.netplay = 1;
        EXPECT_EQ(render_transaction(&g_state_cpu, &request, run_span, &g_spans[kIrqStatus],
                                     RENDER_PASS_KIND_LOCAL_VIEW),
                  1);
        g_host.netplay = 0;
        EXPECT_EQ(render_transaction(&g_state_cpu, &request, run_span, &g_spans[kIrqStatus], 1), 1);
        EXPECT_EQ(g_fake.last_reuse, 0);
    });
}

TEST_F(RenderPassTest, StateHashSeesOneRamByteAndOneRegister) {
    const u64 base = state_hash(&g_state_cpu);
    EXPECT_EQ(state_hash(&g_state_cpu), base);
    memory_get_ram_ptr()[0x1FFFFF] ^= 1;
    const u64 ram_changed = state_hash(&g_state_cpu);
    memory_get_ram_ptr()[0x1FFFFF] ^= 1;
    g_state_cpu.gpr[7] ^= 0x100;
    const u64 register_changed = state_hash(&g_state_cpu);
    g_state_cpu.gpr[7] ^= 0x100;
    EXPECT_NE(ram_changed, base);
    EXPECT_NE(register_changed, base);
    EXPECT_NE(ram_changed, register_changed);
    EXPECT_EQ(state_hash(&g_state_cpu), base);
    g_state_cpu.pc ^= 4;
    EXPECT_EQ(state_hash(&g_state_cpu), base) << "the resume cell is left out";
    g_state_cpu.pc ^= 4;
    const u32 dpcr = dma_get_dpcr();
    dma_write(0x1F8010F0u, dpcr ^ 0x8u);
    EXPECT_NE(state_hash(&g_state_cpu), base) << "the DMA controller counts";
    dma_write(0x1F8010F0u, dpcr);
    // The process's first pass sets room aside for its DMA copy; the same
    // machine must still hash the same.
    EXPECT_EQ(pass(kWriter), 1);
    EXPECT_EQ(state_hash(&g_state_cpu), base);
}

// The real frame's projection, then the same projection inside a pass
// replayed at the halfway phase between the two recorded frames.
void set_projection(CPUState *cpu, s16 rt12, u32 trx) {
    cpu->cop2_ctrl[0] = 0x1000u | u32(u16(rt12)) << 16;
    cpu->cop2_ctrl[1] = u32(u16(s16(-rt12)));
    cpu->cop2_ctrl[2] = 0x1000u;
    cpu->cop2_ctrl[4] = 0x1000u;
    cpu->cop2_ctrl[5] = trx;
    cpu->cop2_ctrl[7] = 2000;
    cpu->cop2_ctrl[26] = 1000;
    cpu->cop2_data[0] = 0x00320064u;
    cpu->cop2_data[1] = 100;
    cpu->gpr[31] = 0x80011000u;
}

struct ReplayDraw {
    ProjectionHistory *history;
    u32 sxy;
    u32 ctrl5;
};

int replay_draw(CPUState *ctx, void *user, int alpha) {
    auto *draw = static_cast<ReplayDraw *>(user);
    psx_projection_replay_begin(draw->history, u32(alpha));
    gte_execute(ctx, 0x00080001u);
    draw->sxy = ctx->cop2_data[14];
    draw->ctrl5 = ctx->cop2_ctrl[5];
    psx_projection_replay_end(draw->history);
    return 1;
}

TEST_F(RenderPassTest, ProjectionReplayInsideAPassDrawsTheBlendedMatrixAndLeavesTheMachineExact) {
    ProjectionHistory *history = psx_projection_create(16);
    ASSERT_NE(history, nullptr);
    for (u32 trx : {0u, 40u}) {
        psx_projection_capture_begin(history);
        set_projection(&g_state_cpu, 0, trx);
        gte_execute(&g_state_cpu, 0x00080001u);
        psx_projection_capture_end(history, 1, 100.0);
    }
    set_projection(&g_state_cpu, 0, 40);
    CPUState halfway = g_state_cpu;
    set_projection(&halfway, 0, 20);
    psx_hle_gte_execute(&halfway, 0x00080001u);
    const Bytes before = state_raw_capture();
    ReplayDraw draw{history, 0, 0};
    const VAVEreRenderPass request{16, 32768, 0, 0, 320, 240};
    ASSERT_EQ(render_transaction(&g_state_cpu, &request, replay_draw, &draw, RENDER_PASS_KIND_MONO), 1);
    EXPECT_EQ(draw.sxy, halfway.cop2_data[14]);
    EXPECT_EQ(draw.ctrl5, 40u) << "the translation register is back after the command";
    VAVEreProjectionStats stats{};
    psx_projection_stats(history, &stats);
    EXPECT_EQ(stats.replaced, 1u);
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    psx_projection_destroy(history);
}

TEST(RenderPassStats, ANullDestinationIsIgnored) { render_pass_get_stats(nullptr); }

// ---- The interface mods call: pairs, the capture pair, the view, plans ----

// What each eye of a pair runs: a span, the renderer time it takes, and
// whether it declines.
struct EyeJob {
    Span span[2] = {kWriter, kWriter};
    int decline_eye = -1;
    u64 ms = 0;
};

// Each eye moves the view by 16 pixels to the right and 8 up, as a stereo offset would.
int eye_draw(CPUState *ctx, void *user, int eye) {
    const EyeJob &job = *static_cast<const EyeJob *>(user);
    EXPECT_EQ(psx_mod_render_view_offset(16 * eye, -8 * eye, 0), 1);
    g_fake.ticks += job.ms;
    const int drawn = run_span(ctx, &g_spans[job.span[eye]], 0);
    return eye == job.decline_eye ? 0 : drawn;
}

RenderStereoStats stereo_stats() {
    RenderStereoStats out{};
    render_stereo_get_stats(&out);
    return out;
}

const VAVEreRenderPass kPair{16, 1, 0, 0, 320, 240};

TEST_F(RenderPassTest, PairsPublishBothEyesAndLeaveTheMachineAsItWas) {
    psx_advance_cycles(777);
    // The digest covers the DMA snapshot once a first checkpoint made its buffer.
    ASSERT_EQ(pass(kIrqStatus), 1);
    g_fake.calls.clear();
    const Bytes before = state_raw_capture();
    const u64 hash = state_hash(&g_state_cpu);
    const u64 cycle = psx_get_cycle_count();
    EyeJob job;
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, &job), 1);
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(state_hash(&g_state_cpu), hash);
    EXPECT_EQ(psx_get_cycle_count(), cycle);
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"stage_reset", "stereo_begin", "stereo_end", "stereo_begin",
                                                      "stereo_end", "publish"}));
    EXPECT_EQ(g_fake.published_id, 1u);
    EXPECT_EQ(g_fake.published_cycle, cycle);
    const s32 views[6] = {0, 0, 0, 16, -8, 0};
    EXPECT_EQ(std::memcmp(g_fake.published_views, views, sizeof views), 0);
    s32 view_after[3] = {1, 1, 1};
    gte_render_view_get(view_after);
    EXPECT_EQ(view_after[0], 0) << "the restore put the view offset back";
    EXPECT_EQ(view_after[1], 0);

    RenderStereoStats s = stereo_stats();
    EXPECT_EQ(s.attempts, 1u);
    EXPECT_EQ(s.pairs, 1u);
    EXPECT_EQ(s.last_pair_id, 1u);
    EXPECT_EQ(s.last_guest_cycle, cycle);
    EXPECT_EQ(s.eye_cycles[0], cycle);
    EXPECT_EQ(s.eye_cycles[1], cycle);
    EXPECT_EQ(s.checkpoint_saves, 2u) << "the first pass's and the left eye's";
    EXPECT_EQ(s.checkpoint_reuses, 1u) << "the second eye reuses the first's checkpoint";
    EXPECT_EQ(s.last_eye, -1);
    EXPECT_EQ(s.last_failure, nullptr);

    // A local pair runs the local-pair kinds and publishes the same way.
    g_fake.calls.clear();
    ASSERT_EQ(psx_mod_render_local_pair(&g_state_cpu, &kPair, eye_draw, &job), 1);
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"stage_reset", "local_pair_begin", "stereo_end",
                                                      "local_pair_begin", "stereo_end", "publish"}));
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(stereo_stats().pairs, 2u);
}

// A pair request the driver refuses before any eye: nothing reaches the renderer.
TEST_F(RenderPassTest, PairArgumentsAndStatusAreCheckedBeforeRendering) {
    EyeJob job;
    struct Case {
        const char *name;
        VAVEreRenderPass pass;
        bool null_ctx, null_draw;
        int renderer_code;
        const char *reason;
    };
    const Case cases[] = {
        {"period 0", {16, 0, 0, 0, 320, 240}, false, false, 0, "arguments"},
        {"period 9", {16, 9, 0, 0, 320, 240}, false, false, 0, "arguments"},
        {"x + w = 1025", {16, 1, 705, 0, 320, 240}, false, false, 0, "arguments"},
        {"y + h = 513", {16, 1, 0, 273, 320, 240}, false, false, 0, "arguments"},
        {"short record", {15, 1, 0, 0, 320, 240}, false, false, 0, "arguments"},
        {"no width", {16, 1, 0, 0, 0, 240}, false, false, 0, "arguments"},
        {"no context", kPair, true, false, 0, "arguments"},
        {"no eye draw", kPair, false, true, 0, "arguments"},
        {"renderer refuses", kPair, false, false, 2, "status"},
    };
    u64 refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fake.unavailable = c.renderer_code;
        EXPECT_EQ(psx_mod_render_stereo(c.null_ctx ? nullptr : &g_state_cpu, &c.pass, c.null_draw ? nullptr : eye_draw,
                                        &job),
                  0);
        const RenderStereoStats s = stereo_stats();
        EXPECT_EQ(s.refused, ++refused);
        EXPECT_STREQ(s.last_failure, c.reason);
        EXPECT_TRUE(g_fake.calls.empty());
    }
    g_fake.unavailable = 0;
    // x + w = 1024 is still inside VRAM.
    const VAVEreRenderPass edge{16, 8, 704, 272, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &edge, eye_draw, &job), 1);
}

int g_flush_calls = 0;

// Each pair reason caused by what the eyes or the machine really did.
TEST_F(RenderPassTest, FailedPairsNameTheirReasonAndKeepThePublishedPair) {
    EyeJob ok_job;
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, &ok_job), 1);
    struct Case {
        const char *name;
        EyeJob job;
        int stereo_end_ok, publish_ok, moving_flush;
        const char *reason;
        int failed_eye;
    };
    const Case cases[] = {
        {"the watchdog cuts the right eye", {{kWriter, kEndless}, -1, 0}, 1, 1, 0, "eye_abort", 1},
        {"the left eye declines", {{kWriter, kWriter}, 0, 0}, 1, 1, 0, "eye_refused_or_discarded", 0},
        {"the left eye reads the CD-ROM", {{kCdStatus, kWriter}, -1, 0}, 1, 1, 0, "eye_abort", 0},
        {"guest time moves between the eyes", {}, 1, 1, 1, "checkpoint_changed", 1},
        {"the capture fails", {}, 0, 1, 0, "eye_capture", 0},
        {"the renderer does not publish", {}, 1, 0, 0, "pair_publish", 1},
    };
    u64 failed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fake.stereo_end_ok = c.stereo_end_ok;
        g_fake.publish_ok = c.publish_ok;
        // A flush hook with cycles to hand over each time it is called moves guest time.
        g_flush_calls = 0;
        if (c.moving_flush) g_overlay_flush_pending_cycles = [] { psx_advance_cycles(u32(++g_flush_calls)); };
        const Bytes before = state_raw_capture();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, const_cast<EyeJob *>(&c.job)), 0);
        testing::internal::GetCapturedStderr();
        g_overlay_flush_pending_cycles = nullptr;
        if (!c.moving_flush) EXPECT_EQ(state_raw_capture(), before);
        const RenderStereoStats s = stereo_stats();
        EXPECT_EQ(s.failed, ++failed);
        EXPECT_STREQ(s.last_failed_reason, c.reason);
        EXPECT_EQ(s.last_failed_eye, c.failed_eye);
        EXPECT_EQ(s.last_failed_attempt, s.attempts);
        EXPECT_EQ(s.retained_pair_id, 1u) << "the first pair stays on show";
        EXPECT_EQ(s.pairs, 1u);
        EXPECT_EQ(g_fake.calls.back(), "stage_reset") << "the half-staged pair is dropped";
        g_fake.calls.clear();
    }
    g_fake.stereo_end_ok = g_fake.publish_ok = 1;
    EXPECT_EQ(stereo_stats().stale_frames, failed);
}

u64 g_clock_us = 0;
const PsxHostClock kStepClock = {[] { return g_clock_us; }, [] { return u64(1000000); }, [](u64 us) { g_clock_us += us; }};

TEST_F(RenderPassTest, SlowPairsShedAndTheEndOfTheStreakIsLoggedWithItsFigures) {
    psx_host_set_clock(&kStepClock);
    g_clock_us = 5000000;
    psx_mod_stereo_set_budget_ms(5.0);
    EyeJob slow;
    slow.ms = 10;  // 20 ms a pair against 5
    EyeJob fast;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, &slow), 1);
    int sheds = 0;
    for (int pair = 0; pair < 8; ++pair) {
        g_clock_us += 10000;
        sheds += psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, &slow) == 0;
    }
    const std::string during = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sheds, 8);
    RenderStereoStats s = stereo_stats();
    EXPECT_EQ(s.shed, 8u);
    EXPECT_EQ(s.shed_streak, 8u);
    EXPECT_EQ(s.shed_streak_max, 8u);
    EXPECT_EQ(s.shed_streak_ms, 70u);
    EXPECT_EQ(s.shedding, 1);
    EXPECT_EQ(s.budget_source, 1);
    EXPECT_DOUBLE_EQ(s.budget_ms, 5.0);
    EXPECT_EQ(s.pairs, 1u) << "a shed pair renders nothing";
    EXPECT_EQ(during.find("streak ended"), std::string::npos) << during;

    // The streak's limit forces a full pair; it fits, and the streak is over.
    testing::internal::CaptureStderr();
    g_clock_us += 10000;
    EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, &fast), 1);
    g_clock_us += 10000;
    EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, &fast), 1);
    const std::string after = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, "vexilcast: stereo shed streak ended after 8 skipped, 70 ms\n");
    s = stereo_stats();
    EXPECT_EQ(s.pairs, 3u);
    EXPECT_EQ(s.shedding, 0);
    EXPECT_EQ(s.stale_frames, 8u);
    psx_host_set_clock(nullptr);
}

TEST_F(RenderPassTest, PairBudgetsFromTheEnvironmentTheVrRuntimeOrTheFramePeriod) {
    struct Case {
        const char *env;
        double vr_budget;
        double budget;
        int source;
    };
    const Case cases[] = {
        {"0", 0, 13.333333, 0},     {"1000", 7, 7, 1},        {"12.5", 7, 12.5, 2},
        {nullptr, -5, 13.333333, 0}, {nullptr, 1000, 13.333333, 0}, {nullptr, 999.5, 999.5, 1},
    };
    for (const Case &c : cases) {
        run_in_fresh_process([&] {
            if (c.env) ::setenv("PSX_STEREO_SHED_BUDGET_MS", c.env, 1);
            else ::unsetenv("PSX_STEREO_SHED_BUDGET_MS");
            g_psx_vblank_cycles = 564480;
            psx_mod_stereo_set_budget_ms(c.vr_budget);
            EyeJob job;
            EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, eye_draw, &job), 1);
            const RenderStereoStats s = stereo_stats();
            EXPECT_NEAR(s.budget_ms, c.budget, 1e-5) << (c.env ? c.env : "unset") << " / " << c.vr_budget;
            EXPECT_EQ(s.budget_source, c.source) << (c.env ? c.env : "unset") << " / " << c.vr_budget;
        });
    }
}

// A mod's stage inside the left eye's draw, timed into the frame trace.
int staged_eye(CPUState *ctx, void *user, int eye) {
    psx_mod_frame_trace_stage_begin(12);
    const int drawn = eye_draw(ctx, user, eye);
    psx_mod_frame_trace_stage_end(12);
    return drawn;
}

TEST_F(RenderPassTest, TheFrameTraceRecordsEachPairWithItsEyesAndSheds) {
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    psx_mod_stereo_set_budget_ms(5.0);
    EyeJob slow;
    slow.ms = 10;
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, staged_eye, &slow), 1);
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, staged_eye, &slow), 0) << "shed";
    psx_mod_frame_trace_stage_begin(12);  // outside an eye: nothing
    PsxFrameTraceRecord records[4] = {};
    ASSERT_EQ(psx_frame_trace_read(records, 4), 2u);
    const PsxFrameTraceRecord &pair = records[0];
    EXPECT_EQ(pair.attempt, 1u);
    EXPECT_EQ(pair.pair_id, 1u);
    EXPECT_TRUE(pair.flags & PSX_FT_PUBLISHED);
    EXPECT_EQ(pair.stages_us[1], 20000u) << "the pair's time";
    EXPECT_EQ(pair.stages_us[3], 10000u) << "the left eye's span";
    EXPECT_EQ(pair.stages_us[7], 10000u) << "the right eye's span";
    EXPECT_EQ(pair.stages_us[12], 20000u) << "the mod's stage in both eyes";
    EXPECT_GT(pair.cycles_l, 0u);
    EXPECT_TRUE(pair.flags & PSX_FT_BASELINE_REUSED) << "the right eye reused the left's checkpoint";
    const PsxFrameTraceRecord &shed = records[1];
    EXPECT_EQ(shed.flags & (PSX_FT_SHED | PSX_FT_STALE), u32(PSX_FT_SHED | PSX_FT_STALE));
    EXPECT_EQ(shed.shed, 1u);
    psx_frame_trace_set_enabled(0);
}

// The capture pair's own draw, with the user pointer it was handed.
int capture_draw(CPUState *ctx, void *user, int alpha) {
    EXPECT_EQ(alpha, 0);
    static_cast<std::vector<int> *>(user)->push_back(1);
    return run_span(ctx, &g_spans[kWriter], alpha);
}

TEST_F(RenderPassTest, TheCapturePairNeedsRoomForBothEyesAndReturnsTheReadBack) {
    const VAVEreRenderPass request{16, 0, 0, 0, 64, 32};
    std::vector<int> left, right;
    std::vector<u8> rgba(64 * 32 * 8, 0);
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&g_state_cpu, &request, capture_draw, &left, &right, rgba.data(),
                                               u32(rgba.size() - 1)),
              0);
    EXPECT_TRUE(g_fake.calls.empty());
    const Bytes before = state_raw_capture();
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&g_state_cpu, &request, capture_draw, &left, &right, rgba.data(),
                                               u32(rgba.size())),
              1);
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(right.size(), 1u);
    EXPECT_EQ(rgba.front(), 0xAB);
    EXPECT_EQ(rgba.back(), 0xAB);
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"stage_reset", "stereo_begin", "stereo_end", "stereo_begin",
                                                      "stereo_end", "readback", "stage_reset"}));
    EXPECT_EQ(stereo_stats().checkpoint_reuses, 1u);
    g_fake.readback_ok = 0;
    EXPECT_EQ(psx_mod_render_capture_rgba_pair(&g_state_cpu, &request, capture_draw, &left, &right, rgba.data(),
                                               u32(rgba.size())),
              0);
}

VAVEreRenderView valid_view() {
    VAVEreRenderView v{};
    v.struct_size = sizeof v;
    v.rotation[0] = v.rotation[4] = v.rotation[8] = 4096;
    v.translation[0] = 100;
    v.rotation_d[0] = v.rotation_d[4] = v.rotation_d[8] = 1.0;
    return v;
}

struct ViewCase {
    const char *name;
    void (*change)(VAVEreRenderView &);
    int want;
};
const ViewCase kViewCases[] = {
    {"valid", [](VAVEreRenderView &) {}, 1},
    {"175 bytes", [](VAVEreRenderView &v) { v.struct_size = 175; }, 0},
    {"rotation 4097", [](VAVEreRenderView &v) { v.rotation[3] = 4097; }, 0},
    {"rotation -4096", [](VAVEreRenderView &v) { v.rotation[3] = -4096; }, 1},
    {"translation 65537", [](VAVEreRenderView &v) { v.translation[2] = 65537; }, 0},
    {"view mode 2", [](VAVEreRenderView &v) { v.view_mode = 2; }, 0},
    {"override without a scale", [](VAVEreRenderView &v) { v.view_mode = 1, v.scale_x = 0, v.scale_y = 1; }, 0},
    {"override", [](VAVEreRenderView &v) { v.view_mode = 1, v.scale_x = v.scale_y = 65536, v.view_h = 65535; }, 1},
    {"view_h 65536", [](VAVEreRenderView &v) { v.view_h = 65536; }, 0},
    {"projective 2", [](VAVEreRenderView &v) { v.projective = 2; }, 0},
    {"NaN, projective", [](VAVEreRenderView &v) { v.projective = 1, v.rotation_d[5] = std::nan(""); }, 0},
    {"NaN, not projective", [](VAVEreRenderView &v) { v.rotation_d[5] = std::nan(""); }, 1},
    {"rotation double 1.002", [](VAVEreRenderView &v) { v.projective = 1, v.rotation_d[1] = 1.002; }, 0},
    {"infinite translation", [](VAVEreRenderView &v) { v.projective = 1, v.translation_d[0] = INFINITY; }, 0},
    {"projective", [](VAVEreRenderView &v) { v.projective = 1, v.translation_d[0] = -65536.0; }, 1},
};

int view_checks(CPUState *, void *, int) {
    for (const ViewCase &c : kViewCases) {
        VAVEreRenderView v = valid_view();
        c.change(v);
        EXPECT_EQ(psx_mod_render_view(&v), c.want) << c.name;
    }
    EXPECT_EQ(psx_mod_render_view(nullptr), 0);
    return 1;
}

TEST_F(RenderPassTest, TheViewIsCheckedAndTakenOnlyDuringAPass) {
    const VAVEreRenderView v = valid_view();
    EXPECT_EQ(psx_mod_render_view(&v), 0) << "outside a pass";
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 0), 0) << "outside a pass";
    VAVEreRenderView pose_before{};
    gte_render_pose_get(&pose_before);
    const VAVEreRenderPass request{16, 30000, 0, 0, 64, 64};
    EXPECT_EQ(psx_mod_render_pass(&g_state_cpu, &request, view_checks, nullptr), 1);
    VAVEreRenderView pose_after{};
    gte_render_pose_get(&pose_after);
    EXPECT_EQ(std::memcmp(&pose_before, &pose_after, sizeof pose_after), 0) << "the pass put the pose back";
}

TEST_F(RenderPassTest, PlansOpenTheNextGenerationAndBadPlansLeaveNoneOpen) {
    s32 phases[8] = {};
    EXPECT_EQ(psx_mod_render_pass_plan(2, 1, phases, 8), 2);
    EXPECT_EQ(phases[0], 20000);
    EXPECT_EQ(phases[1], 40000);
    const VAVEreRenderPass request{16, 20000, 0, 0, 64, 64};
    EXPECT_EQ(psx_mod_render_pass(&g_state_cpu, &request, run_span, &g_spans[kIrqStatus]), 1);
    EXPECT_EQ(g_fake.last_open_generation, 1);
    EXPECT_EQ(psx_mod_render_pass(&g_state_cpu, &request, run_span, &g_spans[kIrqStatus]), 1);
    EXPECT_EQ(g_fake.last_open_generation, 0) << "the first pass took the open generation";
    RenderPassStats s = stats();
    EXPECT_EQ(s.plans, 1u);
    EXPECT_EQ(s.planned, 2u);
    EXPECT_EQ(s.wanted, 3u);

    struct Case {
        const char *name;
        u32 count, offset, capacity;
        bool null_phases;
    };
    const Case cases[] = {
        {"count 0", 0, 0, 8, false}, {"count 9", 9, 0, 8, false},   {"offset 9", 2, 9, 8, false},
        {"no room", 2, 0, 0, false}, {"no phases", 2, 0, 8, true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(psx_mod_render_pass_plan(2, 0, phases, 8), 2);
        EXPECT_EQ(psx_mod_render_pass_plan(c.count, c.offset, c.null_phases ? nullptr : phases, c.capacity), 0) << c.name;
        EXPECT_EQ(psx_mod_render_pass(&g_state_cpu, &request, run_span, &g_spans[kIrqStatus]), 1);
        EXPECT_EQ(g_fake.last_open_generation, 0) << c.name;
    }
    g_fake.plan_result = 0;
    EXPECT_EQ(psx_mod_render_pass_plan(2, 0, phases, 8), 0);
    EXPECT_EQ(stats().refused, 1u) << "candidates but no pass";
}

TEST_F(RenderPassTest, SettersAndLocalViewArgumentsAreChecked) {
    struct Case {
        const char *name;
        int (*call)();
        int want, fake_flip, fake_presentation;
    };
    const Case cases[] = {
        {"flip 2", [] { return psx_mod_set_render_pass_flip(2); }, 0, -1, -1},
        {"flip 1", [] { return psx_mod_set_render_pass_flip(1); }, 1, 1, -1},
        {"stereo presentation 2", [] { return psx_mod_set_stereo_presentation(2); }, 0, -1, -1},
        {"stereo presentation 1", [] { return psx_mod_set_stereo_presentation(1); }, 1, -1, 1},
        {"local-pair presentation", [] { return psx_mod_set_local_pair_presentation(5); }, 1, -1, 2},
    };
    for (const Case &c : cases) {
        g_fake.flip = g_fake.presentation = -1;
        EXPECT_EQ(c.call(), c.want) << c.name;
        EXPECT_EQ(g_fake.flip, c.fake_flip) << c.name;
        EXPECT_EQ(g_fake.presentation, c.fake_presentation) << c.name;
    }
    EXPECT_EQ(psx_mod_render_stereo_status(), 0);
    EXPECT_EQ(psx_mod_render_local_view_status(), 4) << "local views only in netplay";
    g_host.netplay = 1;
    EXPECT_EQ(psx_mod_set_render_pass_netplay(1), 1);
    const VAVEreRenderPass wide{16, 0, 705, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_local_view(&g_state_cpu, &wide, run_span, &g_spans[kIrqStatus]), 0);
    RenderPassStats s = stats();
    EXPECT_EQ(s.local_attempts, 1u);
    EXPECT_EQ(s.argument_refused, 1u);
    EXPECT_STREQ(s.last_failure.reason, "arguments");
    EXPECT_EQ(s.last_failure.status, 0);
    EXPECT_TRUE(g_fake.calls.empty());
    const VAVEreRenderPass fits{16, 0, 704, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_local_view(&g_state_cpu, &fits, run_span, &g_spans[kIrqStatus]), 1);
    s = stats();
    EXPECT_EQ(s.local_attempts, 2u);
    EXPECT_EQ(s.local_views, 1u);
    EXPECT_EQ(psx_mod_render_stereo_status(), 0) << "stereo allowed in netplay by the mod";
    g_host.netplay = 0;
}

// The interrupt-status span up to its return: five instructions that store the status word.
int status_span(CPUState *ctx, void *, int) {
    const u32 start = g_spans[kIrqStatus];
    EXPECT_EQ(psx_mod_run_guest_span(ctx, start, start + 20), 1);
    EXPECT_EQ(ram_word(kSpanRam + 0x100), g_i_stat);
    return 1;
}

TEST_F(RenderPassTest, GuestSpansRunOnlyInsideAPass) {
    EXPECT_EQ(psx_mod_run_guest_span(&g_state_cpu, g_spans[kIrqStatus], g_spans[kIrqStatus] + 20), 0);
    const u64 spans = stats().spans;
    g_i_stat = 0x5;
    const u32 word = ram_word(kSpanRam + 0x100);
    const VAVEreRenderPass request{16, 30000, 0, 0, 64, 64};
    EXPECT_EQ(psx_mod_render_pass(&g_state_cpu, &request, status_span, nullptr), 1);
    EXPECT_GT(stats().spans, spans);
    EXPECT_EQ(ram_word(kSpanRam + 0x100), word) << "the span's store was rolled back";
}

}  // namespace render_pass_test
