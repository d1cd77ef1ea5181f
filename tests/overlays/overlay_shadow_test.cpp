// The shadow diff of native overlay functions against the interpreter, the
// native call fingerprint log and the loader's diagnostic dumps.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_probes.h"
#include "fntrace.h"
#include "interp_test_util.h"
#include "mips_asm.h"
#include "mod_guest_hooks.h"
#include "mod_plugins.h"
#include "overlay_lib_fixture.h"
#include "overlay_loader.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace overlay_shadow_test {

using namespace mips;

constexpr u32 CODE = 0x80100000u;
constexpr u32 STOP = 0x80100F00u;
constexpr u32 A0 = 4, V0 = 2, V1 = 3, T0 = 8, RA = 31;

// v0 = a0 + 5: three instructions, then a data word the function is compiled against.
void plant_add5(u32 at) { put_words(at, {addiu(V0, A0, 5), jr(RA), nop(), 0x00000044u}); }

// Native twins take the interpreter's timed steps: per instruction one cycle
// unless a load-delay credit absorbs it, then the scoreboard commit.
void step(CPUState *c, int instructions) {
    for (int i = 0; i < instructions; ++i) {
        u8 &credit = c->load_absorb[c->load_absorb_which];
        if (credit) --credit;
        else overlay_cpu_charge(1);
        psx_ld_commit(c);
    }
}
void add5(CPUState *c) {
    step(c, 3);
    c->gpr[V0] = c->gpr[A0] + 5;
    c->pc = c->gpr[RA];
}
void add5_wrong(CPUState *c) {
    step(c, 3);
    c->gpr[V0] = c->gpr[A0] + 6;
    c->pc = c->gpr[RA];
}
void add5_slow(CPUState *c) {
    step(c, 3);
    overlay_cpu_charge(1);
    c->gpr[V0] = c->gpr[A0] + 5;
    c->pc = c->gpr[RA];
}
void add5_wrong_hi(CPUState *c) {
    add5(c);
    c->hi = 1;
}
// Right results, but it reaches a point where the guest would switch threads.
void add5_switching(CPUState *c) {
    if (psx_sched_shadow_vetoes_switch()) {
        add5(c);
        return;
    }
    add5(c);
}

using overlay_fixture::record_at;

class ShadowDiff : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *v : {"PSX_OVERLAY_DIFF_ADDR", "PSX_OVERLAY_FP_LOG", "PSX_RUNTIME_PERF_DIAG",
                              "PSX_OVERLAY_NATIVE_OFF", "PSX_NATIVE_BLOCK"})
            unsetenv(v);
        setenv("PSX_OVERLAY_DIFF", "1", 1);
        interp_reset_machine(&ctx);
        ASSERT_TRUE(backend_.start());
        g_psx_cps_mode = 0;
        plant_add5(CODE);
    }
    void TearDown() override {
        unsetenv("PSX_OVERLAY_DIFF");
        for (const char *v : {"PSX_OVERLAY_DIFF_ADDR", "PSX_OVERLAY_FP_LOG", "PSX_RUNTIME_PERF_DIAG"}) unsetenv(v);
        overlay_loader_init("", "", 0);
        overlay_fixture::Backend::stop();
    }
    void init() { overlay_loader_init("", "", 0); }
    int add(OverlayNativeFn fn, u32 entry = CODE, u32 start = CODE, u32 len = 16) {
        const OverlayManifestRecord r = record_at(entry, start, len);
        return overlay_loader_register_candidate(&r, fn, 0, OVERLAY_TIER_GCC);
    }
    // One call of the function at entry with a0, as the dispatcher makes it.
    void call(u32 a0, u32 entry = CODE) {
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.gpr[A0] = a0;
        ctx.gpr[RA] = STOP;
        ctx.gpr[29] = 0x801FF000u;
        ctx.pc = 0;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, entry, STOP), 1);
    }
    const OverlayShadowCounters &shadow() { return overlay_loader_shadow_counters(); }
    const OverlayCandidate &cand(int i) { return *overlay_loader_candidate(i); }

    CPUState ctx{};
    overlay_fixture::Backend backend_;
};

