// The runtime side of the native library interface: the table a library
// gets, interrupt check-ins and their switches, the cycle charge, the flush
// protocol, bad entries, call units and a compiled library calling back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "gte.h"
#include "interp_test_util.h"
#include "memory.h"
#include "overlay_lib_fixture.h"
#include "overlay_loader.h"
#include "overlay_posix.h"
#include "pgxp.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_loads.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "session_boot.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace overlay_iface_test {

// Host-side tests call the loader's runtime wrappers directly and judge them by their counters and
// by global machine state. Most of them go through start_loader, which resets the machine and
// restarts the loader with chosen environment switches, and check_in turns one check-in into the
// name of the counter it moved. Environment, interrupt registers, call-unit depth and the flush
// pointer are shared by the whole process, so a test that changes them puts them back before it
// ends. The last test compiles a real library and compares its run with the same steps made
// directly.
constexpr const char *kEnv[] = {"PSX_OVERLAY_IRQ_SUPPRESS",   "PSX_OVERLAY_IRQ_RATELIMIT", "PSX_OVERLAY_IRQ_BUDGET",
                                "PSX_OVERLAY_IRQ_NO_CDROM",   "PSX_OVERLAY_IRQ_DEFER_CDROM",
                                "PSX_OVERLAY_IRQ_POST_PUMP",  "PSX_OVERLAY_UNIT_IRQ_DEFER"};

fs::path cache_root() {
    const fs::path root = vx_test_process_dir("vx_overlay_iface_") / "cache";
    fs::create_directories(root);
    return root;
}

// Only names listed in kEnv are removed. A switch used in a test's table but missing from that
// list would survive into the following cases, so add new switches there too.
void clear_env() {
    for (const char *name : kEnv) unsetenv(name);
}

// A loader started with exactly these switches on a blank machine; some are
// read at the first check-in, so they stay set until clear_env.
void start_loader(CPUState *ctx, const std::vector<std::pair<const char *, const char *>> &env) {
    // Clearing comes first so that a switch from the previous case cannot leak into this one, and
    // the new values are set before overlay_loader_init because it already acts on some of them:
    // the deferral message is there as soon as it returns.
    clear_env();
    for (const auto &[name, value] : env) setenv(name, value, 1);
    interp_reset_machine(ctx);
    overlay_loader_init(cache_root().c_str(), "GAME", 0);
}

// Which counter one check-in moved.
std::string check_in(CPUState *ctx) {
    // The two snapshots and the names array are tied together by position alone, so the order of
    // the six out-parameters has to match the order of the names.
    u64 before[6], after[6];
    overlay_loader_get_ci_skip_diag(&before[0], &before[1], &before[2], &before[3], &before[4], &before[5]);
    overlay_ci_wrapper(ctx);
    overlay_loader_get_ci_skip_diag(&after[0], &after[1], &after[2], &after[3], &after[4], &after[5]);
    static const char *names[] = {"unit", "suppress", "none", "status", "not_needed", "delivered"};
    std::string moved;
    // Counters that moved together are joined with a plus sign, as in "none+delivered", so a
    // check-in counted twice fails a comparison with a single name. When no counter moves the
    // result is an empty string. The size of the step is not looked at.
    for (int i = 0; i < 6; ++i)
        if (after[i] != before[i]) moved += (moved.empty() ? "" : "+") + std::string(names[i]);
    return moved;
}

