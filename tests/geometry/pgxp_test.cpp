// Precise geometry: shadow stores, checkpoints and the per-instruction hooks.
#include <gtest/gtest.h>

#include <cmath>

#include "memory.h"
#include "pgxp.h"
#include "psx_ports.h"

namespace {

constexpr int kMem = 0, kGpr = 1, kGte = 2, kGtc = 3;

u32 itype(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
u32 rtype(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
u32 cop2(u32 form, u32 rt, u32 rd) { return (0x12u << 26) | (form << 21) | (rt << 16) | (rd << 11); }

PGXPValue &val(int kind, u32 which) { return *pgxp_test_value(kind, which); }

// A current value with precise halves.
void seed(int kind, u32 which, u32 word, s32 x, s32 y, u16 flags, u16 depth = 0) {
    PGXPValue &v = val(kind, which);
    v = PGXPValue{};
    v.word = word;
    v.x = x;
    v.y = y;
    v.flags = flags;
    v.depth = depth;
    v.generation = pgxp_test_generation();
}

bool cur(const PGXPValue &v) { return v.generation == pgxp_test_generation(); }

constexpr s32 fx(double v) { return s32(v * 65536.0); }

class Pgxp : public ::testing::Test {
protected:
    void SetUp() override {
        while (pgxp_test_suppress_depth()) pgxp_suppress_end();
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_invalidate_all();
    }
    void TearDown() override {
        pgxp_test_fail_log_growth(0);
        pgxp_set_cpu_mode(0);
    }
};

// Runs first so the RAM shadow does not exist yet when the whole binary runs.
TEST(PgxpFirstEnable, ScratchpadMapsBeforeRamAndFirstEnableInsideACheckpointInvalidates) {
    PGXPStoreRecord *ring = nullptr;
    u32 cap = 7;
    if (pgxp_store_ring(&ring, &cap) || ring) GTEST_SKIP() << "shadows already allocated in this process";
    EXPECT_EQ(cap, 0u);
    EXPECT_NE(pgxp_test_value(kMem, 0x1F800010), nullptr);
    EXPECT_EQ(pgxp_test_value(kMem, 0x80000010), nullptr);

    pgxp_checkpoint_begin();
    const u32 gen = pgxp_test_generation();
    pgxp_set_enabled(1);
    ASSERT_NE(pgxp_test_value(kMem, 0x80000010), nullptr);
    pgxp_checkpoint_rollback();
    EXPECT_NE(pgxp_test_generation(), gen) << "a rollback across the first allocation invalidates everything";
    EXPECT_EQ(pgxp_store_ring(&ring, &cap), 0u);
    EXPECT_NE(ring, nullptr);
    EXPECT_EQ(cap, 0x40000u);
}

TEST_F(Pgxp, OffThenOnForgetsEverything) {
    seed(kMem, 0x80001000, 0x00200010, fx(16.5), fx(32.25), 0x03);
    const u32 gen = pgxp_test_generation();
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_active(), 0);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), gen + 2);
    EXPECT_FALSE(cur(val(kMem, 0x80001000)));
}

TEST_F(Pgxp, EnableWhileSuppressedWaitsForTheLastEnd) {
    pgxp_set_enabled(0);
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    const u32 gen = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_active(), 0);
    EXPECT_EQ(pgxp_test_generation(), gen) << "the bump is deferred";
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_active(), 0);
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_active(), 1);
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_EQ(pgxp_suppress_end(), 0) << "end at depth 0 does nothing";
}

TEST_F(Pgxp, GenerationWrapClearsEveryStoreAndRestartsAtOne) {
    pgxp_test_set_generation(0xFFFFFFFFu);
    seed(kMem, 0x80002000, 5, fx(5), 0, 0x03);
    seed(kMem, 0x1F800004, 5, fx(5), 0, 0x03);
    seed(kGpr, 4, 5, fx(5), 0, 0x03);
    seed(kGte, 14, 5, fx(5), 0, 0x03);
    pgxp_test_scalar(kGpr, 4)->generation = 0xFFFFFFFFu;
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    for (const PGXPValue *v : {&val(kMem, 0x80002000), &val(kMem, 0x1F800004), &val(kGpr, 4), &val(kGte, 14)}) {
        EXPECT_EQ(v->generation, 0u);
        EXPECT_EQ(v->x, 0);
    }
    EXPECT_EQ(pgxp_test_scalar(kGpr, 4)->generation, 0u);
}

