// The DMA commands in process over a reset controller.
#include <gtest/gtest.h>

#include <string>

#include "cdrom.h"
#include "debug_reply_fields.h"
#include "dma.h"
#include "mdec.h"
#include "memory.h"
#include "cpu_state.h"

namespace debug_dma_test {

// Covers the replies over a freshly reset controller, where lists must still be present and well
// formed although they hold nothing.
TEST(DebugDma, StateListsSevenChannelsAndEmptyRingsAnswerEmpty) {
    dma_init();
    const std::string state = debug_run("{\"cmd\":\"dma_state\",\"id\":1}");
    // reply_values joins the values of every matching key, each followed by a space, hence the
    // trailing space in the expected text.
    EXPECT_EQ(reply_values(state, "ch"), "0 1 2 3 4 5 6 ") << state;
    EXPECT_NE(state.find("\"gpu_ot_cancels\":[]}"), std::string::npos) << state;
    // The trace outlives a single test, so it is cleared by command before the dump below expects
    // a total of 0.
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_trace_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    // A count far beyond what is recorded is accepted; the reply is bounded by the records there
    // are, here none.
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_trace_dump\",\"id\":3,\"count\":99999}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    const std::string holds = debug_run("{\"cmd\":\"dma_hold_ring\",\"id\":4}");
    EXPECT_EQ(reply_values(holds, "emitted"), "0 ") << holds;
    // rfind with position 0 matches only at the start, so this is a prefix test. It stops before
    // the frame number, which is not fixed.
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_hold_stats\",\"id\":5}").rfind("{\"id\":5,\"ok\":true,\"frame\":", 0), 0u);
}

}  // namespace debug_dma_test

