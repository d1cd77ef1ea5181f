// The host profiling commands in process: the guest cycle profile's header,
// aggregation and confined CSV export, the host span ring's window and the
// starvation ring's walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug_recorders.h"
#include "debug_server_commands.h"
#include "psx_dispatch.h"
#include "debug_reply_fields.h"
#include "host_span_ring.h"
#include "test_temp_dir.h"

namespace debug_profile_test {

namespace fs = std::filesystem;

TEST(DebugProfile, GcpRingHeaderKeyAndConfinedExport) {
    guest_cycle_profile_reset();
    EXPECT_EQ(debug_run("{\"cmd\":\"gcp_ring\",\"id\":1}").rfind("{\"id\":1,\"ok\":true,\"period\":", 0), 0u);
    EXPECT_NE(debug_run("{\"cmd\":\"gcp_ring\",\"id\":1}").find(",\"oldest_cycle\":0,\"newest_cycle\":0}\n"), std::string::npos)
        << "without path and key only the header";
    g_psx_last_fn_entry = 0x80010000;
    gcp_record(100, 3);
    gcp_record(200, 3);
    g_psx_last_fn_entry = 0x80020000;
    gcp_record(300, 2);
    const std::string byfn = debug_run("{\"cmd\":\"gcp_ring\",\"id\":2,\"key\":\"fn\",\"top\":1}");
    EXPECT_NE(byfn.find(",\"newest_cycle\":300,\"key\":\"fn\",\"rows\":3,\"weight\":8,\"drops\":0,"
                        "\"top\":[{\"addr\":\"0x80010000\",\"weight\":6,\"share\":0.7500}]}"),
              std::string::npos)
        << byfn;

    const fs::path dir = vx_test_process_dir("vx_debug_profile_");
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(debug_run("{\"cmd\":\"gcp_ring\",\"id\":3,\"path\":\"../gcp.csv\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"cannot open path: ../gcp.csv: \\\"..\\\" refused\"}\n");
    const std::string exported = debug_run("{\"cmd\":\"gcp_ring\",\"id\":4,\"path\":\"gcp.csv\",\"frame_lo\":-3}");
    EXPECT_NE(exported.find(",\"rows\":3,\"weight\":8}"), std::string::npos) << exported;
    std::ifstream csv(dir / "gcp.csv");
    std::string line;
    int lines = 0;
    while (std::getline(csv, line)) ++lines;
    EXPECT_EQ(lines, 4);
    fs::current_path(previous);
    guest_cycle_profile_reset();
}

TEST(DebugProfile, SpanRingStartsAtTheOldestHeldAndHostProfileIsUnsupported) {
    while (host_span_total() < HOST_SPAN_SLOTS + 5) host_span_record(1, 0, 60, 7);
    const u64 oldest = host_span_total() - HOST_SPAN_SLOTS;
    const std::string spans = debug_run("{\"cmd\":\"host_span_ring\",\"id\":1,\"from\":0,\"n\":2}");
    EXPECT_EQ(reply_values(spans, "oldest"), std::to_string(oldest) + " ");
    EXPECT_NE(spans.find("\"events\":[[" + std::to_string(oldest) + ","), std::string::npos) << spans.substr(0, 200);
    const std::string later = debug_run("{\"cmd\":\"host_span_ring\",\"id\":2,\"from\":" + std::to_string(oldest + 3) + ",\"n\":1}");
    EXPECT_NE(later.find("\"events\":[[" + std::to_string(oldest + 3) + ","), std::string::npos) << later.substr(0, 200);
    EXPECT_EQ(debug_run("{\"cmd\":\"host_profile\",\"id\":3}").rfind("{\"id\":3,\"ok\":true,\"supported\":0,", 0), 0u);
    EXPECT_EQ(debug_run("{\"cmd\":\"host_launch_timings\",\"id\":4}")
                  .rfind("{\"id\":4,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,", 0),
              0u);
}

// A ring of 10 records whose oldest 4 are overwritten; kind alternates 1, 2.
int fake_starvation_get(u64 seq, StarvationRecord *out) {
    if (seq < 4 || seq >= 10) return 0;
    *out = StarvationRecord{seq, seq * 100, seq * 7, 1 + u32(seq % 2), 0x80010000u + u32(seq), 0, 0};
    return 1;
}

TEST(DebugProfile, StarvationWalkTakesTheNewestHeldOldestFirst) {
    struct Case {
        int count, kind;
        std::vector<u64> seqs;
    };
    const Case cases[] = {
        {3, -1, {7, 8, 9}},
        {100, -1, {4, 5, 6, 7, 8, 9}},
        {2, 1, {6, 8}},
        {100, 2, {5, 7, 9}},
        {5, 9, {}},
    };
    for (const Case &c : cases) {
        std::vector<StarvationRecord> out(std::size_t(c.count));
        const int taken = debug_starv_collect(10, fake_starvation_get, c.count, c.kind, out.data());
        std::vector<u64> seqs;
        for (int i = 0; i < taken; ++i) seqs.push_back(out[std::size_t(i)].seq);
        EXPECT_EQ(seqs, c.seqs) << c.count << " " << c.kind;
    }
    StarvationRecord none{};
    EXPECT_EQ(debug_starv_collect(0, fake_starvation_get, 1, -1, &none), 0);
    // Nothing records into the real ring.
    EXPECT_EQ(debug_run("{\"cmd\":\"starv_ring\",\"id\":5,\"count\":99999,\"kind\":2}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

}  // namespace debug_profile_test
