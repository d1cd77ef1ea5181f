// The store rules of a pass, the VRAM policy and journal, phase plans and
// selection, the cost model and stereo-pair freshness.
#include "render_pass_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace render_pass_plan_test {

// Holds the addresses the store callback receives, in call order. It sits in a global because the
// lambda in Machine::target() captures nothing and has no other way to reach a recorder; a test
// that counts forwards must clear it first.
struct Forwarded {
    std::vector<u32> addresses;
};
Forwarded g_forwarded;

// Backing memory for one test: 2u << 20 is 2 MiB of zeroed RAM plus the 1 KiB scratchpad. The
// target points straight into both, so the Machine must outlive it and its vector must not be
// resized meanwhile.
struct Machine {
    std::vector<u8> ram = std::vector<u8>(2u << 20, 0);
    u8 scratchpad[1024] = {};
    RenderPassStoreTarget target() {
        return {ram.data(), u32(ram.size()), scratchpad, 1024, 0,
                [](u32 address, u32, u32) { g_forwarded.addresses.push_back(address); }};
    }
};

// Checks the class of a store by address, value and width together. The same GP1 word 0x10000007
// is accepted at width 4 and refused at width 2, so neither the address nor the value decides
// alone.
TEST(RenderPassStoreRules, ClassesOfDeviceStores) {
    struct Case {
        u32 address, value, width;
        int want;
    };
    // DMA channel n has its registers at 0x1F801080 + 16 * n, so 0x1F8010A8 is offset 8 of channel
    // 2 and 0x1F8010C0 is the start of channel 4. Rows that sit next to each other across a
    // boundary, such as 0x1F80112C and 0x1F801130, pin where a range ends.
    const Case cases[] = {
        {0x1F801810u, 0x01000000u, 2, RENDER_PASS_STORE_GPU},       // GP0 half-word
        {0x1F801810u, 0xE1000000u, 4, RENDER_PASS_STORE_ACCEPTED},  // GP0 word
        {0x1F801814u, 0x10000007u, 4, RENDER_PASS_STORE_ACCEPTED},  // GPU information request
        {0x1F801814u, 0x04000002u, 4, RENDER_PASS_STORE_ACCEPTED},  // DMA direction
        {0x1F801814u, 0x01000000u, 4, RENDER_PASS_STORE_GPU},       // command buffer reset
        {0x1F801814u, 0x10000007u, 2, RENDER_PASS_STORE_GPU},
        {0x1F80112Cu, 0, 4, RENDER_PASS_STORE_TIMER},  // the last root-counter register
        {0x1F801130u, 0, 4, RENDER_PASS_STORE_OTHER},  // just past them
        {0x1F8010F4u, 0, 4, RENDER_PASS_STORE_ACCEPTED},  // DMA interrupt register
        {0x1F8010E8u, 0, 4, RENDER_PASS_STORE_ACCEPTED},  // channel 6
        {0x1F8010A8u, 0, 4, RENDER_PASS_STORE_ACCEPTED},  // channel 2
        {0x1F8010C0u, 0, 4, RENDER_PASS_STORE_DMA},       // channel 4
        {0x1F8010C8u, 0, 4, RENDER_PASS_STORE_DMA},
        {0x1F801074u, 0, 4, RENDER_PASS_STORE_ACCEPTED},  // interrupt mask
        {0x1F801C00u, 0, 2, RENDER_PASS_STORE_SPU},
        {0x1F801801u, 0, 1, RENDER_PASS_STORE_CD},
        {0x1F801040u, 0, 1, RENDER_PASS_STORE_OTHER},  // serial port
        {0x1F000000u, 0, 4, RENDER_PASS_STORE_OTHER},  // expansion region
        {0xFFFE0130u, 0, 4, RENDER_PASS_STORE_OTHER},  // KSEG2
        {0xBFC00000u, 0, 4, RENDER_PASS_STORE_OTHER},  // BIOS
    };
    Machine m;
    const RenderPassStoreTarget target = m.target();
    for (const Case &c : cases) {
        // The recorder is global and keeps its entries between rows; without this the size check
        // below would count earlier forwards too.
        g_forwarded.addresses.clear();
        EXPECT_EQ(render_pass_store_to(&target, c.address, c.value, c.width), c.want) << std::hex << c.address;
        // An accepted device store must reach the callback exactly once, and a refused one not at
        // all, so a refusal leaves the device untouched.
        EXPECT_EQ(g_forwarded.addresses.size(), c.want == RENDER_PASS_STORE_ACCEPTED ? 1u : 0u) << std::hex << c.address;
        // The classifier is asked directly just for addresses in the hardware register window. The
        // expansion, BIOS and KSEG2 rows fall outside it and are checked through
        // render_pass_store_to alone.
        if (c.address >= 0x1F801000u && c.address < 0x1F804000u)
            EXPECT_EQ(render_pass_mmio_class(c.address, c.value, c.width), c.want) << std::hex << c.address;
    }
}