TEST_F(Pgxp, AddressViewsShareOneEntry) {
    PGXPValue *base = pgxp_test_value(kMem, 0x00012340);
    ASSERT_NE(base, nullptr);
    for (u32 a : {0x80012340u, 0xA0012340u, 0x00212340u, 0x80612340u}) EXPECT_EQ(pgxp_test_value(kMem, a), base) << a;
    EXPECT_EQ(pgxp_test_value(kMem, 0x1F800004), pgxp_test_value(kMem, 0x9F800004));
    EXPECT_EQ(pgxp_test_value(kMem, 0x1F800404), nullptr) << "the scratchpad is 1 KiB";
    EXPECT_EQ(pgxp_test_value(kMem, 0x1F801040), nullptr) << "I/O has no shadow";
    EXPECT_NE(pgxp_test_value(kMem, 0x00800000), pgxp_test_value(kMem, 0x00000000)) << "arena window";
    EXPECT_NE(pgxp_test_value(kMem, 0x1F000000), nullptr) << "expansion window";
}

TEST_F(Pgxp, RawWriteMakesTheShadowStale) {
    pgxp_attach_hooks();
    ASSERT_NE(g_psx_hooks.pgxp_invalidate_word, nullptr);
    EXPECT_NE(g_psx_hooks.pgxp_alu, nullptr) << "per-instruction hooks present while active";
    seed(kMem, 0x80003000, 0x00100010, fx(16.5), fx(16.5), 0x03);
    g_psx_hooks.pgxp_invalidate_word(0x00003000);
    EXPECT_EQ(val(kMem, 0x80003000).generation, 0u);
    // A host (DMA-like) write into the scratchpad goes through the raw store path.
    seed(kMem, 0x1F800020, 0x00100010, fx(16.5), fx(16.5), 0x03);
    ++g_host_store_depth;
    memory_store_decoded(0x1F800022, 0x7, 2);
    --g_host_store_depth;
    EXPECT_EQ(val(kMem, 0x1F800020).generation, 0u);
    pgxp_set_enabled(0);
    EXPECT_EQ(g_psx_hooks.pgxp_alu, nullptr) << "off leaves the interpreter's fast paths open";
    EXPECT_EQ(g_psx_hooks.pgxp_load, nullptr);
    pgxp_set_enabled(1);
    psx_set_core_hooks(nullptr);
}

// The interpreter tests one word for its per-instruction hooks: every switch keeps it.
TEST_F(Pgxp, SwitchingKeepsTheInterpreterHookWordCurrent) {
    pgxp_attach_hooks();
    EXPECT_NE(g_psx_interp_hooks_live, 0u) << "attached and active";
    pgxp_set_enabled(0);
    EXPECT_EQ(g_psx_interp_hooks_live, 0u) << "off";
    pgxp_set_enabled(1);
    EXPECT_NE(g_psx_interp_hooks_live, 0u) << "on again";
    psx_set_core_hooks(nullptr);
    EXPECT_EQ(g_psx_interp_hooks_live, 0u) << "table cleared";
    pgxp_set_enabled(1);
}

// ---- Checkpoints ----

TEST_F(Pgxp, CheckpointLogsOnceAndRollsBackToTheFirstValue) {
    pgxp_checkpoint_rollback();  // nothing open: no effect
    seed(kMem, 0x80004000, 0x11, fx(1), 0, 0x03);
    const PGXPValue before = val(kMem, 0x80004000);
    seed(kGpr, 5, 0x22, fx(2), 0, 0x03);
    EXPECT_EQ(pgxp_checkpoint_begin(), 0);
    psx_pgxp_store(nullptr, itype(0x2B, 0, 5, 0), 0x80004000, 0x22);
    seed(kGpr, 5, 0x33, fx(3), 0, 0x03);
    psx_pgxp_store(nullptr, itype(0x2B, 0, 5, 0), 0x80004000, 0x33);
    EXPECT_EQ(pgxp_checkpoint_begin(), 1) << "nested";
    psx_pgxp_store(nullptr, itype(0x2B, 0, 5, 0), 0xA0004000, 0x33);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(val(kMem, 0x80004000).word, 0x33u) << "an inner rollback restores nothing";
    pgxp_checkpoint_rollback();
    EXPECT_EQ(val(kMem, 0x80004000).word, before.word);
    EXPECT_EQ(val(kMem, 0x80004000).x, before.x);
    EXPECT_EQ(val(kGpr, 5).word, 0x22u) << "register stores come back too";
}

