// Precise vertices as the GPU core asks for them, the triangle ring and the
// GPU's service table.
#include <gtest/gtest.h>

#include <functional>

#include "gpu_services.h"
#include "gte_precision.h"
#include "pgxp.h"

// Its own namespace: the program's sources also compile as one unit.
namespace pgxp_gpu_test {

namespace {

constexpr int kMem = 0;
// Converts to 16.16 fixed point, truncating toward zero: 10.25 becomes 671744.
constexpr s32 fx(double v) { return s32(v * 65536.0); }
// Packs x into the low half and y into the high half. Without the mask a negative x would
// overwrite y with its sign bits.
constexpr u32 sxy(s32 x, s32 y) { return (u32(y) << 16) | (u32(x) & 0xFFFFu); }

// Plants a tracked value for one memory word. Clearing the entry first also wipes its projection
// record, and the current generation stamp is needed for lookups to treat it as valid. Flag bits
// 0x01, 0x02 and 0x04 mark x, y and depth as usable.
void seed_mem(u32 address, u32 word, s32 x, s32 y, u16 flags, u16 depth = 0) {
    PGXPValue &v = *pgxp_test_value(kMem, address);
    v = PGXPValue{};
    v.word = word;
    v.x = x;
    v.y = y;
    v.flags = flags;
    v.depth = depth;
    v.generation = pgxp_test_generation();
}

// Returns a copy, so tests can subtract two snapshots. The counters are never compared as absolute
// values, as they run on across tests.
PGXPStats stats() {
    PGXPStats s;
    pgxp_get_stats(&s);
    return s;
}

class PgxpGpu : public ::testing::Test {
protected:
    // The tracker's state is shared by the whole process. Suppression left over from an earlier
    // test is unwound first, then the switches get known values and old entries are invalidated.
    void SetUp() override {
        while (pgxp_test_suppress_depth()) pgxp_suppress_end();
        pgxp_set_enabled(1);
        pgxp_set_preserve_projection(0);
        pgxp_set_position_fallback(1);
        pgxp_invalidate_all();
        gte_geometry_correction_set(1);  // a fresh, empty cache
    }
    void TearDown() override {
        gte_geometry_correction_set(0);
        pgxp_set_preserve_projection(0);
    }
};

constexpr u32 A = 0x80001000, B = 0x80001004;

TEST_F(PgxpGpu, PreciseVertexDecisions) {
    const u32 w = sxy(10, 20);
    // kind is the returned source: 2 for the value tracked at the address, 1 for the cache, 0 for
    // the native coordinates. A tolerance of -1 turns the distance check off. counter names the
    // one statistic the case must raise.
    struct Case {
        const char *name;
        std::function<void()> setup;
        u32 address, word;
        s32 x, y;
        float tolerance;
        int kind;
        double out_x, out_y;
        u16 depth;
        u64 PGXPStats::*counter;
    };
    // The GPU's 11-bit coordinates turn 2100 into 2100 - 2048 = 52, and the precise 2100.25
    // follows to 52.25. 1100 becomes -948, and there the precise value is refused. Flag 0x10
    // loosens the x check, so 11.4 against 10 passes a tolerance of 0.5, which 10.6 fails without
    // it.
    const Case cases[] = {
        {"matching word at its address", [&] { seed_mem(A, w, fx(10.25), fx(20.5), 0x07, 300); }, A, w, 10, 20, -1, 2,
         10.25, 20.5, 300, &PGXPStats::dataflow_hit},
        {"elsewhere, nothing cached", [&] { seed_mem(A, w, fx(10.25), fx(20.5), 0x03); }, B, w, 10, 20, -1, 0, 10, 20,
         0, &PGXPStats::native},
        {"elsewhere, cached", [&] { VexilCast::GTE::gte_geometry_correction_note(fx(10.75), fx(20.125), w); }, B, w,
         10, 20, -1, 1, 10.75, 20.125, 0, &PGXPStats::fallback_hit},
        {"x only", [&] { seed_mem(A, w, fx(10.25), 0, 0x01); }, A, w, 10, 20, -1, 0, 10, 20, 0,
         &PGXPStats::value_mismatch},
        {"tolerance off", [&] { seed_mem(A, w, fx(10.9), fx(20.0), 0x03); }, A, w, 10, 20, -1, 2, 10.9, 20, 0,
         &PGXPStats::dataflow_hit},
        {"0.6 pixel beyond 0.5", [&] { seed_mem(A, w, fx(10.6), fx(20.0), 0x03); }, A, w, 10, 20, 0.5f, 0, 10, 20, 0,
         &PGXPStats::tolerance_reject},
        {"loose x 1.4 above", [&] { seed_mem(A, w, fx(11.4), fx(20.0), 0x13); }, A, w, 10, 20, 0.5f, 2, 11.4, 20, 0,
         &PGXPStats::dataflow_hit},
        {"x 2100 wraps with the GPU", [&] { seed_mem(A, sxy(2100, 20), fx(2100.25), fx(20.0), 0x03); }, A,
         sxy(2100, 20), 52, 20, -1, 2, 52.25, 20, 0, &PGXPStats::dataflow_hit},
        {"x 1100 does not wrap", [&] { seed_mem(A, sxy(1100, 20), fx(1100.25), fx(20.0), 0x03); }, A, sxy(1100, 20),
         -948, 20, -1, 0, -948, 20, 0, &PGXPStats::trunc_reject},
        {"rejected, depth kept", [&] { seed_mem(A, w, fx(10.6), fx(20.0), 0x07, 300); }, A, w, 10, 20, 0.5f, 0, 10, 20,
         300, &PGXPStats::depth_only},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_invalidate_all();
        // Empties the coordinate cache, so a point noted by the cached case cannot answer a later
        // lookup.
        gte_geometry_correction_set(1);
        pgxp_set_tolerance(c.tolerance);
        c.setup();
        // The probe must reach the same decision as the real lookup. It runs before the snapshot,
        // so it has no part in the counts checked below.
        EXPECT_EQ(pgxp_probe_precise_vertex(c.address, c.word, c.x, c.y), c.kind);
        const PGXPStats before = stats();
        // z starts at 1 so that a lookup leaving it unwritten fails in the cases that expect depth
        // 0.
        s32 x = 0, y = 0;
        u16 z = 1;
        EXPECT_EQ(pgxp_get_precise_vertex(c.address, c.word, c.x, c.y, &x, &y, &z), c.kind);
        EXPECT_EQ(x, fx(c.out_x));
        EXPECT_EQ(y, fx(c.out_y));
        EXPECT_EQ(z, c.depth);
        const PGXPStats after = stats();
        EXPECT_EQ(after.*c.counter - before.*c.counter, 1u);
        EXPECT_EQ(after.lookups - before.lookups, 1u);
        // native rises for each lookup answered with kind 0, in addition to the counter for the
        // specific reason, as in the tolerance case.
        EXPECT_EQ(after.native - before.native, u64(c.kind == 0));
    }
}

TEST_F(PgxpGpu, UnclampedDepthAndProjectionRecords) {
    const u32 w = sxy(10, 20);
    seed_mem(A, w, fx(10), fx(20), 0x47, 0xFFFF);
    // The 16-bit depth stops at 0xFFFF = 65535, so the real 70000 survives only in the projection
    // record.
    pgxp_test_value(kMem, A)->projection[2] = 70000.0f;
    EXPECT_EQ(pgxp_get_unclamped_depth(A, w), 0.0f) << "only with preserve projection";
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_get_unclamped_depth(A, w), 70000.0f);
    // The word must match too; a value tracked for other contents is not returned.
    EXPECT_EQ(pgxp_get_unclamped_depth(A, w + 1), 0.0f);

