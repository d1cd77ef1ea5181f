// The write-trace commands on a started server: the range table, the empty
// stores' statistics and dumps, and the freeze-dump writers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug_server.h"
#include "debug_reply_fields.h"
#include "debug_test_client.h"

namespace {


class DebugWriteTrace : public testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        debug_server_shutdown();
        unsetenv("PSX_WTRACE_BOOT_RANGES");
    }
    void start() {
        debug_server_init(debug_free_port());
        int running = 0;
        debug_server_get_status(&running, nullptr, nullptr);
        ASSERT_EQ(running, 1);
    }
    void restart() {
        debug_server_shutdown();
        start();
    }
};

int listed_ranges(const std::string &reply) {
    int count = 0;
    for (std::size_t at = reply.find("{\"slot\":"); at != std::string::npos; at = reply.find("{\"slot\":", at + 1)) ++count;
    return count;
}

TEST_F(DebugWriteTrace, RangeTableStartsWithTheDefaultsAndHoldsSixtyFour) {
    const std::string ranges = debug_run(R"({"cmd":"wtrace_ranges","id":1})");
    EXPECT_EQ(ranges.rfind("{\"id\":1,\"ok\":true,\"count\":22,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079EB0\",\"hi\":\"0x00079EC0\"},"
                           "{\"slot\":1,\"lo\":\"0x00079DF0\",\"hi\":\"0x00079E04\"},",
                           0),
              0u)
        << ranges;
    EXPECT_NE(ranges.find("{\"slot\":21,\"lo\":\"0x00007260\",\"hi\":\"0x00007270\"}]}"), std::string::npos);

    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_del","slot":22})"), "{\"id\":0,\"ok\":false,\"error\":\"invalid slot\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_disarm"})"), "{\"id\":0,\"ok\":false,\"error\":\"invalid slot\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_del","id":2,"slot":0})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_NE(debug_run(R"({"cmd":"wtrace_ranges"})").find("\"count\":21,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079DF0\""),
              std::string::npos);

    // Masked to physical, order not checked; the table fills to 64 and then refuses.
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_add","id":3,"lo":"0xA0002000","hi":"0x80001000"})"),
              "{\"id\":3,\"ok\":true,\"slot\":21,\"lo\":\"0x00002000\",\"hi\":\"0x00001000\"}\n");
    for (int slot = 22; slot < 64; ++slot)
        EXPECT_NE(debug_run(fmt::format(R"({{"cmd":"wtrace_arm","lo":"{:X}","hi":"{:X}"}})", slot * 16, slot * 16 + 4))
                      .find(fmt::format("\"slot\":{},", slot)),
                  std::string::npos);
    const std::string refused = debug_run(R"({"cmd":"wtrace_add","lo":"0","hi":"4"})");
    EXPECT_EQ(refused.rfind("{\"id\":0,\"ok\":false,\"error\":\"", 0), 0u) << refused;
    EXPECT_EQ(listed_ranges(debug_run(R"({"cmd":"wtrace_ranges"})")), 64);
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_add","hi":"4"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing lo\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_add","lo":"4"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing hi\"}\n");

    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_range","lo":"0x80079EB0","hi":"0x80079EC0"})"),
              "{\"id\":0,\"ok\":true,\"lo\":\"0x00079EB0\",\"hi\":\"0x00079EC0\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_ranges"})"),
              "{\"id\":0,\"ok\":true,\"count\":1,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079EB0\",\"hi\":\"0x00079EC0\"}]}\n");
    debug_run(R"({"cmd":"wtrace_range","lo":"10","hi":"10"})");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_ranges"})"), "{\"id\":0,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
    debug_run(R"({"cmd":"wtrace_add","lo":"10","hi":"20"})");
    EXPECT_EQ(debug_run(R"({"cmd":"wtrace_disarm_all","id":4})"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(listed_ranges(debug_run(R"({"cmd":"wtrace_ranges"})")), 0);

    // A restart brings the defaults back.
    restart();
    EXPECT_EQ(listed_ranges(debug_run(R"({"cmd":"wtrace_ranges"})")), 22);
}

TEST_F(DebugWriteTrace, EmptyStoresAnswerTheirStatisticsAndDumps) {
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"cmd":"wtrace_stats","id":1})",
         R"({"id":1,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":22})"},
        {R"({"cmd":"wtrace_dump","id":2})",
         R"({"id":2,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_dump","pc_lo":"0x80010000","newest":1,"count":0})",
         R"({"id":0,"ok":true,"total":0,"available":0,"pc_lo":"0x80010000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_boot_dump","newest":1})", R"({"id":0,"ok":true,"total":0,"stored":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_boot_summary","max_addrs":0})",
         R"({"id":0,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"},
        {R"({"cmd":"wtrace_all_stats"})",
         R"({"id":0,"ok":true,"total":0,"capacity":4194304,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"wtrace_all_dump","addr_lo":"0x80000000"})",
         R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_trans_dump","seq_lo":"0x10"})",
         R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_trans_stats"})",
         R"({"id":0,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0,"ranges":1,"env_ranges":0,"env_error":""})"},
        {R"({"cmd":"wtrace_clear","id":3})", R"({"id":3,"ok":true})"},
        {R"({"cmd":"wtrace_reset"})", R"({"id":0,"ok":true})"},
        {R"({"cmd":"wtrace_boot_reset"})", R"({"id":0,"ok":true})"},
        {R"({"cmd":"wtrace_all_reset"})", R"({"id":0,"ok":true})"},
        {R"({"cmd":"wtrace_trans_reset"})", R"({"id":0,"ok":true})"},
    };
    for (const auto &c : cases) EXPECT_EQ(debug_run(c.request), std::string(c.reply) + "\n") << c.request;
    debug_server_trace_write_check();
    EXPECT_NE(debug_run(R"({"cmd":"wtrace_stats"})").find("\"total\":0,"), std::string::npos);
}

TEST_F(DebugWriteTrace, BootRangeCountsFollowTheEnvironment) {
    const struct {
        const char *value;
        const char *stats;
    } cases[] = {
        {"1000-2000, 80003000-80004000", R"("ranges":3,"full":false,"env_ranges":2,"env_error":""})"},
        {"1000-2000,5000-4000", R"x("ranges":1,"full":false,"env_ranges":0,"env_error":"range 2: hi must exceed lo (physical)"})x"},
    };
    for (const auto &c : cases) {
        setenv("PSX_WTRACE_BOOT_RANGES", c.value, 1);
        restart();
        const std::string boot = debug_run(R"({"cmd":"wtrace_boot_stats"})");
        EXPECT_EQ(boot, std::string(R"({"id":0,"ok":true,"total":0,"stored":0,"capacity":262144,"newest_seq":0,)") + c.stats +
                            "\n")
            << c.value;
        const std::string trans = debug_run(R"({"cmd":"wtrace_trans_stats"})");
        EXPECT_NE(trans.find(std::string(c.stats).substr(0, 10)), std::string::npos) << trans;
    }
}

TEST_F(DebugWriteTrace, FreezeWritersWriteEmptyArrays) {
    for (auto writer : {debug_server_freeze_dump_wtrace_json, debug_server_freeze_dump_wtrace_all_json}) {
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        writer(file, 65536);
        std::rewind(file);
        char text[16] = {};
        EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 2u);
        EXPECT_STREQ(text, "[]");
        std::fclose(file);
        writer(nullptr, 16);
    }
}

}  // namespace