TEST_F(Pgxp, CaptureAndRestoreRefusals) {
    seed(kMem, 0x80005000, 0x44, fx(4.5), 0, 0x03);
    PGXPWordShadow early{}, now_unused{};
    pgxp_checkpoint_begin();
    ASSERT_EQ(pgxp_capture_word_shadow(0x80005000, 0x44, &early), 1);
    EXPECT_EQ(early.valid, 1u);
    EXPECT_EQ(early.address, 0x5000u);
    EXPECT_EQ(pgxp_capture_word_shadow(0x80005002, 0x44, &early), 0) << "unaligned";
    EXPECT_EQ(pgxp_capture_word_shadow(0xC0005000, 0x44, &early), 0) << "above KSEG1";
    EXPECT_EQ(pgxp_capture_word_shadow(0x80005000, 0x44, nullptr), 0);
    EXPECT_EQ(pgxp_capture_word_shadow(0x80800000, 0x44, &now_unused), 0) << "outside the used GPU-DMA arena";
    pgxp_checkpoint_rollback();
    pgxp_invalidate_all();

    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(0x80005000, 0x44, &early), 0) << "captured under another checkpoint";
    PGXPWordShadow now{};
    pgxp_capture_word_shadow(0x80005000, 0x44, &now);
    EXPECT_EQ(now.valid, 0u) << "stale shadow";
    seed(kMem, 0x80005000, 0x44, fx(4.5), 0, 0x03);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80005000, 0x45, &now), 0) << "other word";
    EXPECT_EQ(pgxp_restore_word_shadow(0x80005004, 0x44, &now), 0) << "other address";
    EXPECT_EQ(pgxp_restore_word_shadow(0x80005000, 0x44, &now), 1);
    EXPECT_EQ(val(kMem, 0x80005000).flags, 0u) << "an invalid capture clears the entry";
    EXPECT_EQ(val(kMem, 0x80005000).generation, 0u);
    PGXPWordShadow moved = now;
    moved.valid = 0;
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x80005008, 0x44, &moved), 1);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(val(kMem, 0x80005000).x, fx(4.5)) << "restores are undone with the checkpoint";
    EXPECT_EQ(pgxp_restore_word_shadow(0x80005000, 0x44, &now), 0) << "no checkpoint open";
}

TEST_F(Pgxp, LogThatCannotGrowEndsInFullInvalidation) {
    seed(kGpr, 6, 0x66, fx(6), 0, 0x03);
    pgxp_checkpoint_begin();
    const u32 gen = pgxp_test_generation();
    pgxp_test_fail_log_growth(1);
    psx_pgxp_store(nullptr, itype(0x2B, 0, 6, 0), 0x80006000, 0x66);
    PGXPWordShadow cap{};
    pgxp_capture_word_shadow(0x80006000, 0x66, &cap);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80006000, 0x66, &cap), 0) << "lossy";
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
}

// ---- Loads and stores ----

struct MemCase {
    const char *name;
    u32 insn;
    u32 address;
    u32 shadow_word;  // memory shadow before: word, x, y, flags (flags 0xFFFF = stale)
    s32 sx, sy;
    u16 sflags;
    u32 value;
    s32 x, y;  // expected register (loads) or memory (stores) shadow
    u16 flags;
    u32 gen_kind;  // 0 current, 1 generation 0
};