    float record[4] = {};
    EXPECT_EQ(pgxp_load_projection(A, w, record), 0) << "no projection flag";
    pgxp_test_value(kMem, A)->flags |= 0x08;
    EXPECT_EQ(pgxp_load_projection(A, w, record), 0) << "projection tracking off";
    pgxp_set_projection_tracking(1);
    // Reseeding clears the projection record, so projection[0] has to be set after it. 0x0B is x
    // and y plus the projection flag 0x08.
    seed_mem(A, w, fx(10), fx(20), 0x0B);
    pgxp_test_value(kMem, A)->projection[0] = 1.5f;
    EXPECT_EQ(pgxp_load_projection(A, w, record), 1);
    EXPECT_EQ(record[0], 1.5f);
    // Neither SetUp nor TearDown resets projection tracking, so the test has to switch it off
    // itself.
    pgxp_set_projection_tracking(0);
}

TEST_F(PgxpGpu, TriangleNotesAndRing) {
    const PGXPStats before = stats();
    // The argument is the count of precise vertices: 3 is precise, 2 is mixed, and both 0 and -1
    // count as native.
    for (int n : {3, 2, 0, -1}) pgxp_note_triangle(n);
    pgxp_note_rect_bypass(1);
    pgxp_note_rect_bypass(0);
    const PGXPStats after = stats();
    EXPECT_EQ(after.tri_precise - before.tri_precise, 1u);
    EXPECT_EQ(after.tri_mixed - before.tri_mixed, 1u);
    EXPECT_EQ(after.tri_native - before.tri_native, 2u);
    EXPECT_EQ(after.rect_bypass - before.rect_bypass, 1u);
    EXPECT_EQ(after.rect_partial - before.rect_partial, 1u);

    GpuPreciseTriangleRecord *ring;
    u32 cap;
    // Returns a running count of records, not a slot. A record's slot is its count modulo cap.
    const u64 seq = pgxp_tri_ring(&ring, &cap);
    EXPECT_EQ(cap, 0x10000u);
    GpuPreciseTriangleRecord r{};
    // The tracker replaces the caller's sequence with its own count and sets render_pass itself: 0
    // outside a checkpoint, 1 inside one.
    r.sequence = 999;
    r.render_pass = 1;
    r.opcode = 0x20;
    pgxp_note_triangle_detail(&r);
    pgxp_checkpoint_begin();
    pgxp_note_triangle_detail(&r);
    // Rolling back does not take the record out of the ring, so the count still ends two higher.
    pgxp_checkpoint_rollback();
    ASSERT_EQ(pgxp_tri_ring(&ring, &cap), seq + 2);
    EXPECT_EQ(ring[seq % cap].sequence, seq);
    EXPECT_EQ(ring[seq % cap].render_pass, 0);
    EXPECT_EQ(ring[seq % cap].opcode, 0x20);
    EXPECT_EQ(ring[(seq + 1) % cap].render_pass, 1) << "drawn inside a checkpoint";
}

TEST_F(PgxpGpu, ServiceTableSwitchesPreciseGeometry) {
    GpuServices s{};
    pgxp_fill_gpu_services(&s);
    ASSERT_NE(s.pgxp_get_precise_vertex, nullptr);
    s.pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_enabled(), 0);
    // The caller supplies the storage in which the scope keeps what it needs to restore. Begin
    // forces precise geometry on, and end puts back the earlier state, here off.
    alignas(16) unsigned char scope[256] = {};
    ASSERT_EQ(s.pgxp_projective_scope_begin(scope), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    s.pgxp_projective_scope_end(scope);
    EXPECT_EQ(pgxp_enabled(), 0);
}

}  // namespace

}  // namespace pgxp_gpu_test