TEST(RenderPassStoreRules, MemoryStoresLandInPlace) {
    Machine m;
    RenderPassStoreTarget target = m.target();
    // The address is 0x200000 past the start of KSEG0, which wraps to offset 0 in 2 MiB of RAM.
    // Bytes go in little-endian order, so 0xDD lands at 0 and 0xAA at 3.
    EXPECT_EQ(render_pass_store_to(&target, 0x80200000u, 0xAABBCCDDu, 4), RENDER_PASS_STORE_ACCEPTED);
    EXPECT_EQ(m.ram[0], 0xDD) << "the 2 MiB mirror writes offset 0";
    EXPECT_EQ(m.ram[3], 0xAA);
    // KSEG1 is the uncached view of the same RAM, so this half-word lands at offset 0x10.
    EXPECT_EQ(render_pass_store_to(&target, 0xA0000010u, 0x1234u, 2), RENDER_PASS_STORE_ACCEPTED);
    EXPECT_EQ(m.ram[0x10], 0x34);
    EXPECT_EQ(m.ram[0x11], 0x12);
    // Offset 0x3FE leaves room for two of the four bytes: 0x44 and 0x33 are written, 0x22 and 0x11
    // are dropped, and the store still counts as accepted.
    EXPECT_EQ(render_pass_store_to(&target, 0x1F8003FEu, 0x11223344u, 4), RENDER_PASS_STORE_ACCEPTED);
    EXPECT_EQ(m.scratchpad[0x3FE], 0x44);
    EXPECT_EQ(m.scratchpad[0x3FF], 0x33) << "the scratchpad's tail takes two bytes";
    EXPECT_EQ(m.ram[0], 0xDD) << "nothing spills past it";
    // With the cache isolated, the same kind of store is still accepted but must leave the RAM
    // byte at 0.
    target.cache_isolated = 1;
    EXPECT_EQ(render_pass_store_to(&target, 0x80000100u, 0xFFu, 1), RENDER_PASS_STORE_ACCEPTED);
    EXPECT_EQ(m.ram[0x100], 0) << "an isolated-cache store is the memory map's";
}

// A zeroed journal is an empty one, and each test gets its own. TearDown frees whatever the
// entries saved, including when a test stops early on an ASSERT.
struct JournalFixture : testing::Test {
    RenderPassJournal journal{};
    std::vector<u16> vram = std::vector<u16>(1024 * 512);
    void TearDown() override { render_pass_journal_free(&journal); }
    // Asks the policy about one rectangle against a 320x240 pass at the origin of a 1024x512 VRAM,
    // with journalling allowed. The answers are 0 for nothing to save, 1 for save the returned
    // rectangle first, and 2 for refuse. The policy rewrites the rectangle in place, hence the
    // copies; out receives them when given.
    int policy(int x, int y, int w, int h, int *out = nullptr) {
        int cx = x, cy = y, cw = w, ch = h;
        const int answer = render_pass_vram_policy(&journal, 0, 0, 320, 240, 1024, 512, 1, &cx, &cy, &cw, &ch);
        if (out) {
            out[0] = cx;
            out[1] = cy;
            out[2] = cw;
            out[3] = ch;
        }
        return answer;
    }
};

