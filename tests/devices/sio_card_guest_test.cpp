// Guest code writing and reading back a card sector through the serial
// port's registers, booted from the reset vector with the port and the card
// files attached to the machine.
#include <gtest/gtest.h>

#include <vector>

#include "guest_devices_util.h"
#include "memcard.h"
#include "memcard_test_util.h"

TEST(SioCardGuestTest, GuestWritesASectorOfCardOneAndReadsItBack) {
#ifndef VX_GUEST_MEMCARD_SECTOR_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    MemcardTempDir dir;
    CPUState ctx;
    ASSERT_TRUE(guest_devices_boot(&ctx, VX_GUEST_MEMCARD_SECTOR_ROM));
    memcard_set_extension_codec(nullptr, nullptr);
    memcard_init_slots(dir.path.c_str(), nullptr);
    guest_devices_attach();
    EXPECT_EQ(guest_devices_run(&ctx), u32(PSX_SCHED_LOBBY));

    ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    EXPECT_EQ(guest_result_word(GUEST_RESULT_RETURN), 0x600Du);
    std::vector<u32> r;
    for (u32 i = 0; i < guest_result_word(GUEST_RESULT_COUNT); ++i)
        r.push_back(guest_result_word(GUEST_RESULT_FIRST + i));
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
