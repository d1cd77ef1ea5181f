// The DMA commands in process over a reset controller.
#include <gtest/gtest.h>

#include <string>

#include "debug_reply_fields.h"
#include "dma.h"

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
