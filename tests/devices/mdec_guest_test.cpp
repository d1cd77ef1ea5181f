// A guest program booted from the reset vector feeds the decoder by DMA
// channel 0 and reads the pixels by DMA channel 1; RAM must then hold what the
// host decoder makes of the same words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "devices.h"
#include "guest_abi.h"
#include "mdec.h"
#include "mdec_dma.h"
#include "mdec_test_encoder.h"
#include "mdec_test_util.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

// The mask keeps the offset within 2 MB, so an address gives the same word whichever memory
// segment it is written in.
u32 ram_word(u32 address) {
    u32 w = 0;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return w;
}

// Runs as the session's poll hook. The guest stores its done value last of all as far as this test
// is concerned, and seeing it is what makes psx_session_run return PSX_SCHED_LOBBY.
void poll() {
    if (ram_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE) psx_request_return_to_lobby();
}

// Tables, a 24-bit decode and a 15-bit decode of the same picture, padded to whole DMA blocks.
std::vector<u32> input_words(u32 *output_words) {
    const std::vector<u16> mbs = mdec_test_encode(mdec_test_picture(32, 32));
    std::vector<u32> words = mdec_test_table_commands();
    // The order matters: the 24-bit pixels come out first and the 15-bit ones follow them in the
    // same output area.
    for (u32 depth : {2u, 3u}) {
        const std::vector<u32> decode = mdec_test_decode_command(mbs, depth);
        words.insert(words.end(), decode.begin(), decode.end());
    }
    while (words.size() % MDEC_DMA_BLOCK) words.push_back(0);
    *output_words = (4 * 768 + 4 * 512) / 4;  // four macroblocks at each depth
    // The output is (3072 + 2048) / 4 = 1280 words. A padding word of zero is a command that ends
    // at once, so it adds no output.
    return words;
}

TEST(MdecGuestTest, DmaInAndOutMatchTheHostDecoder) {
#ifndef VX_GUEST_MDEC_DMA_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    u32 out_words = 0;
    const std::vector<u32> words = input_words(&out_words);
    ASSERT_EQ(out_words % MDEC_DMA_BLOCK, 0u);

    CPUState ctx;
    psx_set_core_hooks(nullptr);
    // A request left over from an earlier run would otherwise count as this guest's finish.
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, VX_GUEST_MDEC_DMA_ROM), 1);
    mdec_init();
    // The current ports are copied first, so entries that devices_fill_ports leaves alone keep
    // their values.
    PsxDevicePorts ports = g_psx_ports;
    devices_fill_ports(&ports);
    psx_set_device_ports(&ports);
    u8 *ram = memory_get_ram_ptr();
    const u32 in = MDEC_DMA_IN & 0x1FFFFFu;
    // The guest finds the two word counts at the start of the input area and the command words 8
    // bytes further on.
    const u32 header[2] = {u32(words.size()), out_words};
    std::memcpy(ram + in, header, 8);
    std::memcpy(ram + in + 8, words.data(), words.size() * 4);
    g_psx_hooks.debug_server_poll = poll;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    // The hooks are reset before the ASSERT below, which leaves the test at once when it fails.
    psx_set_core_hooks(nullptr);
    ASSERT_EQ(ram_word(GUEST_RESULT_ADDR), GUEST_RESULT_DONE);
    const MdecDebugState state = mdec_state();

    // The guest leaves consecutive result words here. Bit 24 of a DMA control word is the start
    // bit, which clears when the transfer ends; the address words must have advanced by four bytes
    // for each word moved.
    const u32 r = GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST;
    EXPECT_GT(ram_word(r), 0u) << "channel 0 waited while output was pending";
    EXPECT_EQ(ram_word(r + 4) & 0xF8000000u, 0x90000000u) << "idle, no output, ready for input";
    EXPECT_EQ(ram_word(r + 8) & 0x01000000u, 0u);
    EXPECT_EQ(ram_word(r + 12) & 0x1FFFFFu, in + 8 + u32(words.size()) * 4) << "channel 0 moved every word";
    EXPECT_EQ(ram_word(r + 16) & 0x01000000u, 0u);
    EXPECT_EQ(ram_word(r + 20) & 0x1FFFFFu, (MDEC_DMA_OUT & 0x1FFFFFu) + out_words * 4);
    EXPECT_EQ(state.dma_in_words, words.size());
    EXPECT_EQ(state.dma_read_underflows, 0u);
    // Two decodes of four macroblocks ran, so this count belongs to the last one alone.
    EXPECT_EQ(state.decode_macroblocks, 4u);

    // The host decoder on the same words.
    const std::vector<u8> guest(ram + (MDEC_DMA_OUT & 0x1FFFFFu), ram + (MDEC_DMA_OUT & 0x1FFFFFu) + out_words * 4);
    mdec_init();
    std::vector<u8> expected;
    u32 at = 0;
    // A write stops once a decode has left output pending and returns how many words it took.
    // Draining then lets the next write go on, so every pass makes progress and the pixels are
    // collected in command order.
    while (at < words.size()) {
        at += mdec_dma_write_words(words.data() + at, u32(words.size()) - at);
        const std::vector<u8> out = mdec_drain();
        expected.insert(expected.end(), out.begin(), out.end());
    }
    ASSERT_EQ(expected.size(), guest.size());
    EXPECT_EQ(guest, expected);
    psx_set_device_ports(nullptr);
#endif
}

}  // namespace