TEST_F(Pgxp, LoadsFollowTheRows) {
    const MemCase cases[] = {
        {"LW same word", itype(0x23, 0, 2, 0), 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0x07, 0x00200010, fx(16.5),
         fx(32.25), 0x07, 0},
        {"LW changed high keeps low", itype(0x23, 0, 2, 0), 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0x3B,
         0x00210010, fx(16.5), fx(32.25), 0x11, 0},
        {"LW changed low keeps high", itype(0x23, 0, 2, 0), 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0x37,
         0x00200011, fx(16.5), fx(32.25), 0x22, 0},
        {"LH low half", itype(0x21, 0, 2, 0), 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0x03, 0x10, fx(16.5), 0,
         0x03, 0},
        {"LH high half", itype(0x21, 0, 2, 0), 0x80007002, 0xFFE00010, fx(16.5), fx(-32.25), 0x23, 0xFFFFFFE0,
         fx(-32.25), s32(0xFFFF0000), 0x13, 0},
        {"LHU stale", itype(0x25, 0, 2, 0), 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0xFFFF, 0x10, 0, 0, 0x02, 0},
        {"LH unclamped", itype(0x21, 0, 2, 0), 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0x43, 0x10, 0, 0, 0x02, 0},
        {"LB", itype(0x20, 0, 2, 0), 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0x03, 0x10, 0, 0, 0x00, 0},
        {"LWL whole", itype(0x22, 0, 2, 3), 0x80007003, 0x00200010, fx(16.5), fx(32.25), 0x03, 0x00200010, fx(16.5),
         fx(32.25), 0x03, 0},
        {"LWR partial", itype(0x26, 0, 2, 1), 0x80007001, 0x00200010, fx(16.5), fx(32.25), 0x03, 0x00200010, 0, 0, 0x00,
         0},
    };
    for (const MemCase &c : cases) {
        SCOPED_TRACE(c.name);
        seed(kMem, c.address & ~3u, c.shadow_word, c.sx, c.sy, c.sflags == 0xFFFF ? 0x03 : c.sflags);
        if (c.sflags == 0xFFFF) val(kMem, c.address & ~3u).generation = 0;
        pgxp_test_scalar(kGpr, 2)->generation = pgxp_test_generation();
        psx_pgxp_load(nullptr, c.insn, c.address, c.value);
        const PGXPValue &r = val(kGpr, 2);
        EXPECT_TRUE(cur(r));
        EXPECT_EQ(r.word, c.value);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(pgxp_test_scalar(kGpr, 2)->generation, 0u) << "a load drops the scalar";
    }
    // The memory shadow is repaired together with the load.
    seed(kMem, 0x80007000, 0x00200010, fx(16.5), fx(32.25), 0x03);
    psx_pgxp_load(nullptr, itype(0x23, 0, 2, 0), 0x80007000, 0x00200099);
    EXPECT_EQ(val(kMem, 0x80007000).word, 0x00200099u);
    EXPECT_EQ(val(kMem, 0x80007000).flags, 0x02);
    psx_pgxp_load(nullptr, itype(0x23, 0, 0, 0), 0x80007000, 0x1);
    EXPECT_EQ(val(kGpr, 0).generation, 0u) << "register 0 never receives a value";
}

