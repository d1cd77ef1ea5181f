// The disc roster and the lid cycle through the controller's registers,
// resident-pack reads, and GetID's region bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom.h"
#include "cdrom_internal.h"
#include "cdrom_test_util.h"
#include "memory.h"
#include "psx_cycles.h"
#include "roster_test_util.h"

namespace {

using Bytes = std::vector<u8>;
using cdrom_impl::g_cd;

// Two seconds of the 33868800 Hz CPU clock: how long the lid stays open after a disc change.
constexpr u64 kLidOpen = 67737600;

// Returns the first response only; a command with a second one, such as GetID, leaves that for the
// caller to await. The bytes are taken before the acknowledge because the acknowledge can bring
// the next response in at once.
Bytes settle(u8 cmd, const Bytes &params = {}) {
    cd_command(cmd, params);
    EXPECT_NE(cd_run_to_raise(20000), 0u) << "command " << int(cmd);
    const Bytes r = cd_response();
    cd_ack();
    return r;
}

// -1 means the service has not been called since with_scope_service, which keeps that case apart
// from scope 0, the value a single disc reports.
int g_scope = -1;
void note_scope(int n) { g_scope = n; }

void with_scope_service() {
    CdromServices services{};
    services.savestate_set_disc_scope = note_scope;
    cdrom_set_services(&services);
    g_scope = -1;
}

TEST(CdromLidTest, DiscChangeOpensAtOnceAndClosesSilently) {
    roster_mount({1, 2, 3}, 1);
    with_scope_service();
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(g_scope, 2) << "a roster of three scopes savestates per disc";
    EXPECT_EQ(cd_irq_flag(), 5);
    EXPECT_EQ(cd_response(), (Bytes{0x11, 0x08}));
    EXPECT_NE(cd_run_to_raise(6000), 0u);
    cd_ack();
    EXPECT_EQ(cdrom_has_disc(), 0) << "the lid is open";
    EXPECT_EQ(settle(0x06), (Bytes{0x11 | 1})) << "ReadN answers as without a disc";

    // The two raises above have already spent part of the open time. Stopping 20000 cycles short
    // leaves room for them, and the next 20000 carry the clock past the closing time whatever they
    // cost.
    cd_run(kLidOpen - 20000);
    EXPECT_EQ(cdrom_has_disc(), 0);
    cd_run(20000);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(g_i_stat & 4u, 0u) << "closing raises nothing";
    EXPECT_EQ(cd_irq_flag(), 0);
    // The mask keeps bits 0x10 (shell) and 0x02 (motor). The first Getstat after the close still
    // shows both and clears the shell bit, so the second shows 0x02 alone.
    EXPECT_EQ(settle(0x01)[0] & 0x12, 0x12) << "the shell bit is reported once";
    EXPECT_EQ(settle(0x01)[0] & 0x12, 0x02);
    cdrom_set_services(nullptr);
}

TEST(CdromLidTest, OpeningWaitsForThePendingAcknowledge) {
    roster_mount({1, 2}, 1);
    cd_command(0x01);
    ASSERT_NE(cd_run_to_raise(20000), 0u);
    cd_response();
    // The flag holds one interrupt at a time, so the INT5 of the opening lid is kept back and
    // appears inside cd_ack.
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cd_irq_flag(), 3) << "INT3 still waits for its acknowledge";
    cd_ack();
    EXPECT_EQ(cd_irq_flag(), 5);
    EXPECT_EQ(g_cd.stat_reg, 0x11);
    EXPECT_EQ(cd_response(), (Bytes{0x11, 0x08}));
    cd_ack();
}

TEST(CdromLidTest, AnImageThatDoesNotOpenLeavesAnEmptyDrive) {
    roster_mount({1, 0}, 1);
    with_scope_service();
    // A 0 here still goes with an opened lid and the old disc gone. Selecting an entry that was
    // refused by the roster also returns 0 but leaves the mounted disc in place.
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(g_scope, -1);
    cd_run_to_raise(6000);
    cd_response();
    cd_ack();
    cd_run(kLidOpen);
    EXPECT_EQ(g_cd.stat_reg, 0x10);
    EXPECT_EQ(settle(0x01), (Bytes{0x10}));
    EXPECT_EQ(settle(0x01), (Bytes{0x10})) << "without a disc every Getstat reports the shell";
    settle(0x1A);
    // The verdict is GetID's second response, due 33868 cycles after the command, so a limit of
    // 40000 reaches it.
    ASSERT_NE(cd_run_to_raise(40000), 0u);
    EXPECT_EQ(cd_irq_flag(), 5) << "GetID finds no disc";
    cd_ack();

    roster_mount({1}, 1);
    with_scope_service();
    EXPECT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(g_scope, 0) << "a single disc keeps one savestate scope";
    cdrom_set_services(nullptr);
}