TEST_F(ShadowDiff, ARightFunctionPassesThirtyTwoTimesThenRunsNatively) {
    init();
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    ASSERT_EQ(add(add5), 0);
    for (u32 n = 1; n <= 32; ++n) {
        call(n);
        EXPECT_EQ(ctx.gpr[V0], n + 5);
        EXPECT_EQ(ctx.pc, STOP);
        EXPECT_EQ(shadow().calls, n);
        EXPECT_EQ(cand(0).diff_passes, n);
        ASSERT_EQ(shadow().divergences, 0u) << "call " << n << ": kind " << overlay_loader_divergence(0)->kind << " native " << overlay_loader_divergence(0)->reg_native << " interp " << overlay_loader_divergence(0)->reg_interp;
        EXPECT_EQ(overlay_loader_stats().native_dispatches, 0u);
    }
    EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1) << "restored after each run";
    call(100);
    EXPECT_EQ(ctx.gpr[V0], 105u);
    EXPECT_EQ(shadow().calls, 32u) << "no longer diffed";
    EXPECT_EQ(overlay_loader_stats().native_dispatches, 1u);
}

// Each wrong twin is caught at its first differing field; the guest keeps the interpreter's state.
TEST_F(ShadowDiff, AWrongFunctionIsCaughtAndInterpretedFromThenOn) {
    struct Case {
        const char *name;
        OverlayNativeFn fn;
        s32 kind, reg, hi;
        u32 native, interp;
    };
    const Case cases[] = {
        {"wrong register", add5_wrong, 2, 2, 0, 17, 16},
        {"wrong hi", add5_wrong_hi, 3, -1, 1, 1, 0},
        {"one cycle too many", add5_slow, 15, -1, 0, 4, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        init();
        ASSERT_EQ(add(k.fn), 0);
        call(11);
        EXPECT_EQ(ctx.gpr[V0], 16u) << "the interpreter's result";
        EXPECT_EQ(ctx.hi, 0u);
        ASSERT_EQ(shadow().divergences, 1u);
        ASSERT_EQ(overlay_loader_divergence_count(), 1);
        const OverlayDivergenceRecord &r = *overlay_loader_divergence(0);
        EXPECT_EQ(r.kind, k.kind);
        EXPECT_EQ(r.reg, k.reg);
        EXPECT_EQ(r.hi, k.hi);
        EXPECT_EQ(r.reg_native, k.native);
        EXPECT_EQ(r.reg_interp, k.interp);
        EXPECT_EQ(r.addr, CODE & 0x1FFFFFFFu);
        EXPECT_EQ(r.seq, 1u);
        EXPECT_EQ(r.ram_off, -1);
        EXPECT_EQ(cand(0).interpret_only, 1);
        EXPECT_EQ(cand(0).state, 0) << "its RAM still matches";
        EXPECT_EQ(overlay_loader_shadow_detail().captured, 1);
        call(11);
        EXPECT_EQ(ctx.gpr[V0], 16u);
        EXPECT_EQ(shadow().calls, 1u) << "interpreted, not diffed again";
        EXPECT_EQ(overlay_loader_stats().native_dispatches, 0u);
    }
}

TEST_F(ShadowDiff, AnEntrysSeventeenthDivergenceIsCountedButNotRecorded) {
    init();
    // Newer candidates of one entry come first: each call meets a fresh wrong twin.
    for (int n = 1; n <= 17; ++n) {
        ASSERT_GE(add(add5_wrong), 0);
        call(1);
        EXPECT_EQ(shadow().divergences, u64(n));
    }
    EXPECT_EQ(overlay_loader_divergence_count(), 16);
    ASSERT_GE(add(add5_wrong, CODE + 0x40, CODE + 0x40, 16), 0);
    plant_add5(CODE + 0x40);
    call(1, CODE + 0x40);
    EXPECT_EQ(overlay_loader_divergence_count(), 17) << "another entry still records";
}

TEST_F(ShadowDiff, AThreadSwitchInTheReplayBlacklists) {
    init();
    ASSERT_EQ(add(add5_switching), 0);
    call(2);
    EXPECT_EQ(ctx.gpr[V0], 7u);
    EXPECT_EQ(g_psx_call_bail, 0) << "the bail stays inside the replay";
    ASSERT_EQ(overlay_loader_divergence_count(), 1);
    EXPECT_EQ(overlay_loader_divergence(0)->kind, 18);
    EXPECT_EQ(cand(0).state, 2);
    EXPECT_EQ(cand(0).interpret_only, 1);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x00100000");
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "no shadow runs now";
}

TEST_F(ShadowDiff, ADeviceTouchedIsOnlyCounted) {
    // v0 = I_MASK, read through the memory map.
    put_words(CODE + 0x80, {lui(T0, 0x1F80), lw(V0, 0x1074, T0), nop(), jr(RA), nop()});
    init();
    ASSERT_EQ(add(add5_wrong, CODE + 0x80, CODE + 0x80, 20), 0);
    call(0, CODE + 0x80);
    EXPECT_EQ(shadow().calls, 1u);
    EXPECT_EQ(shadow().skipped, 1u);
    EXPECT_EQ(shadow().divergences, 0u);
    EXPECT_EQ(cand(0).interpret_only, 0);
    EXPECT_EQ(cand(0).diff_passes, 0u);
}

TEST_F(ShadowDiff, ADiffAddressLimitsDiffingToOverlappingCandidates) {
    setenv("PSX_OVERLAY_DIFF_ADDR", "0x80100000", 1);
    plant_add5(CODE + 0x100);
    init();
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80100000");
    const int target = add(add5);
    const int overlapping = add(add5, CODE + 8, CODE + 8, 8);
    const int elsewhere = add(add5, CODE + 0x100, CODE + 0x100, 16);
    EXPECT_EQ(cand_selected_for_diff(target), 1);
    EXPECT_EQ(cand_selected_for_diff(overlapping), 1);
    EXPECT_EQ(cand_selected_for_diff(elsewhere), 0);
    call(1, CODE + 0x100);
    EXPECT_EQ(shadow().calls, 0u);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, 1u);
    for (int n = 0; n < 40; ++n) call(1);
    EXPECT_EQ(shadow().calls, 40u) << "with an address set, clean passes never end diffing";
    EXPECT_EQ(overlay_loader_stats().native_dispatches, 1u);
}

