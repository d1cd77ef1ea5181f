/*
 * Checks the launch timing scopes and the ring that their records go to. A scope takes its id and
 * parent when it opens and its sequence number when it closes; a snapshot then copies the newest
 * records out, oldest first. Each test passes its own ring, so the numbering starts afresh and
 * tests don't see each other's records.
 */
#include "host_launch_timing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace VexilCastV4;

namespace {

// The vector is sized to `max` so the snapshot has room to write, then cut to the number of
// records it returned.
std::vector<HostLaunchTimingRecord> newest(HostLaunchTimingRing &ring, std::uint32_t max, std::uint64_t *total = nullptr,
                                           std::uint64_t *overwritten = nullptr) {
    std::vector<HostLaunchTimingRecord> out(max);
    out.resize(host_launch_timing_snapshot(out.data(), max, total, overwritten, &ring));
    return out;
}

TEST(LaunchTiming, NestedScopesCarryTheirParentAndLabelsAreCut) {
    HostLaunchTimingRing ring;
    {
        HostLaunchTimingScope outer(HostLaunchStage::commit, nullptr, nullptr, &ring);
        // The label's temporary string is gone once this statement ends, so the scope has to hold
        // its own copy. Of the 80 characters 63 are kept, and the record is flagged as truncated.
        HostLaunchTimingScope inner(HostLaunchStage::resolve, "pkg", std::string(80, 'f').c_str(), &ring);
        inner.set_ok(true);
    }
    const auto records = newest(ring, 8);
    ASSERT_EQ(records.size(), 2u);
    const HostLaunchTimingRecord &inner = records[0];  // closed first
    const HostLaunchTimingRecord &outer = records[1];
    // Ids follow the order of opening and sequence numbers that of closing: the outer scope has id
    // 1 but sequence 2.
    EXPECT_EQ(outer.scope_id, 1u);
    EXPECT_EQ(inner.scope_id, 2u);
    EXPECT_EQ(inner.parent_id, outer.scope_id);
    EXPECT_EQ(outer.parent_id, 0u);
    EXPECT_EQ(inner.seq, 1u);
    EXPECT_EQ(outer.seq, 2u);
    EXPECT_EQ(inner.stage, std::uint32_t(HostLaunchStage::resolve));
    EXPECT_EQ(inner.ok, 1u);
    EXPECT_EQ(outer.ok, 0u);
    EXPECT_GE(inner.start_us, outer.start_us);
    EXPECT_LE(inner.start_us + inner.duration_us, outer.start_us + outer.duration_us);
    EXPECT_STREQ(inner.package, "pkg");
    EXPECT_EQ(std::string(inner.feature), std::string(63, 'f'));
    EXPECT_EQ(inner.labels_truncated, 1u);
    EXPECT_EQ(outer.labels_truncated, 0u);

    // Inside an open scope of one ring, a scope of another ring has no parent.
    HostLaunchTimingScope open(HostLaunchStage::commit, nullptr, nullptr, &ring);
    HostLaunchTimingRing other;
    { HostLaunchTimingScope elsewhere(HostLaunchStage::commit, nullptr, nullptr, &other); }
    EXPECT_EQ(newest(other, 1)[0].parent_id, 0u) << "a scope of another ring is no parent";
}

TEST(LaunchTiming, RingKeepsTheNewest256) {
    HostLaunchTimingRing ring;
    // The scope is destroyed at the end of each pass, so the loop leaves 300 records one after
    // another, none nested.
    for (int i = 0; i < 300; ++i) HostLaunchTimingScope scope(HostLaunchStage::disc_hash, nullptr, nullptr, &ring);
    std::uint64_t total = 0, overwritten = 0;
    const auto records = newest(ring, 512, &total, &overwritten);
    ASSERT_EQ(records.size(), 256u);
    EXPECT_EQ(total, 300u);
    // 300 records less the 256 kept makes 44 overwritten, hence the oldest one left has sequence
    // 45.
    EXPECT_EQ(overwritten, 44u);
    EXPECT_EQ(records.front().seq, 45u);
    EXPECT_EQ(records.back().seq, 300u);
    EXPECT_EQ(newest(ring, 3)[0].seq, 298u) << "a short room takes the newest";
    // With no output array nothing is copied and the count is 0, whatever room is claimed.
    EXPECT_EQ(host_launch_timing_snapshot(nullptr, 512, &total, nullptr, &ring), 0u);

    HostLaunchTimingRing young;
    for (int i = 0; i < 10; ++i) HostLaunchTimingScope scope(HostLaunchStage::disc_hash, nullptr, nullptr, &young);
    // `overwritten` still holds 44 from the first ring, so the 0 checked next must have been
    // written by this snapshot.
    EXPECT_EQ(newest(young, 512, &total, &overwritten).size(), 10u);
    EXPECT_EQ(overwritten, 0u);
}

// The throw leaves the scope before set_ok is reached; its destructor still adds the record during
// unwinding, with ok at 0.
TEST(LaunchTiming, AThrowRecordsNotOk) {
    HostLaunchTimingRing ring;
    try {
        HostLaunchTimingScope scope(HostLaunchStage::media_provider, nullptr, nullptr, &ring);
        throw std::runtime_error("preparer failed");
        scope.set_ok(true);
    } catch (const std::runtime_error &) {
    }
    const auto records = newest(ring, 4);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ok, 0u);
}

TEST(LaunchTiming, ParentageStaysOnItsThread) {
    HostLaunchTimingRing ring;
    HostLaunchTimingScope here(HostLaunchStage::resolve, nullptr, nullptr, &ring);
    // The join makes sure the other thread's scope has closed before the snapshot. `here` is open
    // on the same ring all the while, yet must not become the parent.
    std::thread([&] { HostLaunchTimingScope there(HostLaunchStage::resolve, nullptr, nullptr, &ring); }).join();
    EXPECT_EQ(newest(ring, 1)[0].parent_id, 0u);
}

// 15 is the last stage with a name here; 16 and the largest 32-bit value must both give "unknown"
// rather than index past the names.
TEST(LaunchTiming, StageNames) {
    const struct {
        std::uint32_t stage;
        const char *name;
    } cases[] = {{0, "provider_commit"}, {3, "disc_hash"},     {10, "build_disc_index"},
                 {15, "provider_netplay_commit"}, {16, "unknown"}, {4294967295u, "unknown"}};
    for (const auto &c : cases) EXPECT_STREQ(host_launch_timing_stage_name(c.stage), c.name) << c.stage;
}

}  // namespace
