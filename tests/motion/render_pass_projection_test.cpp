// Projection replay against the real GTE: frames of RTPS/RTPT recorded
// through the hook, paired, and performed again with blended matrices while
// a render pass is marked active.
#include "render_pass_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gte.h"
#include "psx_ports.h"

namespace render_pass_projection_test {

// The low six bits select the GTE operation, 0x01 for RTPS and 0x30 for RTPT. Bit 19 makes the GTE
// shift its results right by 12, matching the 4096 = 1.0 scale of the matrices.
constexpr u32 kRtps = 0x00080001u;
constexpr u32 kRtpt = 0x00080030u;
constexpr u32 kSite = 0x80012340u;

// Builds a rotation about Z, row by row, with 4096 as 1.0; an angle of 0.5 gives 3595 and 1964.
// The default tz of 2000 keeps the vertex in front of the eye, so the perspective division is well
// defined.
PsxGuestMatrix turn_z(double angle, s32 tx = 0, s32 ty = 0, s32 tz = 2000) {
    PsxGuestMatrix m{};
    const s16 c = s16(std::lround(std::cos(angle) * 4096)), s = s16(std::lround(std::sin(angle) * 4096));
    const s16 r[9] = {c, s16(-s), 0, s, c, 0, 0, 0, 4096};
    std::memcpy(m.rotation, r, sizeof r);
    m.translation[0] = tx;
    m.translation[1] = ty;
    m.translation[2] = tz;
    return m;
}

// One GTE command as the game issues it.
struct Command {
    u32 command = kRtps;
    PsxGuestMatrix matrix = turn_z(0);
    u32 site = kSite;
    // Each vertex takes two registers: Y and X packed in the first, Z in the second. 0x00320064 is
    // X 100, Y 50, with Z 100. The other two vertices matter to RTPT alone.
    u32 vertex[6] = {0x00320064u, 100, 0, 0, 0, 0};
};

// Loads the registers as they stand just before the command. With the default matrix the depth is
// 2100, so the vertex lands near x = 160 + 100 * 1000 / 2100, about 207. Moving tx by 10 shifts
// that by almost 5 pixels, enough for a test to see.
CPUState cpu_for(const Command &c) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // Two matrix elements share a register. The casts to u16 stop a negative element from
    // sign-extending into the half that belongs to its neighbour.
    for (int i = 0; i < 4; ++i)
        cpu.cop2_ctrl[i] = u32(u16(c.matrix.rotation[2 * i])) | u32(u16(c.matrix.rotation[2 * i + 1])) << 16;
    cpu.cop2_ctrl[4] = u32(s32(c.matrix.rotation[8]));
    for (int i = 0; i < 3; ++i) cpu.cop2_ctrl[5 + i] = u32(c.matrix.translation[i]);
    cpu.cop2_ctrl[24] = 160u << 16;  // OFX
    cpu.cop2_ctrl[25] = 120u << 16;  // OFY
    cpu.cop2_ctrl[26] = 1000;        // H
    for (int i = 0; i < 6; ++i) cpu.cop2_data[i] = c.vertex[i];
    // Register 31 is the MIPS return address, which is how a command's call site reaches the hook.
    cpu.gpr[31] = c.site;
    return cpu;
}

// The eight control registers are the rotation and translation, kept so a test can see whether a
// replay leaves the game's own matrix in place.
struct Result {
    u32 sxy2;
    u32 ctrl[8];
};

// Runs the command through the GTE as the hook stands.
Result run(const Command &c) {
    CPUState cpu = cpu_for(c);
    gte_execute(&cpu, c.command);
    Result r{};
    // Data register 14 is the newest entry of the screen coordinate FIFO: the single vertex of
    // RTPS, the third of RTPT.
    r.sxy2 = cpu.cop2_data[14];
    std::memcpy(r.ctrl, cpu.cop2_ctrl, sizeof r.ctrl);
    return r;
}

// The same command with no hook: what the GTE makes of that matrix.
u32 plain_sxy2(const Command &c) {
    // The hook is taken out for this run and put back afterwards. Left in place, it could record
    // the reference command, or use up a record and replace its matrix.
    const auto hook = g_psx_projection_command;
    g_psx_projection_command = nullptr;
    const u32 sxy = run(c).sxy2;
    g_psx_projection_command = hook;
    return sxy;
}

