// The precision timeline: the geometry-correction cache and its generation,
// speculative scopes, checkpoints, the replay sandbox and precise NCLIP.
#include <gtest/gtest.h>

#include <cstring>

#include "gte.h"
#include "gte_fakes.h"
#include "gte_fgsrc.h"
#include "gte_precision.h"
#include "gte_projection.h"
#include "pgxp.h"
#include "psx_memory.h"

// Its own namespace: the program's sources also compile as one unit.
namespace gte_precision_test {

namespace {

using VexilCast::GTE::gte_geometry_correction_note;

// Checks stored sub-pixel positions and the precise NCLIP record against the events that make them
// stale. Positions enter through a projection or a direct note, are found by their packed rounded
// screen word, and count only under the generation they were stamped with. Invalidation moves the
// generation on, a speculative scope delays that move, and a checkpoint rollback undoes it. The
// replay sandbox must give the same registers with the outward effects silenced. The fakes and the
// library state are process-wide, so the fixture resets them around each test.
constexpr u32 RTPS = 0x00080001;
constexpr u32 NCLIP = 0x00000006;

// The u16 casts keep the sign bits of a negative X out of the Y half: sxy(-1, 2) is 0x0002FFFF.
u32 sxy(s32 x, s32 y) { return u32(u16(s16(x))) | u32(u16(s16(y))) << 16; }

class GtePrecision : public ::testing::Test {
protected:
    void SetUp() override {
        gte_fakes_reset();
        gte_precision_test_fail_journal_growth(0);
        gte_geometry_correction_set(1);
        ASSERT_EQ(gte_geometry_correction_enabled(), 1);
        gte_nclip_stats_reset();
    }
    void TearDown() override {
        gte_geometry_correction_set(0);
        // The rollback test ends with journal growth still set to fail, so the switch is cleared
        // here before another test can inherit it.
        gte_precision_test_fail_journal_growth(0);
        gte_fakes_reset();
    }
    // Null outputs are redirected to locals, so a caller that wants only hit or miss can leave
    // them out.
    static int lookup(u32 word, s32 *x = nullptr, s32 *y = nullptr) {
        s32 dx, dy;
        return gte_geometry_correction_lookup(word, x ? x : &dx, y ? y : &dy);
    }
};

TEST_F(GtePrecision, ProjectionStoresTheUnroundedPosition) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.cop2_ctrl[0] = cpu.cop2_ctrl[2] = cpu.cop2_ctrl[4] = 0x1000;
    // OFX is 160 pixels plus a fraction of 0x1234. Depth equals H, so the quotient is 1.0 and
    // vertex X 100 adds exactly 100 pixels: the stored X is 260 pixels with the fraction
    // unchanged.
    cpu.cop2_ctrl[24] = (160 << 16) + 0x1234;
    cpu.cop2_ctrl[26] = 1000;
    cpu.cop2_data[0] = 0x00320064;  // (100, 50, 1000)
    cpu.cop2_data[1] = 1000;
    psx_hle_gte_execute(&cpu, RTPS);
    s32 x = 0, y = 0;
    // Register 14 holds the newest screen position, which is the key the projection stored its
    // entry under.
    ASSERT_EQ(lookup(cpu.cop2_data[14], &x, &y), 1);
    EXPECT_EQ(x >> 16, s16(cpu.cop2_data[14]));
    EXPECT_EQ(x & 0xFFFF, (0x1234 + 100 * 0x10000) & 0xFFFF);  // sub-pixel part kept
    EXPECT_EQ(y >> 16, s16(cpu.cop2_data[14] >> 16));
    u32 lookups, hits;
    gte_geometry_correction_stats(&lookups, &hits, nullptr, nullptr);
    EXPECT_EQ(lookups, 1u);
    EXPECT_EQ(hits, 1u);
}

TEST_F(GtePrecision, AmbiguousAndSaturatedPositionsMiss) {
    gte_geometry_correction_note((10 << 16) + 5, 20 << 16, sxy(10, 20));
    gte_geometry_correction_note((10 << 16) + 5, 20 << 16, sxy(10, 20));  // the same value again: still one
    EXPECT_EQ(lookup(sxy(10, 20)), 1);
    // Same pixel but a different fraction, 9 instead of 5. The entry can no longer tell which
    // vertex is meant, so it misses rather than picking one.
    gte_geometry_correction_note((10 << 16) + 9, 20 << 16, sxy(10, 20));
    EXPECT_EQ(lookup(sxy(10, 20)), 0);
    gte_geometry_correction_note(1100 << 16, 0, sxy(1023, 0));  // saturated: never stored
    EXPECT_EQ(lookup(sxy(1023, 0)), 0);
    EXPECT_EQ(lookup(sxy(2000, 0)), 0);  // outside the table: not counted
    u32 lookups, hits, unrecoverable, ambiguous;
    gte_geometry_correction_stats(&lookups, &hits, &unrecoverable, &ambiguous);
    // Counted are the hit, the ambiguous miss and the miss at X 1023; the lookup at X 2000 leaves
    // no trace.
    EXPECT_EQ(lookups, 3u);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(ambiguous, 1u);
    EXPECT_EQ(unrecoverable, 1u);
    // A new generation forgets the ambiguity.
    gte_precision_timeline_invalidate();
    gte_geometry_correction_note((10 << 16) + 9, 20 << 16, sxy(10, 20));
    s32 x = 0;
    EXPECT_EQ(lookup(sxy(10, 20), &x), 1);
    EXPECT_EQ(x, (10 << 16) + 9);
}

TEST_F(GtePrecision, InvalidationInsideASpeculativeScopeWaitsForItsEnd) {
    gte_geometry_correction_note(5 << 16, 5 << 16, sxy(5, 5));
    const u32 generation = gte_precision_generation();
    gte_precision_speculative_begin();
    // Scopes nest, so it takes two ends to leave them.
    gte_precision_speculative_begin();
    EXPECT_EQ(lookup(sxy(5, 5)), 0);  // no lookups inside the scope
    gte_geometry_correction_note(6 << 16, 6 << 16, sxy(6, 6));  // nor writes
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_precision_generation(), generation);
    gte_precision_speculative_end();
    // The depth has gone from 2 to 1, so the invalidation is still pending. The next end reaches 0
    // and applies it once.
    EXPECT_EQ(gte_precision_generation(), generation);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), generation + 1);
    gte_precision_speculative_end();  // unmatched: nothing
    EXPECT_EQ(gte_precision_generation(), generation + 1);
    // The unmatched end must not drive the suppression count below zero.
    EXPECT_EQ(g_fakes.suppress_depth, 0);
    EXPECT_EQ(lookup(sxy(6, 6)), 0);
}