namespace debug_dma_test {

// The decoder's ring has no recorder: the window still follows the request.
TEST(DebugMdec, StateAndAnEmptyTraceWindow) {
    mdec_init();
    const std::string state = debug_run("{\"cmd\":\"mdec_state\",\"id\":1}");
    // The prefix ends inside the hexadecimal string, leaving the command word's value open.
    EXPECT_EQ(state.rfind("{\"id\":1,\"ok\":true,\"command\":\"0x", 0), 0u) << state;
    EXPECT_NE(state.find(",\"trace_total\":0}"), std::string::npos) << state;
    EXPECT_EQ(debug_run("{\"cmd\":\"mdec_trace_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    // Bounds are given as hexadecimal strings and answered in decimal. The lower one, 0x10, comes
    // back as 16, while the upper one, 0x20, is cut to the total of 0, so the window is empty.
    EXPECT_EQ(debug_run("{\"cmd\":\"mdec_trace\",\"id\":3,\"seq_lo\":\"0x10\",\"seq_hi\":\"0x20\",\"count\":9999}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":16,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
}

// The skip settings come from the host; the counters from the devices.
TEST(DebugMdec, FmvStateJoinsTheHostsSettingsAndTheDeviceCounters) {
    mdec_init();
    // This test doesn't reset the CD-ROM's delivery counter, so its present value is taken first
    // and expected in the reply. The decoder's count can be pinned to 0 because of mdec_init.
    const u64 delivered = g_cdrom_deliver_count;
    const std::string bare = debug_run("{\"cmd\":\"fmv_state\",\"id\":1}");
    // With no host set by this test, the settings show their defaults: a "(null)" path, -1 for the
    // automatic skip and zeros for the rest.
    EXPECT_EQ(bare.rfind("{\"id\":1,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":-1,\"fmv_skip_no_xa_hold\":0,"
                         "\"fmv_skip_total_table\":0,\"fmv_skip_movie_id\":\"0x00000000\",\"mdec_decode_count\":0,",
                         0),
              0u)
        << bare;
    EXPECT_NE(bare.find(",\"cd_irq_delivered\":" + std::to_string(delivered) + ",\"pad1\":\"0x"), std::string::npos) << bare;
    DebugStateHost host{};
    // The path holds quotes and a backslash, which must arrive escaped for the reply to stay valid
    // JSON. The movie number 0xABC is padded to eight digits, while the table value 77 is written
    // in decimal.
    host.fmv_config = [](int *auto_skip, u32 *table, u32 *movie, int *hold, const char **path) {
        *auto_skip = 1, *table = 77, *movie = 0xABCu, *hold = 12, *path = "games/\"x\"\\game.toml";
    };
    debug_server_set_state_host(&host);
    const std::string configured = debug_run("{\"cmd\":\"fmv_state\",\"id\":2}");
    // The host is a local object, so it is withdrawn before the test can end.
    debug_server_set_state_host(nullptr);
    EXPECT_EQ(configured.rfind("{\"id\":2,\"ok\":true,\"config_path\":\"games/\\\"x\\\"\\\\game.toml\",\"auto_skip_fmv\":1,"
                               "\"fmv_skip_no_xa_hold\":12,\"fmv_skip_total_table\":77,\"fmv_skip_movie_id\":\"0x00000ABC\",",
                               0),
              0u)
        << configured;
    // A configuration path longer than any buffer the reply once used is shown whole.
    host.fmv_config = [](int *, u32 *, u32 *, int *, const char **path) {
        // Static because the callback hands out a bare pointer that is read after it returns. The
        // path is 1500 + 1 + 200 + 10 = 1711 characters long.
        static const std::string long_path = std::string(1500, 'g') + "/" + std::string(200, 'h') + "/game.toml";
        *path = long_path.c_str();
    };
    debug_server_set_state_host(&host);
    const std::string whole = debug_run("{\"cmd\":\"fmv_state\",\"id\":3}");
    debug_server_set_state_host(nullptr);
    // On failure only the reply's length is printed, enough to tell a cut reply from a whole one.
    EXPECT_NE(whole.find("\"config_path\":\"" + std::string(1500, 'g') + "/" + std::string(200, 'h') + "/game.toml\","),
              std::string::npos)
        << whole.size();
}

}  // namespace debug_dma_test

namespace debug_dma_test {

TEST(DebugInterrupts, StatusWithoutAContextAndTheImaskTrace) {
    CPUState *saved = debug_cpu_ptr;
    // Without a CPU context the command must not read the status register; the register and the
    // bits taken from it are answered as 0.
    debug_server_set_cpu(nullptr);
    const std::string irq = debug_run("{\"cmd\":\"irq_state\",\"id\":1}");
    EXPECT_NE(irq.find("\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,"), std::string::npos) << irq;
    debug_server_set_cpu(saved);

    // The mask trace is shared by the whole process, so earlier tests may have left records. The
    // empty reply and the exact total of 3 are checked only if it was empty at this point.
    int head = 0, total = 0;
    memory_get_imask_trace(&head, &total);
    if (total == 0)
        EXPECT_EQ(debug_run("{\"cmd\":\"imask_trace\",\"id\":2}"),
                  "{\"id\":2,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
    // Kept so that the last line can restore the mask. That write goes through the same function
    // as the ones under test.
    const u32 mask = g_i_mask;
    // Bit 7 is set by 0x80, cleared by 0x00 and set again by 0x81. Exactly one of the three writes
    // clears it, which the filtered request below relies on.
    for (u32 m : {0x80u, 0x00u, 0x81u}) interrupt_write_mask_masked(m, 0xFFFFFFFFu, 32);
    const std::string three = debug_run("{\"cmd\":\"imask_trace\",\"id\":3,\"count\":10}");
    if (total == 0) EXPECT_NE(three.find("\"total\":3,\"count\":3,"), std::string::npos) << three;
    // This is the third write, from 0x00 to 0x81; mask values are written with three digits.
    EXPECT_NE(three.find("{\"old\":\"0x000\",\"new\":\"0x081\",\"func\":"), std::string::npos) << three;
    // Of the three newest writes, the filter leaves just the one from 0x80 to 0x00.
    const std::string cleared = debug_run("{\"cmd\":\"imask_trace\",\"id\":4,\"count\":3,\"only_b7c\":1}");
    EXPECT_EQ(reply_values(cleared, "b7c"), "1 ") << cleared;
    interrupt_write_mask_masked(mask, 0xFFFFFFFFu, 32);
}

}  // namespace debug_dma_test