TEST(OverlayRuntimeTable, EverySlotIsFilledButTheReservedOne) {
    const OverlayRuntimeCallbacks *t = overlay_loader_callbacks();
    // The table is walked as an array of pointers, which puts functions and data addresses under
    // the same null check. Slot 7 is the reserved one and has to stay null.
    void *const *slots = reinterpret_cast<void *const *>(t);
    for (int i = 0; i < PSX_OVERLAY_CALLBACK_SLOTS; ++i) {
        if (i == 7) EXPECT_EQ(slots[i], nullptr);
        else EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    // A compiled library finds a callback by its offset in the struct, so these checks pin
    // positions as well as values. Two members swapped in the header would still be non-null but
    // would fail here.
    EXPECT_EQ(slots[0], reinterpret_cast<void *>(&overlay_dispatch_call_probed));
    EXPECT_EQ(slots[3], reinterpret_cast<void *>(&overlay_cpu_charge));
    EXPECT_EQ(slots[16], reinterpret_cast<void *>(&psx_native_bad_entry));
    EXPECT_EQ(slots[17], reinterpret_cast<void *>(&psx_cyc_load_word_slow));
    EXPECT_EQ(t->call_bail, &g_psx_call_bail);
    EXPECT_EQ(t->debug_last_store_pc, &g_debug_last_store_pc);
    const void *const *pgxp = reinterpret_cast<const void *const *>(t->pgxp);
    const void *expected[] = {reinterpret_cast<const void *>(&psx_pgxp_load), reinterpret_cast<const void *>(&psx_pgxp_store),
                              reinterpret_cast<const void *>(&psx_pgxp_alu), reinterpret_cast<const void *>(&psx_pgxp_muldiv),
                              reinterpret_cast<const void *>(&psx_pgxp_cop2)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pgxp[i], expected[i]) << "precise-geometry hook " << i;
    // The copy matters: if the second call fills or returns the same storage, comparing through t
    // would compare the bytes with themselves.
    OverlayRuntimeCallbacks copy = *t;
    EXPECT_EQ(std::memcmp(&copy, overlay_loader_callbacks(), sizeof copy), 0) << "every fill gives the same table";
}

TEST(OverlayRuntimeTable, WidescreenAndModSlotsGiveTheGuestsOwnResult) {
    const OverlayRuntimeCallbacks *t = overlay_loader_callbacks();
    CPUState ctx{};
    EXPECT_EQ(t->ws_x_margin(), 0);
    // Values on both sides of zero show up a clamp, a lost sign or an added margin. Each function
    // has to hand its input back unchanged, -200 included.
    for (const s32 v : {-200, -1, 0, 1, 319}) {
        EXPECT_EQ(t->ws_screen_x_bound(v), v);
        EXPECT_EQ(t->ws_player_x_bound(v), v);
        EXPECT_EQ(t->ws_depth_bound(v), v);
        EXPECT_EQ(t->ws_plane_nx(v), v);
        EXPECT_EQ(t->ws_xclip_bound(v), v);
        EXPECT_EQ(t->ws_cull_scale(v, 160), v);
        EXPECT_EQ(t->ws_angle_widen(v), v);
        EXPECT_EQ(t->ws_backdrop_x(v), v);
        EXPECT_EQ(t->ws_backdrop_value(v, 1, 4), v);
    }
    // The masks 0x10 and 0x1 share no bit, yet the result is 1, and a zero first argument gives 0
    // even against 0xFF. The outcome therefore follows the first argument and is not an AND of the
    // two.
    EXPECT_EQ(t->ws_masked_reject(0x10, 0x1), 1u);
    EXPECT_EQ(t->ws_masked_reject(0, 0xFF), 0u);
    EXPECT_EQ(t->ws_cull_keep_result(1, 0), 1u);
    EXPECT_EQ(t->ws_cull_keep_result(0, 1), 0u);
    // These two calls differ only in their last argument, and the result follows it: that argument
    // is the guest's own branch decision, which must come back untouched.
    EXPECT_EQ(t->ws_nclip_branch(0x80010000u, 0, -5, 1), 1);
    EXPECT_EQ(t->ws_nclip_branch(0x80010000u, 0, -5, 0), 0);
    EXPECT_EQ(t->ws_aspect_cone_result(0x80010000u, 1, 0, 5, 6, 7), 1u);
    t->ws_sprite_tag(&ctx);
    EXPECT_EQ(t->mod_function_entry(&ctx, 0x80010000u), 0);
    EXPECT_EQ(t->mod_try_function_replacement(&ctx, 0x80010000u), 0);
    EXPECT_EQ(t->mod_memory_address(&ctx, 0x80010000u, 0x8C820000u, 0x80020004u), 0x80020004u);
    t->mod_instruction(&ctx, 0x80010000u, 0);
    EXPECT_EQ(t->mod_immediate_select(3), 0u);
}

TEST(OverlayCheckIn, SwitchesDecideWhichCheckInsGoThrough) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> env;
        u32 i_stat, i_mask, sr;
        int shadow;
        u32 unit_depth;
        std::vector<std::string> expected;  // per check-in, in order
    };
    const std::string s = "suppress", none = "none";
    const Case cases[] = {
        {"rate limit 4 passes the 4th, 8th and 12th",
         {{"PSX_OVERLAY_IRQ_RATELIMIT", "4"}}, 0, 0, 0x401, 0, 0,
         {s, s, s, none, s, s, s, none, s, s, s, none}},
        {"rate limit in hex", {{"PSX_OVERLAY_IRQ_RATELIMIT", "0x2"}}, 0, 0, 0x401, 0, 0, {s, none, s, none}},
        {"rate limit 0 counts as 1", {{"PSX_OVERLAY_IRQ_RATELIMIT", "0"}}, 0, 0, 0x401, 0, 0, {none, none}},
        {"suppression with a rate limit passes none",
         {{"PSX_OVERLAY_IRQ_SUPPRESS", "1"}, {"PSX_OVERLAY_IRQ_RATELIMIT", "2"}}, 0, 0, 0x401, 0, 0,
         {s, s, s, s}},
        {"suppress switch starting with 0 is off", {{"PSX_OVERLAY_IRQ_SUPPRESS", "0"}}, 0, 0, 0x401, 0, 0, {none}},
        {"a shadow diff suppresses every check-in", {}, 4, 4, 0x401, 1, 0, {s, s}},
        {"nothing pending and enabled", {}, 4, 1, 0x401, 0, 0, {none}},
        {"status register without IM2", {}, 1, 1, 0x001, 0, 0, {"status"}},
        {"status register without IEc", {}, 1, 1, 0x400, 0, 0, {"status"}},
        {"CD-ROM only is suppressed", {{"PSX_OVERLAY_IRQ_NO_CDROM", "1"}}, 4, 5, 0x001, 0, 0, {s}},
        {"CD-ROM with another bit is not", {{"PSX_OVERLAY_IRQ_NO_CDROM", "1"}}, 5, 5, 0x001, 0, 0, {"status"}},
        {"open call unit with the unit switch", {{"PSX_OVERLAY_UNIT_IRQ_DEFER", "y"}}, 0, 0, 0x401, 0, 1, {"unit"}},
        {"open call unit without it", {}, 0, 0, 0x401, 0, 1, {none}},
        {"budget lets the first through", {{"PSX_OVERLAY_IRQ_BUDGET", "1000"}}, 0, 0, 0x401, 0, 0, {none, s, s}},
    };
    for (const Case &c : cases) {
        CPUState ctx{};
        // The machine state of the row is written after this call because start_loader resets the
        // machine. It is called once per row, not once per check-in, since the rate limit and the
        // budget carry state from one check-in to the next.
        start_loader(&ctx, c.env);
        // An interrupt is pending when status and mask share a bit: status 4 with mask 1 gives 0,
        // so that row ends at "none". In the status register 0x401 sets IEc (bit 0) and IM2 (bit
        // 10), and the rows with 0x001 or 0x400 lack one of them. The CD-ROM row uses 0x001 and
        // still reports "suppress", which shows that suppression is decided before the status
        // register is looked at.
        g_i_stat = c.i_stat;
        g_i_mask = c.i_mask;
        ctx.cop0[PSX_COP0_SR] = c.sr;
        g_overlay_shadow_diff_active = c.shadow;
        for (u32 i = 0; i < c.unit_depth; ++i) overlay_loader_call_unit_enter();
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(check_in(&ctx), c.expected[i]) << c.name << ", check-in " << i + 1;
        // The total is compared as an absolute number, so it relies on start_loader having zeroed
        // it. With a rate limit of 4 over 12 check-ins it must be 9. A check-in held back by an
        // open call unit is not part of it.
        u64 suppressed = 0;
        overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
        EXPECT_EQ(suppressed, u64(std::count(c.expected.begin(), c.expected.end(), s))) << c.name;
        // The loop goes on after a failed EXPECT, so the flag, the unit depth and the switches are
        // put back here in any case. Otherwise one row's state would decide the next row's result.
        g_overlay_shadow_diff_active = 0;
        overlay_loader_call_unit_reset();
        clear_env();
    }
}

