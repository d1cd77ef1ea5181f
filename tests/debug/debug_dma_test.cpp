// The DMA commands in process over a reset controller.
#include <gtest/gtest.h>

#include <string>

#include "debug_reply_fields.h"
#include "dma.h"
#include "mdec.h"
#include "memory.h"
#include "cpu_state.h"

namespace debug_dma_test {

TEST(DebugDma, StateListsSevenChannelsAndEmptyRingsAnswerEmpty) {
    dma_init();
    const std::string state = debug_run("{\"cmd\":\"dma_state\",\"id\":1}");
    EXPECT_EQ(reply_values(state, "ch"), "0 1 2 3 4 5 6 ") << state;
    EXPECT_NE(state.find("\"gpu_ot_cancels\":[]}"), std::string::npos) << state;
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_trace_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_trace_dump\",\"id\":3,\"count\":99999}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    const std::string holds = debug_run("{\"cmd\":\"dma_hold_ring\",\"id\":4}");
    EXPECT_EQ(reply_values(holds, "emitted"), "0 ") << holds;
    EXPECT_EQ(debug_run("{\"cmd\":\"dma_hold_stats\",\"id\":5}").rfind("{\"id\":5,\"ok\":true,\"frame\":", 0), 0u);
}

}  // namespace debug_dma_test

namespace debug_dma_test {

// The decoder's ring has no recorder: the window still follows the request.
TEST(DebugMdec, StateAndAnEmptyTraceWindow) {
    mdec_init();
    const std::string state = debug_run("{\"cmd\":\"mdec_state\",\"id\":1}");
    EXPECT_EQ(state.rfind("{\"id\":1,\"ok\":true,\"command\":\"0x", 0), 0u) << state;
    EXPECT_NE(state.find(",\"trace_total\":0}"), std::string::npos) << state;
    EXPECT_EQ(debug_run("{\"cmd\":\"mdec_trace_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"mdec_trace\",\"id\":3,\"seq_lo\":\"0x10\",\"seq_hi\":\"0x20\",\"count\":9999}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":16,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
}

}  // namespace debug_dma_test

namespace debug_dma_test {

TEST(DebugInterrupts, StatusWithoutAContextAndTheImaskTrace) {
    CPUState *saved = debug_cpu_ptr;
    debug_server_set_cpu(nullptr);
    const std::string irq = debug_run("{\"cmd\":\"irq_state\",\"id\":1}");
    EXPECT_NE(irq.find("\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,"), std::string::npos) << irq;
    debug_server_set_cpu(saved);

    int head = 0, total = 0;
    memory_get_imask_trace(&head, &total);
    if (total == 0)
        EXPECT_EQ(debug_run("{\"cmd\":\"imask_trace\",\"id\":2}"),
                  "{\"id\":2,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
    const u32 mask = g_i_mask;
    for (u32 m : {0x80u, 0x00u, 0x81u}) interrupt_write_mask_masked(m, 0xFFFFFFFFu, 32);
    const std::string three = debug_run("{\"cmd\":\"imask_trace\",\"id\":3,\"count\":10}");
    if (total == 0) EXPECT_NE(three.find("\"total\":3,\"count\":3,"), std::string::npos) << three;
    EXPECT_NE(three.find("{\"old\":\"0x000\",\"new\":\"0x081\",\"func\":"), std::string::npos) << three;
    const std::string cleared = debug_run("{\"cmd\":\"imask_trace\",\"id\":4,\"count\":3,\"only_b7c\":1}");
    EXPECT_EQ(reply_values(cleared, "b7c"), "1 ") << cleared;
    interrupt_write_mask_masked(mask, 0xFFFFFFFFu, 32);
}

}  // namespace debug_dma_test