TEST(CdromRosterTest, EntriesKeepTheirNumbers) {
    // A name no system takes: refused, its number kept.
    const std::string longest(1100, 'x');
    const char *paths[3] = {roster_disc(1).c_str(), longest.c_str(), roster_disc(3).c_str()};
    cd_reset(roster_disc(1).c_str());
    testing::internal::CaptureStderr();
    // Disc numbers count from 1. The requested entry 2 is the refused one, so the selection
    // becomes 0 instead of moving to a neighbour.
    cdrom_disc_roster_set(paths, 3, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(longest), std::string::npos) << "the line names the path";
    EXPECT_NE(err.find("disc 2"), std::string::npos) << err.substr(0, 80);
    EXPECT_EQ(cdrom_disc_roster_count(), 3);
    EXPECT_EQ(cdrom_disc_selected(), 0) << "an empty entry is never selected";
    EXPECT_EQ(cdrom_disc_roster_path(2), nullptr);
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_has_disc(), 1) << "a refused selection changes nothing";
    ASSERT_NE(cdrom_disc_roster_path(3), nullptr);
    EXPECT_EQ(std::string(cdrom_disc_roster_path(3)), roster_disc(3)) << "disc 3 is still disc 3";
    EXPECT_EQ(cdrom_disc_roster_path(4), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);

    // A path of 1,100 bytes in names the system takes is kept whole.
    std::string deep;
    while (deep.size() < 1100) deep += "/" + std::string(200, 'd');
    // Each round added a slash and 200 letters, so six rounds give 1206 bytes. No such file is
    // created here: the selected number follows the entry, not an image that opened.
    const char *whole[2] = {roster_disc(1).c_str(), deep.c_str()};
    cdrom_disc_roster_set(whole, 2, 2);
    ASSERT_NE(cdrom_disc_roster_path(2), nullptr);
    EXPECT_EQ(std::string(cdrom_disc_roster_path(2)), deep);
    EXPECT_EQ(cdrom_disc_selected(), 2);

    std::vector<const char *> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(roster_disc(1 + i % 3).c_str());
    // The roster holds eight entries, so the ninth is dropped and the request for disc 9 selects
    // nothing. The image mounted by cd_reset stays mounted through all these roster changes.
    cdrom_disc_roster_set(nine.data(), 9, 9);
    EXPECT_EQ(cdrom_disc_roster_count(), 8);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_GT(cdrom_mounted_sector_count(), 0);
    EXPECT_GT(cdrom_mounted_track_count(), 0);
}

TEST(CdromRosterTest, GetIdEndsWithTheDiscsRegion) {
    const char *expected[3] = {"SCEA", "SCEE", "SCEI"};
    for (int n = 1; n <= 3; ++n) {
        cd_reset(roster_disc(n).c_str());
        settle(0x1A);
        ASSERT_NE(cd_run_to_raise(40000), 0u);
        const Bytes r = cd_response();
        cd_ack();
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(std::string(r.begin() + 4, r.end()), expected[n - 1]) << roster_disc(n);
    }
    roster_mount({1, 2, 3}, 1);
    // The region is already the new disc's right after the call, while the lid is still open.
    cdrom_disc_select(2);
    EXPECT_EQ(std::memcmp(g_cd.getid_region, "SCEE", 4), 0) << "a disc change brings its own region";
}

// A plain double-speed ReadN from LBA 20, acknowledged, nothing read yet.
void start_read(u8 mode) {
    cd_reset(cd_test_disc().cue.c_str());
    settle(0x0E, {mode});
    // The target is BCD minute, second and sector: 2 x 75 + 20 - 150 gives LBA 20.
    settle(0x02, {0x00, 0x02, 0x20});
    settle(0x06);
}

