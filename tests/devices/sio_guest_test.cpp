// Guest code polling the pads through the serial port's registers, booted
// from the reset vector with the port attached to the machine.
#include <gtest/gtest.h>

#include <vector>

#include "guest_devices_util.h"
#include "sio_pad.h"

namespace {

TEST(SioGuestTest, GuestPollsAnAnalogPadOnPortOneAndFindsPortTwoEmpty) {
#ifndef VX_GUEST_SIO_PAD_POLL_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    ASSERT_TRUE(guest_devices_boot(&ctx, VX_GUEST_SIO_PAD_POLL_ROM));
    guest_devices_attach();

    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0x5AF0);
    sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
    const u32 traced = sio_get_seq();
    EXPECT_EQ(guest_devices_run(&ctx), u32(PSX_SCHED_LOBBY));

    ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    EXPECT_EQ(guest_result_word(GUEST_RESULT_RETURN), 0x600Du);
    std::vector<u32> r;
    const u32 n = guest_result_word(GUEST_RESULT_COUNT);
    for (u32 i = 0; i < n && i < GUEST_RESULT_MAX; ++i) r.push_back(guest_result_word(GUEST_RESULT_FIRST + i));
    constexpr u32 IRQ = 0x100;
    const std::vector<u32> expected = {
        0xFF | IRQ, 0x73 | IRQ, 0x5A | IRQ, 0xF0 | IRQ, 0x5A | IRQ, 0x33 | IRQ, 0x44 | IRQ, 0x11 | IRQ, 0x22,
        0xFF,    // port 2: no pad, no IRQ7
        0x0005,  // STAT after deselect
    };
    EXPECT_EQ(r, expected);
    EXPECT_EQ(sio_get_seq() - traced, 10u) << "every byte written reached the routing";
#endif
}

}  // namespace
