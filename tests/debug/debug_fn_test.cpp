// Function-entry tracing commands: the server's own rings and filter, and the
// dispatcher's entry ring with its armed list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "debug_server.h"
#include "debug_test_client.h"
#include "fntrace.h"
#include "psx_dispatch.h"

namespace debug_fn_test {

class DebugFn : public testing::Test {
protected:
    void SetUp() override {
        debug_server_init(debug_free_port());
        fntrace_arm_clear();
        fntrace_clear();
    }
    void TearDown() override {
        fntrace_arm_clear();
        fntrace_clear();
        debug_server_shutdown();
    }
    static std::string run(const std::string &request) {
        std::string reply;
        debug_server_run_request(request.c_str(), &reply);
        return reply;
    }
    // Dispatcher records 0..n-1: target 0x80010000 + 0x10 * i, frame i.
    static void fill_dispatch_ring(u32 n) {
        fntrace_arm(0xFFFFFFFFu);  // allocates the ring
        fntrace_arm_clear();
        for (u32 i = 0; i < n; ++i) g_fntrace_ring[i] = {i, 0x80010000u + 0x10 * i, 0, 0, 0, 0, 0, 0, 0};
        g_fntrace_seq = n;
    }
    static std::string seqs(const std::string &reply) {
        std::string out;
        for (std::size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1))
            out += reply.substr(at + 7, reply.find(',', at) - at - 7) + " ";
        return out;
    }
};

TEST_F(DebugFn, StatsBeforeAnyRecording) {
    EXPECT_EQ(run("{\"cmd\":\"fn_stats\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
              "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
              "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0,\"direct_seen\":0,"
              "\"direct_no_cpu\":0,\"direct_filtered\":0}\n\n");
    EXPECT_EQ(run("{\"cmd\":\"fn_entry_dump\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run("{\"cmd\":\"fn_exit_dump\",\"id\":3,\"count\":5000}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run("{\"cmd\":\"fn_entry_tail\",\"id\":4,\"count\":1000}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DebugFn, FilterFieldsAndRefusals) {
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        // Quoted text is hexadecimal; hi stays.
        {"{\"cmd\":\"fn_filter\",\"id\":1,\"lo\":\"80010000\"}",
         "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n\n"},
        // A bare number is decimal: 65536.
        {"{\"cmd\":\"fn_filter\",\"id\":2,\"lo\":65536,\"hi\":\"0x80020000\"}",
         "{\"id\":2,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n"},
        {"{\"cmd\":\"fn_filter\",\"id\":3,\"lo\":\"xyz\"}",
         "{\"id\":3,\"ok\":false,\"error\":\"lo is not a hexadecimal address\"}\n"},
        {"{\"cmd\":\"fn_filter\",\"id\":4,\"hi\":\"0x123456789\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"hi is not a hexadecimal address\"}\n"},
        {"{\"cmd\":\"fn_disable\",\"id\":5}", "{\"id\":5,\"ok\":true,\"active\":0}\n\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    // The refusals changed nothing.
    const std::string stats = run("{\"cmd\":\"fn_stats\",\"id\":6}");
    EXPECT_NE(stats.find("\"filter_lo\":\"0x00010000\",\"filter_hi\":\"0x80020000\",\"active\":0"), std::string::npos) << stats;
    EXPECT_EQ(run("{\"cmd\":\"fn_clear\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n");
}

TEST_F(DebugFn, DumpSelectionClampsTheCount) {
    const struct {
        const char *request;
        int count;
        unsigned long long seq_lo, seq_hi;
        u32 addr_lo, addr_hi;
    } cases[] = {
        {"{\"count\":0}", 1, 0, 10, 0, 0xFFFFFFFFu},
        {"{\"count\":5000}", 2048, 0, 10, 0, 0xFFFFFFFFu},
        {"{}", 256, 0, 10, 0, 0xFFFFFFFFu},
        {"{\"seq_lo\":\"0x4\",\"seq_hi\":7,\"addr_lo\":\"80010000\",\"addr_hi\":\"80020000\"}", 256, 4, 7, 0x80010000u,
         0x80020000u},
    };
    for (const auto &c : cases) {
        u64 lo = 0, hi = 0;
        u32 addr_lo = 0, addr_hi = 0;
        int count = 0;
        EXPECT_EQ(fn_dump_parse(c.request, 10, &lo, &hi, &addr_lo, &addr_hi, &count), c.count) << c.request;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(lo, c.seq_lo) << c.request;
        EXPECT_EQ(hi, c.seq_hi) << c.request;
        EXPECT_EQ(addr_lo, c.addr_lo) << c.request;
        EXPECT_EQ(addr_hi, c.addr_hi) << c.request;
    }
    // The default window reaches back 1048576 records.
    u64 lo = 0, hi = 0;
    u32 addr_lo = 0, addr_hi = 0;
    int count = 0;
    fn_dump_parse("{}", 3000000, &lo, &hi, &addr_lo, &addr_hi, &count);
    EXPECT_EQ(lo, 3000000u - 1048576u);
}

TEST_F(DebugFn, ArmedListHoldsThirtyTwoDistinctTargets) {
    EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"missing target\"}\n");
    for (u32 i = 0; i < 32; ++i) {
        char request[96];
        std::snprintf(request, sizeof request, "{\"cmd\":\"fntrace_arm\",\"id\":2,\"target\":\"%X\"}", 0x80010000u + 4 * i);
        run(request);
    }
    EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"id\":3,\"target\":\"0x80010000\"}"),
              "{\"id\":3,\"ok\":true,\"target\":\"0x80010000\",\"armed\":32}\n");
    EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"id\":4,\"target\":\"0x80090000\"}"),
              "{\"id\":4,\"ok\":true,\"target\":\"0x80090000\",\"armed\":32}\n");
    // Unreadable text refuses and leaves the list alone (it once read as 0, which clears it).
    EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"id\":5,\"target\":\"xyz\"}"),
              "{\"id\":5,\"ok\":false,\"error\":\"target is not a hexadecimal address\"}\n");
    EXPECT_EQ(fntrace_arm_count(), 32u);
    const std::string armed = run("{\"cmd\":\"fntrace_armed\",\"id\":6}");
    EXPECT_EQ(armed.rfind("{\"id\":6,\"ok\":true,\"count\":32,\"targets\":[\"0x80010000\",\"0x80010004\",", 0), 0u) << armed;
    EXPECT_NE(armed.find("\"0x8001007C\"]}\n"), std::string::npos) << armed;
    EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"id\":7,\"target\":\"0xFFFFFFFF\"}"),
              "{\"id\":7,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":32}\n");
    EXPECT_EQ(fntrace_record_all(), 1);
    EXPECT_EQ(run("{\"cmd\":\"fntrace_arm\",\"id\":8,\"target\":\"0\"}"), "{\"id\":8,\"ok\":true}\n");
    EXPECT_EQ(fntrace_arm_count(), 0u);
    EXPECT_EQ(fntrace_record_all(), 0);
}

