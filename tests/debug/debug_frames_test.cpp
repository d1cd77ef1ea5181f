// The access record over the read watch: guest word reads of the watched
// range during the armed frame, its overflow, and the dumps over it; the frame
// history with its snapshot windows, and the dirty-break latch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core_test_util.h"
#include "cpu_state.h"
#include "debug_frame_rings.h"
#include "debug_reply_fields.h"
#include "debug_server.h"
#include "debug_server_options.h"
#include "debug_test_client.h"
#include "gpu.h"
#include "memory.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace debug_frames_test {

// Starts the server with frame lent as its counter; true when it listens.
bool start_server(u64 *frame) {
    debug_server_set_frame_counter(frame);
    debug_server_init(debug_free_port());
    int running = 0;
    debug_server_get_status(&running, nullptr, nullptr);
    return running == 1;
}

class DebugAccessRecord : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        setenv("PSX_READ_WATCH", "0x10000,0x10010", 1);
        ASSERT_TRUE(start_server(&frame));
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

// ---- Frame history, snapshot windows and the per-frame recorder ----

class DebugFrameHistory : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        gpu_init();
        psx_cpu_reset(&cpu);
        debug_server_set_cpu(&cpu);
        ASSERT_TRUE(start_server(&frame));
    }
    void TearDown() override {
        debug_server_shutdown();
        debug_server_set_cpu(nullptr);
        debug_server_set_frame_counter(nullptr);
        reset_machine();
    }
    u64 frame = 0;
    CPUState cpu{};
};

// Reads the 4 bytes at addr as frame f's snapshot window holds them.
std::string frame_bytes(int f, const char *addr) {
    const std::string reply =
        debug_run("{\"cmd\":\"read_frame_ram\",\"frame\":" + std::to_string(f) + ",\"addr\":\"" + addr + "\",\"len\":4}");
    const std::size_t at = reply.find("\"hex\":\"");
    return at == std::string::npos ? reply : reply.substr(at + 7, 8);
}

TEST_F(DebugFrameHistory, EachRecordedFrameKeepsItsRegistersAndWindows) {
    EXPECT_EQ(debug_run(R"({"cmd":"get_frame","id":1,"frame":0})"),
              "{\"id\":1,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"frame_timeseries","id":2,"start":0,"end":1})"), "{\"id\":2,\"ok\":true,\"ts\":[null,null]}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"set_snapshot","id":3,"slot":1,"addr":"0x80010000"})"),
              "{\"id\":3,\"ok\":true,\"slot\":1,\"addr\":\"0x80010000\"}\n");
    u8 *ram = memory_get_ram_ptr();
    ram[0x10004] = 0x2A;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80012344u;
    g_i_stat = 1;
    gpu_write_gp1(0x03000000);  // display on
    debug_server_record_frame();
    EXPECT_EQ(frame, 1u);
    ram[0x10004] = 0x2B;
    cpu.gpr[31] = 0x80015678u;
    gpu_write_gp1(0x05000000 | 256u << 10);  // display start y 256
    debug_server_record_frame();
    EXPECT_EQ(debug_run(R"({"cmd":"frame","id":4})"), "{\"id\":4,\"ok\":true,\"frame\":2}\n");

    EXPECT_EQ(frame_bytes(0, "0x80010004"), "2a000000");
    EXPECT_EQ(frame_bytes(1, "0x80010004"), "2b000000");
    EXPECT_EQ(frame_bytes(1, "0x8001007C"), "00000000");  // the window's last 4 bytes
    EXPECT_EQ(debug_run(R"({"cmd":"read_frame_ram","id":5,"frame":1,"addr":"0x8001007E","len":4})"),
              "{\"id\":5,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n");
    const std::string first = debug_run(R"({"cmd":"get_frame","id":6,"frame":0})");
    EXPECT_EQ(first.rfind("{\"id\":6,\"ok\":true,\"frame\":0,\"verify_pass\":-1,\"diff_count\":0,", 0), 0u) << first;
    EXPECT_NE(first.find("\"i_stat\":\"0x00000001\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"display\":{\"x\":0,\"y\":0,"), std::string::npos) << first;
    EXPECT_NE(first.find("\"disabled\":0}"), std::string::npos) << first;
    EXPECT_NE(first.find("\"total_dispatches\":0,\"last_func\":\"(no tracking)\""), std::string::npos) << first;
    EXPECT_EQ(reply_values(first, "gpr").substr(0, 13), "[\"0x00000000\"");
    EXPECT_NE(first.find("\"0x801FFF00\",\"0x00000000\",\"0x80012344\"]}"), std::string::npos) << first;
    const std::string second = debug_run(R"({"cmd":"get_frame","frame":1})");
    EXPECT_NE(second.find("\"display\":{\"x\":0,\"y\":256,"), std::string::npos) << second;
    EXPECT_NE(second.find("\"0x80015678\"]}"), std::string::npos) << second;

    EXPECT_EQ(debug_run(R"({"cmd":"frame_range","id":7,"start":0,"end":2})"),
              "{\"id\":7,\"ok\":true,\"frames\":[{\"frame\":0,\"verify\":-1,\"sr\":\"0x00400000\",\"i_stat\":\"0x00000001\","
              "\"pad\":\"0x0000\"},{\"frame\":1,\"verify\":-1,\"sr\":\"0x00400000\",\"i_stat\":\"0x00000001\",\"pad\":\"0x0000\"},"
              "{\"frame\":2,\"available\":false}]}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"history","id":8})"), "{\"id\":8,\"ok\":true,\"count\":2,\"oldest\":0,\"newest\":1}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"first_failure","id":9})"),
              "{\"id\":9,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
    const std::string dump = read_export(debug_server_freeze_dump_frame_history_json, 1);
    EXPECT_EQ(dump.rfind("[{\"frame\":1,\"verify\":-1,\"sr\":\"0x00400000\",", 0), 0u) << dump;
    EXPECT_NE(dump.find("\"disp\":{\"x\":0,\"y\":256,"), std::string::npos) << dump;
    EXPECT_TRUE(dump.ends_with("},\"last_func\":\"(no tracking)\"}]")) << dump;
    EXPECT_EQ(read_export(debug_server_freeze_dump_frame_history_json, 0), "[]");

    // The display ring holds each frame's VRAM; the fingerprint ring one
    // entry per frame, numbered from 1.
    const DebugDisplaySlot *shown = debug_display_ring_find(1);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->display.y, 256);
    EXPECT_EQ(debug_display_ring_find(2), nullptr);
    const u64 fingerprints = debug_fingerprint_total();
    ASSERT_GE(fingerprints, 2u);
    EXPECT_EQ(debug_fingerprint_at(fingerprints - 1)->frame, 2u);
    EXPECT_EQ(debug_fingerprint_at(fingerprints - 1)->wr, 0x14650FB0739D0383ull);
}