TEST_F(GtePrecision, RollbackRestoresEntriesAndTheGeneration) {
    gte_geometry_correction_note((7 << 16) + 1, 7 << 16, sxy(7, 7));
    const u32 generation = gte_precision_generation();
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();
    gte_precision_timeline_invalidate();  // a render pass moves the timeline on...
    gte_geometry_correction_note((8 << 16) + 2, 8 << 16, sxy(8, 8));
    // Overwrites an entry made before the checkpoint, so its old contents must be journalled for
    // the rollback to bring back.
    gte_geometry_correction_note((7 << 16) + 3, 7 << 16, sxy(7, 7));
    gte_precision_checkpoint_rollback();  // inner: nothing yet
    EXPECT_EQ(lookup(sxy(8, 8)), 1);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_precision_generation(), generation);  // ...and its rollback brings it back
    s32 x = 0;
    EXPECT_EQ(lookup(sxy(7, 7), &x), 1);
    // Fraction 1, not 3: the old entry itself is back, not just its generation.
    EXPECT_EQ(x, (7 << 16) + 1);
    EXPECT_EQ(lookup(sxy(8, 8)), 0);
    // Both levels are passed on to the fakes, although only the outer rollback restores this
    // cache.
    EXPECT_EQ(g_fakes.checkpoints, 2);
    EXPECT_EQ(g_fakes.rollbacks, 2);

    // A journal that cannot grow loses track: the rollback moves the generation on instead.
    gte_precision_test_fail_journal_growth(1);
    gte_precision_checkpoint_begin();
    gte_geometry_correction_note((9 << 16) + 4, 9 << 16, sxy(9, 9));
    gte_precision_checkpoint_rollback();
    // The first rollback had returned to the saved generation, so the failed one lands exactly one
    // past it.
    EXPECT_EQ(gte_precision_generation(), generation + 1);
    // This entry was not written during the failed checkpoint, yet it misses too, because its
    // stamp belongs to the generation left behind.
    EXPECT_EQ(lookup(sxy(7, 7)), 0);
}

