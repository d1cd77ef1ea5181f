// The serial-port, pad and memory-card commands over a real serial port and
// cards made in a scratch folder.
#include <gtest/gtest.h>

#include <string>

#include "debug_reply_fields.h"
#include "memcard.h"
#include "sio.h"
#include "sio_card.h"
#include "test_temp_dir.h"

namespace debug_sio_test {

class DebugSioTest : public testing::Test {
protected:
    void SetUp() override {
        memcard_init(vx_test_process_dir("vx_debug_sio_").c_str());
        sio_init();
    }
    void TearDown() override { sio_init(); }
};

std::string error_of(const std::string &request) {
    const std::string reply = debug_run(request);
    const std::size_t at = reply.find("\"error\":\"");
    return at == std::string::npos ? reply : reply.substr(at + 9, reply.find('"', at + 9) - at - 9);
}

TEST_F(DebugSioTest, CardBufferDumpReadsTheImageAndRefusesBadRanges) {
    EXPECT_EQ(debug_run("{\"cmd\":\"card_buffer_dump\",\"id\":3,\"len\":4}"),
              "{\"id\":3,\"ok\":true,\"slot\":0,\"offset\":0,\"len\":4,\"hex\":\"4d430000\"}\n");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"card_buffer_dump\",\"id\":3,\"offset\":131070,\"len\":9}"), "len"),
              "2 ")
        << "cut at the card's end";
    struct Case {
        const char *fields;
        const char *error;
    };
    const Case cases[] = {
        {"\"slot\":2", "bad slot"},
        {"\"slot\":-1", "bad slot"},
        {"\"offset\":-1", "bad offset"},
        {"\"offset\":131073", "bad offset"},
        {"\"len\":0", "bad len"},
        {"\"offset\":131072", "slot empty or read failed"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(error_of(std::string("{\"cmd\":\"card_buffer_dump\",\"id\":1,") + c.fields + "}"), c.error) << c.fields;

    const std::string status = debug_run("{\"cmd\":\"mc_status\",\"id\":4}");
    EXPECT_NE(status.find("\"slot0\":{\"present\":1,\"dirty\":false,\"path\":\""), std::string::npos) << status;
    EXPECT_NE(status.find("card1.mcd\",\"magic\":\"MC\",\"magic_hex\":\"4D43\","), std::string::npos) << status;
    ASSERT_EQ(memcard_rebind_path(1, ""), 0);
    EXPECT_EQ(error_of("{\"cmd\":\"card_buffer_dump\",\"id\":1,\"slot\":1}"), "slot empty or read failed");
    EXPECT_NE(debug_run("{\"cmd\":\"mc_status\",\"id\":4}").find("\"slot1\":{\"present\":0,"), std::string::npos);
}

TEST_F(DebugSioTest, TraceWindowsClipToTheRecordsHeld) {
    const std::string empty = debug_run("{\"cmd\":\"sio_trace\",\"id\":1}");
    const u32 base = sio_get_seq();
    EXPECT_NE(empty.find("\"count\":" + std::to_string(std::min<u32>(base, 64)) + ","), std::string::npos) << empty;
    for (int i = 0; i < 20; ++i) sio_process_byte(0x01);
    const std::string window = debug_run("{\"cmd\":\"sio_trace_window\",\"id\":2,\"seq\":" + std::to_string(base + 5) +
                                         ",\"before\":10}");
    const std::string seqs = reply_values(window, "seq");
    // The anchor first, then the records base + 0 .. base + 20 when the ring started at base.
    const u64 lo = base + 5 >= 10 ? base + 5 - 10 : 0;
    EXPECT_EQ(seqs.substr(seqs.find(' ') + 1, std::to_string(lo).size() + 1), std::to_string(lo) + " ") << window;
    EXPECT_NE(window.find("\"emitted\":" + std::to_string(base + 20 - lo) + "}"), std::string::npos) << window;
    const std::string to_anchor = debug_run("{\"cmd\":\"sio_trace_window\",\"id\":3,\"seq\":" + std::to_string(base + 5) +
                                            ",\"before\":0,\"after\":-1}");
    EXPECT_NE(to_anchor.find("\"emitted\":1}"), std::string::npos) << to_anchor;
    const std::string last = debug_run("{\"cmd\":\"sio_trace\",\"id\":4,\"count\":2}");
    EXPECT_EQ(reply_values(last, "seq"), std::to_string(base + 18) + " " + std::to_string(base + 19) + " ");
    EXPECT_NE(last.find("\"tx\":\"0x01\""), std::string::npos);

    for (const char *command : {"sio_irq_window", "sio_ctrl_reg_window", "sio_pc_window"})
        EXPECT_EQ(error_of(std::string("{\"cmd\":\"") + command + "\",\"id\":5}"), "missing byte_seq") << command;
    EXPECT_EQ(error_of("{\"cmd\":\"sio_trace_window\",\"id\":5}"), "missing seq");
    EXPECT_EQ(debug_run("{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n");
    EXPECT_EQ(read_export([](std::FILE *file, int limit) { debug_server_freeze_dump_sio_pc_json(file, limit); }, 8), "[]");
}

TEST_F(DebugSioTest, OpenCardTransactionIsListedLive) {
    u32 head = 0;
    const SioCardTxn *log = nullptr;
    const u32 closed = sio_get_card_txns(&log, &head, nullptr);
    sio_process_byte(0x81);
    sio_process_byte(0x52);
    ASSERT_NE(sio_get_card_txn_live(), nullptr);
    const std::string dump = debug_run("{\"cmd\":\"card_txn_dump\",\"id\":1,\"count\":1}");
    EXPECT_NE(dump.find("\"total_closed\":" + std::to_string(closed) + ",\"open\":true,\"slot_filter\":-1,\"count\":" +
                        std::to_string(std::min<u32>(closed, 1)) + ","),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\"cmd\":\"0x52\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"live\":true,\"tx\":[\n\"0x81\"\n,\n\"0x52\"\n],\"rx\":["), std::string::npos) << dump;
    const std::string other_slot = debug_run("{\"cmd\":\"card_txn_dump\",\"id\":2,\"slot\":1}");
    EXPECT_EQ(other_slot.find("\"live\":true"), std::string::npos) << other_slot;

    EXPECT_NE(debug_run("{\"cmd\":\"card_handoff\",\"id\":3,\"count\":-1}").find("\"count\":0,\"entries\":[\n]}"),
              std::string::npos);
    EXPECT_EQ(debug_run("{\"cmd\":\"card_trace_dump\",\"id\":4,\"addr_lo\":\"0x10\"}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":1,\"entries\":[]}\n\n");
}

}  // namespace debug_sio_test