TEST_F(JournalFixture, PolicyClipsWidensAtSixtyThreeAndRefusesAtSixtyFour) {
    int r[4];
    EXPECT_EQ(policy(10, 10, 100, 100), 0) << "inside the pass";
    EXPECT_EQ(policy(2000, 10, 8, 8), 0) << "clipped away";
    // Columns -8 to 7 lose their negative half, leaving x 0 and width 8, which lies within the
    // pass and needs no journal entry.
    EXPECT_EQ(policy(-8, 0, 16, 16, r), 0) << "clipped into the pass";
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[2], 8);
    // 1020 + 16 runs 12 past the right edge and 500 + 16 runs 4 past the bottom, so 4x12 remains.
    // It lies outside the pass, so that clipped part is what has to be saved.
    EXPECT_EQ(policy(1020, 500, 16, 16, r), 1);
    EXPECT_EQ(r[2], 4);
    EXPECT_EQ(r[3], 12);
    // Called directly because the helper always passes 1 for the journal flag, and this case needs
    // 0.
    int x = 400, y = 0, w = 8, h = 8;
    EXPECT_EQ(render_pass_vram_policy(&journal, 0, 0, 320, 240, 1024, 512, 0, &x, &y, &w, &h), 2) << "no journal";
    // Fills 63 of the 64 slots with single pixels at x 400 to 462, leaving one. The returned index
    // must follow the order of the calls, since rollback depends on that order.
    for (int i = 0; i < 63; ++i) ASSERT_EQ(render_pass_journal_add(&journal, vram.data(), 1024, 400 + i, 300, 1, 1), i);
    EXPECT_EQ(policy(400, 300, 1, 1), 0) << "already saved";
    EXPECT_EQ(policy(300, 250, 40, 8, r), 1) << "half outside the pass";
    EXPECT_EQ((std::vector<int>(r, r + 4)), (std::vector<int>{0, 0, 1024, 512})) << "the last entry saves everything";
    // Takes the last slot with a small rectangle instead of the whole VRAM the policy asked for.
    // That gives a journal that is full yet does not cover the next store, the state in which the
    // policy has to refuse.
    ASSERT_EQ(render_pass_journal_add(&journal, vram.data(), 1024, 0, 400, 8, 8), 63);
    EXPECT_EQ(policy(300, 250, 40, 8), 2) << "a full journal that covers nothing";
    EXPECT_EQ(render_pass_journal_add(&journal, vram.data(), 1024, 0, 0, 1, 1), -1);
}

TEST_F(JournalFixture, OverlappingRollbackEndsWithTheOldestContents) {
    // Neighbouring pixels get different values, so a row or column restored to the wrong place
    // shows up in the final comparison.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = u16(i);
    const std::vector<u16> original = vram;
    ASSERT_EQ(render_pass_journal_add(&journal, vram.data(), 1024, 500, 300, 20, 10), 0);
    for (int y = 300; y < 310; ++y)
        for (int x = 500; x < 520; ++x) vram[size_t(y) * 1024 + size_t(x)] = 0x7777;
    // The two rectangles share x 510 to 519 and y 305 to 309. For those 50 pixels this entry saves
    // 0x7777, not the original contents.
    ASSERT_EQ(render_pass_journal_add(&journal, vram.data(), 1024, 510, 305, 20, 10), 1);
    for (int y = 305; y < 315; ++y)
        for (int x = 510; x < 530; ++x) vram[size_t(y) * 1024 + size_t(x)] = 0x1111;
    // Entries have to be undone newest first: the second puts 0x7777 back in the shared area, then
    // the first overwrites it with the original. In the opposite order 0x7777 would remain there.
    render_pass_journal_rollback(&journal, vram.data(), 1024);
    EXPECT_EQ(journal.count, 0);
    EXPECT_TRUE(vram == original);
    EXPECT_EQ(render_pass_journal_add(&journal, vram.data(), 1024, 0, 0, 0, 4), -1) << "an empty rectangle";
}