TEST(CdromResidentTest, FeedTakesOnlyTheNextSectorWithTheDiscsBytes) {
    start_read(0x80);
    Bytes next = disc_user_sector(20);
    const Bytes ahead = disc_user_sector(21);
    EXPECT_EQ(cdrom_resident_feed_sector(21, ahead.data()), 0) << "one LBA ahead";
    next[100] ^= 1;
    EXPECT_EQ(cdrom_resident_feed_sector(20, next.data()), 0) << "one byte changed";
    EXPECT_EQ(cdrom_get_delivered_lba(), -1);
    EXPECT_EQ(cd_irq_flag(), 0);
    // The same XOR again restores the byte, so the feed accepted below differs from the refused
    // one in that byte alone.
    next[100] ^= 1;
    EXPECT_EQ(cdrom_resident_feed_sector(20, nullptr), 0);

    const u64 fed_at = cd_now();
    ASSERT_EQ(cdrom_resident_feed_sector(20, next.data()), 1);
    EXPECT_EQ(cd_irq_flag(), 1) << "INT1 at once";
    EXPECT_EQ(cdrom_get_delivered_lba(), 20);
    EXPECT_EQ(g_cd.read_delay, cdrom_impl::kPeriodDouble) << "the next sector one full period later";
    EXPECT_EQ(cdrom_resident_feed_sector(21, ahead.data()), 0) << "the guest has not acknowledged";
    cd_response();
    cd_ack();
    // A fed sector must not speed up the rest of the stream: sector 21 still comes from the drive,
    // a full period after the feed.
    ASSERT_NE(cd_run_to_raise(300000), 0u);
    EXPECT_EQ(cdrom_get_delivered_lba(), 21);
    EXPECT_GE(cd_now() - fed_at, u64(cdrom_impl::kPeriodDouble));
}

// Counts each call, failed or not, so the test can tell a refusal made before the copy from one
// made after it.
int g_copies = 0;
int copy_ok(void *) { return ++g_copies, 1; }
int copy_fails(void *) { return ++g_copies, 0; }

TEST(CdromResidentTest, CompleteReadLeavesTheLastSectorReadable) {
    for (u8 mode : {u8(0x80), u8(0xA0)}) {
        start_read(mode);
        const Bytes last = disc_user_sector(29);
        g_copies = 0;
        EXPECT_EQ(cdrom_resident_complete_read(20, 10, last.data(), copy_fails, nullptr), 0);
        EXPECT_EQ(g_cd.reading, 1) << "a failed copy changes nothing";
        Bytes wrong = last;
        wrong[0] ^= 0xFF;
        EXPECT_EQ(cdrom_resident_complete_read(20, 10, wrong.data(), copy_ok, nullptr), 0);
        // 21 + 9 - 1 is also 29, so the last sector matches and only the start is wrong. Both this
        // and the changed bytes are refused before the copy runs, which leaves the count at 1.
        EXPECT_EQ(cdrom_resident_complete_read(21, 9, last.data(), copy_ok, nullptr), 0) << "not where the read began";
        EXPECT_EQ(g_copies, 1);

        ASSERT_EQ(cdrom_resident_complete_read(20, 10, last.data(), copy_ok, nullptr), 1) << int(mode);
        EXPECT_EQ(g_copies, 2);
        EXPECT_EQ(g_cd.reading, 0);
        // Ten sectors in a ring of eight slots come to index 10 mod 8 = 2; equal indexes leave no
        // sector waiting.
        EXPECT_EQ(g_cd.ring_read, 2);
        EXPECT_EQ(g_cd.ring_write, 2);
        EXPECT_NE(g_cd.request_reg & 0x80, 0);
        EXPECT_EQ(cdrom_get_delivered_lba(), 29);
        EXPECT_EQ(cd_irq_flag(), 0) << "no INT1 for the sectors skipped";
        if (mode == 0x80) {
            EXPECT_EQ(g_cd.data_fifo.size, 2048);
            EXPECT_EQ(std::memcmp(g_cd.data_fifo.data, last.data(), 2048), 0);
        } else {
            const Bytes raw = disc_raw_sector(29);
            // In whole-sector mode the 12 header bytes and 2048 user bytes count as consumed
            // already, so 2340 - 2060 = 280 bytes remain to be read.
            EXPECT_EQ(g_cd.data_fifo.pos, 2060);
            Bytes tail;
            while (cd_reg_read(0) & 0x40) tail.push_back(cd_reg_read(2));
            EXPECT_EQ(tail, Bytes(raw.begin() + 12 + 2060, raw.begin() + 12 + 2340)) << "the last 280 bytes";
        }
    }
}

}  // namespace