TEST_F(GtePrecision, GenerationWrapClearsTheCache) {
    gte_precision_test_set_generation(0xFFFFFFFFu);
    gte_geometry_correction_note(3 << 16, 3 << 16, sxy(3, 3));
    // Setting the generation directly leaves the entries alone, so this shows the stamp check by
    // itself, without any clearing.
    gte_precision_test_set_generation(1);
    EXPECT_EQ(lookup(sxy(3, 3)), 0);  // stamped 0xFFFFFFFF, not 1
    gte_precision_test_set_generation(0xFFFFFFFFu);
    EXPECT_EQ(lookup(sxy(3, 3)), 1);
    gte_precision_timeline_invalidate();
    // The step after 0xFFFFFFFF goes to 1 and skips 0.
    EXPECT_EQ(gte_precision_generation(), 1u);
    // Returning to the old stamp tells a cleared entry from a merely stale one: a stale entry
    // would hit again, as it did above.
    gte_precision_test_set_generation(0xFFFFFFFFu);
    EXPECT_EQ(lookup(sxy(3, 3)), 0);  // the wrap zeroed it
}

// Registers of a busy state; every command of the table runs on it.
CPUState busy_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    const u32 ctrl[31] = {0x00000F00, 0x0100FF80, 0x00000F80, 0xFF000080, 0x00000F00, 0x00000020, 0xFFFFFFC0, 0x00000800,
                          0x08000400, 0x0000F800, 0x04000C00, 0x00000200, 0x00000900, 0x00000040, 0x00000030, 0x00000020,
                          0x00001000, 0x00000000, 0x00001000, 0x00000000, 0x00001000, 0x00000100, 0x00000080, 0x00000040,
                          0x00A00000, 0x00780000, 0x00000140, 0xFFFFFEAC, 0x01400000, 0x00000155, 0x00000100};
    // Covers control registers 0 to 30; register 31, the flag word, is not loaded.
    for (u32 i = 0; i < 31; ++i) gte_write_ctrl(&cpu, i, ctrl[i]);
    const u32 data[9] = {0x0040FFC0, 0x100, 0xFFC00040, 0x180, 0x00400040, 0x200, 0x30808080, 0, 0x800};
    for (u32 i = 0; i < 9; ++i) gte_write_data(&cpu, i, data[i]);
    cpu.gpr[31] = 0x80012350u;
    return cpu;
}