// Candidates are the output times inside the 1000-long span, as fractions of it. From 0 in steps
// of 100, phase 0 falls below the 1/64 minimum and 0.1 to 0.9 remain, which makes nine. Cost,
// budget and max_passes then decide how many are kept, while the candidate count stays the same.
TEST(RenderPassPlan, PhasesSpreadOverCandidatesWithinTheBudget) {
    struct Case {
        double first, interval, cost, budget;
        u32 max_passes;
        std::vector<s32> want;
        u32 candidates;
    };
    // Converts a phase to 16.16 fixed point, so 0.5 becomes 32768 and 0.2 becomes 13107.
    const auto q16 = [](double phase) { return s32(std::lround(65536.0 * phase)); };
    // A cost of 100 in a budget of 350 allows three passes, each the middle of a third of the
    // candidates: 0.2, 0.5, 0.8. A cost of 0 with a positive budget gives a single pass, a budget
    // of -1 sets no limit, and a budget of 0 gives none.
    const Case cases[] = {
        {0, 100, 0, 1, 16, {32768}, 9},
        {0, 100, 100, 350, 16, {q16(0.2), q16(0.5), q16(0.8)}, 9},
        {0, 100, 0, -1, 16, {q16(0.1), q16(0.2), q16(0.3), q16(0.4), q16(0.5), q16(0.6), q16(0.7), q16(0.8), q16(0.9)}, 9},
        {0, 100, 0, 0, 16, {}, 9},
        {-250, 100, 0, -1, 2, {q16(0.25), q16(0.75)}, 10},  // moved forward to 50; spread over 0.05 .. 0.95
        {15.625, 1000, 0, -1, 16, {1024}, 1},            // exactly 1/64 is kept
        {15.6, 1000, 0, -1, 16, {}, 0},                  // just below is skipped
    };
    for (const Case &c : cases) {
        const RenderPassPlanInput input{c.first, c.interval, 0, 1000, c.cost, c.budget, c.max_passes};
        s32 phases[16] = {};
        // Starts at a value no row expects, so a count that was never written fails the check.
        u32 candidates = 99;
        const int n = render_pass_plan_phases(&input, phases, &candidates);
        EXPECT_EQ(std::vector<s32>(phases, phases + n), c.want) << c.first << " " << c.cost << " " << c.budget;
        EXPECT_EQ(candidates, c.candidates) << c.first;
    }
    // A NaN start time must yield no phases instead of looping or producing garbage, and the
    // candidate count may be null.
    const RenderPassPlanInput broken{NAN, 100, 0, 1000, 0, -1, 16};
    s32 phases[16];
    EXPECT_EQ(render_pass_plan_phases(&broken, phases, nullptr), 0);
}

// The images stand at phases 0 and 0.5, so x 0.25 is halfway between them and blends at 0.5.
// Within 1/256 of either image the selector returns that image alone, with lo equal to hi and a
// factor of 0. Past the last image it stays on that one, up to x 4.0.
TEST(RenderPassPlan, SelectionBlendsBetweenImagesAndRejectsLateGenerations) {
    const s32 phases[] = {0, 32768};
    struct Case {
        double x;
        int hold, ok, lo, hi;
        double f;
    };
    const Case cases[] = {
        {0.0, 0, 1, 0, 0, 0.0},
        {0.25, 0, 1, 0, 1, 0.5},
        {0.5 / 256.0 * 0.99, 0, 1, 0, 0, 0.0},          // t at most 1/256: the earlier
        {0.5 * 255.0 / 256.0 + 1e-9, 0, 1, 1, 1, 0.0},  // t at least 255/256: the later
        {0.25, 1, 1, 0, 0, 0.0},                         // hold: no blending
        {4.0, 0, 1, 1, 1, 0.0},
        {4.01, 0, 0, 0, 0, 0.0},
    };
    for (const Case &c : cases) {
        int lo = -1, hi = -1;
        double f = -1;
        EXPECT_EQ(render_pass_gen_select_mode(phases, 2, c.x, c.hold, &lo, &hi, &f), c.ok) << c.x;
        // A refused selection promises nothing about its outputs, so they are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(lo, c.lo) << c.x;
        EXPECT_EQ(hi, c.hi) << c.x;
        EXPECT_NEAR(f, c.f, 1e-6) << c.x;
    }
    int lo, hi;
    double f;
    EXPECT_EQ(render_pass_select(phases, 2, 4.01, &lo, &hi, &f), 1) << "the plain selector takes any position";
    EXPECT_EQ(render_pass_select(phases, 0, 0.5, &lo, &hi, &f), 0);
}