// Inside an exception handler the call is interpreted and counted, never diffed.
TEST_F(ShadowDiff, AnExceptionHandlerCallIsDiffGated) {
    constexpr u32 T3 = 11, K0 = 26, K1 = 27;
    init();
    ASSERT_EQ(add(add5_wrong), 0);
    put_words(0x80000080u, {lui(K0, 0x8000), addiu(K0, K0, 0x1000), jr(K0), nop()});
    put_words(0x80001000u, {lui(T3, 0x1F80), sw(0, 0x1070, T3), jal(CODE), addiu(A0, 0, 20), lui(T3, 0x8014),
                            sw(V0, 0, T3), mfc0(K1, 14), jr(K1), rfe()});
    set_ram_word(0x80140000u, 0);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_write_word(0x1F801074u, 1);
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&ctx, STOP);
    EXPECT_EQ(ram_word(0x80140000u), 25u) << "the handler ran the interpreted function";
    EXPECT_GE(overlay_loader_stats().diff_gated, 1u) << "each offer of the entry counts";
    EXPECT_EQ(shadow().calls, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    call(1);
    EXPECT_EQ(shadow().calls, 1u) << "outside the handler it is diffed";
    EXPECT_EQ(shadow().divergences, 1u);
}

TEST_F(ShadowDiff, DiffModeFollowsItsSwitch) {
    unsetenv("PSX_OVERLAY_DIFF");
    init();
    ASSERT_EQ(add(add5_wrong), 0);
    call(1);
    EXPECT_EQ(ctx.gpr[V0], 7u) << "the wrong twin ran undiffed";
    EXPECT_EQ(overlay_loader_set_diff_mode(1), 1);
    call(1);
    EXPECT_EQ(ctx.gpr[V0], 6u);
    EXPECT_EQ(shadow().divergences, 1u);
}

// ---- the fingerprint log ----

// The log as written to a stream, after checking it holds `records`.
std::string fp_log(int records) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *memory = open_memstream(&text, &size);
    const int written = overlay_loader_write_fp(memory);
    std::fclose(memory);
    std::string log(text ? text : "", size);
    std::free(text);
    EXPECT_EQ(written, records);
    return log;
}

TEST_F(ShadowDiff, TheFingerprintLogRecordsNativeCallsAndIsWrittenWhole) {
    unsetenv("PSX_OVERLAY_DIFF");
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    init();
    ASSERT_EQ(add(add5), 0);
    call(1);
    call(2);
    std::istringstream in(fp_log(2));
    Json::Value doc;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, nullptr));
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[0]["seq"].asUInt64(), 0u);
    EXPECT_EQ(doc[1]["addr"].asString(), "0x00100000");
    EXPECT_EQ(doc[1]["native"].asInt(), 1);
    EXPECT_EQ(doc[1]["in_regs"][4].asString(), "0x00000002");
    EXPECT_EQ(doc[1]["out_regs"][2].asString(), "0x00000007");
    EXPECT_EQ(doc[1]["out_regs"].size(), 34u);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", overlay_regs_crc(&ctx));
    EXPECT_EQ(doc[1]["out"].asString(), crc);
    EXPECT_EQ(overlay_loader_write_fp(nullptr), -1);
}