// Holds one history of 64 records per test. The hook and the pass flag are globals, so SetUp and
// TearDown clear the flag, and destroying the history must leave the hook null for the next test.
class ProjectionReplayTest : public testing::Test {
protected:
    void SetUp() override {
        g_psx_render_pass_active = 0;
        history = psx_projection_create(64);
        ASSERT_NE(history, nullptr);
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        psx_projection_destroy(history);
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
    // Captures one game frame; closing the capture pairs its records with those of the frame
    // before. The frame count multiplies the allowed translation, and the default limit of 1000 is
    // wide enough that tests about other things are not rejected by it.
    VAVEreProjectionStats frame(const std::vector<Command> &commands, int frames = 1, double limit = 1000.0) {
        psx_projection_capture_begin(history);
        for (const Command &c : commands) run(c);
        psx_projection_capture_end(history, frames, limit);
        return stats();
    }
    // Inside a pass: each command's result and the replacement count.
    std::vector<Result> replay(const std::vector<Command> &commands, u32 phase) {
        // The flag must be set before replay_begin, which installs no hook outside a pass, and
        // stays set until replay_end so that the commands in between are replaced.
        g_psx_render_pass_active = 1;
        psx_projection_replay_begin(history, phase);
        std::vector<Result> out;
        for (const Command &c : commands) out.push_back(run(c));
        psx_projection_replay_end(history);
        g_psx_render_pass_active = 0;
        return out;
    }
    VAVEreProjectionStats stats() const {
        VAVEreProjectionStats s{};
        psx_projection_stats(history, &s);
        return s;
    }
    ProjectionHistory *history = nullptr;
};

Command at(const PsxGuestMatrix &m) {
    Command c;
    c.matrix = m;
    return c;
}

// From the second round on, the history still holds the pairs of the round before. A start that
// failed to drop them would show up as matches on the first capture.
TEST_F(ProjectionReplayTest, TheFirstCaptureAfterAFreshStartMatchesNothing) {
    const std::vector<Command> a = {at(turn_z(0.0)), at(turn_z(0.5))};
    const std::vector<Command> b = {at(turn_z(0.1)), at(turn_z(0.6))};
    // The unary plus turns each lambda into a plain function pointer, giving all three one type so
    // that the list can be deduced.
    const auto fresh_starts = {+[](ProjectionHistory *) {}, +[](ProjectionHistory *h) { psx_projection_invalidate(h); },
                               +[](ProjectionHistory *) { psx_projection_reset_session(); }};
    for (auto start : fresh_starts) {
        start(history);
        VAVEreProjectionStats s = frame(a);
        EXPECT_EQ(s.records, 2u);
        EXPECT_EQ(s.unmatched, 2u);
        EXPECT_EQ(s.matched, 0u);
        s = frame(b);
        EXPECT_EQ(s.matched, 2u);
        EXPECT_EQ(s.moved, 2u);
        EXPECT_EQ(s.unmatched, 0u);
    }
}

// The allowance is limit times frames and includes its end: at 2 frames and a limit of 10, a move
// of 20 pairs and 21 is rejected. Frame counts of 0 and 9 pair nothing, which counts as unmatched
// and not as rejected.
TEST_F(ProjectionReplayTest, FrameCountScalesTheAllowedTranslation) {
    struct Case {
        int frames;
        s32 moved;
        u32 matched, rejected, unmatched;
    } const cases[] = {
        {0, 0, 0, 0, 1},  {9, 0, 0, 0, 1},  {1, 10, 1, 0, 0}, {1, 11, 0, 1, 0},
        {2, 20, 1, 0, 0}, {2, 21, 0, 1, 0}, {8, 80, 1, 0, 0},
    };
    for (const Case &c : cases) {
        // Drops the previous row's matrix, so that the first frame of this row has nothing to pair
        // with.
        psx_projection_invalidate(history);
        frame({at(turn_z(0, 0))});
        const VAVEreProjectionStats s = frame({at(turn_z(0, c.moved))}, c.frames, 10.0);
        EXPECT_EQ(s.matched, c.matched) << c.frames << " frames, moved " << c.moved;
        EXPECT_EQ(s.rejected, c.rejected) << c.frames << " frames, moved " << c.moved;
        EXPECT_EQ(s.unmatched, c.unmatched) << c.frames << " frames, moved " << c.moved;
    }
    // A turn over 1.2 radians cannot be blended.
    psx_projection_invalidate(history);
    frame({at(turn_z(0))});
    EXPECT_EQ(frame({at(turn_z(1.3))}).rejected, 1u);
    // Phase 0 would give the previous matrix if the pair had been kept, so an unchanged result
    // shows that a rejected pair is not replayed.
    EXPECT_EQ(replay({at(turn_z(1.3))}, 0).front().sxy2, plain_sxy2(at(turn_z(1.3))));
    EXPECT_EQ(stats().replaced, 0u);
}

TEST_F(ProjectionReplayTest, IdenticalProjectionsPairAndReplayOneToOneInOrder) {
    const Command c0 = at(turn_z(0.2)), c1 = at(turn_z(0.4));
    frame({c0, c0});
    EXPECT_EQ(frame({c1, c1}).matched, 2u);
    // Each replayed command uses up one record. Two records exist, so the first two calls are
    // blended halfway, from 0.2 and 0.4 to 0.3, and the third runs with its own matrix.
    const std::vector<Result> r = replay({c1, c1, c1}, 32768);
    EXPECT_EQ(stats().replaced, 2u) << "the third has no unused record";
    const u32 mid = plain_sxy2(at(turn_z(0.3)));
    EXPECT_EQ(r[0].sxy2, mid);
    EXPECT_EQ(r[1].sxy2, mid);
    EXPECT_EQ(r[2].sxy2, plain_sxy2(c1));

    // The nearest unused previous matrix wins: the second record takes the
    // farther one because the first took the nearer.
    psx_projection_invalidate(history);
    // tx 10 is 10 away from 0 and 90 from 100, so it takes 0. tx 20 would also be nearer to 0, but
    // that record is used and it gets 100. Replaying at phase 0 returns the previous matrix
    // itself, which reveals the pairing.
    frame({at(turn_z(0.0, 100)), at(turn_z(0.0, 0))});
    frame({at(turn_z(0.0, 10)), at(turn_z(0.0, 20))});
    const std::vector<Result> near = replay({at(turn_z(0.0, 10)), at(turn_z(0.0, 20))}, 0);
    EXPECT_EQ(near[0].sxy2, plain_sxy2(at(turn_z(0.0, 0))));
    EXPECT_EQ(near[1].sxy2, plain_sxy2(at(turn_z(0.0, 100))));
}

// Records are matched on the vertices the command reads. RTPS reads the first alone, so different
// values in registers 2 and 4 must not prevent a replacement.
TEST_F(ProjectionReplayTest, RtpsIgnoresTheUnusedVertexRegisters) {
    Command recorded = at(turn_z(0.0));
    recorded.vertex[2] = 5;
    recorded.vertex[5] = 7;
    Command moved = recorded;
    moved.matrix = turn_z(0.2);
    frame({recorded});
    frame({moved});
    Command replayed = moved;
    replayed.vertex[2] = 0x01230456u;
    replayed.vertex[4] = 99;
    replay({replayed}, 32768);
    EXPECT_EQ(stats().replaced, 1u);

    // RTPT covers all three vertices.
    recorded.command = moved.command = replayed.command = kRtpt;
    psx_projection_invalidate(history);
    frame({recorded});
    frame({moved});
    // The same differences now belong to vertices RTPT does read, so the command is a different
    // one and stays unreplaced.
    replay({replayed}, 32768);
    EXPECT_EQ(stats().replaced, 0u);
    replay({moved}, 32768);
    EXPECT_EQ(stats().replaced, 1u);
}

// Phase runs from 0, the previous matrix, to 65536, the current one; 70000 is treated as 65536. At
// 32768 the translation is halfway: 30 and 60 give 45, -20 and 10 give -5.
TEST_F(ProjectionReplayTest, PhaseIsClampedAndZeroGivesThePreviousMatrix) {
    const Command a = at(turn_z(0.1, 30, -20)), b = at(turn_z(0.5, 60, 10));
    frame({a});
    frame({b});
    struct Case {
        u32 phase;
        Command want;
    } const cases[] = {
        {0, a}, {65536, b}, {70000, b}, {32768, at(turn_z(0.3, 45, -5))},
    };
    for (const Case &c : cases) {
        // A new replay makes the record available again, so the same pair serves each phase and
        // counts one replacement each time.
        const Result r = replay({b}, c.phase).front();
        EXPECT_EQ(r.sxy2, plain_sxy2(c.want)) << "phase " << c.phase;
        EXPECT_EQ(stats().replaced, 1u) << "phase " << c.phase;
        // The blended matrix is in place for the command alone. Game code that reads or reuses the
        // registers afterwards must find its own values.
        EXPECT_EQ(std::memcmp(r.ctrl, cpu_for(b).cop2_ctrl, sizeof r.ctrl), 0)
            << "the GTE control registers after the command, phase " << c.phase;
    }
    // A command whose matrix no longer equals the recorded one runs unchanged.
    const Command other = at(turn_z(0.5, 61, 10));
    EXPECT_EQ(replay({other}, 0).front().sxy2, plain_sxy2(other));
    EXPECT_EQ(stats().replaced, 0u);
}

// A pair with equal matrices counts as matched but not moved. Blending it would change nothing, so
// the replay leaves the command alone.
TEST_F(ProjectionReplayTest, UnmovedRecordsRunUnchanged) {
    const Command still = at(turn_z(0.3));
    frame({still});
    const VAVEreProjectionStats s = frame({still});
    EXPECT_EQ(s.matched, 1u);
    EXPECT_EQ(s.moved, 0u);
    replay({still}, 0);
    EXPECT_EQ(stats().replaced, 0u);
}

TEST_F(ProjectionReplayTest, ReplayOutsideAPassAndCaptureInsideOneChangeNothing) {
    frame({at(turn_z(0.0))});
    frame({at(turn_z(0.2))});
    // Taken before the two misplaced calls, so the comparison below shows that neither reset a
    // counter or dropped a record.
    const VAVEreProjectionStats before = stats();

    psx_projection_replay_begin(history, 32768);  // no pass active
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(run(at(turn_z(0.2))).sxy2, plain_sxy2(at(turn_z(0.2))));

    g_psx_render_pass_active = 1;
    // A capture started inside a pass would record the pass's own commands as if they were a game
    // frame, so it must neither hook nor disturb the stored records.
    psx_projection_capture_begin(history);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    g_psx_render_pass_active = 0;
    VAVEreProjectionStats after = stats();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    // The recorded frames are still there to replay.
    replay({at(turn_z(0.2))}, 32768);
    EXPECT_EQ(stats().replaced, 1u);
}

TEST_F(ProjectionReplayTest, AReplayLeftOpenClosesAtTheNextProjectionAfterThePass) {
    frame({at(turn_z(0.0))});
    frame({at(turn_z(0.2))});
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(history, 0);
    ASSERT_NE(g_psx_projection_command, nullptr);
    // The hook is still installed here. The next projection finds the flag clear, removes the hook
    // and runs with its own matrix; phase 0 would otherwise show the matrix of the earlier frame.
    g_psx_render_pass_active = 0;  // the pass ended without replay_end
    EXPECT_EQ(run(at(turn_z(0.2))).sxy2, plain_sxy2(at(turn_z(0.2))));
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats().replaced, 0u);
}