TEST_F(Pgxp, StoresFollowTheRows) {
    // rt = 3 holds a precise source: word 0x00400030, x 48.75, y 64.5.
    const MemCase cases[] = {
        {"SB low keeps y", itype(0x28, 0, 3, 0), 0x80008000, 0x00200010, fx(16.5), fx(32.25), 0x3F, 0x99, fx(16.5),
         fx(32.25), 0x22, 0},
        {"SB high keeps x", itype(0x28, 0, 3, 0), 0x80008003, 0x00200010, fx(16.5), fx(32.25), 0x3F, 0x99, fx(16.5),
         fx(32.25), 0x11, 0},
        {"SH low from source", itype(0x29, 0, 3, 0), 0x80008000, 0x00200010, fx(16.5), fx(32.25), 0x03, 0x0030,
         fx(48.75), fx(32.25), 0x03, 0},
        {"SH high from source", itype(0x29, 0, 3, 0), 0x80008002, 0x00200010, fx(16.5), fx(32.25), 0x03, 0x0030,
         fx(16.5), fx(48.75), 0x03, 0},
        {"SH into stale word", itype(0x29, 0, 3, 0), 0x80008002, 0x00200010, fx(16.5), fx(32.25), 0xFFFF, 0x0030, 0,
         fx(48.75), 0x02, 0},
        {"SW copies the source", itype(0x2B, 0, 3, 0), 0x80008000, 0, 0, 0, 0x03, 0x00400030, fx(48.75), fx(64.5), 0x03,
         0},
        {"SW of a changed register", itype(0x2B, 0, 3, 0), 0x80008000, 0, 0, 0, 0x03, 0x00410030, fx(48.75), fx(64.5),
         0x01, 0},
        {"SWR whole", itype(0x2E, 0, 3, 0), 0x80008000, 0, 0, 0, 0x03, 0x00400030, fx(48.75), fx(64.5), 0x03, 0},
        {"SWL at 1 invalidates", itype(0x2A, 0, 3, 1), 0x80008001, 0x00200010, fx(16.5), fx(32.25), 0x03, 0x00400030,
         fx(16.5), fx(32.25), 0x03, 1},
    };
    for (const MemCase &c : cases) {
        SCOPED_TRACE(c.name);
        seed(kGpr, 3, 0x00400030, fx(48.75), fx(64.5), 0x03);
        seed(kMem, c.address & ~3u, c.shadow_word, c.sx, c.sy, c.sflags == 0xFFFF ? 0x03 : c.sflags);
        if (c.sflags == 0xFFFF) val(kMem, c.address & ~3u).generation = 0;
        psx_pgxp_store(nullptr, c.insn, c.address, c.value);
        const PGXPValue &m = val(kMem, c.address & ~3u);
        EXPECT_EQ(m.generation, c.gen_kind ? 0u : pgxp_test_generation());
        EXPECT_EQ(m.flags, c.flags);
        EXPECT_EQ(m.x, c.x);
        EXPECT_EQ(m.y, c.y);
    }
    PGXPStoreRecord *ring;
    u32 cap;
    const u64 seq = pgxp_store_ring(&ring, &cap);
    seed(kGpr, 3, 0x00400030, fx(48.75), fx(64.5), 0x03);
    psx_pgxp_store(nullptr, itype(0x29, 0, 3, 0), 0x80008000, 0x0030);
    psx_pgxp_store(nullptr, itype(0x28, 0, 3, 0), 0x80008000, 0x0030);
    ASSERT_EQ(pgxp_store_ring(&ring, &cap), seq + 1) << "SB leaves no record";
    const PGXPStoreRecord &r = ring[seq % cap];
    EXPECT_EQ(r.opcode, 0x29);
    EXPECT_EQ(r.reg, 3);
    EXPECT_EQ(r.value, 0x30u);
    EXPECT_EQ(r.source_current, 1);
    EXPECT_EQ(r.source_flags, 0x03);
    EXPECT_EQ(r.x, fx(48.75));
}

TEST_F(Pgxp, CpuModeStoresUseTheScalar) {
    pgxp_set_cpu_mode(1);
    seed(kGpr, 3, 100, 0, 0, 0);
    *pgxp_test_scalar(kGpr, 3) = PGXPScalar{100.75, 100, pgxp_test_generation()};
    psx_pgxp_store(nullptr, itype(0x2B, 0, 3, 0), 0x80009000, 100);
    EXPECT_EQ(val(kMem, 0x80009000).x, fx(100.75));
    EXPECT_EQ(val(kMem, 0x80009000).flags, 0x03);
    *pgxp_test_scalar(kGpr, 3) = PGXPScalar{100.75, 101, pgxp_test_generation()};
    psx_pgxp_store(nullptr, itype(0x29, 0, 3, 0), 0x80009002, 101);
    EXPECT_EQ(val(kMem, 0x80009000).y, fx(100.75));
    EXPECT_EQ(val(kMem, 0x80009000).flags, 0x23) << "floor 100 differs from 101: loose";
}

// ---- COP2 moves ----

