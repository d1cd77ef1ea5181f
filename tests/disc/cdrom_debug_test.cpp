// The controller's diagnostic rings, timing records and statistics texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "cdrom.h"
#include "cdrom_internal.h"
#include "cdrom_test_util.h"

namespace {

using Bytes = std::vector<u8>;

// Sends a command, waits for one interrupt, and returns its response after acknowledging it. A
// second response, such as the one that completes Pause, is not waited for. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value.
Bytes settle(u8 cmd, const Bytes &params = {}) {
    cd_command(cmd, params);
    EXPECT_NE(cd_run_to_raise(20000), 0u) << "command " << int(cmd);
    const Bytes r = cd_response();
    cd_ack();
    return r;
}

// A read of `count` sectors from LBA 20, each acknowledged, then Pause.
void read_sectors(int count) {
    settle(0x0E, {0x80});
    // Setloc takes BCD minutes, seconds and sectors: 00:02:20 is absolute sector 170, and less the
    // 150 sectors of lead time that is LBA 20.
    settle(0x02, {0x00, 0x02, 0x20});
    settle(0x06);
    for (int i = 0; i < count; ++i) {
        // Each sector has to be acknowledged before the next interrupt can be waited for. The
        // assertion leaves only this helper, so a caller carries on after a failure.
        ASSERT_NE(cd_run_to_raise(1000000), 0u);
        cd_response();
        cd_ack();
    }
    settle(0x09);
}

// The controller writes its statistics as bare members, so braces are added before parsing. The
// ordered type keeps them as written; the plain json type would sort the names and hide a change
// of order.
std::vector<std::string> keys(const std::string &members) {
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse("{" + members + "}");
    std::vector<std::string> names;
    for (auto it = doc.begin(); it != doc.end(); ++it) names.push_back(it.key());
    return names;
}

TEST(CdromDebugTest, RingsWrapAndKeepSequenceNumbers) {
    cd_reset(cd_test_disc().cue.c_str());
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 1u) << "init clears the rings, then traces itself";
    const u64 start = cdrom_debug_get_trace(nullptr);
    // Each register read adds one entry. With 1 entry present, 65536 reads bring the total to
    // 65537, one more than the ring holds. The newest, number 65536, therefore replaces number 0
    // in slot 0, while slot 1 still has number 1.
    for (u32 i = 0; i < 65537 - start; ++i) cd_reg_read(0);
    const CdromTraceEntry *ring = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
    EXPECT_EQ(ring[0].seq, 65536u);
    EXPECT_EQ(ring[0].kind, 'R');
    EXPECT_EQ(ring[0].address, 0x1F801800u);
    EXPECT_EQ(ring[1].seq, 1u);

    read_sectors(4);
    const CdromCommandRecord *commands = nullptr;
    const u64 n = cdrom_debug_get_command_history(&commands);
    ASSERT_GE(n, 4u);
    // The helper sends Setmode first, so slot 1 is Setloc, whose third parameter is the BCD sector
    // 0x20.
    EXPECT_EQ(commands[1].cmd, 0x02);
    EXPECT_EQ(commands[1].param_count, 3);
    EXPECT_EQ(commands[1].params[2], 0x20);
    EXPECT_EQ(commands[1].response_count, 1);
    const CdromSectorRecord *sectors = nullptr;
    ASSERT_GE(cdrom_debug_get_sector_history(&sectors), 4u);
    EXPECT_EQ(sectors[0].lba, 20);
    EXPECT_EQ(sectors[0].length, 2048u);
    EXPECT_EQ(sectors[0].filed, 1);
    // The record is compared with the disc reader over its first 128 bytes, although its length
    // gives the full 2048.
    const Bytes first = disc_user_sector(20);
    EXPECT_EQ(Bytes(sectors[0].data, sectors[0].data + 128), Bytes(first.begin(), first.begin() + 128));
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
    // Every slot of the wrapped trace ring and of the partly written histories is empty again.
    const auto all_zero = [](const void *ring, size_t bytes) {
        const u8 *p = static_cast<const u8 *>(ring);
        return std::all_of(p, p + bytes, [](u8 b) { return b == 0; });
    };
    // The pointers fetched before the clear are used again, so this also relies on the rings being
    // cleared in place, not moved.
    EXPECT_TRUE(all_zero(ring, sizeof(CdromTraceEntry) * kCdromTraceEntries));
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
    EXPECT_TRUE(all_zero(commands, sizeof(CdromCommandRecord) * kCdromHistoryEntries));
    EXPECT_TRUE(all_zero(sectors, sizeof(CdromSectorRecord) * kCdromHistoryEntries));
    read_sectors(2);
    ASSERT_GE(cdrom_debug_get_command_history(nullptr), 3u) << "written again after the clear";

