// Frame-generation sources: the record hash, candidate selection per cell,
// ageing by frame and ring reuse.
#include <gtest/gtest.h>

#include <cstring>

#include "gte.h"
#include "gte_fakes.h"
#include "gte_fgsrc.h"
#include "psx_ports.h"

// Its own namespace: the program's sources also compile as one unit.
namespace gte_fgsrc_test {

namespace {

using VexilCast::GTE::GTEState;
using VexilCast::GTE::gte_fg_source_note;

// Notes projected vertices in the frame-generation source table, then looks screen cells up to see
// which sources come back. The fixture points the host frame counter at g_frame, so a test ages
// records just by changing that variable. Four tests hand GTE states straight to the table, and
// one runs a real RTPT and expects its vertices to be noted on the way. The table must be switched
// on before a note counts.
u64 g_frame = 0;
u64 frame_counter() { return g_frame; }

// The u16 casts stop a negative X from sign-extending into the Y half: sxy(-20, 30) is 0x001EFFEC.
u32 sxy(s32 x, s32 y) { return u32(u16(s16(x))) | u32(u16(s16(y))) << 16; }

// Identity rotation; the camera-space position is V + TR.
GTEState source_state(s16 x, s16 y, s16 z) {
    GTEState s;
    std::memset(&s, 0, sizeof s);
    s.rt[0] = s.rt[4] = s.rt[8] = 0x1000;
    // Added to the vertex depth, so z 300 is recorded as 1300.
    s.tr[2] = 1000;
    s.h = 300;
    s.v[0] = {x, y, z};
    return s;
}

class GteFgSources : public ::testing::Test {
protected:
    void SetUp() override {
        gte_fakes_reset();
        g_frame = 10;
        g_psx_hooks.host_frame_counter = frame_counter;
        gte_fg_source_set(1);
        ASSERT_EQ(gte_fg_source_enabled(), 1);
    }
    void TearDown() override {
        gte_fg_source_set(0);
        g_psx_hooks.host_frame_counter = nullptr;
    }
    static int lookup(u32 word, GteFgSource out[2]) { return gte_fg_source_lookup(word, out); }
};

TEST_F(GteFgSources, RecordCarriesHashSiteAndCameraPosition) {
    gte_fg_source_note(source_state(100, 200, 300), sxy(5, 6), 0x00012348, 0);
    GteFgSource found[2];
    ASSERT_EQ(lookup(sxy(5, 6), found), 1);
    // Pins the exact hash value, so a changed hash function fails here even while lookups still
    // work.
    EXPECT_EQ(found[0].hash, 0xE4C88DEAu);
    EXPECT_EQ(found[0].site, 0x00012348u);
    EXPECT_EQ(found[0].x, 100);
    EXPECT_EQ(found[0].y, 200);
    EXPECT_EQ(found[0].z, 1300);
    EXPECT_EQ(found[0].projection_distance, 300u);
    EXPECT_EQ(lookup(sxy(5, 1024), found), 0);  // off the table
    EXPECT_EQ(lookup(sxy(6, 6), found), 0);
    gte_fg_source_note(source_state(1, 2, 3), sxy(1023, 0), 0x10, 0);  // saturated positions are kept
    EXPECT_EQ(lookup(sxy(1023, 0), found), 1);
}

TEST_F(GteFgSources, CandidatesPerCellFollowDistance) {
    const u32 cell = sxy(-20, 30);
    GteFgSource found[2];
    // 1 unit apart: one source, the one with the smaller hash whatever the order.
    gte_fg_source_note(source_state(10, 10, 10), cell, 0x40, 0);
    gte_fg_source_note(source_state(11, 10, 10), cell, 0x40, 0);
    ASSERT_EQ(lookup(cell, found), 1);
    const u32 kept = found[0].hash;
    // The next note in a new frame starts the cell afresh, so the same pair can be noted in
    // reverse order.
    ++g_frame;
    gte_fg_source_note(source_state(11, 10, 10), cell, 0x40, 0);
    gte_fg_source_note(source_state(10, 10, 10), cell, 0x40, 0);
    ASSERT_EQ(lookup(cell, found), 1);
    EXPECT_EQ(found[0].hash, kept);
    // 3 units apart: two sources.
    ++g_frame;
    gte_fg_source_note(source_state(10, 10, 10), cell, 0x40, 0);
    gte_fg_source_note(source_state(13, 10, 10), cell, 0x44, 0);
    ASSERT_EQ(lookup(cell, found), 2);
    EXPECT_EQ(found[0].x, 10);
    EXPECT_EQ(found[1].x, 13);
    // A third distinct source makes the cell ambiguous for that frame.
    gte_fg_source_note(source_state(20, 10, 10), cell, 0x48, 0);
    EXPECT_EQ(lookup(cell, found), 0);
    ++g_frame;
    // A new frame does not lift the ambiguity by itself; the first note made in it does.
    EXPECT_EQ(lookup(cell, found), 0);
    gte_fg_source_note(source_state(20, 10, 10), cell, 0x48, 0);
    EXPECT_EQ(lookup(cell, found), 1);
}

TEST_F(GteFgSources, NotesAgeOutAfterFourFrames) {
    gte_fg_source_note(source_state(1, 2, 3), sxy(0, 0), 0x20, 0);
    GteFgSource found[2];
    // Noted in frame 10, the record is found at ages 0 to 4 and gone in frame 15, at age 5.
    for (u64 frame = 10; frame <= 15; ++frame) {
        g_frame = frame;
        EXPECT_EQ(lookup(sxy(0, 0), found), frame < 15 ? 1 : 0) << frame;
    }
}

TEST_F(GteFgSources, RingReuseDropsOldRecords) {
    gte_fg_source_note(source_state(1, 2, 3), sxy(100, 100), 0x20, 0);
    GteFgSource found[2];
    // With the first note this makes 131072, and the first still survives; one more overwrites it.
    // The frame stays at 10 throughout, so ageing plays no part.
    for (u32 i = 0; i < 131071; ++i) gte_fg_source_note(source_state(1, 2, 3), sxy(-100, -100), 0x24, 0);
    EXPECT_EQ(lookup(sxy(100, 100), found), 1);
    gte_fg_source_note(source_state(1, 2, 3), sxy(-100, -100), 0x24, 0);
    EXPECT_EQ(lookup(sxy(100, 100), found), 0);
    // Off releases the table; on again starts from empty cells.
    gte_fg_source_set(0);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    EXPECT_EQ(lookup(sxy(-100, -100), found), 0);
    gte_fg_source_set(1);
    EXPECT_EQ(lookup(sxy(-100, -100), found), 0);
}

TEST_F(GteFgSources, ProjectionsNoteTheirVerticesUnderTheCallSite) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.cop2_ctrl[0] = cpu.cop2_ctrl[2] = cpu.cop2_ctrl[4] = 0x1000;
    cpu.cop2_ctrl[7] = 1000;
    cpu.cop2_ctrl[26] = 300;
    cpu.cop2_data[0] = 0x00140000;  // (0, 20, 0)
    cpu.cop2_data[2] = 0x0000FFEC;  // (-20, 0, 0)
    cpu.cop2_data[4] = 0x00000014;  // (20, 0, 0)
    // The return address becomes the site without its top bit: 0x80012348 is stored as 0x00012348.
    cpu.gpr[31] = 0x80012348u;
    psx_hle_gte_execute(&cpu, 0x00080030);
    GteFgSource found[2];
    for (u32 i = 0; i < 3; ++i) {
        // Registers 12 to 14 hold the three screen positions, which fall in separate cells.
        ASSERT_EQ(lookup(cpu.cop2_data[12 + i], found), 1) << i;
        EXPECT_EQ(found[0].site, 0x00012348u);
        EXPECT_EQ(found[0].z, 1000);
    }
}

TEST(GteDiagnostics, DumpsAreEmpty) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // A size of 0 must leave the buffer untouched, while a size of 4 gets an empty string.
    EXPECT_EQ(gte_latch_dump_json(buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(gte_rtp_ring_dump_json(buffer, 4), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
    EXPECT_EQ(gte_get_exec_count(), 0u);
}

}  // namespace

}  // namespace gte_fgsrc_test