TEST_F(Pgxp, Cop2Moves) {
    seed(kGpr, 4, 0x00200010, fx(16.5), fx(32.25), 0x07, 900);
    psx_pgxp_cop2(nullptr, cop2(4, 4, 15), 0x00200010, 0);
    EXPECT_EQ(val(kGte, 14).x, fx(16.5)) << "MTC2 to SXYP mirrors SXY2";
    EXPECT_EQ(val(kGte, 15).depth, 900);
    EXPECT_TRUE(cur(val(kGte, 14)));

    psx_pgxp_cop2(nullptr, cop2(0, 7, 14), 0x00200010, 0);
    EXPECT_EQ(val(kGpr, 7).y, fx(32.25)) << "MFC2";
    seed(kGtc, 24, 0x00200010, fx(16.5), fx(32.25), 0x03);
    psx_pgxp_cop2(nullptr, cop2(2, 7, 24), 0x00200010, 0);
    EXPECT_EQ(val(kGpr, 7).flags, 0) << "CFC2 outside CPU mode: known word";
    pgxp_set_cpu_mode(1);
    psx_pgxp_cop2(nullptr, cop2(2, 7, 24), 0x00200010, 0);
    EXPECT_EQ(val(kGpr, 7).flags, 0x03) << "CFC2 in CPU mode";

    seed(kMem, 0x8000A000, 0x00300020, fx(32.5), fx(48.5), 0x03);
    psx_pgxp_cop2(nullptr, itype(0x32, 0, 14, 0), 0x00300020, 0x8000A000);
    EXPECT_EQ(val(kGte, 15).x, fx(32.5)) << "LWC2 to SXY2 mirrors SXYP";

    PGXPStoreRecord *ring;
    u32 cap;
    const u64 seq = pgxp_store_ring(&ring, &cap);
    psx_pgxp_cop2(nullptr, itype(0x3A, 0, 15, 0), 0x00300020, 0x8000A010);
    EXPECT_EQ(val(kMem, 0x8000A010).y, fx(48.5)) << "SWC2";
    ASSERT_EQ(pgxp_store_ring(&ring, &cap), seq + 1);
    EXPECT_EQ(ring[seq % cap].opcode, 0x3A);
    EXPECT_EQ(ring[seq % cap].reg, 15);
}

// ---- Arithmetic ----

struct AluCase {
    const char *name;
    int cpu;
    u32 insn;
    u32 result, a, b;
    s32 x, y;
    u16 flags;
    u16 depth;
};