TEST_F(ProjectionReplayTest, AnOverflowingFramePairsNoneThenOrNext) {
    // Replaces the fixture's history with one of two records. The member is reassigned so that
    // TearDown destroys the new one.
    psx_projection_destroy(history);
    history = psx_projection_create(2);
    const Command a = at(turn_z(0.0)), b = at(turn_z(0.1)), c = at(turn_z(0.2)), d = at(turn_z(0.3));
    frame({a, a});
    // The third command does not fit and is counted in overflow. The stored part of such a frame
    // is incomplete, so it is paired neither with the frame before nor with the one after; pairing
    // resumes once two whole frames follow each other.
    VAVEreProjectionStats s = frame({b, b, b});
    EXPECT_EQ(s.records, 2u);
    EXPECT_EQ(s.overflow, 1u);
    EXPECT_EQ(s.unmatched, 2u);
    EXPECT_EQ(s.matched, 0u);
    s = frame({c, c});
    EXPECT_EQ(s.overflow, 0u);
    EXPECT_EQ(s.unmatched, 2u) << "the frame after an overflow pairs nothing either";
    EXPECT_EQ(frame({d, d}).matched, 2u);
}

// There is one global hook, so an open capture has to let go of it when the session resets, when
// another history begins a capture, or when its owner is destroyed.
TEST_F(ProjectionReplayTest, SessionResetAndDestroyUnhook) {
    psx_projection_capture_begin(history);
    EXPECT_NE(g_psx_projection_command, nullptr);
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    // With the hook gone, this command must leave no record.
    run(at(turn_z(0.0)));
    EXPECT_EQ(stats().records, 0u);

    ProjectionHistory *other = psx_projection_create(4);
    psx_projection_capture_begin(other);
    psx_projection_capture_begin(history);  // displaces the other
    run(at(turn_z(0.0)));
    psx_projection_capture_end(history, 1, 10);
    EXPECT_EQ(stats().records, 1u);
    // Destroys a history while its capture is open. A hook left behind would run on freed memory
    // at the next projection.
    psx_projection_capture_begin(other);
    psx_projection_destroy(other);
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

// Both ends are inclusive: 1 is accepted, while 0 and 262145, one above 2^18, return null.
TEST(ProjectionCreate, CapacityIsOneTo262144) {
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
    ProjectionHistory *one = psx_projection_create(1);
    EXPECT_NE(one, nullptr);
    psx_projection_destroy(one);
    // The seven counters start at 1, so a sum of 0 shows that a null history still clears the
    // output.
    VAVEreProjectionStats s{1, 1, 1, 1, 1, 1, 1};
    psx_projection_stats(nullptr, &s);
    EXPECT_EQ(s.records + s.matched + s.moved + s.unmatched + s.rejected + s.overflow + s.replaced, 0u);
    // Destroying or closing a null history must do nothing, so a caller whose create failed can
    // run its usual cleanup.
    psx_projection_destroy(nullptr);
    psx_projection_capture_end(nullptr, 1, 1);
    psx_projection_replay_end(nullptr);
}

}  // namespace render_pass_projection_test