TEST_F(DebugFn, DispatchRingWindows) {
    fill_dispatch_ring(6);
    const struct {
        const char *fields;
        const char *header;
        const char *seqs;
    } cases[] = {
        // Neither bound: newest first.
        {"", "\"total\":6,\"available\":6,\"seq_lo\":0,\"seq_hi\":0,", "5 4 3 2 1 0 "},
        {",\"count\":2", "\"seq_lo\":0,\"seq_hi\":0,", "5 4 "},
        // seq_hi 0 means the total.
        {",\"seq_hi\":\"0\"", "\"seq_lo\":0,\"seq_hi\":6,", "0 1 2 3 4 5 "},
        {",\"seq_lo\":2,\"seq_hi\":4", "\"seq_lo\":2,\"seq_hi\":4,", "2 3 "},
        {",\"seq_lo\":9", "\"seq_lo\":6,\"seq_hi\":6,", ""},
        {",\"target_lo\":\"80010010\",\"target_hi\":\"80010030\"", "\"target_lo\":\"0x80010010\",\"target_hi\":\"0x80010030\"",
         "2 1 "},
    };
    for (const auto &c : cases) {
        const std::string reply = run(std::string("{\"cmd\":\"fntrace_dump\",\"id\":1") + c.fields + "}");
        EXPECT_NE(reply.find(c.header), std::string::npos) << c.fields << "\n" << reply;
        EXPECT_EQ(seqs(reply), c.seqs) << c.fields;
        EXPECT_EQ(reply.substr(reply.size() - 2), "\n\n") << c.fields;
    }
    const std::string one = run("{\"cmd\":\"fntrace_dump\",\"id\":2,\"seq_lo\":3,\"count\":1}");
    EXPECT_NE(one.find("\"entries\":[{\"seq\":3,\"target\":\"0x80010030\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":"
                       "\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"s3\":\"0x00000000\",\"sp\":\"0x00000000\","
                       "\"frame\":3}],\"emitted\":1}"),
              std::string::npos)
        << one;
    EXPECT_EQ(run("{\"cmd\":\"fntrace_clear\",\"id\":3}"), "{\"id\":3,\"ok\":true}\n");
    const std::string cleared = run("{\"cmd\":\"fntrace_dump\",\"id\":4}");
    EXPECT_NE(cleared.find("\"total\":0,"), std::string::npos) << cleared;
    EXPECT_EQ(seqs(cleared), "");
}

TEST_F(DebugFn, FreezeExporterOnAnEmptyRingWritesAnEmptyArray) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    debug_server_freeze_dump_fn_entry_json(file, 65536);
    debug_server_freeze_dump_fn_entry_json(nullptr, 65536);
    std::rewind(file);
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 2u);
    EXPECT_STREQ(text, "[]");
    std::fclose(file);
    debug_server_log_call_entry_fn(0x80012340u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80012340u);
}

}  // namespace debug_fn_test