// A counter that jumps (a savestate load) leaves slots of other frames
// behind: they are not the frames asked for.
TEST_F(DebugFrameHistory, SlotsOfOtherFramesAreNotServed) {
    debug_run(R"({"cmd":"set_snapshot","slot":0,"addr":"0x80010000"})");
    debug_run(R"({"cmd":"set_snapshot","slot":1,"addr":"0x10000000"})");
    frame = 36005;
    debug_server_record_frame();
    frame = 100000;
    debug_server_record_frame();
    EXPECT_EQ(debug_run(R"({"cmd":"history"})"), "{\"id\":0,\"ok\":true,\"count\":100001,\"oldest\":64001,\"newest\":100000}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"get_frame","frame":64005})"), "{\"id\":0,\"ok\":false,\"error\":\"frame record mismatch\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"get_frame","frame":64000})"), "{\"id\":0,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
    EXPECT_EQ(frame_bytes(64005, "0x80010000"), "{\"id\":0,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
    EXPECT_EQ(frame_bytes(100000, "0x80010000"), "00000000");
    // A read that wraps past 0xFFFFFFFF lies in no window.
    EXPECT_EQ(debug_run(R"({"cmd":"read_frame_ram","frame":100000,"addr":"0xFFFFFFF0","len":32})"),
              "{\"id\":0,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"frame_timeseries","start":99999,"end":100000})").rfind(
                  "{\"id\":0,\"ok\":true,\"ts\":[null,{\"f\":100000,", 0),
              0u);
    // Without a bound CPU nothing is recorded, but the counter still advances.
    debug_server_set_cpu(nullptr);
    debug_server_record_frame();
    EXPECT_EQ(frame, 100002u);
    EXPECT_NE(debug_run(R"({"cmd":"history"})").find("\"count\":100001,"), std::string::npos);
}