// A run of the candidate's entry that the interpreter made ends with a record
// too, native 0; each entry at the freeze address counts, and the second
// freezes the instruction log. The entry's table row keeps the checksum that
// the candidate's validation computed.
TEST_F(ShadowDiff, InterpretedRunsOfACandidateAreFingerprintedAndCountTowardTheFreeze) {
    unsetenv("PSX_OVERLAY_DIFF");
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    init();
    ASSERT_EQ(add(add5), 0);
    g_insn_freeze_addr = CODE & 0x1FFFFFFFu;
    g_insn_freeze_nth = 2;
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    psx_write_byte(CODE + 12, 0x44);  // the same byte: the next validation computes the CRC
    overlay_loader_set_native_exec(0);
    call(1);
    EXPECT_EQ(g_insn_freeze_count, 1u);
    EXPECT_EQ(g_insn_log_frozen, 0);
    DirtyRamPcStats row{};
    ASSERT_EQ(dirty_ram_pc_stats(CODE, &row), 1);
    EXPECT_EQ(row.resident_crc, overlay_loader_stats().last_crc);
    EXPECT_NE(row.resident_crc, 0u) << "the validation's CRC";
    overlay_loader_set_native_exec(1);
    call(2);
    EXPECT_EQ(g_insn_freeze_count, 2u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;

    std::istringstream in(fp_log(2));
    Json::Value doc;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, nullptr));
    const struct {
        int native;
        const char *a0, *v0;
    } want[] = {{0, "0x00000001", "0x00000006"}, {1, "0x00000002", "0x00000007"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(doc[i]["native"].asInt(), want[i].native) << i;
        EXPECT_EQ(doc[i]["addr"].asString(), "0x00100000") << i;
        EXPECT_EQ(doc[i]["in_regs"][4].asString(), want[i].a0) << i;
        EXPECT_EQ(doc[i]["out_regs"][2].asString(), want[i].v0) << i;
    }
}

// An entry a mod hooks runs where its hook runs, in the interpreter; without
// the hook the same entry runs natively again.
int g_native_hook_runs = 0;
TEST_F(ShadowDiff, AHookedEntryIsInterpretedInsteadOfRunNatively) {
    unsetenv("PSX_OVERLAY_DIFF");
    init();
    ASSERT_EQ(add(add5), 0);
    g_native_hook_runs = 0;
    ASSERT_EQ(psx_mod_register_function_entry_plugin("test.native", CODE, [](CPUState *, u32) { ++g_native_hook_runs; }),
              1);
    interp_test_hook_plan("test.native");
    ASSERT_EQ(psx_mod_function_entry_has_hook(CODE), 1);
    const u64 native = overlay_loader_stats().native_dispatches;
    call(1);
    EXPECT_EQ(ctx.gpr[V0], 6u);
    EXPECT_EQ(g_native_hook_runs, 1);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native);
    interp_test_hooks_clear();
    call(1);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native + 1);
    EXPECT_EQ(g_native_hook_runs, 1);
}

// ---- diagnostics ----