TEST_F(GtePrecision, ReplaySandboxKeepsRegistersAndSilencesSideChannels) {
    const u32 commands[] = {0x00080001, 0x00000006, 0x0008000C, 0x00080010, 0x00080011, 0x00080012, 0x00080013, 0x00080014,
                            0x00080016, 0x0008001B, 0x0008001C, 0x0008001E, 0x00080020, 0x00080028, 0x00080029, 0x0008002A,
                            0x0000002D, 0x0000002E, 0x00080030, 0x0008003D, 0x0008003E, 0x0008003F};
    // The side channels are switched on first, since silence inside the sandbox would prove
    // nothing if they were off anyway.
    g_pgxp_active = 1;
    gte_fg_source_set(1);
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    // Reading these statistics also restarts them, so the count checked at the end starts from
    // here.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    for (u32 command : commands) {
        CPUState outside = busy_cpu();
        CPUState inside = busy_cpu();
        // A different return address inside the sandbox, so one that leaked out would show in
        // gte_caller_ra() afterwards.
        inside.gpr[31] = 0x80099990u;
        psx_hle_gte_execute(&outside, command);
        // A write to register 15 pushes the screen position FIFO, so register moves are tested
        // along with commands.
        gte_write_data(&outside, 15, 0x00050004);
        // Taken after the outside run, so any counter that differs later was moved by the
        // sandboxed run.
        const GteFakes before = g_fakes;
        const u32 generation = gte_precision_generation();
        ASSERT_EQ(gte_replay_side_effects_begin(), 1);
        // The sandbox does not nest: a second begin is refused with 0, and the single end below
        // closes it.
        EXPECT_EQ(gte_replay_side_effects_begin(), 0);
        psx_hle_gte_execute(&inside, command);
        gte_write_data(&inside, 15, 0x00050004);
        gte_replay_side_effects_end();
        // Silencing must not change results: both register files have to match the outside run
        // byte for byte.
        EXPECT_EQ(std::memcmp(inside.cop2_data, outside.cop2_data, sizeof inside.cop2_data), 0) << std::hex << command;
        EXPECT_EQ(std::memcmp(inside.cop2_ctrl, outside.cop2_ctrl, sizeof inside.cop2_ctrl), 0) << std::hex << command;
        EXPECT_EQ(g_fakes.pushes, before.pushes) << std::hex << command;
        EXPECT_EQ(g_fakes.mvmva, before.mvmva) << std::hex << command;
        EXPECT_EQ(g_fakes.reg_writes, before.reg_writes) << std::hex << command;
        EXPECT_EQ(g_fakes.ws_projects, before.ws_projects) << std::hex << command;
        EXPECT_EQ(gte_precision_generation(), generation);
        EXPECT_EQ(VexilCast::GTE::gte_caller_ra(), 0x80012350u);  // restored
        EXPECT_EQ(g_fakes.suppress_depth, 0);
    }
    // Outside the sandbox the side channels do move.
    CPUState cpu = busy_cpu();
    const GteFakes before = g_fakes;
    psx_hle_gte_execute(&cpu, 0x00080030);
    // RTPT pushes one position per vertex but reports to the widescreen layer once per command.
    EXPECT_EQ(g_fakes.pushes, before.pushes + 3);
    EXPECT_EQ(g_fakes.ws_projects, before.ws_projects + 1);
    GteFgSource found[2];
    EXPECT_GE(gte_fg_source_lookup(cpu.cop2_data[14], found), 1);
    u32 count = 0;
    gte_ws_get_sz_stats(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, u32(1 + 3 + 3));  // the table's RTPS and RTPT and this RTPT; none inside
    gte_fg_source_set(0);
    gte_ws_set_suppress(0);
    gte_set_display_aspect(4, 3);
}

// Three vertices on screen: a small triangle whose rounded area is 0.
CPUState nclip_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // The three points lie on one diagonal: 10·(20-30) + 20·(30-10) + 30·(10-20) = -100 + 400 -
    // 300 = 0.
    gte_write_data(&cpu, 12, sxy(10, 10));
    gte_write_data(&cpu, 13, sxy(20, 20));
    gte_write_data(&cpu, 14, sxy(30, 30));
    for (u32 i = 17; i <= 19; ++i) gte_write_data(&cpu, i, 1000);
    gte_write_ctrl(&cpu, 26, 1000);
    return cpu;
}

// The bend is in 1/65536 pixel and moves only the middle vertex. At 0x100 the rounded pixels stay
// the same, but the precise area becomes 20·256/65536, about 0.08, instead of 0.
void precise_positions(s32 bend) {
    const s32 x[3] = {10 << 16, (20 << 16) + bend, 30 << 16}, y[3] = {10 << 16, 20 << 16, 30 << 16};
    for (int i = 0; i < 3; ++i) {
        g_fakes.sxy_x[i] = x[i];
        g_fakes.sxy_y[i] = y[i];
    }
    g_fakes.sxy_checked_answers = 1;
}