// r4: word 0x00200010 x 16.5 y 32.25 depth 700; r5: word 0x000A0008 x 8.25 y 10.5 (loose y).
TEST_F(Pgxp, AluFollowsTheRows) {
    const u32 r4 = 0x00200010, r5 = 0x000A0008;
    const AluCase cases[] = {
        {"OR d, r, r0 copies", 0, rtype(0x25, 4, 0, 2), r4, r4, 0, fx(16.5), fx(32.25), 0x07, 700},
        {"ADDU d, r0, r copies", 0, rtype(0x21, 0, 4, 2), r4, 0, r4, fx(16.5), fx(32.25), 0x07, 700},
        {"OR d, r0, r0 known", 0, rtype(0x25, 0, 0, 2), 0, 0, 0, 0, 0, 0, 0},
        {"ADDIU 0 copies", 0, itype(0x09, 4, 2, 0), r4, r4, 0, fx(16.5), fx(32.25), 0x07, 700},
        {"LUI exact", 0, itype(0x0F, 0, 2, 0x1234), 0x12340000, 0, 0, 0, 0x12340000, 0x03, 0},
        {"ANDI 0x07FF", 0, itype(0x0C, 6, 2, 0x07FF), 0x0010, 0x2010, 0x07FF, fx(16.5), 0, 0x03, 0},
        {"ORI flag bits keep x", 0, itype(0x0D, 7, 2, 0x2000), 0x00202010, 0x00200010, 0x2000, fx(8208.5), fx(32.25),
         0x03, 0},
        {"ORI onto zero low half", 0, itype(0x0D, 8, 2, 0x0040), 0x00300040, 0x00300000, 0x0040, fx(64), fx(48.5), 0x03,
         0},
        {"XOR keeps the passing halves", 0, rtype(0x26, 4, 5, 2), r4 ^ r5, r4, r5, 0, 0, 0, 0},
        {"ADDU outside CPU mode", 0, rtype(0x21, 4, 5, 2), r4 + r5, r4, r5, 0, 0, 0, 0},
        {"ADDU adds halves", 1, rtype(0x21, 4, 5, 2), r4 + r5, r4, r5, fx(24.75), fx(42.75), 0x27, 700},
        {"SUBU subtracts halves", 1, rtype(0x23, 4, 5, 2), r4 - r5, r4, r5, fx(8.25), fx(21.75), 0x27, 700},
        {"ADDU with carry", 1, rtype(0x21, 4, 9, 2), r4 + 0xFFF0, r4, 0xFFF0, 0, 0, 0, 0},
        {"ADDIU in CPU mode", 1, itype(0x09, 4, 2, 0xFFFE), r4 - 2, r4, u32(-2), fx(14.5), fx(32.25), 0x07, 700},
        {"ADDIU borrow", 1, itype(0x09, 4, 2, 0xFFE0), r4 - 0x20, r4, u32(-0x20), 0, 0, 0, 0},
        {"SLL by 16", 1, rtype(0x00, 0, 4, 2, 16), 0x00100000, r4, 16, 0, fx(16.5), 0x03, 0},
        {"SRL by 16", 1, rtype(0x02, 0, 4, 2, 16), 0x20, r4, 16, fx(32.25), 0, 0x03, 0},
        {"SRL by 15", 1, rtype(0x02, 0, 4, 2, 15), 0x40, r4, 15, 0, 0, 0, 0},
        {"SLL by 16 outside CPU mode", 0, rtype(0x00, 0, 4, 2, 16), 0x00100000, r4, 16, 0, 0, 0, 0},
        {"SLT known", 0, rtype(0x2A, 4, 5, 2), 0, r4, r5, 0, 0, 0, 0},
        {"MTLO then MFLO", 1, rtype(0x13, 4, 0, 0), r4, r4, 0, fx(16.5), fx(32.25), 0x07, 700},
    };
    for (const AluCase &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_cpu_mode(c.cpu);
        seed(kGpr, 4, r4, fx(16.5), fx(32.25), 0x07, 700);
        seed(kGpr, 5, r5, fx(8.25), fx(10.5), 0x23);
        seed(kGpr, 6, 0x2010, fx(8208.5), 0, 0x03);
        seed(kGpr, 7, 0x00200010, fx(16.5), fx(32.25), 0x03);
        seed(kGpr, 8, 0x00300000, 0, fx(48.5), 0x03);
        seed(kGpr, 9, 0xFFF0, 0, 0, 0);
        psx_pgxp_alu(nullptr, c.insn, c.result, c.a, c.b);
        u32 d = (c.insn >> 26) ? (c.insn >> 16) & 31 : (c.insn >> 11) & 31;
        if ((c.insn >> 26) == 0 && (c.insn & 63) == 0x13) {
            d = 2;
            psx_pgxp_alu(nullptr, rtype(0x12, 0, 0, 2), c.result, 0, 0);
        }
        const PGXPValue &r = val(kGpr, d);
        EXPECT_TRUE(cur(r));
        EXPECT_EQ(r.word, c.result);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.depth, c.depth);
    }
}

TEST_F(Pgxp, XorKeepsHalvesPerOperandAndNoDepthWhenBothCarryOne) {
    // Bits 11-15 differ only: both halves of r4 pass, r5 supplies nothing.
    seed(kGpr, 4, 0x00200010, fx(16.5), fx(32.25), 0x07, 700);
    seed(kGpr, 5, 0x00000800, 0, 0, 0x07, 300);
    psx_pgxp_alu(nullptr, rtype(0x26, 4, 5, 2), 0x00200810, 0x00200010, 0x00000800);
    EXPECT_EQ(val(kGpr, 2).flags, 0x03);
    EXPECT_EQ(val(kGpr, 2).x, fx(16.5) + fx(2048));
    EXPECT_EQ(val(kGpr, 2).y, fx(32.25));
    EXPECT_EQ(val(kGpr, 2).depth, 0) << "both operands carry depth";
}