TEST_F(ShadowDiff, TheHotFunctionTableEmptiesOnEachTake) {
    unsetenv("PSX_OVERLAY_DIFF");
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    init();
    ASSERT_EQ(add(add5), 0);
    for (int n = 0; n < 3; ++n) call(1);
    u32 entry = 1;
    u64 count = 1;
    overlay_loader_take_hot_native(&entry, &count);
    EXPECT_EQ(entry, CODE & 0x1FFFFFFFu);
    EXPECT_EQ(count, 3u);
    overlay_loader_take_hot_native(&entry, &count);
    EXPECT_EQ(entry, 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(ShadowDiff, TheProbeFollowsOneRangeLookup) {
    unsetenv("PSX_OVERLAY_DIFF");
    init();
    g_psx_cps_mode = 1;
    ASSERT_EQ(add(add5), 0);
    overlay_loader_cps_probe_set(CODE + 4);
    s32 index = 0, outcome = 0, ranges = 0, matched = 0, covering = 0;
    overlay_loader_cps_probe_get(nullptr, nullptr, nullptr, &index, nullptr, nullptr, &outcome, nullptr);
    EXPECT_EQ(index, -2);
    // One dispatch of the armed address: what the probe then holds.
    const auto dispatch_probed = [&](int ran, s32 want_matched, s32 want_outcome) {
        overlay_loader_cps_probe_set(CODE + 4);
        ctx.pc = 0;
        ctx.gpr[RA] = STOP;
        EXPECT_EQ(overlay_loader_dispatch(&ctx, CODE + 4), ran);
        u32 address = 0, found = 0;
        u64 count = 0;
        overlay_loader_cps_probe_get(&address, &count, &found, &index, &ranges, &matched, &outcome, &covering);
        EXPECT_EQ(address, (CODE + 4) & 0x1FFFFFFFu);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(found, CODE & 0x1FFFFFFFu);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(ranges, 1);
        EXPECT_EQ(matched, want_matched);
        EXPECT_EQ(outcome, want_outcome);
        EXPECT_EQ(covering, 1);
    };
    dispatch_probed(1, 1, 2);
    // New bytes under the candidate: the lookup finds it, it fails validation.
    psx_write_word(CODE + 4, ram_word(CODE + 4) ^ 1u);
    dispatch_probed(0, 0, 1);
    g_psx_cps_mode = 0;
}

// Every dump parses at any size that holds its fixed part, and a big buffer holds all.
TEST_F(ShadowDiff, EveryDumpStaysWellFormedWhenItsBufferIsTooSmall) {
    init();
    for (int n = 0; n < 40; ++n) {
        plant_add5(CODE + 0x40 * u32(n));
        ASSERT_GE(add(n % 2 ? add5_wrong : add5, CODE + 0x40 * u32(n), CODE + 0x40 * u32(n), 16), 0);
        call(3, CODE + 0x40 * u32(n));
    }
    for (int n = 0; n < 4; ++n) ASSERT_GE(add(add5_wrong), 0);
    ASSERT_GT(overlay_loader_divergence_count(), 10);
    overlay_loader_set_diff_mode(0);
    for (int n = 2; n < 40; n += 2) call(3, CODE + 0x40 * u32(n));
    ASSERT_GT(overlay_loader_native_ring_count(), 10u);
    struct Dump {
        const char *name;
        int (*write)(char *, std::size_t);
        const char *list;  // null: the dump is the list
        std::size_t small;
    };
    const Dump dumps[] = {
        {"candidates", overlay_loader_dump_candidates, nullptr, 700},
        {"candidates_at", [](char *b, std::size_t s) { return overlay_loader_dump_candidates_at(CODE, b, s); }, nullptr,
         600},
        {"lazy_at", [](char *b, std::size_t s) { return overlay_loader_dump_lazy_at(CODE, b, s); }, "entries", 100},
        {"native_ring", overlay_loader_dump_native_ring, "recent", 500},
        {"shadow", overlay_loader_dump_shadow, "records", 1200},
        {"shadow_detail", overlay_loader_dump_shadow_detail, "regs", 300},
    };
    for (const Dump &d : dumps) {
        SCOPED_TRACE(d.name);
        std::vector<char> big(1 << 20), small(d.small);
        const int whole = d.write(big.data(), big.size());
        const int cut = d.write(small.data(), small.size());
        ASSERT_GT(whole, 0);
        ASSERT_GT(cut, 0);
        EXPECT_LT(cut, int(small.size()));
        Json::Value a, b;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(big.data(), big.data() + whole, &a, &errors)) << errors;
        ASSERT_TRUE(reader->parse(small.data(), small.data() + cut, &b, &errors)) << errors << small.data();
        const Json::Value &la = d.list ? a[d.list] : a, &lb = d.list ? b[d.list] : b;
        EXPECT_LE(lb.size(), la.size());
        if (la.size() > 1) EXPECT_LT(lb.size(), la.size()) << "the small buffer cut the list";
    }
    std::vector<char> buf(1 << 20);
    Json::Value shadow;
    const int n = overlay_loader_dump_shadow(buf.data(), buf.size());
    ASSERT_TRUE(Json::Reader().parse(buf.data(), buf.data() + n, shadow));
    EXPECT_EQ(shadow["divergences"].asUInt64(), 20u);
    EXPECT_EQ(shadow["records"][0]["kind"].asInt(), 2);
    EXPECT_EQ(shadow["records"][0]["reg"].asInt(), 2);
    Json::Value detail;
    const int m = overlay_loader_dump_shadow_detail(buf.data(), buf.size());
    ASSERT_TRUE(Json::Reader().parse(buf.data(), buf.data() + m, detail));
    ASSERT_EQ(detail["regs"].size(), 1u);
    EXPECT_EQ(detail["regs"][0]["name"].asString(), "v0");
    EXPECT_EQ(detail["regs"][0]["native"].asString(), "0x00000009");
    EXPECT_EQ(detail["regs"][0]["interp"].asString(), "0x00000008");
}

}  // namespace overlay_shadow_test