    CdromDebugSnapshot snap{};
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.disc_present, 1);
    EXPECT_EQ(snap.mode_reg, 0x80);
    CdromReadBurst bursts[4];
    ASSERT_GE(cdrom_get_bursts(bursts, 4), 1u);
    EXPECT_GE(bursts[0].sectors, 4u);
    EXPECT_LE(bursts[0].first_tick, bursts[0].last_tick);
}

TEST(CdromDebugTest, TimingRecordsAndTheirStatistics) {
    cd_reset(cd_test_disc().cue.c_str());
    cdrom_timing_reset();
    char text[4096];
    ASSERT_GT(cdrom_timing_stats_json(text, sizeof text), 0);
    nlohmann::json idle = nlohmann::json::parse("{" + std::string(text) + "}");
    // With nothing read, each member must be zero except the two skipped here; late_bins is an
    // array and is compared on its own below.
    for (auto &[name, value] : idle.items()) {
        if (name == "window_cycles" || name == "late_bins") continue;
        EXPECT_EQ(value, 0) << name;
    }
    EXPECT_EQ(idle["late_bins"], nlohmann::json::parse("[0,0,0,0,0]"));

    // Records are numbered by a running total, so the total before the read is the number of the
    // first record that the read will make, for LBA 20.
    const u64 base = cdrom_timing_total();
    read_sectors(4);
    ASSERT_GE(cdrom_timing_total(), base + 4);
    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(base, &r), 1);
    EXPECT_EQ(r.lba, 20);
    EXPECT_EQ(r.flags & 0x31, 0x31) << "filed, armed and exposed";
    EXPECT_EQ(r.taken_cycle, r.due_cycle) << "on time";
    // The interrupt reaches the CPU side 5000 cycles after it is armed. The statistics must show
    // the same figure as their maximum.
    EXPECT_EQ(r.exposed_cycle - r.armed_cycle, 5000u);
    const int length = cdrom_timing_stats_json(text, sizeof text);
    // The returned length leaves out the terminating zero, and is the same when no buffer is
    // given, so a caller can ask for the size first.
    ASSERT_EQ(length, int(std::string(text).size()));
    const nlohmann::json stats = nlohmann::json::parse("{" + std::string(text) + "}");
    EXPECT_GE(stats["data_sectors"], 4);
    EXPECT_EQ(stats["schedule_exact"], stats["data_sectors"]);
    EXPECT_EQ(stats["exposure_delay_max"], 5000);
    EXPECT_EQ(stats["read_start_count"], 1);
    EXPECT_EQ(stats["pause_count"], 1);
    EXPECT_EQ(stats["stream_starts"], 1);
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 0), length) << "the length without writing";

    // One more record than the ring's 4096, so the wrap is certain whatever was there before.
    // Afterwards total - 4096 is the oldest record that can still be read, total - 4097 is gone,
    // and total itself is the number of a record still to come.
    for (u64 i = 0; i < 4097; ++i) cdrom_impl::timing_begin(0);
    const u64 total = cdrom_timing_total();
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0) << "overwritten";
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0) << "not written yet";
    const nlohmann::json wrapped = nlohmann::json::parse("{" + std::string(text, std::size_t(
                                       cdrom_timing_stats_json(text, sizeof text))) + "}");
    // The statistics cover only the records still held, and those overwritten are counted as
    // dropped.
    EXPECT_EQ(wrapped["records"], 4096);
    EXPECT_GT(wrapped["dropped"], 0);
}