TEST(RenderPassPlan, GenerationSlotsAndFlipMatching) {
    const u64 serials[4] = {7, 3, 9, 5};
    // Slot 0 is current and slot 1 is taken in the mask, so the first free slot is 2.
    EXPECT_EQ(render_pass_generation_write(0, 0b0010, serials, 4), 2);
    // With all slots taken the lowest serial goes first. Slot 1 has the lowest, 3, but is current,
    // so slot 3 with serial 5 is chosen.
    EXPECT_EQ(render_pass_generation_write(1, 0b1111, serials, 4), 3) << "the oldest other than the current";
    EXPECT_EQ(render_pass_generation_write(0, 0, serials, 0), -1);
    EXPECT_EQ(render_pass_generation_oldest(0b1101, serials, 4), 3);
    EXPECT_EQ(render_pass_generation_oldest(0, serials, 4), -1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 1);
    // With the first argument 1, a rectangle 240 lines away matches and an identical one does not;
    // with 0, the identical one matches.
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 240, 0, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 320, 240, 0, 0, 0, 320, 240), 0);
}

// The estimate stays 0 until three samples are in, then starts at their median and moves a quarter
// of the way towards each new one: 200 followed by 400 gives 250. After a number of plans it is
// dropped and measured again.
TEST(RenderPassCost, MedianOfThreeAndReWarmIntervals) {
    RenderPassCost cost{};
    render_pass_cost_add(&cost, 50, 1);
    EXPECT_EQ(cost.samples, 0u) << "a sample that allocated is skipped";
    for (double t : {300.0, 100.0, 200.0}) render_pass_cost_add(&cost, t, 0);
    EXPECT_EQ(render_pass_cost_estimate(&cost), 200.0);
    render_pass_cost_add(&cost, 400, 0);
    EXPECT_EQ(render_pass_cost_estimate(&cost), 250.0);
    // A negative sample is ignored, leaving the estimate at 250.
    render_pass_cost_add(&cost, -1, 0);
    EXPECT_EQ(render_pass_cost_estimate(&cost), 250.0);
    // A re-warm that finds the same cost doubles the interval: 30, 60, 120, ... 480, then 960.
    const u32 intervals[] = {60, 120, 240, 480, 960, 960};
    // The zeroed struct has a rewarm_interval of 0, which stands for the default wait of 30 plans.
    u32 expected_wait = 30;
    for (u32 want : intervals) {
        u32 plans = 0;
        while (!render_pass_cost_note_plan(&cost)) ++plans;
        // The call that returns true ends the loop uncounted, hence the + 1.
        EXPECT_EQ(plans + 1, expected_wait);
        EXPECT_EQ(render_pass_cost_estimate(&cost), 0.0) << "warming up again";
        for (int i = 0; i < 3; ++i) render_pass_cost_add(&cost, 250, 0);
        EXPECT_EQ(cost.rewarm_interval, want);
        expected_wait = want;
    }
    // Waits out the last interval so that the next three samples form a new measurement.
    while (!render_pass_cost_note_plan(&cost)) {
    }
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&cost, 100, 0);
    EXPECT_EQ(cost.rewarm_interval, 0u) << "a cost a quarter lower goes back to the default";
    EXPECT_EQ(render_pass_budget(100, 50, 120, 0.5), 75.0);
    EXPECT_EQ(render_pass_budget(-100, 50, 120, 2), 50.0);
    EXPECT_EQ(render_pass_budget(100, 50, 0, 1), 0.0);
    // An average of 0 means no history, so the first sample is taken whole. Then (3 * 8 + 4) / 4
    // is 7, and a NaN sample leaves the average as it was.
    EXPECT_EQ(render_pass_ema(0, 8), 8.0);
    EXPECT_EQ(render_pass_ema(8, 4), 7.0);
    EXPECT_EQ(render_pass_ema(8, NAN), 8.0);
}

// The limit is inclusive: an age of exactly 24 frames is fresh and one tick more is not. A pair
// stamped later than the current time is not fresh either.
TEST(RenderPassPlan, StereoPairFreshForTwentyFourFrames) {
    const u64 frame = 564480;
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000 + 24 * frame, frame), 1);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1001 + 24 * frame, frame), 0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1001, 1000, frame), 0);
}

}  // namespace render_pass_plan_test
