// The access record over the read watch: guest word reads of the watched
// range during the armed frame, its overflow, and the dumps over it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core_test_util.h"
#include "debug_reply_fields.h"
#include "debug_server.h"
#include "debug_server_options.h"
#include "debug_test_client.h"
#include "memory.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

class DebugAccessRecord : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        setenv("PSX_READ_WATCH", "0x10000,0x10010", 1);
        debug_server_set_frame_counter(&frame);
        debug_server_init(debug_free_port());
        int running = 0;
        debug_server_get_status(&running, nullptr, nullptr);
        ASSERT_EQ(running, 1);
    }
    void TearDown() override {
        debug_server_shutdown();
        setenv("PSX_READ_WATCH", "0,0", 1);
        debug_server_apply_startup_options();
        unsetenv("PSX_READ_WATCH");
        debug_server_set_frame_counter(nullptr);
        reset_machine();
    }
    u64 frame = 0;
};

int count_of(const std::string &text, const std::string &piece) {
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

TEST_F(DebugAccessRecord, WatchedReadsOfTheArmedFrameAreKept) {
    ASSERT_EQ(g_ram_read_watch_active, 1);
    u8 *ram = memory_get_ram_ptr();
    ram[0x10004] = 0x11, ram[0x10005] = 0x22, ram[0x10006] = 0x33, ram[0x10007] = 0x44;
    EXPECT_EQ(debug_run(R"({"cmd":"record_frame","id":1,"frame":3})"),
              "{\"id\":1,\"ok\":true,\"armed_frame\":3,\"cur_frame\":0}\n");
    psx_read_word(0x80010004u);  // frame 0: not the armed one
    frame = 3;
    EXPECT_EQ(debug_run(R"({"cmd":"frame","id":2})"), "{\"id\":2,\"ok\":true,\"frame\":3}\n");
    psx_read_word(0x80010004u);
    psx_read_word(0x00010010u);  // past the range
    psx_read_word(0x8000FFFCu);  // below it
    psx_read_word(0xA0010000u);
    const std::string dump = debug_run(R"({"cmd":"record_frame_dump","id":3})");
    EXPECT_EQ(dump.rfind("{\"id\":3,\"ok\":true,\"frame\":3,\"total\":2,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":0,"
                         "\"kind\":\"ramr\",\"addr\":\"0x00010004\",\"val\":\"0x44332211\",\"pc\":\"0x00000000\",\"ra\":"
                         "\"0x00000000\",\"cyc\":",
                         0),
              0u)
        << dump;
    EXPECT_NE(dump.find("{\"i\":1,\"kind\":\"ramr\",\"addr\":\"0x00010000\",\"val\":\"0x00000000\""), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 4), "]}\n\n");
    EXPECT_EQ(count_of(debug_run(R"({"cmd":"record_frame_dump","kind":4,"offset":1})"), "\"kind\":\"ramr\""), 1);
    EXPECT_EQ(count_of(debug_run(R"({"cmd":"record_frame_dump","kind":3})"), "\"kind\""), 0);
    EXPECT_EQ(debug_run(R"({"cmd":"record_reads_dump","id":4})"),
              "{\"id\":4,\"ok\":true,\"frame\":3,\"total\":2,\"offset\":0,\"entries\":[]}\n\n");

    // Off: nothing more is kept, and re-arming empties the record.
    EXPECT_EQ(debug_run(R"({"cmd":"record_frame","frame":-5})"), "{\"id\":0,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":3}\n");
    psx_read_word(0x80010004u);
    EXPECT_NE(debug_run(R"({"cmd":"record_frame_dump"})").find("\"frame\":-1,\"total\":0,"), std::string::npos);
}

TEST_F(DebugAccessRecord, AFullRecordCountsTheRestAsOverflow) {
    debug_run(R"({"cmd":"record_frame","frame":0})");
    for (int i = 0; i < 400005; ++i) psx_read_word(0x80010008u);
    const std::string dump = debug_run(R"({"cmd":"record_frame_dump","offset":399999,"count":9})");
    EXPECT_NE(dump.find("\"total\":400000,\"overflow\":5,\"offset\":399999,\"entries\":[{\"i\":399999,"), std::string::npos)
        << dump.substr(0, 200);
    EXPECT_EQ(count_of(dump, "\"kind\""), 1);
    EXPECT_EQ(count_of(debug_run(R"({"cmd":"record_frame_dump","count":100000})"), "\"kind\""), 4000);
}

}  // namespace