TEST_F(DebugFrameHistory, RequestErrorsAndSettings) {
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"cmd":"frame_range","start":0,"end":200})", "{\"id\":0,\"ok\":false,\"error\":\"max 200 frames per request\"}"},
        {R"({"cmd":"frame_timeseries","start":0,"end":200})", "{\"id\":0,\"ok\":false,\"error\":\"max 200 frames per request\"}"},
        {R"({"cmd":"frame_range","start":5,"end":3})", "{\"id\":0,\"ok\":true,\"frames\":[]}"},
        {R"({"cmd":"frame_range","start":5})", "{\"id\":0,\"ok\":false,\"error\":\"missing start/end\"}"},
        {R"({"cmd":"frame_timeseries","start":-1,"end":3})", "{\"id\":0,\"ok\":false,\"error\":\"missing start/end\"}"},
        {R"({"cmd":"get_frame"})", "{\"id\":0,\"ok\":false,\"error\":\"missing frame\"}"},
        {R"({"cmd":"read_frame_ram","addr":"0x80010000"})", "{\"id\":0,\"ok\":false,\"error\":\"missing frame\"}"},
        {R"({"cmd":"read_frame_ram","frame":0})", "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}"},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0x80010000"})", "{\"id\":0,\"ok\":false,\"error\":\"frame not in buffer\"}"},
        {R"({"cmd":"set_snapshot","slot":4,"addr":"0x80010000"})", "{\"id\":0,\"ok\":false,\"error\":\"invalid slot (0-3)\"}"},
        {R"({"cmd":"set_snapshot","addr":"0x80010000"})", "{\"id\":0,\"ok\":false,\"error\":\"invalid slot (0-3)\"}"},
        {R"({"cmd":"set_snapshot","slot":3})", "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}"},
        {R"({"cmd":"set_snapshot","slot":1,"addr":"0x1F800000"})", "{\"id\":0,\"ok\":true,\"slot\":1,\"addr\":\"0x1F800000\"}"},
        {R"({"cmd":"set_snapshot","slot":2,"addr":0})", "{\"id\":0,\"ok\":true,\"slot\":2,\"addr\":\"0x00000000\"}"},
        {R"({"cmd":"get_snapshots","id":3})",
         "{\"id\":3,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,\"addr\":"
         "\"0x1F800000\",\"active\":1},{\"slot\":2,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":3,\"addr\":\"0x00000000\","
         "\"active\":0}]}"},
        {R"({"cmd":"capture_freeze","frame":10})", "{\"id\":0,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":0,\"frozen\":0}"},
        {R"({"cmd":"capture_freeze"})", "{\"id\":0,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":0,\"frozen\":0}"},
        {R"({"cmd":"capture_freeze","frame":0})", "{\"id\":0,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":0,\"frozen\":0}"},
        {R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80010000"})", "{\"id\":0,\"ok\":false,\"error\":\"invalid range\"}"},
        {R"({"cmd":"dirty_break_range","lo":"0x80010000"})", "{\"id\":0,\"ok\":false,\"error\":\"missing hi\"}"},
        {R"({"cmd":"dirty_break_range","hi":"0x80010000"})", "{\"id\":0,\"ok\":false,\"error\":\"missing lo\"}"},
    };
    for (const auto &c : cases) EXPECT_EQ(debug_run(c.request), std::string(c.reply) + "\n") << c.request;
    debug_run(R"({"cmd":"capture_freeze","frame":3})");
    frame = 3;
    EXPECT_EQ(debug_run(R"({"cmd":"capture_freeze"})"), "{\"id\":0,\"ok\":true,\"freeze_frame\":3,\"cur_frame\":3,\"frozen\":1}\n");
    // The server's start clears the windows.
    debug_server_shutdown();
    debug_server_init(debug_free_port());
    EXPECT_EQ(reply_values(debug_run(R"({"cmd":"get_snapshots"})"), "active"), "0 0 0 0 ");
}

TEST_F(DebugFrameHistory, TheDirtyBreakLatchesOneHitPerArming) {
    EXPECT_EQ(debug_run(R"({"cmd":"dirty_break_range","id":1,"lo":"0x80020000","hi":"0x80020100"})"),
              "{\"id\":1,\"ok\":true,\"active\":true,\"lo\":\"0x80020000\",\"hi\":\"0x80020100\"}\n");
    const std::string armed = "{\"id\":2,\"ok\":true,\"active\":true,\"lo\":\"0x80020000\",\"hi\":\"0x80020100\",\"hits\":0,"
                              "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
                              "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n";
    EXPECT_EQ(debug_run(R"({"cmd":"dirty_break_state","id":2})"), armed);
    cpu.gpr[4] = 4, cpu.gpr[5] = 5, cpu.gpr[6] = 6, cpu.gpr[7] = 7, cpu.gpr[29] = 0x801FFF00u, cpu.gpr[31] = 0x80010010u;
    frame = 7;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020100u, &cpu), 0);  // the range is half-open
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020000u, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020004u, &cpu), 0);  // disarmed by the hit
    EXPECT_EQ(debug_run(R"({"cmd":"dirty_break_state"})"),
              "{\"id\":0,\"ok\":true,\"active\":false,\"lo\":\"0x80020000\",\"hi\":\"0x80020100\",\"hits\":1,"
              "\"target\":\"0x80020000\",\"ra\":\"0x80010010\",\"a0\":\"0x00000004\",\"a1\":\"0x00000005\","
              "\"a2\":\"0x00000006\",\"a3\":\"0x00000007\",\"sp\":\"0x801FFF00\",\"frame\":7,\"paused\":false}\n");
    // Re-arming clears the latched hit but keeps the count; clear disarms.
    debug_run(R"({"cmd":"dirty_break_range","lo":"0x80020000","hi":"0x80020100"})");
    EXPECT_NE(debug_run(R"({"cmd":"dirty_break_state"})").find("\"hits\":1,\"target\":\"0x00000000\""), std::string::npos);
    EXPECT_EQ(debug_run(R"({"cmd":"dirty_break_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020000u, nullptr), 0);
    debug_run(R"({"cmd":"dirty_break_range","lo":"0x80020000","hi":"0x80020100"})");
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020000u, nullptr), 1);
    EXPECT_EQ(reply_values(debug_run(R"({"cmd":"dirty_break_state"})"), "ra"), "\"0x00000000\" ");
}

}  // namespace debug_frames_test