TEST(OverlayCheckIn, DeferredCdromInterruptDeliversNothingAndStaysPending) {
    CPUState ctx{};
    start_loader(&ctx, {{"PSX_OVERLAY_IRQ_DEFER_CDROM", "1"}});
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    g_i_stat = 4;
    g_i_mask = 4;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    const CPUState before = ctx;
    // The "delivered" counter moves although nothing reaches the guest, so the counter alone
    // cannot prove the deferral. The unchanged registers below do: taking an exception would shift
    // the low mode bits of the status register left by two and turn 0x401 into 0x404.
    EXPECT_EQ(check_in(&ctx), "delivered");
    EXPECT_EQ(g_i_stat, 4u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], before.cop0[PSX_COP0_EPC]);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u) << "no exception was entered";
    EXPECT_EQ(ctx.pc, before.pc);
    overlay_ci_at_wrapper(&ctx, 0x80010000u);
    EXPECT_EQ(g_i_stat, 4u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    clear_env();
}

TEST(OverlayCheckIn, PostCallPumpSharesTheBudgetWithCheckIns) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> env;
        u64 suppressed_after_pump, suppressed_after_wait;
    };
    const Case cases[] = {
        {"pump off", {{"PSX_OVERLAY_IRQ_BUDGET", "1000"}}, 0, 0},
        {"pump on", {{"PSX_OVERLAY_IRQ_POST_PUMP", "1"}, {"PSX_OVERLAY_IRQ_BUDGET", "1000"}}, 1, 1},
    };
    for (const Case &c : cases) {
        CPUState ctx{};
        start_loader(&ctx, c.env);
        ctx.cop0[PSX_COP0_SR] = 0x401;
        // The first check-in passes and stamps the cycle count. No cycles elapse before the pump
        // below, so that pump falls inside the budget and is suppressed when pumping is on.
        EXPECT_EQ(check_in(&ctx), "none") << c.name;
        u64 suppressed = 0;
        overlay_post_dispatch_irq_pump(&ctx);
        overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
        EXPECT_EQ(suppressed, c.suppressed_after_pump) << c.name << ": a pump right after a check-in";
        // Exactly one budget is added, which also tests the boundary: 1000 elapsed cycles with a
        // budget of 1000 are enough to pass.
        psx_cycle_count += 1000;
        overlay_post_dispatch_irq_pump(&ctx);
        overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
        EXPECT_EQ(suppressed, c.suppressed_after_wait) << c.name << ": a pump a budget later goes through";
        // With pumping on, the pump just before has used up the budget, so this check-in is held
        // back. With pumping off that call stamped nothing, and the 1000 cycles since the first
        // check-in let this one through.
        EXPECT_EQ(check_in(&ctx), c.suppressed_after_pump ? "suppress" : "none")
            << c.name << ": the pump that went through stamped the time";
        clear_env();
    }
}

