// Guest code writing and reading back a card sector through the serial
// port's registers, booted from the reset vector with the port and the card
// files attached to the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "devices.h"
#include "dma.h"
#include "guest_abi.h"
#include "memcard.h"
#include "memcard_test_util.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sio.h"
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

}  // namespace

TEST(SioCardGuestTest, GuestWritesASectorOfCardOneAndReadsItBack) {
#ifndef VX_GUEST_MEMCARD_SECTOR_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    MemcardTempDir dir;
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, VX_GUEST_MEMCARD_SECTOR_ROM), 1);
    sio_init();
    memcard_set_extension_codec(nullptr, nullptr);
    memcard_init_slots(dir.path.c_str(), nullptr);
    PsxTimedDevices timed{};
    interrupts_fill_timed_devices(&timed);
    timers_fill_timed_devices(&timed);
    dma_fill_timed_devices(&timed);
    devices_fill_timed_devices(&timed);
    psx_cycles_set_devices(&timed);
    PsxDevicePorts ports{};
    devices_fill_ports(&ports);
    psx_set_device_ports(&ports);

    g_psx_hooks.debug_server_poll = end_when_done;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    PsxTimedDevices none{};
    psx_cycles_set_devices(&none);

    ASSERT_TRUE(guest_done());
    EXPECT_EQ(guest_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    std::vector<u32> r;
    for (u32 i = 0; i < guest_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_COUNT); ++i)
        r.push_back(guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + i)));
    // Write: 137 acknowledged bytes, then "G"; read: FLAG 0 after the write,
    // all 128 bytes, a matching checksum, "G", 139 acknowledged bytes.
    const std::vector<u32> expected = {137, 0x47, 0x00, 128, 1, 0x47, 139, 0x0005};
    EXPECT_EQ(r, expected);

    constexpr u32 SECTOR = 0x123;
    const auto file = memcard_test_slurp(dir.card(1));
    ASSERT_EQ(file.size(), MEMCARD_BYTES);
    for (u32 i = 0; i < MEMCARD_SECTOR_BYTES; ++i)
        ASSERT_EQ(file[SECTOR * MEMCARD_SECTOR_BYTES + i], u8(i * 3 + 1)) << "byte " << i;
#endif
}