TEST(CdromDebugTest, StatisticsTextsNameEveryMemberInOrder) {
    cd_reset(cd_test_disc().cue.c_str());
    char text[4096];
    cdrom_timing_stats_json(text, sizeof text);
    // The comparison is of the whole list, so a member that is renamed, moved, added or removed
    // fails here and the expected list has to change with it.
    EXPECT_EQ(keys(text), (std::vector<std::string>{
                              "stream_starts", "records", "dropped", "data_sectors", "schedule_exact",
                              "schedule_early", "schedule_late", "late_cycles_avg", "late_cycles_max", "late_bins",
                              "irq_armed", "arm_delay_avg", "arm_delay_max", "intc_exposed", "exposure_delay_avg",
                              "exposure_delay_max", "exposure_over_1x_sector", "pended", "lost", "dma_refills",
                              "data_span_cycles", "window_cycles", "read_start_count", "read_start_cycles",
                              "pause_count", "pause_cycles", "seek_count", "seek_cycles", "motor_count",
                              "motor_cycles", "stop_count", "stop_cycles", "latency_upper_cycles"}));
    const s32 route[2] = {100, 200};
    // A route of two entries with arming address 50 and rate 16. Registering makes it known but
    // not active, which is why active_route is still -1 below.
    cdrom_register_warm_route(50, route, 2, 16);
    cdrom_warm_route_stats_json(text, sizeof text);
    EXPECT_EQ(keys(text), (std::vector<std::string>{"configured", "enabled", "armed", "active", "routes",
                                                    "active_route", "arm_lba", "route_entries", "next_entry", "rate",
                                                    "matches", "mismatches", "sectors", "consumer_waits",
                                                    "consumer_wait_cycles"}));
    const nlohmann::json warm = nlohmann::json::parse("{" + std::string(text) + "}");
    EXPECT_EQ(warm["active_route"], -1);
    EXPECT_EQ(warm["arm_lba"], 50) << "route 0 shown while none is active";
    EXPECT_EQ(warm["rate"], 16);
    char small[8] = "keep";
    const int full = cdrom_warm_route_stats_json(nullptr, 0);
    // A size of 0 must be respected even with a real buffer: the length comes back as usual and
    // the text stays untouched.
    EXPECT_EQ(cdrom_warm_route_stats_json(small, 0), full);
    EXPECT_STREQ(small, "keep") << "size 0 writes nothing";
}

TEST(CdromDebugTest, LastSectorCopies) {
    cd_reset(cd_test_disc().cue.c_str());
    u8 dest[1000];
    CdromLastSectorInfo info{};
    // With no sector to copy the result is 0, yet info is still filled in, with -1 as the address.
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 1000, dest, &info), 0u) << "no sector yet";
    EXPECT_EQ(info.last_sector_lba, -1);
    read_sectors(1);
    // The copy is cut at the end of the sector: from offset 2000 of 2048 bytes only 48 remain,
    // although 1000 were asked for.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 1000, dest, &info), 48u);
    EXPECT_EQ(info.last_sector_size, 2048);
    // The address comes from the record rather than being assumed to be 20, since the drive may
    // have read further before Pause took effect.
    const Bytes user = disc_user_sector(u32(info.last_sector_lba));
    EXPECT_EQ(Bytes(dest, dest + 48), Bytes(user.begin() + 2000, user.end()));
    // An offset at the very end gives 0 bytes, and info may be null. The next line checks that a
    // null destination also gives 0.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 10, dest, nullptr), 0u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, &info), 0u);
}

}  // namespace
