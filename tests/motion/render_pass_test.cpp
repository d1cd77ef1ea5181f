// Render transactions on a whole machine: guest spans from the guest program
// render_pass_span run by psx_dispatch_call inside a transaction, against a
// renderer fake that records its calls; the savestate container shows what
// the restore gave back.
#include "render_pass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dirty_ram_dispatch.h"
#include "gte.h"
#include "fresh_process.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "render_pass_plan.h"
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
};
FakeRenderer g_fake;

const RenderPassRenderer kFakeTable = {
    [] { return g_fake.unavailable; },
    [] { return g_fake.unavailable; },
    [] { return g_fake.unavailable; },
    [] { return g_fake.unavailable; },
    [](int, int, int, int, int reuse, int, int) {
        g_fake.calls.push_back("pass_begin");
        g_fake.last_reuse = reuse;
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
        return 1;
    },
    [] { return g_fake.leaks += g_fake.leaks_per_pass; },
    [] { return 1; },
    [](u64) {},
    [] {},
    [](PassBeginDiag *out) { *out = {"fake_refused", 2}; },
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

void backend_dispatch(CPUState *c, u32 address) { psx_dispatch_impl(c, address, 0); }
void backend_dispatch_call(CPUState *c, u32 address, u32 stop) { psx_dispatch_impl(c, address, stop); }
PsxBiosImage g_image{};
PsxBiosBackend g_backend{&g_image, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0, 0, "TEST"};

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
        state_machine_reset();
        g_image.size = PSX_BIOS_BYTES;
        g_image.image_id = "TEST";
        ASSERT_EQ(psx_bios_activate(&g_backend), 1);
        dirty_ram_dispatch_reset_for_boot();
        dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
        g_psx_hooks.render_pass_store_to = render_pass_store_to;
        g_psx_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
        load_program(VX_GUEST_RENDER_PASS_SPAN_BIN);
        g_state_cpu.gpr[29] = 0x801FEF00u;
        g_state_cpu.cop0[12] |= 0x40000000u;  // COP2 usable
        g_fake = FakeRenderer{};
        g_host = HostFlags{};
        render_pass_set_renderer(&kFakeTable);
        render_pass_set_host_sources(&kHostSources);
        render_pass_reset_session();
#endif
    }
    void TearDown() override {
        render_pass_set_renderer(nullptr);
        render_pass_set_host_sources(nullptr);
        psx_bios_activate(psx_bios_bundled());
        dirty_ram_dispatch_reset_for_boot();
        psx_set_core_hooks(nullptr);
    }
    static void load_program(const char *path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(image.empty()) << path;
        std::memcpy(memory_get_ram_ptr() + 0x10000u, image.data(), image.size());
        static const char kMagic[] = "RPSPAN!!";
        const auto at = std::search(image.begin(), image.end(), kMagic, kMagic + 8);
        ASSERT_NE(at, image.end()) << "no span table in " << path;
        std::memcpy(g_spans, &*(at + 8), sizeof g_spans);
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

}  // namespace render_pass_test