TEST(OverlayCheckIn, DebugServerSwitchesSuppressionAtRunTime) {
    CPUState ctx{};
    start_loader(&ctx, {});
    // Set at run time, suppression together with a rate of 3 lets every third check-in pass. This
    // differs from the two environment switches used together, which pass none.
    EXPECT_EQ(overlay_loader_set_irq_suppress(1, 3), 1);
    EXPECT_EQ(check_in(&ctx), "suppress");
    EXPECT_EQ(check_in(&ctx), "suppress");
    EXPECT_EQ(check_in(&ctx), "none");
    int on = 0;
    u32 rate = 0;
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(rate, 3u);
    EXPECT_EQ(suppressed, 2u);
    EXPECT_EQ(overlay_loader_set_irq_suppress(0, 0), 0);
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 0u);
    EXPECT_EQ(check_in(&ctx), "none");
}

TEST(OverlayCycleCharge, ScaledChargeCarriesTheFractionAndTakesTheBatch) {
    CPUState ctx{};
    start_loader(&ctx, {});
    // The next service point is moved to the largest cycle count, so that no charge made here can
    // reach it and the totals come from the charges alone.
    psx_next_service_cycle = ~0ull;
    // The scale is a 16.16 fraction, so 0x8000 is one half. Charging 1 leaves 0x8000 carried and
    // adds nothing. The second 1 makes 0x10000, one whole cycle, and takes the batch of 5 with it,
    // giving 6. Charging 3 then gives 0x18000: one more cycle and 0x8000 carried again.
    g_psx_gcs_recip_q16 = 0x8000u;  // guest cycles at half speed
    g_psx_gcs_frac = 0;
    g_psx_cyc_batch = 5;
    const u64 start = psx_cycle_count;
    overlay_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count, start) << "a zero result charges nothing";
    EXPECT_EQ(g_psx_cyc_batch, 5u) << "and leaves the batch";
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    overlay_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count, start + 6) << "carried half plus half, with the batch taken";
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count, start + 7);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    g_psx_gcs_recip_q16 = 0x10000u;
    g_psx_gcs_frac = 0;
    overlay_cpu_charge(10);
    EXPECT_EQ(psx_cycle_count, start + 17);
    overlay_cpu_charge(0);
    EXPECT_EQ(psx_cycle_count, start + 17);
}