TEST_F(GtePrecision, PreciseNclipRecordAnswersTheQueries) {
    g_fakes.precise_nclip_enabled = 1;
    precise_positions(0x100);  // the middle vertex a little right: a positive precise area
    CPUState cpu = nclip_cpu();
    psx_hle_gte_execute(&cpu, NCLIP);
    // The precise record leaves the register at its native 0 because culling is off; it only
    // answers the queries below.
    EXPECT_EQ(s32(cpu.cop2_data[24]), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x100), 1);
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x104), 1);
    EXPECT_EQ(gte_nclip_exact_sign(5, 0x104), 1);  // another native value: its own sign
    int sign = 0;
    EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 0);  // nothing beyond the edge
    u64 hits, fallbacks, disagreements;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits, 1u);
    // The native area is 0 and the precise one positive, which counts as a disagreement.
    EXPECT_EQ(disagreements, 1u);
    // Any later register move forgets the zero-safe mark.
    gte_write_data(&cpu, 8, 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x100), 0);
    // A new generation invalidates the record.
    psx_hle_gte_execute(&cpu, NCLIP);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x104), 0);

    GteNclipStat sites[4];
    ASSERT_EQ(gte_nclip_site_stats(sites, 4), 2);
    // Site 0x100 was asked twice: once answered from the record, once after the register write had
    // cleared the mark. Site 0x104 was asked three times: only the first used the record, the
    // others had native value 5 or a stale generation.
    for (const GteNclipStat &r : sites) {
        if (r.key == 0x100) {
            EXPECT_EQ(r.calls, 2u);
            EXPECT_EQ(r.overridden, 1u);
            EXPECT_EQ(r.fallback, 1u);
        } else if (r.key == 0x104) {
            EXPECT_EQ(r.calls, 3u);
            EXPECT_EQ(r.overridden, 1u);
            EXPECT_EQ(r.fallback, 2u);
        }
    }
    GteNclipStat funcs[2];
    EXPECT_EQ(gte_nclip_func_stats(funcs, 2), 1);
    // Calls are grouped by the last store address, with 1 standing in when that is 0. Two NCLIP
    // commands have run so far.
    EXPECT_EQ(funcs[0].key, g_debug_last_store_pc ? g_debug_last_store_pc : 1u);
    EXPECT_EQ(funcs[0].calls, 2u);
    EXPECT_EQ(gte_nclip_func_stats(funcs, 0), 0);

    // No precise positions: the record is not made and a fallback is counted.
    g_fakes.sxy_checked_answers = 0;
    psx_hle_gte_execute(&cpu, NCLIP);
    gte_nclip_precise_stats(&hits, &fallbacks, nullptr);
    EXPECT_EQ(fallbacks, 1u);
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x108), 0);
}

TEST_F(GtePrecision, PreciseCullingOverridesAZeroNclip) {
    g_fakes.nclip_precise_answers = 1;
    // The area has 32 fractional bits, so 3·2^31 is 1.5.
    g_fakes.nclip_precise_area = -(s64(3) << 31);  // -1.5 pixel²
    CPUState cpu = nclip_cpu();
    psx_hle_gte_execute(&cpu, NCLIP);
    EXPECT_EQ(s32(cpu.cop2_data[24]), 0);  // culling off: reported only
    EXPECT_EQ(g_fakes.nclip_notes, 1);
    g_fakes.culling = 1;
    psx_hle_gte_execute(&cpu, NCLIP);
    // -1.5 is stored as the integer -2.
    EXPECT_EQ(s32(cpu.cop2_data[24]), -2);
    // This is -1/2^32 of a pixel². Rounding it to 0 would lose the sign that the override is there
    // to deliver.
    g_fakes.nclip_precise_area = -1;  // tiny: still at least one
    psx_hle_gte_execute(&cpu, NCLIP);
    EXPECT_EQ(s32(cpu.cop2_data[24]), -1);
    // Inside a speculative scope the override is skipped.
    gte_precision_speculative_begin();
    psx_hle_gte_execute(&cpu, NCLIP);
    gte_precision_speculative_end();
    // The fake still offers its area of -1, so a 0 here means the native result was kept.
    EXPECT_EQ(s32(cpu.cop2_data[24]), 0);
}

TEST_F(GtePrecision, FullStatisticsTableDropsTheKey) {
    // One site more than the table's 256 entries, so exactly one key finds no room.
    for (u32 site = 1; site <= 257; ++site) gte_nclip_exact_sign(0, site);
    // Starts at 9 so that the 0 expected below must have been written by the call.
    u32 func_dropped = 9, site_dropped = 0;
    gte_nclip_dropped(&func_dropped, &site_dropped);
    EXPECT_EQ(site_dropped, 1u);
    EXPECT_EQ(func_dropped, 0u);
    // Larger than the table, so the 256 returned is the table's limit and not the buffer's.
    GteNclipStat all[300];
    EXPECT_EQ(gte_nclip_site_stats(all, 300), 256);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(all, 300), 0);
    gte_nclip_dropped(nullptr, &site_dropped);
    EXPECT_EQ(site_dropped, 0u);
}

}  // namespace

}  // namespace gte_precision_test
