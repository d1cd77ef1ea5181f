// Guest code polling the pads through the serial port's registers, booted
// from the reset vector with the port attached to the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "devices.h"
#include "dma.h"
#include "guest_abi.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sio.h"
#include "sio_pad.h"
#include "timers.h"

namespace {

u32 guest_word(u32 address) {
    u32 v = 0;
    std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return v;
}

bool guest_done() { return guest_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

void end_when_done() {
    if (guest_done()) psx_request_return_to_lobby();
}

TEST(SioGuestTest, GuestPollsAnAnalogPadOnPortOneAndFindsPortTwoEmpty) {
#ifndef VX_GUEST_SIO_PAD_POLL_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, VX_GUEST_SIO_PAD_POLL_ROM), 1);
    sio_init();
    PsxTimedDevices timed{};
    interrupts_fill_timed_devices(&timed);
    timers_fill_timed_devices(&timed);
    dma_fill_timed_devices(&timed);
    devices_fill_timed_devices(&timed);
    psx_cycles_set_devices(&timed);
    PsxDevicePorts ports{};
    devices_fill_ports(&ports);
    psx_set_device_ports(&ports);

    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0x5AF0);
    sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
    const u32 traced = sio_get_seq();
    g_psx_hooks.debug_server_poll = end_when_done;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    PsxTimedDevices none{};
    psx_cycles_set_devices(&none);

    ASSERT_TRUE(guest_done());
    EXPECT_EQ(guest_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    std::vector<u32> r;
    const u32 n = guest_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_COUNT);
    for (u32 i = 0; i < n && i < GUEST_RESULT_MAX; ++i) r.push_back(guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + i)));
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