TEST_F(Pgxp, MultiplyAndDivideScalars) {
    pgxp_set_cpu_mode(1);
    seed(kGpr, 4, 100, fx(100.25), 0, 0x03);
    psx_pgxp_muldiv(nullptr, rtype(0x1A, 4, 0, 0), 1, 33, 100, 3);
    const PGXPScalar &lo = *pgxp_test_scalar(kGpr, 33);
    EXPECT_EQ(lo.generation, pgxp_test_generation());
    EXPECT_EQ(lo.word, 33u);
    EXPECT_NEAR(lo.value, 100.25 / 3.0, 1e-12);
    EXPECT_EQ(val(kGpr, 33).flags, 0) << "LO itself is a known word";
    psx_pgxp_alu(nullptr, rtype(0x12, 0, 0, 6), 33, 0, 0);
    EXPECT_NEAR(pgxp_test_scalar(kGpr, 6)->value, 100.25 / 3.0, 1e-12) << "MFLO carries the scalar";

    psx_pgxp_muldiv(nullptr, rtype(0x1B, 4, 0, 0), 0, 0, 100, 0) /* DIVU by 0 */;
    EXPECT_EQ(pgxp_test_scalar(kGpr, 33)->generation, 0u);
    psx_pgxp_muldiv(nullptr, rtype(0x18, 4, 0, 0), 0, 300, 100, 3);
    EXPECT_NEAR(pgxp_test_scalar(kGpr, 33)->value, 300.75, 1e-12);
    psx_pgxp_muldiv(nullptr, rtype(0x19, 4, 0, 0), 0, 100u * 0x80000000u, 100, 0x80000000u);
    EXPECT_EQ(pgxp_test_scalar(kGpr, 33)->generation, 0u) << "MULTU with the top bit set";

    // ADDIU and SLL carry a scalar; an inexact 64-bit result drops it.
    *pgxp_test_scalar(kGpr, 6) = PGXPScalar{33.5, 33, pgxp_test_generation()};
    psx_pgxp_alu(nullptr, itype(0x09, 6, 7, 2), 35, 33, 2);
    EXPECT_DOUBLE_EQ(pgxp_test_scalar(kGpr, 7)->value, 35.5);
    psx_pgxp_alu(nullptr, rtype(0x00, 0, 7, 8, 2), 140, 35, 2);
    EXPECT_DOUBLE_EQ(pgxp_test_scalar(kGpr, 8)->value, 142.0);
    psx_pgxp_alu(nullptr, rtype(0x02, 0, 8, 9, 1), 70, 140, 1);
    EXPECT_DOUBLE_EQ(pgxp_test_scalar(kGpr, 9)->value, 71.0);
}

TEST_F(Pgxp, InactiveHooksDoNothing) {
    seed(kGpr, 2, 0x77, fx(7), 0, 0x03);
    pgxp_suppress_begin();
    psx_pgxp_alu(nullptr, itype(0x0F, 0, 2, 1), 0x10000, 0, 0);
    psx_pgxp_load(nullptr, itype(0x23, 0, 2, 0), 0x80000000, 0);
    psx_pgxp_cop2(nullptr, cop2(0, 2, 14), 0, 0);
    pgxp_suppress_end();
    EXPECT_EQ(val(kGpr, 2).word, 0x77u);
}

TEST_F(Pgxp, ProjectiveScopeAndModRequest) {
    PGXPProjectiveScope scope{};
    pgxp_set_enabled(0);
    ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0) << "already open";
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    pgxp_projective_scope_end(&scope);
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(pgxp_cpu_mode(), 0);
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
    pgxp_projective_scope_end(&scope);
    EXPECT_EQ(pgxp_enabled(), 1) << "on before the scope stays on";

    pgxp_mod_request(1, 1, 0);
    int cpu = -1, cull = -1;
    EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 1);
    EXPECT_EQ(cpu, 1);
    EXPECT_EQ(cull, 0);
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);
    pgxp_mod_request(0, 1, 1);
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 0);
    EXPECT_EQ(cpu, 0);
}

}  // namespace
