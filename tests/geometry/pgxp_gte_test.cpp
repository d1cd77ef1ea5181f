// Precise geometry on the GTE's side: the screen FIFO, precise projection,
// MVMVA scalars, precise NCLIP, SXY stores and vertex-word loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "gpu_services.h"
#include "gte.h"
#include "gte_precision.h"
#include "pgxp.h"

// Its own namespace: the program's sources also compile as one unit.
namespace pgxp_gte_test {

namespace {

// kGte entries are indexed by GTE data register number, so 12 to 15 are the screen FIFO and 25 to
// 27 the MAC results.
constexpr int kMem = 0, kGte = 2;
constexpr s32 fx(double v) { return s32(v * 65536.0); }
constexpr u32 sxy(s32 x, s32 y) { return (u32(y) << 16) | (u32(x) & 0xFFFFu); }

// Returns the tracker's own entry and not a copy, so a reference taken once shows the changes made
// by later calls.
PGXPValue &val(int kind, u32 which) { return *pgxp_test_value(kind, which); }
// An entry counts only while its generation equals the tracker's. Stale entries may still hold old
// coordinates, so tests check this before relying on the rest.
bool cur(const PGXPValue &v) { return v.generation == pgxp_test_generation(); }

// With current false the entry gets generation 0, which the tests rely on being different from the
// tracker's own, and so it reads as stale.
void seed_mem(u32 address, u32 word, s32 x, s32 y, u16 flags, u16 depth = 0, bool current = true) {
    PGXPValue &v = val(kMem, address);
    v = PGXPValue{};
    v.word = word;
    v.x = x;
    v.y = y;
    v.flags = flags;
    v.depth = depth;
    v.generation = current ? pgxp_test_generation() : 0;
}

PGXPStats stats() {
    PGXPStats s;
    pgxp_get_stats(&s);
    return s;
}

class PgxpGte : public ::testing::Test {
protected:
    // These switches are process-wide and several change the results below, so each test starts
    // with CPU mode, projection tracking and culling off and a tolerance of half a pixel.
    void SetUp() override {
        while (pgxp_test_suppress_depth()) pgxp_suppress_end();
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_projection_tracking(0);
        pgxp_set_culling(0);
        pgxp_set_tolerance(0.5f);
        pgxp_invalidate_all();
    }
    void TearDown() override {
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_culling(0);
        gte_geometry_correction_set(0);
    }
};

TEST_F(PgxpGte, ScreenFifoFollowsPushesAndRegisterWrites) {
    pgxp_gte_push_sxy(fx(1.5), fx(2.5), 0, sxy(1, 2));
    EXPECT_EQ(val(kGte, 14).flags, 0x03) << "a push without depth";
    // The second push moves the first entry from register 14 to 13. A nonzero depth adds flag
    // 0x04, turning 0x03 into 0x07.
    pgxp_gte_push_sxy(fx(3.5), fx(4.5), 500, sxy(3, 4));
    EXPECT_EQ(val(kGte, 14).flags, 0x07);
    EXPECT_EQ(val(kGte, 14).depth, 500);
    EXPECT_EQ(val(kGte, 13).x, fx(1.5));
    EXPECT_EQ(val(kGte, 15).word, sxy(3, 4)) << "SXYP mirrors SXY2";

    // Writing SXYP shifts the shadows along with the registers: 1.5 moves on to register 12 and
    // 3.5 to 13. The new entry is current but has no usable coordinates.
    pgxp_gte_reg_written(15, sxy(7, 8));
    EXPECT_EQ(val(kGte, 12).x, fx(1.5));
    EXPECT_EQ(val(kGte, 13).x, fx(3.5));
    EXPECT_TRUE(cur(val(kGte, 14)));
    EXPECT_EQ(val(kGte, 14).flags, 0) << "a write through SXYP brings no precise data";
    EXPECT_EQ(val(kGte, 14).word, sxy(7, 8));

    pgxp_suppress_begin();
    pgxp_gte_reg_written(15, sxy(9, 9));
    pgxp_suppress_end();
    EXPECT_EQ(val(kGte, 14).word, sxy(7, 8)) << "ignored while suppressed";
}

TEST_F(PgxpGte, PreciseProjection) {
    struct Case {
        const char *name;
        int preserve;
        s64 mac1, mac3;
        s32 shift, ir1, sz;
        u32 h;
        int kind;
        double x, y;
    };
    // The MAC inputs carry 12 fraction bits. In the plain case x = 160 + 100 * 500 / 1000 = 210
    // and y = 120 + 50 * 500 / 1000 = 145; the extra 2048 is half a unit and adds 0.25. Division
    // overflows once h reaches twice the depth, as 2000 does for 1000. With projection preserved,
    // 40000 gives 160 + 2000 = 2160 at h 50, while at h 500 the result stops just under 4096.
    const Case cases[] = {
        {"plain", 0, 100 << 12, 1000 << 12, 12, 100, 1000, 500, 1, 210.0, 145.0},
        {"fraction kept", 0, (100 << 12) + 2048, 1000 << 12, 12, 100, 1000, 500, 1, 210.25, 145.0},
        {"mac3 below one depth unit", 0, 100 << 12, 4095, 12, 100, 0, 500, 0, 0, 0},
        {"no sf shift", 0, 100 << 12, 1000 << 12, 0, 100, 1000, 500, 0, 0, 0},
        {"depth disagrees", 0, 100 << 12, 1000 << 12, 12, 100, 999, 500, 0, 0, 0},
        {"division overflowed", 0, 100 << 12, 1000 << 12, 12, 100, 1000, 2000, 0, 0, 0},
        {"ir1 saturated", 0, s64(40000) << 12, 1000 << 12, 12, 0x7FFF, 1000, 50, 0, 0, 0},
        {"ir1 saturated, preserve projection", 1, s64(40000) << 12, 1000 << 12, 12, 0x7FFF, 1000, 50, 2, 2160.0,
         122.5},
        {"far beyond the screen is clamped", 1, s64(40000) << 12, 1000 << 12, 12, 0x7FFF, 1000, 500, 2,
         4096.0 - 1.0 / 65536, 145.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_preserve_projection(c.preserve);
        s32 x = -1, y = -1;
        const int kind = pgxp_project_precise(c.mac1, 50 << 12, c.mac3, c.shift, c.ir1, 50, c.sz, c.h, 160 << 16,
                                              120 << 16, 1, 1, &x, &y);
        EXPECT_EQ(kind, c.kind);
        // A refused projection leaves the caller on the native result, so the outputs are checked
        // only when something was accepted.
        if (kind) {
            EXPECT_EQ(x, fx(c.x));
            EXPECT_EQ(y, fx(c.y));
        }
    }
}

TEST_F(PgxpGte, ProjectionAcceptanceWindow) {
    struct Case {
        int preserve;
        s32 half;
        s32 offset;  // from half << 16
        int accepted;
    };
    // With projection preserved and a half of 100, x may lie less than 4 pixels below or less than
    // 5 above. Without it, one whole pixel above is already refused. At 1023, the largest native
    // coordinate, x must itself truncate to 1023: 1023.5 passes, 1024 and anything just under 1023
    // do not.
    const Case cases[] = {
        {1, 100, -0x3FFFF, 1}, {1, 100, -0x40000, 0}, {1, 100, 0x4FFFF, 1},  {1, 100, 0x50000, 0},
        {1, 1023, 0x8000, 1},  {1, 1023, 0x10000, 0}, {1, 1023, -0x100, 0}, {0, 100, 0x10000, 0},
        {0, 100, 0xFFFF, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.preserve << " " << c.half << " " << c.offset);
        pgxp_set_preserve_projection(c.preserve);
        const PGXPStats before = stats();
        // y is 5.5 against a half of 5 in each case, so x alone decides.
        EXPECT_EQ(pgxp_ppp_accept(c.half * 65536 + c.offset, fx(5.5), sxy(c.half, 5)), c.accepted);
        const PGXPStats after = stats();
        EXPECT_EQ(after.ppp_produced - before.ppp_produced, u64(c.accepted));
        EXPECT_EQ(after.ppp_window_fallback - before.ppp_window_fallback, u64(!c.accepted));
    }
}

PGXPMvmva vertex_record(u32 translation_select, u32 flag) {
    PGXPMvmva m{};
    m.matrix_select = 0;
    m.vector_select = 0;
    m.translation_select = translation_select;
    m.shift = 12;
    // 4096 is 1.0 with 12 fraction bits, so this is an identity matrix and the MAC and IR results
    // equal the vector: 10, 20, 30.
    m.matrix[0] = m.matrix[4] = m.matrix[8] = 4096;
    m.vector[0] = 10;
    m.vector[1] = 20;
    m.vector[2] = 30;
    for (int j = 0; j < 3; ++j) m.mac[j] = m.ir[j] = u32(m.vector[j]);
    m.flag = flag;
    return m;
}

TEST_F(PgxpGte, MvmvaScalarsFromPreciseInputs) {
    pgxp_set_cpu_mode(1);
    // Gives the packed x and y of vector 0 a precise shadow. Its z has none, so MAC3 is expected
    // to be exactly the integer 30.0.
    PGXPValue &v0 = val(kGte, 0);
    v0 = PGXPValue{};
    v0.word = sxy(10, 20);
    v0.x = fx(10.5);
    v0.y = fx(20.25);
    v0.flags = 0x03;
    v0.generation = pgxp_test_generation();
    const PGXPScalar &mac1 = *pgxp_test_scalar(kGte, 25);

    PGXPMvmva m = vertex_record(0, 0);
    pgxp_gte_mvmva(&m);
    EXPECT_TRUE(mac1.generation == pgxp_test_generation() && mac1.word == 10u);
    EXPECT_DOUBLE_EQ(mac1.value, 10.5);
    EXPECT_DOUBLE_EQ(pgxp_test_scalar(kGte, 26)->value, 20.25);
    EXPECT_EQ(pgxp_test_scalar(kGte, 9)->generation, pgxp_test_generation()) << "IR1 follows an unsaturated MAC1";
    EXPECT_DOUBLE_EQ(pgxp_test_scalar(kGte, 27)->value, 30.0);

    // Flag bit 30 reports an overflow in MAC1 alone, so only that scalar is dropped; MAC2 and MAC3
    // stay current.
    m = vertex_record(0, 1u << 30);  // MAC1 overflowed
    pgxp_gte_mvmva(&m);
    EXPECT_NE(mac1.generation, pgxp_test_generation());
    EXPECT_EQ(pgxp_test_scalar(kGte, 26)->generation, pgxp_test_generation());
    EXPECT_EQ(pgxp_test_scalar(kGte, 27)->generation, pgxp_test_generation());

    // This translation choice yields no precise scalars. The ones left by the previous run must be
    // invalidated, while the register shadows stay current with their integer word and no usable
    // coordinates.
    m = vertex_record(2, 0);  // far colour
    pgxp_gte_mvmva(&m);
    for (u32 r : {9u, 10u, 11u, 25u, 26u, 27u}) {
        SCOPED_TRACE(r);
        EXPECT_NE(pgxp_test_scalar(kGte, r)->generation, pgxp_test_generation());
        EXPECT_TRUE(cur(val(kGte, r)));
        EXPECT_EQ(val(kGte, r).flags, 0);
    }
    EXPECT_EQ(val(kGte, 25).word, 10u);

    pgxp_set_cpu_mode(0);
    m = vertex_record(0, 0);
    pgxp_gte_mvmva(&m);
    // MAC1 was already stale from the far colour run, so this shows that no new scalar is made.
    EXPECT_NE(mac1.generation, pgxp_test_generation()) << "outside CPU mode only the reset";
}

TEST_F(PgxpGte, FlaggedSxyStores) {
    const u32 word = sxy(50, 100);
    struct Case {
        const char *name;
        u32 address;
        u32 stored;
        u16 depth;
        int stored_ok;
    };
    // The word is 0x00640032, and the first case adds bit 11 to each half. The precise coordinates
    // move by the same 2048, giving 2098.25 and 2148.75. Bit 3 belongs to the coordinate, so a
    // difference there means the stored word is not this vertex.
    const Case cases[] = {
        {"bits above the coordinates", 0x80003000, word | 0x08000800u, 100, 1},
        {"bit 3 differs", 0x80003000, word ^ 0x8u, 100, 0},
        {"misaligned", 0x80003002, word | 0x0800u, 100, 0},
        {"no depth", 0x80003000, word | 0x0800u, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seed_mem(0x80003000, 0, 0, 0, 0);
        pgxp_test_seed_gte_sxy(2, word, fx(50.25), fx(100.75), c.depth, 1);
        EXPECT_EQ(pgxp_store_flagged_gte_sxy(c.address, 14, word, c.stored), c.stored_ok);
        // Looks at the aligned entry even in the misaligned case, so a store rounded down to it
        // would show up.
        const PGXPValue &m = val(kMem, 0x80003000);
        if (c.stored_ok) {
            EXPECT_EQ(m.word, c.stored);
            EXPECT_EQ(m.x, fx(50.25 + 2048));
            EXPECT_EQ(m.y, fx(100.75 + 2048));
            EXPECT_EQ(m.flags, 0x07);
        } else {
            EXPECT_EQ(m.word, 0u) << "nothing changes";
        }
    }
}

TEST_F(PgxpGte, StoreOfAGteRegisterCarriesItsShadow) {
    // Index 1 is SXY1, data register 13. The last argument says whether the shadow is current.
    pgxp_test_seed_gte_sxy(1, sxy(3, 4), fx(3.5), fx(4.5), 9, 1);
    const u64 stores = stats().swc2_stores;
    pgxp_store_gte_reg(0x80004000, 13);
    EXPECT_EQ(val(kMem, 0x80004000).x, fx(3.5));
    EXPECT_EQ(val(kMem, 0x80004000).depth, 9);
    EXPECT_EQ(stats().swc2_stores, stores + 1);
    pgxp_test_seed_gte_sxy(0, sxy(5, 6), fx(5.5), fx(6.5), 9, 0);
    // The register's shadow is stale, and the memory entry must not become current from it, or old
    // coordinates would look valid again.
    pgxp_store_gte_reg(0x80004004, 12);
    EXPECT_FALSE(cur(val(kMem, 0x80004004))) << "a stale register is not stored";
}

TEST_F(PgxpGte, VertexWordLoads) {
    const u32 w = sxy(10, 20);
    struct Case {
        const char *name;
        u32 address;
        u32 shadow_word;
        u16 flags, depth;
        bool current;
        int result;
        u64 PGXPStats::*counter;
        u8 reason;
    };
    // The reason codes are 1 for no current shadow, 2 for a different word, 3 for a coordinate
    // half not usable and 4 for no depth; 0 stands for a hit, which records nothing.
    const Case cases[] = {
        {"no shadow", 0x1F801000, 0, 0, 0, true, 0, &PGXPStats::word_untracked, 1},
        {"old generation", 0x80005000, w, 0x07, 100, false, 0, &PGXPStats::word_untracked, 1},
        {"word differs", 0x80005000, w + 1, 0x07, 100, true, 0, &PGXPStats::word_mismatch, 2},
        {"one half", 0x80005000, w, 0x05, 100, true, 0, &PGXPStats::word_partial, 3},
        {"hit", 0x80005000, w, 0x07, 100, true, 1, &PGXPStats::word_hit, 0},
        {"no depth", 0x80005000, w, 0x03, 0, true, 0, &PGXPStats::word_no_z, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seed_mem(0x80005000, c.shadow_word, fx(10.5), fx(20.5), c.flags, c.depth, c.current);
        PGXPWordMiss *ring;
        u32 cap;
        // Takes the miss count before the call, so that misses % cap is the slot the next miss
        // will fill.
        const u64 misses = pgxp_word_miss_ring(&ring, &cap);
        const PGXPStats before = stats();
        // The starting values -1 and 7 show whether the outputs were touched.
        s32 x = -1;
        u32 y = 1;
        u16 z = 7;
        EXPECT_EQ(pgxp_load_precise_word(c.address, w, &x, &y, &z), c.result);
        const PGXPStats after = stats();
        EXPECT_EQ(after.*c.counter - before.*c.counter, 1u);
        EXPECT_EQ(after.word_lookups - before.word_lookups, 1u);
        // A value without depth returns 0 and still delivers its coordinates, with depth 0. The
        // other failures leave the outputs as they were.
        const bool filled = c.reason == 0 || c.reason == 4;
        EXPECT_EQ(x, filled ? fx(10.5) : -1);
        EXPECT_EQ(z, filled ? c.depth : 7);
        ASSERT_EQ(pgxp_word_miss_ring(&ring, &cap) - misses, c.reason ? 1u : 0u);
        if (c.reason) {
            const PGXPWordMiss &r = ring[misses % cap];
            EXPECT_EQ(r.reason, c.reason);
            EXPECT_EQ(r.asked_word, w);
            EXPECT_EQ(r.address, c.address);
        }
    }
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_load_precise_word(0x80005000, w, nullptr, nullptr, nullptr), 0) << "nothing while off";
}

// NCLIP through the GTE with the real tracker: the native area of three
// collinear integer vertices is 0, the precise one is negative.
TEST_F(PgxpGte, NclipUsesPreciseAreaWhenCulling) {
    for (int culling : {1, 0}) {
        SCOPED_TRACE(culling);
        pgxp_invalidate_all();
        gte_geometry_correction_set(1);
        pgxp_set_culling(culling);
        // A negative tolerance turns the distance check off, so the half-pixel offset of the
        // middle vertex cannot be refused for its size.
        pgxp_set_tolerance(-1.0f);
        CPUState cpu{};
        const u32 words[3] = {sxy(0, 0), sxy(10, 0), sxy(20, 0)};
        const s32 ys[3] = {0, fx(0.5), 0};
        for (u32 i = 0; i < 3; ++i) {
            gte_write_data(&cpu, 12 + i, words[i]);
            // The shadow is seeded after the register write, since a write can replace the precise
            // data held for that register.
            pgxp_test_seed_gte_sxy(i, words[i], s32(s16(words[i])) * 65536, ys[i], 100, 1);
        }
        s64 area = 0;
        ASSERT_EQ(pgxp_gte_nclip_precise(words, &area), 1);
        // Only the middle vertex has a nonzero y, 0.5, so the area is 20 * (0 - 0.5) = -10. The
        // product of two 16.16 values has 32 fraction bits, hence the shift.
        EXPECT_EQ(area, -(s64(10) << 32));
        const PGXPStats before = stats();
        // This command is NCLIP, which leaves its result in MAC0, data register 24.
        psx_hle_gte_execute(&cpu, 0x1400006);
        const s32 mac0 = s32(gte_read_data(&cpu, 24));
        if (culling)
            EXPECT_LE(mac0, -1);
        else
            EXPECT_EQ(mac0, 0);
        const PGXPStats after = stats();
        // The disagreement with the native area is counted either way. Only with culling on does
        // the precise sign replace the native 0.
        EXPECT_EQ(after.nclip_disagree - before.nclip_disagree, 1u);
        EXPECT_EQ(after.nclip_corrected - before.nclip_corrected, u64(culling));
    }
    // The middle word now has y = 1 while its shadow was seeded for y = 0. One mismatched vertex
    // is enough to refuse the precise area.
    const u32 other[3] = {sxy(0, 0), sxy(10, 1), sxy(20, 0)};
    EXPECT_EQ(pgxp_gte_nclip_precise(other, nullptr), 0) << "a word the shadow does not belong to";
}

}  // namespace

}  // namespace pgxp_gte_test