int g_flush_a = 0, g_flush_b = 0;
void flush_a() { ++g_flush_a; }
void flush_b() { ++g_flush_b; }

TEST(OverlayNativeCalls, FlushPointerAndPhaseFollowNestedCalls) {
    g_overlay_flush_pending_cycles = nullptr;
    g_exec_phase = 1;
    g_flush_a = g_flush_b = 0;
    OverlayNativeCall outer{}, inner{}, far{};
    // Each begin remembers in its own object what the matching end puts back, so calls have to end
    // in reverse order. The count for flush_a goes 1 when inner begins, 2 when far begins and 3
    // when outer ends.
    overlay_native_call_begin(&outer, 0, flush_a, nullptr, 0x80000000u);
    EXPECT_EQ(g_overlay_flush_pending_cycles, &flush_a);
    EXPECT_EQ(g_exec_phase, 2);
    EXPECT_EQ(g_flush_a, 0);
    overlay_native_call_begin(&inner, 1, flush_b, nullptr, 0x80000000u);
    EXPECT_EQ(g_flush_a, 1) << "the running library's cycles before the call";
    EXPECT_EQ(g_overlay_flush_pending_cycles, &flush_b);
    overlay_native_call_end(&inner);
    EXPECT_EQ(g_flush_b, 1) << "the callee's after it";
    EXPECT_EQ(g_overlay_flush_pending_cycles, &flush_a);
    overlay_native_call_begin(&far, CACHE_IDX_CAP, flush_b, nullptr, 0x80000000u);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr) << "no flush for a library index out of range";
    overlay_native_call_end(&far);
    int depth = 0;
    overlay_loader_native_nesting(&depth, nullptr);
    EXPECT_EQ(depth, 1);
    overlay_native_call_end(&outer);
    EXPECT_EQ(g_flush_a, 3);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(g_exec_phase, 1);

    g_overlay_flush_pending_cycles = flush_b;
    // An escape leaves native code without its end calls, so the pending function is run once here
    // and the pointer cleared. flush_b reaches only 2, which also shows that the out-of-range call
    // never ran it.
    overlay_loader_escape_flush();
    EXPECT_EQ(g_flush_b, 2);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);

    overlay_loader_set_native_nesting(5, 7);
    // The two values are judged separately: the depth 65 is dropped and 5 stays, while the
    // function index 9 from the same call is taken.
    overlay_loader_set_native_nesting(65, 9);
    int fn = 0;
    overlay_loader_native_nesting(&depth, &fn);
    EXPECT_EQ(depth, 5) << "a depth above 64 is not restored";
    EXPECT_EQ(fn, 9);
    overlay_loader_set_native_nesting(0, -1);
    g_exec_phase = 0;
}

TEST(OverlayNativeCalls, BadEntryIsRaisedRecordedAndCounted) {
    g_native_bad_entry = 0;
    u64 before = 0;
    // The bad-entry count is kept for the whole process, so only its increase is checked. The flag
    // and the recorded addresses describe the latest event and are compared directly.
    overlay_loader_bad_entry_stats(nullptr, nullptr, &before);
    overlay_loader_callbacks()->native_bad_entry(nullptr, 0x0001a000u, 0x8001a010u);
    EXPECT_EQ(g_native_bad_entry, 1);
    u32 owner = 0, pc = 0;
    u64 count = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, &count);
    EXPECT_EQ(owner, 0x0001a000u);
    EXPECT_EQ(pc, 0x8001a010u);
    EXPECT_EQ(count, before + 1);
    g_native_bad_entry = 0;
}

TEST(OverlayNativeCalls, SessionStartGivesTheCoreTheCallUnitHooks) {
    const fs::path rom = vx_test_process_dir("vx_overlay_iface_") / "rom.bin";
    { std::FILE *f = std::fopen(rom.c_str(), "wb"); std::vector<char> zero(512 * 1024); std::fwrite(zero.data(), 1, zero.size(), f); std::fclose(f); }
    CPUState ctx{};
    // The hooks are emptied first, so the non-null checks below prove that preparing the session
    // installed them. Those checks are ASSERTs because the pointers are called right after.
    psx_set_core_hooks(nullptr);
    ASSERT_EQ(psx_session_prepare(&ctx, rom.c_str()), 1);
    ASSERT_NE(g_psx_hooks.overlay_loader_call_unit_depth, nullptr);
    ASSERT_NE(g_psx_hooks.overlay_loader_call_unit_reset, nullptr);
    overlay_loader_call_unit_enter();
    overlay_loader_call_unit_enter();
    // Units are entered through the plain functions and read through the hook, then reset through
    // the hook and read through the plain function. Both routes must reach the same counter.
    EXPECT_EQ(g_psx_hooks.overlay_loader_call_unit_depth(), 2u);
    g_psx_hooks.overlay_loader_call_unit_reset();
    EXPECT_EQ(overlay_loader_call_unit_depth(), 0u);
    EXPECT_EQ(overlay_unit_defer_enabled(), 1) << "on by default";
    psx_set_core_hooks(nullptr);
}

