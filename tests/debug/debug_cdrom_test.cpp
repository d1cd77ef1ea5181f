// The CD-ROM and disc-tray commands in process: settings read back, the
// roster's refusals and the tray log they leave.
#include <gtest/gtest.h>

#include <string>

#include "cdrom.h"
#include "debug_reply_fields.h"

namespace debug_cdrom_test {

// The cases share one setting and run in order: 10000 is held to 4096, 0 and -3 leave that value
// and only report it, and 7 replaces it. A request without "n" then still reports 7. The rate
// found at the start is put back, because it outlives the test.
TEST(DebugCdrom, InstantRateClampsAndZeroOnlyReports) {
    const int before = cdrom_get_instant_rate();
    struct Case {
        int n;
        const char *shown;
    };
    for (const Case c : {Case{10000, "4096 "}, Case{0, "4096 "}, Case{-3, "4096 "}, Case{7, "7 "}})
        EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":" + std::to_string(c.n) + "}"),
                               "instant_max_per_frame"),
                  c.shown)
            << c.n;
    EXPECT_EQ(debug_run("{\"cmd\":\"cdrom_instant_rate\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"instant_max_per_frame\":7}\n\n");
    cdrom_set_instant_rate(before);
}

TEST(DebugCdrom, DiscSelectNeedsARosterAndLogsItsRefusal) {
    // An empty roster is set first, so the refusal does not depend on what ran before.
    cdrom_disc_roster_set(nullptr, 0, 0);
    EXPECT_EQ(debug_run("{\"cmd\":\"disc_select\",\"id\":1,\"n\":1}"),
              "{\"id\":1,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
    // The quotation marks in the first path must come back escaped in the JSON list. Listing needs
    // only the names, so the files need not exist.
    const char *const paths[] = {"/nowhere/disc \"1\".cue", "/nowhere/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    const std::string listed = debug_run("{\"cmd\":\"disc_select\",\"id\":2}");
    EXPECT_EQ(listed.rfind("{\"id\":2,\"ok\":true,\"count\":2,\"selected\":1,\"discs\":[\"/nowhere/disc \\\"1\\\".cue\","
                           "\"/nowhere/disc2.cue\"],\"has_disc\":",
                           0),
              0u)
        << listed;
    // The discs are numbered from 1, so 3 is the first number past a roster of two.
    const std::string refused = debug_run("{\"cmd\":\"disc_select\",\"id\":3,\"n\":3}");
    EXPECT_EQ(refused.rfind("{\"id\":3,\"ok\":false,\"count\":2,", 0), 0u) << refused;
    const std::string log = debug_run("{\"cmd\":\"disc_tray_log\",\"id\":4}");
    // The log may hold older entries, so both searches below start at its last one.
    const std::size_t last = log.rfind("{\"seq\":");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_NE(log.find("\"origin\":\"debug_select\",\"requested\":3,", last), std::string::npos) << log;
    EXPECT_NE(log.find("\"result\":\"out_of_range\"", last), std::string::npos) << log;
    cdrom_disc_roster_set(nullptr, 0, 0);
}

TEST(DebugCdrom, EmptyRingsAndCountersAnswerEmpty) {
    // The exact zero totals below hold only after both rings are cleared.
    debug_run("{\"cmd\":\"cdrom_sector_history_clear\",\"id\":1}");
    debug_run("{\"cmd\":\"cdrom_trace_clear\",\"id\":1}");
    EXPECT_EQ(debug_run("{\"cmd\":\"cdrom_sector_history\",\"id\":2,\"lba\":16}"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"cdrom_trace_dump\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"cd_overwrite\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n");
    // A length of 5000 is cut to at most 2340. The check is an upper bound because the reply may
    // hold fewer bytes.
    const std::string dump = debug_run("{\"cmd\":\"cdrom_sector_dump\",\"id\":5,\"len\":5000}");
    EXPECT_LE(std::stoul(reply_values(dump, "len")), 2340u) << dump;
}

}  // namespace debug_cdrom_test