TEST(OverlayLibrary, CompiledLibraryChargesRunsTheGteAndLoadsThroughTheTable) {
    const fs::path root = cache_root();
    const fs::path lib = root / "GAME" / "caller" / "00100000_00000001.so";
    constexpr u32 kCharge = 10, kNclip = 0x1400006u;
    ASSERT_TRUE(overlay_fixture::compile(root.parent_path() / "src", overlay_fixture::kCallerSource, lib,
                                         "-DCHARGE=" + std::to_string(kCharge) + " -DGTE_COMMAND=" +
                                             std::to_string(kNclip) + "u"));
    // The same steps made directly, on the same machine, give what the library must see.
    auto prepare = [](CPUState *ctx) {
        // Both runs use the same global machine, so each one starts with its own reset. The memory
        // word and registers are filled in afterwards, or the reset would wipe them.
        start_loader(ctx, {});
        psx_next_service_cycle = ~0ull;
        set_ram_word(TEST_DATA, 0xCAFEF00Du);
        ctx->gpr[4] = TEST_DATA;
        // The screen points pack y in the high half and x in the low half: (10,20), (40,5) and
        // (30,60). NCLIP gives 50 + 2400 + 600 - 600 - 800 - 150 = 1500 in data register 24. A
        // non-zero result matters, since a command that never ran would leave zero.
        ctx->cop2_data[12] = (u32(20) << 16) | 10u;
        ctx->cop2_data[13] = (u32(5) << 16) | 40u;
        ctx->cop2_data[14] = (u32(60) << 16) | 30u;
        // A non-zero program counter makes the final check meaningful: zero afterwards can only
        // come from the library's own write to word 32, which follows the 32 general registers.
        ctx->pc = 0x80100004u;
    };
    CPUState direct{};
    prepare(&direct);
    const u64 direct_start = psx_get_cycle_count();
    overlay_cpu_charge(kCharge);
    gte_execute(&direct, kNclip);
    direct.gpr[2] = psx_cyc_load_word_slow(&direct, direct.gpr[4], 2, 0);
    const u64 direct_cycles = psx_get_cycle_count() - direct_start;

    CPUState ctx{};
    prepare(&ctx);
    char why[160] = {};
    void *library = psx_overlay_posix_library_open(lib.c_str(), why, sizeof why);
    ASSERT_NE(library, nullptr) << why;
    using InitFn = void (*)(const OverlayRuntimeCallbacks *);
    using FuncFn = void (*)(CPUState *);
    auto init = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(library, "overlay_init"));
    auto func = reinterpret_cast<FuncFn>(psx_overlay_posix_library_entry(library, 0x80100000u));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(func, nullptr);
    EXPECT_EQ(psx_overlay_posix_library_entry(library, 0x80100004u), nullptr);
    // The library keeps the table in a static pointer that is null until this call, and its
    // function calls through that pointer at once, so init has to run before func.
    init(overlay_loader_callbacks());
    const u64 start = psx_get_cycle_count();
    func(&ctx);
    const u64 cycles = psx_get_cycle_count() - start;
    // Closing comes after the cycle reading and the last call, because func and init point into
    // the library's mapping. The results stay readable since they live in ctx.
    psx_overlay_posix_library_close(library);

    EXPECT_GE(cycles, kCharge);
    EXPECT_EQ(cycles, direct_cycles);
    EXPECT_EQ(ctx.gpr[2], 0xCAFEF00Du);
    EXPECT_EQ(ctx.pc, 0u) << "returned normally";
    EXPECT_NE(ctx.cop2_data[24], 0u);
    EXPECT_EQ(ctx.cop2_data[24], direct.cop2_data[24]) << "NCLIP result";
    EXPECT_EQ(ctx.load_pending_reg, direct.load_pending_reg);
    EXPECT_EQ(ctx.load_pending_absorb, direct.load_pending_absorb);
}

}  // namespace overlay_iface_test
